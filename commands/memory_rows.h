#pragma once
// Memory hits as the plain-text rows an Ask prompt quotes, and recent
// messages as the lines the messages answer reads out.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_search.h"

namespace storage {
class Storage;
}

namespace commands {

// One hit by its kind; events carry their row number.
std::string hit_row(const memory_search::MemoryHit& hit, size_t row, const std::vector<std::string>& terms,
                    size_t size, bool with_day);

// Other kinds first, then the numbered event rows, each event enriched with
// what the same window showed moments before or after.
std::string memory_rows(const storage::Storage& db, const std::vector<memory_search::MemoryHit>& hits,
                        std::string_view query, size_t size);
// The same rows one by one, as memory_rows joins them with blank lines.
std::vector<std::string> memory_row_list(const storage::Storage& db, const std::vector<memory_search::MemoryHit>& hits,
                                         std::string_view query, size_t size);

struct MessageLine {
  std::string sender;
  std::string place;
  std::string text;
};
// "{sender}: {text}" when the place goes without saying, else "{sender} on
// {place}: {text}"; texts over 90 bytes cut with "…".
std::vector<std::string> message_lines(const std::vector<MessageLine>& messages, bool place_named);

}  // namespace commands
