// Compiling skills: the posts each kind reads, what the model is shown and
// asked, the skill call against a loopback model, the files and the row it
// leaves, recompiles that archive and keep the user's pinned sections, and
// the compile that is refused or fails before anything is written.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "loops/loops_fixture.h"
#include "memory/skills/skills.h"
#include "storage/skills/skills.h"
#include "support/temp_home.h"
#include "tests/memory/skills_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Reply;
using testsupport::slurp;

class SkillCompile : public loops_test::LoopsAppTest {
 protected:
  testsupport::TempHome home;
  fs::path root = skills::root_dir();

  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    sign_in_with_key();
  }
  void TearDown() override {
    skills::wait_for_compiles();
    LoopsAppTest::TearDown();
    unsetenv("TZ");
    tzset();
  }

  // One stored post; `extra` sets more columns ("views = 900, liked = 1").
  void stored(const std::string& id, const std::string& handle, const std::string& text,
              const std::string& extra = "is_mine = 1", const std::string& platform = "x", int64_t seen = 0) {
    exec(fmt::format("INSERT INTO social_posts (id, platform, url, handle, author, text, first_seen_at, "
                     "last_seen_at) VALUES ('{0}', '{1}', 'https://x.com/{2}/status/{0}', '{2}', '{2} Name', '{3}', "
                     "{4}, {4})",
                     id, platform, handle, text, tasks_test::kNow - 100'000 + seen));
    if (!extra.empty()) exec(fmt::format("UPDATE social_posts SET {} WHERE id = '{}'", extra, id));
  }
  void own_posts(size_t n) {
    for (size_t i = 0; i < n; ++i)
      stored(fmt::format("x:{}", i + 1), "sam", fmt::format("Shipping note {} for the team", i + 1), "is_mine = 1",
             "x", static_cast<int64_t>(i));
  }
  // The next reply to a skill call; replies are used in order.
  void answer(const std::string& content) {
    server.enqueue_for("skill", Reply::json(200, testsupport::chat_reply(content)));
  }
  static std::string skill_reply(const std::string& name = "Plain builder") {
    return nlohmann::json{{"name", name},
                          {"description", "Use when writing as Sam"},
                          {"sections",
                           {{{"title", "Voice"},
                             {"bullets",
                              {{{"text", "Short declarative lines (P1, P2)"}, {"evidence", {"P1", "P2"}}},
                               {{"text", "Made up"}, {"evidence", {"P99"}}}}}},
                            {{"title", "Hooks"},
                             {"bullets", {{{"text", "Lead with the shipped thing"}, {"evidence", {"P3"}}}}}}}}}
        .dump();
  }
};

TEST_F(SkillCompile, SourcesOfEachKind) {
  // Own posts on both platforms, one of them repeated in other case and
  // spacing, and a blank one.
  own_posts(4);
  stored("x:5", "sam", "  SHIPPING note 1   for the team ");
  stored("x:6", "sam", "   ");
  for (int i = 0; i < 5; ++i) stored(fmt::format("li:{}", i), "in/sam", fmt::format("On LinkedIn {}", i), "is_mine = 1", "linkedin");
  struct Case {
    const char* kind;
    const char* key;
    std::string want;  // the label and post count, or the message
  };
  const Case cases[] = {
      {"voice", "", "Only 4 post(s) with text in your own posts on X; a skill needs at least 5 to find a pattern."},
      {"voice", "  LinkedIn ", "your own posts on LinkedIn: 5"},
      {"voice", "linked in", "Only 4 post(s) with text in your own posts on X; a skill needs at least 5 to find a "
                             "pattern."},
      {"taste", "",
       "No bookmarked or liked posts have been read from X yet. Open your bookmarks or likes on X and scroll, then "
       "try again."},
      {"style", "", "A style skill needs the author's handle, name or profile link."},
      {"style", "@nobody", "No posts by @nobody have been read yet. Open their profile on X and scroll, then try "
                           "again."},
      {"pattern", "Hooks \"x\"", "There is no collection called \"Hooks \\\"x\\\"\"."},
      {"habit", "", "Unknown kind of skill \"habit\"; the kinds are taste, pattern, style, voice."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.key);
    auto r = skills::source_posts(s, c.kind, c.key);
    EXPECT_EQ(r ? fmt::format("{}: {}", r->source.label, r->posts.size()) : r.error(), c.want);
  }
  // A fifth distinct own post on X is enough.
  stored("x:7", "sam", "Shipping note 5 for the team");
  auto voice = skills::source_posts(s, "voice", "x");
  ASSERT_TRUE(voice) << voice.error();
  EXPECT_EQ(skills::source_text(voice->source), R"({"kind":"voice","key":"","label":"your own posts on X","platform":"x"})");
  EXPECT_EQ(voice->posts.size(), 5u);
}

TEST_F(SkillCompile, TasteStyleAndPatternSources) {
  for (int i = 0; i < 4; ++i) stored(fmt::format("x:b{}", i), "ana", fmt::format("Saved {}", i), "bookmarked = 1");
  stored("x:both", "ana", "Kept twice", "bookmarked = 1, liked = 1");
  stored("x:l1", "bo", "Liked one", "liked = 1");
  auto taste = skills::source_posts(s, "taste", "");
  ASSERT_TRUE(taste) << taste.error();
  EXPECT_EQ(taste->source.label, "what you bookmark and like on X");
  EXPECT_EQ(taste->posts.size(), 6u);  // the post both bookmarked and liked counts once

  for (int i = 0; i < 5; ++i)
    stored(fmt::format("li:j{}", i), "in/jane-doe", fmt::format("Jane writes {}", i), "", "linkedin");
  exec("UPDATE social_posts SET author = 'Jane Doe' WHERE handle = 'in/jane-doe'");
  auto style = skills::source_posts(s, "style", "Jane Doe");
  ASSERT_TRUE(style) << style.error();
  EXPECT_EQ(skills::source_text(style->source),
            R"({"kind":"style","key":"in/jane-doe","label":"Jane Doe on LinkedIn","platform":"linkedin"})");
  EXPECT_EQ(skills::skill_id(style->source), "style-in-jane-doe");

  auto col = storage::start_collection(s, "Hooks That Work!");
  ASSERT_TRUE(col) << col.error();
  auto empty = skills::source_posts(s, "pattern", "hooks that work!");
  EXPECT_EQ(empty.error(), "The collection \"Hooks That Work!\" has no posts with text yet.");
  for (const char* id : {"x:b0", "x:b1", "x:b2", "x:both", "li:j0"})
    exec(fmt::format("INSERT INTO collection_posts (collection_id, post_id, added_at) VALUES ('{}', '{}', 1)",
                     col->id, id));
  auto pattern = skills::source_posts(s, "pattern", col->id);
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ(skills::source_text(pattern->source),
            fmt::format(R"({{"kind":"pattern","key":"{}","label":"Hooks That Work!","platform":""}})", col->id));
  EXPECT_EQ(skills::skill_id(pattern->source), "pattern-hooks-that-work");
}

TEST_F(SkillCompile, WhatTheModelIsShown) {
  // 200 posts, 30 of them with 500+ views: those 30 by rate, then the 120
  // newest of the rest.
  std::vector<social::StoredPost> ps;
  for (size_t i = 0; i < 200; ++i) {
    auto p = skills_test::post(fmt::format("x:{}", i), i % 2 ? "ana" : "bo", fmt::format("Text {}", i));
    p.last_seen_at = static_cast<int64_t>(i);
    if (i < 30) skills_test::rate(p, static_cast<int64_t>(i));
    ps.push_back(std::move(p));
  }
  ps[31].posted_at = 10'000;  // a posting time counts before the time last seen
  const auto shown = skills::shown_posts(ps);
  ASSERT_EQ(shown.size(), 150u);
  EXPECT_EQ(shown[0]->id, "x:29");
  EXPECT_EQ(shown[29]->id, "x:0");
  EXPECT_EQ(shown[30]->id, "x:31");
  EXPECT_EQ(shown[31]->id, "x:199");
  EXPECT_EQ(shown[149]->id, "x:81");

  // One post's block, on a taste skill.
  auto p = skills_test::post("x:9", "ana", "First line\n\nthird line");
  p.likes = 12;
  p.views = 800;
  p.media = {"image: " + std::string(150, 'a')};
  p.card = "  example.com/a  ";
  p.bookmarked = p.liked = true;
  p.posted_at = 1'740'992'400'000;  // Mon 3 Mar 2025, 09:00 UTC
  p.posted_precision = "minute";
  p.truncated = true;
  p.quoted_handle = "bo";
  p.quoted_text = "Quoted\nline";
  const skills::Source taste{"taste", "", "what you bookmark and like on X", "x"};
  const auto m = skills::material(taste, skills::measure({p}), {p});
  EXPECT_TRUE(m.text.starts_with("SKILL KIND: taste\nPLATFORM: X\nSOURCE: what you bookmark and like on X\n\n"
                                 "MEASURED (counted by code)\n- 1 posts by 1 author(s)\n"));
  EXPECT_NE(m.text.find("\nPOSTS (1 shown: best engagement first, then the rest, newest first). Cite them by token.\n"
                        "\nP1 @ana \u00b7 bookmarked and liked \u00b7 12 likes \u00b7 800 views \u00b7 engagement "
                        "1.5% \u00b7 media: image:\u2026 \u00b7 link card: example.com/a \u00b7 posted Mon 09h \u00b7 text cut short on the "
                        "page\n    First line\n    \n    third line\n    [quoting @bo: Quoted line]\n"),
            std::string::npos)
      << m.text;
  EXPECT_EQ(m.tokens, (std::map<std::string, std::string>{{"P1", "x:9"}}));
  const skills::Source pattern{"pattern", "col_1", "Hooks", ""};
  EXPECT_TRUE(skills::material(pattern, skills::measure({p}), {p})
                  .text.starts_with("SKILL KIND: pattern\nPLATFORM: a collection; each post's handle shows where it "
                                    "is from (LinkedIn profiles look like in/name)\n"));
  EXPECT_TRUE(skills::system_text("taste").ends_with(
      "4. \"What this says about what to post\": concrete moves for the reader's own posts, drawn from the above."));
  EXPECT_EQ(skills::system_text("habit"), skills::system_text("voice"));
}

TEST_F(SkillCompile, ExamplesKeepAtMostTwoPerAuthorWhenThereAreSeveral) {
  std::vector<social::StoredPost> ps;
  for (size_t i = 0; i < 20; ++i) {
    auto p = skills_test::post(fmt::format("x:{}", i), i < 10 ? (i % 2 ? "ANA" : "ana") : fmt::format("u{}", i),
                               fmt::format("Text {}", i));
    p.last_seen_at = static_cast<int64_t>(i);
    ps.push_back(std::move(p));
  }
  auto ids = [](const std::vector<const social::StoredPost*>& chosen) {
    std::vector<std::string> out;
    for (const auto* p : chosen) out.push_back(p->id);
    return out;
  };
  const auto stats = skills::measure(ps);
  const auto pattern = ids(skills::pick_examples("pattern", stats, ps));
  EXPECT_EQ(pattern.size(), 12u);  // ten authors of one post each, two of ana's
  EXPECT_EQ(std::count_if(pattern.begin(), pattern.end(), [](const std::string& id) { return id.size() == 3; }), 2);
  EXPECT_EQ(ids(skills::pick_examples("voice", stats, ps)).size(), 15u);
  // One author: no cap even for taste.
  std::vector<social::StoredPost> one;
  for (size_t i = 0; i < 20; ++i) one.push_back(skills_test::post(fmt::format("x:{}", i), "ana", "t"));
  EXPECT_EQ(ids(skills::pick_examples("taste", skills::measure(one), one)).size(), 15u);
}

TEST_F(SkillCompile, PinnedSectionsAndFrontMatterVersions) {
  const std::string md =
      "---\nname: voice\nversion: 4\n---\n\n# Crisp\n\n## Voice\n\n- a\n\n## Hooks (Pinned)\n\nMine:\n```\n## Not "
      "a heading\n```\nstill mine   \n\n\n## Measured\n\n- 6 posts\n## tail (pinned)\nend\n";
  const auto pinned = skills::pinned_sections(md);
  ASSERT_EQ(pinned.size(), 2u);
  EXPECT_EQ(pinned[0].title, "Hooks");
  EXPECT_EQ(pinned[0].text, "## Hooks (Pinned)\n\nMine:\n```\n## Not a heading\n```\nstill mine");
  EXPECT_EQ(pinned[1].title, "tail");
  EXPECT_EQ(pinned[1].text, "## tail (pinned)\nend");

  struct Case {
    std::string text;
    int64_t version;
  };
  const Case cases[] = {
      {md, 4},
      {"---\nversion: +7\n---\n", 7},
      {"---\nversion:  12 \nversion: 3\n---\n", 12},
      {"---\nversion: 2.5\n---\n", 0},
      {"---\n---\nversion: 9\n", 0},
      {"version: 9\n", 0},
      {"---\nversion: 9223372036854775807\n---\n", 0},
      {"---\nversion: 9223372036854775806\n---\n", 9223372036854775806},
      {"---\nversion: 99999999999999999999\n---\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(skills::front_matter_version(c.text), c.version) << c.text;
}

TEST_F(SkillCompile, TheSkillCallWritesThreeFilesARowAndAnEvent) {
  own_posts(6);
  exec("UPDATE social_posts SET views = 1000, likes = 30, posted_at = 1740992400000, posted_precision = 'minute' "
       "WHERE id = 'x:1'");
  answer("Sure! Here is the skill:\n```json\n" + skill_reply() + "\n```");
  ASSERT_TRUE(skills::compile_soon(app, "voice", ""));
  skills::wait_for_compiles();

  EXPECT_EQ(emitted("skills-changed"), std::vector<std::string>{R"({"id":"voice","ok":true,"version":1,"dropped":1})"});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  EXPECT_EQ(requests[0].header("x-nimbo-purpose"), "skill");
  std::string user;
  for (const auto& msg : body["messages"])
    if (msg["role"] == "user") user = msg["content"];
  EXPECT_TRUE(user.starts_with("SKILL KIND: voice\nPLATFORM: X\nSOURCE: your own posts on X\n\nMEASURED (counted by "
                               "code)\n"))
      << user;

  const fs::path folder = root / "voice";
  const std::string md = slurp(folder / "SKILL.md");
  EXPECT_EQ(md.substr(0, md.find("\n## Measured")),
            "---\nname: voice\ndescription: \"Use when writing as Sam\"\nkind: voice\nsource: \"your own posts on X\"\n"
            "compiled_at: 2023-11-14T22:13:20+00:00\nposts: 6\nversion: 1\n---\n\n# Plain builder\n\nUse when writing "
            "as Sam\n\n## Voice\n\n- Short declarative lines _(seen in 2 posts)_\n\n## Hooks\n\n- Lead with the "
            "shipped thing _(seen in 1 post)_\n");
  EXPECT_NE(md.find("\n## Measured\n\nCounted by code from the posts, never estimated.\n\n- 6 posts by 1 author(s)\n"),
            std::string::npos);
  EXPECT_TRUE(md.ends_with("that section is carried over word for word.\n")) << md;

  const std::string examples = slurp(folder / "examples.md");
  EXPECT_TRUE(examples.starts_with("# Examples: Plain builder\n\nThe real posts this skill was learned from: the best "
                                   "by engagement first (posts with 500+ views, at most 2 per author when there are "
                                   "several), then the most recent."))
      << examples;
  EXPECT_NE(examples.find("\n\n## 1. @sam \u00b7 3 Mar 2025, around 09:00\n\n30 likes \u00b7 1000 views \u00b7 "
                          "engagement 3.0%\n[Open on X](https://x.com/sam/status/x:1)\n\n> Shipping note 1 for the "
                          "team\n\n## 2. @sam \u00b7 date unknown\n"),
            std::string::npos)
      << examples;

  const auto stats = nlohmann::json::parse(slurp(folder / "stats.json"));
  std::vector<std::string> keys;
  for (auto it = stats.begin(); it != stats.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"compiled_at", "dropped", "evidence", "examples", "kind", "posts",
                                            "source", "stats", "version"}));
  EXPECT_EQ(stats["dropped"], nlohmann::json::array({"[Voice] \"Made up\": cites no post it was shown"}));
  EXPECT_EQ(stats["evidence"][0].dump(),
            R"({"bullet":"Short declarative lines","posts":["x:1","x:6"],"section":"Voice"})");
  EXPECT_EQ(stats["examples"].size(), 6u);
  EXPECT_TRUE(slurp(folder / "stats.json").starts_with("{\n  \"compiled_at\""));
  EXPECT_TRUE(fs::is_directory(folder / "versions"));

  EXPECT_EQ(one("SELECT id, kind, name, folder, source, version, posts FROM skills"),
            R"(voice|voice|Plain builder|voice|{"kind":"voice","key":"","label":"your own posts on X","platform":"x"}|1|6)");
  const auto listed = skills::list(s);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].compiling);
}

TEST_F(SkillCompile, ARecompileArchivesAndKeepsPinnedSections) {
  own_posts(6);
  answer(skill_reply());
  ASSERT_TRUE(skills::compile(s, "voice", "", root, tasks_test::kNow));
  // The user pins Hooks and adds a section of their own; the file says
  // version 4 while the row says 1.
  std::string md = slurp(root / "voice" / "SKILL.md");
  md.replace(md.find("version: 1"), 10, "version: 4");
  const size_t hooks = md.find("## Hooks\n");
  md.replace(hooks, md.find("\n## Measured") - hooks, "## Hooks (Pinned)\n\nMy own hook rule.\n\n## Extra (pinned)\n\nMine\n");
  testsupport::write_file(root / "voice" / "SKILL.md", md);

  answer(skill_reply("Top 9 lines"));
  auto c = skills::compile(s, "voice", "", root, tasks_test::kNow + 1000);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->version, 5);
  EXPECT_EQ(c->pinned, 2u);
  EXPECT_EQ(slurp(root / "voice" / "versions" / "SKILL.4.md"), md);
  const std::string now = slurp(root / "voice" / "SKILL.md");
  // The name states a number never measured: the label stands instead.
  EXPECT_NE(now.find("version: 5\n---\n\n# your own posts on X\n"), std::string::npos) << now;
  EXPECT_NE(now.find("## Hooks (Pinned)\n\nMy own hook rule.\n\n## Extra (pinned)\n\nMine\n\n## Measured\n"),
            std::string::npos)
      << now;
  EXPECT_EQ(now.find("Lead with the shipped thing"), std::string::npos);
  EXPECT_EQ(storage::skill_version(s, "voice"), 5);
  EXPECT_EQ(skills::versions(s, root, "voice"), std::vector<int64_t>{4});
}

TEST_F(SkillCompile, RepliesThatFailLeaveNoFolder) {
  own_posts(6);
  struct Case {
    const char* name;
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {"no object", "I would rather not.", "The model's answer could not be read as a skill: "},
      {"sections of the wrong type", R"({"sections":{"title":"x"}})",
       "The model's answer could not be read as a skill: invalid type: map, expected a sequence"},
      {"no evidenced bullet", R"({"sections":[{"title":"Voice","bullets":[{"text":"Be short"}]}]})",
       "Nothing the model wrote survived the checks (1 dropped): [Voice] \"Be short\": cites no post it was shown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.reply);
    auto r = skills::compile(s, "voice", "", root, tasks_test::kNow);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_FALSE(fs::exists(root / "voice"));
    EXPECT_EQ(one("SELECT COUNT(*) FROM skills"), "0");
  }
  // Without a back end, through the thread: the event carries the message.
  unsetenv("OPENAI_API_KEY");
  ASSERT_TRUE(skills::compile_soon(app, "voice", ""));
  skills::wait_for_compiles();
  EXPECT_EQ(emitted("skills-changed"),
            std::vector<std::string>{
                R"({"id":"voice","ok":false,"error":"not signed in, so skill cannot run -- sign in under Settings"})"});
  // A source message comes back at once, and no event follows.
  clear_events();
  EXPECT_EQ(skills::compile_soon(app, "style", "").error(),
            "A style skill needs the author's handle, name or profile link.");
  skills::wait_for_compiles();
  EXPECT_TRUE(emitted("skills-changed").empty());
}

TEST_F(SkillCompile, OneCompilePerSkillAndNoEditsMeanwhile) {
  own_posts(6);
  for (int i = 0; i < 5; ++i) stored(fmt::format("x:k{}", i), "ana", fmt::format("Kept {}", i), "bookmarked = 1");
  answer(skill_reply());
  ASSERT_TRUE(skills::compile(s, "voice", "", root, tasks_test::kNow));
  // The recompile's reply waits for the gate, so the compile is still
  // running while the test tries again and edits.
  server.enqueue_for("skill", Reply::stream(200, {{"Content-Type", "application/json"}})
                                  .gate()
                                  .piece(testsupport::chat_reply(skill_reply())));
  ASSERT_TRUE(skills::compile_soon(app, "voice", ""));
  ASSERT_TRUE(server.wait_for_requests(2));
  EXPECT_EQ(skills::compile_soon(app, "voice", "x").error(), "That skill is already being compiled.");
  EXPECT_TRUE(skills::is_compiling("voice"));
  EXPECT_TRUE(skills::list(s)[0].compiling);
  const std::string before = slurp(root / "voice" / "SKILL.md");
  EXPECT_EQ(skills::save_section(s, root, "voice", "Voice", "mine").error(),
            "That skill is being compiled; try again when it is done.");
  EXPECT_EQ(skills::remove_skill(s, root, "voice").error(),
            "That skill is being compiled; try again when it is done.");
  EXPECT_EQ(slurp(root / "voice" / "SKILL.md"), before);
  // Another skill compiles at once.
  answer(skill_reply());
  ASSERT_TRUE(skills::compile_soon(app, "taste", ""));
  ASSERT_TRUE(server.wait_for_requests(3));
  server.open_gate();
  skills::wait_for_compiles();
  EXPECT_FALSE(skills::is_compiling("voice"));
  auto events = emitted("skills-changed");
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{R"({"id":"taste","ok":true,"version":1,"dropped":1})",
                                               R"({"id":"voice","ok":true,"version":2,"dropped":1})"}));
  EXPECT_TRUE(skills::save_section(s, root, "voice", "Voice", "mine"));
}

}  // namespace
