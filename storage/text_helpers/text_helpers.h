#pragma once
// Small text rules the stores share to turn text into what they store,
// index or compare: words, lines, names in window titles, fact lines.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace storage {

// Lower-cased words: runs of ASCII letters and digits, the ASCII apostrophe,
// and above U+00A9 any letter or any number above U+00B1 (U+2019 splits).
std::vector<std::string> lowercase_words(std::string_view text);
// Pieces between separators, trimmed, empty ones dropped.
std::vector<std::string> split_trimmed(std::string_view text, char separator);
// Trimmed non-empty lines that are not a call window's control labels.
std::vector<std::string> content_lines(std::string_view text);
// The meeting name of a "Meet - name" window title; none without a name
// or when the name is a meeting code.
std::optional<std::string> meet_title_name(std::string_view title);
// The names of a title that lists two or more people ("A and B", "A, B & C");
// empty when it is not such a list.
std::vector<std::string> names_in_title(std::string_view title);
// "fact type: value" for every fact that is not tentative, in the given
// order; facts are (fact type, value, confidence).
std::vector<std::string> person_fact_lines(const std::vector<std::tuple<std::string, std::string, std::string>>& facts);
// The file-system paths of "file:" addresses (and plain paths), in order;
// addresses without a path are skipped.
std::vector<std::string> chosen_paths(const std::vector<std::string>& urls);

}  // namespace storage
