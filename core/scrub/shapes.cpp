// Value shapes: what a secret's value looks like (a password's mixed
// classes, a code's digits, keys by their published prefixes, cards and
// identity numbers by their checks, random-looking runs), and the public
// span finders built on them.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include <unicode/uchar.h>

#include "core/notifications_names.h"
#include "core/scrub/parts.h"
#include "core/scrub/words.h"
#include "core/text.h"

namespace scrub {

namespace parts {

namespace {

struct SecretRow {
  std::string_view kind;
  int cls;
  rx::Regex re;
};

struct Rows {
  std::vector<SecretRow> secrets;
  Rows() {
    auto row = [this](std::string_view kind, int cls, const std::string& pattern) {
      secrets.push_back(SecretRow{kind, cls, rx::Regex::must(pattern)});
    };
    // The end of a token whose characters include the hyphen: a word
    // boundary, or a last hyphen with no word character after it (no
    // boundary lies between a hyphen and a space, so a token ending in one
    // would otherwise be kept whole).
    const std::string end = R"((?:\b|(?<=-)(?!\w)))";
    // Token prefixes as each service publishes them.
    // An access key id that ends in the word documentation marks its
    // example with is the documentation's, kept as a look-alike.
    row("aws_key", 0, R"(\b(?:AKIA|ASIA)(?![A-Z0-9]{0,16}(?:)" + std::string(kExampleMarks) + R"()\b)[A-Z0-9]{16}\b)");
    row("github_token", 0, R"(\bgh[pousr]_[A-Za-z0-9]{36,}\b)");
    row("github_fine_grained_pat", 0, R"(\bgithub_pat_[A-Za-z0-9_]{82,}\b)");
    row("stripe_key", 0, R"(\bsk_live_[A-Za-z0-9]{24,}\b)");
    // A live key's first part, sent apart from the rest so that a preview
    // shows no whole key: the prefix says what it is.
    row("stripe_key", 0, R"(\b[sr]k_live_(?=[A-Za-z]{0,22}\d)[A-Za-z0-9]{6,23}\b)");
    row("stripe_restricted_key", 0, R"(\brk_live_[A-Za-z0-9]{24,}\b)");
    row("anthropic_key", 0, R"(\bsk-ant-[A-Za-z0-9_-]{20,})" + end);
    row("openai_project_key", 0, R"(\bsk-proj-[A-Za-z0-9_-]{20,})" + end);
    row("openai_key", 0, R"(\bsk-[A-Za-z0-9]{20,}\b)");
    row("google_key", 0, R"(\bAIza[0-9A-Za-z_-]{35,})" + end);
    row("google_oauth_secret", 0, R"(\bGOCSPX-[A-Za-z0-9_-]{20,})");
    row("google_oauth_token", 0, R"(\bya29\.[A-Za-z0-9_-]{20,})");
    row("google_refresh_token", 0, R"(\b1//0[A-Za-z0-9_-]{30,})");
    row("gitlab_pat", 0, R"(\bglpat-[A-Za-z0-9_-]{20})" + end);
    row("npm_token", 0, R"(\bnpm_[A-Za-z0-9]{36,}\b)");
    row("slack_token", 0, R"(\bxox[baprs]-[A-Za-z0-9-]{10,})" + end);
    // The same token written with spaces around its hyphens and in its
    // groups of digits, so that a scanner passes it by.
    row("slack_token", 0, R"(\bxox[baprs]\h+-\h+(?:[A-Za-z0-9]{2,}\h(?=[A-Za-z0-9])){0,6}[A-Za-z0-9]{2,}(?:\h+-\h+(?:[A-Za-z0-9]{2,}\h(?=[A-Za-z0-9])){0,6}[A-Za-z0-9]{2,}){1,4}\b)");
    row("sendgrid_key", 0, R"(\bSG\.[A-Za-z0-9_-]{22,}\.[A-Za-z0-9_-]{43,})" + end);
    row("notion_key", 0, R"(\bsecret_[A-Za-z0-9]{43,}\b)");
    row("supabase_key", 0, R"(\bsbp_[A-Za-z0-9]{40,}\b)");
    row("digitalocean_token", 0, R"(\bdop_v1_[a-f0-9]{64,}\b)");
    row("huggingface_token", 0, R"(\bhf_[A-Za-z0-9]{34,}\b)");
    row("databricks_token", 0, R"(\bdapi[0-9a-f]{32}(?:-\d{1,3})?\b)");
    row("posthog_key", 0, R"(\bphc_[A-Za-z0-9]{43,}\b)");
    row("dockerhub_pat", 0, R"(\bdckr_pat_[A-Za-z0-9_-]{27,})" + end);
    // The whole block, BEGIN to END; a block with no END (cut short) with
    // all its lines of key (and header) characters.
    row("private_key_block", 0,
        R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|(?:\h*\R(?:[A-Za-z0-9+/=]+|[A-Za-z-]+:\h[^\r\n]*)(?=\h*(?:\R|\z)))*))");
    row("jwt", 0, R"(\bey[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})" + end);
    row("auth_bearer_header", 0, R"((?i)authorization:\s*bearer\s+[A-Za-z0-9_\-.]{16,})");
    row("credential_assignment", 0,
        R"((?i)\b(key|token|secret|password|api_key|apikey|access_token|client_secret)\s*[:=]\s*['"]?[A-Za-z0-9+/_\-]{12,}['"]?)");
    // A disk's recovery key: eight groups of six digits.
    row("recovery_key", 0, R"((?<![\d-])\d{6}(?:-\d{6}){7}(?![\d-]))");
    row("ssn", 1, R"((?=\d)\b\d{3}-\d{2}-\d{4}\b)");
  }
};

const Rows& rows() {
  static const Rows r;
  return r;
}

struct Shapes {
  // A card's digits may run over a line break; such a card is taken only
  // with a card word near (card_number_spans). The scripts written without
  // spaces glue the number to its word ("卡号5520…", "カード番号4111…").
  rx::Regex card = rx::Regex::must(
      R"((?=\d)(?:\b|(?<=[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}\p{Thai}]))(?:\d(?:[ -]|\h*\R\h*)?){13,19}(?:\b|(?=[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}\p{Thai}])))");
  rx::Regex aadhaar = rx::Regex::must(R"((?=\d)\b\d{4}[ -]?\d{4}[ -]?\d{4}\b)");
  rx::Regex token_run = rx::Regex::must(R"([A-Za-z0-9+/=_-]{20,})");
  rx::Regex uuid_v4 =
      rx::Regex::must(R"(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$)");
  // Random ids (v4 UUIDs) inside a text: their digit groups are not numbers.
  rx::Regex uuid_in_text = rx::Regex::must(
      R"((?<![0-9A-Za-z])[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}(?![0-9A-Za-z]))");
  rx::Regex hex48 = rx::Regex::must(R"((?=[0-9a-fA-F])\b[0-9a-fA-F]{48,}\b)");
  // A key written in hexadecimal, with or without "0x".
  rx::Regex hex_key = rx::Regex::must(R"((?=[0-9a-fA-F])\b(?:0x)?[0-9a-fA-F]{32,}\b)");
  // An IBAN as printed (groups of four joined by a space or a hyphen) or
  // compact; what it covers is tried against the compact shape below.
  rx::Regex iban = rx::Regex::must(R"(\b[A-Z]{2}[0-9]{2}(?:[ -]?[A-Z0-9]{4}){2,7}(?:[ -]?[A-Z0-9]{1,3})?\b)");
  rx::Regex iban_compact = rx::Regex::must(R"(^[A-Z]{2}[0-9]{2}[A-Z0-9]{4}[0-9]{7}[A-Z0-9]{0,16}$)");
  // A card number said as words ("four one one one ...").
  rx::Regex card_words = rx::Regex::must(std::string(R"((?i)\b)") + kDigitWord + R"((?:(?:[\h,.-]++(?:\R\h*+)?|\R\h*+))" +
                                         kDigitWord + R"()++\b)");
};

const Shapes& shapes() {
  static const Shapes s;
  return s;
}

}  // namespace

bool listed(std::span<const std::string_view> words, std::string_view word) {
  const std::string lower = text::to_lower(word);
  return std::find(words.begin(), words.end(), lower) != words.end();
}

size_t ascii_digits(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), ascii_digit));
}

size_t decimal_digits(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const int32_t c = text::decode_next(s, i);
    n += c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
  }
  return n;
}

size_t digit_at(std::string_view s, size_t at) {
  if (at >= s.size()) return 0;
  if (ascii_digit(s[at])) return 1;
  if (static_cast<unsigned char>(s[at]) < 0x80) return 0;
  size_t i = at;
  const int32_t c = text::decode_next(s, i);
  return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? i - at : 0;
}

size_t only_digits(std::string_view s, std::string_view signs) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    if (const size_t d = digit_at(s, i)) {
      ++n;
      i += d;
    } else if (signs.find(s[i]) != std::string_view::npos) {
      ++i;
    } else {
      return 0;
    }
  }
  return n;
}

size_t keyed_code_end(std::string_view text, size_t s) {
  // Longest first: " - " before " " and "-".
  static constexpr std::string_view kSeparators[] = {" - ", " \xe2\x80\x93 ", " \xc2\xb7 ", "\xe2\x80\x93", "\xc2\xb7",
                                                     "-", ".", " "};
  const auto keypad = [&](size_t i) { return i < text.size() && (text[i] == '#' || text[i] == '*'); };
  size_t i = s;
  if (keypad(i)) ++i;
  std::string_view sep;
  size_t len = 0, groups = 0, digits = 0, end = 0;
  size_t group_digits[3] = {};
  while (true) {
    size_t n = 0;
    const size_t g = i;
    while (const size_t d = digit_at(text, i)) {
      i += d;
      ++n;
    }
    if (n == 0 || n > 4 || (groups > 0 && n != len)) return 0;
    if (groups < 3) group_digits[groups] = static_cast<size_t>(std::atoi(std::string(text.substr(g, i - g)).c_str()));
    len = n;
    ++groups;
    digits += n;
    end = i;
    if (digits > 12) return 0;
    if (sep.empty()) {
      for (std::string_view c : kSeparators)
        if (text.substr(i, c.size()) == c && digit_at(text, i + c.size())) {
          sep = c;
          break;
        }
      if (sep.empty()) break;
    } else if (text.substr(i, sep.size()) != sep || !digit_at(text, i + sep.size())) {
      break;
    }
    i += sep.size();
  }
  // Keyed one by one, a code has four to eight digits; a longer run is a
  // count or a list ("1 2 3 4 5 6 7 8 9").
  if (groups < 2 || digits < 4 || (len == 1 && digits > 8)) return 0;
  // A date is no code ("03.01.2027", "2027-01-03").
  if (groups == 3 && (sep == "." || sep == "-") && len == 2 && group_digits[0] <= 31 && group_digits[1] <= 31) return 0;
  // A keypad's sign glued after it.
  if (keypad(end)) ++end;
  // Digits or letters glued after it are another token's.
  if (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || digit_at(text, end))) return 0;
  if (end + 1 < text.size() && (text[end] == '.' || text[end] == '-' || text[end] == ':' || text[end] == '/') &&
      std::isdigit(static_cast<unsigned char>(text[end + 1])))
    return 0;
  return end;
}

size_t keyed_code_digits(std::string_view value) {
  if (keyed_code_end(value, 0) != value.size()) return 0;
  return decimal_digits(value);
}

std::string digits_of(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (ascii_digit(c)) out.push_back(c);
  }
  return out;
}

bool contains_any(std::string_view haystack, std::span<const std::string_view> needles) {
  for (std::string_view n : needles) {
    if (haystack.find(n) != std::string_view::npos) return true;
  }
  return false;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

double byte_entropy(std::string_view s) {
  std::array<size_t, 256> counts{};
  for (char c : s) ++counts[static_cast<unsigned char>(c)];
  const double len = static_cast<double>(s.size());
  double h = 0;
  for (size_t c : counts) {
    if (c == 0) continue;
    double p = static_cast<double>(c) / len;
    h -= p * std::log2(p);
  }
  return h;
}

bool contained(const std::vector<Range>& spans, size_t s, size_t e) {
  for (const Range& r : spans) {
    if (r.first <= s && e <= r.second) return true;
  }
  return false;
}


bool overlaps(const std::vector<Range>& spans, size_t s, size_t e) {
  for (const Range& r : spans) {
    if (r.first < e && s < r.second) return true;
  }
  return false;
}

// Where a text holds random ids; a card, code or account number is never
// read out of one (a one-in-a-few-hundred id would otherwise lose a group).
std::vector<Range> uuid_spans(std::string_view text) {
  std::vector<Range> out;
  for (const auto& m : shapes().uuid_in_text.find_all(text)) out.emplace_back(m.begin, m.end);
  return out;
}

// The value of a word said after "password is", without the quotation
// marks and brackets around it and the sentence's closing sign.
std::string_view said_core(std::string_view value) {
  static constexpr std::string_view kOpen = "\"'([{<";
  static constexpr std::string_view kClose = "\"'.,;:!?)]}>";
  while (!value.empty() && kOpen.find(value.front()) != std::string_view::npos) value.remove_prefix(1);
  const std::string_view whole = value;
  // The signs that close a clause in other scripts ("903417،", "4821、",
  // "Kf82x。") are the sentence's too.
  static constexpr std::string_view kWide[] = {"\xd8\x8c", "\xd8\x9b", "\xd8\x9f", "\xe3\x80\x81", "\xe3\x80\x82",
                                               "\xef\xbc\x8c", "\xef\xbc\x8e", "\xef\xbc\x81", "\xef\xbc\x9f",
                                               "\xef\xbc\x9b", "\xef\xbc\x9a", "\xcd\xbe", "\xe0\xa5\xa4"};
  for (bool again = true; again;) {
    again = false;
    while (!value.empty() && kClose.find(value.back()) != std::string_view::npos) value.remove_suffix(1);
    for (std::string_view w : kWide)
      if (value.size() > w.size() && value.ends_with(w)) {
        value.remove_suffix(w.size());
        again = true;
      }
  }
  // "Hunter2!": after a value of mixed classes a "!" is as likely the
  // password's last sign as the sentence's, and goes with it; a full stop
  // or a "!" after a plain word ("sunshine!") is the sentence's.
  size_t bangs = 0;
  while (value.size() + bangs < whole.size() && whole[value.size() + bangs] == '!') ++bangs;
  if (bangs > 0) {
    bool lower = false, upper = false, digit = false;
    for (char c : value) {
      lower = lower || (c >= 'a' && c <= 'z');
      upper = upper || (c >= 'A' && c <= 'Z');
      digit = digit || ascii_digit(c);
    }
    if (int{lower} + int{upper} + int{digit} >= 2) value = whole.substr(0, value.size() + bangs);
  }
  return value;
}

// Whether a word said after "password is" is the password rather than the
// next word of a sentence ("the secret is out", "the token was accepted"):
// three digits or more (a CVV, a PIN), or at least four characters with a
// digit, a sign other than an apostrophe or a hyphen, or a capital after
// the first letter beside a small letter.
bool looks_like_secret(std::string_view value) {
  value = said_core(value);
  if (value.size() >= 3 && std::all_of(value.begin(), value.end(), ascii_digit)) return true;
  // So are three digits of another script ("۴۸۲۹", "४८२९").
  if (only_digits(value) >= 3) return true;
  if (value.size() < 4) return false;
  // Letters of any script count by their case ("ЗелёныйКот").
  bool lower = false, inner_upper = false;
  for (size_t i = 0; i < value.size();) {
    const size_t at = i;
    const int32_t c = text::decode_next(value, i);
    if (c >= 0x80) {
      if (text::is_upper(c)) inner_upper = inner_upper || at > 0;
      else if (text::is_cased(c)) lower = true;
      continue;
    }
    if (ascii_digit(static_cast<char>(c))) return true;
    if (std::ispunct(c) && c != '\'' && c != '-') return true;
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z' && at > 0) inner_upper = true;
  }
  return lower && inner_upper;
}

std::string_view unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return said_core(value);
}

// Whether a value said at `after` ends its clause: the text, the line or
// the sentence ends there, or a joining word comes next.
bool ends_clause(std::string_view text, size_t after, std::string_view raw) {
  if (!raw.empty() && std::string_view(".!?;,").find(raw.back()) != std::string_view::npos) return true;
  size_t i = after;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size() || text[i] == '\n' || text[i] == '\r') return true;
  // The sentence's sign right after the value ("is bluebird.").
  if (i == after && std::string_view(".!?;,").find(text[i]) != std::string_view::npos &&
      (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == text[i]))
    return true;
  size_t j = i;
  while (j < text.size() && ascii_alpha(text[j])) ++j;
  return j > i && (j == text.size() || !(ascii_alpha(text[j]) || ascii_digit(text[j]))) &&
         listed(kJoiners, text.substr(i, j - i));
}

// Whether a plain word said as a password's value is the password: it
// ends its clause and neither describes it nor begins a description.
bool plain_value(std::string_view text, std::string_view raw, size_t after) {
  if (!ends_clause(text, after, raw)) return false;
  const std::string_view value = said_core(raw);
  if (value.empty() || listed(kSaidAbout, value) || listed(kNotAValue, value) || listed(kSaidAboutForeign, value))
    return false;
  const std::string lower = text::to_lower(value);
  if (listed(kWhenWords, lower)) return false;
  for (std::string_view end : {"ed", "ing", "ive", "ble"})
    if (lower.size() > end.size() + 1 && lower.ends_with(end)) return false;
  return true;
}

// Whether a redaction marker begins at `at` (or just before it, inside
// its bracket): a text scrubbed twice keeps its markers as they are.
bool marker_at(std::string_view text, size_t at) {
  if (at > 0 && text[at - 1] == '[') --at;
  const std::string_view rest = text.substr(at);
  return rest.starts_with("[REDACTED:") || rest.starts_with("[redacted]");
}

// The IBAN check: the first four characters moved to the end, letters
// read as 10 to 35, the number modulo 97 is 1.
bool iban_valid(std::string_view compact) {
  int rem = 0;
  auto add = [&](char c) {
    rem = ascii_digit(c) ? (rem * 10 + (c - '0')) % 97 : (rem * 100 + (c - 'A' + 10)) % 97;
  };
  for (size_t i = 4; i < compact.size(); ++i) add(compact[i]);
  for (size_t i = 0; i < 4 && i < compact.size(); ++i) add(compact[i]);
  return rem == 1;
}

// A personal tax code has one shape and no words around it that a reader
// needs: six letters of the name, two digits of the year, a month letter,
// two digits of the day, a place (letter and three digits) and a check
// letter. No word or number of ordinary text takes that shape, so it is
// withheld wherever it stands, whatever its check letter (one misread
// letter still names the person). A hand walk keeps it off the pattern
// gate's always-run list.
std::vector<Range> tax_code_spans(std::string_view text) {
  std::vector<Range> out;
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto word = [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; };
  constexpr std::string_view kMonths = "ABCDEHLMPRST";
  constexpr size_t kLen = 16;
  for (size_t i = 0; i + kLen <= text.size();) {
    if ((i > 0 && word(static_cast<unsigned char>(text[i - 1]))) || !upper(text[i])) {
      ++i;
      continue;
    }
    const std::string_view t = text.substr(i, kLen);
    bool ok = (i + kLen == text.size() || !word(static_cast<unsigned char>(text[i + kLen])));
    for (size_t k = 0; ok && k < kLen; ++k) {
      const char c = t[k];
      if (k < 6 || k == 11 || k == 15) ok = upper(c);
      else if (k == 8) ok = kMonths.find(c) != std::string_view::npos;
      else ok = digit(c);
    }
    if (ok) {
      out.push_back({i, i + kLen});
      i += kLen;
    } else {
      ++i;
    }
  }
  return out;
}

// The spans of IBANs: each candidate of the printed or compact form, or,
// when it fails, its longest run of whole groups that passes, is an IBAN
// when its characters without separators have the compact shape and, with
// `checked`, the mod-97 check.
std::vector<Range> iban_spans(std::string_view text, bool checked) {
  const auto& P = shapes();
  std::vector<Range> out;
  size_t pos = 0;
  while (pos < text.size()) {
    auto m = P.iban.find(text, pos);
    if (!m) break;
    std::vector<size_t> ends;  // where each group of the candidate ends
    for (size_t i = m->begin; i < m->end; ++i)
      if (i + 1 == m->end || text[i + 1] == ' ' || text[i + 1] == '-') ends.push_back(i + 1);
    pos = m->end;
    for (size_t k = ends.size(); k > 0; --k) {
      std::string compact;
      for (size_t i = m->begin; i < ends[k - 1]; ++i)
        if (text[i] != ' ' && text[i] != '-') compact.push_back(text[i]);
      if (P.iban_compact.search(compact) && (!checked || iban_valid(compact))) {
        out.emplace_back(m->begin, ends[k - 1]);
        pos = ends[k - 1];
        break;
      }
    }
  }
  return out;
}


// Where the clause that begins at `from` ends: at a line break, or at ".",
// ";", "!", "?" or "," followed by white space or the end, and within
// `limit` characters; white space and quotation marks before it are left out.
size_t clause_end(std::string_view text, size_t from, size_t limit) {
  const size_t stop = chars_ahead(text, from, limit);
  size_t i = from;
  while (i < stop) {
    const char c = text[i];
    if (c == '\n' || c == '\r') break;
    if (std::string_view(".;!?,").find(c) != std::string_view::npos &&
        (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])))) {
      break;
    }
    // The signs that end a clause in a script without spaces need no
    // space after them ("…コードです。有効期限は10分", "…验证码，5分钟").
    if (c == '\xe3' && (text.substr(i, 3) == "\xe3\x80\x82" || text.substr(i, 3) == "\xe3\x80\x81")) break;
    if (c == '\xef' && text.size() >= i + 3 && text[i + 1] == '\xbc' &&
        std::string_view("\x81\x9f\x8c\x9b").find(text[i + 2]) != std::string_view::npos)
      break;
    ++i;
  }
  while (i > from && i < text.size() && is_cont(text[i])) --i;
  while (i > from && (space_or_tab(text[i - 1]) || text[i - 1] == '"' || text[i - 1] == '\'')) --i;
  return i;
}

// A code's value: 3 to 12 digits (or digits said as words), not a date.
bool code_value(std::string_view value) {
  const size_t digits = ascii_digits(value);
  // Digits of another script ("５９２８", "٧٤٩٢٠٣") in one run.
  if (digits == 0 && !value.empty()) {
    const size_t other = decimal_digits(value);
    if (other >= 3 && other <= 12 && text::char_count(value) == other) return true;
  }
  if (digits == 0) {
    size_t words = 0;
    text::each_alnum_word(value, [&](std::string_view) { ++words; });
    return words >= 3;
  }
  if (digits < 3 || digits > 12) return false;
  std::vector<size_t> groups;
  size_t run = 0;
  for (char c : value) {
    if (ascii_digit(c)) {
      ++run;
    } else if (run > 0) {
      groups.push_back(run);
      run = 0;
    }
  }
  if (run > 0) groups.push_back(run);
  const bool date = groups.size() == 3 && ((groups[0] == 4 && groups[1] <= 2 && groups[2] <= 2) ||
                                           (groups[0] <= 2 && groups[1] <= 2 && groups[2] == 4));
  return !date;
}

namespace {

// The number of ASCII digits from `at` (at most `most`), and its value.
size_t digits_at(std::string_view v, size_t at, size_t most, int& value) {
  size_t i = at;
  value = 0;
  while (i < v.size() && i - at < most && ascii_digit(v[i])) value = value * 10 + (v[i++] - '0');
  return i - at;
}

// The end of a time of day at `at` ("09:30", "9:30:15", "14h30", "14h"),
// or 0.
size_t time_end(std::string_view v, size_t at) {
  int h = 0, m = 0;
  const size_t hd = digits_at(v, at, 2, h);
  if (hd == 0 || h > 23 || at + hd >= v.size()) return 0;
  size_t i = at + hd;
  if (v[i] == 'h' || v[i] == 'H') {
    ++i;
    const size_t md = digits_at(v, i, 2, m);
    if (md == 1 || m > 59) return 0;
    return i + md;
  }
  if (v[i] != ':') return 0;
  if (digits_at(v, i + 1, 2, m) != 2 || m > 59) return 0;
  i += 3;
  if (i + 3 <= v.size() && v[i] == ':' && digits_at(v, i + 1, 2, m) == 2 && m <= 59) i += 3;
  return i;
}

// The end of a date at `at` ("2024-03-15", "15.03.2024", "15.03.24",
// "3/15/2024", "2024/03/15"), or 0.
size_t date_end(std::string_view v, size_t at) {
  int a = 0, b = 0, c = 0;
  const size_t ad = digits_at(v, at, 4, a);
  if (ad == 0 || ad == 3 || at + ad >= v.size()) return 0;
  const char sep = v[at + ad];
  if (sep != '-' && sep != '.' && sep != '/') return 0;
  size_t i = at + ad + 1;
  const size_t bd = digits_at(v, i, 2, b);
  if (bd == 0 || i + bd >= v.size() || v[i + bd] != sep) return 0;
  i += bd + 1;
  const size_t cd = digits_at(v, i, 4, c);
  if (cd != 2 && cd != 4) return 0;
  i += cd;
  if (i < v.size() && ascii_digit(v[i])) return 0;
  if (ad == 4) return cd <= 2 && b >= 1 && b <= 12 && c >= 1 && c <= 31 ? i : 0;
  // Day and month either way round; a year of two digits only after dots.
  if (cd == 2 && sep != '.') return 0;
  const bool dm = a >= 1 && a <= 31 && b >= 1 && b <= 12, md = a >= 1 && a <= 12 && b >= 1 && b <= 31;
  return dm || md ? i : 0;
}

// The end of a day of the week shortened at `at` ("Mo", "lun.", "пн"), or 0.
size_t weekday_end(std::string_view v, size_t at) {
  size_t i = at;
  for (size_t n = i; i < v.size() && i - at < 12 && text::is_alnum(text::decode_next(v, n)); n = i) i = n;
  if (i == at || !listed(kWeekdaysShort, text::to_lower(view_of(v, at, i)))) return 0;
  if (i < v.size() && v[i] == '.') ++i;
  return i;
}

// The length of a dash at `at` ("-", "–", "—"), or 0.
size_t dash_at(std::string_view v, size_t at) {
  if (at < v.size() && v[at] == '-') return 1;
  for (std::string_view d : {"\xe2\x80\x93", "\xe2\x80\x94"})
    if (v.substr(at).starts_with(d)) return d.size();
  return 0;
}

}  // namespace

bool when_shaped(std::string_view text, size_t s, size_t e) {
  const std::string_view v = view_of(text, s, e);
  if (v.empty() || v.size() > 40) return false;
  if (size_t d = date_end(v, 0)) {
    if (d == v.size()) return true;
    if ((v[d] == ' ' || v[d] == 'T') && time_end(v, d + 1) == v.size()) return true;
    return false;
  }
  if (time_end(v, 0) == v.size()) return true;
  // A range of days, the value read as its first day alone or whole.
  if (const size_t w = weekday_end(text, s)) {
    const size_t dash = dash_at(text, w);
    const size_t to = dash > 0 ? weekday_end(text, w + dash) : 0;
    if (to > 0 && (e == w || e == to || (e + 1 == to && text[e] == '.') || (e + 1 == w && text[e] == '.')) && (to == text.size() || !text::is_alnum(static_cast<unsigned char>(text[to])))) return true;
  }
  // A word said before when ("demain à 14h30", "tomorrow at 09:30").
  if (std::all_of(v.begin(), v.end(), [](char c) { return ascii_alpha(c) || static_cast<unsigned char>(c) >= 0x80; })) {
    // One word or two ("a las", "às", "um") before the time.
    size_t i = e;
    for (int words = 0; words < 2; ++words) {
      if (i >= text.size() || !space_or_tab(text[i])) return false;
      const size_t w = ++i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && i - w < 8) ++i;
      if (i >= text.size() || !space_or_tab(text[i]) || !time_word(text::to_lower(view_of(text, w, i)))) return false;
      if (time_end(text, i + 1) > 0 || date_end(text, i + 1) > 0) return true;
    }
    return false;
  }
  // Hours from one to another with their unit after them ("9-17 Uhr",
  // "9–18 h", "10-19h").
  int h = 0;
  const size_t a = digits_at(v, 0, 2, h);
  if (a == 0 || h > 24) return false;
  const size_t dash = dash_at(v, a);
  if (dash == 0) return false;
  const size_t b = digits_at(v, a + dash, 2, h);
  if (b == 0 || h > 24 || a + dash + b != v.size()) return false;
  size_t i = e;
  while (i < text.size() && space_or_tab(text[i])) ++i;
  size_t w = i;
  while (w < text.size() && ascii_alpha(text[w])) ++w;
  const std::string unit = text::to_lower(view_of(text, i, w));
  return unit == "uhr" || unit == "h" || unit == "am" || unit == "pm";
}

// The digit a word says, or -1.
int digit_word(std::string_view w) {
  static constexpr std::string_view kWords[] = {"zero", "one", "two",   "three", "four",
                                                "five", "six", "seven", "eight", "nine"};
  const std::string lower = text::to_lower(w);
  if (lower == "oh") return 0;
  for (int d = 0; d < 10; ++d)
    if (lower == kWords[d]) return d;
  return -1;
}

// A card number said as words: the longest run of 13 to 19 digits, from
// the earliest word, that passes the Luhn check.
void card_word_spans(std::string_view text, std::vector<Found>& spans) {
  for (const auto& m : shapes().card_words.find_all(text)) {
    // Each said digit with the span of the words that say it.
    struct Said {
      char digit;
      size_t start, end;
    };
    std::vector<Said> said;
    int repeat = 1;
    size_t repeat_start = 0;
    bool repeating = false;
    text::each_alnum_word(view_of(text, m.begin, m.end), [&](std::string_view w) {
      const size_t ws = offset_in(text, w), we = ws + w.size();
      const std::string lower = text::to_lower(w);
      if (lower == "double" || lower == "triple") {
        repeat = lower == "double" ? 2 : 3;
        repeat_start = ws;
        repeating = true;
        return;
      }
      const int d = digit_word(w);
      if (d < 0) return;
      for (int k = 0; k < repeat; ++k) said.push_back({static_cast<char>('0' + d), repeating ? repeat_start : ws, we});
      repeat = 1;
      repeating = false;
    });
    for (size_t a = 0; a + 13 <= said.size(); ++a) {
      bool found = false;
      for (size_t n = std::min<size_t>(19, said.size() - a); n >= 13; --n) {
        std::string digits;
        for (size_t k = a; k < a + n; ++k) digits.push_back(said[k].digit);
        if (luhn_valid(digits)) {
          spans.push_back({"card_number", said[a].start, said[a + n - 1].end, 1});
          a += n - 1;
          found = true;
          break;
        }
      }
      (void)found;
    }
  }
}


void secret_row_spans(std::string_view text, std::vector<Found>& spans) {
  for (const auto& row : rows().secrets)
    for (const auto& m : row.re.find_all(text)) spans.push_back({row.kind, m.begin, m.end, row.cls});
}

std::optional<std::string_view> secret_row_kind(std::string_view text) {
  for (const auto& row : rows().secrets) {
    if (row.kind == "ssn") continue;
    if (row.re.search(text)) return row.kind;
  }
  return std::nullopt;
}

bool row_kind(std::string_view kind) {
  if (kind == "ssn" || kind == "credential_assignment") return false;
  for (const auto& row : rows().secrets)
    if (row.kind == kind) return true;
  return false;
}

bool has_hex48(std::string_view text) { return shapes().hex48.search(text); }

void hex_key_spans(std::string_view text, std::vector<Found>& spans) {
  for (const auto& m : shapes().hex_key.find_all(text)) {
    const std::string_view run = view_of(text, m.begin, m.end);
    const bool prefixed = run.starts_with("0x") || run.starts_with("0X");
    const std::string_view hex = prefixed ? run.substr(2) : run;
    // Forty characters alone are a commit id; "0x" and forty an address.
    if (hex.size() == 40) continue;
    bool letter = false, digit = false;
    for (char c : hex) {
      letter = letter || ascii_alpha(c);
      digit = digit || ascii_digit(c);
    }
    if (letter && digit && !counted_alphabet(hex)) spans.push_back({"hex_secret", m.begin, m.end, 2});
  }
}

namespace {

// Groups tallied as they are read, and whether they read as a random
// key (random): letters of one case, some
// digits, and two groups or more that no word is (letters and digits
// mixed, or three letters or more with no vowel); not words and numbers
// in a row, model names ("A320 B737 ..."), a placeholder written in
// order ("ABCD-1234-EFGH-5678") or a hex dump.
struct GroupTally {
  size_t letters = 0, digits = 0, unwordlike = 0, upper = 0, chars = 0, distinct = 0, pairs = 0, in_order = 0;
  bool hex_only = true;
  std::array<bool, 128> seen{};

  void add(std::string_view text, Range group) {
    const auto [b, e] = group;
    size_t group_letters = 0, group_digits = 0, vowels = 0;
    for (size_t p = b; p < e; ++p) {
      const char c = text[p];
      ++chars;
      if (p > b) {
        ++pairs;
        in_order += c == text[p - 1] + 1;
      }
      if (!seen[static_cast<unsigned char>(c)]) seen[static_cast<unsigned char>(c)] = true, ++distinct;
      if (ascii_digit(c)) {
        ++group_digits;
        continue;
      }
      ++group_letters;
      upper += c <= 'Z';
      hex_only = hex_only && std::isxdigit(static_cast<unsigned char>(c));
      vowels += std::string_view("aeiouyAEIOUY").find(c) != std::string_view::npos;
    }
    letters += group_letters;
    digits += group_digits;
    unwordlike += (group_digits && group_letters) || (!group_digits && group_letters >= 3 && vowels == 0);
  }
  bool random() const {
    const bool one_case = upper == 0 || upper == letters;
    return chars >= 16 && !hex_only && one_case && digits >= 1 && unwordlike >= 2 && letters * 5 >= chars * 2 &&
           distinct >= 8 && in_order * 2 < pairs;
  }
};

// Whether the first `n` groups of a run read as a random key, for each n:
// the groups are read once, not again for each shorter run.
std::vector<bool> random_runs(std::string_view text, const std::vector<Range>& groups) {
  std::vector<bool> out;
  GroupTally tally;
  out.push_back(false);
  for (const Range& g : groups) {
    tally.add(text, g);
    out.push_back(tally.random());
  }
  return out;
}

}  // namespace

void spaced_key_spans(std::string_view text, std::vector<Found>& spans) {
  const auto alnum = [](char c) { return ascii_alpha(c) || ascii_digit(c); };
  // A letter, digit or joiner of any script before or after the run makes
  // it part of something longer (a word, a path, a longer code).
  const auto joined_to = [&](size_t at) {
    const char c = text[at];
    return alnum(c) || c == '_' || c == '-' || c == '/' || c == '.' || (static_cast<unsigned char>(c) & 0x80);
  };
  // A run that is no key may still hold one from a later group on ("TOTP
  // c4v2 r7bn ..."), so a run is tried from each of its groups in turn;
  // no key has more than sixteen groups, which bounds the work.
  constexpr size_t kMostGroups = 16;
  size_t i = 0;
  while (i < text.size()) {
    if (!alnum(text[i]) || (i > 0 && joined_to(i - 1))) {
      ++i;
      continue;
    }
    std::vector<Range> groups;
    char sep = 0;
    size_t j = i;
    while (groups.size() < kMostGroups) {
      size_t e = j;
      while (e < text.size() && alnum(text[e])) ++e;
      groups.emplace_back(j, e);
      if (e + 1 >= text.size() || (text[e] != ' ' && text[e] != '-') || (sep && text[e] != sep) || !alnum(text[e + 1])) break;
      sep = text[e];
      j = e + 1;
    }
    const size_t next = groups.size() > 1 ? groups[1].first : groups[0].second;
    // Groups of digits alone (a phone number, a table of figures) hold no
    // key from any of their groups on.
    if (std::none_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(groups.back().second),
                     [](char c) { return ascii_alpha(c); })) {
      i = groups.back().second;
      continue;
    }
    // Like groups of four to six; the last may be shorter, and what
    // follows in groups of other lengths is the sentence going on. A run
    // that ends glued to more (a path, a word) is none.
    const size_t len = groups.front().second - groups.front().first;
    size_t k = 1;
    while (k < groups.size() && groups[k].second - groups[k].first == len) ++k;
    if (k + 1 == groups.size() && groups[k].second - groups[k].first >= 2 && groups[k].second - groups[k].first < len) ++k;
    const size_t after = groups[k - 1].second;
    // A last group glued to more (a word of another script, a path) is
    // not the key's.
    if (k == groups.size() && k < kMostGroups && after < text.size() && joined_to(after) && text[after] != '-' &&
        text[after] != '.')
      --k;
    groups.resize(k);
    // Words of the same length may follow the key ("... 8KG4L merci"):
    // the longest run of groups from here that reads as random is it.
    if (len >= 4 && len <= 6 && groups.size() >= 4) {
      const auto random = random_runs(text, groups);
      while (groups.size() >= 4 && !random[groups.size()]) groups.pop_back();
    }
    if (len < 4 || len > 6 || groups.size() < 4) {
      i = next;
      continue;
    }
    spans.push_back({"high_entropy", groups.front().first, groups.back().second, 2});
    i = groups.back().second;
  }
}

}  // namespace parts

using namespace parts;

// ---------------------------------------------------------------------------
// Checksums.

bool luhn_valid(std::string_view digits) {
  if (digits.empty()) return false;
  int sum = 0;
  bool dbl = false;
  for (size_t i = digits.size(); i > 0; --i) {
    char c = digits[i - 1];
    if (!ascii_digit(c)) return false;
    int d = c - '0';
    if (dbl) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    dbl = !dbl;
  }
  return sum % 10 == 0;
}

bool verhoeff_valid(std::string_view digits) {
  static constexpr int d[10][10] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
      {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
      {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
      {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  static constexpr int p[8][10] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
      {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
      {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
  if (digits.empty()) return false;
  int c = 0;
  size_t i = 0;
  for (size_t k = digits.size(); k > 0; --k, ++i) {
    char ch = digits[k - 1];
    if (!ascii_digit(ch)) return false;
    c = d[c][p[i % 8][ch - '0']];
  }
  return c == 0;
}

// The check of an identity number whose document gives it one, by the
// document's word (lower-cased): a Brazilian CPF, a Polish PESEL, a Dutch
// BSN, a Turkish TC Kimlik number, a Swedish personnummer, an Aadhaar
// number, an NHS number, a Canadian SIN, an Israeli identity number.
std::optional<bool> parts::document_check(std::string_view word, std::string_view digits) {
  enum class Doc { cpf, pesel, bsn, tckn, personnummer, aadhaar, nhs, sin, israeli };
  static constexpr std::pair<std::string_view, Doc> kWords[] = {
      {"cpf", Doc::cpf},           {"pesel", Doc::pesel},           {"bsn", Doc::bsn},
      {"burgerservicenummer", Doc::bsn}, {"kimlik", Doc::tckn},    {"personnummer", Doc::personnummer},
      {"personnumret", Doc::personnummer}, {"aadhaar", Doc::aadhaar}, {"आधार", Doc::aadhaar},
      {"nhs", Doc::nhs},           {"sin", Doc::sin},               {"social insurance", Doc::sin},
      {"ת.ז", Doc::israeli},       {"ת\"ז", Doc::israeli},          {"זהות", Doc::israeli}};
  std::optional<Doc> doc;
  for (const auto& [w, d] : kWords)
    if (word.find(w) != std::string_view::npos) {
      doc = d;
      break;
    }
  if (!doc || !std::all_of(digits.begin(), digits.end(), ascii_digit)) return std::nullopt;
  auto at = [&](size_t i) { return digits[i] - '0'; };
  const size_t n = digits.size();
  switch (*doc) {
    case Doc::cpf: {
      if (n != 11) return std::nullopt;
      auto check = [&](size_t k) {
        int sum = 0;
        for (size_t i = 0; i < k; ++i) sum += at(i) * static_cast<int>(k + 1 - i);
        const int r = sum % 11;
        return (r < 2 ? 0 : 11 - r) == at(k);
      };
      return check(9) && check(10);
    }
    case Doc::pesel: {
      if (n != 11) return std::nullopt;
      static constexpr int kWeights[] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
      int sum = 0;
      for (size_t i = 0; i < 10; ++i) sum += at(i) * kWeights[i];
      return (10 - sum % 10) % 10 == at(10);
    }
    case Doc::bsn: {
      if (n != 9) return std::nullopt;
      int sum = -at(8);
      for (size_t i = 0; i < 8; ++i) sum += at(i) * static_cast<int>(9 - i);
      return sum % 11 == 0;
    }
    case Doc::tckn: {
      if (n != 11) return std::nullopt;
      const int odd = at(0) + at(2) + at(4) + at(6) + at(8), even = at(1) + at(3) + at(5) + at(7);
      int first = 0;
      for (size_t i = 0; i < 10; ++i) first += at(i);
      return at(0) != 0 && ((odd * 7 - even) % 10 + 10) % 10 == at(9) && first % 10 == at(10);
    }
    case Doc::personnummer:
      if (n != 10 && n != 12) return std::nullopt;
      return luhn_valid(digits.substr(n - 10));
    case Doc::aadhaar:
      if (n != 12) return std::nullopt;
      return at(0) >= 2 && verhoeff_valid(digits);
    case Doc::nhs: {
      if (n != 10) return std::nullopt;
      int sum = 0;
      for (size_t i = 0; i < 9; ++i) sum += at(i) * static_cast<int>(10 - i);
      const int check = (11 - sum % 11) % 11;
      return check != 10 && check == at(9);
    }
    case Doc::sin:
    case Doc::israeli:
      if (n != 9) return std::nullopt;
      return luhn_valid(digits);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Span finders.

bool near_keyword(std::string_view text, size_t start, size_t end, std::span<const std::string_view> keywords) {
  const size_t ws = chars_back(text, start, 48);
  const size_t we = chars_ahead(text, end, 48);
  if (we <= ws) return false;
  const std::string_view raw = text.substr(ws, we - ws);
  // Only "İ" and the Kelvin sign lower to ASCII letters from outside ASCII:
  // without them, the ASCII keywords full lowering finds are those found
  // with the ASCII letters alone lowered. That answers "none" at once; a
  // keyword led by a digit is then looked for as below, its offset read
  // in the text.
  const auto ascii = [](std::string_view k) {
    return std::all_of(k.begin(), k.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (std::all_of(keywords.begin(), keywords.end(), ascii) &&
      raw.find("\xc4\xb0") == std::string_view::npos && raw.find("\xe2\x84\xaa") == std::string_view::npos &&
      text::is_valid_utf8(raw)) {
    std::string folded(raw);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool digit_led = false;
    for (std::string_view k : keywords)
      if (folded.find(k) != std::string::npos) {
        if (k.empty() || !ascii_digit(k[0])) return true;
        digit_led = true;
      }
    if (!digit_led) return false;
  }
  std::string window = text::to_lower(raw);
  for (std::string_view k : keywords)
    for (size_t p = window.find(k); p != std::string::npos; p = window.find(k, p + 1)) {
      // A keyword that begins with a digit ("2fa") is a word of its own: a
      // random id's "42fa-9019" or "-2fa9-" names no second factor.
      // Its neighbours are read in the lowered window, whose offsets may
      // differ from the text's ("ẞ" lowers to a shorter "ß"), and past
      // the window's ends in the text (it may start inside the id).
      const auto alnum_at = [&](size_t i, bool before) {
        char c = 0;
        if (before) c = i > 0 ? window[i - 1] : (ws > 0 ? text[ws - 1] : 0);
        else c = i < window.size() ? window[i] : (we < text.size() ? text[we] : 0);
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      };
      if (!k.empty() && ascii_digit(k[0]) && (alnum_at(p, true) || alnum_at(p + k.size(), false))) continue;
      return true;
    }
  return false;
}

std::vector<Range> file_name_spans(std::string_view text) {
  std::vector<Range> out;
  size_t i = 0;
  size_t word_start = 0;
  auto finish = [&](size_t word_end) {
    if (word_end <= word_start) return;
    std::string_view word = text.substr(word_start, word_end - word_start);
    size_t a = 0, b = word.size();
    auto strip = [](char c) { return c == '"' || c == '(' || c == ')'; };
    while (a < b && strip(word[a])) ++a;
    while (b > a && strip(word[b - 1])) --b;
    if (a < b && notifications::is_attachment_name(word.substr(a, b - a))) out.emplace_back(word_start, word_end);
  };
  while (i < text.size()) {
    size_t at = i;
    auto c = static_cast<unsigned char>(text[i]);
    bool space;
    if (c < 0x80) {
      ++i;
      space = c == ' ' || (c >= 0x09 && c <= 0x0D);
    } else {
      space = text::is_white_space(text::decode_next(text, i));
    }
    if (space) {
      finish(at);
      word_start = i;
    }
  }
  finish(text.size());
  return out;
}

// A card number is 13 to 19 digits, in groups joined by single spaces or
// hyphens, that pass the Luhn check. When a candidate as a whole fails (a
// stray number glued in front or behind: "exp 12 4111 1111 1111 1111"), the
// groups inside it are tried too, so a valid card next to another number is
// not missed.
namespace {

std::vector<Range> cards_in(std::string_view text) {
  const auto& P = shapes();
  const auto ids = uuid_spans(text);
  std::vector<Range> out;
  // Kept from one candidate to the next: a run of digit groups is a
  // candidate from each of its groups.
  std::vector<Range> groups;
  std::string all;
  size_t pos = 0;
  while (pos < text.size()) {
    auto m = P.card.find(text, pos);
    if (!m) break;
    // The candidate's digit groups.
    groups.clear();
    size_t i = m->begin;
    while (i < m->end) {
      size_t g = i;
      while (i < m->end && ascii_digit(text[i])) ++i;
      if (i > g) groups.emplace_back(g, i);
      while (i < m->end && !ascii_digit(text[i])) ++i;
    }
    bool found = false;
    // The candidate's digits and its first line break, read once for all
    // the shorter candidates tried inside it.
    all.clear();
    for (const auto& [gs, ge] : groups) all.append(text, gs, ge - gs);
    size_t line_break = m->end;
    for (size_t b = m->begin; b < m->end; ++b)
      if (text[b] == '\r' || text[b] == '\n') {
        line_break = b;
        break;
      }
    size_t count = all.size();
    for (size_t k = groups.size(); k > 0; --k) {
      size_t s = groups.front().first, e = groups[k - 1].second;
      if (k < groups.size()) count -= groups[k].second - groups[k].first;
      const std::string_view digits = std::string_view(all).substr(0, count);
      if (digits.size() < 13) break;
      // Over a line break the digits are a card's only beside a card word.
      const bool lines = line_break < e;
      if (digits.size() <= 19 && luhn_valid(digits) && !overlaps(ids, s, e) &&
          (!lines || near_keyword(text, s, e, kCardKeywords))) {
        out.emplace_back(s, e);
        pos = e;
        found = true;
        break;
      }
    }
    if (!found) pos = groups.size() > 1 ? groups[1].first : m->end;
    if (pos <= m->begin) pos = m->end;
  }
  // Digits of another script ("۶۰۳۷ ۹۹۱۸ …", "４１１１ …") in the same
  // groups, judged by their values.
  for (size_t i = 0; i < text.size();) {
    const size_t first = digit_at(text, i);
    if (first < 2) {
      i += first ? first : 1;
      continue;
    }
    std::string digits;
    size_t e = i, k = i;
    while (k < text.size()) {
      if (const size_t d = digit_at(text, k)) {
        size_t at = k;
        digits.push_back(static_cast<char>('0' + u_charDigitValue(text::decode_next(text, at))));
        k += d;
        e = k;
      } else if ((text[k] == ' ' || text[k] == '-') && digit_at(text, k + 1)) {
        ++k;
      } else {
        break;
      }
    }
    if (digits.size() >= 13 && digits.size() <= 19 && luhn_valid(digits) && !overlaps(ids, i, e)) out.emplace_back(i, e);
    i = e;
  }
  return out;
}

}  // namespace

std::vector<Range> card_number_spans(std::string_view text) {
  if (parts::RememberRuns* const r = parts::remembered(text)) {
    if (!r->cards) r->cards = cards_in(text);
    return *r->cards;
  }
  return cards_in(text);
}

namespace {

const rx::Regex& card_expiry() {
  static const rx::Regex expiry = rx::Regex::must(R"((?<![\p{N}/.-])(?:0[1-9]|1[0-2])\h?/\h?(?:\d{2}|20\d{2})(?![\p{N}/.-]))");
  return expiry;
}

bool card_word_char(char c) { return ascii_alpha(c) || ascii_digit(c) || static_cast<unsigned char>(c) >= 0x80; }

// The next word of a record from `i` (its letters, digits and other
// scripts, from a letter or another script): its span, empty at the end.
Range record_word(std::string_view record, size_t i) {
  while (i < record.size() && !(ascii_alpha(record[i]) || static_cast<unsigned char>(record[i]) >= 0x80)) ++i;
  size_t e = i;
  while (e < record.size() && card_word_char(record[e])) ++e;
  return {i, e};
}

bool names_card_code(std::string_view word) {
  if (word.empty() || word.size() > 40) return false;
  const auto info = credential_word(word);
  return info && info->sense == Sense::card_code;
}

}  // namespace

bool parts::card_record(std::string_view record) {
  if (card_expiry().search(record)) return true;
  // A word of the record that names a card's code.
  for (size_t i = 0; i < record.size();) {
    const auto [s, e] = record_word(record, i);
    if (names_card_code(view_of(record, s, e))) return true;
    i = e;
  }
  return false;
}

bool parts::CardRecordTails::operator()(std::string_view text, size_t from, size_t end) {
  // A record that begins inside a character is read as it is.
  if (from < end && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) return card_record(view_of(text, from, end));
  if (end != end_ || from < first_ || !read_) {
    read_ = true;
    first_ = from;
    end_ = end;
    const std::string_view record = view_of(text, from, end);
    // Every place an expiry begins (they may overlap: "01 / 10 / 28").
    last_expiry_ = std::string_view::npos;
    for (size_t at = 0; at < record.size();) {
      const auto m = card_expiry().find(record, at);
      if (!m) break;
      last_expiry_ = from + m->begin;
      at = m->begin + 1;
    }
    last_word_ = std::string_view::npos;
    for (size_t i = 0; i < record.size();) {
      const auto [s, e] = record_word(record, i);
      if (names_card_code(view_of(record, s, e))) last_word_ = from + s;
      i = e;
    }
    return last_expiry_ != std::string_view::npos || last_word_ != std::string_view::npos;
  }
  // An expiry after the record's first character reads as it did in the
  // longer record; one at its first is looked for there.
  if (last_expiry_ != std::string_view::npos && last_expiry_ > from) return true;
  {
    size_t cut = std::min(end, from + 24);
    while (cut > from && cut < end && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (const auto m = card_expiry().find(view_of(text, from, cut)); m && m->begin == 0) return true;
  }
  // The record's first word may be the tail of a longer record's word;
  // after it, the words are the longer record's.
  const std::string_view record = view_of(text, from, end);
  const auto [s, e] = record_word(record, 0);
  if (names_card_code(view_of(record, s, e))) return true;
  return last_word_ != std::string_view::npos && last_word_ > from + e;
}

bool parts::card_digits(std::string_view value, std::string_view record, std::string_view heading) {
  if (value.empty() || !ascii_digit(value.front()) || !ascii_digit(value.back())) return false;
  if (!std::all_of(value.begin(), value.end(), [](char c) { return ascii_digit(c) || c == ' ' || c == '-'; })) return false;
  const std::string digits = digits_of(value);
  if (digits.size() < 13 || digits.size() > 19) return false;
  return luhn_valid(digits) || card_record(record) || card_record(heading);
}

std::vector<Range> aadhaar_spans(std::string_view text) {
  std::vector<Range> out;
  const auto ids = uuid_spans(text);
  for (const auto& m : shapes().aadhaar.find_all(text)) {
    std::string digits = digits_of(text.substr(m.begin, m.end - m.begin));
    if (digits.size() == 12 && verhoeff_valid(digits) && !overlaps(ids, m.begin, m.end) &&
        near_keyword(text, m.begin, m.end, kAadhaarKeywords)) {
      out.emplace_back(m.begin, m.end);
    }
  }
  return out;
}

std::vector<Range> high_entropy_spans(std::string_view text) {
  const auto& P = shapes();
  std::vector<Range> protected_spans = url_spans(text);
  auto files = file_name_spans(text);
  protected_spans.insert(protected_spans.end(), files.begin(), files.end());
  std::vector<Range> out;
  for (const auto& m : P.token_run.find_all(text)) {
    std::string_view run = text.substr(m.begin, m.end - m.begin);
    if (run.size() == 40 && std::all_of(run.begin(), run.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      continue;
    }
    if (P.uuid_v4.search(run)) continue;
    if (contained(protected_spans, m.begin, m.end)) continue;
    // A setting of an environment or a compose file ("MARIADB_DATABASE=
    // nextcloud"): its value alone is judged, the name beside it reads as
    // random as any.
    size_t from = m.begin;
    if (const size_t eq = run.find('='); eq != std::string_view::npos && eq > 1 && eq + 1 < run.size() &&
                                         run[eq + 1] != '=' && ascii_alpha(run[0]) &&
                                         std::all_of(run.begin(), run.begin() + static_cast<long>(eq), [](char c) {
                                           return ascii_alpha(c) || ascii_digit(c) || c == '_';
                                         })) {
      from = m.begin + eq + 1;
      run = run.substr(eq + 1);
      // A request's or a trace's id in a log line is a random id too.
      if (run.size() < 20 || P.uuid_v4.search(run)) continue;
    }
    if (counted_alphabet(run)) continue;
    if (byte_entropy(run) >= 4.0) out.emplace_back(from, m.end);
  }
  return out;
}

}  // namespace scrub
