// The remote-memory login record, the account answer, the copy's space and
// refusals, the user's sentences and the status record.
#include "supermemory_fixture.h"

#include "storage/remote_memory/remote_memory.h"

namespace supermemory_test {
namespace {

using supermemory::Tokens;

TEST(SupermemoryLogin, StoredRecordIsReadStrictly) {
  const Tokens t{"a", "r", 42, "c", "e@x", "N", "write", "full", {"s1", "s2"}};
  const std::string text = supermemory::to_json(t);
  EXPECT_EQ(text,
            R"({"access_token":"a","refresh_token":"r","expires_at":42,"client_id":"c","email":"e@x","name":"N",)"
            R"("permission":"write","scope":"full","spaces":["s1","s2"]})");
  auto back = supermemory::from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->spaces, t.spaces);
  EXPECT_EQ(back->expires_at, 42);

  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  const std::string whole = text.substr(0, text.size() - 1);
  const Case cases[] = {
      {"unknown member ignored", whole + R"(,"extra":1})", true},
      {"spaces missing", R"({"access_token":"a","refresh_token":"r","expires_at":42,"client_id":"c","email":"",)"
                         R"("name":"","permission":"read","scope":"full"})",
       false},
      {"expires_at as text", R"({"access_token":"a","refresh_token":"r","expires_at":"42","client_id":"c",)"
                             R"("email":"","name":"","permission":"read","scope":"full","spaces":[]})",
       false},
      {"a space that is no text", R"({"access_token":"a","refresh_token":"r","expires_at":42,"client_id":"c",)"
                                  R"("email":"","name":"","permission":"read","scope":"full","spaces":[5]})",
       false},
      {"not JSON", "access_token=a", false},
      {"repeated key", whole + R"(,"email":"other"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(supermemory::from_json(c.text).has_value(), c.reads) << c.what;
}

TEST(SupermemoryLogin, AccountAnswerFillsTheLogin) {
  struct Case {
    const char* what;
    const char* answer;
    std::string permission, scope;
    std::vector<std::string> spaces;
    std::optional<std::string> copy_space;
  };
  const Case cases[] = {
      {"write, full, no spaces", R"({"email":"a@x","scope":{"permission":"write","type":"full"}})", "write", "full",
       {}, "quillet"},
      {"mixed spaces",
       R"({"scope":{"permission":"read","type":"spaces"},"assignedSpaces":["one",{"namespace":"two"},{"key":"three"},5]})",
       "read", "spaces", {"one", "two", "three"}, "one"},
      {"limited kind without spaces", R"({"scope":{"permission":"write","type":"projects"}})", "write", "projects", {},
       std::nullopt},
      {"no scope", R"({"email":5})", "read", "full", {}, "quillet"},
      {"empty permission stays empty", R"({"scope":{"permission":"","type":""}})", "", "", {}, "quillet"},
  };
  for (const auto& c : cases) {
    Tokens t{"a", "r", 0, "c", "old@x", "Old", "write", "full", {"stale"}};
    supermemory::apply_who(t, json::parse(c.answer));
    EXPECT_EQ(t.permission, c.permission) << c.what;
    EXPECT_EQ(t.scope, c.scope) << c.what;
    EXPECT_EQ(t.spaces, c.spaces) << c.what;
    EXPECT_EQ(supermemory::copy_space(t), c.copy_space) << c.what;
    EXPECT_NE(t.email, "old@x") << c.what;
    EXPECT_EQ(t.name, "") << c.what;
  }
}

TEST(SupermemoryLogin, PlainSentences) {
  struct Case {
    const char* error;
    const char* shown;
  };
  const Case cases[] = {
      {"Supermemory said 500 Internal Server Error: unknown error",
       "Supermemory didn't answer properly just now. Nimbo will try again."},
      {"Supermemory said no.", "Supermemory didn't answer properly just now. Nimbo will try again."},
      {"couldn't reach Supermemory: Connection refused", "Couldn't reach Supermemory just now. Nimbo will try again."},
      {"Couldn't reach Supermemory: x", "Couldn't reach Supermemory: x"},
      {"Supermemory isn't connected.", "Supermemory isn't connected."},
  };
  for (const auto& c : cases) EXPECT_EQ(supermemory::plain(c.error), c.shown) << c.error;
}

TEST_F(SupermemoryTest, SaveAndForgetMoveTheConnectedFlag) {
  EXPECT_FALSE(supermemory::connected());
  EXPECT_EQ(supermemory::CONNECTED.load(), 2);
  sign_in();
  EXPECT_EQ(supermemory::CONNECTED.load(), 1);
  EXPECT_TRUE(supermemory::connected());
  supermemory::forget_login();
  EXPECT_EQ(supermemory::CONNECTED.load(), 2);
  EXPECT_FALSE(supermemory::load());
  // Forgetting twice (the item already gone) still leaves "no login".
  supermemory::forget_login();
  EXPECT_EQ(supermemory::CONNECTED.load(), 2);

  // An undecided flag is decided from the keyring once.
  sign_in();
  supermemory::CONNECTED.store(0);
  EXPECT_TRUE(supermemory::connected());
  ASSERT_TRUE(keychain::set_item(account(), R"({"access_token":"a"})"));
  supermemory::CONNECTED.store(0);
  EXPECT_FALSE(supermemory::connected());
}

TEST_F(SupermemoryTest, CopyRefusals) {
  Tokens t = sign_in();
  db.set_string_setting("supermemory_copy", "on");
  EXPECT_EQ(supermemory::copy_refused(500, t, db), std::nullopt);
  EXPECT_EQ(supermemory::copy_refused(401, t, db), std::string(supermemory::kReconnect));
  EXPECT_EQ(t.permission, "write");
  EXPECT_TRUE(supermemory::copy_on(db));
  EXPECT_EQ(supermemory::copy_refused(403, t, db), std::string(supermemory::kReadOnly));
  EXPECT_EQ(supermemory::load()->permission, "read");
  EXPECT_FALSE(supermemory::copy_on(db));
}

TEST_F(SupermemoryTest, StatusRecord) {
  db.set_string_setting("supermemory_trouble", "Supermemory said 500 Internal Server Error: x");
  auto off = supermemory::to_json(supermemory::status(db));
  EXPECT_EQ(off.dump(),
            R"({"connected":false,"email":"","permission":"","all_memories":true,"syncing":false,"last_sync":null,)"
            R"("trouble":null,"documents":0,"copy_on":false,"copy_items":0,"copy_last":null})");
  // The reconnect sentence shows even without a login.
  db.set_string_setting("supermemory_trouble", std::string(supermemory::kReconnect));
  EXPECT_EQ(supermemory::status(db).trouble, std::string(supermemory::kReconnect));

  Tokens t = sign_in(3'600'000, "read", "spaces");
  t.email = "";
  ASSERT_TRUE(supermemory::save(t));
  db.set_string_setting("supermemory_trouble", "couldn't reach Supermemory: refused");
  db.set_string_setting("supermemory_last_sync", "+1750000000000");
  db.set_string_setting("supermemory_copy", "on");
  storage::mark_supermemory_pushed(db, "nimbo_note_1", "abc", 1234);
  auto s = supermemory::status(db);
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.email, "Ann");
  EXPECT_FALSE(s.all_memories);
  EXPECT_EQ(s.last_sync, 1'750'000'000'000);
  EXPECT_EQ(s.trouble, "Couldn't reach Supermemory just now. Nimbo will try again.");
  EXPECT_TRUE(s.copy_on);
  EXPECT_EQ(s.copy_items, 1);
  EXPECT_EQ(s.copy_last, 1234);
  for (const char* bad : {"", "12x", " 12", "soon"}) {
    db.set_string_setting("supermemory_last_sync", bad);
    EXPECT_EQ(supermemory::status(db).last_sync, std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace supermemory_test
