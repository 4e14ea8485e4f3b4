#pragma once
// The capture loop over a real accessibility bus into a real encrypted
// database in a temporary folder, stepped by the test.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "capture/capture.h"
#include "core/clock.h"
#include "core/guard.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"
#include "tests/capture/rig.h"
#include "tests/storage/storage_fixture.h"

namespace rig {

// The loop's clock from the real time on, moved by the test while it
// lives (the real one is back after).
struct SteppedClock {
  vclock::ManualClock clock{vclock::get().now_ms(), vclock::get().mono_ns()};
  SteppedClock() { vclock::install(&clock); }
  ~SteppedClock() { vclock::install(nullptr); }
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;
};

struct LoopRig {
  storage_test::TempDir dir;
  std::shared_ptr<storage::Storage> db;
  std::shared_ptr<guard::PrivacyGuard> guard = std::make_shared<guard::PrivacyGuard>();
  shell::HeadlessApp shell;
  std::unique_ptr<capture::CaptureLoop> loop;

  // Opens the database (background capture off) and the loop over `ax`.
  void open(std::shared_ptr<ax::Accessibility> ax) {
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    db->set_bool_setting("background_capture_enabled", false);
    guard->activate(guard::storage_effects(*db, {}));
    loop = std::make_unique<capture::CaptureLoop>(capture::LoopParts{&shell, std::move(ax), db, guard, nullptr, 1});
  }
  // Runs loop iterations until `done` holds.
  bool run_until(const std::function<bool()>& done) {
    return wait_until([&] {
      auto next = loop->step(true);
      if (next.kind == capture::CaptureLoop::Wait::Channel) loop->after_wait();
      return done();
    }, 90s);
  }
  // The same with the loop's clock moved half a minute a step, past the
  // pause between reads and the half minute in which a near copy of the
  // last reading is not stored again: each read stores what it found.
  bool run_until_storing(vclock::ManualClock& clock, const std::function<bool()>& done,
                         std::chrono::seconds within = 90s) {
    return wait_until([&] {
      clock.advance_ms(31'000);
      auto next = loop->step(true);
      if (next.kind == capture::CaptureLoop::Wait::Channel) loop->after_wait();
      return done();
    }, within);
  }
  std::vector<std::string> rows(const std::string& sql) { return storage_test::RawDb(dir / "vellory.db").rows(sql); }
};

}  // namespace rig
