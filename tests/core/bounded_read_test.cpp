// Reading files other programs wrote: what is refused (pipes, devices,
// links when asked, files past the limit, /proc files that claim to be
// empty) and what comes back whole or cut.
#include "core/bounded_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using bounded_read::Links;

using testsupport::TempDir;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(BoundedRead, TakesOnlyRegularFilesWithinTheLimit) {
  TempDir d;
  write(d.path / "ten", "0123456789");
  fs::create_symlink(d.path / "ten", d.path / "link");
  ASSERT_EQ(::mkfifo((d.path / "pipe").c_str(), 0600), 0);  // nobody writes: a blocking open would hang
  struct Case {
    fs::path file;
    size_t limit;
    Links links;
    std::string whole;  // "!" + the error's start when refused
    std::string first;
  } cases[] = {
      {d.path / "ten", 10, Links::follow, "0123456789", "0123456789"},
      {d.path / "ten", 9, Links::follow, "!longer than 9 bytes", "012345678"},
      {d.path / "link", 10, Links::follow, "0123456789", "0123456789"},
      {d.path / "link", 10, Links::refuse, "!Too many levels of symbolic links", "!Too many levels"},
      {d.path / "pipe", 10, Links::follow, "!not a regular file", "!not a regular file"},
      {"/dev/zero", 10, Links::follow, "!not a regular file", "!not a regular file"},
      {d.path / "missing", 10, Links::follow, "!No such file or directory", "!No such file"},
      // Says it is empty, then reads on for gigabytes.
      {"/proc/self/pagemap", 4096, Links::follow, "!longer than 4096 bytes", std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string() + " limit " + std::to_string(c.limit));
    auto w = bounded_read::whole(c.file, c.limit, c.links);
    auto f = bounded_read::first(c.file, c.limit, c.links);
    if (c.whole.starts_with("!")) {
      ASSERT_FALSE(w);
      EXPECT_TRUE(w.error().starts_with(c.whole.substr(1))) << w.error();
    } else {
      ASSERT_TRUE(w) << w.error();
      EXPECT_EQ(*w, c.whole);
    }
    if (c.first.starts_with("!")) {
      ASSERT_FALSE(f);
      EXPECT_TRUE(f.error().starts_with(c.first.substr(1))) << f.error();
    } else if (c.file == "/proc/self/pagemap") {
      ASSERT_TRUE(f) << f.error();
      EXPECT_EQ(f->size(), c.limit);
    } else {
      ASSERT_TRUE(f) << f.error();
      EXPECT_EQ(*f, c.first);
    }
  }
}

}  // namespace
