// Reading parts of files into the system's cache with several readers:
// every byte asked for is read once, whatever the number of readers, and
// ranges past a file's end or of a file that cannot be read give what there
// is.
#include "core/cache_read.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

// The pages of [0, size) of the file that the system holds in its cache.
size_t cached_pages(int fd, size_t size) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 0;
  std::vector<unsigned char> in((size + page - 1) / page);
  size_t n = 0;
  if (::mincore(map, size, in.data()) == 0)
    for (unsigned char c : in) n += c & 1;
  ::munmap(map, size);
  return n;
}

TEST(CacheRead, ReadsEachRangeOnceWithAnyNumberOfReaders) {
  TempDir d;
  const size_t big_size = (size_t{7} << 19) + 123;  // three and a half pieces and a bit
  {
    std::ofstream(d.path / "big", std::ios::binary) << std::string(big_size, 'b');
    std::ofstream(d.path / "small", std::ios::binary) << std::string(10, 's');
  }
  const int big = ::open((d.path / "big").c_str(), O_RDONLY | O_CLOEXEC);
  const int small = ::open((d.path / "small").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(big, 0);
  ASSERT_GE(small, 0);
  const std::vector<cache_read::Range> ranges = {
      {big, 0, big_size},
      {big, 1000, size_t{2} << 20},
      {small, 0, 10},
      {small, 5, 100},  // past the end: the five bytes there are
      {small, 50, 10},  // wholly past the end
      {small, 3, 0},
      {-1, 0, 4096},  // a file that cannot be read
  };
  const uint64_t want = big_size + (uint64_t{2} << 20) + 10 + 5;
  for (size_t readers : {1, 2, 4, 64}) {
    SCOPED_TRACE(readers);
    ::fdatasync(big);
    ASSERT_EQ(::posix_fadvise(big, 0, 0, POSIX_FADV_DONTNEED), 0);
    EXPECT_EQ(cache_read::read(ranges, readers), want);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(cached_pages(big, big_size), (big_size + page - 1) / page);
  }
  EXPECT_EQ(cache_read::read({}), 0u);
  ::close(big);
  ::close(small);
}

}  // namespace
