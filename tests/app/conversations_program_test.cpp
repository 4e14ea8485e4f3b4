// The start-up repairs of the conversation store through the real program:
// a thread captured under two titles becomes one, and a one-to-one thread
// misread as a group loses its group flag.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/child.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "storage/conversations/conversations.h"
#include "storage/storage.h"

namespace {

using testapp::Child;

storage::NewMessage incoming(std::string_view sender, std::string_view text, int64_t ts) {
  storage::NewMessage m;
  m.sender = std::string(sender);
  m.direction = "incoming";
  m.text = std::string(text);
  m.ts_utc = ts;
  m.source_event_id = 1;
  return m;
}

TEST(ProgramConversations, StartUpMergesDuplicateThreadsAndClearsMisreadGroups) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t t0 = vclock::get().now_ms() - 3'600'000;
  {
    auto db = storage::Storage::open();
    auto jo = storage::upsert_conversation(db, "WhatsApp", "WhatsApp|Jo", "Jo", std::nullopt, t0);
    auto counted = storage::upsert_conversation(db, "WhatsApp", "WhatsApp|Jo (3)", "Jo (3)", std::nullopt, t0 + 1000);
    auto park = storage::upsert_conversation(db, "WhatsApp", "WhatsApp|Jo Park", "Jo Park", std::nullopt, t0);
    ASSERT_TRUE(jo && counted && park);
    ASSERT_TRUE(*storage::insert_message_full(db, *jo, incoming("Jo", "dinner at eight?", t0)));
    ASSERT_TRUE(*storage::insert_message_full(db, *counted, incoming("Jo", "dinner at eight?", t0 + 5 * 3'600'000)));
    ASSERT_TRUE(*storage::insert_message_full(db, *counted, incoming("Jo", "bring wine", t0 + 60'000)));
    ASSERT_TRUE(*storage::insert_message_full(db, *park, incoming("Jo", "call me later", t0)));
    ASSERT_TRUE(storage::set_conversation_is_group(db, *park, true));
  }

  testsupport::LoopbackServer backend;
  Child child({"--headless"}, testapp::backend_env(backend));
  child.wait_for(R"(\[conversations\] merged 1 duplicate thread\(s\))");
  child.wait_for(R"(\[conversations\] revalidated 1 incorrectly-flagged group thread\(s\))");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  auto guard = db_lock::lock(db.db());
  std::vector<std::string> threads;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(guard.conn(),
                               "SELECT thread_key, message_count, coalesce(is_group, 'NULL') FROM conversations "
                               "ORDER BY thread_key",
                               -1, &st, nullptr),
            SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW)
    threads.push_back(fmt::format("{}|{}|{}", reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                  sqlite3_column_int64(st, 1),
                                  reinterpret_cast<const char*>(sqlite3_column_text(st, 2))));
  sqlite3_finalize(st);
  // The two copies of "dinner at eight?" are one message.
  EXPECT_EQ(threads, (std::vector<std::string>{"WhatsApp|Jo|2|NULL", "WhatsApp|Jo Park|1|NULL"}));
}

}  // namespace
