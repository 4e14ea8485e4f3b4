#pragma once
// The command surface's test of whether a name is someone other than the
// user, until the command surface arrives, and the memory-edge reading of
// the people store, until that store's edges arrive.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// placeholder: false for an empty name, "you", a name ending in "(you)", or
// one whose first word is the user's lower-cased first name; true otherwise.
bool is_other_person(std::string_view user_first_name, std::string_view name);

namespace storage {

class Storage;

// One memory edge as read for ranking, with its strength at reading time.
struct MemoryEdge {
  std::string src_kind, src_id, dst_kind, dst_id, relation;
  double strength = 0;
  int64_t reinforced = 0;
  int64_t last_seen_at = 0;
};

// placeholder: the edges at a node, strongest first; none until the people
// store's memory edges arrive.
std::vector<MemoryEdge> edges_touching(const Storage& store, std::string_view kind, std::string_view id, int64_t now);

}  // namespace storage
