#include "storage/placeholders_resolution.h"

#include <algorithm>

#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace resolution {

bool quote_matches_request(std::string_view a, std::string_view b) {
  auto wa = storage::content_words(a);
  if (wa.empty()) return false;
  auto wb = storage::content_words(b);
  size_t common = std::count_if(wa.begin(), wa.end(), [&](const std::string& w) { return wb.count(w) > 0; });
  double share_a = static_cast<double>(common) / static_cast<double>(wa.size());
  double share_b = wb.empty() ? 0.0 : static_cast<double>(common) / static_cast<double>(wb.size());
  return std::max(share_a, share_b) >= 0.5;
}

}  // namespace resolution
