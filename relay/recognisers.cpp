// Readers of window titles, page addresses, message lines, call notices and
// time labels as chat apps show them.
#include "relay/recognisers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "core/text.h"
#include "core/timeref.h"
#include "storage/people/people.h"

namespace conversations {
namespace {

constexpr std::string_view kNarrowNoBreakSpace = "\u202F";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view rtrim_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s, size_t min, size_t max) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), is_digit);
}

// "h:mm" or "hh:mm".
bool clock_digits(std::string_view s) {
  const size_t colon = s.find(':');
  return colon != std::string_view::npos && all_digits(s.substr(0, colon), 1, 2) &&
         all_digits(s.substr(colon + 1), 2, 2);
}

size_t word_count(std::string_view s) { return text::split_white(s).size(); }

// The text up to its first ":" or ",", trimmed.
std::string before_colon_or_comma(std::string_view s) { return text::trim(s.substr(0, s.find_first_of(":,"))); }

// The page address without scheme and leading web prefixes, ASCII
// lower-cased.
std::string bare_address(std::string_view address) {
  std::string s = ascii_lower(text::trim(address));
  if (auto p = s.find("://"); p != std::string::npos) s.erase(0, p + 3);
  while (s.starts_with("www.")) s.erase(0, 4);
  return s;
}

// The hosts of the services whose pages and links these readers know.
constexpr std::string_view kLinkedInHost = "linkedin.com";
constexpr std::string_view kXHost = "x.com";
constexpr std::string_view kXFormerHost = "twitter.com";
constexpr std::string_view kInstagramHost = "instagram.com";
constexpr std::array<std::string_view, 4> kMeetingHosts = {"meet.google.com/", "zoom.us/", "teams.microsoft.com/",
                                                           "teams.live.com/"};

bool link_char(unsigned char c) {
  return (c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '?';
}

bool ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '_';
}

bool is_meet_code(std::string_view w) {
  if (w.size() != 12 || w[3] != '-' || w[8] != '-') return false;
  for (size_t i = 0; i < w.size(); ++i)
    if (i != 3 && i != 8 && (w[i] < 'a' || w[i] > 'z')) return false;
  return true;
}

bool email_local_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '_' || c == '%' ||
         c == '+' || c == '-';
}

bool email_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '-';
}

// The first name@domain.tld in a text, as written.
std::optional<std::string> first_email(std::string_view s) {
  for (size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
    size_t b = at;
    while (b > 0 && email_local_char(s[b - 1])) --b;
    size_t e = at + 1;
    while (e < s.size() && email_domain_char(s[e])) ++e;
    while (e > at + 1 && (s[e - 1] == '.' || s[e - 1] == '-')) --e;
    while (b < at && s[b] == '.') ++b;
    std::string_view domain = s.substr(at + 1, e - at - 1);
    const size_t dot = domain.rfind('.');
    if (b == at || dot == std::string_view::npos || dot == 0 || domain.size() - dot < 3) continue;
    return std::string(s.substr(b, e - b));
  }
  return std::nullopt;
}

template <class T>
std::optional<T> unsigned_number(std::string_view text_in) {
  const std::string trimmed = text::trim(text_in);
  std::string_view s = trimmed;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_white_at(std::string_view s, size_t& i) {
  size_t j = i;
  if (!text::is_white_space(text::decode_next(s, j))) return false;
  i = j;
  return true;
}

}  // namespace

std::optional<std::string> mail_account_of(std::string_view app, std::string_view title) {
  if (!is_mail_app(app, title)) return std::nullopt;
  return first_email(title);
}

bool is_whatsapp_call_title(std::string_view title) {
  const std::string lower = text::to_lower(strip_invisible(title));
  const size_t at = lower.rfind(" - ");
  if (at == std::string::npos) return false;
  const std::string rest = text::trim(std::string_view(lower).substr(at + 3));
  return rest.size() > 8 && rest.starts_with("whatsapp ") && rest.ends_with(" call");
}

bool is_dm_url(std::string_view address) {
  const std::string rest = bare_address(address);
  auto under = [&](std::string_view host, std::string_view path) {
    return rest.starts_with(host) && std::string_view(rest).substr(host.size()).starts_with(path);
  };
  return under(kLinkedInHost, "/messaging") || under(kXHost, "/messages") || under(kXHost, "/i/chat") ||
         under(kXFormerHost, "/messages") || under(kInstagramHost, "/direct");
}

std::optional<std::string> meeting_link_in(std::string_view text) {
  for (const auto& word : text::split_white(text)) {
    if (std::none_of(kMeetingHosts.begin(), kMeetingHosts.end(),
                     [&](std::string_view h) { return word.find(h) != std::string::npos; }))
      continue;
    size_t b = 0, e = word.size();
    while (b < e && !link_char(static_cast<unsigned char>(word[b]))) ++b;
    while (e > b && !link_char(static_cast<unsigned char>(word[e - 1]))) --e;
    return word.substr(b, e - b);
  }
  return std::nullopt;
}

std::vector<std::string_view> ascii_words(std::string_view t) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < t.size();) {
    if (!ascii_word_char(t[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size() && ascii_word_char(t[j])) ++j;
    out.push_back(t.substr(i, j - i));
    i = j;
  }
  return out;
}

bool has_meet_code(std::string_view text) {
  const auto words = ascii_words(text);
  return std::any_of(words.begin(), words.end(), is_meet_code);
}

std::string direction_of(const std::optional<std::string>& sender, const std::vector<std::string>& self_identities) {
  if (!sender) return "unknown";
  if (storage::is_self_label(*sender)) return "outgoing";
  std::string name = text::trim(*sender);
  while (!name.empty() && name.back() == ':') name.pop_back();
  for (const auto& self : self_identities)
    if (resolution::same_person(name, self)) return "outgoing";
  return "incoming";
}

bool looks_like_sender_name(std::string_view t) {
  const auto words = text::split_white(t);
  if (words.empty() || words.size() > 4 || text::char_count(t) > 48) return false;
  if (std::string_view("!,.?").find(t.back()) != std::string_view::npos) return false;
  if (t.find(", ") != std::string_view::npos || t.starts_with("URL:") || t.starts_with("http")) return false;
  size_t i = 0;
  const int32_t first = text::decode_next(t, i);
  const bool first_ok = (first >= 'A' && first <= 'Z') || first == '@' || first == '#' ||
                        (first >= 0x80 && text::is_upper(first));
  if (!first_ok) return false;
  static constexpr std::array<std::string_view, 9> kJoiners = {"from", "and", "via", "van", "in",
                                                               "to",   "at",  "de",  "of"};
  for (const auto& w : words) {
    size_t j = 0;
    const int32_t c = text::decode_next(w, j);
    const bool starts_ok = text::is_upper(c) || (c >= '0' && c <= '9') || text::ascii_one_of(c, "#$(@");
    if (!starts_ok && std::find(kJoiners.begin(), kJoiners.end(), w) == kJoiners.end()) return false;
  }
  return true;
}

namespace {

// A day written out ("December 29", "Tue 29 Dec", "29. Dezember" aside):
// a number and a month or weekday, word for word. A date tooltip is no
// sender.
bool names_a_date(std::string_view name) {
  static constexpr std::string_view kWords[] = {
      "january", "february", "march", "april", "may", "june", "july", "august", "september", "october",
      "november", "december", "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "sept", "oct",
      "nov", "dec", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
      "mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  bool number = false, day_word = false;
  for (auto w : text::split_white(name)) {
    std::string lw = ascii_lower(w);
    while (!lw.empty() && (lw.back() == '.' || lw.back() == ',')) lw.pop_back();
    if (!lw.empty() && std::all_of(lw.begin(), lw.end(), [](char c) { return c >= '0' && c <= '9'; })) number = true;
    else if (std::find(std::begin(kWords), std::end(kWords), lw) != std::end(kWords)) day_word = true;
    else return false;
  }
  return number && day_word;
}

}  // namespace

std::optional<std::string> split_sender(std::string_view line) {
  const std::string t = text::trim(line);
  if (t.empty()) return std::nullopt;
  const std::string lower = ascii_lower(t);
  if (lower.starts_with("you sent") || lower.starts_with("you:") || lower.starts_with("you said")) return "You";
  if (auto at = lower.find("message from "); at != std::string::npos) {
    std::string name = before_colon_or_comma(std::string_view(t).substr(at + 13));
    if (!name.empty() && word_count(name) <= 5) return name;
  }
  for (std::string_view prefix : {"message from ", "received from ", "from "}) {
    if (!lower.starts_with(prefix)) continue;
    std::string name = before_colon_or_comma(std::string_view(t).substr(prefix.size()));
    if (!name.empty() && word_count(name) <= 4) return name;
    return std::nullopt;
  }
  if (auto at = lower.find(" said"); at != std::string::npos) {
    std::string name = text::trim(std::string_view(t).substr(0, at));
    if (!name.empty() && word_count(name) <= 4) return name;
    return std::nullopt;
  }
  std::string name = before_colon_or_comma(t);
  if (!name.empty() && name.size() < t.size() && word_count(name) <= 4 && looks_like_sender_name(name) &&
      !ends_with_at_clock(t) && !names_a_date(name))
    return name;
  return std::nullopt;
}

std::optional<ParsedMessage> parse_colon_line(std::string_view line, int64_t now_ms) {
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string sender = text::trim(line.substr(0, colon));
  if (sender.empty() || word_count(sender) > 6) return std::nullopt;
  std::string_view rest = line.substr(colon + 2);
  std::vector<std::string_view> before;
  std::optional<std::string_view> clock;
  for (size_t start = 0;;) {
    const size_t at = rest.find(". ", start);
    std::string_view piece = rest.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (clock_label(piece)) {
      clock = piece;
      break;
    }
    before.push_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  if (!clock) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < before.size(); ++i) {
    if (i) joined += ". ";
    joined += before[i];
  }
  std::string body = text::trim(joined);
  if (body.empty()) return std::nullopt;
  ParsedMessage m;
  m.sender = std::move(sender);
  m.direction = "incoming";
  m.text = std::move(body);
  m.ts_utc = parse_time(*clock, now_ms);
  return m;
}

std::optional<ParsedMessage> parse_by_line(std::string_view line) {
  const size_t at = line.rfind(" by ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string body = text::trim(line.substr(0, at));
  std::string sender = text::trim(line.substr(at + 4));
  if (body.empty() || !looks_like_sender_name(sender)) return std::nullopt;
  ParsedMessage m;
  m.sender = std::move(sender);
  m.direction = "incoming";
  m.text = std::move(body);
  return m;
}

namespace {

// "03:29:55", "3:29" or "3:29:55 PM" as that time today.
std::optional<int64_t> stamp_time(std::string_view stamp, int64_t now_ms) {
  std::string t = text::to_lower(text::trim(stamp));
  std::optional<bool> afternoon;
  if (t.ends_with("am") || t.ends_with("pm")) {
    afternoon = t.ends_with("pm");
    t = text::trim(std::string_view(t).substr(0, t.size() - 2));
  }
  const size_t colon = t.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2) return std::nullopt;
  const size_t second = t.find(':', colon + 1);
  auto hour = unsigned_number<uint32_t>(std::string_view(t).substr(0, colon));
  auto minute = unsigned_number<uint32_t>(
      std::string_view(t).substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1));
  if (!hour || !minute || *minute > 59) return std::nullopt;
  if (second != std::string::npos) {
    auto sec = unsigned_number<uint32_t>(std::string_view(t).substr(second + 1));
    if (!sec || *sec > 59) return std::nullopt;
  }
  uint32_t h = *hour;
  if (afternoon) {
    if (h < 1 || h > 12) return std::nullopt;
    h = (h == 12 ? 0 : h) + (*afternoon ? 12 : 0);
  } else if (h > 23) {
    return std::nullopt;
  }
  auto today = timeref::local_date_of(now_ms);
  if (!today) return std::nullopt;
  return timeref::local_time_on(*today, h, *minute);
}

}  // namespace

std::vector<ParsedMessage> parse_log_lines(std::string_view content, int64_t now_ms) {
  std::vector<ParsedMessage> out;
  // Whether the line above belonged to a message: a stamped notice ("bruno
  // entered the room") ends one.
  bool open = false;
  // The time a client that heads each run of lines with it, alone on a
  // line, last wrote: Polari ("15\u223648", its clock's colon the ratio
  // sign), whose lines are the nick, a tab and the text.
  std::optional<int64_t> heading;
  // A message with its sender and its text, which opens it for the lines
  // below; a line without either opens none.
  auto take = [&](std::string sender, std::string body, std::optional<int64_t> when) {
    open = !sender.empty() && !body.empty();
    if (!open) return;
    ParsedMessage m;
    m.sender = std::move(sender);
    m.direction = "incoming";
    m.text = std::move(body);
    m.ts_utc = when;
    out.push_back(std::move(m));
  };
  for (size_t start = 0; start <= content.size();) {
    const size_t end = std::min(content.find('\n', start), content.size());
    const std::string line = text::trim(content.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (std::string clock = text::replace_all(line, "\u2236", ":"); clock.find(' ') == std::string::npos)
      if (auto when = stamp_time(clock, now_ms)) {
        heading = when;
        open = false;
        continue;
      }
    if (const size_t tab = line.find('\t'); heading && tab != std::string::npos) {
      take(text::trim(std::string_view(line).substr(0, tab)), text::trim(std::string_view(line).substr(tab + 1)),
           heading);
      continue;
    }
    const char close = line[0] == '(' ? ')' : line[0] == '[' ? ']' : '\0';
    const size_t shut = close ? line.find(close) : std::string::npos;
    std::optional<int64_t> when;
    if (shut != std::string::npos && shut <= 16) when = stamp_time(std::string_view(line).substr(1, shut - 1), now_ms);
    if (!when) {
      if (open) out.back().text += "\n" + line;
      continue;
    }
    const std::string rest = text::trim(std::string_view(line).substr(shut + 1));
    std::string sender, body;
    if (rest.starts_with('<')) {
      if (const size_t gt = rest.find('>'); gt != std::string::npos) {
        sender = text::trim(std::string_view(rest).substr(1, gt - 1));
        body = text::trim(std::string_view(rest).substr(gt + 1));
      }
    } else if (const size_t colon = rest.find(": ");
               colon != std::string::npos && colon <= 64 && !rest.starts_with('[') && !rest.starts_with('(')) {
      // A second bracket is the client's own kind of line ("[12:09] [Info]
      // Requesting capabilities: multi-prefix"), not a nick.
      sender = text::trim(std::string_view(rest).substr(0, colon));
      body = text::trim(std::string_view(rest).substr(colon + 2));
    }
    take(std::move(sender), std::move(body), when);
  }
  return out;
}

std::optional<std::string> avatar_name(std::string_view content) {
  constexpr std::string_view kPrefix = "user avatar ", kVerified = "Verified account";
  for (size_t start = 0; start <= content.size();) {
    const size_t end = std::min(content.find('\n', start), content.size());
    std::string_view raw = content.substr(start, end - start);
    start = end + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string t = text::trim(raw);
    if (t.size() <= kPrefix.size() || !t.starts_with(kPrefix)) continue;
    std::string name = text::trim(std::string_view(t).substr(kPrefix.size()));
    while (name.ends_with(kVerified)) name = text::trim(std::string_view(name).substr(0, name.size() - kVerified.size()));
    const size_t n = text::char_count(name);
    if (n >= 1 && n <= 60) return name;
  }
  return std::nullopt;
}

std::vector<std::string> speaker_lines(const std::vector<storage::Message>& messages) {
  std::vector<std::string> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    const std::string_view label = m.direction == "outgoing"      ? std::string_view("You")
                                   : m.sender && !m.sender->empty() ? std::string_view(*m.sender)
                                                                    : std::string_view("them");
    out.push_back(std::string(label) + ": " + m.text);
  }
  return out;
}

bool is_call_notice(std::string_view text) {
  static constexpr std::array<std::string_view, 29> kNotices = {
      "voice call",           "video call",           "group voice call",          "group video call",
      "missed voice call",    "missed video call",    "missed group voice call",   "missed group video call",
      "incoming voice call",  "incoming video call",  "outgoing voice call",       "outgoing video call",
      "call ended",           "no answer",            "answered on other device",  "missed call",
      "voice call ended",     "video call ended",     "call declined",             "tap to call back",
      "audio call",           "missed audio call",    "incoming audio call",       "outgoing audio call",
      "whatsapp audio call",  "whatsapp voice call",  "whatsapp video call",       "whatsapp group voice call",
      "whatsapp group video call"};
  std::string t = text::trim(text);
  while (!t.empty() && t.back() == '.') t.pop_back();
  t = text::trim(text::to_lower(t));
  const std::string head = text::trim(std::string_view(t).substr(0, t.find(',')));
  for (auto n : kNotices)
    if (t == n || head == n) return true;
  return false;
}

bool is_missed_call(std::string_view text) {
  if (!is_call_notice(text)) return false;
  const std::string t = text::trim(text::to_lower(text));
  return t.starts_with("missed ") && t.find("group") == std::string::npos;
}

bool is_clock_line(std::string_view text) {
  const std::string t = text::replace_all(text::trim(text), kNarrowNoBreakSpace, " ");
  std::string_view clock = t;
  bool suffix = false;
  if (auto sp = t.rfind(' '); sp != std::string::npos) {
    const std::string tail = ascii_upper(std::string_view(t).substr(sp + 1));
    if (tail == "AM" || tail == "PM") {
      clock = std::string_view(t).substr(0, sp);
      suffix = true;
    }
  }
  return clock_digits(clock) && (suffix || clock.size() == 5);
}

std::optional<std::string> clock_label(std::string_view text) {
  const std::string trimmed = text::trim(text);
  std::string_view t = rtrim_dots(trimmed);
  if (!t.ends_with("AM") && !t.ends_with("PM")) return std::nullopt;
  // The text was trimmed, so trimming both ends of the clock trims its end.
  if (!clock_digits(text::trim(t.substr(0, t.size() - 2)))) return std::nullopt;
  return std::string(t);
}

bool ends_with_at_clock(std::string_view text) {
  const size_t at = ascii_lower(text).find(" at ");
  if (at == std::string::npos) return false;
  const std::string trimmed = text::trim(text.substr(at + 4));
  std::string_view rest = rtrim_dots(trimmed);
  if (rest.size() < 2) return false;
  const std::string_view suffix = rest.substr(rest.size() - 2);
  if (suffix != "AM" && suffix != "PM" && suffix != "am" && suffix != "pm") return false;
  const std::string c = text::trim(rest.substr(0, rest.size() - 2));
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t colon = c.find(':', start);
    parts.push_back(std::string_view(c).substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  return std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return all_digits(p, 1, 2); });
}

std::optional<int64_t> parse_time(std::string_view text, int64_t now_ms) {
  const std::string t = text::replace_all(text::to_lower(text), kNarrowNoBreakSpace, " ");
  std::string day_part;
  std::string_view clock_part = t;
  for (size_t at = t.find("at"); at != std::string::npos; at = t.find("at", at + 1)) {
    size_t i = at + 2;
    if (!is_white_at(t, i)) continue;
    while (is_white_at(t, i)) {
    }
    if (i < t.size() && is_digit(t[i])) {
      day_part = text::trim(std::string_view(t).substr(0, at));
      clock_part = std::string_view(t).substr(at + 2);
      break;
    }
  }
  bool afternoon = true;
  size_t mark = clock_part.rfind("pm");
  if (mark == std::string_view::npos) {
    afternoon = false;
    mark = clock_part.rfind("am");
  }
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string clock = text::trim(clock_part.substr(0, mark));
  const size_t colon = clock.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto hour = unsigned_number<uint32_t>(std::string_view(clock).substr(0, colon));
  auto minute = unsigned_number<uint32_t>(std::string_view(clock).substr(colon + 1));
  if (!hour || !minute || *hour < 1 || *hour > 12 || *minute > 59) return std::nullopt;
  const uint32_t h = (*hour == 12 ? 0 : *hour) + (afternoon ? 12 : 0);

  auto today = timeref::local_date_of(now_ms);
  if (!today) return std::nullopt;
  std::optional<timeref::Date> date;
  if (day_part.empty() || day_part == "today") {
    date = today;
  } else if (day_part == "yesterday") {
    date = timeref::date_of_day_number(timeref::day_number_of(*today) - 1);
  } else {
    size_t digits = 0;
    while (digits < day_part.size() && is_digit(day_part[digits])) ++digits;
    auto day = unsigned_number<uint32_t>(std::string_view(day_part).substr(0, digits));
    auto month = timeref::month_number(text::trim(std::string_view(day_part).substr(digits)));
    if (digits == 0 || !day || *day < 1 || *day > 31 || !month) return std::nullopt;
    timeref::Date d{today->year, *month, *day};
    if (timeref::date_exists(d) && timeref::day_number_of(d) > timeref::day_number_of(*today)) d.year -= 1;
    if (!timeref::date_exists(d)) return std::nullopt;
    date = d;
  }
  if (!date) return std::nullopt;
  return timeref::local_time_on(*date, h, *minute);
}

std::optional<int64_t> when_label(std::string_view text, int64_t now_ms) {
  const std::string lower = ascii_lower(text);
  size_t at = lower.rfind(" today at ");
  if (at == std::string::npos) at = lower.rfind(" yesterday at ");
  if (at == std::string::npos) return std::nullopt;
  const std::string rest = text::trim(text.substr(at + 1));
  return parse_time(rtrim_dots(rest), now_ms);
}

}  // namespace conversations
