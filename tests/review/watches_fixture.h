#pragma once
// The watches' test bench: a real database in UTC with a moved clock, a
// window-less shell that keeps the events it would send, and a small
// builder for stored watches.
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "review/watches.h"
#include "storage/tasks_fixture.h"

namespace watches_test {

// 2026-03-10 08:15 UTC.
inline constexpr int64_t kMorning = 1'773'130'500'000;

inline watches::Watch watch(const std::string& id, const std::string& url = "https://x.com/me", bool enabled = true) {
  watches::Watch w;
  w.id = id;
  w.label = "Label " + id;
  w.source = "x";
  w.url = url;
  w.read = "views";
  w.why = "why";
  w.enabled = enabled;
  w.created_at = w.picked_at = kMorning - 1000;
  return w;
}

class WatchesTest : public tasks_test::LoopStoreTest {
 protected:
  WatchesTest() {
    setenv("TZ", "UTC", 1);
    tzset();
    clock.set_now_ms(kMorning);
    app.registry().manage(std::shared_ptr<storage::Storage>(&s, [](storage::Storage*) {}));
    app.set_event_sink([this](const std::string& event, const std::string&) {
      std::lock_guard lock(mu);
      events.push_back(event);
    });
  }
  std::vector<std::string> taken_events() {
    std::lock_guard lock(mu);
    auto e = events;
    events.clear();
    return e;
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& w : watches::list(s)) out.push_back(w.id);
    return out;
  }

  shell::HeadlessApp app;
  std::mutex mu;
  std::vector<std::string> events;
};

}  // namespace watches_test
