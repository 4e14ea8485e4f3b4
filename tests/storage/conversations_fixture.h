#pragma once
// A real store with short ways to make threads and messages and to read
// their rows back.
#include <gtest/gtest.h>

#include "core/db_lock.h"
#include "events_fixture.h"
#include "storage/conversations/conversations.h"

namespace storage_test {

class ConversationStore : public EventStore {
 protected:
  // A thread keyed "{app}|{title}" created at `at`.
  std::string thread(std::string_view app, std::string_view title, int64_t at = kT0,
                     std::optional<std::string_view> url = std::nullopt,
                     std::optional<std::string_view> key = std::nullopt) {
    auto id = storage::upsert_conversation(s, app, key ? std::string(*key) : fmt::format("{}|{}", app, title), title,
                                           url, at);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    return id.value_or("");
  }

  static storage::NewMessage in(std::string_view sender, std::string_view text, int64_t ts, bool real = false) {
    storage::NewMessage m;
    m.sender = std::string(sender);
    m.direction = "incoming";
    m.text = std::string(text);
    m.ts_utc = ts;
    m.ts_is_real = real;
    m.source_event_id = 1;
    return m;
  }
  // The user's own message, without a sender.
  static storage::NewMessage out(std::string_view text, int64_t ts, bool real = false) {
    storage::NewMessage m = in("", text, ts, real);
    m.sender.reset();
    m.direction = "outgoing";
    return m;
  }

  // Stores a message; whether a row was added.
  bool put(const std::string& conversation, const storage::NewMessage& m) {
    auto added = storage::insert_message_full(s, conversation, m);
    EXPECT_TRUE(added) << (added ? "" : added.error());
    return added.value_or(false);
  }

  // Every row of a query, columns joined by "|" (NULL as "NULL").
  std::vector<std::string> rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(s.db().raw_conn(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(s.db().raw_conn()) << " in: " << sql;
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = sqlite3_column_text(st, i);
        line += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(line);
    }
    sqlite3_finalize(st);
    return out;
  }
};

}  // namespace storage_test
