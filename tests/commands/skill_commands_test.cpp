// The writing-skill commands on a real database and a real skills folder
// in a temporary home: reading a skill and its detail (the posts it cites,
// its kept versions), ids that must not lead outside the skills folder,
// the user's section edit, the folder opener as a real process, deletion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "command_fixture.h"
#include "commands/skill_commands.h"
#include "memory/skills/skills.h"
#include "storage/skills/skills.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using command_test::json;
using testsupport::slurp;
using testsupport::write_file;

const char* const kSkillMd =
    "---\nname: voice\nkind: voice\nversion: 3\n---\n\n# Your voice on X\n\nShort.\n\n"
    "## Hooks\n\n- Open with a number _(seen in 2 posts)_\n\n"
    "## Measured\n\nCounted by code from the posts, never estimated.\n\n- 6 posts by 1 author(s)\n";

class SkillCommands : public command_test::CommandFixture {
 protected:
  void SetUp() override {
    commands::register_skill_commands(reg);
    root = skills::root_dir();
    ASSERT_TRUE(root.string().starts_with(home.root().string())) << root;
  }
  // A skill row and, unless `files` is false, its folder with the files.
  void add_skill(const std::string& id, const std::string& folder, bool files = true) {
    ASSERT_TRUE(storage::upsert_skill(*db, id, "voice", "Your voice on X", folder,
                                      R"({"kind":"voice","key":"","label":"your own posts on X","platform":"x"})",
                                      3, 6, 5000));
    if (!files) return;
    write_file(root / folder / "SKILL.md", kSkillMd);
    write_file(root / folder / "examples.md", "# Examples: Your voice on X\n");
    fs::create_directories(root / folder / "versions");
  }
  static std::string args(const std::string& id) { return json{{"id", id}}.dump(); }

  testsupport::TempHome home;
  fs::path root;
};

TEST_F(SkillCommands, ReadSkillGivesTheThreeFilesAndAMissingStatsAsEmpty) {
  add_skill("voice", "voice");
  json files = ok("read_skill", args("voice"));
  EXPECT_EQ(files, (json{{"skill_md", kSkillMd}, {"examples_md", "# Examples: Your voice on X\n"}, {"stats_json", ""}}));
  EXPECT_EQ(call("read_skill", args("voice")).text.substr(0, 12), R"({"skill_md":)");
}

TEST_F(SkillCommands, IdsAndStoredFoldersNeverLeadOutsideTheSkillsFolder) {
  // A file beside the skills folder that a bad folder name would reach.
  write_file(root.parent_path() / "x" / "SKILL.md", "outside");
  add_skill("pattern-x", "../x", false);
  // A skill whose folder is a link to somewhere else.
  fs::create_directories(home.root() / "elsewhere");
  write_file(home.root() / "elsewhere" / "SKILL.md", "elsewhere");
  add_skill("linked", "linked", false);
  fs::create_directories(root);
  fs::create_directory_symlink(home.root() / "elsewhere", root / "linked");

  struct Case {
    const char* id;
    const char* message;
  };
  const Case cases[] = {
      {"../x", "There is no skill \"../x\"."},
      {"pattern-x", "The skill \"pattern-x\" names an unexpected folder."},
      {"linked", "The skill \"linked\" names an unexpected folder."},
  };
  for (const auto& c : cases) {
    for (const char* command : {"read_skill", "skill_detail", "open_skill_folder", "delete_skill"}) {
      SCOPED_TRACE(std::string(command) + " " + c.id);
      EXPECT_EQ(rejected(command, args(c.id)), c.message);
    }
    const json edit{{"id", c.id}, {"title", "Hooks"}, {"body", "mine"}};
    EXPECT_EQ(rejected("save_skill_section", edit.dump()), c.message) << c.id;
  }
  EXPECT_EQ(slurp(root.parent_path() / "x" / "SKILL.md"), "outside");
  EXPECT_EQ(slurp(home.root() / "elsewhere" / "SKILL.md"), "elsewhere");
  EXPECT_EQ(one("SELECT COUNT(*) FROM skills"), "2");
}

TEST_F(SkillCommands, TheDetailCarriesTheRecordTheStatsAndTheVersionsHighestFirst) {
  add_skill("voice", "voice");
  write_file(root / "voice" / "stats.json", R"({"evidence": [], "version": 3})");
  for (const char* name : {"SKILL.3.md", "SKILL.10.md", "SKILL.md", "notes.txt", "SKILL.1.md"})
    write_file(root / "voice" / "versions" / name, "old");

  commands::Reply r = call("skill_detail", args("voice"));
  ASSERT_TRUE(r.ok) << r.message();
  auto detail = jsonx::ordered_json::parse(r.text);
  std::vector<std::string> keys;
  for (auto it = detail.begin(); it != detail.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"skill", "skill_md", "examples_md", "stats", "versions", "posts"}));
  EXPECT_EQ(detail["skill"]["id"], "voice");
  EXPECT_EQ(detail["skill"]["compiling"], false);
  EXPECT_EQ(detail["skill"]["source"]["label"], "your own posts on X");
  EXPECT_EQ(detail["skill_md"], kSkillMd);
  EXPECT_EQ(detail["stats"]["version"], 3);
  EXPECT_EQ(detail["versions"], (jsonx::ordered_json{10, 3, 1}));
  EXPECT_EQ(detail["posts"], jsonx::ordered_json::array());

  // stats.json that does not parse: no stats, no posts, still a detail.
  write_file(root / "voice" / "stats.json", "{not json");
  json broken = ok("skill_detail", args("voice"));
  EXPECT_EQ(broken["stats"], nullptr);
  EXPECT_EQ(broken["posts"], json::array());
}

TEST_F(SkillCommands, ASkillMissingFromTheListHasANullEntryInItsDetail) {
  add_skill("voice", "voice");
  // A row the list cannot read, though its folder resolves.
  exec("UPDATE skills SET version = 'three' WHERE id = 'voice'");
  json detail = ok("skill_detail", args("voice"));
  EXPECT_EQ(detail["skill"], nullptr);
  EXPECT_EQ(detail["skill_md"], kSkillMd);
  EXPECT_EQ(ok("list_skills"), json::array());
}

TEST(SkillEvidence, TheCitedPostIdsComeFromTheEvidenceEachOnce) {
  struct Case {
    const char* stats;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      // As the compiler writes it: one entry per bullet with its posts.
      {R"({"evidence": [{"bullet": "a", "posts": ["x:2", "x:1"], "section": "Hooks"},
                        {"bullet": "b", "posts": ["x:1", 7], "section": "Hooks"}]})",
       {"x:1", "x:2"}},
      // Plain ids in the list, repeated, beside other values.
      {R"({"evidence": ["x:9", "x:3", "x:9", null, {"posts": "x:4"}]})", {"x:3", "x:9"}},
      {R"({"evidence": "x:1"})", {}},
      {R"(["x:1"])", {}},
      {"null", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::evidence_ids(jsonx::ordered_json::parse(c.stats)), c.ids) << c.stats;
}

TEST_F(SkillCommands, ASectionIsSavedAsTheUsersOwnAndTheAppsSectionsAreRefused) {
  add_skill("voice", "voice");
  EXPECT_EQ(rejected("save_skill_section", R"({"id": "voice", "title": "mEaSuReD", "body": "x"})"),
            "That section is written by Quillet and cannot be edited.");
  EXPECT_EQ(rejected("save_skill_section", R"({"id": "voice", "title": "Endings", "body": "x"})"),
            "There is no section called \"Endings\" in this skill.");
  EXPECT_EQ(slurp(root / "voice" / "SKILL.md"), kSkillMd);

  EXPECT_EQ(call("save_skill_section", R"({"id": "voice", "title": "Hooks", "body": "Start with the surprise."})").text,
            "null");
  const std::string md = slurp(root / "voice" / "SKILL.md");
  EXPECT_NE(md.find("## Hooks (pinned)\n\nStart with the surprise.\n\n## Measured"), std::string::npos) << md;
  EXPECT_EQ(md.find("Open with a number"), std::string::npos) << md;
}

TEST_F(SkillCommands, DeletingRemovesTheFolderAndTheRowAndAGoneFolderStillLosesItsRow) {
  add_skill("voice", "voice");
  write_file(root / "voice" / "versions" / "SKILL.2.md", "old");
  add_skill("taste", "taste", false);
  EXPECT_EQ(call("delete_skill", args("voice")).text, "null");
  EXPECT_FALSE(fs::exists(root / "voice"));
  EXPECT_EQ(call("delete_skill", args("taste")).text, "null");
  EXPECT_EQ(one("SELECT COUNT(*) FROM skills"), "0");
  EXPECT_EQ(rejected("delete_skill", args("voice")), "There is no skill \"voice\".");
}

TEST_F(SkillCommands, ACompileThatCannotStartSaysWhyAtOnceAndAnnouncesNothing) {
  record("skills-changed");
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"{}", "invalid args `kind` for command `compile_skill`: command compile_skill missing required key kind"},
      {R"({"kind": "style"})", "A style skill needs the author's handle, name or profile link."},
      {R"({"kind": "style", "source": null})", "A style skill needs the author's handle, name or profile link."},
      // The source is the key: this one asks for the LinkedIn posts.
      {R"({"kind": "voice", "source": " LinkedIn "})",
       "None of your own posts have been read from LinkedIn yet, so there is no voice to learn. Open your profile, "
       "then Activity › Posts, and scroll through them, then try again."},
      {R"({"kind": "voice"})",
       "None of your own posts have been read from X yet, so there is no voice to learn. Open your profile on X and "
       "scroll through your posts, then try again."},
      {R"({"kind": "essay", "source": "x"})",
       "Unknown kind of skill \"essay\"; the kinds are taste, pattern, style, voice."},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected("compile_skill", c.args), c.message) << c.args;
  EXPECT_TRUE(emitted("skills-changed").empty());
  EXPECT_FALSE(fs::exists(root));
}

// PATH for one test, put back afterwards.
class PathFor {
 public:
  explicit PathFor(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", value.c_str(), 1);
  }
  ~PathFor() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST_F(SkillCommands, TheFolderGoesToTheOpenerAsItsOneArgument) {
  add_skill("voice", "voice");
  const fs::path bin = home.root() / "bin";
  const fs::path seen = home.root() / "opened.txt";
  // A stand-in opener that writes each argument on a line of its own.
  write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + seen.string() +
                                   ".part'\nmv '" + seen.string() + ".part' '" + seen.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  {
    PathFor path(bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(call("open_skill_folder", args("voice")).text, "null");
  }
  // The opener is not waited for: its file appears when it has run.
  for (int i = 0; i < 3000 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slurp(seen), (root / "voice").string() + "\n");

  PathFor none((home.root() / "empty").string());
  EXPECT_EQ(rejected("open_skill_folder", args("voice")), "No such file or directory");
}

}  // namespace
