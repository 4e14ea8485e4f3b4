// Redaction of stored text, the secret steps shared with other AI tools and
// the outgoing scrub, on any bytes: the output
// is well-formed UTF-8, never longer than the (sanitised) input plus the
// markers put in, one kind per marker, and a text that could not be checked
// gives the marker alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/scrub.h"
#include "core/text.h"
#include "tests/fuzz/check.h"

namespace {

size_t count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Every marker the outgoing pass writes begins with one of these, and none
// is longer than kLongestMarker.
constexpr std::string_view kOutgoingOpeners[] = {"[REDACTED:", "[redacted]", "[email]", "[phone ending",
                                                 "[long number ending", "[number ending"};
constexpr size_t kLongestMarker = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string clean = text::sanitize_utf8(input);

  scrub::Redacted r = scrub::scrub(input);
  FUZZ_CHECK(text::is_valid_utf8(r.text), "scrub wrote ill-formed UTF-8");
  if (!r.checked) {
    FUZZ_CHECK(r.text == "[REDACTED:" + std::string(scrub::kUnchecked) + "]", "an unchecked text leaks");
  } else {
    size_t markers = 0;
    for (const auto& kind : r.kinds) markers += kind.size() + 11;  // "[REDACTED:" + kind + "]"
    FUZZ_CHECK(r.text.size() <= clean.size() + markers, "scrub wrote more than the input and its markers");
    const size_t found = count(r.text, "[REDACTED:");
    FUZZ_CHECK(found >= r.kinds.size() && found <= count(clean, "[REDACTED:") + r.kinds.size(),
               "scrub's kinds do not match its markers");
    if (r.kinds.empty()) FUZZ_CHECK(r.text == clean, "scrub changed a text it found nothing in");
  }

  // What another AI tool is handed: the outgoing pass's secret steps alone.
  const std::string shared = scrub::scrub_secrets(input);
  FUZZ_CHECK(text::is_valid_utf8(shared), "scrub_secrets wrote ill-formed UTF-8");
  size_t shared_opened = 0;
  for (std::string_view o : kOutgoingOpeners) shared_opened += count(shared, o);
  FUZZ_CHECK(shared.size() <= clean.size() + shared_opened * kLongestMarker,
             "scrub_secrets wrote more than the input and its markers");

  std::string out = scrub::scrub_outgoing(input);
  FUZZ_CHECK(text::is_valid_utf8(out), "scrub_outgoing wrote ill-formed UTF-8");
  size_t opened = 0;
  for (std::string_view o : kOutgoingOpeners) opened += count(out, o);
  FUZZ_CHECK(out.size() <= clean.size() + opened * kLongestMarker,
             "scrub_outgoing wrote more than the input and its markers");
  return 0;
}
