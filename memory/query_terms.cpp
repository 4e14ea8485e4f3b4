// The words of a question worth searching for, the shape of a question, and
// the scaling of scores before they are fused.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text.h"
#include "memory/memory_search.h"

namespace memory_search {
namespace {

constexpr std::string_view kEpisodicOpenings[] = {
    "when", "what happened", "what did", "did", "what was i", "where did", "how many", "how long",
    "last time", "kab", "kya hua", "kya kiya", "kya bheja", "kya bola", "what were"};
constexpr std::string_view kEpisodicWords[] = {"say",  "send", "sent",  "said",  "told",
                                               "bola", "kaha", "wrote", "bheja", "happened"};
constexpr std::string_view kSemanticOpenings[] = {
    "who is",         "who's",   "whos",    "who was", "who are",       "what is",
    "what's",         "whats",   "tell me about",      "do i know",     "what do you know about",
    "what do we know about",     "remind me who",      "kaun hai",      "kaun tha",
    "kya hai",        "ke baare mein",      "ke bare mein",  "describe"};

template <size_t N>
bool listed(const std::string_view (&table)[N], std::string_view word) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

}  // namespace

std::vector<std::string> question_words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    int32_t c = text::decode_next(s, i);
    if (c == '\'' || text::is_alnum(c)) {
      cur.append(s.substr(at, i - at));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string_view kind_name(QueryKind kind) {
  switch (kind) {
    case QueryKind::Semantic: return "Semantic";
    case QueryKind::Episodic: return "Episodic";
    case QueryKind::Balanced: return "Balanced";
  }
  return "Balanced";
}

QueryKind classify_question(std::string_view query) {
  auto words = question_words(text::to_lower(query));
  std::string padded = " ";
  for (const auto& w : words) padded += w + " ";
  auto opens_with = [&](std::string_view opening) {
    std::string probe = " ";
    probe += opening;
    probe += " ";
    return padded.starts_with(probe);
  };
  for (auto opening : kEpisodicOpenings)
    if (opens_with(opening)) return QueryKind::Episodic;
  for (const auto& w : words)
    if (listed(kEpisodicWords, w)) return QueryKind::Episodic;
  for (auto opening : kSemanticOpenings)
    if (opens_with(opening)) return QueryKind::Semantic;
  return QueryKind::Balanced;
}

std::vector<double> min_max_normalise(const std::vector<double>& values) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  std::vector<double> out;
  out.reserve(values.size());
  const bool flat = !(hi - lo >= 1e-9);
  for (double v : values) out.push_back(flat ? (v > 0.0 ? 1.0 : 0.0) : (v - lo) / (hi - lo));
  return out;
}

}  // namespace memory_search
