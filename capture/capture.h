#pragma once
// The capture engine: an accessibility-event thread that notices focus and
// title changes in the app in front, and the capture loop that reads the
// front window, lets the reading gates, the privacy guard and redaction see
// it first, and stores what is left as events.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/sessions.h"
#include "capture/social.h"
#include "capture/tree.h"
#include "core/site_paths.h"
#include "platform/atspi.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace guard {
class PrivacyGuard;
}
namespace vector_store {
struct VectorStore;
}

namespace capture {

struct ReadingNow {
  std::string app;
  std::string source_app;
  std::optional<std::string> site;
  std::optional<std::string> why;
  bool reading = false;
  bool can_read = false;
  bool can_always = false;
  bool operator==(const ReadingNow&) const = default;
};

// {"app", "reading", "can_read", "can_always", "why"}
nlohmann::json reading_now_json(const ReadingNow& r);
std::optional<ReadingNow> now_watching();
// The apps in front lately that are not on the accessibility bus, by name.
std::vector<std::string> apps_off_bus();
// Replaces the value and emits "reading-now" when it differs.
void set_reading_now(shell::App& app, const ReadingNow& value);

struct RefusedWindow {
  std::string key;
  std::string why;
};

// (kind, reason) when a text shows a secret or an ID or bank document. A
// password entry on screen counts as a password.
std::optional<std::pair<std::string, std::string>> sensitive_on_screen(const std::vector<std::string>& texts,
                                                                       const std::optional<std::string>& extra,
                                                                       bool secure_field = false);
void refuse_sensitive_window(shell::App& app, const storage::Storage& db, std::string_view app_name,
                             std::string_view kind, std::string_view reason, const std::string& watch_key,
                             std::optional<RefusedWindow>& record);
void set_web_accessibility(ax::Accessibility& ax, const ax::Element& app, const std::optional<std::string>& bundle_id,
                           bool on);
std::optional<std::string> page_address(ax::Accessibility& ax, const ax::Element& window);
// A window's title asked of its app again once the window has been read
// (`first`, the title before the read, when it has none): the app can
// change what the window shows while it is read (a chat client bringing up
// the conversation a new message opened, its title following), and what
// was read is named as the read ends.
std::optional<std::string> title_as_read(ax::Accessibility& ax, const ax::Element& window,
                                         const std::optional<std::string>& first);
// A browser window's title read again once its page has been read; while
// the window's title does not yet hold the page's own title (a new page, a
// title a script set), the page's title.
std::optional<std::string> settled_title(ax::Accessibility& ax, const ax::Element& window,
                                         const std::optional<std::string>& first);
// How long to wait before reading the same window again, in nanoseconds.
std::optional<int64_t> read_pause(int64_t since_last_read_ns, int64_t last_duration_ns);
// The same for a window typed into since its last read.
std::optional<int64_t> typed_read_pause(int64_t since_last_read_ns);
// How long to hold a read of the window in front while the user's input
// (`idle_ms` since the last key or click) has not paused; none to read now.
std::optional<int64_t> input_pause(std::optional<int64_t> idle_ms);
// A read's stop that answers true once the user's input is newer than the
// read's start (made when the read starts; the input is looked at no more
// than every 20 ms).
ax::ReadStop stop_on_input(ax::Accessibility& ax);
uint64_t texts_hash(const std::vector<std::string>& texts);
std::vector<std::string> distinct_texts(const std::vector<std::string>& texts);
int64_t now_ms();
std::string watch_key(int pid, const std::optional<std::string>& title, const std::optional<std::string>& address);
bool is_chromium_bundle(std::string_view bundle_id);

// The wake channel: signals carry nothing; each wait takes at most one.
class WakeChannel {
 public:
  void send();
  // Waits for a signal until the monotonic deadline (vclock); true when one
  // was taken. Signals sent while one waits to be taken count as one.
  bool wait_until(int64_t deadline_ns);
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool closed_ = false;
};

// What the engine tells the services above it, set once at start-up: the
// loop engine's extraction pass when its half hour is up, and each front
// window (app name, title) for the call notes' watch. Unset, the engine
// only reads.
struct Hooks {
  std::function<void(shell::App& app)> extraction_pass_due;
  std::function<void(shell::App& app, std::string_view app_name, const std::optional<std::string>& title)>
      front_window;
  // After the engine changed loops and said so with "tasks-changed".
  std::function<void(shell::App& app)> loops_changed;
  // A loop a repair dismissed leaves the stored overnight report.
  std::function<void(const storage::Storage& db, const std::string& loop_id)> forget_in_report;
};
void set_hooks(Hooks hooks);

// What the loop needs from the rest of the program.
struct LoopParts {
  shell::App* app = nullptr;
  std::shared_ptr<ax::Accessibility> ax;
  std::shared_ptr<storage::Storage> db;
  std::shared_ptr<guard::PrivacyGuard> guard;
  std::shared_ptr<vector_store::VectorStore> vectors;  // may be null
  int own_pid = 0;
};

// Background scan state (kept by the loop).
struct ScanState {
  std::optional<int64_t> last_scan_ns;
  std::vector<int> switched_on;
  std::map<std::string, std::string> content;  // "app::title" -> content hash
};

void scan_background_windows(const LoopParts& parts, ScanState& scan, int front_pid);

// One iteration of the capture loop, with the waits left to the caller so
// tests can drive it with their own clock.
class CaptureLoop {
 public:
  explicit CaptureLoop(LoopParts parts);

  enum class Wait { Idle, Channel };
  struct Next {
    Wait kind = Wait::Idle;
    int64_t ns = 0;  // Idle: how long to sleep; Channel: deadline (monotonic)
  };
  // Runs one iteration up to its wait. `has_channel`: event-driven capture.
  Next step(bool has_channel);
  // Called after the wait of a Channel step.
  void after_wait();
  // Steps taken after a stop.
  void exit();
  // The 30-second upkeep that starts each step (retention purge, ageing
  // out, repairs, the extraction pass): run alone when the engine cannot
  // read (no display), so the upkeep goes on without it. Without an
  // accessibility wrapper the user's idle time counts as unknown.
  void housekeeping();

  // Read-only views for tests.
  const std::optional<RefusedWindow>& refused() const { return refused_; }
  const std::optional<WorkSession>& session() const { return session_; }
  uint8_t quick_wake() const { return quick_wake_; }

 private:
  Next idle(bool set_read_flag, bool clear_read_flag);
  void run_repairs(int64_t now);
  // Clears the summaries of the repaired notes that ended in the last 72 h
  // and queues them to be summarised again.
  void resummarise_recent_calls(const std::vector<std::pair<std::string, std::string>>& repaired, int64_t now);
  LoopParts p_;
  int64_t housekeeping_ns_, checkpoint_ns_, social_ns_;
  std::map<int, int64_t> web_switch_ns_;  // pid -> time after which to send again
  std::optional<int> last_pid_;
  std::optional<std::string> last_title_;
  bool read_flag_ = false;
  uint8_t quick_wake_ = 0;
  uint32_t same_window_reads_ = 0;
  std::optional<int64_t> last_read_ns_, last_read_duration_ns_;
  uint64_t last_texts_hash_ = 0;
  std::optional<std::string> last_content_hash_;
  uint64_t last_simhash_ = 0;
  bool simhash_known_ = false;
  int64_t last_store_ms_ = 0;
  std::optional<RefusedWindow> refused_;
  // Distinct texts of the last reading of this window with text, and
  // whether the read after it came back short and was set aside.
  size_t last_good_texts_ = 0;
  bool short_read_held_ = false;
  // The window in front changed and its first read is still to come (held
  // for the user's typing, or stopped by it).
  bool first_read_held_ = false;
  std::set<std::string> said_unreadable_;  // apps with no tree, logged once
  // The apps in front off the bus, by pid, since the first look that found
  // each so (monotonic ns), and the pids of Tk programs (no tree at all).
  std::map<int, int64_t> off_bus_since_;
  std::map<int, bool> tk_;
  ScanState scan_;
  std::optional<WorkSession> session_;
  // Destroying the loop waits here for the titles it started.
  TitleThreads titles_;
  SeenPosts seen_posts_;
  int64_t iteration_start_ns_ = 0;
};

void event_thread(std::shared_ptr<ax::Accessibility> ax, std::shared_ptr<WakeChannel> wake,
                  std::shared_ptr<std::atomic<bool>> running, int own_pid);
void capture_loop(LoopParts parts, std::shared_ptr<WakeChannel> wake, std::shared_ptr<std::atomic<bool>> running);
// The loop's upkeep alone, every 30 s by the process clock, until running
// turns false.
void upkeep_loop(std::unique_ptr<CaptureLoop> loop, std::shared_ptr<std::atomic<bool>> running);

class CaptureEngine {
 public:
  // Without an accessibility wrapper, start() opens the session's
  // accessibility bus.
  CaptureEngine() = default;
  explicit CaptureEngine(std::shared_ptr<ax::Accessibility> ax) : ax_(std::move(ax)) {}
  // Stops both threads and waits for the loop (it ends within its current
  // step: the event thread closes the wake channel as it goes).
  ~CaptureEngine();
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;
  // Starts the event thread (unless event-driven capture is switched off)
  // and the capture loop; a second start while running does nothing. When
  // the accessibility bus cannot be opened (no display), only the loop's
  // upkeep runs, on the same thread and running flag.
  void start(shell::App& app);
  // Clears the running flag and waits for the capture loop to end (within
  // its current step); a start afterwards begins again.
  void stop();
  // Written false by the observation switch; both threads stop at their
  // next check.
  std::shared_ptr<std::atomic<bool>> running() const;
  // The accessibility bus, opened on first use: everything that reads or
  // acts in other apps shares this one connection.
  Result<std::shared_ptr<ax::Accessibility>> open_accessibility();
  std::shared_ptr<ax::Accessibility> accessibility() {
    std::lock_guard lock(mu_);
    return ax_;
  }

 private:
  std::shared_ptr<ax::Accessibility> ax_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex mu_;
  std::optional<std::thread> thread_;
};

}  // namespace capture
