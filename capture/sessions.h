#pragma once
// Work sessions: stretches of one kind of work that end when the kind
// changes or nothing new was captured for ten minutes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace capture {

struct WorkSession {
  std::string id;
  std::string app;
  std::string kind;  // "coding", "writing", "research", "design", "other"
  int64_t started_at = 0;
  int64_t last_seen = 0;
};

struct ClosedSession {
  std::string id;
  std::string app;
  std::string kind;
  int64_t started_at = 0;
  int64_t ended_at = 0;
};

inline constexpr int64_t kSessionGapMs = 600000;

std::string session_kind(std::string_view app_name);

// The threads that title closed sessions, one short-lived thread each.
// close() (run by the destructor too) refuses new titles and waits for the
// started ones, so no title is written after its owner has stopped and none
// asked for before is dropped.
class TitleThreads {
 public:
  TitleThreads() = default;
  ~TitleThreads() { close(); }
  TitleThreads(const TitleThreads&) = delete;
  TitleThreads& operator=(const TitleThreads&) = delete;
  // Runs work on a thread of its own; false, and nothing run, once closed.
  bool run(std::function<void()> work);
  // Refuses new work and waits for every started thread.
  void close();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  bool closed_ = false;
  std::vector<Running> running_;
};

// Counts one stored capture; returns the session it closed, if any (its
// title is already started on `titles` and its extraction job queued).
std::optional<ClosedSession> track_work_session(const std::shared_ptr<storage::Storage>& db, std::optional<WorkSession>& state,
                                                TitleThreads& titles, std::string_view app_name, int64_t now);
// Starts titling a closed session on `titles`; false once they are closed
// (the session then keeps the title it was opened with).
bool spawn_title_generation(TitleThreads& titles, std::shared_ptr<storage::Storage> db, const ClosedSession& session);
// Titles a closed session from the text captured in its span, on the
// calling thread.
void title_session(const storage::Storage& db, const ClosedSession& session);
// The title of a closed session from its captured text: the model's answer
// tidied, or "{kind} session".
std::string tidy_title(const Result<std::string>& answer, std::string_view kind);
Result<std::string> session_title(std::string_view text);

}  // namespace capture
