#pragma once
// Redaction of secrets and sensitive identifiers from text that is stored
// (scrub), sent to a language model (scrub_outgoing) or handed to another
// AI tool (scrub_secrets).
//
// Every pattern is compiled once, on first use, and shared by all threads.
// Input that is not valid UTF-8 is sanitised first (ill-formed sequences
// become U+FFFD), so offsets and the output are always well-formed.
//
// Redaction fails closed: when a pattern stops at a resource limit the text
// has not been proved clean, so none of it is returned, only the marker of
// kUnchecked in its place.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrub {

// A byte range [first, second) of the text.
using Range = std::pair<size_t, size_t>;

// The kind of a text whose redaction could not finish.
inline constexpr std::string_view kUnchecked = "could not be checked";

struct Redacted {
  std::string text;                // with "[REDACTED:<kind>]" for every removed span
  std::vector<std::string> kinds;  // one per removed span, in text order
  // False when the redaction could not finish: text is then only the
  // marker of kUnchecked, none of the input, and kinds is {kUnchecked}.
  bool checked = true;
};

Redacted scrub(std::string_view text);

// The stricter pass for model input: scrub, then credential values (after
// a colon, an equals sign, or a plain "is" or "was" when the value looks
// like a secret), codes after code phrases, long hex, PAN and IBAN numbers,
// e-mail addresses (also with a full-width at sign, or spelled "jane at
// example dot org") and phone or long numbers. A text that could not be checked comes back as
// the marker of kUnchecked alone.
std::string scrub_outgoing(std::string_view text);

// A text for a model built of pieces (a prompt's notes, its headings, its
// clock line), each passed through scrub_outgoing on its own, so that a
// label in one piece never reaches into the next: a code's word at the end
// of a note leaves the clock line after it whole. Only scrub_pieces makes
// one; the model's road sends it as it is.
class Scrubbed {
 public:
  const std::string& text() const { return text_; }

 private:
  friend Scrubbed scrub_pieces(const std::vector<std::string_view>& pieces);
  std::string text_;
};
Scrubbed scrub_pieces(const std::vector<std::string_view>& pieces);

// The secret steps of scrub_outgoing without its masking of addresses and
// numbers: what another AI tool may be handed at any export level is
// scrubbed of secrets as well as what goes to our own model.
std::string scrub_secrets(std::string_view text);

// The first kind of secret the text holds ("aws_key", "card_number",
// "high_entropy", "hex_secret", ...), if any.
std::optional<std::string> secret_kind(std::string_view text);

// The kind of identity or bank document the text shows ("aadhaar_card",
// "pan_or_tax_document", "passport", "social_security_number", "voter_id",
// "driving_licence", "bank_statement", "payslip"), if any.
std::optional<std::string> sensitive_document_kind(std::string_view text);

// Span finders used by scrub (exposed for tests).
std::vector<Range> file_name_spans(std::string_view text);
std::vector<Range> card_number_spans(std::string_view text);
std::vector<Range> aadhaar_spans(std::string_view text);
std::vector<Range> high_entropy_spans(std::string_view text);

// What only looks like a secret and stays readable on every road: a commit
// id, a named digest, a build's counts, a GPIO pin, an HTTP status, an
// ISBN, an invoice, order or tracking number, an address or key called
// public, a version, an issue number, a password policy's numbers, "no
// password". Sorted by start; they may overlap.
std::vector<Range> look_alike_spans(std::string_view text);

// Whether one of the keywords occurs, lower-cased, within 48 bytes either
// side of [start, end) (the window widened to whole characters).
bool near_keyword(std::string_view text, size_t start, size_t end, std::span<const std::string_view> keywords);

// Checksums (exposed for tests): digits only, most significant first.
bool luhn_valid(std::string_view digits);
bool verhoeff_valid(std::string_view digits);

}  // namespace scrub
