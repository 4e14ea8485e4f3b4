// The day's hand-off file: header once, one entry per loop, nothing written
// twice, and a file that is not text left alone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/dev_export.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(DevExport, EntriesAreAddedOnceUnderOneHeader) {
  storage_test::TempDir dir;
  auto db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  auto add = [&](std::string description, std::string snippet) {
    storage::NewTask n;
    n.description = std::move(description);
    n.source_app_name = "Slack";
    n.source_snippet = std::move(snippet);
    n.confidence = "high";
    return storage::insert_task_at(db, n).id;
  };
  const std::string fix = add("Fix the login bug", "  can you fix login  \n\n it times out ");
  const std::string bare = add("Ship the schema change", "");
  const std::filesystem::path folder = dir.path();

  auto first = dev_export::add_one_in(db, fix, "2026-10-23", "23 October 2026", folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->first, folder / "nimbo-tasks-2026-10-23.md");
  EXPECT_EQ(first->second, 1u);
  const std::string once = read(first->first);
  EXPECT_TRUE(once.starts_with("# Open loops \u00b7 software work\n\nFrom Quillet, 23 October 2026.\n"));
  EXPECT_NE(once.find("## Fix the login bug\n\n**Said:**\n\n> can you fix login\n> \n> it times out\n\n- [ ] not "
                      "started\n<!-- nimbo:" + fix + " -->\n"),
            std::string::npos)
      << once;

  auto again = dev_export::add_one_in(db, fix, "2026-10-23", "23 October 2026", folder);
  EXPECT_EQ(again->second, 1u);
  EXPECT_EQ(read(first->first), once);

  auto second = dev_export::add_one_in(db, bare, "2026-10-23", "23 October 2026", folder);
  EXPECT_EQ(second->second, 2u);
  EXPECT_EQ(read(first->first),
            once + "\n---\n\n## Ship the schema change\n\n- [ ] not started\n<!-- nimbo:" + bare + " -->\n");

  EXPECT_EQ(dev_export::add_one_in(db, "nope", "2026-10-23", "x", folder).error(), "that task no longer exists");
  EXPECT_EQ(dev_export::add_one_in(db, fix, "2026-10-23", "x", std::nullopt).error(),
            "no Downloads folder on this computer");
  // Bytes that are not text are never written over.
  std::ofstream(folder / "nimbo-tasks-2026-10-24.md", std::ios::binary) << std::string("\xff\xfe report", 9);
  EXPECT_FALSE(dev_export::add_one_in(db, fix, "2026-10-24", "24 October 2026", folder));
  EXPECT_EQ(read(folder / "nimbo-tasks-2026-10-24.md"), std::string("\xff\xfe report", 9));
}

}  // namespace
