#include "core/scrub.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include "core/export_policy.h"
#include "core/log.h"
#include "core/regex.h"
#include "core/scrub/layout.h"
#include "core/scrub/parts.h"
#include "core/scrub/words.h"
#include "core/text.h"

namespace scrub {

using namespace parts;

namespace {

struct Patterns {
  rx::Regex aadhaar = rx::Regex::must(R"((?=\d)\b\d{4}[ -]?\d{4}[ -]?\d{4}\b)");
  // A code in groups, or said digit by digit ("4 8 1 7 3 2", "4 8 1 - 7 3
  // 2"), a run of single digits taken whole or not at all.
  rx::Regex otp = rx::Regex::must(R"((?=\d)\b(?:\d{3,4}[ -]?\d{1,4}\b|(?<!\d\h)\d(?:\h\d){3,7}(?![\p{L}\p{N}]|\h\d)|(?<!\d\h|\d\h[-–]\h)\d(?:\h\d){1,3}\h[-–]\h\d(?:\h\d){1,3}(?![\p{L}\p{N}]|\h\d|\h[-–]\h\d)))");
  rx::Regex account = rx::Regex::must(R"((?=[Xx*\d])(?:\b[Xx*]{2,}\d{3,}\b|\b\d{6,18}\b))");
  // National identity patterns (document kinds only).
  rx::Regex masked_aadhaar = rx::Regex::must(R"((?i)\b[x*]{4}[ -]?[x*]{4}[ -]?\d{4}\b)");
  rx::Regex virtual_id = rx::Regex::must(R"((?i)\bvid\s*:?\s*\d{4}\s?\d{4}\s?\d{4}\s?\d{4}\b)");
  rx::Regex enrolment = rx::Regex::must(R"((?=\d)\b\d{4}/\d{5}/\d{5}\b)");
  rx::Regex pan = rx::Regex::must(R"(\b[A-Z]{3}[ABCFGHJLPT][A-Z][0-9]{4}[A-Z]\b)");
  rx::Regex passport_mrz = rx::Regex::must(R"(\bP[A-Z<][A-Z]{3}[A-Z]+<<[A-Z<]+)");
  rx::Regex ssn = rx::Regex::must(R"((?=\d)\b\d{3}-\d{2}-\d{4}\b)");
  rx::Regex voter_id = rx::Regex::must(R"(\b[A-Z]{3}[0-9]{7}\b)");
  rx::Regex ifsc = rx::Regex::must(R"(\b[A-Z]{4}0[A-Z0-9]{6}\b)");
  // Outgoing pass.
  rx::Regex credential_value =
      rx::Regex::must(std::string(R"((?i)\b()") + kCredentialWords + R"()\s*(?:is|was)?\s*[:=]\h*(?:\R\h*)?(?:(?!;\h*[\p{L}_][\w .-]{0,40}=)\S)+)");
  rx::Regex otp_phrase = rx::Regex::must(
      R"((?i)(\b(?:otp|one[- ]time (?:code|password|pin)|verification code|security code|login code|confirmation code|activation code|launch code|sign[- ]?in code|magic code|code below|your code|code is|passcode)\b[^\d\n]{0,30})\d{4,8}\b)");
  rx::Regex hex32 = rx::Regex::must(R"((?=[A-Fa-f0-9])\b[A-Fa-f0-9]{32,}\b)");
  rx::Regex pan_number = rx::Regex::must(R"(\b[A-Z]{5}[0-9]{4}[A-Z]\b)");
  rx::Regex email = rx::Regex::must(R"(\b[A-Za-z0-9._%+-]++@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)");
  // An address written with a full-width or small at sign (and perhaps
  // full-width letters and dots), as an input method types it.
  rx::Regex email_wide = rx::Regex::must(
      R"(\b[A-Za-z0-9._%+\-Ａ-Ｚａ-ｚ０-９．＿－]++\h*[＠﹫]\h*[A-Za-z0-9\-Ａ-Ｚａ-ｚ０-９－]+(?:[.．][A-Za-z0-9\-Ａ-Ｚａ-ｚ０-９－]+)*[.．][A-Za-zＡ-Ｚａ-ｚ]{2,}\b)");
  // An address spelled out: "jane at example dot org", "jane [at] example
  // [dot] co [dot] uk". Group 1 is the name, group 2 the first label of the
  // domain; the last label must be a known top-level domain that is not also
  // a common word.
  rx::Regex email_spelled = rx::Regex::must(
      R"((?i)\b([A-Za-z0-9._%+-]++)(?:\h+at\h+|\h*[\[(]at[\])]\h*)([A-Za-z0-9-]+)(?:(?:\h+dot\h+|\h*[\[(]dot[\])]\h*)[A-Za-z0-9-]+)*(?:\h+dot\h+|\h*[\[(]dot[\])]\h*)(?:com|org|net|edu|gov|mil|io|co|ai|dev|app|info|biz|xyz|email|uk|de|fr|ca|au|nl|eu|jp|cn|ru|br|es|ch|se|nz|ie|sg|za|mx|pl|kr|hk|tw)\b)");
};

const Patterns& pats() {
  static const Patterns p;
  return p;
}

// A view of the input, or of a sanitised copy when it is not valid UTF-8.
struct Clean {
  explicit Clean(std::string_view input) : view(input) {
    if (!text::is_valid_utf8(input)) {
      buf = text::sanitize_utf8(input);
      view = buf;
    }
  }
  Clean(const Clean&) = delete;
  std::string buf;
  std::string_view view;
};

// One replacement in a text: the range it took and the length of what
// stands there now.
struct Edit {
  size_t begin, end, length;
};

// `spans`, in order, where they stand once the `edits` (in order, apart)
// are made; a span an edit touches is gone.
std::vector<Range> moved(const std::vector<Range>& spans, const std::vector<Edit>& edits) {
  std::vector<Range> out;
  out.reserve(spans.size());
  size_t i = 0;
  std::ptrdiff_t shift = 0;
  for (auto [b, e] : spans) {
    for (; i < edits.size() && edits[i].end <= b; ++i)
      shift += static_cast<std::ptrdiff_t>(edits[i].length) - static_cast<std::ptrdiff_t>(edits[i].end - edits[i].begin);
    if (i < edits.size() && edits[i].begin < e) continue;
    out.emplace_back(static_cast<size_t>(static_cast<std::ptrdiff_t>(b) + shift),
                     static_cast<size_t>(static_cast<std::ptrdiff_t>(e) + shift));
  }
  return out;
}

// Spans asked about many times (the look-alikes, once for each find):
// sorted by start, with the furthest end reached so far, so that each
// question is a binary search rather than a pass over every span.
class SpanIndex {
 public:
  explicit SpanIndex(std::vector<Range> spans) : spans_(std::move(spans)) {
    std::sort(spans_.begin(), spans_.end());
    reach_.reserve(spans_.size());
    size_t far = 0;
    for (const auto& r : spans_) reach_.push_back(far = std::max(far, r.second));
  }
  // Whether a span overlaps [s, e): one of those that begin before e ends
  // after s.
  bool overlaps(size_t s, size_t e) const {
    const size_t n = begun_before(e, false);
    return n > 0 && reach_[n - 1] > s;
  }
  // Whether a span holds all of [s, e): one of those that begin at s or
  // before reaches e.
  bool contains(size_t s, size_t e) const {
    const size_t n = begun_before(s, true);
    return n > 0 && reach_[n - 1] >= e;
  }

 private:
  size_t begun_before(size_t at, bool or_at) const {
    auto it = or_at ? std::upper_bound(spans_.begin(), spans_.end(), at,
                                       [](size_t v, const Range& r) { return v < r.first; })
                    : std::lower_bound(spans_.begin(), spans_.end(), at,
                                       [](const Range& r, size_t v) { return r.first < v; });
    return static_cast<size_t>(it - spans_.begin());
  }
  std::vector<Range> spans_;
  std::vector<size_t> reach_;
};

// Whether the digits at `at` belong to a number written from a "+" ("+1
// 646 555 0142"): a phone number in its international form, no code.
bool after_plus(std::string_view text, size_t at) {
  size_t i = at;
  for (size_t steps = 0; i > 0 && steps < 24; ++steps) {
    const char c = text[i - 1];
    if (c == '+') return i == 1 || !ascii_digit(text[i - 2]);
    if (!(ascii_digit(c) || c == ' ' || c == '-' || c == '(' || c == ')' || c == '.')) return false;
    --i;
  }
  return false;
}

// Whether the digits [s, e) are groups of a longer number of a phone's
// length ("1900 6868 21" after "never share your OTP, call"): a code in
// groups has nine digits at most.
bool part_of_long_number(std::string_view text, size_t s, size_t e) {
  size_t b = s, f = e, digits = ascii_digits(text.substr(s, e - s));
  bool longer = false;
  for (int steps = 0; steps < 6 && b >= 2 && (text[b - 1] == ' ' || text[b - 1] == '-') && ascii_digit(text[b - 2]); ++steps) {
    for (b -= 1; b > 0 && ascii_digit(text[b - 1]); --b) ++digits;
    longer = true;
  }
  for (int steps = 0; steps < 6 && f + 1 < text.size() && (text[f] == ' ' || text[f] == '-') && ascii_digit(text[f + 1]); ++steps) {
    for (f += 1; f < text.size() && ascii_digit(text[f]); ++f) ++digits;
    longer = true;
  }
  return longer && digits >= 10 && digits <= 15;
}

// Whether the number at `at` is a setting's value under a key of its own
// on its line ("session_timeout: 1800"), a key that names no code: a code's
// word in another line's key ("otp_digits: 6") says nothing of it.
bool own_key_before(std::string_view text, size_t at) {
  const size_t ls = line_start(text, at);
  size_t i = at;
  while (i > ls && space_or_tab(text[i - 1])) --i;
  if (i == ls || (text[i - 1] != ':' && text[i - 1] != '=')) return false;
  --i;
  while (i > ls && space_or_tab(text[i - 1])) --i;
  const size_t key_end = i;
  while (i > ls && (ascii_alpha(text[i - 1]) || ascii_digit(text[i - 1]) || text[i - 1] == '_' || text[i - 1] == '.' || text[i - 1] == '-')) --i;
  if (i == key_end || !ascii_alpha(text[i])) return false;
  const std::string name = text::to_lower(text.substr(i, key_end - i));
  // Within a line (a file's lines run together), only a key of a
  // setting's shape ("session_timeout") is one.
  if (i > ls && (!space_or_tab(text[i - 1]) || name.find_first_of("_.") == std::string::npos)) return false;
  for (std::string_view w : {"otp", "code", "pin", "pass", "2fa", "mfa", "token", "tan"})
    if (name.find(w) != std::string::npos) return false;
  return true;
}

// Whether the value [s, e) is a number to call ("call IT on 4021"), or
// follows a device named with a code's word ("PIN pad: 12,50 €") in
// another shape than a code's.
bool no_code_after_device(std::string_view text, size_t s, size_t e, std::optional<std::string_view> label) {
  if (call_on_before(text, s)) return true;
  if (!label || !device_label(*label)) return false;
  const std::string_view v = view_of(text, s, e);
  // A code has three digits at least, and no decimals after them ("12,50").
  if (e + 1 < text.size() && (text[e] == ',' || text[e] == '.') && ascii_digit(text[e + 1])) return true;
  return only_digits(v, " -") < 3 && keyed_code_digits(v) == 0;
}

// Every finder's spans of `text`.
void find_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  const RememberRuns runs(text);
  secret_row_spans(text, spans);
  {
    auto files = file_name_spans(text);
    for (auto [s, e] : card_number_spans(text)) {
      if (!contained(files, s, e)) spans.push_back({"card_number", s, e, 1});
    }
  }
  for (auto [s, e] : aadhaar_spans(text)) spans.push_back({"aadhaar_number", s, e, 1});
  const SpanIndex ids(uuid_spans(text));
  for (const auto& m : P.otp.find_all(text)) {
    // Digits of any script ("٤٨٢٩١٣") as well as ASCII ones.
    size_t n = decimal_digits(text.substr(m.begin, m.end - m.begin));
    if (n >= 4 && n <= 8 && !ids.overlaps(m.begin, m.end) && !after_plus(text, m.begin) &&
        !part_of_long_number(text, m.begin, m.end) &&
        near_keyword(text, m.begin, m.end, kOtpKeywords) && !own_key_before(text, m.begin)) {
      spans.push_back({"one_time_code", m.begin, m.end, 0});
    }
  }
  for (const auto& m : P.account.find_all(text)) {
    if (!ids.overlaps(m.begin, m.end) && near_keyword(text, m.begin, m.end, kAccountKeywords)) {
      spans.push_back({"account_reference", m.begin, m.end, 1});
    }
  }
  // A bank's transaction number after "TAN" in capitals, as a bank writes
  // it ("TAN: 738205", "Ihre TAN lautet 738 205", "mTAN ist 482913", "TAN
  // 738-205", "TAN für die Überweisung: 738205", or on the line below; a
  // payee and an amount between only before a sign or "lautet": "TAN für
  // die Überweisung an X über 86,40 EUR lautet: 738205"): a
  // "Tan" in other cases is a family name.
  static const rx::Regex tan = rx::Regex::must(
      R"((?<![\p{L}\p{N}])(?:[imp]|sms-?|push|chip)?TAN(?:-Nummer)?(?:(?:\h+(?i:for|für|zur|zum)(?:\h+[^\s\d:：=.!?;,]{1,24}){1,3}?)?(?:(?&join)|\h+)|\h+(?i:for|für|zur|zum)(?:\h+(?:[^\s\d:：=.!?;,]{1,24}|)" +
      std::string(parts::kAmount) + R"()){1,8}?(?&join))(\d{3}[\h-]?\d{3}|\d{5,8}|\d(?:\h\d){5,7})(?![\p{L}\p{N}]|[.,:-]\d|\h\d))"
      R"((?(DEFINE)(?<join>\h*[:：=]\h*|\h+(?:ist|lautet|is|was|war)\h*:?\h*|\h*[:：=]?\h*\R\h*|\h+[-–—]\h*)))");
  for (const auto& m : tan.find_all(text)) spans.push_back({"one_time_code", m.groups[1]->first, m.groups[1]->second, 0});
  code_phrase_spans(text, spans);
  // Credentials as people write them: the value goes, the key or the words
  // before it stay. After the codes, so "OTP: 4821" keeps its own kind.
  std::vector<size_t> code_starts;
  for (const Found& f : spans)
    if (f.kind == "one_time_code") code_starts.push_back(f.start);
  // Sorted: the finders ask of each span they find whether a code starts
  // there, by a binary search.
  std::sort(code_starts.begin(), code_starts.end());
  setting_spans(text, code_starts, spans);
  said_spans(text, code_starts, spans);
  phrase_spans(text, spans);
  code_spans(text, spans);
  wifi_spans(text, spans);
  command_spans(text, spans);
  security_answer_spans(text, spans);
  table_spans(text, spans);
  identity_spans(text, spans);
  mrz_spans(text, spans);
  grouped_id_spans(text, spans);
  login_pair_spans(text, spans);
  login_number_spans(text, spans);
  card_word_spans(text, spans);
  card_part_spans(text, spans);
  said_before_spans(text, spans);
  spelled_spans(text, spans);
  value_first_spans(text, spans);
  arrow_result_spans(text, spans);
  grammar_spans(text, code_starts, spans);
  format_spans(text, code_starts, spans);
  for (auto [s, e] : iban_spans(text, true)) spans.push_back({"account_reference", s, e, 1});
  for (auto [s, e] : tax_code_spans(text)) spans.push_back({"identity_number", s, e, 1});
  for (auto [s, e] : high_entropy_spans(text)) spans.push_back({"high_entropy", s, e, 2});
  hex_key_spans(text, spans);
  spaced_key_spans(text, spans);
  // Last, so that a line whose value a finder took is no label.
  layout_spans(text, spans);
  list_rest_spans(text, spans);
  former_value_spans(text, spans);
  spaced_code_sibling_spans(text, spans);
  keypad_sibling_spans(text, spans);
  dashed_sibling_spans(text, spans);
  repeated_value_spans(text, spans);
  // A date or a time of day ("2024-03-15", "17:30", "Mo-Fr") is when,
  // never a code or a password.
  std::erase_if(spans, [&](const Found& f) {
    return (f.kind == "credential_assignment" || f.kind == "one_time_code") && when_shaped(text, f.start, f.end);
  });
  // A label that names a rule about a secret ("Passwort-Richtlinie:",
  // "règles du mot de passe :") gives no value; a device named with a
  // code's word ("PIN pad: 12,50 €") gives a code only in a code's shape;
  // a number to call ("call IT on 4021") is none.
  std::erase_if(spans, [&](const Found& f) {
    if (f.kind != "credential_assignment" && f.kind != "one_time_code") return false;
    const auto label = label_before(text, f.start);
    return (f.kind == "credential_assignment" && label && rule_label(*label)) ||
           no_code_after_device(text, f.start, f.end, label);
  });
  // A markup attribute with its sign and quote ("placeholder=\"8") is the
  // form's own text, never a value a word before it gives.
  std::erase_if(spans, [&](const Found& f) {
    size_t i = f.start;
    if (f.kind != "credential_assignment" || i >= f.end || !ascii_alpha(text[i])) return false;
    // An attribute's name is short: the look stops there, so a long span
    // of letters and colons is not read to its end once per span.
    const size_t name_end = std::min(f.end, f.start + 64);
    while (i < name_end && (ascii_alpha(text[i]) || ascii_digit(text[i]) || text[i] == '-' || text[i] == '_' || text[i] == ':')) ++i;
    return i < f.end && text[i] == '=' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\'');
  });
}

// The text with the tags that only set how its words look ("<b>", "</span>",
// "<font color=red>") written as spaces, so that a value inside one
// ("your code is <b>902716</b>") stands after its words as in plain text;
// a table's row read as a label's line: the end of one cell and the start
// of the next written as a colon ("<td>Passwort</td><td>x</td>" as
// "Passwort: x"), the row's other tags as spaces; nothing when it has none.
std::optional<std::string> without_inline_tags(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::nullopt;
  static const rx::Regex tag = rx::Regex::must(
      R"((?i)</?(?:b|strong|i|em|u|mark|span|font|small|big|code|tt|kbd|samp|var|ins|s|del|sup|sub|a|tr|td|th)(?:\s[^<>\n]{0,200})?/?>)");
  static const rx::Regex cells = rx::Regex::must(R"((?i)</t[dh]>\h*<t[dh](?:\h[^<>\n]{0,200})?>)");
  const auto found = tag.find_all(text);
  if (found.empty()) return std::nullopt;
  std::string out(text);
  for (const auto& m : found) std::fill(out.begin() + m.begin, out.begin() + m.end, ' ');
  if (text::ascii_icontains(text, "</t"))
    for (const auto& m : cells.find_all(text)) out[m.begin] = ':';
  return out;
}

// `look_alikes`, when given, gets the look-alikes of the text returned:
// those of `text`, moved with the redactions, less any a redaction took;
// or nothing where none were looked for, the text coming back as it was
// (most texts hold no secret, and the look-alikes cost a pass of their
// own that a caller may not need).
// Whether `v` is a whole calendar date: year, month and day in either
// order, one of "-", "/" or "." between them ("2027/02/14", "14.02.2027").
bool calendar_date(std::string_view v) {
  int parts[3] = {0, 0, 0};
  size_t widths[3] = {0, 0, 0};
  char sep = 0;
  size_t n = 0;
  for (char c : v) {
    if (ascii_digit(c)) {
      if (++widths[n] > 4) return false;
      parts[n] = parts[n] * 10 + (c - '0');
    } else if ((c == '-' || c == '/' || c == '.') && (sep == 0 || c == sep) && widths[n] > 0 && n < 2) {
      sep = c;
      ++n;
    } else {
      return false;
    }
  }
  if (n != 2 || widths[2] == 0) return false;
  const auto day_month = [](int d, int m) { return d >= 1 && d <= 31 && m >= 1 && m <= 12; };
  const auto year = [](int y, size_t w) { return w == 4 && y >= 1900 && y <= 2099; };
  if (year(parts[0], widths[0]) && widths[1] <= 2 && widths[2] <= 2) return day_month(parts[2], parts[1]);
  if (year(parts[2], widths[2]) && widths[0] <= 2 && widths[1] <= 2)
    return day_month(parts[0], parts[1]) || day_month(parts[1], parts[0]);
  return false;
}

// The credentials after an HTTP header's scheme word at [s, e), on a line
// that names the header ("Authorization: Basic YWRt…", "Bearer", "Token").
// Digest's parameters are bound to one request and stay.
std::optional<Range> after_scheme(std::string_view text, size_t s, size_t e) {
  static constexpr std::string_view kSchemes[] = {"basic", "bearer", "token", "bot", "apikey"};
  if (e - s > 8) return std::nullopt;
  const std::string scheme = text::to_lower(text.substr(s, e - s));
  if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes)) return std::nullopt;
  const size_t ls = line_start(text, s);
  std::string before = text::to_lower(text.substr(ls, s - ls));
  while (!before.empty() && (space_or_tab(before.back()) || before.back() == ':' || before.back() == '=')) before.pop_back();
  if (!before.ends_with("authorization") && !before.ends_with("authentication") && !before.ends_with("auth"))
    return std::nullopt;
  size_t a = e;
  while (a < text.size() && space_or_tab(text[a])) ++a;
  if (a == e) return std::nullopt;
  size_t b = a;
  while (b < text.size() && (ascii_alpha(text[b]) || ascii_digit(text[b]) ||
                             std::string_view("+/=._~-").find(text[b]) != std::string_view::npos))
    ++b;
  if (b - a < 4) return std::nullopt;
  return Range{a, b};
}

Redacted scrub_valid(std::string_view text, std::optional<std::vector<Range>>* look_alikes = nullptr) {
  // The patterns whose words the text lacks are not run over it.
  const rx::TextGate gate(text);
  // What the finders remember of the text serves the look-alikes too.
  const RememberRuns runs(text);
  std::vector<Found> spans;
  find_spans(text, spans);
  // A value inside markup: what the finders see of the text without its
  // tags, at the same offsets.
  if (const auto bare = without_inline_tags(text)) {
    const rx::TextGate bare_gate(*bare);
    find_spans(*bare, spans);
  }
  // A text scrubbed before keeps its markers whole: no span begins or ends
  // inside one ("for order [REDACTED:credential_assignment]" is no value
  // "credential_assignment").
  if (text.find("[REDACTED:") != std::string_view::npos) {
    std::vector<Range> markers;
    for (size_t at = text.find("[REDACTED:"); at != std::string_view::npos; at = text.find("[REDACTED:", at + 1))
      if (const size_t close = text.find(']', at); close != std::string_view::npos) markers.emplace_back(at, close + 1);
    auto inside = [&](size_t p) {
      const auto it = std::upper_bound(markers.begin(), markers.end(), p, [](size_t v, const Range& r) { return v < r.first; });
      return it != markers.begin() && p > std::prev(it)->first && p < std::prev(it)->second;
    };
    std::erase_if(spans, [&](const Found& f) { return inside(f.start) || inside(f.end); });
  }

  // What only looks like a secret stays: a judged span that overlaps a
  // look-alike goes, a number known by its check (a card, an IBAN) only
  // when a look-alike holds all of it (an ISBN, an order number), and a
  // service's token, a key block or a bearer header, known by its own
  // form, stays taken.
  // A value that stands for none ("password: none", "PIN: ****") is no
  // secret, whichever finder saw it.
  // A span that holds its key as well ("password=YOUR_PASSWORD_HERE",
  // "api_key: \"xxxxxxxx-xxxx-…\"") is judged by what follows the key's sign.
  std::erase_if(spans, [&](const Found& f) {
    if (f.kind != "credential_assignment") return false;
    std::string_view v = view_of(text, f.start, f.end);
    // A key is short, and only the value's ends are trimmed: a span of a
    // long token is not read whole for each of its keys.
    const size_t sign = v.substr(0, 64).find_first_of(":=");
    const std::string_view key = sign == std::string_view::npos ? std::string_view() : v.substr(0, sign);
    if (!key.empty() && (credential_word(text::trim(key)) || std::all_of(key.begin(), key.end(), [](char c) {
                           return ascii_alpha(c) || c == '_' || space_or_tab(c);
                         }))) {
      v.remove_prefix(sign + 1);
      size_t i = 0;
      for (size_t n = 0; i < v.size(); i = n)
        if (n = i; !text::is_white_space(text::decode_next(v, n))) break;
      v.remove_prefix(std::min(i, v.size()));
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    }
    return no_value(unquoted(v));
  });
  // A calendar date is no secret's value, whatever label governs it
  // ("التاريخ: 2027/02/14" below a passport's renewal heading).
  std::erase_if(spans, [&](const Found& f) { return !row_kind(f.kind) && calendar_date(view_of(text, f.start, f.end)); });
  // An HTTP header's scheme names how its credentials are written, and
  // they follow it ("Authorization: Basic YWRt…"): a value read as the
  // scheme alone moves to the credentials, which go, and the scheme stays.
  for (Found& f : spans)
    if (f.kind == "credential_assignment")
      if (auto creds = after_scheme(text, f.start, f.end)) std::tie(f.start, f.end) = *creds;
  // A keypad's code ends in the letter or two glued to its digits
  // ("4402B"): a code read as its digits alone takes them too, or they
  // would stand after the marker.
  for (Found& f : spans) {
    if (f.kind != "credential_assignment" && f.kind != "one_time_code") continue;
    const std::string_view v = view_of(text, f.start, f.end);
    if (v.size() < 3 || !std::all_of(v.begin(), v.end(), ascii_digit)) continue;
    size_t e = f.end;
    while (e < text.size() && e - f.end < 3 && ascii_alpha(text[e])) ++e;
    if (e > f.end && e - f.end <= 2 && (e == text.size() || !(ascii_alpha(text[e]) || ascii_digit(text[e]) ||
                                                              static_cast<unsigned char>(text[e]) >= 0x80)))
      f.end = e;
  }
  std::vector<Range> keep;
  const bool looked = !spans.empty();
  if (looked) keep = look_alike_spans(text);
  if (!spans.empty()) {
    if (!keep.empty()) {
      const SpanIndex kept(keep);
      std::erase_if(spans, [&](const Found& f) {
        if (row_kind(f.kind)) return false;
        if (f.kind == "card_number" || f.kind == "ssn" || f.kind == "aadhaar_number" ||
            (f.kind == "account_reference" && ascii_alpha(text[f.start])))
          return kept.contains(f.start, f.end);
        return kept.overlaps(f.start, f.end);
      });
    }
  }
  Redacted out;
  if (spans.empty()) {
    out.text = std::string(text);
    if (look_alikes) {
      if (looked) *look_alikes = std::move(keep);
      else look_alikes->reset();
    }
    return out;
  }
  std::stable_sort(spans.begin(), spans.end(), [](const Found& a, const Found& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.start != b.start) return a.start < b.start;
    return (a.end - a.start) > (b.end - b.start);
  });
  // Kept spans by start; none of them overlap, so only the neighbours of a
  // new span can overlap it.
  std::map<size_t, const Found*> chosen;
  std::vector<const Found*> overlapping;
  for (const Found& f : spans) {
    auto next = chosen.lower_bound(f.start);
    if ((next != chosen.end() && next->second->start < f.end) ||
        (next != chosen.begin() && std::prev(next)->second->end > f.start)) {
      overlapping.push_back(&f);
      continue;
    }
    chosen.emplace(f.start, &f);
  }
  std::vector<Found> kept;
  kept.reserve(chosen.size());
  for (const auto& [start, f] : chosen) kept.push_back(*f);
  // A span that overlaps a kept one names that secret's kind less well,
  // but what it holds beyond it is secret too ("token: MTA….GhK2lm.…" read
  // by a key's row to its first dot and whole by the grammar): the kept
  // spans it touches grow to hold all of it, and stay apart.
  for (const Found* f : overlapping) {
    auto first = std::lower_bound(kept.begin(), kept.end(), f->start, [](const Found& k, size_t at) { return k.end <= at; });
    if (first == kept.end() || first->start >= f->end) continue;
    first->start = std::min(first->start, f->start);
    auto last = first;
    while (std::next(last) != kept.end() && std::next(last)->start < f->end) {
      last->end = std::next(last)->start;
      ++last;
    }
    last->end = std::max(last->end, f->end);
  }
  out.text.reserve(text.size());
  size_t copied = 0;
  std::vector<Edit> edits;
  for (const Found& k : kept) {
    const Found* f = &k;
    const size_t start = k.start;
    out.text.append(text.substr(copied, start - copied));
    const size_t at = out.text.size();
    out.text += "[REDACTED:";
    out.text += f->kind;
    out.text += "]";
    out.kinds.emplace_back(f->kind);
    edits.push_back({f->start, f->end, out.text.size() - at});
    copied = f->end;
  }
  out.text.append(text.substr(copied));
  if (look_alikes) *look_alikes = moved(keep, edits);
  return out;
}

// What stands for a text that could not be checked; the line names the
// pattern, never the text.
Redacted unchecked(const std::string& pattern) {
  vlog::info("scrub", "a text could not be checked: the pattern {} stopped at a resource limit; the text is withheld",
             pattern);
  Redacted out;
  out.text = "[REDACTED:" + std::string(kUnchecked) + "]";
  out.kinds.emplace_back(kUnchecked);
  out.checked = false;
  return out;
}

}  // namespace

Redacted scrub(std::string_view text) {
  rx::LimitWatch watch;
  Clean clean(text);
  Redacted out = scrub_valid(clean.view);
  if (watch.stopped()) return unchecked(*watch.stopped());
  return out;
}

std::optional<std::string> secret_kind(std::string_view input) {
  Clean clean(input);
  std::string_view text = clean.view;
  if (auto kind = secret_row_kind(text)) return std::string(*kind);
  if (!card_number_spans(text).empty()) return "card_number";
  auto high = high_entropy_spans(text);
  if (high.size() >= 2 ||
      std::any_of(high.begin(), high.end(), [](const Range& r) { return r.second - r.first >= 32; })) {
    return "high_entropy";
  }
  if (has_hex48(text)) return "hex_secret";
  return std::nullopt;
}

std::optional<std::string> sensitive_document_kind(std::string_view input) {
  Clean clean(input);
  std::string_view text = clean.view;
  const auto& P = pats();
  const std::string lower = text::to_lower(text);
  auto has = [&](std::initializer_list<std::string_view> words) {
    return contains_any(lower, std::span<const std::string_view>(words.begin(), words.size()));
  };
  if (has({"aadhaar", "aadhar", "uidai", "uid no", "uid number", "आधार", "unique identification authority"})) {
    if (!aadhaar_spans(text).empty() || P.aadhaar.search(text) || P.masked_aadhaar.search(text) ||
        P.virtual_id.search(text) ||
        (has({"enrolment no", "enrollment no"}) && P.enrolment.search(text))) {
      return "aadhaar_card";
    }
  }
  if (has({"permanent account number", "income tax", "pan card", "pan no", "pan of the", "pan:", "pan :"}) &&
      P.pan.search(text)) {
    return "pan_or_tax_document";
  }
  if (P.passport_mrz.search(text)) return "passport";
  if (has({"social security", "ssn"}) && P.ssn.search(text)) return "social_security_number";
  if (contains(lower, "election commission") && P.voter_id.search(text)) return "voter_id";
  if (has({"driving licence", "driving license", "driver license", "driver's license"}) &&
      has({"date of birth", "dob"})) {
    return "driving_licence";
  }
  if ((contains(lower, "ifsc") && P.ifsc.search(text) && has({"account no", "account number", "a/c no", "balance"})) ||
      (contains(lower, "opening balance") && contains(lower, "closing balance")) ||
      contains(lower, "statement of account") || contains(lower, "account statement") ||
      (contains(lower, "routing number") && contains(lower, "account number"))) {
    return "bank_statement";
  }
  if (has({"net pay", "net salary", "take home"}) && contains(lower, "deductions") && has({"gross", "earnings"})) {
    return "payslip";
  }
  return std::nullopt;
}

namespace {

// The secret steps of the outgoing pass, on the result of scrub: values
// after credential words, codes after code phrases, long hex, PAN and IBAN
// numbers.
struct Stepped {
  std::string text;
  std::optional<std::vector<Range>> keep;  // the look-alikes of text, if they were looked for
};

// Whether the masking of numbers has a number to read: one begins at a
// "+" or at a digit of any script.
bool holds_number(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      if (s[i] == '+' || ascii_digit(s[i])) return true;
      ++i;
      continue;
    }
    const size_t at = i;
    text::decode_next(s, i);
    if (i <= at) i = at + 1;
    if (decimal_digits(s.substr(at, i - at)) > 0) return true;
  }
  return false;
}

Stepped secret_steps(std::string_view text) {
  const auto& P = pats();
  std::string s;
  // Each step leaves what only looks like a secret (a commit id, a named
  // digest) as it is. A step changes only text outside the look-alikes, so
  // they move with the text rather than being looked for anew in all of
  // it, which cost more than the steps themselves on a long text.
  // They are looked for once a step has a match to hold against them.
  std::optional<std::vector<Range>> keep;
  {
    Clean clean(text);
    s = scrub_valid(clean.view, &keep).text;
  }
  auto kept_spans = [&]() -> const std::vector<Range>& {
    if (!keep) keep = look_alike_spans(s);
    return *keep;
  };
  auto step = [&](const rx::Regex& re, const std::function<std::string(const rx::Match&)>& f) {
    std::vector<Edit> edits;
    std::optional<SpanIndex> kept;
    std::string next = re.replace_all(s, [&](const rx::Match& m) {
      const std::string_view was = m.group(s, 0);
      // A match the step leaves as it is needs no look-alike held
      // against it (most matches of a text that repeats a word are such).
      std::string now = f(m);
      if (now == was) return now;
      if (!kept) kept.emplace(kept_spans());
      if (kept->overlaps(m.begin, m.end)) return std::string(was);
      edits.push_back({m.begin, m.end, now.size()});
      return now;
    });
    if (edits.empty()) return;
    s = std::move(next);
    keep = moved(*keep, edits);
  };
  step(P.credential_value, [&](const rx::Match& m) {
    const std::string_view all = m.group(s, 0);
    const size_t sign = all.find_first_of(":=", m.groups[1]->second - m.begin);
    const std::string_view value = text::trim_ends(all.substr(sign + 1), [](int32_t c) { return text::is_white_space(c); });
    if (no_value(unquoted(value))) return std::string(all);
    // A date or a time says when ("PIN: 15h40" in a timetable); a label
    // that names a rule about the secret or a device gives no value.
    const size_t at = offset_in(s, value);
    const auto label = label_before(s, at);
    if (when_shaped(s, at, at + value.size()) || (label && rule_label(*label)) || no_code_after_device(s, at, at + value.size(), label))
      return std::string(all);
    return std::string(m.group(s, 1)) + ": [redacted]";
  });
  step(credential_said(), [&](const rx::Match& m) {
    if (!said_secret(s, m)) return std::string(m.group(s, 0));
    return std::string(m.group(s, 1)) + ": [redacted]";
  });
  step(P.otp_phrase, [&](const rx::Match& m) {
    if (part_of_long_number(s, m.groups[1]->second, m.end)) return std::string(m.group(s, 0));
    return std::string(m.group(s, 1)) + "[redacted]";
  });
  // Forty in small letters alone are a commit id as git prints it; a key
  // named by its word went with the credential steps above.
  step(P.hex32, [&](const rx::Match& m) {
    const std::string_view run = m.group(s, 0);
    if (run.size() == 40 && std::none_of(run.begin(), run.end(), [](char c) { return c >= 'A' && c <= 'F'; }))
      return std::string(run);
    if (parts::counted_alphabet(run)) return std::string(run);
    return std::string("[redacted]");
  });
  step(P.pan_number, [](const rx::Match&) { return std::string("[redacted]"); });
  std::string out;
  size_t copied = 0;
  for (auto [b, e] : iban_spans(s, false)) {
    if (contained(kept_spans(), b, e)) continue;
    out.append(s, copied, b - copied);
    out += "[redacted]";
    copied = e;
  }
  if (copied == 0) return {std::move(s), std::move(keep)};
  out.append(s, copied);
  return {out, look_alike_spans(out)};
}

}  // namespace

Scrubbed scrub_pieces(const std::vector<std::string_view>& pieces) {
  Scrubbed out;
  for (std::string_view piece : pieces) out.text_ += scrub_outgoing(piece);
  return out;
}

std::string scrub_secrets(std::string_view text) {
  rx::LimitWatch watch;
  std::string s = secret_steps(text).text;
  if (watch.stopped()) return unchecked(*watch.stopped()).text;
  return s;
}

std::string scrub_outgoing(std::string_view text) {
  const auto& P = pats();
  rx::LimitWatch watch;
  // Not a structured binding: the address lambda below reads `s`.
  Stepped steps = secret_steps(text);
  std::string s = std::move(steps.text);
  std::optional<std::vector<Range>> keep = std::move(steps.keep);
  const std::string before_addresses = s;
  // Each form of address has a sign it cannot be written without; a text
  // that lacks it is not searched (most have none, and each search is a
  // whole pass over the text).
  if (s.find('@') != std::string::npos) {
    s = P.email.replace_all(s, [](const rx::Match&) { return std::string("[email]"); });
  }
  if (s.find("＠") != std::string::npos || s.find("﹫") != std::string::npos) {
    s = P.email_wide.replace_all(s, [](const rx::Match&) { return std::string("[email]"); });
  }
  if (text::ascii_icontains(s, "dot")) {
    s = P.email_spelled.replace_all(s, [&](const rx::Match& m) {
      if (listed(kNotAMailbox, m.group(s, 1)) || listed(kNotADomain, m.group(s, 2))) return std::string(m.group(s, 0));
      return std::string("[email]");
    });
  }
  if (s != before_addresses) keep = look_alike_spans(s);
  // The look-alikes hold numbers against masking: a text with none to
  // mask needs none looked for. They only ever keep a number as it is, so
  // where masking without them changes nothing, they would change nothing.
  if (keep) {
    s = export_::mask_numbers(s, true, *keep);
  } else if (holds_number(s)) {
    std::string masked = export_::mask_numbers(s, true, {});
    if (masked != s) masked = export_::mask_numbers(s, true, look_alike_spans(s));
    s = std::move(masked);
  } else {
    s = export_::mask_numbers(s, true, {});
  }
  static constexpr std::string_view kFrom = "[number ending";
  static constexpr std::string_view kTo = "[phone ending";
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  for (size_t p = s.find(kFrom); p != std::string::npos; p = s.find(kFrom, at)) {
    out.append(s, at, p - at);
    out += kTo;
    at = p + kFrom.size();
  }
  out.append(s, at);
  if (watch.stopped()) return unchecked(*watch.stopped()).text;
  return out;
}

}  // namespace scrub
