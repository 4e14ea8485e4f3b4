#pragma once
// A real database with an injected clock, and quick ways to put meeting
// notes, loops and messages in it.
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "storage/meetings/meetings.h"
#include "tasks_fixture.h"

namespace meetings_test {

using tasks_test::kNow;
constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;

class MeetingStoreTest : public tasks_test::LoopStoreTest {
 protected:
  // A note row written directly; `extra` sets more columns.
  void note(const std::string& id, int64_t started_at, const std::string& extra = "",
            const std::string& service = "Zoom") {
    exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at) VALUES ('{}', '{}', {})", id, service,
                     started_at));
    if (!extra.empty()) exec(fmt::format("UPDATE meeting_notes SET {} WHERE id = '{}'", extra, id));
  }
  std::string col(const std::string& id, const std::string& column) {
    return one(fmt::format("SELECT {} FROM meeting_notes WHERE id = '{}'", column, id));
  }
  int64_t count(const std::string& sql) { return std::stoll(one(sql)); }
};

}  // namespace meetings_test
