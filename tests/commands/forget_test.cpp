// Forgetting an item end to end on a real database and vector index: the
// index entries go with the item, the windows hear of it in order, the
// profile is marked stale, and a refused forget touches nothing.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "commands/forget.h"
#include "core/log.h"
#include "memory/vector_store.h"
#include "storage/sql.h"

namespace {

using command_test::json;
using vector_store::kWidth;

class ForgetItem : public command_test::CommandFixture {
 protected:
  void SetUp() override {
    vectors = std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(dir / "data"));
    app.registry().manage(vectors);
    record("memory-forgot");
    record("tasks-changed");
    app.listen("memory-forgot", [this](const json&) { order.push_back("memory-forgot"); });
    app.listen("tasks-changed", [this](const json&) { order.push_back("tasks-changed"); });
  }
  void question(const std::string& kind, const std::string& id, float at) {
    std::vector<float> v(kWidth, 0.0f);
    v[0] = at;
    ASSERT_TRUE(vectors->replace_questions(kind, id, {{"who is " + id, v}}));
  }
  std::vector<std::string> indexed() {
    std::vector<std::string> out;
    for (const auto& hit : vectors->search_questions(std::vector<float>(kWidth, 0.0f), {}, 20))
      out.push_back(hit.kind + ":" + hit.ref_id);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<vector_store::VectorStore> vectors;
  std::vector<std::string> order;
};

TEST_F(ForgetItem, APersonGoesFromTheIndexAndTheWindowsHear) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p1', 'Jo Park', 1), ('p2', 'Bo Lin', 1)");
  question("person", "p1", 1);
  question("person", "p2", 2);
  question("note", "p1", 3);
  vlog::Capture log;
  auto r = commands::forget_item(app, *db, "person", "p1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->applied);
  EXPECT_EQ(indexed(), (std::vector<std::string>{"note:p1", "person:p2"}));
  EXPECT_NE(log.text().find("[forget] person <7 bytes withheld>: 1 row(s) removed, 0 row(s) unlinked"), std::string::npos)
      << log.text();
  EXPECT_EQ(order, (std::vector<std::string>{"memory-forgot", "tasks-changed"}));
  EXPECT_EQ(emitted("memory-forgot").at(0), (json{{"kind", "person"}, {"id", "p1"}, {"title", "Jo Park"}}));
  EXPECT_EQ(db->get_string_setting("profile_generated_at"), "0");
  EXPECT_EQ(one("SELECT group_concat(kind) FROM usage_marks"), "forget");
}

TEST_F(ForgetItem, AMeetingTakesItsCardsEntriesWithIt) {
  exec("INSERT INTO meeting_notes (id, service, started_at) VALUES ('m1', 'Zoom', 1)");
  exec("INSERT INTO helper_cards (id, note_id, kind, title, body, created_at) VALUES ('c1', 'm1', 'answer', 't', 'b', 1)");
  question("meeting", "m1", 1);
  question("card", "c1", 2);
  question("card", "c2", 3);
  ASSERT_TRUE(commands::forget_item(app, *db, "meeting", "m1"));
  EXPECT_EQ(indexed(), std::vector<std::string>{"card:c2"});
}

TEST_F(ForgetItem, TheUsersOwnNameIsRefusedAndNothingHappens) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p-me', 'JO', 1)");
  db->set_string_setting("user_name", " jo ");
  question("person", "p-me", 1);
  auto r = commands::forget_item(app, *db, "person", "p-me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JO is you. Nimbo will not forget you.");
  EXPECT_EQ(indexed(), std::vector<std::string>{"person:p-me"});
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(db->get_string_setting("profile_generated_at"), std::nullopt);
  EXPECT_EQ(commands::own_names(*db), std::vector<std::string>{"jo"});
}

}  // namespace
