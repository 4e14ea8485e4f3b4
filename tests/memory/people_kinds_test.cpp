// The contact-kinds pass against a real store and a loopback model server:
// what it asks, which answers count, contacts the model leaves out, and a
// pass without sign-in.
#include <gtest/gtest.h>

#include "core/log.h"
#include "loops/loops_fixture.h"
#include "memory/people_kinds.h"
#include "storage/people/people.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;
using V = std::vector<std::string>;

class PeopleKinds : public loops_test::LoopsAppTest {
 protected:
  // Unresolved contacts, oldest first in the order given.
  void contacts(const V& names) {
    for (const auto& name : names) {
      ++made;
      exec(fmt::format("INSERT INTO people (id, display_name, created_at) VALUES ('{}-{}', '{}', {})", prefix, made,
                       name, kNow + made));
    }
  }
  V kinds() {
    auto guard = db_lock::lock(s.db());
    return storage_test::rows_of(guard.conn(), "SELECT display_name || '=' || kind FROM people ORDER BY created_at");
  }
  void answer(const std::string& items) { server.enqueue(Reply::json(200, chat_reply(items))); }
  int64_t made = 0;
  std::string prefix = ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(PeopleKinds, OnlyRowsSentWithAKnownKindCount) {
  sign_in_with_key();
  contacts({"Acme Bank", "Ravi", "Book club"});
  answer(R"({"items": [{"row_index": 0, "kind": "brand"}, {"row_index": 7, "kind": "person"},
                       {"row_index": 1, "kind": "Person"}, {"row_index": 1.0, "kind": "person"},
                       {"row_index": "2", "kind": "group"}, {"row_index": -1, "kind": "group"}, 5]})");
  vlog::Capture log;
  people::classify_kinds(app);
  ASSERT_EQ(server.request_count(), 1u);
  auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "person_kind");
  auto body = nlohmann::json::parse(req.body);
  const std::string system = body["messages"][0]["content"];
  EXPECT_EQ(system.size(), 1192u);
  EXPECT_TRUE(system.starts_with("You are Nimbo, sorting entries in a contact list.")) << system;
  EXPECT_EQ(body["messages"][1]["content"], "[0] Acme Bank\n[1] Ravi\n[2] Book club");
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  EXPECT_EQ(kinds(), (V{"Acme Bank=brand", "Ravi=unresolved", "Book club=unresolved"}));
  EXPECT_NE(log.text().find("[people] \"<9 bytes withheld>\" -> brand\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[people] classified 1 of 3 pending contact(s)\n"), std::string::npos) << log.text();
}

TEST_F(PeopleKinds, TheLaterOfTwoAnswersForARowStays) {
  sign_in_with_key();
  contacts({"Sam"});
  answer(R"({"items": [{"row_index": 0, "kind": "brand"}, {"row_index": 0, "kind": "person"}]})");
  vlog::Capture log;
  people::classify_kinds(app);
  EXPECT_EQ(kinds(), V{"Sam=person"});
  EXPECT_NE(log.text().find("classified 2 of 1 pending contact(s)"), std::string::npos) << log.text();
  // Nothing pending: no call and no line.
  vlog::Capture quiet;
  people::classify_kinds(app);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(PeopleKinds, AContactLeftOutStaysUnresolvedAndIsAskedAgain) {
  sign_in_with_key();
  contacts({"Zed", "Ann"});
  for (int pass = 1; pass <= 4; ++pass) {
    answer(R"({"items": []})");
    people::classify_kinds(app);
    EXPECT_EQ(kinds(), (V{"Zed=unresolved", "Ann=unresolved"})) << pass;
  }
  answer(R"({"items": [{"row_index": 1, "kind": "person"}]})");
  people::classify_kinds(app);
  ASSERT_EQ(server.request_count(), 5u);
  // Every pass offered both again, the oldest first.
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(nlohmann::json::parse(server.requests()[i].body)["messages"][1]["content"], "[0] Zed\n[1] Ann") << i;
  EXPECT_EQ(kinds(), (V{"Zed=unresolved", "Ann=person"}));
}

TEST_F(PeopleKinds, FailuresWriteNothing) {
  contacts({"Ravi", "+44 7700 900123"});
  {
    vlog::Capture log;
    people::classify_kinds(app);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_NE(log.text().find("[people] kind classification unavailable: not signed in, so person_kind cannot run -- "
                              "sign in under Settings"),
              std::string::npos)
        << log.text();
  }
  // The bare handle was settled by the store before any call.
  EXPECT_EQ(kinds(), (V{"Ravi=unresolved", "+44 7700 900123=handle"}));
  sign_in_with_key();
  // Only a reply that is JSON as a whole counts: prose around it, or a fence, does not.
  for (const char* reply : {"the model rambles", "```json\n{\"items\": [{\"row_index\": 0, \"kind\": \"brand\"}]}\n```",
                            "Here: {\"items\": [{\"row_index\": 0, \"kind\": \"brand\"}]}"}) {
    answer(reply);
    vlog::Capture log;
    people::classify_kinds(app);
    EXPECT_NE(log.text().find("[people] kind classification: unparseable response\n"), std::string::npos)
        << reply << log.text();
    EXPECT_EQ(kinds(), (V{"Ravi=unresolved", "+44 7700 900123=handle"})) << reply;
  }
}

}  // namespace
