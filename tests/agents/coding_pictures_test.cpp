// Pictures of a job's change: changed pages drawn by a real headless
// Chromium and changed picture files, handed to a recording Library.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>

#include "core/base64.h"
#include "core/log.h"
#include "tests/agents/coding_fixture.h"

namespace {

using namespace coding_test;

struct PictureBench : CodingBench {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> added;  // name, bytes
  std::vector<std::string> removed;
  fs::path wt = root / "wt";

  PictureBench() {
    coding::set_library({.list = [](std::string_view) -> Result<std::vector<coding::LibraryItem>> {
                           return std::vector<coding::LibraryItem>{{"old-1", "page.png"}, {"old-2", "other.png"}};
                         },
                         .remove =
                             [this](std::string_view, std::string_view id) -> Result<void> {
                               std::lock_guard lock(m);
                               removed.emplace_back(id);
                               return {};
                             },
                         .add = [this](std::string_view, std::string_view name, std::string_view b64) -> Result<void> {
                           std::lock_guard lock(m);
                           added.emplace_back(name, *base64::decode(b64));
                           return {};
                         }});
    fs::create_directories(wt);
    sh_git(wt, {"init", "-q"});
    testsupport::write_file(wt / "README", "x");
    sh_git(wt, {"add", "README"});
    sh_git(wt, {"commit", "-q", "-m", "first"});
  }
  ~PictureBench() override { coding::set_library({}); }
  // A picture file's bytes: a PNG signature and a marker.
  static std::string png(const std::string& marker) { return std::string("\x89PNG\r\n\x1a\n", 8) + marker; }
};

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}

TEST_F(PictureBench, PagesAreDrawnAtTwiceTheirDeclaredSize) {
  testsupport::write_file(wt / "page.html",
                          R"(<html><head><meta name="picture-size" content=" 1280 × 800 "></head><body>Hi</body></html>)");
  testsupport::write_file(wt / "a#b.html",
                          R"(<html><head><meta name="picture-size" content="300x200"></head><body>B</body></html>)");
  testsupport::write_file(wt / "nosize.html", "<p>no size</p>");
  testsupport::write_file(wt / "old.htm", R"(<meta name="picture-size" content="300x200">)");
  auto kept = coding::draw_pages("a1", wt.string(), std::nullopt);
  EXPECT_EQ(kept, (std::vector<std::string>{"a#b.png", "page.png"}));
  ASSERT_EQ(added.size(), 2u);
  const std::string& page = added[1].second;
  ASSERT_GT(page.size(), 24u);
  EXPECT_EQ(page.substr(1, 3), "PNG");
  EXPECT_EQ(be32(page, 16), 2560u);
  EXPECT_EQ(be32(page, 20), 1600u);
  EXPECT_EQ(be32(added[0].second, 16), 600u);
  // Only the item of that name that was there before is replaced.
  EXPECT_EQ(removed, std::vector<std::string>{"old-1"});
}

TEST_F(PictureBench, TwelvePicturesAtMostAndNoneFromOutsideTheWorktree) {
  for (int i = 0; i < 13; ++i) testsupport::write_file(wt / fmt::format("p{:02}.png", i), png(std::to_string(i)));
  EXPECT_EQ(coding::draw_pages("a1", wt.string(), std::nullopt).size(), 12u);
  EXPECT_EQ(added.back().first, "p11.png");

  added.clear();
  testsupport::write_file(root / ".ssh/id_ed25519", "SECRET KEY");
  fs::create_symlink(root / ".ssh/id_ed25519", wt / "a.png");
  vlog::Capture log;
  auto kept = coding::draw_pages("a1", wt.string(), std::nullopt);
  EXPECT_EQ(kept.size(), 11u);
  EXPECT_EQ(kept.front(), "p00.png");
  for (const auto& [name, bytes] : added) EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << name;
  EXPECT_NE(log.text().find("[coding] picture a.png not kept: "), std::string::npos) << log.text();
}

TEST_F(PictureBench, NothingChangedTouchesNothing) {
  EXPECT_TRUE(coding::draw_pages("a1", wt.string(), std::nullopt).empty());
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(removed.empty());
}

}  // namespace
