#pragma once
// A composite answer the Settings page reads: the X reading summary. The
// writer puts the keys in their fixed order, absent values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace commands {

struct XSummary {
  int64_t posts = 0;
  int64_t bookmarked = 0;
  int64_t liked = 0;
  int64_t mine = 0;
  int64_t authors = 0;
  std::vector<std::pair<std::string, int64_t>> by_surface;
  std::optional<std::string> my_handle;
  std::optional<std::string> collecting;
  std::optional<int64_t> last_read_at;
  std::vector<std::pair<std::string, int64_t>> by_platform;
  std::optional<std::string> linkedin_handle;
};

jsonx::ordered_json x_summary_json(const XSummary& s);

}  // namespace commands
