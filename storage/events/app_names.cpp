// Application names as captured: invisible direction marks and surrounding
// white space are not part of the name.
#include <string>
#include <string_view>

#include "core/text.h"
#include "storage/events/events.h"
#include "storage/storage.h"

namespace storage {
namespace {

// The UTF-8 length of a direction mark or byte-order mark at s[i], or 0:
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069, U+FEFF.
size_t mark_at(std::string_view s, size_t i) {
  if (i + 3 > s.size()) return 0;
  auto b0 = static_cast<unsigned char>(s[i]);
  auto b1 = static_cast<unsigned char>(s[i + 1]);
  auto b2 = static_cast<unsigned char>(s[i + 2]);
  bool mark = (b0 == 0xE2 && b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
              (b0 == 0xE2 && b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) || (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF);
  return mark ? 3 : 0;
}

}  // namespace

std::string strip_direction_marks(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    if (size_t n = mark_at(name, i)) {
      i += n;
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

std::string clean_app_name(std::string_view name) { return text::trim(strip_direction_marks(name)); }

}  // namespace storage
