// Writing drafts and help while writing, on a real database and vector
// store, with the model scripted on the loopback server or as a function:
// the prompt's shape, broken replies, the number and copy checks, the
// post-time advice and the assist checks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/db_lock.h"
#include "memory/memory_fixture.h"
#include "memory/skills/skills.h"
#include "models/prompt_rules.h"
#include "storage/skills/skills.h"
#include "support/temp_home.h"
#include "writing/drafts/drafts.h"

namespace {

using memory_test::chat_reply;
using memory_test::kNow;
using testsupport::Reply;

constexpr int64_t kMin = 60'000;

class Drafting : public memory_test::MemoryTest {
 protected:
  void TearDown() override {
    setenv("TZ", "UTC", 1);
    tzset();
    MemoryTest::TearDown();
  }
  // A model that answers `reply` and records what it was asked.
  drafts::ModelFn answering(std::string reply) {
    return [this, reply](std::string_view system, std::string_view user) -> Result<std::string> {
      ++calls;
      last_system = system;
      last_user = user;
      return reply;
    };
  }
  Result<drafts::Written> write(const std::string& reply, std::string platform = "x", bool thread = false,
                                std::vector<std::string> memory = {}, std::vector<std::string> skills = {}) {
    return drafts::write_on(store, platform, "Our new search", "", memory, skills, thread, kNow, answering(reply));
  }
  void sql(const std::string& statement) {
    auto g = db_lock::lock(store.db());
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(g.conn(), statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  int64_t count(const std::string& query) {
    auto g = db_lock::lock(store.db());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g.conn(), query.c_str(), -1, &st, nullptr);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
  void own_post(const std::string& id, const std::string& text, int64_t posted_at, const std::string& platform = "x") {
    sql(fmt::format("INSERT INTO social_posts (id, platform, url, handle, author, text, posted_at, posted_precision, "
                    "is_mine, first_seen_at, last_seen_at, last_surface) VALUES ('{0}', '{1}', 'https://x.com/jo_dev/"
                    "status/{0}', 'jo_dev', 'Jo', '{2}', {3}, 'minute', 1, {3}, {3}, 'profile')",
                    id, platform, text, posted_at));
  }

  int calls = 0;
  std::string last_system, last_user;
};

std::string set_of(std::initializer_list<std::string> items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& i : items) list.push_back(nlohmann::json::parse(i));
  return nlohmann::json{{"drafts", list}}.dump();
}

TEST_F(Drafting, TheCallAsksForJsonWithTheDashRuleAndStoresThreeDrafts) {
  server.enqueue_for("draft", Reply::json(200, chat_reply(set_of({R"({"angle":"a","parts":["One?"]})",
                                                                 R"({"angle":"b","parts":["Two?"]})",
                                                                 R"({"angle":"c","parts":["Three?"]})"}))));
  auto w = drafts::write_on(store, "x", "Our new search", "", {}, {}, false, kNow, drafts::draft_model);
  ASSERT_TRUE(w) << w.error();
  ASSERT_EQ(w->drafts.size(), 3u);
  for (const auto& d : w->drafts) EXPECT_EQ(d.id.size(), 15u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM drafts WHERE origin = 'studio' AND topic = 'Our new search'"), 3);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-nimbo-purpose"), "draft");
  auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  const std::string system = body["messages"][0]["content"];
  const std::string user = body["messages"][1]["content"];
  EXPECT_TRUE(system.starts_with("You write posts for X for one person, in their voice."));
  EXPECT_TRUE(system.ends_with("\n\n" + std::string(prompt_rules::kNoDash)));
  EXPECT_TRUE(user.starts_with("WHAT THEY WANT TO SAY, IN THEIR WORDS: Our new search\nPLATFORM: X\n")) << user;
  EXPECT_NE(user.find("\n=== GUIDE: Posting on X ===\n"), std::string::npos);
}

TEST_F(Drafting, FailuresOfTheCallArePassedOnAndStoreNothing) {
  server.enqueue_for("draft", Reply::json(500, R"({"error":{"message":"overloaded"}})"));
  auto failed = drafts::write_on(store, "x", "Our new search", "", {}, {}, false, kNow, drafts::draft_model);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().find("No drafts came back"), std::string::npos) << failed.error();

  unsetenv("OPENAI_API_KEY");
  auto signed_out = drafts::write_on(store, "x", "Our new search", "", {}, {}, false, kNow, drafts::draft_model);
  EXPECT_EQ(signed_out.error(), "not signed in, so draft cannot run -- sign in under Settings");
  EXPECT_EQ(count("SELECT COUNT(*) FROM drafts"), 0);

  auto blank = drafts::write_on(store, "x", "  ", "", {}, {}, false, kNow, answering("{}"));
  EXPECT_EQ(blank.error(), "Say what the post is about first.");
}

TEST_F(Drafting, RepliesAreReadAndEachDraftChecked) {
  const std::string none = "No drafts came back. Try again, or say a little more about it.";
  struct Case {
    std::string name;
    std::string reply;
    std::string platform = "x";
    bool thread = false;
    std::string error;
    size_t kept = 0;
    std::vector<std::string> dropped;
  } cases[] = {
      {"fenced", "```json\n" + set_of({R"({"parts":["A post?"]})"}) + "\n```", "x", false, "", 1},
      {"prose around it", "Sure! " + set_of({R"({"parts":["A post?"]})"}) + " Enjoy.", "x", false, "", 1},
      {"two objects", set_of({R"({"parts":["A"]})"}) + "\n" + set_of({R"({"parts":["B"]})"}), "x", false, none},
      {"a key twice", R"({"drafts":[{"parts":["A"],"parts":["B"]}]})", "x", false, none},
      {"empty list", R"({"drafts":[]})", "x", false, none},
      {"text when parts are empty", set_of({R"({"parts":[],"text":"  Only text  "})"}), "x", false, "", 1},
      {"a percentage the material lacks",
       set_of({R"({"parts":["Fine"]})", R"({"parts":["Up 40%"]})", R"({"parts":["Also fine"]})"}), "x", false, "",
       2, {"draft 2 stated 40%, which is not in your memory"}},
      {"every draft rejected", set_of({R"({"parts":["Up 40%"]})", R"({"parts":["  "]})"}), "x", false,
       "Every draft failed the checks: draft 1 stated 40%, which is not in your memory; draft 2 was empty."},
      {"a rejected draft leaves room for later ones",
       set_of({R"({"parts":["1"]})", R"({"parts":["b"]})", R"({"parts":["c"]})", R"({"parts":["d"]})",
               R"({"parts":["e"]})"}),
       "x", false, "", 3, {"draft 1 stated 1, which is not in your memory"}},
      {"the guide's own numbers vouch for nothing", set_of({R"({"parts":["A post lives 48 hours"]})"}), "x", false,
       "Every draft failed the checks: draft 1 stated 48, which is not in your memory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM drafts");
    auto w = write(c.reply, c.platform, c.thread);
    if (!c.error.empty()) {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error(), c.error);
      EXPECT_EQ(count("SELECT COUNT(*) FROM drafts"), 0);
      continue;
    }
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->drafts.size(), c.kept);
    EXPECT_EQ(w->dropped, c.dropped);
    EXPECT_EQ(count("SELECT COUNT(*) FROM drafts"), static_cast<int64_t>(c.kept));
  }

  auto five = write(set_of({R"({"parts":["a"]})", R"({"parts":["b"]})", R"({"parts":["c"]})", R"({"parts":["d"]})",
                            R"({"parts":["e"]})"}));
  ASSERT_TRUE(five);
  EXPECT_EQ(five->drafts.size(), 3u);
  EXPECT_TRUE(five->dropped.empty());

  auto kept = write(set_of({R"({"parts":["A post lives 48 hours"]})"}), "x", false,
                    {"Posts on X live about 48 hours"});
  ASSERT_TRUE(kept) << kept.error();

  auto linkedin = write(set_of({R"({"parts":["one","two","three"]})"}), "LinkedIn", true);
  ASSERT_TRUE(linkedin);
  EXPECT_EQ(linkedin->drafts[0].parts, std::vector<std::string>{"one\n\ntwo\n\nthree"});
  EXPECT_EQ(linkedin->drafts[0].checks.size(), 6u);
  auto thread = write(set_of({R"({"parts":["one","two","three"]})"}), "x", true);
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->drafts[0].parts.size(), 3u);
}

TEST_F(Drafting, ADraftCopyingEightWordsOfASkillsPostIsDropped) {
  testsupport::TempHome home;
  const char* posts[] = {"our team now writes the docs before the code here", "Second post of mine",
                         "Third post of mine", "Fourth post of mine", "Fifth post of mine"};
  for (int i = 0; i < 5; ++i) own_post(fmt::format("x:{}", i), posts[i], kNow - (i + 10) * 86'400'000LL);
  ASSERT_TRUE(storage::upsert_skill(store, "voice", "voice", "Your voice on X", "voice",
                                    R"({"kind":"voice","key":"","label":"your own posts on X","platform":"x"})", 1, 5,
                                    kNow));
  testsupport::write_file(skills::root_dir() / "voice" / "SKILL.md",
                          "---\nname: voice\n---\nShort lines.\n## How to use this skill\nnot sent");
  auto copied = write(set_of({R"({"parts":["Our team now writes the docs before the code!"]})",
                              R"({"parts":["Our team now writes the docs before lunch."]})"}),
                      "x", false, {}, {"voice"});
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->checked_against, 5u);
  EXPECT_EQ(copied->dropped, std::vector<std::string>{"draft 1 was too close to a post by @jo_dev"});
  EXPECT_EQ(copied->drafts.size(), 1u);  // seven shared words pass
  EXPECT_NE(last_user.find("=== SKILL: Your voice on X [VOICE (how they write -- follow closely)] ===\nShort lines.\n"),
            std::string::npos);
  EXPECT_EQ(last_user.find("not sent"), std::string::npos);
  EXPECT_EQ(last_user.find("(No voice skill"), std::string::npos);

  // The X voice is not the LinkedIn voice.
  auto linkedin = write(set_of({R"({"parts":["Plain"]})"}), "linkedin", false, {}, {"voice"});
  ASSERT_TRUE(linkedin);
  EXPECT_NE(last_user.find("(No voice skill for LinkedIn yet"), std::string::npos);
}

TEST_F(Drafting, PostTimeAdviceWarnsOfARecentPost) {
  struct Case {
    std::string tz;
    std::string platform;
    std::optional<int64_t> last_ago;
    std::string headline;
    std::optional<std::string> gap;
  } cases[] = {
      {"UTC", "x", 59 * kMin, "A weekday mid-morning, in your readers' time zone", "59 minutes"},
      {"UTC", "x", 125 * kMin, "A weekday mid-morning, in your readers' time zone", "2h 05m"},
      {"UTC", "x", 180 * kMin, "A weekday mid-morning, in your readers' time zone", std::nullopt},
      {"UTC", "x", -5 * kMin, "A weekday mid-morning, in your readers' time zone", std::nullopt},  // after now
      {"Asia/Kolkata", "x", std::nullopt, "A weekday, about 7:00 to 8:30 PM your time", std::nullopt},
      {"Asia/Kolkata", "linkedin", std::nullopt, "Wednesday to Friday, about 3 to 8 PM in your readers' time zone",
       std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz + " " + c.platform);
    setenv("TZ", c.tz.c_str(), 1);
    tzset();
    sql("DELETE FROM social_posts");
    if (c.last_ago) own_post(fmt::format("x:{}", ++n), "earlier", kNow - *c.last_ago, c.platform);
    auto t = drafts::post_time(store, c.platform, kNow);
    EXPECT_EQ(t.headline, c.headline);
    EXPECT_EQ(t.source, c.platform == "x" ? "From Posting on X \u00b7 timing" : "From Posting on LinkedIn \u00b7 timing");
    if (c.gap)
      EXPECT_EQ(t.warn, "Your last post went out " + *c.gap +
                            " ago. Posts from the same person close together compete with each other; wait a few hours.");
    else
      EXPECT_EQ(t.warn, std::nullopt);
  }
}

TEST_F(Drafting, ToolReplyReadsTheDraftsBack) {
  drafts::Written w{.topic = "Search", .platform = "linkedin"};
  drafts::Draft d{.angle = "story", .parts = {"Hi #a"}, .first_reply = "link", .media = "a chart"};
  d.checks = drafts::checks(d.parts, "linkedin");
  w.drafts = {d};
  w.post_time = {"Wed", "Because.", "src", "Wait."};
  const std::string reply = drafts::tool_reply(w);
  EXPECT_TRUE(reply.starts_with(
      "Three drafts for LinkedIn about \"Search\", saved in Studio (Write a post \u203a Recent drafts).\n\nDraft 1 "
      "(story):\nHi #a\nComment after the first hour: link\nAttach: a chart\nCheck: Something real to answer\n"
      "\nWhen to post: Wed. Because. Wait.\n"))
      << reply;
  EXPECT_TRUE(reply.ends_with("Show the drafts as written; do not rewrite them."));
}

class Assisting : public Drafting {
 protected:
  Result<drafts::Assisted> ask(const std::string& text, const std::string& how, const std::string& reply,
                               std::string platform = "x") {
    return drafts::ask_for_suggestions(store, platform, text, how, {}, answering(reply));
  }
  static std::string suggestions(std::initializer_list<std::string> texts) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : texts) list.push_back({{"text", t}, {"why", "  leans on their words  "}});
    return nlohmann::json{{"suggestions", list}}.dump();
  }
  static std::vector<std::string> texts(const drafts::Assisted& a) {
    std::vector<std::string> out;
    for (const auto& s : a.suggestions) out.push_back(s.text);
    return out;
  }
};

TEST_F(Assisting, SuggestionsAreCutCheckedAndCapped) {
  const std::string text = "We moved the whole team to İstanbul";
  struct Case {
    std::string name;
    std::string text;
    std::string how;
    std::string reply;
    std::string platform = "x";
    std::vector<std::string> kept;
    std::vector<std::string> dropped = {};
    std::string ask = "";
  } cases[] = {
      {"the tail after a dotted capital I is cut on the original characters", text, "finish",
       suggestions({"to İstanbul last spring.", "team to İstanbul", "and it worked."}), "x",
       {" last spring.", "and it worked."}},
      {"openings on X", "Some words here", "openings",
       suggestions({std::string(150, 'o'), std::string(151, 'p')}), "x", {std::string(150, 'o')},
       {"suggestion 2 was too long for what was asked"}},
      {"openings on LinkedIn", "Some words here", "openings",
       suggestions({std::string(180, 'o'), std::string(181, 'p')}), "linkedin", {std::string(180, 'o')},
       {"suggestion 2 was too long for what was asked"}},
      {"tighten keeps two shorter ones", "one two three four five", "tighten",
       suggestions({"one two three four five", "one two", "one three", "two five"}), "x", {"one two", "one three"},
       {"suggestion 1 was too long for what was asked"}},
      {"a capitalised ask is finish", "Some words here", "Tighten", suggestions({" more."}), "x", {" more."}, {},
       "finish"},
      {"repeats in another case keep the first", "Some words here", "openings", suggestions({"Hello", "HELLO"}),
       "x", {"Hello"}},
      {"broken replies give nothing and no error", "Some words here", "openings",
       R"({"suggestions":[{"text":"a","text":"b"}]})", "x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = ask(c.text, c.how, c.reply, c.platform);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(texts(*a), c.kept);
    EXPECT_EQ(a->dropped, c.dropped);
    if (!c.ask.empty()) {
      EXPECT_EQ(a->ask, c.ask);
    }
    if (!a->suggestions.empty()) {
      EXPECT_EQ(a->suggestions[0].why, "leans on their words");
    }
  }
  EXPECT_EQ(ask("Up we go", "finish", suggestions({" by 30%"})).error(),
            "Every suggestion failed the checks: suggestion 1 stated 30%, which is in neither your text nor your "
            "memory.");
  EXPECT_TRUE(ask("Up 30% we go", "finish", suggestions({" from 30%"})));
  calls = 0;
  EXPECT_EQ(ask(" hi ", "finish", suggestions({"x"})).error(), "Write a few words first.");
  EXPECT_EQ(calls, 0);
}

TEST_F(Assisting, TheMaterialNamesTheAskAndTheGuideOnlyForOpenings) {
  ASSERT_TRUE(ask("Some words here", "openings", suggestions({"x"})));
  EXPECT_TRUE(last_user.starts_with("PLATFORM: X\nASK: openings\n\nTHEIR TEXT (verbatim, between the lines):\n---\n"
                                    "Some words here\n---\n\nWHAT NIMBO REMEMBERS (their own record; the only other "
                                    "source of facts):\n(nothing found for this)\n"))
      << last_user;
  EXPECT_NE(last_user.find("\n=== FROM THE GUIDE ===\n## Writing a post"), std::string::npos);
  ASSERT_TRUE(ask("Some words here", "tighten", suggestions({"x"})));
  EXPECT_EQ(last_user.find("FROM THE GUIDE"), std::string::npos);
  EXPECT_TRUE(last_system.starts_with("You help one person write a post in their own words"));
}

TEST(VoiceSkillIds, VoiceSkillsOfThePlatformInOrder) {
  auto skill = [](std::string id, std::string kind, std::string platform) {
    skills::SkillInfo s;
    s.id = std::move(id);
    s.kind = std::move(kind);
    s.source.platform = std::move(platform);
    return s;
  };
  const std::vector<skills::SkillInfo> list = {skill("a", "voice", " LinkedIn"), skill("b", "voice", "x"),
                                               skill("c", "style", "linkedin"), skill("d", "voice", "twitter")};
  EXPECT_EQ(drafts::voice_skill_ids(list, "linkedin"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(drafts::voice_skill_ids(list, "x"), (std::vector<std::string>{"b", "d"}));
}

}  // namespace
