// Finding a Google Meet code among a text's words.
#include "capture/meet_code.h"

namespace conversations {

namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_code(std::string_view w) {
  if (w.size() != 12 || w[3] != '-' || w[8] != '-') return false;
  for (size_t i = 0; i < w.size(); ++i)
    if (i != 3 && i != 8 && (w[i] < 'a' || w[i] > 'z')) return false;
  return true;
}

}  // namespace

std::vector<std::string_view> ascii_words(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < t.size()) {
    if (!word_char(t[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size() && word_char(t[j])) ++j;
    out.push_back(t.substr(i, j - i));
    i = j;
  }
  return out;
}

bool contains_meet_code(std::string_view t) {
  for (auto w : ascii_words(t))
    if (is_code(w)) return true;
  return false;
}

}  // namespace conversations
