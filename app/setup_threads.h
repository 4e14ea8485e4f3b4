#pragma once
// The threads the setup sequence starts and forgets: each does one piece of
// work (or watches) beside the main thread.
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/app.h"
#include "core/fatal.h"
#include "core/log.h"

namespace storage {
class Storage;
}

namespace shell {

// Starts a detached thread, named when `name` is given; a thread that
// cannot be made stops the program with `message`. An exception that
// escapes the body is logged and ends only that thread.
template <class F>
void spawn_thread(const char* name, const char* message, F&& body) {
  try {
    std::thread([name, body = std::forward<F>(body)]() mutable {
      if (name) pthread_setname_np(pthread_self(), name);
      try {
        body();
      } catch (const std::exception& e) {
        vlog::info("startup", "{} failed: {}", name ? name : "a setup thread", e.what());
      }
    }).detach();
  } catch (const std::system_error&) {
    vfatal::fatal(message);
  }
}

// Whether the database file's metadata cannot be read: missing, its folder
// gone or replaced, or unreadable all count alike.
bool data_file_gone(const std::filesystem::path& db_file);
// Polls the database file every `every`; restarts fresh once it is gone.
void watch_data_folder(App& app, std::chrono::milliseconds every);
// After 10 s, the voice agent's filler phrases for the current voice.
void warm_voice(App& app);
// Refreshes the back-end session once, then marks it.
void refresh_session(App& app);
// One pass of data repairs, then the mention re-check.
void startup_repairs(App& app);
// Clears the mention flag of messages that, by today's rules, do not
// mention the reader.
void recheck_mentions(const storage::Storage& db);
// After 3 s, the accessibility dump of one named app.
void debug_dump_ax(App& app, const std::string& app_name);
// After 15 s, the database's quick integrity check.
void delayed_integrity_check(App& app);
// After 45 s, one loop-progress pass.
void delayed_progress_pass(App& app);

// An elapsed time as a decimal number and its unit: "1.234567s",
// "850.2ms", "12µs", "300ns".
std::string elapsed_text(int64_t nanoseconds);

}  // namespace shell
