// Bringing clips in on real files: the folder a drop gets (Trip, Clips 3 Mar,
// Trip 2), clips already in place, the limits, what is refused ("..", a
// pipe, a text file, a link out of the dropped folder), and a full disk
// that leaves no partial file.
#include "writing/edits_bring_in.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "storage/storage.h"
#include "support/recording_app.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"
#include "writing/clips_known.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t k3March2025 = 1'740'996'000;  // 2025-03-03 10:00 UTC

void put(const fs::path& p, const std::string& bytes, int64_t mtime_s = k3March2025) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  struct utimbuf t {static_cast<time_t>(mtime_s), static_cast<time_t>(mtime_s)};
  utime(p.c_str(), &t);
}

std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class BringIn : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
  testsupport::RecordingApp app{db};
  fs::path clips = edits::clips_dir();
  fs::path drops = home.root() / "drops";

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    clips_watch::save_known(db, {});  // the watch has looked once
  }
  Result<edits::FolderSummary> bring(const std::vector<fs::path>& paths, std::optional<std::string> agent = {},
                                     const edits::FileLayer& files = edits::real_files()) {
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    auto out = edits::bring_in(app, db, texts, agent, files);
    EXPECT_EQ(edits::BRINGING_IN.load(), 0u);
    return out;
  }
};

TEST_F(BringIn, ADroppedFolderKeepsItsNameAndIsRecordedAsSeen) {
  put(drops / "Trip" / "a.mov", "aaaa");
  put(drops / "Trip" / "sub" / "b.mov", "bb");
  put(drops / "Trip" / "notes.txt", "not a clip");
  auto got = bring({drops / "Trip"}, "agent-7");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->folder, "Trip");
  EXPECT_EQ(got->clips, 2u);
  EXPECT_EQ(got->recorded, "3 Mar");
  EXPECT_EQ(files_under(clips), (std::vector<std::string>{"Trip/a.mov", "Trip/sub/b.mov"}));
  EXPECT_EQ(app.taken_events(), std::vector<std::string>{"edits-bringing-in 2"});
  EXPECT_EQ(clips_watch::load_known(db)->folders, std::vector<std::string>{"Trip"});
  EXPECT_EQ(db.get_string_setting("edits_clips_agent"), "agent-7");
}

TEST_F(BringIn, FolderNamesAreReusedForTheSameClipsAndNumberedOnAClash) {
  put(drops / "a.mov", "aaaa");
  put(drops / "b.mp4", "bb");
  // Loose files: named after their earliest day; again, the same folder and nothing copied.
  for (int round = 0; round < 2; ++round) {
    auto got = bring({drops / "a.mov", drops / "b.mp4"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->folder, "Clips 3 Mar");
  }
  EXPECT_EQ(files_under(clips), (std::vector<std::string>{"Clips 3 Mar/a.mov", "Clips 3 Mar/b.mp4"}));

  put(drops / "Trip" / "a.mov", "first");
  ASSERT_TRUE(bring({drops / "Trip"}));
  put(drops / "Trip" / "a.mov", "another size");
  auto clash = bring({drops / "Trip"});
  ASSERT_TRUE(clash) << clash.error();
  EXPECT_EQ(clash->folder, "Trip 2");
  fs::remove(drops / "Trip" / "a.mov");
  put(drops / "Trip" / "c.mov", "new name");
  auto added = bring({drops / "Trip"});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->folder, "Trip");
  EXPECT_EQ(added->clips, 2u);
  EXPECT_EQ(testsupport::slurp(clips / "Trip" / "a.mov"), "first");
}

TEST_F(BringIn, AFolderWithAFileIsPrefixedAndClipsInPlaceAreNotCopied) {
  put(drops / "Trip" / "a.mov", "aaaa");
  put(drops / "b.mov", "bb");
  auto got = bring({drops / "Trip", drops / "b.mov"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->folder, "Clips 3 Mar");
  EXPECT_EQ(files_under(clips), (std::vector<std::string>{"Clips 3 Mar/Trip/a.mov", "Clips 3 Mar/b.mov"}));

  auto again = bring({clips / "Clips 3 Mar"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->folder, "Clips 3 Mar");
  // Reached through ".." it still lies in the clips folder.
  auto through = bring({clips / "Clips 3 Mar" / "Trip" / ".." / "b.mov"});
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(through->folder, "Clips 3 Mar");
  EXPECT_EQ(files_under(clips).size(), 2u);
}

TEST_F(BringIn, WhatHoldsNoVideoIsRefusedWithoutAnEvent) {
  put(drops / "notes.txt", "text");
  put(drops / "Trip" / "a.mov", "aaaa");
  ASSERT_EQ(mkfifo((drops / "x.mov").c_str(), 0600), 0);
  const std::vector<std::vector<fs::path>> drops_of = {
      {},
      {drops / "notes.txt"},
      {drops / "missing.mov"},
      {drops / "x.mov"},                       // a pipe would hang the copy
      {drops / "Trip" / ".."},                 // would copy out of the clips folder
      {drops / "Trip" / "."},
  };
  for (const auto& paths : drops_of) {
    auto got = bring(paths);
    ASSERT_FALSE(got) << (paths.empty() ? "" : paths[0].string());
    EXPECT_EQ(got.error(), edits::kNoVideo);
  }
  EXPECT_TRUE(app.taken_events().empty());
  EXPECT_TRUE(files_under(clips).empty());
  EXPECT_EQ(db.get_string_setting("edits_clips_known"), R"({"folders":[],"loose":[]})");

  // A pipe inside a dropped folder is passed over too.
  ASSERT_EQ(mkfifo((drops / "Trip" / "y.mov").c_str(), 0600), 0);
  auto got = bring({drops / "Trip"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(files_under(clips), std::vector<std::string>{"Trip/a.mov"});
}

TEST_F(BringIn, ThreeHundredVideosAreOneVideosClipsAndThreeHundredOneAreNot) {
  for (int i = 0; i < 301; ++i) put(drops / "Big" / ("c" + std::to_string(i) + ".mov"), "v");
  auto over = bring({drops / "Big"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), edits::kTooManyVideos);
  EXPECT_TRUE(files_under(clips).empty());
  fs::remove(drops / "Big" / "c300.mov");
  auto got = bring({drops / "Big"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->clips, 300u);
}

TEST_F(BringIn, LinksBackInADroppedFolderAddNoVideosAndTheLimitStillHolds) {
  for (int i = 0; i < 300; ++i) put(drops / "Big" / ("c" + std::to_string(i) + ".mov"), "v");
  for (const char* to : {".", ".."}) fs::create_directory_symlink(to, drops / "Big" / ("back" + std::string(to)));
  auto got = bring({drops / "Big"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->clips, 300u);
  EXPECT_EQ(files_under(clips / "Big").size(), 300u);

  put(drops / "Big" / "c300.mov", "v");
  auto over = bring({drops / "Big"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), edits::kTooManyVideos);
}

// A dropped folder is other people's: a link in it that leads out of it
// brings nothing in (a private key named like a clip, a folder elsewhere),
// whether the folder or the link itself is dropped; a link to a clip of the
// same folder counts, and a copy is never more readable than its clip.
TEST_F(BringIn, LinksOutOfADroppedFolderBringNothingInAndCopiesKeepTheirClipsMode) {
  const fs::path key = home.root() / ".ssh" / "id_ed25519";
  put(key, "PRIVATE KEY");
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  put(home.root() / "Elsewhere" / "far.mov", "far");
  put(drops / "Trip" / "a.mov", "aaaa");
  fs::permissions(drops / "Trip" / "a.mov", fs::perms::owner_read | fs::perms::owner_write);
  put(drops / "Trip" / ".raw" / "b.mp4", "bb");  // hidden: reached only through the link
  fs::create_symlink(key, drops / "Trip" / "day1.mp4");
  fs::create_symlink("../../.ssh/id_ed25519", drops / "Trip" / "day2.mov");
  fs::create_directory_symlink(home.root() / "Elsewhere", drops / "Trip" / "more");
  fs::create_symlink(".raw/b.mp4", drops / "Trip" / "same.mp4");

  auto got = bring({drops / "Trip"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(files_under(clips), (std::vector<std::string>{"Trip/a.mov", "Trip/same.mp4"}))
      << "only the link to a clip of the folder itself counts";
  EXPECT_EQ(testsupport::slurp(clips / "Trip" / "same.mp4"), "bb");
  struct stat st {};
  ASSERT_EQ(::stat((clips / "Trip" / "a.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a private clip stays private";

  // The links dropped on their own, among the files of their folder.
  fs::remove_all(clips);
  auto loose = bring({drops / "Trip" / "day1.mp4", drops / "Trip" / "day2.mov", drops / "Trip" / "same.mp4"});
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ(files_under(clips), std::vector<std::string>{loose->folder + "/same.mp4"});
  EXPECT_EQ(testsupport::slurp(clips / loose->folder / "same.mp4"), "bb");
  auto alone = bring({drops / "Trip" / "day1.mp4"});
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), edits::kNoVideo);

  // A link to a folder follows the same rule as a link to a file: one to a
  // folder elsewhere is refused, with or without a trailing slash, and one
  // to a folder beside it is brought in.
  for (const std::string& link : {(drops / "Trip" / "more").string(), (drops / "Trip" / "more").string() + "/"}) {
    SCOPED_TRACE(link);
    auto far = bring({link});
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error(), edits::kNoVideo);
  }
  EXPECT_EQ(files_under(clips), std::vector<std::string>{loose->folder + "/same.mp4"});
  fs::create_directory_symlink(".raw", drops / "Trip" / "raw");
  auto near = bring({drops / "Trip" / "raw"});
  ASSERT_TRUE(near) << near.error();
  EXPECT_EQ(testsupport::slurp(clips / "raw" / "b.mp4"), "bb");
}

// A folder swapped for a link between the walk and the copy is not
// followed: the copy fails instead of reading what the link reaches.
TEST_F(BringIn, AFolderTurnedIntoALinkAfterTheWalkIsNotCopiedThrough) {
  put(drops / "Trip" / "sub" / "a.mov", "aaaa");
  const fs::path secret = home.root() / "private" / "a.mov";
  put(secret, "SECRET");
  auto files = edits::real_files();
  files.copy = [&](const fs::path& from, const fs::path& part) {
    fs::rename(drops / "Trip" / "sub", drops / "Trip" / "was-sub");
    fs::create_directory_symlink(secret.parent_path(), drops / "Trip" / "sub");
    return edits::real_files().copy(from, part);
  };
  auto got = bring({drops / "Trip"}, std::nullopt, files);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Nimbo could not bring in a.mov. Check that it opens, then drop it again.");
  EXPECT_TRUE(files_under(clips).empty());
}

TEST_F(BringIn, AFullDiskLeavesNoPartialFileAndRecordsNothing) {
  put(drops / "Trip" / "a.mov", "aaaa");
  put(drops / "Trip" / "b.mov", "bbbb");
  auto real = edits::real_files();
  // The first clip is copied; the next runs out of room half-way.
  std::string first;
  auto failing = [&](int error) {
    edits::FileLayer files = real;
    files.copy = [&first, real, error](const fs::path& from, const fs::path& part) {
      if (first.empty() || from.filename() == first) {
        first = from.filename().string();
        return real.copy(from, part);
      }
      std::ofstream(part, std::ios::binary) << "bb";
      return error;
    };
    return files;
  };
  auto full = bring({drops / "Trip"}, "agent-7", failing(ENOSPC));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), edits::kDiskFull);
  EXPECT_EQ(files_under(clips), std::vector<std::string>{"Trip/" + first}) << "no .part file stays";
  EXPECT_EQ(db.get_string_setting("edits_clips_known"), R"({"folders":[],"loose":[]})");
  EXPECT_FALSE(db.get_string_setting("edits_clips_agent"));

  auto broken = bring({drops / "Trip"}, std::nullopt, failing(EIO));
  ASSERT_FALSE(broken);
  const std::string other = first == "a.mov" ? "b.mov" : "a.mov";
  EXPECT_EQ(broken.error(), "Nimbo could not bring in " + other + ". Check that it opens, then drop it again.");
  EXPECT_EQ(files_under(clips), std::vector<std::string>{"Trip/" + first});
}

// A copy is written whole, so a sparse clip needs its full length: one that
// would leave the disk nearly full is refused before anything is copied,
// with the room it needs.
TEST_F(BringIn, ACopyThatWouldFillTheDiskIsRefusedWithTheRoomItNeeds) {
  put(drops / "Trip" / "a.mov", "aaaa");
  const fs::path huge = drops / "Trip" / "huge.mov";
  {
    std::ofstream(huge, std::ios::binary) << "";
  }
  // 8 TiB that take no block on the disk.
  ASSERT_EQ(::truncate(huge.c_str(), 8LL << 40), 0);
  bool copied = false;
  auto files = edits::real_files();
  files.copy = [&](const fs::path&, const fs::path&) {
    copied = true;
    return ENOSPC;
  };
  auto got = bring({drops / "Trip"}, "agent-7", files);
  ASSERT_FALSE(got);
  EXPECT_FALSE(copied);
  const std::string e = got.error();
  EXPECT_TRUE(e.starts_with("There is not enough room on this computer for those clips: they need 879")) << e;
  EXPECT_TRUE(e.ends_with(" is free. Free some space, then drop them again.")) << e;
  EXPECT_NE(e.find(" GB free and "), std::string::npos) << e;
  EXPECT_TRUE(files_under(clips).empty());
  EXPECT_FALSE(db.get_string_setting("edits_clips_agent"));

  // Clips that fit are copied.
  fs::remove(huge);
  auto small = bring({drops / "Trip"});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(files_under(clips), std::vector<std::string>{"Trip/a.mov"});
}

// On a disk already low, what keeps it from filling is as much room again as
// the clips take: a small clip still goes in, one that would take more than
// half of what is left does not.
TEST_F(BringIn, OnALowDiskSmallClipsGoInAndLargeOnesAreRefused) {
  auto files = edits::real_files();
  files.disk = [](const fs::path&) { return edits::FileLayer::Disk{418'000'000, 252'000'000'000}; };
  put(drops / "Small" / "a.mov", "aaaa");
  auto small = bring({drops / "Small"}, std::nullopt, files);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(files_under(clips), std::vector<std::string>{"Small/a.mov"});

  // The large clips are sparse; the one that fits is copied as a stub so
  // the test writes no 200 MB.
  files.copy = [](const fs::path&, const fs::path& part) {
    std::ofstream(part, std::ios::binary) << "stub";
    return 0;
  };
  struct Case {
    int64_t bytes;
    bool fits;
  };
  for (const Case c : {Case{200'000'000, true}, Case{210'000'000, false}, Case{2'000'000'000, false}}) {
    const fs::path big = drops / ("Big " + std::to_string(c.bytes)) / "b.mov";
    put(big, "");
    ASSERT_EQ(::truncate(big.c_str(), c.bytes), 0);
    auto got = bring({big.parent_path()}, std::nullopt, files);
    EXPECT_EQ(static_cast<bool>(got), c.fits) << c.bytes << (got ? "" : got.error());
    if (!got) {
      EXPECT_EQ(got.error(), "There is not enough room on this computer for those clips: they need " +
                                 (c.bytes < 1'000'000'000 ? std::to_string(2 * c.bytes / 1'000'000) + " MB"
                                                          : std::string("3.1 GB")) +
                                 " free and 418 MB is free. Free some space, then drop them again.");
    }
  }
}

TEST_F(BringIn, ALeftoverPartLinkIsRemovedNotFollowedAndAClipArrivingMeanwhileIsKept) {
  put(drops / "Trip" / "a.mov", "aaaa");
  const fs::path elsewhere = home.root() / "elsewhere.txt";
  put(elsewhere, "keep me");
  fs::create_directories(clips / "Trip");
  fs::create_symlink(elsewhere, clips / "Trip" / ".a.mov.part");
  ASSERT_TRUE(bring({drops / "Trip"}));
  EXPECT_EQ(testsupport::slurp(elsewhere), "keep me");
  EXPECT_EQ(testsupport::slurp(clips / "Trip" / "a.mov"), "aaaa");
  EXPECT_EQ(files_under(clips), std::vector<std::string>{"Trip/a.mov"});

  // Another clip takes the place between the check and the rename.
  put(drops / "Trip" / "b.mov", "bbbb");
  auto files = edits::real_files();
  files.rename = [&](const fs::path& part, const fs::path& to) {
    put(to, "theirs");
    return edits::real_files().rename(part, to);
  };
  ASSERT_TRUE(bring({drops / "Trip"}, std::nullopt, files));
  EXPECT_EQ(testsupport::slurp(clips / "Trip" / "b.mov"), "theirs");
  EXPECT_EQ(files_under(clips), (std::vector<std::string>{"Trip/a.mov", "Trip/b.mov"}));
}

TEST_F(BringIn, LooseClipsBroughtInPlaceAreRecordedByName) {
  put(clips / "x.mov", "x");
  auto got = bring({clips / "x.mov"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->folder, "");
  EXPECT_EQ(db.get_string_setting("edits_clips_known"), R"({"folders":[],"loose":["x.mov"]})");
}

}  // namespace
