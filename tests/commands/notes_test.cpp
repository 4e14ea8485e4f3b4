// Notepad notes: the store's near-repeat rule, edits and voice records, and
// the main window's write, edit and list commands.
#include <gtest/gtest.h>

#include "commands/notes.h"
#include "core/clock.h"
#include "memory/vector_store.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::CommandFixture;
using command_test::json;

class Notes : public CommandFixture {
 protected:
  Notes() {
    vclock::install(&clock);
    commands::register_notes(reg);
  }
  ~Notes() override { vclock::install(nullptr); }
  std::string add(std::string_view body, std::string_view origin = "spoken") {
    auto id = storage::insert_nimbo_note(*db, "", body, origin, std::nullopt);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  vclock::ManualClock clock;
};

TEST_F(Notes, NearRepeatsWithinFiveMinutesAreKeptOnce) {
  const std::string first = add("buy milk and eggs");
  clock.advance_ms(1000);
  EXPECT_EQ(add("please buy eggs and milk for me"), first);
  EXPECT_EQ(add("buy milk"), first);
  // Another origin, a stop-word body, and "written" are always new.
  EXPECT_NE(add("buy milk and eggs", "checkin"), first);
  const std::string empty_words = add("a to me");
  EXPECT_NE(add("a to me"), empty_words);
  EXPECT_NE(add("buy milk and eggs", "written"), first);
  // Exactly five minutes later the first is no longer a candidate.
  clock.set_now_ms(storage::get_nimbo_note(*db, first)->created_at + 300'000);
  const std::string later = add("buy milk and eggs");
  EXPECT_NE(later, first);
  // The newest of several matches wins.
  clock.advance_ms(1000);
  EXPECT_EQ(add("eggs and milk to buy"), later);
  EXPECT_EQ(storage::list_nimbo_notes(*db, 500).size(), 6u);
}

TEST_F(Notes, EditsVoiceAndScore) {
  const std::string id = add("draft of the launch post", "backup");
  EXPECT_FALSE(storage::update_nimbo_note(*db, "no-such-id", "t", "b"));
  clock.advance_ms(5000);
  EXPECT_TRUE(storage::update_nimbo_note(*db, id, "  T  ", "draft of the launch post"));
  auto n = storage::get_nimbo_note(*db, id);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "T");
  EXPECT_EQ(n->edited_at, clock.now_ms());

  storage::set_nimbo_note_score(*db, id, 9);  // no voice yet: unchanged
  EXPECT_FALSE(storage::get_nimbo_note(*db, id)->voice);
  storage::VoiceMatch v{{1, std::nullopt, 3}, 7, "notepad", {"a"}, {}, {"b"}};
  storage::set_nimbo_note_voice(*db, id, v);
  EXPECT_EQ(storage::voice_json(*storage::get_nimbo_note(*db, id)->voice),
            R"({"scores":[1,null,3],"measured_on":7,"where":"notepad","examples":["a"],"kept_out":[],"learned":["b"]})");
  storage::set_nimbo_note_score(*db, id, 200);
  EXPECT_EQ(storage::get_nimbo_note(*db, id)->voice->scores, (std::vector<std::optional<int>>{200}));
  storage::delete_nimbo_note(*db, id);
  EXPECT_FALSE(storage::get_nimbo_note(*db, id));
}

TEST(NoteTitle, FromTheFirstLine) {
  struct Case {
    std::string body, title;
  };
  const std::string spaced = std::string(45, 'a').replace(44, 1, " ") + std::string(30, 'b');  // space at byte 44
  Case cases[] = {
      {std::string(48, 'x'), std::string(48, 'x')},
      {std::string(60, 'y'), std::string(48, 'y') + "\u2026"},
      {spaced, std::string(44, 'a') + "\u2026"},
      {"short one\r\nsecond line", "short one"},
      {"tiny words only here but then a very long tail continues on", "tiny words only here but then a very long tail\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::note_title_from_body(c.body), c.title) << c.body;
}

TEST_F(Notes, WriteEditAndListCommands) {
  EXPECT_TRUE(ok("write_nimbo_note", R"({"title":"","body":"  \n  "})").is_null());
  json a = ok("write_nimbo_note", R"({"title":"","body":"Call the printer about the proofs"})");
  ASSERT_TRUE(a.is_object());
  EXPECT_EQ(a["title"], "Call the printer about the proofs");
  EXPECT_EQ(a["origin"], "written");
  EXPECT_TRUE(a["session_id"].is_null());
  ASSERT_TRUE(a.contains("voice"));
  EXPECT_TRUE(a["voice"].is_null());
  json b = ok("write_nimbo_note", R"({"title":"","body":"Call the printer about the proofs"})");
  EXPECT_NE(a["id"], b["id"]);  // the same text twice makes two notes

  json e = ok("update_nimbo_note", R"({"id":")" + a["id"].get<std::string>() + R"(","title":"Printer","body":"Call them at 3"})");
  EXPECT_EQ(e["title"], "Printer");
  EXPECT_EQ(e["body"], "Call them at 3");
  EXPECT_TRUE(ok("update_nimbo_note", R"({"id":"nope","title":"","body":"x"})").is_null());
  EXPECT_TRUE(ok("update_nimbo_note", R"({"id":")" + a["id"].get<std::string>() + R"(","title":"","body":" "})").is_null());

  // A note with a voice record carries it as the text the store keeps.
  storage::set_nimbo_note_voice(*db, a["id"].get<std::string>(), storage::VoiceMatch{{4}, 7, "notepad", {}, {}, {}});
  json listed = ok("list_nimbo_notes");
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& n : listed) {
    if (n["id"] == a["id"])
      EXPECT_EQ(n["voice"], R"({"scores":[4],"measured_on":7,"where":"notepad","examples":[],"kept_out":[],"learned":[]})");
    else
      EXPECT_TRUE(n["voice"].is_null());
  }

  for (int i = 0; i < 205; ++i) add("note number " + std::to_string(i), "written");
  json list = ok("list_nimbo_notes");
  EXPECT_EQ(list.size(), 200u);
}

TEST_F(Notes, DeletingANoteTakesItsQuestionsOutOfTheIndex) {
  const std::string keep = add("Water the plants", "written");
  const std::string gone = add("Book the flights", "written");
  EXPECT_FALSE(rejected("delete_nimbo_note", json{{"id", gone}}.dump()).empty()) << "the index is not open yet";
  EXPECT_EQ(storage::list_nimbo_notes(*db, 10).size(), 2u);

  auto vectors = std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(dir / "data"));
  app.registry().manage(vectors);
  const std::vector<float> v(vectors->width, 0.5f);
  for (const auto& id : {keep, gone}) ASSERT_TRUE(vectors->replace_questions("note", id, {{"what is it?", v}}));
  EXPECT_EQ(ok("delete_nimbo_note", json{{"id", gone}}.dump()), json());
  auto notes = storage::list_nimbo_notes(*db, 10);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, keep);
  auto hits = vectors->search_questions(v, {"note"}, 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].ref_id, keep);
  // A note that is not there is no error.
  EXPECT_EQ(ok("delete_nimbo_note", R"({"id":"nope"})"), json());
}

}  // namespace
