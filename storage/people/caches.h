#pragma once
// What the people store keeps in memory for the life of a Storage handle:
// the set of people the user knows, and the blurbs already indexed.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace storage {

class Storage;

struct PeopleCaches {
  // Taken only while the database lock is held, never the other way round.
  std::mutex known_mutex;
  std::optional<int64_t> known_at_ns;  // monotonic; none until first computed
  std::set<std::string> known;

  // Person id to the hash of the blurb last written to the vector index.
  // Taken on its own, never with the database lock.
  std::mutex indexed_mutex;
  std::map<std::string, uint64_t, std::less<>> indexed;
};

PeopleCaches& people_caches(const Storage& store);

}  // namespace storage
