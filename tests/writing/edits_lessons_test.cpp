// The video lessons: their tags, the block agents read, and the merge of
// an agent's new lines with the old lines it names, on a real store.
#include "writing/edits_lessons.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "storage/instructions/instructions.h"
#include "storage/tasks_fixture.h"

namespace {

using nlohmann::json;

class VideoLessons : public tasks_test::LoopStoreTest {
 protected:
  void lesson(const std::string& id, const std::string& text, int64_t at) {
    exec("INSERT INTO user_instructions (id, kind, text, created_at) VALUES ('" + id + "', 'video', '" + text +
         "', " + std::to_string(at) + ")");
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& i : storage::list_instructions(s, "video")) out.push_back(i.text);
    return out;
  }
};

TEST(VideoLessonTags, FourCharactersOrEightWhenTheyClash) {
  EXPECT_EQ(edits::tag_of("A3-F0c1d2", 4), "a3f0");
  EXPECT_EQ(edits::tag_of("-é-", 4), "");
  EXPECT_EQ(edits::line_tags({"a3f0c1d2-0000-4000-8000-000000000001", "a3f0e4b5-0000-4000-8000-000000000002",
                              "b7c9aaaa-0000-4000-8000-000000000003"}),
            (std::vector<std::string>{"a3f0c1d2", "a3f0e4b5", "b7c9"}));
}

TEST(VideoLessonMerge, DropsByTagHoldsTheUsersWordsAndAddsEachLineOnce) {
  const std::vector<std::pair<std::string, std::string>> current = {
      {"a3f0c1d2-1", "Reels run 20 to 30 seconds."},
      {"a3f0e4b5-2", "On a cut Nimbo made: the music was too loud."},
      {"b7c9dddd-3", "Open on the face, never on a title card."},
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines, drop;
    std::vector<std::string> remove, add;
    size_t held;
  } cases[] = {
      {"a line already there", {"Open on the face, never on a title card."}, {}, {}, {}, 0},
      {"the same new line twice", {"Captions in lower case.", "Captions in lower case."}, {}, {},
       {"Captions in lower case."}, 0},
      {"replaced with the same text", {"Reels run 20 to 30 seconds."}, {"[A3F0C1D2]"}, {"a3f0c1d2-1"},
       {"Reels run 20 to 30 seconds."}, 0},
      {"the user's own words are held", {}, {" a3f0e4b5 "}, {}, {}, 1},
      {"a tag of no lesson, an empty tag", {}, {"ffff", "[]", " "}, {}, {}, 0},
      {"a short tag matches nothing when tags are long", {}, {"a3f0"}, {}, {}, 0},
      {"byte for byte", {"open on the face, never on a title card."}, {"b7c9"}, {"b7c9dddd-3"},
       {"open on the face, never on a title card."}, 0},
  };
  for (const auto& c : cases) {
    const auto plan = edits::learn_plan(current, c.lines, c.drop);
    EXPECT_EQ(plan.remove, c.remove) << c.name;
    EXPECT_EQ(plan.add, c.add) << c.name;
    EXPECT_EQ(plan.held, c.held) << c.name;
  }
}

TEST_F(VideoLessons, BlockListsNewestFirstWithTags) {
  EXPECT_EQ(edits::how_they_make_videos(s),
            "HOW THEY MAKE VIDEOS: nothing learned yet; cut by the platform's rules and the skill.");
  lesson("a3f0c1d2-1", "Reels run 20 to 30 seconds.", 1000);
  lesson("b7c9dddd-3", "Open on the face.", 2000);
  EXPECT_EQ(edits::how_they_make_videos(s),
            "HOW THEY MAKE VIDEOS (their own way, from their cuts and their words; these beat the platform's "
            "defaults; the tag in brackets names a line when a study replaces it):\n- [b7c9] Open on the face.\n- "
            "[a3f0] Reels run 20 to 30 seconds.");
}

TEST_F(VideoLessons, LearnedSavesReplacesAndReports) {
  lesson("a3f0c1d2-1", "Reels run 20 to 30 seconds.", 1000);
  lesson("a3f0e4b5-2", "On a cut Nimbo made: the music was too loud.", 2000);
  vlog::Capture log;
  auto said = edits::learned(
      s, json{{"lines", {"  Reels run 15 to 20 seconds.  ", "Cut it.", 42, "Reels run 15 to 20 seconds."}},
              {"drop", {"a3f0c1d2", "[a3f0e4b5]"}}});
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ(log.text(),
            "[edits] learned 1 line(s) from the person's own cut (1 already there, 1 old taken out, 1 held)\n");
  EXPECT_TRUE(said->starts_with("Saved 1 line(s) under How you make videos; 1 already there; 1 old line(s) taken "
                                "out; 1 kept because they are the person's own words.\nHOW THEY MAKE VIDEOS ("))
      << *said;
  EXPECT_NE(said->find("] Reels run 15 to 20 seconds."), std::string::npos) << *said;
  EXPECT_EQ(texts(), (std::vector<std::string>{"On a cut Nimbo made: the music was too loud.",
                                               "Reels run 15 to 20 seconds."}));

  struct Case {
    json args;
  } nothing[] = {{json{{"lines", {"Cut it."}}}}, {json::object()}, {json{{"lines", "Reels run long."}, {"drop", 3}}}};
  for (const auto& c : nothing) {
    auto r = edits::learned(s, c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), "lines must be a list of sentences; drop, a list of the tags of old lines they replace.");
  }
  EXPECT_EQ(texts().size(), 2u);
}

}  // namespace
