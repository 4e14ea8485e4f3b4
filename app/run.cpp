#include "app/run.h"

#include <exception>
#include <memory>

#include "core/app_paths.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/rt.h"

namespace {
constexpr int kWorkers = 24;
}

int run(int /*argc*/, char** /*argv*/) {
  try {
    for (const auto& line : app_paths::migrate_from_old_name()) vlog::raw("[rename] " + line);

    // The worker pool lives for the rest of the process.
    static std::unique_ptr<rt::Pool> pool;
    if (auto built = rt::Pool::build(kWorkers, "nimbo-worker")) {
      pool = std::move(*built);
      rt::install_global(pool.get());
    } else {
      vlog::info("startup", "could not build the worker pool ({}); using the default", built.error());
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
