// Compiled skills on a real store and a real folder: the rows, the folder
// check that keeps every file inside the skills folder, the list and the
// lookup by words, reading, the user's section edits, the kept versions
// and removal.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "memory/skills/skills.h"
#include "storage/skills/skills.h"
#include "storage/tasks_fixture.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::slurp;

constexpr std::string_view kSkillMd =
    "---\nname: voice\ndescription: \"Use when\"\nkind: voice\nsource: \"your own posts on X\"\ncompiled_at: \n"
    "posts: 6\nversion: 2\n---\n\n# Crisp\n\nUse when\n\n"
    "## Voice\n\n- Short lines _(seen in 2 posts)_\n\n"
    "## hooks (pinned)\n\nMine, kept.\n\n"
    "## Structure\n\n```md\n## Hooks\nnot a heading\n```\n- Build up _(seen in 1 post)_\n\n"
    "## Measured\n\nCounted by code from the posts, never estimated.\n\n- 6 posts by 1 author(s)\n";

class SkillStore : public tasks_test::LoopStoreTest {
 protected:
  testsupport::TempHome home;
  fs::path root = home.root() / "skills";

  // A row (and, with `md`, a folder holding SKILL.md).
  void add(const std::string& id, const std::string& name, const std::string& kind, int64_t updated_at,
           std::optional<std::string> md = std::string(kSkillMd), const std::string& folder = "",
           const std::string& source = R"({"kind":"voice","key":"","label":"your own posts on X","platform":"x"})") {
    const std::string f = folder.empty() ? id : folder;
    ASSERT_TRUE(storage::upsert_skill(s, id, kind, name, f, source, 2, 6, updated_at));
    if (md) testsupport::write_file(root / f / "SKILL.md", *md);
  }
};

TEST_F(SkillStore, RowsKeepTheirKindAndComeLatestUpdatedFirst) {
  add("voice", "Crisp", "voice", 10);
  ASSERT_TRUE(storage::upsert_skill(s, "voice", "taste", "Crisper", "voice", "{}", 3, 9, 20));
  EXPECT_EQ(one("SELECT kind, name, version, posts, compiled_at, updated_at FROM skills"), "voice|Crisper|3|9|20|20");
  add("style-jo", "Jo", "style", 30);
  // A row whose version is text cannot be read and is left out.
  exec("INSERT INTO skills (id, kind, folder, version, compiled_at, updated_at) VALUES ('odd', 'voice', 'odd', "
       "'two', 1, 40)");
  std::vector<std::string> ids;
  for (const auto& r : storage::all_skills(s)) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"style-jo", "voice"}));
  EXPECT_EQ(storage::skill_version(s, "voice"), 3);
  EXPECT_EQ(storage::skill_version(s, "nope"), 0);
  EXPECT_EQ(storage::skill_folder(s, "nope"), std::nullopt);
  storage::touch_skill(s, "voice", 50);
  EXPECT_EQ(one("SELECT compiled_at, updated_at FROM skills WHERE id = 'voice'"), "20|50");
  storage::delete_skill(s, "voice");
  EXPECT_EQ(storage::skill_folder(s, "voice"), std::nullopt);
  // A failing store lists nothing and says why it could not record.
  exec("DROP TABLE skills");
  EXPECT_TRUE(storage::all_skills(s).empty());
  auto r = storage::upsert_skill(s, "voice", "voice", "", "voice", "{}", 1, 1, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not record the skill: no such table")) << r.error();
}

TEST_F(SkillStore, FilesAreReachedOnlyThroughAPlainFolder) {
  add("voice", "Crisp", "voice", 1);
  add("odd", "Odd", "voice", 1, std::nullopt, "../outside");
  add("blank", "Blank", "voice", 1, std::nullopt);
  exec("UPDATE skills SET folder = '' WHERE id = 'blank'");
  fs::create_directories(home.root() / "elsewhere" / "versions");
  testsupport::write_file(home.root() / "elsewhere" / "SKILL.md", "---\nversion: 1\n---\n\n## Hooks\n");
  add("linked", "Linked", "voice", 1, std::nullopt);
  fs::create_directory_symlink(home.root() / "elsewhere", root / "linked");
  add("archive", "Archive", "voice", 1);
  fs::create_directory_symlink(home.root() / "elsewhere" / "versions", root / "archive" / "versions");

  EXPECT_EQ(skills::folder_of(s, root, "voice").value(), root / "voice");
  struct Case {
    const char* id;
    const char* error;
  };
  const Case cases[] = {
      {"../x", "There is no skill \"../x\"."},
      {"odd", "The skill \"odd\" names an unexpected folder."},
      {"blank", "The skill \"blank\" names an unexpected folder."},
      {"linked", "The skill \"linked\" names an unexpected folder."},
      {"archive", "The skill \"archive\" names an unexpected folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(skills::folder_of(s, root, c.id).error(), c.error);
    EXPECT_EQ(skills::read_files(s, root, c.id).error(), c.error);
    EXPECT_EQ(skills::save_section(s, root, c.id, "Hooks", "x").error(), c.error);
    EXPECT_EQ(skills::remove_skill(s, root, c.id).error(), c.error);
    EXPECT_TRUE(skills::versions(s, root, c.id).empty());
  }
  // Nothing behind the links was touched.
  EXPECT_EQ(slurp(home.root() / "elsewhere" / "SKILL.md"), "---\nversion: 1\n---\n\n## Hooks\n");
  EXPECT_TRUE(fs::exists(home.root() / "elsewhere" / "versions"));
}

TEST_F(SkillStore, WritesGoThroughASiblingAndNeverThroughALink) {
  const fs::path dir = home.root() / "w";
  fs::create_directories(dir);
  ASSERT_TRUE(skills::write_file(dir / "SKILL.md", "one"));
  EXPECT_EQ(slurp(dir / "SKILL.md"), "one");
  EXPECT_FALSE(fs::exists(dir / "SKILL.writing"));
  // A link where the sibling goes is refused, and what it points to stays.
  testsupport::write_file(home.root() / "target", "keep");
  fs::create_symlink(home.root() / "target", dir / "stats.writing");
  auto r = skills::write_file(dir / "stats.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not write " + (dir / "stats.json").string() + ": ")) << r.error();
  EXPECT_EQ(slurp(home.root() / "target"), "keep");
  EXPECT_FALSE(fs::exists(dir / "stats.json"));
}

TEST_F(SkillStore, ListAndLookup) {
  add("voice", "Crisp", "voice", 10);
  add("pattern-launch", "Launch Notes", "pattern", 20);
  add("style-jo", "Launch Week", "style", 30, std::nullopt, "", "{}");
  add("pattern-x", "", "pattern", 40, std::nullopt, "", "not json");
  add("Taste-Caps", "Keeps", "taste", 5, std::nullopt);

  auto all = skills::list(s);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].id, "pattern-x");
  EXPECT_EQ(skills::source_text(all[0].source), R"({"kind":"","key":"","label":"","platform":""})");
  EXPECT_EQ(skills::source_text(all[1].source), R"({"kind":"","key":"","label":"","platform":""})");
  EXPECT_EQ(all[3].source.label, "your own posts on X");
  EXPECT_EQ(skills::to_json(all[3]).dump(),
            R"({"id":"voice","kind":"voice","name":"Crisp","folder":"voice","source":{"kind":"voice","key":"",)"
            R"("label":"your own posts on X","platform":"x"},"version":2,"posts":6,"compiled_at":10,)"
            R"("updated_at":10,"compiling":false})");

  struct Case {
    const char* words;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"launch notes", "pattern-launch"},        // the exact name beats a later containing one
      {"  LAUNCH  ", "style-jo"},                // containment: the latest updated first
      {"the launch notes draft", "pattern-launch"},  // the query contains the name
      {"crisp", "voice"},
      {"voice", "voice"},     // no name contains it: the kind
      {"my taste", "Taste-Caps"},
      {"pattern-launch", "pattern-launch"},  // an id, exactly
      {"keeps", "Taste-Caps"},
      {"   ", std::nullopt},
      {"zzz", std::nullopt},  // the unnamed pattern skill matches nothing
  };
  for (const auto& c : cases) {
    auto found = skills::find(s, c.words);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.words;
  }
}

TEST_F(SkillStore, ReadingGivesEmptyTextsForMissingFiles) {
  add("voice", "Crisp", "voice", 1);
  testsupport::write_file(root / "voice" / "examples.md", "# Examples");
  auto files = skills::read_files(s, root, "voice");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->skill_md, kSkillMd);
  EXPECT_EQ(files->examples_md, "# Examples");
  EXPECT_EQ(files->stats_json, "");
  EXPECT_EQ(skills::to_json(*files).begin().key(), "skill_md");
}

TEST_F(SkillStore, EditingOneSection) {
  const std::string head = std::string(kSkillMd.substr(0, kSkillMd.find("## Voice")));
  struct Case {
    const char* name;
    std::string title, body;
    std::string error;      // empty: saved
    std::string new_part;   // the file from "## Voice" on, when saved
  };
  const Case cases[] = {
      {"a pinned section is replaced under the title as typed", "Hooks", "  Line one\nline two \n", "",
       "## Voice\n\n- Short lines _(seen in 2 posts)_\n\n## Hooks (pinned)\n\nLine one\nline two\n\n"
       "## Structure\n\n```md\n## Hooks\nnot a heading\n```\n- Build up _(seen in 1 post)_\n\n"
       "## Measured\n\nCounted by code from the posts, never estimated.\n\n- 6 posts by 1 author(s)\n"},
      {"repeated marks are cleaned off", " Structure (pinned) (pinned) ", "Mine", "",
       "## Voice\n\n- Short lines _(seen in 2 posts)_\n\n## hooks (pinned)\n\nMine, kept.\n\n"
       "## Structure (pinned)\n\nMine\n\n"
       "## Measured\n\nCounted by code from the posts, never estimated.\n\n- 6 posts by 1 author(s)\n"},
      {"the last section", "measured ", "x", "That section is written by Quillet and cannot be edited.", ""},
      {"how to use", "HOW TO USE THIS SKILL", "x", "That section is written by Quillet and cannot be edited.", ""},
      {"a blank title", "  (pinned) ", "x", "That section is written by Quillet and cannot be edited.", ""},
      {"a missing section", "Timing \"now\"", "x", "There is no section called \"Timing \\\"now\\\"\" in this skill.",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add("voice", "Crisp", "voice", 1);
    auto r = skills::save_section(s, root, "voice", c.title, c.body);
    const std::string file = slurp(root / "voice" / "SKILL.md");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(file, head + c.new_part);
      // The edit bumps only updated_at; the version stays.
      EXPECT_EQ(one("SELECT version, compiled_at, updated_at FROM skills"), fmt::format("2|1|{}", tasks_test::kNow));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(file, kSkillMd);
      EXPECT_EQ(one("SELECT updated_at FROM skills"), "1");
    }
  }
  // Two sections of one title both become the new block.
  add("voice", "Crisp", "voice", 1, "---\n---\n## A\none\n## B\ntwo\n## a (pinned)\nthree\n");
  ASSERT_TRUE(skills::save_section(s, root, "voice", "A", "new"));
  EXPECT_EQ(slurp(root / "voice" / "SKILL.md"),
            "---\n---\n## A (pinned)\n\nnew\n\n## B\ntwo\n## A (pinned)\n\nnew\n");
}

TEST_F(SkillStore, KeptVersionsAndRemoval) {
  add("voice", "Crisp", "voice", 1);
  for (const char* name : {"SKILL.3.md", "SKILL.10.md", "SKILL.md", "notes.txt", "SKILL.-1.md"})
    testsupport::write_file(root / "voice" / "versions" / name, "x");
  EXPECT_EQ(skills::versions(s, root, "voice"), (std::vector<int64_t>{10, 3, -1}));
  add("bare", "Bare", "voice", 1);
  EXPECT_TRUE(skills::versions(s, root, "bare").empty());

  ASSERT_TRUE(skills::remove_skill(s, root, "voice"));
  EXPECT_FALSE(fs::exists(root / "voice"));
  EXPECT_EQ(storage::skill_folder(s, "voice"), std::nullopt);
  // A folder already gone still lets the row go.
  add("gone", "Gone", "voice", 1, std::nullopt);
  ASSERT_TRUE(skills::remove_skill(s, root, "gone"));
  EXPECT_EQ(storage::skill_folder(s, "gone"), std::nullopt);
  EXPECT_EQ(skills::remove_skill(s, root, "gone").error(), "There is no skill \"gone\".");
}

}  // namespace
