// Local clock and day labels of epoch-ms times.
#include <locale.h>
#include <time.h>

#include <optional>

#include "storage/notes/notes.h"

namespace storage {
namespace {

// The local calendar fields of an epoch-ms time, or none when the time lies
// before year 1 or the C library cannot represent it.
std::optional<struct tm> local_fields(int64_t ms) {
  if (ms < 0 && ms / 1000 < -62'135'596'800) return std::nullopt;
  time_t secs = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  struct tm local {};
  if (!localtime_r(&secs, &local)) return std::nullopt;
  return local;
}

}  // namespace

std::string local_label(int64_t ms, const char* format) {
  auto local = local_fields(ms);
  if (!local) return {};
  char buf[64];
  size_t n = strftime(buf, sizeof buf, format, &*local);
  return std::string(buf, n);
}

std::string english_label(int64_t ms, const char* format) {
  auto local = local_fields(ms);
  if (!local) return {};
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char buf[64];
  size_t n = c_locale ? strftime_l(buf, sizeof buf, format, &*local, c_locale) : strftime(buf, sizeof buf, format, &*local);
  return std::string(buf, n);
}

std::string time_label(int64_t ms) { return local_label(ms, "%H:%M"); }

// English month names whatever the locale: prompts and lists read "7 Mar".
std::string day_label(int64_t ms) { return english_label(ms, "%-d %b"); }

}  // namespace storage
