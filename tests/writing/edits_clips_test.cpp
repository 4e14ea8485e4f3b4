// The clips folder on real files: movie headers written box by box, the
// walk's depth, hidden items and links, grouping and its texts, and where the
// folder is when the home is not set.
#include "writing/edits_clips.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::string be32(uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[3 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
std::string be64(uint64_t v) { return be32(v >> 32) + be32(v & 0xffffffff); }
std::string box(const std::string& type, const std::string& payload) { return be32(8 + payload.size()) + type + payload; }

// An mvhd payload of version 0 or 1 (creation time in seconds since 1904).
std::string mvhd(int version, uint64_t creation, uint32_t scale, uint64_t duration) {
  if (version == 0)
    return std::string(1, '\0') + std::string(3, '\0') + be32(creation) + be32(0) + be32(scale) + be32(duration);
  return std::string(1, '\1') + std::string(3, '\0') + be64(creation) + be64(0) + be32(scale) + be64(duration);
}

constexpr uint64_t k1904 = 2082844800;

void write(const fs::path& p, const std::string& bytes, int64_t mtime_s = 0) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  if (mtime_s) {
    struct utimbuf t {static_cast<time_t>(mtime_s), static_cast<time_t>(mtime_s)};
    utime(p.c_str(), &t);
  }
}

class ClipsFolder : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  fs::path clips = home.root() / "Videos" / "Quillet" / "Clips";
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(ClipsFolder, ReadsMovieHeadersAndRefusesBrokenBoxes) {
  const int64_t recorded_s = 1'700'000'000;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<int64_t> recorded;
    std::optional<double> seconds;
  } cases[] = {
      {"v0 with a time", box("ftyp", "qt  ") + box("moov", box("mvhd", mvhd(0, recorded_s + k1904, 600, 1800))),
       recorded_s * 1000, 3.0},
      {"v1 faststart", box("moov", box("trak", "") + box("mvhd", mvhd(1, 0, 1000, 4500))) + box("mdat", "xxxx"),
       std::nullopt, 4.5},
      {"time scale 0", box("moov", box("mvhd", mvhd(0, recorded_s + k1904, 0, 1800))), recorded_s * 1000,
       std::nullopt},
      // A 64-bit size box before moov.
      {"size 1", be32(1) + "free" + be64(24) + std::string(8, 'z') + box("moov", box("mvhd", mvhd(0, 0, 10, 20))),
       std::nullopt, 2.0},
      // Size 0 runs to the end: moov is the last box.
      {"size 0", box("ftyp", "mp42") + be32(0) + "moov" + box("mvhd", mvhd(0, 0, 1, 7)), std::nullopt, 7.0},
      {"truncated moov", box("ftyp", "mp42") + be32(500) + "moov" + box("mvhd", mvhd(0, 0, 1, 7)), std::nullopt,
       std::nullopt},
      {"short mvhd", box("moov", box("mvhd", std::string(10, '\0'))), std::nullopt, std::nullopt},
      {"version 2", box("moov", box("mvhd", std::string(1, '\2') + std::string(31, '\0'))), std::nullopt,
       std::nullopt},
      {"size below header", be32(4) + "moov" + std::string(40, '\0'), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path p = home.root() / (std::string(c.name) + ".mov");
    write(p, c.bytes);
    auto info = edits::movie_info(p);
    EXPECT_EQ(info.recorded, c.recorded) << c.name;
    EXPECT_EQ(info.seconds, c.seconds) << c.name;
  }
  EXPECT_FALSE(edits::movie_info(home.root() / "missing.mov").seconds);
}

TEST_F(ClipsFolder, WalksFourLevelsSkipsHiddenItemsAndGroupsByTopFolder) {
  write(clips / "a/b/c/d/x.mov", "", 1000);
  write(clips / "a/b/c/d/e/deep.mov", "", 1000);
  write(clips / ".DS_Store", "");
  write(clips / "._IMG.mov", "");
  write(clips / ".cache/hidden.mov", "");
  write(clips / "Trip/day 1/a.mov", "", 3000);
  write(clips / "Trip/b.MOV", "", 3000);
  write(clips / "Trip/x.WebM", "", 2000);
  write(clips / "Trip/x.mpg", "");
  write(clips / "Trip/x.avi", "");
  write(clips / "loose.mkv", "", 500);
  std::vector<edits::Found> found;
  edits::video_files_under(clips, "", 4, found);
  std::set<std::string> names;
  for (const auto& f : found) names.insert(f.relative);
  EXPECT_EQ(names, (std::set<std::string>{"a/b/c/d/x.mov", "Trip/day 1/a.mov", "Trip/b.MOV", "Trip/x.WebM",
                                          "loose.mkv"}));

  auto groups = edits::footage_in(clips);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].first, "Trip");
  // Same millisecond: by name.
  ASSERT_EQ(groups[0].second.size(), 3u);
  EXPECT_EQ(groups[0].second[0].name, "Trip/x.WebM");
  EXPECT_EQ(groups[0].second[1].name, "Trip/b.MOV");
  EXPECT_EQ(groups[0].second[2].name, "Trip/day 1/a.mov");
  EXPECT_EQ(groups[1].first, "a");
  EXPECT_EQ(groups[2].first, "");
  // No moov: the modification time and no length.
  EXPECT_EQ(groups[2].second[0].recorded, 500'000);
  EXPECT_EQ(groups[2].second[0].seconds, 0.0);

  auto by_time = edits::clip_files_in();
  ASSERT_EQ(by_time.size(), 5u);
  EXPECT_EQ(by_time.back().first, "loose.mkv");
  EXPECT_EQ(clips_watch::scan().size(), 5u);
  auto summary = std::get<edits::FolderSummary>(edits::folder_summary(clips, "none", "Trip"));
  EXPECT_EQ(summary.clips, 3u);
  EXPECT_EQ(summary.about, "");
  EXPECT_EQ(std::get<std::string>(edits::folder_summary(clips, "none", "day 1")), "none");
  EXPECT_FALSE(edits::batch_summary("", {"gone.mov"}));
  EXPECT_EQ(edits::batch_summary("", {"loose.mkv"})->clips, 1u);
}

TEST_F(ClipsFolder, LinksBackAndLoopsEndAndListEachVideoOnce) {
  for (const char* clip : {"x.mov", "Trip/a.mov", "Trip/day/b.mov", "P/p.mov", "Q/q.mov", "X/Y/Z/W/v.mov"})
    write(clips / clip, "", 1000);
  const std::pair<const char*, const char*> links[] = {
      {"Trip/self", "."}, {"Trip/up", ".."},     {"Trip/day/top", "../.."},  // back up the tree
      {"P/toQ", "../Q"},  {"Q/toP", "../P"},                                // two folders in a loop
      {"A/B/toX", "../../X"},  // X met deeper first must still be walked to its own depth
  };
  for (const auto& [at, to] : links) {
    fs::create_directories((clips / at).parent_path());
    fs::create_directory_symlink(to, clips / at);
  }
  // Before, each of these multiplied the walk: 30^5 folders.
  for (int i = 0; i < 30; ++i) fs::create_directory_symlink(".", clips / ("here" + std::to_string(i)));

  std::vector<edits::Found> found;
  edits::video_files_under(clips, "", 4, found);
  std::multiset<std::string> names;
  for (const auto& f : found) names.insert(f.full.filename().string());
  EXPECT_EQ(names, (std::multiset<std::string>{"x.mov", "a.mov", "b.mov", "p.mov", "q.mov", "v.mov"}));
  EXPECT_EQ(clips_watch::scan().size(), 6u);

  // With a bound it stops as soon as it is passed.
  std::vector<edits::Found> bounded;
  edits::video_files_under(clips, "", 4, bounded, 2);
  EXPECT_EQ(bounded.size(), 3u);
}

TEST_F(ClipsFolder, TiesBetweenFoldersKeepTheWalkOrder) {
  write(clips / "one/a.mov", "", 1000);
  write(clips / "two/a.mov", "", 1000);
  std::vector<edits::Found> walk;
  edits::video_files_under(clips, "", 4, walk);
  auto groups = edits::footage_in(clips);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first + "/a.mov", walk[0].relative);
}

TEST_F(ClipsFolder, DurationAndDaySpanTexts) {
  struct Case {
    double seconds;
    const char* phrase;
  } cases[] = {{89.4, ", about 89 sec"}, {89.5, ", about 2 min"}, {149, ", about 2 min"},
               {150, ", about 3 min"},   {0.4, ""},              {0.5, ", about 1 sec"}};
  for (const auto& c : cases) EXPECT_EQ(edits::duration_phrase({{"a", 0, c.seconds}}), c.phrase) << c.seconds;
  const int64_t march3 = 1'709'424'000'000;  // 3 Mar 2024 00:00 UTC
  EXPECT_EQ(edits::recorded_span({{"a", march3, 0}, {"b", march3 + 3'600'000, 0}}), "3 Mar");
  EXPECT_EQ(edits::recorded_span({{"a", march3 + 2 * 86'400'000, 0}, {"b", march3, 0}}), "3 Mar to 5 Mar");
  EXPECT_EQ(edits::clip_count_phrase(1), "1 clip");
  EXPECT_EQ(edits::clip_count_phrase(3), "3 clips");
}

TEST_F(ClipsFolder, FolderFollowsTheVideosDirAndNeverGoesRelative) {
  EXPECT_TRUE(edits::clip_files_in().empty());  // no folder yet: empty, no error
  testsupport::write_file(home.root() / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(edits::clips_dir(), home.root() / "Filme/Quillet/Clips");
  EXPECT_EQ(edits::exports_dir(), home.root() / "Filme/Quillet/Exports");
  unsetenv("HOME");
  EXPECT_TRUE(edits::clips_dir().is_absolute()) << edits::clips_dir();
  setenv("HOME", home.root().c_str(), 1);
}

TEST_F(ClipsFolder, RevealMakesBothFoldersAndHandsTheOpenerOnePath) {
  // A folder name a shell would read as commands.
  testsupport::write_file(home.root() / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/My $(touch pwned); Videos\"\n");
  const fs::path bin = home.root() / "bin";
  testsupport::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$HOME/opened\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = getenv("PATH");
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  edits::reveal_clips();
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(fs::is_directory(edits::clips_dir()));
  EXPECT_TRUE(fs::is_directory(edits::exports_dir()));
  EXPECT_EQ(testsupport::slurp(home.root() / "opened"), "1\n" + edits::clips_dir().string() + "\n");
  EXPECT_FALSE(fs::exists(home.root() / "pwned"));
}

}  // namespace
