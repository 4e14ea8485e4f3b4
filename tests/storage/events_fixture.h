#pragma once
// A real encrypted store in a temporary folder with a clock the test moves,
// and short ways to add events and look at their rows.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "storage/events/events.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace storage_test {

class EventStore : public ::testing::Test {
 protected:
  static constexpr int64_t kT0 = 1'700'000'000'000;
  static constexpr int64_t kMinute = 60'000;
  static constexpr int64_t kHour = 3'600'000;
  static constexpr int64_t kDay = 86'400'000;

  EventStore() { vclock::install(&clock); }
  ~EventStore() override { vclock::install(nullptr); }

  vclock::ManualClock clock{kT0};
  TempDir dir;
  storage::Storage s = storage::Storage::open_at(dir / "vellory.db", test_key());

  // Stores a text with its own text as digest, at the clock's time.
  int64_t add(std::string_view app, std::string_view content, std::optional<std::string_view> title = std::nullopt,
              std::optional<std::string_view> hash = std::nullopt) {
    auto [recaptured, id] = storage::insert_event(s, app, std::nullopt, title, "ax", content, hash.value_or(content),
                                           static_cast<int64_t>(content.size()), 0, 0, 0.5);
    EXPECT_FALSE(recaptured) << content;
    return id;
  }
  // Stores a text at a given time.
  int64_t add_at(int64_t ts, std::string_view app, std::string_view content,
                 std::optional<std::string_view> title = std::nullopt) {
    int64_t before = clock.now_ms();
    clock.set_now_ms(ts);
    int64_t id = add(app, content, title);
    clock.set_now_ms(before);
    return id;
  }

  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(s.db().raw_conn(), sql.c_str(), nullptr, nullptr, &err);
    std::string m = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << m << " in: " << sql;
  }
  // The first column of the first row as text ("NULL" for NULL).
  std::string one(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(s.db().raw_conn(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "<error>";
    std::string out = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(st);
    return out;
  }
  int64_t count(const std::string& sql) { return std::stoll(one(sql)); }
};

}  // namespace storage_test
