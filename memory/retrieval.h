#pragma once
// Shared pieces of remembering: fusing the three scores of each event found
// (recency, vector similarity, keyword score) into one, cutting a remembered
// text down to the part around a searched word, and telling interface chrome
// from content in a captured line.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace retrieval {

struct Scores {
  double recency = 0;
  double vector = 0;
  double keyword = 0;
};

// Each column scaled into 0..1 on its own, then weighted and summed, one
// fused score per candidate in candidate order.
std::vector<double> fuse_scores(const std::vector<Scores>& candidates, const Scores& weights);

// At most limit characters of the text, starting a fifth of the limit
// before the earliest place any term occurs (terms lower case, matched
// without regard to case); the start of the text when none occurs.
std::string excerpt_around_terms(std::string_view text, const std::vector<std::string>& terms, size_t limit);

// Whether one captured line is interface chrome (a counter, a time stamp, a
// shortcut hint, a button or menu label, a chat status) rather than content.
bool is_chrome_line(std::string_view line);

// Whether the line is only a date or a time.
bool is_time_stamp(std::string_view line);

}  // namespace retrieval
