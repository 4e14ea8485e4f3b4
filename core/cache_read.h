#pragma once
// Reading parts of files into the system's file cache with several readers
// at once. A single reader leaves the disk idle between one read and the
// next, so a large file came in at a tenth of what the disk gives to a few
// readers side by side. Header-only: the vector engine, which links nothing
// of the program's, uses it too.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace cache_read {

struct Range {
  int fd = -1;  // open for reading, and left open
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Readers for the start-up's read-ahead: past four the disk gave little
// more, and the first question's own reads need it too.
inline constexpr size_t kReaders = 4;

// Reads every range with up to `readers` threads (the caller's among them),
// in pieces handed out in the ranges' order, so the first ranges are in the
// cache first. Where a file ends early or cannot be read, the rest of that
// piece is passed over. The bytes read.
inline uint64_t read(const std::vector<Range>& ranges, size_t readers = kReaders) {
  constexpr uint64_t kPiece = uint64_t{1} << 20;
  struct Piece {
    int fd;
    uint64_t at;
    size_t length;
  };
  std::vector<Piece> pieces;
  for (const auto& r : ranges)
    for (uint64_t off = 0; off < r.length; off += kPiece)
      pieces.push_back({r.fd, r.offset + off, static_cast<size_t>(std::min(kPiece, r.length - off))});
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> done{0};
  auto work = [&] {
    std::vector<char> buf(static_cast<size_t>(kPiece));
    for (size_t i; (i = next.fetch_add(1)) < pieces.size();) {
      const Piece& p = pieces[i];
      size_t got = 0;
      while (got < p.length) {
        const ssize_t n = ::pread(p.fd, buf.data(), p.length - got, static_cast<off_t>(p.at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      done += got;
    }
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < std::min(readers, pieces.size()); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer readers: the same bytes, later
    }
  }
  work();
  for (auto& h : helpers) h.join();
  return done.load();
}

}  // namespace cache_read
