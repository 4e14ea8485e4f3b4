#include "app/run.h"

#include <cstdio>
#include <exception>

#include "core/app_paths.h"
#include "core/fatal.h"
#include "core/log.h"

int run(int /*argc*/, char** /*argv*/) {
  try {
    for (const auto& line : app_paths::migrate_from_old_name()) {
      vlog::raw("[rename] " + line);
    }
  } catch (const vfatal::Fatal& e) {
    vlog::raw(e.what());
    return 101;
  } catch (const std::exception& e) {
    vlog::print("startup", e.what());
    return 101;
  }
  return 0;
}
