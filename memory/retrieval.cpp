// Fusing the scores of event candidates, and cutting a remembered text down
// to the part around the words searched for.
#include "memory/retrieval.h"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>

#include "core/text.h"
#include "memory/memory_search.h"

namespace retrieval {

std::vector<double> fuse_scores(const std::vector<Scores>& candidates, const Scores& weights) {
  std::vector<double> recency, vector, keyword;
  for (const auto& c : candidates) {
    recency.push_back(c.recency);
    vector.push_back(c.vector);
    keyword.push_back(c.keyword);
  }
  recency = memory_search::min_max_normalise(recency);
  vector = memory_search::min_max_normalise(vector);
  keyword = memory_search::min_max_normalise(keyword);
  std::vector<double> out;
  out.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i)
    out.push_back(recency[i] * weights.recency + vector[i] * weights.vector + keyword[i] * weights.keyword);
  return out;
}

std::string excerpt_around_terms(std::string_view given, const std::vector<std::string>& terms, size_t limit) {
  // Ill-formed bytes become U+FFFD first, so offsets below are offsets of
  // one well-formed text.
  std::string cleaned;
  std::string_view text = given;
  if (!text::is_valid_utf8(given)) {
    cleaned = text::sanitize_utf8(given);
    text = cleaned;
  }

  // Lower-casing may change byte lengths ("İ" becomes three bytes), so the
  // edits made are kept to carry a position back to the text itself.
  std::string lower;
  icu::Edits edits;
  UErrorCode status = U_ZERO_ERROR;
  {
    icu::StringByteSink<std::string> sink(&lower);
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, &edits,
                              status);
  }
  const bool mapped = U_SUCCESS(status);
  if (!mapped) lower = text::to_lower(text);

  size_t p = std::string::npos;
  for (const auto& term : terms) {
    if (term.empty()) continue;
    p = std::min(p, lower.find(term));
  }
  if (p == std::string::npos) return text::first_chars(text, limit);

  size_t at = p;
  if (mapped && edits.hasChanges()) {
    auto it = edits.getFineIterator();
    UErrorCode map_status = U_ZERO_ERROR;
    int32_t source = it.sourceIndexFromDestinationIndex(static_cast<int32_t>(p), map_status);
    at = U_SUCCESS(map_status) && source >= 0 ? static_cast<size_t>(source) : std::min(p, text.size());
  }
  const size_t back = limit / 5;
  size_t start = std::min(at > back ? at - back : 0, text.size());
  // Back to the first byte of the character the start falls in.
  while (start > 0 && start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return text::first_chars(text.substr(start), limit);
}

}  // namespace retrieval
