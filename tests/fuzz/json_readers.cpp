// The strict JSON readers and the lenient reader of model replies, on any
// bytes: no throw, the two strict readers agree, what they accept is
// written back as text they accept again to the same value, and whatever
// the lenient reader finds is within the depth cap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = jsonx::parse_strict(text);
  auto ordered = jsonx::parse_strict_ordered(text);
  FUZZ_CHECK(strict.has_value() == ordered.has_value(), "the strict readers disagree");
  if (strict) {
    auto written = jsonx::dump_checked(*strict);
    FUZZ_CHECK(written.has_value(), "an accepted value cannot be written");
    auto again = jsonx::parse_strict(*written);
    FUZZ_CHECK(again && *again == *strict, "an accepted value does not read back the same");
    auto written_ordered = jsonx::dump_checked(*ordered);
    FUZZ_CHECK(written_ordered.has_value(), "an accepted ordered value cannot be written");
    auto again_ordered = jsonx::parse_strict_ordered(*written_ordered);
    FUZZ_CHECK(again_ordered && *again_ordered == *ordered, "an accepted ordered value does not read back the same");
    auto lenient = jsonx::parse_lenient(text);
    FUZZ_CHECK(lenient && *lenient == *strict, "the lenient reader misreads a strict value");
  } else {
    FUZZ_CHECK(!strict.error().empty(), "a refusal without a reason");
  }
  if (auto lenient = jsonx::parse_lenient(text)) {
    // Within the cap: the strict reader takes the written value back.
    auto written = jsonx::dump_checked(*lenient);
    FUZZ_CHECK(written.has_value(), "a lenient value cannot be written");
    auto again = jsonx::parse_strict(*written);
    FUZZ_CHECK(again && *again == *lenient, "a lenient value is beyond the cap or does not read back");
  }
  return 0;
}
