// Text rules the stores share: words, lines, the names in window titles,
// fact lines and chosen paths.
#include "storage/text_helpers/text_helpers.h"

#include <cctype>

#include "core/text.h"
#include "storage/meetings/meetings.h"

namespace storage {
namespace {

bool is_word_char(int32_t c) {
  if (c < 0) return false;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'') return true;
  return (c > 0xA9 && text::is_alpha(c)) || (c > 0xB1 && text::is_numeric(c));
}

// Runs of letters, digits, "_" and "-", for the call-code test.
bool has_call_code(std::string_view lower) {
  auto code_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  auto letters = [](std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
      if (c < 'a' || c > 'z') return false;
    return true;
  };
  size_t i = 0;
  while (i < lower.size()) {
    if (!code_char(lower[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < lower.size() && code_char(lower[i])) ++i;
    std::string_view token = lower.substr(start, i - start);
    size_t a = token.find('-');
    if (a == std::string_view::npos) continue;
    size_t b = token.find('-', a + 1);
    if (b == std::string_view::npos || token.find('-', b + 1) != std::string_view::npos) continue;
    if (letters(token.substr(0, a), 3) && letters(token.substr(a + 1, b - a - 1), 4) &&
        letters(token.substr(b + 1), 3))
      return true;
  }
  return false;
}

std::string_view before(std::string_view s, std::string_view sep) {
  size_t at = s.find(sep);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

// A capital letter (A to Z, or an upper-case letter from U+00C0 on), then
// letters, apostrophes, hyphens and full stops.
bool is_name_word(std::string_view word) {
  size_t i = 0;
  bool first = true;
  while (i < word.size()) {
    int32_t c = text::decode_next(word, i);
    if (first) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 0xC0 && text::is_upper(c)))) return false;
      first = false;
    } else if (!text::is_alpha(c) && !text::ascii_one_of(c, "'-.")) {
      return false;
    }
  }
  return !first;
}

// Splits at every occurrence of `sep`, keeping empty pieces.
std::vector<std::string_view> split_at(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + sep.size());
  }
  return out;
}

}  // namespace

std::vector<std::string> lowercase_words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0, start = 0;
  bool in_word = false;
  auto close = [&](size_t end) {
    if (in_word && end > start) {
      std::string_view word = text.substr(start, end - start);
      bool ascii = true;
      for (char c : word) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      // Plain ASCII words skip the full Unicode lower-casing: capture runs
      // this for every own post while it holds the database lock.
      if (ascii) {
        std::string lower(word);
        for (char& c : lower)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.push_back(std::move(lower));
      } else {
        out.push_back(text::to_lower(word));
      }
    }
    in_word = false;
  };
  while (i < text.size()) {
    size_t at = i;
    int32_t c = text::decode_next(text, i);
    if (is_word_char(c)) {
      if (!in_word) start = at;
      in_word = true;
    } else {
      close(at);
    }
  }
  close(text.size());
  return out;
}

std::vector<std::string> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (auto piece : split_at(text, std::string_view(&separator, 1)))
    if (auto t = text::trim(piece); !t.empty()) out.push_back(std::move(t));
  return out;
}

std::vector<std::string> content_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto piece : split_at(text, "\n")) {
    std::string t = text::trim(piece);
    if (!t.empty() && !is_call_window_label(t)) out.push_back(std::move(t));
  }
  return out;
}

std::optional<std::string> meet_title_name(std::string_view title) {
  const std::string trimmed = text::trim(title);
  std::string_view rest(trimmed);
  if (rest.starts_with("Meet \u2013 ")) rest.remove_prefix(9);
  else if (rest.starts_with("Meet - ")) rest.remove_prefix(7);
  else return std::nullopt;
  std::string name = text::trim(before(before(rest, " \u2013 "), " - "));
  if (name.empty() || has_call_code(text::to_lower(name))) return std::nullopt;
  return name;
}

std::vector<std::string> names_in_title(std::string_view title) {
  std::string joined(title);
  for (size_t at; (at = joined.find(" & ")) != std::string::npos;) joined.replace(at, 3, " and ");
  std::vector<std::string> pieces;
  for (auto part : split_at(joined, " and "))
    for (auto piece : split_at(part, ", "))
      if (auto t = text::trim(piece); !t.empty()) pieces.push_back(std::move(t));
  if (pieces.size() < 2) return {};
  for (const auto& piece : pieces) {
    auto words = text::split_white(piece);
    if (words.empty() || words.size() > 4) return {};
    for (const auto& w : words)
      if (!is_name_word(w)) return {};
  }
  return pieces;
}

std::vector<std::string> person_fact_lines(const std::vector<std::tuple<std::string, std::string, std::string>>& facts) {
  std::vector<std::string> out;
  for (const auto& [type, value, confidence] : facts)
    if (confidence != "tentative") out.push_back(type + ": " + value);
  return out;
}

std::vector<std::string> chosen_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    std::string_view u(url);
    const bool address = u.starts_with("file://");
    if (address) {
      u.remove_prefix(7);
      size_t slash = u.find('/');
      if (slash == std::string_view::npos) continue;
      u.remove_prefix(slash);
    } else if (!u.starts_with("/")) {
      continue;
    }
    if (u.empty()) continue;
    // A file address spells its path percent-encoded.
    std::string path;
    for (size_t i = 0; i < u.size(); ++i) {
      auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
      if (address && u[i] == '%' && i + 2 < u.size() && hex(u[i + 1]) && hex(u[i + 2])) {
        path += static_cast<char>(std::stoi(std::string(u.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        path += u[i];
      }
    }
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace storage
