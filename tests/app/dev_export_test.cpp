// The day's hand-off file: header once, one entry per loop, nothing written
// twice, and a file that is not text, or is not a file to add to, left alone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "commands/dev_export.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string add_task(const storage::Storage& db, std::string description, std::string snippet) {
  storage::NewTask n;
  n.description = std::move(description);
  n.source_app_name = "Slack";
  n.source_snippet = std::move(snippet);
  n.confidence = "high";
  return storage::insert_task_at(db, n).id;
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(DevExport, EntriesAreAddedOnceUnderOneHeader) {
  storage_test::TempDir dir;
  auto db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  auto add = [&](std::string description, std::string snippet) {
    return add_task(db, std::move(description), std::move(snippet));
  };
  const std::string fix = add("Fix the login bug", "  can you fix login  \n\n it times out ");
  const std::string bare = add("Ship the schema change", "");
  const std::filesystem::path folder = dir.path();

  auto first = dev_export::add_one_in(db, fix, "2026-10-23", "23 October 2026", folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, folder / "nimbo-tasks-2026-10-23.md");
  EXPECT_EQ(first->count, 1u);
  const std::string once = read(first->path);
  EXPECT_EQ(first->text, once);
  EXPECT_EQ(mode_of(first->path), 0644u);
  EXPECT_TRUE(once.starts_with("# Open loops \u00b7 software work\n\nFrom Quillet, 23 October 2026.\n"));
  EXPECT_NE(once.find("## Fix the login bug\n\n**Said:**\n\n> can you fix login\n> \n> it times out\n\n- [ ] not "
                      "started\n<!-- nimbo:" + fix + " -->\n"),
            std::string::npos)
      << once;

  auto again = dev_export::add_one_in(db, fix, "2026-10-23", "23 October 2026", folder);
  EXPECT_EQ(again->count, 1u);
  EXPECT_EQ(again->text, once);
  EXPECT_EQ(read(first->path), once);

  // The file is replaced whole; the mode the user gave it stays.
  ASSERT_EQ(::chmod(first->path.c_str(), 0600), 0);
  auto second = dev_export::add_one_in(db, bare, "2026-10-23", "23 October 2026", folder);
  EXPECT_EQ(second->count, 2u);
  EXPECT_EQ(read(first->path),
            once + "\n---\n\n## Ship the schema change\n\n- [ ] not started\n<!-- nimbo:" + bare + " -->\n");
  EXPECT_EQ(second->text, read(first->path));
  EXPECT_EQ(mode_of(first->path), 0600u);

  EXPECT_EQ(dev_export::add_one_in(db, "nope", "2026-10-23", "x", folder).error(), "that task no longer exists");
  EXPECT_EQ(dev_export::add_one_in(db, fix, "2026-10-23", "x", std::nullopt).error(),
            "no Downloads folder on this computer");
  // Bytes that are not text are never written over.
  std::ofstream(folder / "nimbo-tasks-2026-10-24.md", std::ios::binary) << std::string("\xff\xfe report", 9);
  EXPECT_FALSE(dev_export::add_one_in(db, fix, "2026-10-24", "24 October 2026", folder));
  EXPECT_EQ(read(folder / "nimbo-tasks-2026-10-24.md"), std::string("\xff\xfe report", 9));
}

// What an unpacked archive may leave at the day's name: never written
// through, never waited on, never taken for empty and written over.
TEST(DevExport, WhatIsNotAFileToAddToIsRefusedAndLeftAsItWas) {
  storage_test::TempDir dir;
  auto db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  const std::string id = add_task(db, "Fix the login bug", "fix login");
  const fs::path downloads = dir / "Downloads";
  fs::create_directory(downloads);
  const fs::path outside = dir / "bashrc";
  std::ofstream(outside, std::ios::binary) << "export PATH=/usr/bin\n";
  const fs::path nowhere = dir / "profile";  // a link to a file not there yet
  struct Case {
    std::string key;
    std::function<void(const fs::path&)> plant;
    std::string why;
    bool skip_as_root = false;
  } cases[] = {
      {"link", [&](const fs::path& p) { fs::create_symlink(outside, p); }, "it is a link"},
      {"dangling", [&](const fs::path& p) { fs::create_symlink(nowhere, p); }, "it is a link"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"unreadable",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << "an assistant's report\n";
         ASSERT_EQ(::chmod(p.c_str(), 0), 0);
       },
       "Permission denied", true},
      {"long", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string((4 << 20) + 1, 'x'); },
       "longer than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    if (c.skip_as_root && ::geteuid() == 0) continue;
    const fs::path target = downloads / ("nimbo-tasks-" + c.key + ".md");
    c.plant(target);
    const auto before = fs::symlink_status(target).type();
    auto r = dev_export::add_one_in(db, id, c.key, "x", downloads);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not write " + target.string() + ": " + c.why);
    EXPECT_EQ(fs::symlink_status(target).type(), before);
  }
  EXPECT_EQ(read(outside), "export PATH=/usr/bin\n");
  EXPECT_FALSE(fs::exists(nowhere));
  if (::geteuid() != 0) {
    ::chmod((downloads / "nimbo-tasks-unreadable.md").c_str(), 0600);
    EXPECT_EQ(read(downloads / "nimbo-tasks-unreadable.md"), "an assistant's report\n");
  }
  for (const auto& e : fs::directory_iterator(downloads))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();
}

}  // namespace
