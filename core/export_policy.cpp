#include "core/export_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/scrub.h"
#include "core/text.h"

namespace export_ {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length in bytes of the decimal digit that starts at `at`, of any
// script ("7", "٧", "७", "７"), or 0: a number written in Arabic-Indic or
// full-width digits can be dialled as well as one in ASCII.
size_t digit_at(std::string_view s, size_t at) {
  if (at >= s.size()) return 0;
  if (is_digit(s[at])) return 1;
  if (static_cast<unsigned char>(s[at]) < 0x80) return 0;
  int32_t i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? static_cast<size_t>(i) - at : 0;
}

bool is_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '+' || c == '-' || c == '.' || c == '/'; }

constexpr std::array<std::string_view, 11> kPhoneWords = {"ph",      "mob",      "tel",      "call",     "cell",     "phone",
                                                         "mobile",  "contact",  "whatsapp", "landline", "telephone"};

// Whether one of the phone words is among the words of the last 28
// characters written so far.
bool phone_context(std::string_view written) {
  size_t start = written.size();
  for (int count = 0; count < 28 && start > 0; ++count) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(written[start]) & 0xC0) == 0x80) --start;
  }
  std::string lower = text::to_lower(written.substr(start));
  int32_t i = 0;
  const auto len = static_cast<int32_t>(lower.size());
  std::string word;
  auto check = [&]() {
    for (std::string_view w : kPhoneWords) {
      if (word == w) return true;
    }
    return false;
  };
  while (i < len) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(lower.data()), i, len, c);
    if (c >= 0 && (u_isalpha(c) || u_isdigit(c))) {
      word.append(lower, static_cast<size_t>(at), static_cast<size_t>(i - at));
    } else {
      if (check()) return true;
      word.clear();
    }
  }
  return check();
}

bool date_shaped(const std::vector<size_t>& g) {
  if (g.size() != 3) return false;
  auto small = [](size_t n) { return n == 1 || n == 2; };
  return (g[0] == 4 && small(g[1]) && small(g[2])) || (small(g[0]) && small(g[1]) && g[2] == 4);
}

// A run of at most `most` digits at `at`, of one script or another: how
// many, their value and where the run ends.
struct DigitRun {
  size_t count = 0;
  int value = 0;
  size_t end = 0;
};

DigitRun digit_run(std::string_view s, size_t at, size_t most) {
  DigitRun r{0, 0, at};
  while (r.count <= most) {
    const size_t d = digit_at(s, r.end);
    if (!d) break;
    int32_t k = static_cast<int32_t>(r.end);
    UChar32 c = 0;
    U8_NEXT(s.data(), k, static_cast<int32_t>(s.size()), c);
    r.value = r.value * 10 + u_charDigitValue(c);
    ++r.count;
    r.end += d;
  }
  return r;
}

// The length of a time at `at` ("9:30", "09:00:01", "09:00:01.123",
// "09:30Z", "09:30+01:00"), or 0.
size_t time_length(std::string_view s, size_t at) {
  const DigitRun h = digit_run(s, at, 2);
  if (h.count < 1 || h.count > 2 || h.value > 23 || h.end >= s.size() || s[h.end] != ':') return 0;
  const DigitRun m = digit_run(s, h.end + 1, 2);
  if (m.count != 2 || m.value > 59) return 0;
  size_t end = m.end;
  if (end < s.size() && s[end] == ':') {
    const DigitRun sec = digit_run(s, end + 1, 2);
    if (sec.count == 2 && sec.value <= 60) {
      end = sec.end;
      if (end < s.size() && (s[end] == '.' || s[end] == ',')) {
        const DigitRun frac = digit_run(s, end + 1, 9);
        if (frac.count >= 1 && frac.count <= 9) end = frac.end;
      }
    }
  }
  if (end < s.size() && s[end] == 'Z') {
    ++end;
  } else if (end < s.size() && (s[end] == '+' || s[end] == '-')) {
    // A zone's offset: "+01:00", "-0500".
    const DigitRun zh = digit_run(s, end + 1, 4);
    if (zh.count == 2 && zh.end < s.size() && s[zh.end] == ':') {
      const DigitRun zm = digit_run(s, zh.end + 1, 2);
      if (zm.count == 2) end = zm.end;
    } else if (zh.count == 4) {
      end = zh.end;
    }
  }
  return digit_at(s, end) ? 0 : end - at;
}

// The length of a date at `at` ("2027-01-03", "2027/1/3", "03.01.2027",
// "1/3/27"), perhaps with its time after a space or a "T", or of a time
// alone; 0 when none begins there. A date and a time are no number anyone
// could dial, however their digits join.
size_t date_time_length(std::string_view s, size_t at) {
  if (const size_t t = time_length(s, at)) return t;
  const DigitRun a = digit_run(s, at, 4);
  if (a.count == 0 || a.count == 3 || a.count > 4 || a.end >= s.size()) return 0;
  const char sep = s[a.end];
  if (sep != '-' && sep != '/' && sep != '.') return 0;
  const DigitRun b = digit_run(s, a.end + 1, 2);
  if (b.count < 1 || b.count > 2 || b.end >= s.size() || s[b.end] != sep) return 0;
  const DigitRun c = digit_run(s, b.end + 1, 4);
  auto day_month = [](int x, int y) { return x >= 1 && y >= 1 && x <= 31 && y <= 31 && (x <= 12 || y <= 12); };
  bool date = false;
  if (a.count == 4) {
    date = c.count >= 1 && c.count <= 2 && a.value >= 1000 && b.value >= 1 && b.value <= 12 && c.value >= 1 &&
           c.value <= 31;
  } else {
    date = (c.count == 4 || c.count == 2) && day_month(a.value, b.value);
  }
  if (!date) return 0;
  size_t end = c.end;
  // A date goes on no further as a number ("06.12.34.56.78" is a phone).
  if (digit_at(s, end) || (end + 1 < s.size() && s[end] == sep && digit_at(s, end + 1))) return 0;
  if (end + 1 < s.size() && (s[end] == ' ' || s[end] == 'T')) {
    if (const size_t t = time_length(s, end + 1)) end += 1 + t;
  }
  return end - at;
}

}  // namespace

std::string strip_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      auto t = static_cast<unsigned char>(text[i + 2]);
      if (t >= 0xAA && t <= 0xAE) {
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string mask_numbers(std::string_view input, bool phone_aware) {
  const std::string s = strip_invisible(input);
  return mask_numbers(s, phone_aware, scrub::look_alike_spans(s));
}

namespace {

// Whether [i, j) lies inside a random id written 8-4-4-4-12 in hex, or a
// run of 32 hex or more (a commit id, a digest): digits of an id.
bool in_uuid(std::string_view s, size_t i, size_t j) {
  auto hex_or_dash = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; };
  size_t a = i, b = j;
  while (a > 0 && hex_or_dash(s[a - 1])) --a;
  while (b < s.size() && hex_or_dash(s[b])) ++b;
  if ((a > 0 && std::isalnum(static_cast<unsigned char>(s[a - 1]))) ||
      (b < s.size() && std::isalnum(static_cast<unsigned char>(s[b]))))
    return false;
  const std::string_view run = s.substr(a, b - a);
  if (run.size() >= 32 && run.find('-') == std::string_view::npos &&
      std::any_of(run.begin(), run.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
    return true;
  if (b - a != 36) return false;
  for (size_t k = 0; k < 36; ++k)
    if ((s[a + k] == '-') != (k == 8 || k == 13 || k == 18 || k == 23)) return false;
  return true;
}

// Whether the number at `i` follows a prefix of two to five capitals and a
// hyphen or a slash that stand apart from any word before them ("CMP-",
// "INV/"), the prefix no word for a phone ("TEL-").
bool capital_prefixed(std::string_view s, size_t i) {
  if (i < 3 || (s[i - 1] != '-' && s[i - 1] != '/')) return false;
  size_t a = i - 1;
  while (a > 0 && s[a - 1] >= 'A' && s[a - 1] <= 'Z') --a;
  const size_t len = i - 1 - a;
  if (len < 2 || len > 5) return false;
  if (a > 0 && (std::isalnum(static_cast<unsigned char>(s[a - 1])) || static_cast<unsigned char>(s[a - 1]) >= 0x80 ||
                s[a - 1] == '-' || s[a - 1] == '_'))
    return false;
  const std::string word = text::to_lower(s.substr(a, len));
  return std::find(kPhoneWords.begin(), kPhoneWords.end(), word) == kPhoneWords.end();
}

}  // namespace

std::string mask_numbers(std::string_view input, bool phone_aware, const std::vector<std::pair<size_t, size_t>>& given) {
  const std::string s = strip_invisible(input);
  const size_t n = s.size();
  // What only looks like a secret (an ISBN, an order or tracking number, a
  // version, an issue) is no number anyone can be reached by: it stays.
  // Spans found before invisible marks were taken out are found again.
  const std::vector<std::pair<size_t, size_t>> found = n == input.size() ? std::vector<std::pair<size_t, size_t>>{} : scrub::look_alike_spans(s);
  const auto& keep = n == input.size() ? given : found;
  // The kept spans by start, with the furthest end reached so far: whether
  // one overlaps a candidate is a binary search, not a pass over them all.
  std::vector<std::pair<size_t, size_t>> kept(keep.begin(), keep.end());
  std::sort(kept.begin(), kept.end());
  std::vector<size_t> reach(kept.size());
  for (size_t k = 0, far = 0; k < kept.size(); ++k) reach[k] = far = std::max(far, kept[k].second);
  const auto overlaps_kept = [&](size_t b, size_t e) {
    const auto it = std::lower_bound(kept.begin(), kept.end(), e, [](const std::pair<size_t, size_t>& r, size_t v) { return r.first < v; });
    const auto before = static_cast<size_t>(it - kept.begin());
    return before > 0 && reach[before - 1] > b;
  };
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    if (s[i] != '+' && !digit_at(s, i)) {
      // The bytes up to the next that may start a number are copied at
      // once (a character's trailing byte starts none).
      size_t j = i + 1;
      while (j < n && s[j] != '+' && !is_digit(s[j]) && (static_cast<unsigned char>(s[j]) < 0xC0 || !digit_at(s, j))) ++j;
      out.append(s, i, j - i);
      i = j;
      continue;
    }
    if (const size_t when = date_time_length(s, i)) {
      out.append(s, i, when);
      i += when;
      continue;
    }
    // A number written in hexadecimal ("0x80070005", an error's code) is
    // no number anyone could dial or be paid into.
    if (s[i] == '0' && i + 2 < n && (s[i + 1] == 'x' || s[i + 1] == 'X') && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
      size_t j = i + 2;
      while (j < n && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
      out.append(s, i, j - i);
      i = j;
      continue;
    }
    // Scan one candidate: digit groups joined by short separator runs.
    std::vector<size_t> groups;
    size_t current = 0;
    size_t digits = 0;
    size_t j = i;
    while (j < n) {
      if (const size_t d = digit_at(s, j)) {
        ++current;
        ++digits;
        j += d;
        continue;
      }
      if (is_separator(s[j])) {
        size_t k = j;
        while (k < n && is_separator(s[k])) ++k;
        if (k - j <= 3 && k < n && digit_at(s, k) && !date_time_length(s, k)) {
          groups.push_back(current);
          current = 0;
          j = k;
          continue;
        }
      }
      break;
    }
    if (current > 0) groups.push_back(current);
    if (j == i) {
      out.push_back(s[i++]);
      continue;
    }
    std::string_view cand(s.data() + i, j - i);
    if (overlaps_kept(i, j)) {
      out.append(cand);
      i = j;
      continue;
    }
    // Text for a model: digits glued to a letter belong to a word or an
    // identifier (a loop's id the model must quote back), not to a number
    // someone could dial. Exports mask them all the same.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // So are digits joined by a hyphen into a token of mixed letters and
    // digits (the all-digit group of an id such as "…-b3bb-729902199512");
    // a word and a number joined by a hyphen ("tel-5550132777") stay a
    // number.
    auto token_char = [&](char c) { return letter(c) || is_digit(c) || c == '-' || c == '_'; };
    bool id_part = false;
    if (phone_aware && cand.find('+') == std::string_view::npos &&
        ((i > 0 && (s[i - 1] == '-' || s[i - 1] == '_')) || (j < n && (s[j] == '-' || s[j] == '_')))) {
      size_t a = i, b = j;
      while (a > 0 && token_char(s[a - 1])) --a;
      while (b < n && token_char(s[b])) ++b;
      bool letters = false, other_digits = false;
      for (size_t k = a; k < b; ++k) {
        if (k >= i && k < j) continue;
        letters = letters || letter(s[k]);
        other_digits = other_digits || is_digit(s[k]);
      }
      id_part = letters && other_digits;
    }
    const bool in_word = phone_aware && ((i > 0 && letter(s[i - 1])) || (j < n && letter(s[j])) || id_part);
    // On every road: the digits of a random id ("7c9e6679-7425-40de-…")
    // and a case's or a complaint's number after its prefix in capitals
    // ("INC-2026-048213") are no number anyone could dial.
    if (in_uuid(s, i, j) || capital_prefixed(s, i)) {
      out.append(cand);
      i = j;
      continue;
    }
    // Every number of 7 digits or more is masked in both modes: an identity
    // or account number reaches a model no more than another AI tool. With
    // phone_aware on, only what looks like a phone keeps the phone label.
    const bool mask = digits > 6 && !in_word && !date_shaped(groups);
    const char* label = "[number ending ";
    if (mask && phone_aware) {
      const bool plus = cand.find('+') != std::string_view::npos;
      const bool phone = (plus && digits < 16) || (digits >= 10 && digits <= 12) ||
                         (digits >= 7 && digits <= 9 && phone_context(out));
      if (!phone) label = "[long number ending ";
    }
    if (mask) {
      // The last two digits, as the number wrote them.
      std::string last;
      size_t kept = 0;
      for (size_t k = cand.size(); k > 0 && kept < 2;) {
        size_t b = k - 1;
        while (b > 0 && (static_cast<unsigned char>(cand[b]) & 0xC0) == 0x80) --b;
        if (digit_at(cand, b) == k - b) {
          last.insert(0, cand.substr(b, k - b));
          ++kept;
        }
        k = b;
      }
      out += label;
      out += last;
      out += "]";
    } else {
      out.append(cand);
    }
    i = j;
  }
  return out;
}

namespace {

// A letter or a digit in the Unicode sense (alphabetic or numeric).
bool alnum(UChar32 c) { return c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK)); }

bool word_char(UChar32 c) { return c == '+' || c == '-' || c == '.' || c == '_' || c == '@' || alnum(c); }

// Whether every character of `s` is alphanumeric or one of `extra`.
bool all_of(std::string_view s, std::string_view extra) {
  int32_t i = 0;
  const auto len = static_cast<int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, len, c);
    if (!alnum(c) && !(c >= 0 && c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos)) return false;
  }
  return true;
}

bool is_email(std::string_view w) {
  const size_t at = w.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = w.substr(at + 1);
  return domain.find('.') != std::string_view::npos && domain.front() != '.' && w.back() != '.' &&
         all_of(domain, "-.");
}

bool is_handle(std::string_view w) {
  return w.size() >= 3 && w.front() == '@' && w.find('.') == std::string_view::npos && all_of(w.substr(1), "_");
}

// E-mail addresses and handles masked, word run by word run.
std::string mask_addresses(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto len = static_cast<int32_t>(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  while (i < len) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, len, c);
    const bool word = word_char(c);
    int32_t end = i;
    while (end < len) {
      int32_t next = end;
      U8_NEXT(bytes, next, len, c);
      if (word_char(c) != word) break;
      end = next;
    }
    std::string_view run = s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    if (word && is_email(run)) out += "[email]";
    else if (word && is_handle(run)) out += "[handle]";
    else out.append(run);
    i = end;
  }
  return out;
}

}  // namespace

ExportPolicy read_policy(const std::optional<std::string>& stored) {
  if (stored && *stored == "minimal") return ExportPolicy::minimal;
  if (stored && *stored == "full") return ExportPolicy::full;
  return ExportPolicy::standard;
}

std::string_view policy_name(ExportPolicy policy) {
  switch (policy) {
    case ExportPolicy::minimal:
      return "minimal";
    case ExportPolicy::full:
      return "full";
    case ExportPolicy::standard:
      break;
  }
  return "standard";
}

namespace {

// The kinds of item the memory tools print a ref for ("(ref: note:9e9f…)").
constexpr std::array<std::string_view, 11> kRefKinds = {"event", "summary", "meeting", "conv",    "note",  "card",
                                                        "smdoc", "gdoc",    "gcal",    "episode", "person"};

bool id_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// The length of the ref's id that begins at `at` ("ref: kind:" already
// read), or 0 when no known kind is named there.
size_t ref_at(std::string_view s, size_t at) {
  for (std::string_view kind : kRefKinds) {
    if (s.substr(at, kind.size()) != kind || s.substr(at + kind.size(), 1) != ":") continue;
    size_t end = at + kind.size() + 1;
    while (end < s.size() && id_char(s[end])) ++end;
    return end > at + kind.size() + 1 ? end - at : 0;
  }
  return 0;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> ref_spans(std::string_view s) {
  constexpr std::string_view kRef = "ref: ";
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = s.find(kRef); at != std::string_view::npos; at = s.find(kRef, at + 1))
    if (const size_t n = ref_at(s, at + kRef.size())) out.emplace_back(at + kRef.size(), at + kRef.size() + n);
  return out;
}

namespace {

// The standard mask over everything but the refs: an AI tool quotes a ref
// back to read the item, and a ref whose id lost its digits reads nothing.
std::string mask_standard(std::string_view s) {
  std::string out;
  size_t from = 0;
  for (auto [at, end] : ref_spans(s)) {
    out += mask_numbers(mask_addresses(s.substr(from, at - from)), false);
    out.append(s.substr(at, end - at));
    from = end;
  }
  out += mask_numbers(mask_addresses(s.substr(from)), false);
  return out;
}

}  // namespace

std::string apply_policy(std::string_view text, ExportPolicy policy) {
  if (text::trim(text).empty()) return {};
  // What leaves to another AI tool reaches that tool's model: its secrets
  // go as they go from what we send to ours.
  std::string scrubbed = scrub::scrub_secrets(text);
  switch (policy) {
    case ExportPolicy::minimal:
      return "[withheld]";
    case ExportPolicy::full:
      return scrubbed;
    case ExportPolicy::standard:
      break;
  }
  return mask_standard(scrubbed);
}

}  // namespace export_
