#pragma once
// Number masking of the export policy. (`export` is a C++ keyword, hence the
// trailing underscore.)
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace export_ {

// How much of a text may leave the app: withheld, masked or kept.
enum class ExportPolicy { minimal, standard, full };

// The stored setting: exactly "minimal" or "full", anything else (other
// words, other letter case, no row) standard.
ExportPolicy read_policy(const std::optional<std::string>& stored);
// "minimal", "standard" or "full".
std::string_view policy_name(ExportPolicy policy);

// The text as the policy lets it leave: blank gives "" at every level;
// otherwise secrets are scrubbed first (scrub::scrub_secrets), then minimal gives "[withheld]",
// standard masks e-mail addresses, handles and numbers, full keeps it.
std::string apply_policy(std::string_view text, ExportPolicy policy);

// Where the text holds the memory tools' refs to an item ("ref: note:9e9f…"),
// the kind and id of each: the program's own text, which an AI tool quotes
// back to read the item.
std::vector<std::pair<size_t, size_t>> ref_spans(std::string_view text);

// The text without U+00A0 and the bidirectional marks U+202A..U+202E.
std::string strip_invisible(std::string_view text);

// Masks numbers of 7 or more digits as "[number ending NN]" (phone_aware
// off: every such number that is not a date). A date, a time or both ("2027-01-03
// 09:00:01") and a hexadecimal number ("0x80070005") are never masked. With phone_aware on,
// phone-like numbers get "[number ending NN]" and every other such number
// "[long number ending NN]"; digits glued to a word or an id stay.
// What only looks like a secret (scrub::look_alike_spans: an ISBN, an order
// or tracking number, a version) stays as written.
std::string mask_numbers(std::string_view text, bool phone_aware);
// The same with those spans already found in the text (byte ranges).
std::string mask_numbers(std::string_view text, bool phone_aware, const std::vector<std::pair<size_t, size_t>>& keep);

}  // namespace export_
