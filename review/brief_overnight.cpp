// The overnight review's part in the morning brief.
#include "review/brief_overnight.h"

#include <fmt/format.h>

#include "core/text.h"
#include "review/dream.h"
#include "review/ready_title.h"

namespace briefing {

std::optional<std::string> slept_line(const storage::Storage& store, int64_t now) {
  const dream::Report r = dream::report(store);
  if (r.ended_at < 1 || r.ended_at < now - 64'800'000) return std::nullopt;
  std::vector<std::string> titles;
  for (const auto& m : r.made)
    if (auto title = dream::ready_title(m); title && !title->empty()) titles.push_back(std::move(*title));
  if (titles.empty()) return std::nullopt;
  const size_t shown = std::min<size_t>(titles.size(), 3);
  return fmt::format("{} ready for you: {}{}", titles.size(),
                     fmt::join(titles.begin(), titles.begin() + static_cast<std::ptrdiff_t>(shown), ", "),
                     titles.size() > 3 ? ", and more" : "");
}

}  // namespace briefing
