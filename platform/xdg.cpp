// XDG base folders.
#include "platform/xdg.h"

#include <cstdlib>

namespace autostart {

namespace fs = std::filesystem;

fs::path xdg_folder(const char* variable, const fs::path& under_home) {
  if (const char* x = std::getenv(variable); x && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h && h[0]) return fs::path(h) / under_home;
  return fs::path(".") / under_home;
}

}  // namespace autostart
