#pragma once
// The GTK window shell of a test, on a private X server's display: GTK's own
// dialogs (no desktop portal), the X backend, the program name it shows, a
// wait that runs the main loop, and a driver thread beside the shell's own
// loop.
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/gtk_shell.h"
#include "core/clock.h"
#include "core/result.h"
#include "tests/app/xvfb.h"

namespace testapp {

inline Result<std::unique_ptr<shell::GtkApp>> shell_on(const Xvfb& x, std::string program) {
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GTK_USE_PORTAL", "0", 1);
  int argc = 1;
  char* args[] = {program.data(), nullptr};
  char** argv = args;
  return shell::GtkApp::create(argc, argv);
}

// Runs the main loop on the calling (main) thread until `done` or about
// `seconds` have passed.
template <class F>
bool pump_until(F done, int seconds) {
  const int64_t end = vclock::get().mono_ns() + int64_t(seconds) * 1'000'000'000;
  while (!done() && vclock::get().mono_ns() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
  }
  return done();
}

// From a driver thread while the shell's loop runs: f's answer, worked out
// on the main loop.
template <class F>
auto on_main(shell::App& app, F f) {
  std::promise<decltype(f())> p;
  auto fut = p.get_future();
  (void)app.post_main([&] { p.set_value(f()); });
  return fut.get();
}

// Looks at `ok` every 20 ms for at most 20 s; a miss goes into `failures`
// as "never: {what}".
inline bool until_true(std::vector<std::string>& failures, const std::string& what, const std::function<bool()>& ok) {
  for (int i = 0; i < 1000; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  failures.push_back("never: " + what);
  return false;
}

// Runs the shell's loop on this (main) thread while `drive` runs on a
// thread of its own, and ends the loop after it; a run longer than
// `seconds` ends the program.
template <class F>
void drive_shell(shell::GtkApp& app, int seconds, F drive) {
  std::thread driver([&] {
    drive();
    app.request_exit(0);
  });
  const guint watchdog = g_timeout_add_seconds(
      seconds,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "a desktop test never finished\n");
        std::_Exit(1);
      },
      nullptr);
  app.run_loop();
  driver.join();
  g_source_remove(watchdog);
}

}  // namespace testapp
