// Name labels of the people store: cleaning, the self test, whether a label
// names another human being, and lookup by display name.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

std::string clean_name(std::string_view name) {
  std::string s = conversations::strip_invisible(name);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return text::trim(out);
}

bool is_self_label(std::string_view label) {
  std::string t = text::trim(label);
  while (!t.empty() && t.back() == ':') t.pop_back();
  t = text::to_lower(t);
  return t == "me" || t == "you" || t == "myself";
}

namespace held {
namespace {

bool matches_self_identity(sqlite3* conn, std::string_view c) {
  std::string t = text::trim(c);
  if (t.ends_with(")")) {
    if (auto open = t.rfind('('); open != std::string::npos) {
      std::string inner = text::to_lower(text::trim(std::string_view(t).substr(open + 1, t.size() - open - 2)));
      if (inner == "me" || inner == "you") t = text::trim(std::string_view(t).substr(0, open));
    }
  }
  // Read directly, not through the settings cache.
  auto value = sql::query_text(conn, "SELECT value FROM settings WHERE key = 'self_identities'");
  if (!value || !*value) return false;
  for (auto line : lines_of(**value)) {
    std::string name = text::trim(line);
    if (!name.empty() && resolution::same_person(name, t)) return true;
  }
  return false;
}

}  // namespace

bool counts_as_person(sqlite3* conn, std::string_view app_name, std::string_view label) {
  std::string c = clean_name(label);
  if (c.size() < 2) return false;
  if (is_self_label(c)) return false;
  if (matches_self_identity(conn, c)) return false;
  if (text::ascii_iequal(c, text::trim(app_name))) return false;
  if (conversations::sender_reads_as_business(c)) return false;
  if (is_media_placeholder(c)) return false;
  auto st = sql::prepare(conn, "SELECT is_business FROM conversations WHERE app_name = ?1 AND title = ?2");
  if (st) {
    st->bind(1, app_name);
    st->bind(2, c);
    if (st->step() == SQLITE_ROW && st->int64(0) != 0) return false;
  }
  return true;
}

}  // namespace held

namespace {

// How well a stored display name answers a name asked for, weakest first:
// the same-person rule with a slip forgiven, every word as written, the
// whole name.
enum class NameFit { none, near, words, exact };

NameFit name_fit(const resolution::detail::LabelParts& display, const resolution::detail::LabelParts& asked) {
  using resolution::detail::same_parts;
  if (!same_parts(display, asked, true)) return NameFit::none;
  if (display.lower == asked.lower || (!display.words.empty() && display.words == asked.words)) return NameFit::exact;
  return same_parts(display, asked, false) ? NameFit::words : NameFit::near;
}

}  // namespace

std::optional<std::string> person_id_by_display_name(sqlite3* conn, std::string_view name) {
  std::string c = clean_name(name);
  if (c.size() < 2) return std::nullopt;
  const auto asked = resolution::detail::label_parts(c);
  auto st = sql::prepare(conn, "SELECT id, display_name FROM people");
  if (!st) return std::nullopt;
  NameFit best = NameFit::none;
  std::optional<std::string> found;
  size_t at_best = 0;
  while (st->step() == SQLITE_ROW) {
    auto id = st->text(0);
    auto display = st->text(1);
    if (!id || !display) continue;
    const NameFit fit = name_fit(resolution::detail::label_parts(*display), asked);
    if (fit == NameFit::none || fit < best) continue;
    if (fit > best) {
      best = fit;
      found = id;
      at_best = 0;
    }
    ++at_best;
  }
  if (at_best != 1) return std::nullopt;
  return found;
}

DigitsAndLetters digits_and_letters(std::string_view label) {
  DigitsAndLetters n;
  for (size_t i = 0; i < label.size();) {
    int32_t c = text::decode_next(label, i);
    if (c >= '0' && c <= '9') ++n.digits;
    else if (text::is_alpha(c)) ++n.letters;
  }
  return n;
}

std::string clean_sender_label(std::string_view label) {
  std::string s = text::trim(conversations::strip_invisible(label));
  while (!s.empty() && s.back() == '.') s.pop_back();
  s = text::trim(s);
  if (s.starts_with("Maybe ")) s.erase(0, 6);
  auto [digits, letters] = digits_and_letters(s);
  // A phone number keeps only its plus signs and digits.
  if (digits < 6 || letters > 0) return s;
  std::string number;
  for (char c : s)
    if (c == '+' || (c >= '0' && c <= '9')) number.push_back(c);
  return number;
}

}  // namespace storage
