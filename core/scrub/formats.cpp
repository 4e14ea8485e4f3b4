// The formats secrets are set in: keys of configuration files and code,
// command lines, web addresses, and tables whose column a credential word
// heads.
#include <algorithm>

#include "core/scrub/parts.h"
#include "core/scrub/words.h"
#include "core/text.h"

namespace scrub::parts {

namespace {

struct Formats {
  // A credential set as configuration files and people write it: a key that
  // is a credential word or ends in one after a "_", ".", "-" or a camel-case
  // step (DB_PASSWORD, api_token, dbPassword, SMTP_PASS), perhaps quoted,
  // perhaps "is" or "was", then ":", "=", ":=" or "=>" and a value of any
  // length on the same line. Group 1 is the value: quoted, or up to the next white space, a
  // double quotation mark, a "<" (of markup) or punctuation beyond ASCII
  // (the "」" after "OTP: 4821").
  rx::Regex credential_set = rx::Regex::must(
      std::string(R"((?i)(?<![A-Za-z0-9])(?:(?:)") + kKeyStep + R"()*(?:)" + kCredentialWords + R"()|(?:)" + kKeyStep +
      R"()+(?:pass|pw)|(?-i:[A-Z][A-Z0-9]*(?:PASSWORD|PASSWD|PWD|TOKEN|SECRET)))["']?(?:\h+(?:is|was))?\h*(?::=|=>|[:=])\h*("[^"\n]+"|'[^'\n]+'|(?:[!#-;=-~]|[^\s\p{P}])+))");
  // Passwords on command lines and in web addresses; group 1 is the value.
  std::vector<rx::Regex> command_secrets = {
      rx::Regex::must(R"((?<![\w-])sshpass\b[^\n|;&]{0,80}?\h-p\h*("[^"\n]*"|'[^'\n]*'|[^\s'"]+))"),
      rx::Regex::must(
          R"((?<![\w-])(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlcheck|mysqlsh|mariadb(?:-dump|-admin)?)\b[^\n|;&]{0,120}?\h-p("[^"\n]*"|'[^'\n]*'|[^\s'"-][^\s'"]*))"),
      rx::Regex::must(
          R"((?<![\w-])(?:curl|wget|httpie|xh|http(?=\h))\b[^\n|;&]{0,120}?\h(?:-u\h*|--user[\h=]\h*|-a\h+|--auth[\h=]\h*)['"]?[^\s:'"]+:([^\s'"]+))"),
      rx::Regex::must(R"((?<![\w-])redis-cli\b[^\n|;&]{0,120}?\h(?:-a|--pass)\h+("[^"\n]*"|'[^'\n]*'|[^\s'"]+))"),
      rx::Regex::must(R"((?<![\w-])docker\h+login\b[^\n|;&]{0,120}?\h-p\h+("[^"\n]*"|'[^'\n]*'|[^\s'"]+))"),
      rx::Regex::must(
          R"((?i)(?<![\w-])--(?:[a-z0-9]+-)*(?:password|passwd|passphrase|pass|pw|token|secret|api-?key|apikey|auth)\h+("[^"\n]*"|'[^'\n]*'|[^\s'"-][^\s'"]*))"),
      // A web address's user:password ("postgres://admin:secret@db").
      rx::Regex::must(R"((?i)\b[a-z][a-z0-9+.-]{1,30}://[^\s:/?#@"'<>]*:([^\s/?#"'<>]+)@)"),
  };
  // The separator row below a table's header ("|---|:---:|").
  rx::Regex table_rule = rx::Regex::must(R"(^\h*\|?\h*:?-{3,}:?\h*(?:\|\h*:?-{3,}:?\h*)*\|?\h*$)");
  // A table heading that names a credential ("Password", "Wi-Fi password",
  // "PIN", "Passwort").
  rx::Regex table_secret_head = rx::Regex::must(
      std::string(R"((?i)^\W*(?:[\p{L}\p{N}]+[\h_-]+){0,2}(?:password|passwd|pwd|pw|pass|passcode|passphrase|pin|pin[\h-]?code|secret|token|api[\h_-]?key|key|code|combination|)") +
      kForeignPasswordWords + R"()\W*$)");
};

const Formats& pats() {
  static const Formats p;
  return p;
}

// The fragment of a web address opens it to redaction when it looks like
// it carries a credential rather than an in-page route.
bool sensitive_fragment(std::string_view frag) {
  if (frag.find('/') == std::string_view::npos) return true;
  if (frag.find_first_of("=&?") != std::string_view::npos) return true;
  std::string word;
  auto is_link_word = [&]() {
    return std::find(kLinkWords.begin(), kLinkWords.end(), word) != kLinkWords.end();
  };
  for (char c : frag) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      word.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      if (is_link_word()) return true;
      word.clear();
    }
  }
  return is_link_word();
}

}  // namespace

// Protected spans of web addresses: host and path never count as
// high-entropy; a query string never is protected.
std::vector<Range> url_spans(std::string_view text) {
  std::vector<Range> out;
  for (std::string_view needle : {std::string_view("https://"), std::string_view("http://")}) {
    size_t from = 0;
    while (from <= text.size()) {
      size_t p = text.find(needle, from);
      if (p == std::string_view::npos) break;
      auto stop_at = [&](size_t i, bool stop_at_fragment) {
        while (i < text.size()) {
          char c = text[i];
          if (c == '"' || c == '<' || c == '>' || (stop_at_fragment && (c == '#' || c == '?'))) break;
          size_t next = i;
          if (text::is_white_space(text::decode_next(text, next))) break;
          i = next;
        }
        return i;
      };
      size_t q = stop_at(p + needle.size(), true);
      Range span{p, q};
      if (q < text.size() && text[q] == '#') {
        size_t frag_end = stop_at(q + 1, false);
        std::string_view frag = text.substr(q + 1, frag_end - q - 1);
        if (!frag.empty() && !sensitive_fragment(frag)) span.second = frag_end;
      }
      out.push_back(span);
      size_t next = std::max(span.second, p + 1);
      while (next < text.size() && is_cont(text[next])) ++next;
      from = next;
    }
  }
  return out;
}

void setting_spans(std::string_view text, const std::vector<size_t>& code_starts, std::vector<Found>& spans) {
  for (const auto& m : pats().credential_set.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    // A code after "OTP:" is the code's, with what follows it left alone.
    if (std::find(code_starts.begin(), code_starts.end(), s) != code_starts.end()) continue;
    spans.push_back({"credential_assignment", s, e, 0});
  }
}

void command_spans(std::string_view text, std::vector<Found>& spans) {
  for (const auto& re : pats().command_secrets)
    for (const auto& m : re.find_all(text)) {
      const std::string_view value = said_core(m.group(text, 1));
      if (value.empty()) continue;
      const size_t s = offset_in(text, value);
      spans.push_back({"credential_assignment", s, s + value.size(), 0});
    }
}

// The cells of a table written with "|" whose column a credential word
// heads ("| site | user | password |"): each cell below the header goes.
void table_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  // The cells of the line [s, e) as ranges, without their padding.
  auto cells = [&](size_t s, size_t e) {
    std::vector<Range> out;
    size_t i = s;
    while (i < e && space_or_tab(text[i])) ++i;
    if (i < e && text[i] == '|') ++i;
    size_t start = i;
    for (; i <= e; ++i) {
      if (i == e || (text[i] == '|' && (i == start || text[i - 1] != '\\'))) {
        size_t a = start, b = i;
        while (a < b && space_or_tab(text[a])) ++a;
        while (b > a && (space_or_tab(text[b - 1]) || text[b - 1] == '\r')) --b;
        if (i < e || a < b) out.emplace_back(a, b);
        start = i + 1;
      }
    }
    return out;
  };
  std::vector<Range> lines;
  for (size_t s = 0; s <= text.size();) {
    size_t e = text.find('\n', s);
    if (e == std::string_view::npos) e = text.size();
    lines.emplace_back(s, e);
    s = e + 1;
  }
  for (size_t l = 0; l + 2 < lines.size(); ++l) {
    const auto [hs, he] = lines[l];
    const std::string_view head = view_of(text, hs, he);
    if (head.find('|') == std::string_view::npos) continue;
    std::string_view rule = view_of(text, lines[l + 1].first, lines[l + 1].second);
    if (!rule.empty() && rule.back() == '\r') rule.remove_suffix(1);
    if (!P.table_rule.search(rule)) continue;
    const auto heads = cells(hs, he);
    std::vector<size_t> secret_columns;
    for (size_t c = 0; c < heads.size(); ++c)
      if (heads[c].second > heads[c].first && P.table_secret_head.search(view_of(text, heads[c].first, heads[c].second)))
        secret_columns.push_back(c);
    size_t r = l + 2;
    for (; r < lines.size(); ++r) {
      const auto [rs, re] = lines[r];
      if (view_of(text, rs, re).find('|') == std::string_view::npos) break;
      const auto row = cells(rs, re);
      for (size_t c : secret_columns) {
        if (c >= row.size() || row[c].second <= row[c].first) continue;
        const std::string_view cell = view_of(text, row[c].first, row[c].second);
        if (cell == "-" || cell == "\xe2\x80\x94" || text::to_lower(cell) == "n/a" || marker_at(text, row[c].first)) continue;
        spans.push_back({"credential_assignment", row[c].first, row[c].second, 0});
      }
    }
    l = r - 1;
  }
}

}  // namespace scrub::parts
