#pragma once
// The notes, call cards and finished meeting notes listed by time, as the
// assistant's recent-notes tool reads them, until that store arrives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace storage {

class Storage;

struct RecentNote {
  std::string kind;  // "note", "card" or "meeting"
  std::string id;
  std::string title;
  std::string body;
  std::vector<std::string> people;
  int64_t created_at = 0;
};

// placeholder: the items created since `since`, newest first, at most limit.
Result<std::vector<RecentNote>> recent_notes(const Storage& store, int64_t since, size_t limit);

}  // namespace storage
