#include "platform/autostart_state.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/autostart.h"
#include "core/text.h"

namespace autostart {

namespace fs = std::filesystem;

Result<bool> registered_at(const fs::path& entry) {
  std::error_code ec;
  auto st = fs::symlink_status(entry, ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) return fail("could not read {}: {}", entry.string(), ec.message());
  std::ifstream in(entry);
  if (!in) return fail("could not read {}: {}", entry.string(), std::strerror(errno));
  // Only the keys of the main group decide; other groups (actions) may
  // carry keys of the same names.
  bool main_group = false;
  bool on = true;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = text::trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      main_group = t == "[Desktop Entry]";
      continue;
    }
    if (!main_group) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = text::trim(t.substr(0, eq));
    std::string value = text::trim(t.substr(eq + 1));
    if (key == "Hidden" && value == "true") on = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") on = false;
  }
  if (in.bad()) return fail("could not read {}", entry.string());
  return on;
}

Result<bool> registered() { return registered_at(entry_path()); }

}  // namespace autostart
