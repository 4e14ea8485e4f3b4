// The drafts store and the stored drafts' groups and edits, on a real
// database: ids, the user's own words, marking posted, linking a captured
// post to its draft, the posted drafts the playbook reads.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/db_lock.h"
#include "storage/drafts/drafts.h"
#include "storage/episodes/episodes.h"
#include "storage/skills/skills.h"
#include "storage/tasks_fixture.h"
#include "writing/drafts/drafts.h"

namespace {

using tasks_test::kNow;
constexpr int64_t k48h = 172'800'000;

class DraftStore : public tasks_test::LoopStoreTest {
 protected:
  std::vector<std::string> write(std::vector<std::vector<std::string>> parts, int64_t at = kNow,
                                 std::string topic = " Launch ", std::string platform = "x",
                                 std::vector<std::string> skills = {}) {
    std::vector<storage::DraftFields> fields;
    for (auto& p : parts) fields.push_back({"angle", std::move(p), "", "", ""});
    return storage::insert_draft(s, fields, at, topic, skills, false, platform);
  }
  std::string posted(const std::string& text, int64_t at) {
    auto id = write({{text}}).front();
    EXPECT_EQ(storage::mark_draft_posted(s, id, text, at), 1);
    return id;
  }
  void link(const std::string& post_id, const std::string& text, int64_t at) {
    auto guard = db_lock::lock(s.db());
    storage::link_posted_draft(guard.conn(), post_id, text, at);
  }
  std::string post_of(const std::string& id) { return one("SELECT post_id FROM drafts WHERE id = '" + id + "'"); }
};

TEST_F(DraftStore, InsertGivesEachDraftItsOwnIdAndSharesTheRest) {
  auto ids = write({{"a"}, {"b"}, {"c"}}, kNow, " Launch ", "x", {"sk_1"});
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, std::regex("dr_[0-9a-f]{12}"))) << id;
  EXPECT_EQ(one("SELECT COUNT(DISTINCT created_at || topic || skills || format || platform || status || origin) "
                "FROM drafts"),
            "1");
  EXPECT_EQ(one("SELECT topic, skills, format, origin FROM drafts LIMIT 1"), "Launch|[\"sk_1\"]|single|studio");
}

TEST_F(DraftStore, OwnWordsMarkingAndDeleting) {
  struct Case {
    std::vector<std::string> parts;
    std::string format;
  } cases[] = {{{"one"}, "single"}, {{"one", "two"}, "thread"}};
  for (const auto& c : cases) {
    const std::string id = storage::new_draft_id();
    ASSERT_TRUE(storage::insert_words_draft(s, id, kNow, "t", c.parts, "x"));
    EXPECT_EQ(one("SELECT format, angle, skills, origin, status FROM drafts WHERE id = '" + id + "'"),
              c.format + "|Your words|[]|words|draft");
  }
  ASSERT_TRUE(storage::insert_words_draft(s, "dup", kNow, "t", {"a"}, "x"));
  EXPECT_FALSE(storage::insert_words_draft(s, "dup", kNow, "t", {"a"}, "x"));  // the database's text comes back

  EXPECT_EQ(storage::mark_draft_posted(s, "dr_missing", "x", kNow), 0);
  auto id = write({{"a"}}).front();
  EXPECT_EQ(storage::mark_draft_posted(s, id, "  as posted \n", kNow + 1), 1);
  EXPECT_EQ(one("SELECT status, final_text, posted_at FROM drafts WHERE id = '" + id + "'"),
            fmt::format("posted|as posted|{}", kNow + 1));
  EXPECT_EQ(storage::delete_draft(s, id), 1);
  EXPECT_EQ(storage::delete_draft(s, id), 0);
}

TEST_F(DraftStore, PostedDraftsOfTheLastSixtyDays) {
  for (int i = 0; i < 22; ++i) posted(fmt::format("post {}", i), kNow - i * 1000);
  write({{"never posted"}});
  exec("INSERT INTO drafts (id, created_at, topic, status, posted_at) VALUES ('dr_nofinal', 1, 't', 'posted', " +
       std::to_string(kNow) + ")");
  posted("too old", kNow - 5'184'000'001);
  auto rows = storage::posted_drafts_between(s, kNow);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows.front().final_text, "post 0");
  EXPECT_EQ(rows.back().final_text, "post 19");
  for (const auto& r : rows) EXPECT_NE(r.id, "dr_nofinal");
}

TEST_F(DraftStore, LinksAPostToTheDraftItCameFrom) {
  const std::string text = "we shipped the new search today and it is fast";  // 10 words, 8 shingles
  struct Case {
    std::string post;
    int64_t offset;
    bool linked;
  } cases[] = {
      {text, k48h, true},
      {text, -k48h, true},
      {text, k48h + 1, false},
      {"we shipped the new search today but then other stuff", 0, true},  // 4 of 8 shingles
      {"we shipped the new search soon but then other stuff", 0, false},  // 3 of 8
      {"we shipped", 0, false},                                      // two words make no shingle
  };
  int n = 0;
  for (const auto& c : cases) {
    exec("DELETE FROM drafts");
    const int64_t at = kNow + 10 * n++;
    auto id = posted(text, at);
    link("x:" + std::to_string(n), c.post, at + c.offset);
    EXPECT_EQ(post_of(id) != "NULL", c.linked) << c.post << " " << c.offset;
  }

  exec("DELETE FROM drafts");
  auto first = posted(text, kNow);
  auto second = posted(text, kNow);
  link("x:tie", text, kNow);
  EXPECT_EQ(post_of(first), "NULL");
  EXPECT_EQ(post_of(second), "x:tie");  // the one read later wins a tie
  link("x:again", text, kNow);
  EXPECT_EQ(post_of(first), "x:again");  // a linked draft is no candidate any more
}

TEST_F(DraftStore, GroupsByRequestWithTheLaterPostingAndLiveSkills) {
  ASSERT_TRUE(storage::upsert_skill(s, "sk_live", "voice", "My voice", "f", "{}", 1, 1, kNow));
  auto together = write({{"a"}, {"b"}}, kNow, "Launch", "x", {"sk_live", "sk_gone"});
  write({{"c"}}, kNow + 5, "Launch", "x");
  write({{"li"}}, kNow + 9, "Launch", "linkedin");
  storage::mark_draft_posted(s, together[0], "a", kNow + 100);
  storage::mark_draft_posted(s, together[1], "b", kNow + 200);

  auto groups = drafts::groups_helper(s, "X", 400);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].created_at, kNow + 5);
  EXPECT_EQ(groups[1].drafts.size(), 2u);
  EXPECT_EQ(groups[1].posted_at, kNow + 200);
  EXPECT_EQ(groups[1].skills, std::vector<std::string>{"My voice"});
  EXPECT_EQ(drafts::groups_helper(s, "linkedin", 400).size(), 1u);
}

TEST_F(DraftStore, EditsAndOwnWordsMakeThePlatformsParts) {
  const std::string text = "First para\n---\n  \n---\nSecond para";
  auto x_id = drafts::save_words(s, "x", text, kNow);
  ASSERT_TRUE(x_id);
  auto li_id = drafts::save_words(s, "LinkedIn", text, kNow);
  ASSERT_TRUE(li_id);
  EXPECT_EQ(one("SELECT parts, topic FROM drafts WHERE id = '" + *x_id + "'"),
            "[\"First para\",\"Second para\"]|First para");
  EXPECT_EQ(one("SELECT parts FROM drafts WHERE id = '" + *li_id + "'"),
            "[\"First para\\n---\\n  \\n---\\nSecond para\"]");
  EXPECT_EQ(drafts::save_words(s, "x", "  \n ", kNow).error(), "Nothing to save yet.");

  auto edited = drafts::edit_helper(s, *x_id, " Only one now? ");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->parts, std::vector<std::string>{"Only one now?"});
  EXPECT_TRUE(edited->checks[1].ok);
  EXPECT_EQ(drafts::edit_helper(s, *x_id, " ").error(), "A draft needs some words.");
  EXPECT_EQ(drafts::edit_helper(s, "dr_gone", "text").error(), "That draft is not here any more.");
}

}  // namespace

namespace {

class DraftTopics : public tasks_test::LoopStoreTest {
 protected:
  DraftTopics() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void work(const std::string& title, std::optional<std::string> subject, int64_t start, int64_t minutes,
            std::optional<std::string> summary = std::nullopt) {
    storage::insert_episode(s, {start, start + minutes * 60'000, title, "work", subject, {}, summary, std::nullopt}).value();
  }
};

constexpr int64_t kHour = 3'600'000;

TEST_F(DraftTopics, DayWords) {
  // kNow is Tue 14 Nov 2023 22:13 UTC.
  EXPECT_EQ(drafts::day_word(kNow - kHour, kNow), "today");
  EXPECT_EQ(drafts::day_word(kNow - 23 * kHour, kNow), "yesterday");
  EXPECT_EQ(drafts::day_word(kNow - 3 * 24 * kHour, kNow), "11 Nov");
}

TEST_F(DraftTopics, FinishedLoopsThenWorkByTime) {
  add("t1", "Ship the pricing page", "status = 'done', completed_at = " + std::to_string(kNow - kHour));
  add("t2", "Write the launch note", "status = 'done', completed_at = " + std::to_string(kNow - 2 * kHour));
  add("t3", "Old one", "status = 'done', completed_at = " + std::to_string(kNow - 8 * 24 * kHour));
  // One group whatever the case; its name is the first seen (newest first),
  // shown without the bracket.
  work("Editing the onboarding flow", "Onboarding (Acme)", kNow - 5 * kHour, 60, std::string("Cut two steps"));
  work("Reviewing copy", "onboarding (acme)", kNow - 3 * kHour, 35);
  work("A short look", "Billing", kNow - 2 * kHour, 29);
  auto ideas = drafts::topics(s, kNow);
  ASSERT_EQ(ideas.size(), 3u);
  EXPECT_EQ(ideas[0].label, "You finished: Ship the pricing page");
  EXPECT_EQ(ideas[0].from, "Loops \u00b7 done today");
  EXPECT_EQ(ideas[1].label, "You finished: Write the launch note");
  EXPECT_EQ(ideas[2].label, "onboarding: Editing the onboarding flow");
  EXPECT_EQ(ideas[2].from, "Your day \u00b7 1h 35m, last today");
  EXPECT_EQ(ideas[2].context,
            "What the user worked on (1h 35m in the last two days):\n- Reviewing copy\n- Editing the onboarding flow -- "
            "Cut two steps");
}

TEST_F(DraftTopics, ACallWithASummaryUnlessFourIdeasCameFirst) {
  exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, title, summary) VALUES "
                   "('old', 'Zoom', {}, 'Old call', 'Talked.'), ('blank', 'Zoom', {}, 'Quiet', '  '), "
                   "('call', 'Zoom', {}, 'Pricing review', 'We agreed to test two prices.')",
                   kNow - 8 * 24 * kHour, kNow - kHour, kNow - 23 * kHour));
  auto ideas = drafts::topics(s, kNow);
  ASSERT_EQ(ideas.size(), 1u);
  EXPECT_EQ(ideas[0].label, "From the call: Pricing review");
  EXPECT_EQ(ideas[0].from, "Meetings \u00b7 yesterday");
  EXPECT_EQ(ideas[0].context, "Notes from the user's call \"Pricing review\" (yesterday):\nWe agreed to test two prices.");

  add("t1", "One", "status = 'done', completed_at = " + std::to_string(kNow - kHour));
  add("t2", "Two", "status = 'done', completed_at = " + std::to_string(kNow - kHour));
  work("Alpha work", "Alpha", kNow - 6 * kHour, 40);
  work("Beta work", "Beta", kNow - 4 * kHour, 50);
  ideas = drafts::topics(s, kNow);
  ASSERT_EQ(ideas.size(), 4u);
  EXPECT_EQ(ideas[2].label, "Beta: Beta work");
  EXPECT_EQ(ideas[3].label, "Alpha: Alpha work");
}

}  // namespace
