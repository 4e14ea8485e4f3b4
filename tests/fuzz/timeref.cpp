// The time phrase of a question, on any bytes and any moment from 1970 to
// 2106 in a few time zones: no crash, a window runs forward (start before
// end), and the question left over stays well-formed UTF-8.
#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/text.h"
#include "core/timeref.h"
#include "tests/fuzz/check.h"

namespace {

// Zones with whole, half and quarter hours, both hemispheres' daylight
// saving, and a half-hour shift.
constexpr std::array<const char*, 6> kZones = {"UTC", "Asia/Kolkata", "America/New_York", "Europe/Berlin",
                                               "Australia/Lord_Howe", "Asia/Kathmandu"};

void use_zone(const char* zone) {
  static const char* current = nullptr;
  if (current == zone) return;
  setenv("TZ", zone, 1);
  tzset();
  current = zone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t seconds = 0;
  std::memcpy(&seconds, data, 4);
  use_zone(kZones[data[4] % kZones.size()]);
  std::string_view question(reinterpret_cast<const char*>(data + 5), size - 5);
  const int64_t now_ms = static_cast<int64_t>(seconds) * 1000;
  auto timed = timeref::window_for_question(question, now_ms);
  if (timed.window) {
    FUZZ_CHECK(timed.window->start_ms < timed.window->end_ms, "a window that does not run forward");
    FUZZ_CHECK(!timed.window->phrase.empty(), "a window without its phrase");
  }
  if (text::is_valid_utf8(question))
    FUZZ_CHECK(text::is_valid_utf8(timed.question), "the question left over is not UTF-8");
  return 0;
}
