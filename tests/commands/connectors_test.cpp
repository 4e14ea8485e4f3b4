// The connector commands over the registry and a real database: the list as
// stored, tool permissions by name and by group, removal with its keyring
// item, and the "connectors-changed" event.
#include "commands/connectors.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keychain.h"
#include "core/uuid.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

// Two connectors; the first has two read-only and two other tools.
constexpr const char* kStored =
    R"([{"id":"c1","name":"Tracker","url":"https://mcp.example.com/tracker","connected":true,"tools":[)"
    R"({"name":"search","title":"Search","about":"Finds issues","read_only":true,"takes":["limit","query*"]},)"
    R"({"name":"fetch","title":"Fetch","about":"Reads one issue","read_only":true,"takes":[]},)"
    R"({"name":"create","title":"Create","about":"Files an issue","read_only":false,"takes":[]},)"
    R"({"name":"delete","title":"Delete","about":"Deletes an issue","read_only":false,"takes":[]}],)"
    R"("perms":{"search":"ask"},"client_id":"client-1"},)"
    R"({"id":"c2","name":"Docs","url":"https://mcp.example.com/docs","connected":false,"tools":[)"
    R"({"name":"search","title":"Search","about":"Finds pages","read_only":true,"takes":[]}],)"
    R"("perms":{},"client_id":"client-2"}])";

struct ConnectorFixture : command_test::CommandFixture {
  ConnectorFixture() {
    commands::register_connectors(reg);
    record("connectors-changed");
  }
  std::string stored() { return db->get_string_setting("connectors").value_or("<absent>"); }
  std::optional<std::string> reopened_setting(const std::string& key) {
    auto other = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
    return other.get_string_setting(key);
  }
};

TEST_F(ConnectorFixture, ListReadsTheSettingAsStored) {
  EXPECT_EQ(call("connectors_list").text, "[]");
  EXPECT_EQ(stored(), "<absent>");

  db->set_string_setting("connectors", kStored);
  // Whole records, keys in declared order.
  EXPECT_EQ(call("connectors_list").text, kStored);

  // Fields the pages do not need may be missing; defaults fill them.
  db->set_string_setting("connectors", R"([{"id":"c9","name":"Bare","url":"https://x.example","connected":false}])");
  EXPECT_EQ(call("connectors_list").text,
            R"([{"id":"c9","name":"Bare","url":"https://x.example","connected":false,"tools":[],"perms":{},)"
            R"("client_id":""}])");

  for (const char* unreadable :
       {"{", R"({"id":"c1"})", R"([{"name":"no id","url":"u","connected":true}])",
        R"([{"id":"c1","name":"n","url":"u"}])",  // connected is required
        R"([{"id":"c1","name":"n","url":"u","connected":true,"tools":[{"name":1}]}])",
        R"([{"id":"c1","name":"n","url":"u","connected":true,"tools":[{"name":"t","title":"T","about":""}]}])",
        R"([{"id":"c1","name":"n","url":"u","connected":true,"tools":[{"name":"t","title":"T","about":"",)"
        R"("read_only":false,"takes":{"type":"object"}}]}])"}) {
    db->set_string_setting("connectors", unreadable);
    EXPECT_EQ(call("connectors_list").text, "[]") << unreadable;
  }
  EXPECT_TRUE(emitted("connectors-changed").empty());
}

TEST_F(ConnectorFixture, PermissionsByToolAndByGroup) {
  struct Case {
    const char* id;
    const char* tool;
    const char* group;
    const char* value;
    const char* c1_perms;  // the first connector's perms afterwards
  };
  const Case cases[] = {
      {"c1", "", "read", "allow", R"({"search":"allow","fetch":"allow"})"},
      {"c1", "", "write", "never", R"({"search":"ask","create":"never","delete":"never"})"},
      {"c1", "", "", "ask", R"({"search":"ask","create":"ask","delete":"ask"})"},
      {"c1", "create", "read", "allow", R"({"search":"ask","create":"allow"})"},
      {"c1", "search", "write", "never", R"({"search":"never"})"},
      {"c1", "nosuch", "read", "allow", R"({"search":"ask"})"},
      {"c1", "", "read", "Allow", R"({"search":"ask"})"},
      {"c1", "", "read", "", R"({"search":"ask"})"},
      {"c3", "", "read", "never", R"({"search":"ask"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} {}", c.id, c.tool, c.group, c.value));
    db->set_string_setting("connectors", kStored);
    const size_t events = emitted("connectors-changed").size();
    commands::Reply r = call("connector_set_perm", json{{"id", c.id}, {"tool", c.tool}, {"group", c.group},
                                                        {"value", c.value}}
                                                           .dump());
    ASSERT_TRUE(r.ok) << r.message();
    // The whole list comes back, as it is now stored.
    EXPECT_EQ(r.text, stored());
    json list = json::parse(r.text);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["perms"], json::parse(c.c1_perms));
    EXPECT_EQ(list[1]["perms"], json::object());
    // Only the perms changed.
    json before = json::parse(kStored);
    before[0]["perms"] = list[0]["perms"];
    EXPECT_EQ(list, before);
    // Told also when nothing changed.
    ASSERT_EQ(emitted("connectors-changed").size(), events + 1);
    EXPECT_EQ(emitted("connectors-changed").back(), nullptr);
  }
  // An unknown value writes nothing at all.
  db->set_string_setting("connectors", kStored);
  ok("connector_set_perm", R"({"id":"c1","tool":"","group":"read","value":"always"})");
  EXPECT_EQ(stored(), kStored);
}

TEST_F(ConnectorFixture, LaterPermissionReplacesEarlierAndPersists) {
  db->set_string_setting("connectors", kStored);
  ok("connector_set_perm", R"({"id":"c2","tool":"search","group":"","value":"allow"})");
  json list = ok("connector_set_perm", R"({"id":"c2","tool":"","group":"read","value":"never"})");
  EXPECT_EQ(list[1]["perms"], json::parse(R"({"search":"never"})"));
  EXPECT_EQ(list[0]["perms"], json::parse(R"({"search":"ask"})"));
  EXPECT_EQ(json::parse(reopened_setting("connectors").value()), list);
}

TEST_F(ConnectorFixture, RemoveDropsTheConnectorAndTellsThePages) {
  db->set_string_setting("connectors", kStored);
  json left = ok("connector_remove", R"({"id":"c1"})");
  json expected = json::parse(kStored);
  expected.erase(0);
  EXPECT_EQ(left, expected);
  EXPECT_EQ(json::parse(reopened_setting("connectors").value()), expected);
  EXPECT_EQ(emitted("connectors-changed"), std::vector<json>{nullptr});

  // An id not in the list: the same list, saved, and the event all the same.
  EXPECT_EQ(ok("connector_remove", R"({"id":"c1"})"), expected);
  EXPECT_EQ(emitted("connectors-changed").size(), 2u);
  EXPECT_EQ(ok("connector_remove", R"({"id":"c2"})"), json::array());
  EXPECT_EQ(stored(), "[]");
}

TEST_F(ConnectorFixture, UnreadableListIsNeverWrittenOver) {
  const std::string garbage = R"([{"id":"c1","name":"n","url":"u","connected":true,"perms":{"search":1}}])";
  db->set_string_setting("connectors", garbage);
  EXPECT_EQ(ok("connector_set_perm", R"({"id":"c1","tool":"search","group":"","value":"allow"})"), json::array());
  EXPECT_EQ(ok("connector_remove", R"({"id":"c1"})"), json::array());
  EXPECT_EQ(stored(), garbage);
  EXPECT_EQ(emitted("connectors-changed").size(), 2u);
}

TEST_F(ConnectorFixture, RemoveDeletesTheKeyringItem) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  const std::string id = "t" + uuid::v4();
  ASSERT_TRUE(keychain::set_item("connector-" + id, R"({"access_token":"secret"})"));
  db->set_string_setting("connectors",
                         json::array({{{"id", id}, {"name", "n"}, {"url", "https://x.example"}, {"connected", true}}})
                             .dump());
  EXPECT_EQ(ok("connector_remove", json{{"id", id}}.dump()), json::array());
  EXPECT_FALSE(keychain::get_item("connector-" + id));
  // Already gone: still no error.
  EXPECT_EQ(ok("connector_remove", json{{"id", id}}.dump()), json::array());
}

TEST_F(ConnectorFixture, DecodingNamesTheFirstBadArgument) {
  EXPECT_EQ(rejected("connector_set_perm", R"({"id":"c1","tool":"","group":"read"})"),
            "invalid args `value` for command `connector_set_perm`: command connector_set_perm missing required key "
            "value");
  EXPECT_EQ(rejected("connector_set_perm", R"({"id":1,"tool":null,"group":"read","value":"ask"})"),
            "invalid args `id` for command `connector_set_perm`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(rejected("connector_remove", R"({})"),
            "invalid args `id` for command `connector_remove`: command connector_remove missing required key id");
  EXPECT_TRUE(emitted("connectors-changed").empty());
}

}  // namespace
