// The formats secrets are set in: keys of configuration files and code,
// command lines, web addresses, and tables whose column a credential word
// heads.
#include <algorithm>
#include <tuple>

#include "core/scrub/layout.h"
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
  // No step of the key and no sign of the value is gone back over once
  // read but a bounded number: a key of many steps is found from a later
  // one (a "_", "." or "-" begins a key too), and the value, last, is
  // read whole at once, so that a long token ("a_b_c_…", "?token=?token=…")
  // costs no more than its length and never stops at the matcher's limit.
  rx::Regex credential_set = rx::Regex::must(
      std::string(R"((?i)(?<![A-Za-z0-9])(?:(?:)") + kKeyStep + R"(){0,32}(?:)" + kCredentialWords + R"()|(?:)" + kKeyStep +
      R"(){1,32}(?:pass|pw)|(?-i:[A-Z][A-Z0-9]*(?:PASSWORD|PASSWD|PWD|TOKEN|SECRET)))["']?(?:\h+(?:is|was))?\h*(?::=|=>|[:=])\h*("[^"\n]+"|'[^'\n]+'|(?:[!#-;=-~]|[^\s\p{P}])++))");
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
          R"((?i)(?<![\w-])--(?:[a-z0-9]+-)*(?:password|passwd|passphrase|pass|pw|token|secret|api-?key|apikey|auth)\h+("[^"\n]*"|'[^'\n]*'|[^\s'"(-][^\s'"]*))"),
      // Archivers, remote shells, directory, database and key tools that
      // take a password after their own short option.
      rx::Regex::must(R"((?<![\w-])(?:zip|unzip|7z|7za|7zr|rar|unrar)\b[^\n|;&]{0,120}?\h-[pP]\h*("[^"\n]*"|'[^'\n]*'|[^\s'"-][^\s'"]*))"),
      rx::Regex::must(R"((?<![\w-])(?:plink|pscp|psftp|putty|kitty)\b[^\n|;&]{0,160}?\h-pw\h+("[^"\n]*"|'[^'\n]*'|[^\s'"]+))"),
      rx::Regex::must(R"((?<![\w-])openssl\b[^\n|;&]{0,200}?\h-(?:pass(?:in|out)?\h+pass:|k\h+)("[^"\n]*"|'[^'\n]*'|[^\s'"]+))"),
      rx::Regex::must(R"((?<![\w-])ldap\w*\b[^\n|;&]{0,160}?\h-w\h+("[^"\n]*"|'[^'\n]*'|[^\s'"]+))"),
      rx::Regex::must(R"((?<![\w-])(?:mongo|mongosh|mongodump|mongorestore|mongoexport|mongoimport)\b[^\n|;&]{0,160}?\h-p\h+("[^"\n]*"|'[^'\n]*'|[^\s'"-][^\s'"]*))"),
      rx::Regex::must(R"((?<![\w-])(?:sqlcmd|bcp|osql|isql)\b[^\n|;&]{0,160}?\h-P\h*("[^"\n]*"|'[^'\n]*'|[^\s'"-][^\s'"]*))"),
      rx::Regex::must(R"((?<![\w-])htpasswd\b[^\n|;&]{0,60}?\h-\w*b\w*\h+\S+\h+\S+\h+("[^"\n]*"|'[^'\n]*'|[^\s'"]+))"),
      rx::Regex::must(R"((?<![\w-])nmcli\b[^\n|;&]{0,200}?\h(?:password|wifi-sec\.psk|802-11-wireless-security\.psk)\h+("[^"\n]*"|'[^'\n]*'|[^\s'"]+))"),
      // A user and a password joined by "%" ("-U ann%S3cret").
      rx::Regex::must(R"((?<![\w-])(?:-U|--user(?:name)?[=\h])\h*['"]?[^\s%'"/]+%([^\s'"]+))"),
      // An option glued to a password of letters and digits ("-pRootPw99").
      rx::Regex::must(R"((?<=\h)-p((?=[^\s'"]*[A-Za-z])(?=[^\s'"]*\d)[^\s'"/.:=-][^\s'"]{3,}))"),
      // A password option of one dash ("-storepass x", "-pass x", "-pw x").
      rx::Regex::must(R"((?i)(?<![\w-])-(?:[a-z]{0,12}pass(?:word|wd|phrase)?|pwd?|secret|token)(?:=|\h+)("[^"\n]*"|'[^'\n]*'|[^\s'"$(-][^\s'"]*))"),
      // A password piped or fed to a program that reads one.
      rx::Regex::must(R"((?<![\w-])(?:echo|printf)(?:\h+-[neE]+)*(?:\h+'[^'\n]{0,40}%[^'\n]{0,40}'|\h+"[^"\n]{0,40}%[^"\n]{0,40}")?\h+("[^"\n]{1,200}"|'[^'\n]{1,200}'|[^\s|;&'"$]{1,200})\h*\|\h*(?=[^\n|;&]{0,120}?(?:\bsudo\b[^\n|]{0,100}?\h-S\b|--password-stdin|--passphrase-fd|--stdin\b|\bchpasswd\b|\bpasswd\b|\bkinit\b|\bcryptsetup\b|-passin\h+stdin|\bssh-add\b|\bsshpass\b|\bvault\h+login\b|\bkeyring\h+set\b|\bsecret-tool\h+store\b|\bgpg\b|\bopenssl\b|\bsu\b|\bmysql\b|\bsmbpasswd\b|\bhtpasswd\b|\bexpect\b|\blogin\b)))"),
      rx::Regex::must(R"((?:\bsudo\b[^\n|]{0,100}?\h-S\b|\bchpasswd\b|\bpasswd\b|\bkinit\b|--password-stdin|\bcryptsetup\b|\bkeyring\h+set\b|\bsecret-tool\h+store\b)[^\n]{0,200}?<<<\h*("[^"\n]*"|'[^'\n]*'|[^\s'"$]+))"),
      rx::Regex::must(R"((?i)(?<![\w-])net\h+use\b[^\n|;&]{0,160}?\h/user:\S+\h+("[^"\n]*"|'[^'\n]*'|[^\s/'"*][^\s'"]*))"),
      // Tools that take the password as a plain argument: after the share
      // ("net use Z: \\srv\share PASS", "smbclient //srv/share PASS"),
      // after the account on a command's line ("net user ann PASS /add"),
      // after "password" ("mysqladmin -u root password PASS"). "*" asks
      // for it instead.
      rx::Regex::must(R"((?i)(?<![\w-])net\h+use\b(?:\h+(?:[A-Za-z]:|\*))?\h+(?:\\\\|//)\S+\h+("[^"\n]*"|'[^'\n]*'|[^\s/'"*<>|][^\s'"]*))"),
      rx::Regex::must(R"((?im)(?:^|[`$>])\h*net\h+user\h+(?:"[^"\n]+"|[^\s/"*]+)\h+("[^"\n]*"|'[^'\n]*'|[^\s/'"*][^\s'"]*))"),
      rx::Regex::must(R"((?<![\w-])smbclient\b[^\n|;&]{0,80}?\h(?://|\\\\)\S+\h+("[^"\n]*"|'[^'\n]*'|[^\s'"<>|-][^\s'"]*))"),
      rx::Regex::must(R"((?<![\w-])mysqladmin\b[^\n|;&]{0,120}?\hpassword\h+("[^"\n]*"|'[^'\n]*'|[^\s'"-][^\s'"]*))"),
      rx::Regex::must(R"((?<![\w-])ssh-keygen\b[^\n|;&]{0,160}?\h-[NP]\h*("[^"\n]+"|'[^'\n]+'|[^\s'"-][^\s'"]*))"),
      // Keychains and secret stores set from a command line: the macOS
      // keychain's "-w", a repository's or a vault's secret set from a
      // value.
      rx::Regex::must(R"((?<![\w-])security\h+(?:add|set)-(?:generic|internet)-password\b[^\n|;&]{0,200}?\h-w\h*("[^"\n]*"|'[^'\n]*'|[^\s'"-][^\s'"]*))"),
      rx::Regex::must(R"((?<![\w-])gh\h+secret\h+set\b[^\n|;&]{0,120}?\h(?:--body|-b)(?:=|\h+)("[^"\n]*"|'[^'\n]*'|[^\s'"$-][^\s'"]*))"),
      rx::Regex::must(R"((?<![\w-])az\h+keyvault\h+secret\h+set\b[^\n|;&]{0,200}?\h--value(?:=|\h+)("[^"\n]*"|'[^'\n]*'|[^\s'"$-][^\s'"]*))"),
      // A web address's user:password ("postgres://admin:secret@db"), up
      // to the last "@" before the host: a password written unencoded
      // keeps its "#", "?" or "@" ("admin:N0rth#Wind@db").
      rx::Regex::must(R"((?i)\b[a-z][a-z0-9+.-]{1,30}://[^\s:/?#@"'<>]*:([^\s/"'<>]{1,200})@)"),
  };
  // The separator row below a table's header ("|---|:---:|").
  rx::Regex table_rule = rx::Regex::must(R"(^\h*\|?\h*:?-{3,}:?\h*(?:\|\h*:?-{3,}:?\h*)*\|?\h*$)");
  // A table heading that names a credential in English ("Password",
  // "Wi-Fi password", "PIN"); the words of other languages are the table's
  // (secret_heading).
  rx::Regex table_secret_head = rx::Regex::must(
      R"((?i)^\W*(?:[\p{L}\p{N}]+[\h_-]+){0,2}(?:password|passwd|pwd|pw|pass|passcode|passphrase|pin|pin[\h-]?code|secret|token|api[\h_-]?key|key|code|combination)\W*$)");
  // A setting's key: group 1 its quotation mark, group 2 the key; the value
  // follows what the match ends with.
  rx::Regex key = rx::Regex::must(
      R"((?<![\p{L}\p{N}_.$-])(["']?)([\p{L}_][\p{L}\p{N}_.-]{0,63})\1\h*(?::=|=>|[:=])(?![=/])\h*)");
  // A setting written as markup ("<password>x</password>"), its text
  // perhaps on lines of its own or in a CDATA section: group 2.
  rx::Regex element = rx::Regex::must(
      R"(<([\p{L}_][\w.:-]{0,63})(?:\h[^>\n]{0,200})?>(?|<!\[CDATA\[([^\]\n]{1,200})\]\]>|\s*([^<\s][^<\n]{0,199}?)\s*)</\1>)");
  // A property list's key naming a credential and its value in the
  // element after it ("<key>Password</key><string>x</string>"): group 1
  // the name, group 3 the value.
  // The same whose text is a <Value> child, as answer files write a
  // password ("<AdministratorPassword><Value>x</Value>"): group 2.
  rx::Regex element_value = rx::Regex::must(
      R"(<([\p{L}_][\w.:-]{0,63})(?:\h[^>\n]{0,200})?>\s*<(?i:value)>\s*([^<\s][^<]{0,399}?)\s*</(?i:value)>)");
  rx::Regex plist = rx::Regex::must(
      R"(<key>\s*([^<\n]{1,80}?)\s*</key>\s*<(string|data)>\s*([^<]{1,400}?)\s*</\2>)");
  // An element whose name or key attribute names the setting
  // ("<add key=\"ClearTextPassword\" value=\"x\"/>", "<string
  // name=\"db_password\">x</string>", "<property name=\"password\"
  // value=\"x\"/>"): group 1 the tag, group 3 the setting's name, groups 2
  // and 4 the other attributes, group 5 "/" when the element closes itself.
  rx::Regex attribute_setting = rx::Regex::must(
      R"re(<([\p{L}_][\w:.-]{0,63})((?:\h+[\w:.-]+\h*=\h*(?:"[^"\n]*"|'[^'\n]*'))*?)\h+(?:name|key|property|param)\h*=\h*(?|"([^"<>\n]{1,80})"|'([^'<>\n]{1,80})')((?:\h+[\w:.-]+\h*=\h*(?:"[^"\n]*"|'[^'\n]*'))*)\h*(/?)>)re");
  rx::Regex value_attribute = rx::Regex::must(R"re((?:^|\h)(?:value|content)\h*=\h*(?|"([^"\n]*)"|'([^'\n]*)'))re");
  rx::Regex value_child = rx::Regex::must(R"(^\s*<value>\s*([^<]{1,400}?)\s*</value>)");
  // The password files of database and network clients: a .pgpass line
  // (host:port:database:user:password), a .netrc entry, a line that is a
  // password word and its value alone ("password s3cret" of msmtprc).
  rx::Regex pgpass = rx::Regex::must(R"((?m)^[^\s:#][^\s:]*:(?:\d{1,5}|\*):[^\s:]+:[^\s:]+:(\S+)\h*$)");
  rx::Regex netrc = rx::Regex::must(
      R"((?i)\b(?:machine\h+\S+|default)(?:\h+(?:login|account)\h+\S+)*\h+(?:password|passwd)\h+(\S+))");
  rx::Regex word_line = rx::Regex::must(
      R"((?im)^\h*(?:password|passwd|pass|passphrase|psk|secret|token|wpa_passphrase|passwort|mot_de_passe|contraseña|senha|wachtwoord)\h+("[^"\n]*"|'[^'\n]*'|[^\s"'<。、，」]+)\h*$)");
  // A web address that names a hook, or a bot's token in its path.
  rx::Regex hook_url = rx::Regex::must(R"((?i)\bhttps?://(?=[^\s"'<>]{0,300}?(?:hook|/bot\d))[^\s"'<>]{1,2000})");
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
    if (std::binary_search(code_starts.begin(), code_starts.end(), s)) continue;
    spans.push_back({"credential_assignment", s, e, 0});
  }
}

namespace {

// A short option that takes a password beside a user option on the same
// command line, whatever the tool ("mosquitto_pub -u sensor -P x", "-P x
// -u sensor"): group 1 the value. What only counts (a port, a process, a
// timeout) or names a file stays; mysql's "-p db" asks for the password and
// names the database.
void user_option_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex after_user = rx::Regex::must(
      R"((?<![\w-])(?:-[uU]|--user(?:name)?|--login)(?:=|\h+)[^\s|;&]+[^\n|;&]{0,120}?\h(-[pPwWk])\h+("[^"\n]+"|'[^'\n]+'|[^\s'"|;&<>-][^\s'"|;<>]*))");
  static const rx::Regex before_user = rx::Regex::must(
      R"((?<=\h)(-[pPwWk])\h+("[^"\n]+"|'[^'\n]+'|[^\s'"|;&<>-][^\s'"|;<>]*)(?=[^\n|;&]{0,120}?\h(?:-[uU]|--user(?:name)?|--login)(?:=|\h+)[^\s|;&-]))");
  static const rx::Regex file_name = rx::Regex::must(R"(^[\w-]+\.[A-Za-z]{1,5}$)");
  static const rx::Regex asks = rx::Regex::must(R"((?<![\w-])(?:mysql\w*|mariadb\w*)\h[^\n|;&]*\z)");
  // Only a text with a user option holds such a line.
  if (!contains(text, "-u") && !contains(text, "-U") && !contains(text, "--user") && !contains(text, "--login")) return;
  for (const rx::Regex* re : {&after_user, &before_user})
    for (const auto& m : re->find_all(text)) {
      const auto [a, b] = *m.groups[2];
      const bool quoted = b - a >= 2 && (text[a] == '"' || text[a] == '\'') && text[b - 1] == text[a];
      const std::string_view value = quoted ? view_of(text, a + 1, b - 1) : view_of(text, a, b);
      const std::string_view option = m.group(text, 1);
      const size_t digits = ascii_digits(value);
      if (value.size() < 4 || value.find('/') != std::string_view::npos || file_name.search(value)) continue;
      if (digits == value.size() && digits <= (option == "-p" ? 7u : 5u)) continue;
      if (option == "-p" && asks.search(view_of(text, line_start(text, m.begin), m.groups[1]->first))) continue;
      const size_t s = offset_in(text, value);
      if (!marker_at(text, s) && !no_value(value)) spans.push_back({"credential_assignment", s, s + value.size(), 0});
    }
}

}  // namespace

void command_spans(std::string_view text, std::vector<Found>& spans) {
  user_option_spans(text, spans);
  for (const auto& re : pats().command_secrets)
    for (const auto& m : re.find_all(text)) {
      // A command line's value keeps its signs ("Rcl0ne!"); only the
      // quotation marks around it go.
      std::string_view value = m.group(text, 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      else
        value = text::trim_ends(value, [](int32_t c) { return c == '"' || c == '\'' || c == ';' || c == ','; });
      if (value.empty() || no_value(value)) continue;
      const size_t s = offset_in(text, value);
      spans.push_back({"credential_assignment", s, s + value.size(), 0});
    }
}

namespace {

void push_value(std::string_view text, size_t s, size_t e, std::vector<Found>& spans, bool keep_signs = false) {
  // Inside its quotation marks, or on a command line, a value keeps its
  // closing sign ("Hunter2!").
  const bool inside = s > 0 && e < text.size() && (text[s - 1] == '"' || text[s - 1] == '\'') && text[e] == text[s - 1];
  const std::string_view value = inside || keep_signs ? view_of(text, s, e) : unquoted(view_of(text, s, e));
  if (value.empty() || no_value(value) || marker_at(text, offset_in(text, value))) return;
  const size_t a = offset_in(text, value);
  spans.push_back({"credential_assignment", a, a + value.size(), 0});
}

// A long option named for a password ("--db-password=x", "--api-token x"):
// its value goes, what only names a file or a stream stays.
void long_option_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex option = rx::Regex::must(
      R"((?<![\w-])--([A-Za-z0-9][A-Za-z0-9-]{0,40})(?:=|\h+)("[^"\n]*"|'[^'\n]*'|[^\s'"$-][^\s'"]*))");
  for (const auto& m : option.find_all(text))
    if (credential_key(m.group(text, 1))) {
      const auto [a, b] = *m.groups[2];
      const bool quoted = b - a >= 2 && (text[a] == '"' || text[a] == '\'') && text[b - 1] == text[a];
      if (quoted) push_value(text, a + 1, b - 1, spans, true);
      else push_value(text, a, b, spans, true);
    }
}

// The secret part of a hook's web address (what follows the segment that
// names the hook) and a bot's token in a path ("/bot123456:AA…/").
void hook_spans(std::string_view text, std::vector<Found>& spans) {
  for (const auto& m : pats().hook_url.find_all(text)) {
    const std::string_view url = view_of(text, m.begin, m.end);
    size_t path = url.find('/', url.find("://") + 3);
    if (path == std::string_view::npos) continue;
    size_t stop = url.find_first_of("?#", path);
    if (stop == std::string_view::npos) stop = url.size();
    const std::string host = text::to_lower(url.substr(0, path));
    bool after_hook = host.find("hook") != std::string::npos;
    for (size_t i = path; i < stop;) {
      const size_t s = i + 1;
      size_t e = url.find('/', s);
      if (e == std::string_view::npos || e > stop) e = stop;
      const std::string_view seg = url.substr(s, e - s);
      const std::string lower = text::to_lower(seg);
      bool letter = false, digit = false;
      for (char c : seg) {
        letter = letter || ascii_alpha(c);
        digit = digit || ascii_digit(c);
      }
      const bool bot = lower.starts_with("bot") && seg.find(':') != std::string_view::npos && seg.size() > 24;
      if (bot || (after_hook && seg.size() >= 8 && ((letter && digit) || seg.size() >= 20))) {
        // Everything from the first secret-shaped segment on.
        size_t end = bot ? e : stop;
        while (end > s && url[end - 1] == '/') --end;
        spans.push_back({"credential_assignment", m.begin + s, m.begin + end, 0});
        break;
      }
      if (lower.find("hook") != std::string::npos) after_hook = true;
      i = e;
    }
  }
}

// Whether markup at `at` stands inside a block of a network's security
// settings ("<security>", "<sharedKey>", a wireless profile), where a
// plain "<key>" element holds the network's key.
bool in_security_block(std::string_view text, size_t at) {
  const size_t from = chars_back(text, at, 600);
  const std::string before = text::to_lower(view_of(text, from, at));
  for (std::string_view open : {"<security", "<sharedkey", "<wlanprofile", "<wireless", "<wifi", "<wpa", "<msm"})
    if (before.rfind(open) != std::string::npos) return true;
  return false;
}

// A page's field for a password ("<input type=\"password\" value=\"x\">",
// "<input id=\"pwd\" value=\"x\">"): its value attribute, in whatever
// order the attributes stand. Read from each "<input", up to its tag's end.
void input_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex attribute = rx::Regex::must(R"re(([\w:.-]+)\s*=\s*(?|"([^"]*)"|'([^']*)'|([^\s"'>]+)))re");
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const size_t s = at + 6;
    if (s >= text.size() || !(space_or_tab(text[s]) || text[s] == '\n' || text[s] == '\r')) continue;
    bool input = true;
    for (size_t i = 0; i < 5 && input; ++i) input = (text[at + 1 + i] | 0x20) == "input"[i];
    if (!input) continue;
    // Up to the tag's end or the next tag, so that each byte is read once.
    const std::string_view rest = view_of(text, s, std::min(text.size(), s + 600));
    const std::string_view tag = rest.substr(0, std::min(rest.find('>'), rest.find('<')));
    bool password = false;
    std::optional<Range> value;
    for (const auto& m : attribute.find_all(tag)) {
      const std::string name = text::to_lower(m.group(tag, 1));
      const std::string_view v = m.group(tag, 2);
      if (name == "type") password = password || text::to_lower(v) == "password";
      else if (name == "id" || name == "autocomplete") password = password || credential_key(v);
      else if (name == "value") value = Range{s + m.groups[2]->first, s + m.groups[2]->second};
    }
    if (password && value) push_value(text, value->first, value->second, spans, true);
  }
}

// The kind of number an element's name says it holds when it names an
// identity document, its words split at "_", "-", "." and camel-case steps.
std::optional<std::string_view> identity_element(std::string_view name) {
  std::string words;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' || c == '-' || c == '.' || c == ':') {
      words += ' ';
      continue;
    }
    if (i > 0 && c >= 'A' && c <= 'Z' && name[i - 1] >= 'a' && name[i - 1] <= 'z') words += ' ';
    words += c;
  }
  if (!identity_heading(words)) return std::nullopt;
  return text::ascii_icontains(words, "pass") ? "passport_number" : "identity_number";
}

// Settings written as markup: an element named for a credential, a
// property list's key and its value, an element whose name or key
// attribute names one (its value or content attribute, its text, or its
// <value>).
void markup_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  if (!contains(text, "<")) return;
  // An element named for a credential, in any case and whatever its
  // attributes ("<Pass>", "<Secret encoding=\"base64\">"): its text goes,
  // and its attributes, which only say how the text is written, stay
  // whole, whichever finder took them for the value after the word.
  auto element_value = [&](const rx::Match& m) {
    const std::string_view name = m.group(text, 1);
    if (!credential_key(name)) {
      // An element named for an identity document ("<passportNumber>",
      // "<tax_id>", "<PersonalNummer>") holds the person's number, read
      // as a table's heading names it.
      if (const auto kind = identity_element(name)) {
        const std::string_view value = m.group(text, 2);
        if (std::any_of(value.begin(), value.end(), ascii_digit) && value.size() <= 40)
          spans.push_back({*kind, m.groups[2]->first, m.groups[2]->second, 1});
      }
      return;
    }
    // A word that names other things too ("<key>F5</key>", a property
    // list's "<key>Password</key>") is a network key's only among its
    // security settings.
    const std::string lower = text::to_lower(name);
    if ((lower == "key" || lower == "keys") && !in_security_block(text, m.begin)) return;
    const size_t tag_end = text.find('>', m.groups[1]->second);
    std::erase_if(spans, [&](const Found& f) {
      return f.kind == "credential_assignment" && f.start >= m.groups[1]->second && f.end <= tag_end;
    });
    push_value(text, m.groups[2]->first, m.groups[2]->second, spans);
  };
  if (contains(text, "</")) {
    for (const auto& m : P.element.find_all(text)) element_value(m);
    if (text::ascii_icontains(text, "<value>"))
      for (const auto& m : P.element_value.find_all(text)) element_value(m);
  }
  input_spans(text, spans);
  if (contains(text, "<key>"))
    for (const auto& m : P.plist.find_all(text))
      if (credential_key(m.group(text, 1))) push_value(text, m.groups[3]->first, m.groups[3]->second, spans, true);
  if (!contains(text, " name=") && !contains(text, " key=") && !contains(text, " property=") && !contains(text, " param="))
    return;
  for (const auto& m : P.attribute_setting.find_all(text)) {
    if (!credential_key(m.group(text, 3))) continue;
    bool found = false;
    for (int g : {2, 4}) {
      const std::string_view attrs = m.group(text, g);
      if (auto v = P.value_attribute.find(attrs)) {
        const size_t a = offset_in(text, attrs) + v->groups[1]->first, b = offset_in(text, attrs) + v->groups[1]->second;
        push_value(text, a, b, spans, true);
        found = true;
      }
    }
    if (found || !m.group(text, 5).empty()) continue;
    // An element of a page that holds no text ("<input name=\"password\">").
    static constexpr std::string_view kEmpty[] = {"input", "meta", "link", "img", "br", "hr", "source", "area", "col", "embed"};
    const std::string tag = text::to_lower(m.group(text, 1));
    if (std::find(std::begin(kEmpty), std::end(kEmpty), tag) != std::end(kEmpty)) continue;
    // The element's text, up to its next tag, or its <value> child.
    size_t s = m.end;
    const size_t lt = text.find('<', s);
    if (lt == std::string_view::npos) continue;
    const std::string_view inner = view_of(text, s, std::min(lt, s + 400));
    const std::string_view trimmed = text::trim_ends(inner, [](int32_t c) { return text::is_white_space(c); });
    if (!trimmed.empty()) {
      const size_t a = offset_in(text, trimmed);
      push_value(text, a, a + trimmed.size(), spans, true);
    } else if (auto c = P.value_child.find(text.substr(s, 500))) {
      push_value(text, s + c->groups[1]->first, s + c->groups[1]->second, spans, true);
    }
  }
}

// Code that reads a credential's setting from elsewhere or declares its
// type gives the secret as a literal after the value taken
// ("process.env.SECRET || \"x\"", "apiKey: String = \"x\""): after "||",
// "??", "or" or ":-", or "=" after a type's name.
void fallback_literal_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex fallback = rx::Regex::must(
      R"re(^[)\]}]*\h*(\|\||\?\?|\bor\b|:-|=(?![=>]))\h*(?|"((?:[^"\\\n]++|\\.)++)"|'((?:[^'\\\n]++|\\.)++)'))re");
  static const rx::Regex type_name = rx::Regex::must(R"(^[A-Za-z_][\w.]{0,40}$)");
  const size_t n = spans.size();
  for (size_t i = 0; i < n; ++i) {
    const Found f = spans[i];
    if (f.kind != "credential_assignment" || f.end >= text.size() || text[f.end] == '\n') continue;
    size_t e = f.end;
    while (e < text.size() && e - f.end < 200 && text[e] != '\n') ++e;
    const std::string_view rest = view_of(text, f.end, e);
    const auto m = fallback.find(rest);
    if (!m) continue;
    if (m->group(rest, 1) == "=" && !type_name.search(view_of(text, f.start, f.end))) continue;
    const std::string_view v = m->group(rest, 2);
    if (v.empty() || no_value(v) || v.find_first_of(" \t") != std::string_view::npos) continue;
    spans.push_back({"credential_assignment", f.end + m->groups[2]->first, f.end + m->groups[2]->second, 0});
  }
}

// The value of a setting whose key names a credential, in the syntax of
// JSON, YAML, INI, TOML, .env files and markup.
void key_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  for (const auto& m : P.key.find_all(text)) {
    const std::string_view key = m.group(text, 2);
    if (!credential_key(key)) continue;
    // A word that names other things too, alone as a key ("key": "ctrl+s",
    // "pass: 3"), holds a secret only in a secret's shape.
    const std::string lower = text::to_lower(key);
    const bool weak = lower == "key" || lower == "pass" || lower == "pw" || lower == "keys";
    // A plain word after another in a sentence ("Boarding pass: gate B12")
    // is the grammar's to judge, not a setting.
    if (m.group(text, 1).empty() && key.find_first_of("_.-") == std::string_view::npos &&
        std::none_of(key.begin() + 1, key.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
        !std::all_of(key.begin(), key.end(), [](char c) { return !(c >= 'a' && c <= 'z'); })) {
      size_t b = m.begin;
      while (b > 0 && space_or_tab(text[b - 1])) --b;
      if (b > 0 && b < m.begin && (ascii_alpha(text[b - 1]) || ascii_digit(text[b - 1]) || is_cont(text[b - 1]))) continue;
    }
    const size_t ls = line_start(text, m.begin);
    if (auto v = setting_value(text, m.end, ls, m.groups[2]->first)) {
      const std::string_view value = unquoted(view_of(text, v->first, v->second));
      // Digits and other signs both: the first digit is looked for once
      // for a run however many keys stand in it.
      const auto digit_and_other = [&] {
        const size_t a = offset_in(text, value);
        return std::any_of(value.begin(), value.end(), [](char c) { return !ascii_digit(c); }) &&
               run_end(text, a, Stop::digit) < a + value.size();
      };
      if (weak && !(looks_like_secret(value) && value.size() >= 6 && digit_and_other())) continue;
      // A key of words and a version ("deps-v3", "node-modules-12") names a
      // cache's or an index's entry; no access key reads so.
      static const rx::Regex versioned = rx::Regex::must(R"(^[a-z]{2,}(?:[-_][a-z]{2,}){0,3}[-_]v?\d{1,3}$)");
      if ((lower == "key" || lower == "keys") && versioned.search(value)) continue;
      push_value(text, v->first, v->second, spans);
    }
  }
  markup_spans(text, spans);
  for (const rx::Regex* re : {&P.pgpass, &P.netrc})
    for (const auto& m : re->find_all(text)) push_value(text, m.groups[1]->first, m.groups[1]->second, spans);
  for (const auto& m : P.word_line.find_all(text)) {
    const std::string_view raw = m.group(text, 1);
    // A label of two words ("Secret answer", "Secret key", "Secret
    // question") is a word of the table or a question's name, its second
    // word no value.
    size_t key_at = m.begin;
    while (key_at < text.size() && text::is_white_space(static_cast<unsigned char>(text[key_at]))) ++key_at;
    const std::string_view both = view_of(text, key_at, m.groups[1]->second);
    if (credential_word(both) || names_security_question(both) || about_a_credential(text::to_lower(raw))) continue;
    if (raw.front() == '"' || raw.front() == '\'' || looks_like_secret(raw) || plain_value(text, raw, m.groups[1]->second))
      push_value(text, m.groups[1]->first, m.groups[1]->second, spans);
  }
}

}  // namespace

namespace {
std::optional<std::string_view> secret_heading(std::string_view head);
}  // namespace

// A tool's printed settings: a label naming a network key's content, in
// the languages a tool prints it in ("Key Content            : x",
// "Schlüsselinhalt : x", "Содержимое ключа : x"), or a credential's label
// before dot leaders ("Password . . . . : x"). The rest of the line goes.
void report_label_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex content = rx::Regex::must(
      R"((?im)^\h*(?:key\h+content|key\h+material|schl(?:ü|ue)sselinhalt|inhalt\h+des\h+schl(?:ü|ue)ssels|contenu\h+de\h+la\h+cl(?:é|e)|contenido\h+de\h+la\h+clave|conte(?:ú|u)do\h+da\h+chave|contenuto\h+(?:della\h+)?chiave|sleutelinhoud|inhoud\h+van\h+de\h+sleutel|nyckelinnehåll|nøgleindhold|nøkkelinnhold|avaimen\h+sisältö|zawartość\h+klucza|obsah\h+klíče|obsah\h+kľúča|содержимое\h+ключа|вміст\h+ключа|περιεχόμενο\h+κλειδιού|anahtar\h+içeriği|kulcs\h+tartalma|con[țţt]inutul\h+cheii|konten\h+kunci|isi\h+kunci|nội\h+dung\h+khóa|محتوى\h+المفتاح|תוכן\h+המפתח|सामग्री\h+कुंजी|कुंजी\h+सामग्री|vsebina\h+ključa|sadržaj\h+ključa|садржај\h+кључа|съдържание\h+на\h+ключа|rakto\h+turinys|atslēgas\h+saturs|võtme\h+sisu|contingut\h+de\h+la\h+clau|เนื้อหาคีย์|キー\h*の?\h*(?:コンテンツ|内容)|(?:密钥|關鍵|关键)\h*内容|키\h*콘텐츠)\h*(?:[.…]\h*)*[:：]\h*([^\s][^\n]*?)\h*$)");
  static const rx::Regex leaders = rx::Regex::must(
      R"((?m)^\h*([^\n:.]{2,40}?)\h*\.(?:\h*\.){2,}\h*[:：]?\h*([^\s.][^\n]*?)\h*$)");
  for (const auto& m : content.find_all(text)) push_value(text, m.groups[1]->first, m.groups[1]->second, spans, true);
  // Dot leaders are two dots or more in a row, perhaps spaced.
  if (!contains(text, "..") && !contains(text, ". .")) return;
  for (const auto& m : leaders.find_all(text))
    if (secret_heading(m.group(text, 1)) == "credential_assignment")
      push_value(text, m.groups[2]->first, m.groups[2]->second, spans, true);
}

namespace {

// A string literal of code, its text group 1 ("x", 'x', `x`).
constexpr char kLiteral[] = R"re((?|"((?:[^"\\\n]++|\\.)++)"|'((?:[^'\\\n]++|\\.)++)'|`([^`\n]++)`))re";

// Whether a literal a script hands a credential call or a setting's
// name is a secret rather than a label: no white space, not a variable
// or a mask.
bool literal_secret(std::string_view v) {
  return !v.empty() && v.size() <= 200 && v.find_first_of(" \t") == std::string_view::npos && !no_value(v);
}

// Secrets a script sets from a literal: PowerShell's secure strings and
// credential objects, calls that take a user and a password (a
// credential's constructor, "login", a keyring's set_password), an
// environment or a map set under a credential's name ("ENV[\"API_KEY\"] =
// \"x\"", "os.environ.setdefault(\"API_KEY\", \"x\")"), a typed
// declaration ("var apiKey string = \"x\"").
void script_spans(std::string_view text, std::vector<Found>& spans) {
  const std::string lit = std::string("(?:") + kLiteral + ")";
  static const rx::Regex secure = rx::Regex::must(
      R"re((?i)convertto-securestring\b[^\n|;)]{0,80}?(?:-string\h+|\h))re" + lit + "|" + lit +
      R"re(\h*\|\h*convertto-securestring\b)re");
  static const rx::Regex call = rx::Regex::must(
      R"re((?i)(?<![\w])(?:(?:system\.management\.automation\.)?pscredential(?:\]::new)?|(?:system\.net\.)?networkcredential|credentials?|basicauth|httpbasicauth|httpdigestauth|digestauth|usernamepasswordcredentials?|login|log_in|signin|sign_in|authenticate|set_password|setpassword|add_password|addpassword|set_credentials|setcredentials|getconnection|ftp|ftp_tls|smtp_login|auth\h*=)\h*[(\[]((?:\h*(?:"[^"\n]{0,200}"|'[^'\n]{0,200}'|[\w.$@:\[\]]+)\h*,){1,3})\h*)re" + lit + R"re(\h*[,)\]])re");
  static const rx::Regex subscript = rx::Regex::must(
      R"re(\[\h*(?|"([\w.-]{1,64})"|'([\w.-]{1,64})')\h*\]\h*(?:=|\|\|=)(?!=)\h*)re" + lit);
  static const rx::Regex named_call = rx::Regex::must(
      R"re(\(\h*(?|"([\w.-]{1,64})"|'([\w.-]{1,64})')\h*(?:,\h*)re" + lit + R"re(|\)\h*\{\h*)re" + lit + R"re(\h*\}))re");
  static const rx::Regex typed = rx::Regex::must(
      R"re((?<![\w$])(?:var|val|let|const)\h+([\p{L}_][\w]{0,63})\h+[\w.*\[\]]{1,40}\h*=\h*)re" + lit);
  auto push = [&](const rx::Match& m, int g) {
    if (g <= 0 || !m.groups[g]) return;
    const auto [a, b] = *m.groups[g];
    if (literal_secret(view_of(text, a, b)) && !marker_at(text, a)) spans.push_back({"credential_assignment", a, b, 0});
  };
  auto first_set = [](const rx::Match& m, int from, int to) {
    for (int g = from; g <= to && g < static_cast<int>(m.groups.size()); ++g)
      if (m.groups[g]) return g;
    return 0;
  };
  if (contains(text, "ecureString") || contains(text, "ecurestring") || contains(text, "ECURESTRING"))
    for (const auto& m : secure.find_all(text)) push(m, first_set(m, 1, 2));
  if (contains(text, "(") || contains(text, "auth"))
    for (const auto& m : call.find_all(text)) push(m, static_cast<int>(m.groups.size()) - 1);
  if (contains(text, "\"]") || contains(text, "']"))
    for (const auto& m : subscript.find_all(text))
      if (credential_key(m.group(text, 1))) push(m, 2);
  if (contains(text, "(\"") || contains(text, "('") || contains(text, "( \"") || contains(text, "( '"))
    for (const auto& m : named_call.find_all(text))
      if (credential_key(m.group(text, 1))) {
        const int g = first_set(m, 2, 3);
        if (g && looks_like_secret(m.group(text, g))) push(m, g);
      }
  // A shell's default for a credential's variable ("${DB_PASS:-x}").
  static const rx::Regex shell_default = rx::Regex::must(
      R"re(\$\{([A-Za-z_]\w{0,63}):?[-=](?|"([^"\n}]+)"|'([^'\n}]+)'|([^\s}"'$]+))\})re");
  if (contains(text, "${"))
    for (const auto& m : shell_default.find_all(text))
      if (credential_key(m.group(text, 1))) push(m, 2);
  if (contains(text, "var ") || contains(text, "val ") || contains(text, "let ") || contains(text, "const "))
    for (const auto& m : typed.find_all(text))
      if (credential_key(m.group(text, 1))) push(m, 2);
}

}  // namespace

namespace {

// Where, in a value, a ";" begins the next "key=" pair of a connection
// string, or 0.
size_t next_pair(std::string_view value) {
  static const rx::Regex pair = rx::Regex::must(R"(;\h*[\p{L}_][\w .-]{0,40}=)");
  const auto m = value.find(';') == std::string_view::npos ? std::nullopt : pair.find(value);
  return m ? m->begin : 0;
}

}  // namespace

namespace {

// The codes of a list whose key names codes ("kode_pengguna": [{"nama":
// "Eyang", "kode": "550117"}], "user_codes": [{"code": "4821"}]): a key
// that is a code's word alone holds its item's code, digits only. A list
// of a thing's codes ("error_codes", "country_codes") stays.
void code_list_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex list_key = rx::Regex::must(R"re((?i)"([\p{L}\p{N}_ .-]{2,40})"\h*:\h*\[)re");
  static const rx::Regex item = rx::Regex::must(
      R"re((?i)"(?:code|kode|kod|koodi|pin|c[oó]digo|codice|код)"\h*:\h*"?(\d{3,8})"?(?=\s*[,}\]]))re");
  size_t done = 0;
  for (size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    if (at < done) continue;
    const size_t back = at > 48 ? at - 48 : 0;
    const std::string_view lead = view_of(text, back, at + 1);
    std::optional<rx::Match> key;
    for (const auto& m : list_key.find_all(lead))
      if (m.end == lead.size()) key = m;
    if (!key) continue;
    std::string name = text::to_lower(key->group(lead, 1));
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '_' || c == '-' || c == '.'; }, ' ');
    // An English plural names the list too ("user_codes", "pins").
    std::string one;
    for (size_t i = 0; i <= name.size(); ++i) {
      if (i < name.size() && name[i] != ' ') {
        one += name[i];
        continue;
      }
      if (one.size() > 3 && one.back() == 's' && (one.ends_with("codes") || one.ends_with("pins"))) one.pop_back();
      if (i < name.size()) one += ' ';
    }
    std::optional<WordInfo> info = word_of(name);
    if (!info) info = word_of(one);
    if (!info || !(info->sense == Sense::code || info->sense == Sense::pin) || names_a_things_code(name) ||
        names_no_code(name + " "))
      continue;
    // The list, up to its closing bracket, a few thousand characters at most.
    size_t end = at + 1;
    for (int depth = 1; end < text.size() && end - at < 4000 && depth > 0; ++end)
      depth += text[end] == '[' ? 1 : text[end] == ']' ? -1 : 0;
    for (const auto& m : item.find_all(view_of(text, at, end)))
      if (!marker_at(text, at + m.groups[1]->first))
        spans.push_back({"credential_assignment", at + m.groups[1]->first, at + m.groups[1]->second, 0});
    done = end;
  }
}

}  // namespace

void format_spans(std::string_view text, const std::vector<size_t>& code_starts, std::vector<Found>& spans) {
  const size_t from = spans.size();
  key_spans(text, spans);
  if (contains(text, "\": [") || contains(text, "\":["))
    code_list_spans(text, spans);
  script_spans(text, spans);
  if (contains(text, "||") || contains(text, "??") || contains(text, " or ") || contains(text, ":-") || contains(text, " = "))
    fallback_literal_spans(text, spans);
  report_label_spans(text, spans);
  long_option_spans(text, spans);
  hook_spans(text, spans);
  // A code after "OTP:" is the code's.
  std::erase_if(spans, [&, i = size_t{0}](const Found& f) mutable {
    return i++ >= from && std::binary_search(code_starts.begin(), code_starts.end(), f.start);
  });
  // In a connection string ("Server=db;Password=x;Encrypt=true") a value
  // ends where the next pair begins, whichever finder read it: the other
  // pairs stay.
  if (contains(text, ";"))
    for (Found& f : spans) {
      if (f.kind != "credential_assignment") continue;
      // The pair's key may run past the value read ("x;SSL Mode=Require").
      size_t to = f.end;
      while (to < text.size() && to - f.end < 48 && text[to] != '\n') ++to;
      if (const auto next = next_pair(view_of(text, f.start, to)); next > 0 && f.start + next < f.end)
        f.end = f.start + next;
    }
}

// The cells of a table written with "|" whose column a credential word
// heads ("| site | user | password |"): each cell below the header goes.
namespace {

// Whether a cell under India's name for a postal index number ("पिन कोड",
// the same letters as a PIN's) holds one: six digits, the first no zero.
// A PIN of a card is four.
bool postal_pin_cell(std::string_view head, std::string_view cell) {
  static const rx::Regex name = rx::Regex::must(R"(^\h*(?:पिन\h*कोड|पिनकोड|পিন\h*কোড)\h*$)");
  static const rx::Regex code = rx::Regex::must(R"(^\h*[1-9]\d{2}\h?\d{3}\h*$)");
  return name.search(head) && code.search(cell);
}

// A table's heading that names a credential: "Password", "Wi-Fi password",
// "PIN", "Passwort", "db_password", "mot de passe".
// The kind of what a column's cells hold when its heading names a
// credential or an identity document.
std::optional<std::string_view> secret_heading(std::string_view head) {
  const std::string_view h =
      text::trim_ends(head, [](int32_t c) { return text::is_white_space(c) || c == '"' || c == '\'' || c == '*' || c == '`'; });
  if (pats().table_secret_head.search(h) || credential_key(h) || credential_word(h).has_value() ||
      (h.size() <= 40 && word_of(h).has_value())) {
    // A column of error, booking or order codes holds no secret.
    if (h.size() <= 40 && names_a_things_code(h)) return std::nullopt;
    return "credential_assignment";
  }
  if (identity_heading(h)) return "identity_number";
  return std::nullopt;
}

// Whether a cell holds a value of its column's kind: an identity number
// has digits ("yes" under "Passport" is none); words in brackets are a
// remark ("(ask Olga)"), not a value.
bool cell_of(std::string_view kind, std::string_view cell) {
  if (cell.size() > 2 && cell.front() == '(' && cell.back() == ')' && cell.find(' ') != std::string_view::npos) return false;
  return kind != "identity_number" || std::any_of(cell.begin(), cell.end(), ascii_digit);
}

// Whether a table's headings name a payment card: a card's word or brand
// ("Karta", "Card"), or a column of its security code ("CVV").
bool card_table(std::string_view text, const std::vector<Range>& heads) {
  static const rx::Regex card = rx::Regex::must("(?i)" + std::string(kWordStart) + "(?:" + card_words_pattern() + ")");
  for (const auto& [a, b] : heads) {
    const std::string_view h = view_of(text, a, b);
    if (card.search(h)) return true;
    if (auto info = credential_word(text::trim(h)); info && info->sense == Sense::card_code) return true;
  }
  return false;
}

// The fields of a line of comma-, semicolon- or tab-separated values,
// without their padding and quotation marks.
std::vector<Range> fields(std::string_view text, size_t s, size_t e, char sep) {
  std::vector<Range> out;
  size_t i = s;
  while (i <= e) {
    size_t a = i;
    while (a < e && space_or_tab(text[a]) && text[a] != sep) ++a;
    size_t b;
    if (a < e && text[a] == '"') {
      const size_t close = text.find('"', a + 1);
      if (close == std::string_view::npos || close >= e) return {};
      b = close + 1;
      out.emplace_back(a + 1, close);
      while (b < e && text[b] != sep) ++b;
    } else {
      b = a;
      while (b < e && text[b] != sep) ++b;
      size_t t = b;
      while (t > a && (space_or_tab(text[t - 1]) || text[t - 1] == '\r')) --t;
      out.emplace_back(a, t);
    }
    i = b + 1;
  }
  return out;
}

// The cells of a table written in markup: below a row of headings, the
// cells of each column one names ("<tr><th>Site</th><th>Senha</th></tr>"
// then "<tr><td>Netflix</td><td>x</td></tr>"), and beside a heading cell
// that names one, the cell of its row ("<tr><th>PIN</th><td>4821</td></tr>").
// A table's end forgets its headings.
void html_table_spans(std::string_view text, std::vector<Found>& spans) {
  // Tags compared in ASCII lower case, in a copy of the same length.
  std::string low(text);
  bool any = false;
  for (size_t i = 0; i < low.size(); ++i) {
    if (low[i] >= 'A' && low[i] <= 'Z') low[i] = static_cast<char>(low[i] + 32);
    any = any || (low[i] == '<' && i + 2 < text.size() && (low[i + 1] == 't' || low[i + 1] == 'T'));
  }
  if (!any) return;
  auto tag_at = [&](size_t at, std::string_view name) {
    return low.compare(at, name.size(), name) == 0 && at + name.size() < low.size() &&
           (low[at + name.size()] == '>' || space_or_tab(low[at + name.size()]) || low[at + name.size()] == '\n');
  };
  struct Cell {
    Range text;
    bool head;
  };
  // The text of a cell from `s` to `e` without white space and the tags
  // around it ("<td><code>x</code></td>").
  auto cell_text = [&](size_t s, size_t e) {
    for (bool again = true; again;) {
      again = false;
      while (s < e && std::isspace(static_cast<unsigned char>(text[s]))) ++s;
      while (e > s && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
      if (s < e && text[s] == '<') {
        const size_t close = text.find('>', s);
        if (close != std::string_view::npos && close < e) {
          s = close + 1;
          again = true;
        }
      }
      if (e > s && text[e - 1] == '>') {
        const size_t open = text.rfind('<', e - 1);
        if (open != std::string_view::npos && open >= s) {
          e = open;
          again = true;
        }
      }
    }
    return Range{s, e};
  };
  std::vector<std::pair<size_t, std::string_view>> columns;
  size_t at = 0;
  std::vector<Cell> row;
  auto end_row = [&] {
    if (row.empty()) return;
    if (columns.empty()) {
      for (size_t c = 0; c < row.size(); ++c)
        if (auto kind = secret_heading(view_of(text, row[c].text.first, row[c].text.second))) columns.emplace_back(c, *kind);
      // A heading cell beside its value names that value only.
      if (!columns.empty() && row.size() == 2 && columns.size() == 1 && columns[0].first == 0 && row[0].head &&
          !row[1].head) {
        const auto [s, e] = row[1].text;
        if (e > s && !marker_at(text, s) && cell_of(columns[0].second, view_of(text, s, e)))
          spans.push_back({columns[0].second, s, e, columns[0].second == "identity_number" ? 1 : 0});
        columns.clear();
      }
    } else {
      for (const auto& [c, kind] : columns) {
        if (c >= row.size() || row[c].head) continue;
        const auto [s, e] = row[c].text;
        const std::string_view cell = view_of(text, s, e);
        if (e <= s || cell == "-" || text::to_lower(cell) == "n/a" || marker_at(text, s) || !cell_of(kind, cell)) continue;
        spans.push_back({kind, s, e, kind == "identity_number" ? 1 : 0});
      }
    }
    row.clear();
  };
  while ((at = low.find('<', at)) != std::string::npos) {
    if (tag_at(at, "</table") || tag_at(at, "<table")) {
      end_row();
      columns.clear();
    } else if (tag_at(at, "<tr") || tag_at(at, "</tr")) {
      end_row();
    } else if (tag_at(at, "<td") || tag_at(at, "<th")) {
      const bool head = low[at + 2] == 'h';
      const size_t open_end = low.find('>', at);
      if (open_end == std::string::npos) break;
      // The cell runs to its closing tag or the next cell, row or table.
      size_t e = open_end + 1;
      while ((e = low.find('<', e)) != std::string::npos) {
        if (tag_at(e, "</td") || tag_at(e, "</th") || tag_at(e, "<td") || tag_at(e, "<th") || tag_at(e, "<tr") ||
            tag_at(e, "</tr") || tag_at(e, "</table") || tag_at(e, "<table"))
          break;
        ++e;
      }
      if (e == std::string::npos) e = text.size();
      row.push_back({cell_text(open_end + 1, e), head});
      at = e;
      continue;
    }
    ++at;
  }
  end_row();
}

// The cells of comma-, semicolon- or tab-separated values whose header
// names a credential, down to a line of another number of fields.
void csv_spans(std::string_view text, const std::vector<Range>& lines, std::vector<Found>& spans) {
  for (size_t l = 0; l + 1 < lines.size(); ++l) {
    auto [hs, he] = lines[l];
    const std::string_view head = view_of(text, hs, he);
    // A table of "|" with its rule row is table_spans'; one without is read
    // here, its outer bars left out.
    const bool bars = head.find('|') != std::string_view::npos;
    if (bars && l + 1 < lines.size()) {
      std::string_view rule = view_of(text, lines[l + 1].first, lines[l + 1].second);
      if (!rule.empty() && rule.back() == '\r') rule.remove_suffix(1);
      if (pats().table_rule.search(rule)) continue;
    }
    auto inner = [&](Range line) {
      auto [s, e] = line;
      while (s < e && space_or_tab(text[s])) ++s;
      while (e > s && (space_or_tab(text[e - 1]) || text[e - 1] == '\r')) --e;
      if (bars && s < e && text[s] == '|') ++s;
      if (bars && e > s && text[e - 1] == '|') --e;
      return Range{s, e};
    };
    std::tie(hs, he) = inner(lines[l]);
    const std::string_view seps = bars ? std::string_view("|") : std::string_view(",;\t");
    for (char sep : seps) {
      if (head.find(sep) == std::string_view::npos) continue;
      const auto heads = fields(text, hs, he, sep);
      // A header is names: short, of letters, digits, spaces and "_.-#/".
      static const rx::Regex name = rx::Regex::must(R"(^[\p{L}\p{N}][\p{L}\p{M}\p{N} _.#/°º-]{0,29}$)");
      bool names = heads.size() >= 2;
      std::vector<std::pair<size_t, std::string_view>> secret;
      for (size_t c = 0; names && c < heads.size(); ++c) {
        const std::string_view h = view_of(text, heads[c].first, heads[c].second);
        names = name.search(h);
        if (!names) break;
        if (auto kind = secret_heading(h)) secret.emplace_back(c, *kind);
      }
      const bool card = names && card_table(text, heads);
      if (!names || (secret.empty() && !card)) continue;
      size_t r = l + 1;
      for (; r < lines.size(); ++r) {
        auto [rs, re] = inner(lines[r]);
        // A row whose last cells are empty ends in its tabs
        // ("mail@x.org\tKey#41\t"): they are cells still.
        if (sep == '\t')
          while (re < lines[r].second && (text[re] == '\t' || text[re] == ' ')) ++re;
        const auto row = fields(text, rs, re, sep);
        // A note's last row loses its empty last cells where the note's
        // end is trimmed ("mail@x.org\tKey#41"): it is a row still.
        const bool last = r + 1 == lines.size() || lines[r + 1].first == lines[r + 1].second;
        if (row.size() != heads.size() && !(sep == '\t' && last && row.size() >= 2 && row.size() < heads.size())) break;
        // The card's row with its heading is its record.
        if (card)
          for (const auto& [a, b] : row)
            if (!marker_at(text, a) && card_digits(view_of(text, a, b), view_of(text, rs, re), view_of(text, hs, he)))
              spans.push_back({"card_number", a, b, 1});
        for (const auto& [c, kind] : secret) {
          if (c >= row.size()) continue;
          const auto [a, b] = row[c];
          if (b <= a || no_value(view_of(text, a, b)) || marker_at(text, a) || !cell_of(kind, view_of(text, a, b)) ||
              postal_pin_cell(view_of(text, heads[c].first, heads[c].second), view_of(text, a, b)))
            continue;
          spans.push_back({kind, a, b, kind == "identity_number" ? 1 : 0});
        }
      }
      if (r > l + 1) l = r - 1;
      break;
    }
  }
}

// The cells of a line whose columns are set apart by two spaces or more
// ("Anna Kowalczyk      92071403453    12"), each with the character it
// begins at in its line.
std::vector<std::pair<Range, size_t>> aligned_cells(std::string_view text, size_t s, size_t e) {
  std::vector<std::pair<Range, size_t>> out;
  size_t i = s;
  while (i < e && text[i] == ' ') ++i;
  while (i < e) {
    size_t b = i;
    while (b < e && !(text[b] == ' ' && b + 1 < e && text[b + 1] == ' ') && text[b] != '\r') ++b;
    out.push_back({{i, b}, text::char_count(view_of(text, s, i))});
    i = b;
    while (i < e && (text[i] == ' ' || text[i] == '\r')) ++i;
  }
  return out;
}

// The cells of a row set under its heading's columns where two of them
// stand a single space apart ("1C     buh_ivanova Zima2026#rt" below
// "system   login   password"): a word that begins where a heading
// begins starts its cell. Empty when a heading has no word under it.
std::vector<std::pair<Range, size_t>> cells_under(std::string_view text, size_t s, size_t e,
                                                  const std::vector<std::pair<Range, size_t>>& heads) {
  std::vector<std::pair<Range, size_t>> words;
  for (size_t i = s; i < e;) {
    while (i < e && (text[i] == ' ' || text[i] == '\r')) ++i;
    if (i >= e) break;
    size_t b = i;
    while (b < e && text[b] != ' ' && text[b] != '\r') ++b;
    words.push_back({{i, b}, text::char_count(view_of(text, s, i))});
    i = b;
  }
  std::vector<std::pair<Range, size_t>> out;
  size_t w = 0;
  for (size_t c = 0; c < heads.size(); ++c) {
    const size_t at = heads[c].second;
    while (w < words.size() && words[w].second + 2 < at) ++w;
    if (w >= words.size() || words[w].second > at + 2) return {};
    // The cell runs to the next heading's column.
    const size_t next = c + 1 < heads.size() ? heads[c + 1].second : std::string_view::npos;
    size_t last = w;
    while (last + 1 < words.size() && words[last + 1].second + 2 < next) ++last;
    out.push_back({{words[w].first.first, words[last].first.second}, words[w].second});
    w = last + 1;
  }
  return w == words.size() ? out : std::vector<std::pair<Range, size_t>>{};
}

// The cells of a table aligned by spaces whose heading names a credential
// or a document, in the rows below it that keep its columns.
void aligned_spans(std::string_view text, const std::vector<Range>& lines, std::vector<Found>& spans) {
  static const rx::Regex name = rx::Regex::must(R"(^[\p{L}\p{N}][\p{L}\p{M}\p{N} _.#/°º-]{0,29}$)");
  for (size_t l = 0; l + 1 < lines.size(); ++l) {
    const auto [hs, he] = lines[l];
    const std::string_view head = view_of(text, hs, he);
    if (head.find("  ") == std::string_view::npos || head.find_first_of("|,;\t") != std::string_view::npos) continue;
    const auto heads = aligned_cells(text, hs, he);
    if (heads.size() < 2) continue;
    std::vector<std::pair<size_t, std::string_view>> secret;
    bool names = true;
    // A heading is a name, with letters: a line that sets a number beside
    // its label ("Code secret      618204") is a form's field, its next
    // line another field.
    for (size_t c = 0; names && c < heads.size(); ++c) {
      const std::string_view h = view_of(text, heads[c].first.first, heads[c].first.second);
      names = name.search(h) && decimal_digits(h) < text::char_count(h);
      if (names)
        if (auto kind = secret_heading(h)) secret.emplace_back(c, *kind);
    }
    if (!names || secret.empty()) continue;
    // A login given as a number beside the password's column opens the
    // account with it and names its holder, as on its own line.
    static const rx::Regex login = rx::Regex::must(
        R"((?i)^(?:login|log-?in(?:\h*id)?|user(?:\h*name|\h*id)?|userid|identifiant|benutzer(?:name|kennung)?|)"
        R"(anmeldename|usuario|utente|gebruiker(?:snaam)?|användar(?:namn|-?id)|brukernavn|brugernavn|)"
        R"(käyttäjä(?:tunnus)?|логин|kullanıcı(?:\h+adı)?|użytkownik|identyfikator|uživatel)$)");
    static const rx::Regex number = rx::Regex::must(R"(^\d{6,15}$)");
    if (std::any_of(secret.begin(), secret.end(), [](const auto& c) { return c.second == "credential_assignment"; }))
      for (size_t c = 0; c < heads.size(); ++c)
        if (login.search(view_of(text, heads[c].first.first, heads[c].first.second)) &&
            std::none_of(secret.begin(), secret.end(), [&](const auto& k) { return k.first == c; }))
          secret.emplace_back(c, "login_number");
    size_t r = l + 1;
    for (; r < lines.size(); ++r) {
      auto row = aligned_cells(text, lines[r].first, lines[r].second);
      // Read by its headings' columns, a value is one word: words a space
      // apart there are a remark ("siehe Tresor").
      const bool under = row.size() < heads.size() && row.size() >= 2;
      if (under) row = cells_under(text, lines[r].first, lines[r].second, heads);
      if (row.size() != heads.size()) break;
      for (const auto& [c, kind] : secret) {
        const auto [cell, at] = row[c];
        // The cell stands under its heading.
        if (at + 2 < heads[c].second || at > heads[c].second + 2) continue;
        const auto [a, b] = cell;
        if (b <= a || (under && view_of(text, a, b).find(' ') != std::string_view::npos) || no_value(view_of(text, a, b)) || marker_at(text, a) || !cell_of(kind, view_of(text, a, b)) ||
            postal_pin_cell(view_of(text, heads[c].first.first, heads[c].first.second), view_of(text, a, b)))
          continue;
        if (kind == "login_number") {
          if (number.search(view_of(text, a, b))) spans.push_back({"credential_assignment", a, b, 0});
          continue;
        }
        spans.push_back({kind, a, b, kind == "identity_number" ? 1 : 0});
      }
    }
    if (r > l + 1) l = r - 1;
  }
}

}  // namespace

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
    std::vector<std::pair<size_t, std::string_view>> secret_columns;
    for (size_t c = 0; c < heads.size(); ++c)
      if (heads[c].second > heads[c].first)
        if (auto kind = secret_heading(view_of(text, heads[c].first, heads[c].second))) secret_columns.emplace_back(c, *kind);
    const bool card = card_table(text, heads);
    size_t r = l + 2;
    for (; r < lines.size(); ++r) {
      const auto [rs, re] = lines[r];
      if (view_of(text, rs, re).find('|') == std::string_view::npos) break;
      const auto row = cells(rs, re);
      if (card)
        for (const auto& [a, b] : row)
          if (!marker_at(text, a) && card_digits(view_of(text, a, b), view_of(text, rs, re), head))
            spans.push_back({"card_number", a, b, 1});
      for (const auto& [c, kind] : secret_columns) {
        if (c >= row.size() || row[c].second <= row[c].first) continue;
        const std::string_view cell = view_of(text, row[c].first, row[c].second);
        if (cell == "-" || cell == "\xe2\x80\x94" || text::to_lower(cell) == "n/a" || marker_at(text, row[c].first) ||
            !cell_of(kind, cell) || postal_pin_cell(view_of(text, heads[c].first, heads[c].second), cell))
          continue;
        spans.push_back({kind, row[c].first, row[c].second, kind == "identity_number" ? 1 : 0});
      }
    }
    l = r - 1;
  }
  csv_spans(text, lines, spans);
  html_table_spans(text, spans);
  aligned_spans(text, lines, spans);
}

}  // namespace scrub::parts

namespace scrub::parts {

// The machine-readable lines of a passport or an identity card: two or
// three lines of 30, 36 or 44 capitals, digits and "<" fillers, as a scan
// or a copy of the page gives them. They name the holder and give the
// document's number, so each line goes whole. A line stands as one on its
// own when it holds the "<<" that parts a holder's names.
void mrz_spans(std::string_view text, std::vector<Found>& spans) {
  if (text.find('<') == std::string_view::npos) return;
  auto mrz_line = [](std::string_view line) {
    if (line.size() != 30 && line.size() != 36 && line.size() != 44) return false;
    return line.find('<') != std::string_view::npos && std::all_of(line.begin(), line.end(), [](char c) {
             return (c >= 'A' && c <= 'Z') || ascii_digit(c) || c == '<';
           });
  };
  struct Line {
    size_t start, end;
    bool mrz;
  };
  Line prev{0, 0, false};
  bool prev_taken = false;
  for (size_t ls = 0; ls <= text.size();) {
    size_t le = text.find('\n', ls);
    if (le == std::string_view::npos) le = text.size();
    size_t s = ls, e = le;
    while (s < e && space_or_tab(text[s])) ++s;
    while (e > s && (space_or_tab(text[e - 1]) || text[e - 1] == '\r')) --e;
    const std::string_view line = view_of(text, s, e);
    const Line cur{s, e, mrz_line(line)};
    bool taken = false;
    if (cur.mrz) {
      const bool pair = prev.mrz && prev.end - prev.start == line.size();
      if (pair && !prev_taken) spans.push_back({"identity_number", prev.start, prev.end, 0});
      if (pair || line.find("<<") != std::string_view::npos) {
        spans.push_back({"identity_number", s, e, 0});
        taken = true;
      }
    }
    prev = cur;
    prev_taken = taken;
    if (le == text.size()) break;
    ls = le + 1;
  }
}

}  // namespace scrub::parts

namespace scrub::parts {

// A national identity number known by its own grouping and check digit,
// whatever words stand before it: thirteen digits set 1-4-5-2-1 whose last
// is the check of the twelve before it ("3-1012-00458-27-7"), as an
// identity card prints them.
void grouped_id_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex grouped =
      rx::Regex::must(R"((?<![\p{N}\-])\d([- ])\d{4}\1\d{5}\1\d{2}\1\d(?![\p{N}]|-\d))");
  for (const auto& m : grouped.find_all(text)) {
    const std::string d = digits_of(view_of(text, m.begin, m.end));
    int sum = 0;
    for (size_t i = 0; i < 12; ++i) sum += (d[i] - '0') * static_cast<int>(13 - i);
    if ((11 - sum % 11) % 10 == d[12] - '0') spans.push_back({"identity_number", m.begin, m.end, 1});
  }
  // A French social security number (sex, year, month, place of birth,
  // the birth's order, then the key that makes it a multiple of 97),
  // wherever its words are: in its own groups, or in one run whose month
  // is a month. Corsica's "2A" and "2B" count as 19 and 18.
  static const rx::Regex nir = rx::Regex::must(
      R"((?<![\p{L}\p{N}-])[12](?:( )\d{2}\1\d{2}\1(?:\d{2}|2[AB])\1\d{3}\1\d{3}\1\d{2}|\d{2}(?:0[1-9]|1[0-2])(?:\d{2}|2[AB])\d{8})(?![\p{L}\p{N}]|[.,-]\d))");
  if (text.find_first_of("12") == std::string_view::npos) return;
  for (const auto& m : nir.find_all(text)) {
    std::string d;
    for (char c : view_of(text, m.begin, m.end))
      if (ascii_digit(c) || c == 'A' || c == 'B') d += c;
    if (d.size() != 15) continue;
    long long offset = 0;
    if (d[6] == 'A' || d[6] == 'B') {
      offset = d[6] == 'A' ? 1000000 : 2000000;
      d[6] = '0';
    }
    const long long body = std::stoll(d.substr(0, 13)) - offset;
    if (97 - body % 97 == std::stoll(d.substr(13))) spans.push_back({"identity_number", m.begin, m.end, 1});
  }
}

}  // namespace scrub::parts

namespace scrub::parts {

// An account written as its address and its password with a slash
// between ("kenji@example.jp / Sakura_2931!"), as a note keeps a login:
// the token after the slash goes when it has a password's own shape.
void login_pair_spans(std::string_view text, std::vector<Found>& spans) {
  if (text.find('@') == std::string_view::npos) return;
  static const rx::Regex pair =
      rx::Regex::must(R"((?<![^\s(\[])[A-Za-z0-9._%+-]++@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\h+/\h+(\S+))");
  for (const auto& m : pair.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    const std::string_view token = view_of(text, s, e);
    if (marker_at(text, s) || token.size() < 6 || token.find_first_of("@/:") != std::string_view::npos) continue;
    if (!(std::any_of(token.begin(), token.end(), ascii_alpha) && ascii_digits(token) > 0)) continue;
    if (!(mixed_value(token) || chat_password(token))) continue;
    spans.push_back({"credential_assignment", s, e, 0});
  }
}

// A bank's or a service's login number on its line ("identyfikator:
// 73915548", "Kundennummer 4471 2093") in a block whose other lines name a
// password or a PIN: with the password it opens the account, and it names
// its holder. The block is the lines around it up to a blank line, three
// each way.
void login_number_spans(std::string_view text, std::vector<Found>& spans) {
  if (text.find_first_of("0123456789") == std::string_view::npos) return;
  static const rx::Regex line = rx::Regex::must(
      R"((?im)^[\h>|*•-]*(?:login(?:\h*(?:id|number|no\.?|nr\.?))?|log-?in\h+id|user\h*(?:id|number|no\.?)|userid|)"
      R"(client\h+(?:id|number|no\.?)|customer\h+(?:id|number|no\.?)|member(?:ship)?\h+(?:id|number|no\.?)|)"
      R"(access\h+number|identifier|identyfikator|numer\h+klienta|nr\h+klienta|login\h+klienta|)"
      R"(benutzer(?:kennung|nummer|-?id)|anmelde(?:name|nummer|-?id)|kundennummer|zugangsnummer|legitimations-?id|)"
      R"(identifiant(?:\h+client)?|numéro\h+(?:de\h+)?client|n°\h+client|usuario|identificador|número\h+de\h+cliente|)"
      R"(codice\h+(?:utente|cliente)|klantnummer|gebruikers-?id|användar-?id|kundnummer|kundenummer|)"
      R"(käyttäjätunnus|asiakasnumero|číslo\h+klienta|логин|идентификатор|номер\h+клиента|müşteri\h+numarası|)"
      R"(kullanıcı\h+kodu|ügyfélazonosító|cod\h+client|id\h+pengguna|mã\h+khách\h+hàng|رقم\h+العميل|)"
      R"(מספר\h+לקוח|ग्राहक\h+आईडी|ユーザーID|ログインID|お客様番号|用户ID|客户号|客戶號|고객번호|사용자\h*ID))"
      R"((?![\p{L}\p{M}\p{N}])\h*[:=：]?\h*(\d{6,12}|\d{3,4}(?:\h\d{3,4}){1,3})\h*\r?$)");
  for (const auto& m : line.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    if (marker_at(text, s)) continue;
    bool named = false;
    const size_t ls = line_start(text, m.begin + (text[m.begin] == '\n' ? 1 : 0));
    // The lines above, then the lines below: a credential's word before a
    // sign, or before the gap of a form's aligned columns ("Code secret
    // 618204").
    const auto field = [](std::string_view l) {
      return has_credential_word(l) && (l.find_first_of(":=：") != std::string_view::npos ||
                                        l.find('\t') != std::string_view::npos || l.find("   ") != std::string_view::npos);
    };
    for (size_t at = ls, up = 0; up < 3 && at > 0 && !named; ++up) {
      const size_t above = line_start(text, at - 1);
      const std::string_view l = view_of(text, above, at - 1);
      if (l.find_first_not_of(" \t\r") == std::string_view::npos) break;
      named = field(l);
      at = above;
    }
    for (size_t at = m.end, down = 0; down < 3 && at < text.size() && !named; ++down) {
      const size_t next = at + 1;
      const size_t end = std::min(text.find('\n', next), text.size());
      const std::string_view l = view_of(text, next, end);
      if (l.find_first_not_of(" \t\r") == std::string_view::npos) break;
      named = field(l);
      at = end;
    }
    if (named) spans.push_back({"credential_assignment", s, e, 0});
  }
}

}  // namespace scrub::parts
