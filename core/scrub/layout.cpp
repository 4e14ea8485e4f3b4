// The layout reader: a text's lines grouped into blocks, and the label
// lines that govern them. A label with no value of its own on its line
// ("Password", "Security code", "Recovery codes:", "what's your CPF?")
// governs the lines below it up to a blank line, another label or the
// block's end, each list item among them; a question or a request governs
// the turn that answers it, whose value may have words around it. The
// grammar's own words and shapes judge each governed line, so every
// language of the word table reads every layout. Each label looks a few
// lines ahead at most, so the pass is linear in the text.
#include "core/scrub/layout.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/regex.h"
#include "core/text.h"

namespace scrub::parts {

namespace {

constexpr size_t kGoverned = 24;    // lines a label reaches below it
// Counted in characters, so that a label in Thai or Greek is as long as
// its English twin.
constexpr size_t kLabelChars = 80;  // the longest label line
constexpr size_t kAskedChars = 300; // the longest question line
constexpr size_t kLabelWords = 6;   // the most words of a label line
constexpr size_t kLockLabelChars = 40;  // the longest line that names only a lock

struct Line {
  size_t start, end;  // without the line break
};

bool blank(std::string_view line) { return text::trim(line).empty(); }

// Where a line's content begins: past white space, quoting signs and a
// list's marker ("- ", "• ", "3. ", "b) ", "001: ", "#12 ").
size_t content_start(std::string_view text, Line l) {
  size_t i = l.start;
  auto spaces = [&] {
    while (i < l.end && space_or_tab(text[i])) ++i;
  };
  spaces();
  while (i < l.end && text[i] == '>') {
    ++i;
    spaces();
  }
  static constexpr std::string_view kBullets[] = {"-", "*", "+", "\xe2\x80\xa2", "\xc2\xb7", "\xe2\x80\x93",
                                                  "\xe2\x80\x94", "\xe2\x96\xaa", "\xe2\x97\xa6", "\xe2\x9c\x93"};
  for (std::string_view b : kBullets)
    if (text.substr(i, b.size()) == b && i + b.size() < l.end && space_or_tab(text[i + b.size()])) {
      i += b.size();
      spaces();
      return i;
    }
  // A number of up to three digits may end in a colon too ("001: "), or
  // follow a "#" ("#12 "), as a bank numbers its one-time codes.
  if (i + 1 < l.end && text[i] == '#' && ascii_digit(text[i + 1])) {
    size_t d = i + 1;
    while (d < l.end && d - i <= 3 && ascii_digit(text[d])) ++d;
    if (d + 1 < l.end && space_or_tab(text[d])) {
      i = d;
      spaces();
      return i;
    }
  }
  size_t d = i;
  while (d < l.end && d - i < 3 && (ascii_digit(text[d]) || (d == i && text[d] >= 'a' && text[d] <= 'z'))) ++d;
  const bool counted = d > i && ascii_digit(text[i]);
  if (d > i && d + 1 < l.end && (text[d] == '.' || text[d] == ')' || (counted && text[d] == ':')) && space_or_tab(text[d + 1])) {
    i = d + 1;
    spaces();
  }
  return i;
}

// Whether a line is a list's item: a marker before its content.
bool list_item(std::string_view text, Line l) {
  size_t i = l.start;
  while (i < l.end && (space_or_tab(text[i]) || text[i] == '>')) ++i;
  return content_start(text, l) > i;
}

// A line's content without the signs that end a label ("Password:",
// "Security code -", "**PIN**").
std::string_view label_text(std::string_view text, Line l) {
  std::string_view s = view_of(text, content_start(text, l), l.end);
  static constexpr std::string_view kEnds[] = {":", "\xef\xbc\x9a", "-", "\xe2\x80\x93", "\xe2\x80\x94", "*", "#", "_"};
  for (bool again = true; again;) {
    again = false;
    while (!s.empty() && (space_or_tab(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == '*' || s.front() == '#' || s.front() == '_')) s.remove_prefix(1);
    for (std::string_view e : kEnds)
      if (s.size() > e.size() && s.ends_with(e)) {
        s.remove_suffix(e.size());
        again = true;
      }
    // An aside in brackets at the end says what the value is for or how
    // it is used ("(each works once)", "（用于登录）").
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"(", ")"}, {"\xef\xbc\x88", "\xef\xbc\x89"}})
      if (s.ends_with(close))
        if (const size_t at = s.rfind(open); at != std::string_view::npos && at > 0) {
          s = s.substr(0, at);
          again = true;
        }
  }
  // So does what follows a dash set apart by spaces ("Backup codes –
  // mail account").
  for (std::string_view dash : {" \xe2\x80\x93 ", " \xe2\x80\x94 ", " - "})
    if (const size_t at = s.find(dash); at != std::string_view::npos && at > 0) {
      s = s.substr(0, at);
      while (!s.empty() && space_or_tab(s.back())) s.remove_suffix(1);
    }
  return s;
}

size_t word_count(std::string_view s) {
  size_t n = 0;
  bool in = false;
  for (char c : s) {
    const bool sp = space_or_tab(c);
    if (!sp && !in) ++n;
    in = !sp;
  }
  return n;
}

// Whether a line is only a chat turn's header: a speaker's name, perhaps
// a day's words, and the time the turn was sent ("mira — Today at 23:15",
// "张伟 08:40", "Ben Ortiz  11:02 AM").
bool chat_header(std::string_view line) {
  const std::string own = text::trim(line);
  const std::string_view t = own;
  if (t.empty() || text::char_count(t) > 60 || word_count(t) > 7) return false;
  // The time at the end, perhaps with its half of the day.
  std::string_view rest = t;
  if (rest.size() > 3) {
    const std::string_view tail = rest.substr(rest.size() - 2);
    if (tail == "AM" || tail == "PM" || tail == "am" || tail == "pm") {
      rest.remove_suffix(2);
      while (!rest.empty() && space_or_tab(rest.back())) rest.remove_suffix(1);
    }
  }
  if (rest.size() < 5 || !ascii_digit(rest.back()) || !ascii_digit(rest[rest.size() - 2]) || rest[rest.size() - 3] != ':')
    return false;
  rest.remove_suffix(3);
  size_t hour = 0;
  while (!rest.empty() && ascii_digit(rest.back()) && hour < 3) {
    rest.remove_suffix(1);
    ++hour;
  }
  if (hour == 0 || hour > 2 || rest.empty() || !(space_or_tab(rest.back()) || rest.back() == ',')) return false;
  // The name first, no question and no join of a value before the time.
  if (!(ascii_alpha(t.front()) || static_cast<unsigned char>(t.front()) >= 0x80 || t.front() == '[')) return false;
  return rest.find_first_of(":?=") == std::string_view::npos;
}

// The label's words with an English plural's "s" dropped ("PINs",
// "backup codes" as "backup code"), for a table that lists the singular.
std::string singular(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t e = i;
    while (e < s.size() && ascii_alpha(s[e])) ++e;
    if (e == i) {
      out += s[i++];
      continue;
    }
    std::string_view w = s.substr(i, e - i);
    if (w.size() >= 4 && (w.back() == 's' || w.back() == 'S') && w[w.size() - 2] != 's' && w[w.size() - 2] != 'S')
      w.remove_suffix(1);
    out += w;
    i = e;
  }
  return out;
}

// The end of a token that starts at `i`.
size_t token_end(std::string_view s, size_t i) {
  while (i < s.size() && !space_or_tab(s[i])) ++i;
  return i;
}

enum class Kind { credential, identity, card };

struct Label {
  Kind kind;
  WordInfo info{};
  std::string head;  // the words the grammar is given for an identity label
  bool asked = false;  // a question or a chat's line: it governs the turn below
  size_t words = 0;
  // A line of a script written without spaces long enough to ask for
  // its value ("把wifi密码发给我"), as a request of several words does.
  bool long_unspaced = false;
  // The label's line holds a number ("GPIO pin 17 high"): a statement
  // about one thing, no heading of a list of secrets.
  bool numbered = false;
  // A key's word that names a wireless network ("WLAN-Schlüssel", "Wi-Fi
  // key"): its value is the network's password, digits and all.
  bool network = false;
  // A question that names only a lock ("And the garage?"), after a code:
  // its answer is a code, not a time said without its colon.
  bool lock = false;
};

// A label without the asides in brackets at its end, which say what its
// value is for ("BSN (voor de huisarts)", "マイナンバー（通知カード）").
std::string_view without_aside(std::string_view s) {
  for (;;) {
    while (!s.empty() && space_or_tab(s.back())) s.remove_suffix(1);
    const bool wide = s.ends_with("\xef\xbc\x89");
    if (!wide && !s.ends_with(")")) return s;
    const size_t open = wide ? s.rfind("\xef\xbc\x88") : s.rfind('(');
    if (open == std::string_view::npos || open == 0) return s;
    s = s.substr(0, open);
  }
}

// A word without the signs that open or close it in any script: quotation
// marks, brackets, a clause's or a question's sign.
std::string_view bare_word(std::string_view w) {
  static constexpr std::string_view kAscii = "\"'()[]{}.,;:!?";
  static constexpr std::string_view kWide[] = {"\xc2\xbf", "\xc2\xa1", "\xc2\xab", "\xc2\xbb", "\xe2\x80\x9c",
                                               "\xe2\x80\x9d", "\xe2\x80\x9e", "\xe3\x80\x8c", "\xe3\x80\x8d",
                                               "\xef\xbc\x8c", "\xe3\x80\x81", "\xe3\x80\x82", "\xef\xbc\x9f",
                                               "\xd8\x9f", "\xd8\x8c", "\xcd\xbe"};
  for (bool again = true; again && !w.empty();) {
    again = false;
    if (kAscii.find(w.front()) != std::string_view::npos || kAscii.find(w.back()) != std::string_view::npos) {
      if (kAscii.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
      if (!w.empty() && kAscii.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
      again = true;
      continue;
    }
    for (std::string_view m : kWide) {
      if (w.size() >= m.size() && w.starts_with(m)) {
        w.remove_prefix(m.size());
        again = true;
      }
      if (w.size() >= m.size() && w.ends_with(m)) {
        w.remove_suffix(m.size());
        again = true;
      }
    }
  }
  return w;
}

// The identity document a label names, as a heading names it: the label
// itself or its last words ("what's your CPF", "Qual é o seu CPF"), or in
// a question any run of its words ("TC Kimlik No nedir").
std::optional<std::string> identity_head(std::string_view label, bool asked) {
  std::string_view s = label;
  for (bool again = true; again;) {
    again = false;
    while (!s.empty() && (s.back() == '?' || s.back() == '!' || s.back() == '.' || space_or_tab(s.back()))) s.remove_suffix(1);
    if (s.ends_with("\xef\xbc\x9f")) {
      s.remove_suffix(3);
      again = true;
    }
    // The Arabic question mark.
    if (s.ends_with("\xd8\x9f")) {
      s.remove_suffix(2);
      again = true;
    }
  }
  s = without_aside(s);
  // Where each word begins, the last four at most.
  std::vector<size_t> starts;
  for (size_t i = s.size(); i > 0 && starts.size() < 4; --i)
    if (!space_or_tab(s[i - 1]) && (i == 1 || space_or_tab(s[i - 2]))) starts.push_back(i - 1);
  for (size_t from : starts)
    if (identity_heading(s.substr(from))) return std::string(s.substr(from));
  // The document named first and whose it is after it ("BSN van Sanne",
  // "CPF da Maria", "Passport of Ann"): its first one to four words.
  // Whose it is begins with a word for "of" or "for" ("van", "da", "of").
  static const rx::Regex whose = rx::Regex::must("(?i)^\\h+(?:" + for_words_pattern() + ")\\h+\\S");
  if (!asked && word_count(s) <= kLabelWords) {
    size_t end = 0;
    for (size_t n = 0; n < 4 && end < s.size(); ++n) {
      while (end < s.size() && space_or_tab(s[end])) ++end;
      end = token_end(s, end);
      if (end < s.size() && whose.search(s.substr(end)) && identity_heading(s.substr(0, end)))
        return std::string(s.substr(0, end));
    }
  }
  std::vector<Range> words;
  for (size_t i = 0; i < s.size() && words.size() < 12;) {
    while (i < s.size() && space_or_tab(s[i])) ++i;
    const size_t e = token_end(s, i);
    // A word without the signs around it ("¿Me dice su DNI, por favor?"),
    // and without a Persian suffix set off by a zero-width non-joiner
    // ("کد ملی‌ات": your national code).
    std::string_view w = bare_word(s.substr(i, e - i));
    if (const size_t z = w.find("\xe2\x80\x8c"); z != std::string_view::npos && z > 0) w = w.substr(0, z);
    if (!w.empty()) words.emplace_back(offset_in(s, w), offset_in(s, w) + w.size());
    i = e;
  }
  // A form's label may name its document first and then whose it is or
  // which ("رقم الهوية الوطنية", "Personnummer (sökande)").
  // A line with a number in it is a sentence about the document ("my
  // passport expires 2031"), no form's label.
  if (!asked) {
    if (decimal_digits(s) > 0) return std::nullopt;
    for (size_t b = 0; b < words.size() && b < 3; ++b) {
      const std::string_view run = view_of(s, words[0].first, words[b].second);
      if (identity_heading(run)) return std::string(run);
    }
    return std::nullopt;
  }
  for (size_t a = 0; a < words.size(); ++a)
    for (size_t b = a; b < words.size() && b < a + 3; ++b) {
      const std::string_view run = view_of(s, words[a].first, words[b].second);
      if (identity_heading(run)) return std::string(run);
    }
  // A person's "ID number" asked for ("Can you send your ID number?") is
  // their identity card's; an order's or a user's ID is not asked for so.
  static const rx::Regex own_id = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{N}])(?:your|my|his|her|their|ur)\h+id\h*(?:number|no\.?|#|nr\.?)(?![\p{L}\p{N}]))");
  if (own_id.search(s)) return std::string("national id");
  // A question in a script written without spaces names its document
  // among its other words ("你的身份证号是什么", "マイナンバーは").
  return glued_identity(s);
}

const rx::Regex& card_word() {
  static const rx::Regex re = rx::Regex::must("(?i)" + std::string(kWordStart) + "(?:" + card_words_pattern() + ")");
  return re;
}

// The last sentence of a line ("Notes from the call. Password"), where a
// label that ends a paragraph's line stands.
std::string_view last_clause(std::string_view s) {
  static constexpr std::string_view kEnds[] = {". ", "! ", "? ", "\xe3\x80\x82", "\xef\xbc\x81", "\xef\xbc\x9f"};
  if (s.empty()) return s;
  size_t from = 0;
  for (std::string_view e : kEnds) {
    const size_t p = s.substr(0, s.size() - 1).rfind(e);
    if (p != std::string_view::npos) from = std::max(from, p + e.size());
  }
  std::string_view out = s.substr(from);
  while (!out.empty() && space_or_tab(out.front())) out.remove_prefix(1);
  return out;
}

// The question a line asks before a short remark that ends it ("What's
// your CPF? For the booking.", "「暗証番号は？」と聞かれた"), or nothing.
// A quoted mail's line (`quoted`) may go on longer after its question
// ("> Can you send me the alarm's code? I'm there on Saturday to water the
// plants."): the reply below answers it all the same.
std::string_view question_of(std::string_view s, bool quoted = false) {
  static constexpr std::string_view kMarks[] = {"?", "\xef\xbc\x9f", "\xd8\x9f", "\xcd\xbe"};
  size_t end = std::string_view::npos;
  for (std::string_view m : kMarks)
    // A web address's query ("reset?token=x") asks nothing.
    if (const size_t p = s.rfind(m); p != std::string_view::npos && p + m.size() < s.size() &&
                                     (space_or_tab(s[p + m.size()]) || static_cast<unsigned char>(s[p + m.size()]) >= 0x80 ||
                                      s[p + m.size()] == '"' || s[p + m.size()] == '\''))
      end = end == std::string_view::npos ? p + m.size() : std::max(end, p + m.size());
  // Greek is typed with ";" for its question mark: in a Greek line it asks
  // ("…τον κωδικό του Wi-Fi στο εξοχικό; Ο Νίκος…").
  if (s.find("\xce") != std::string_view::npos || s.find("\xcf") != std::string_view::npos)
    if (const size_t p = s.rfind("; "); p != std::string_view::npos && p > 0)
      end = end == std::string_view::npos ? p + 1 : std::max(end, p + 1);
  if (end == std::string_view::npos) return {};
  const std::string_view rest = s.substr(end);
  if (quoted ? text::char_count(rest) > 160 || word_count(rest) > 24 : text::char_count(rest) > 40 || word_count(rest) > 7)
    return {};
  return s.substr(0, end);
}

// Whether one of the first three words of a turn, or two of them
// together, ask someone to send or tell something.
// With `asking`, a word that asks which or what does too.
bool opens_with_request(std::string_view said, bool asking = false) {
  std::string_view words[3];
  size_t n = 0;
  for (size_t i = 0; i < said.size() && n < 3;) {
    while (i < said.size() && space_or_tab(said[i])) ++i;
    const size_t e = token_end(said, i);
    if (e <= i) break;
    words[n++] = bare_word(said.substr(i, e - i));
    i = e;
  }
  for (size_t k = 0; k < n; ++k) {
    const std::string one = text::to_lower(words[k]);
    if (request_word(one) || (asking && question_word(one))) return true;
    if (k + 1 < n && request_word(one + " " + text::to_lower(words[k + 1]))) return true;
  }
  return false;
}

// Whether a request for a code names a code that opens nothing, before
// the code's word or after it ("the zip code", "o código postal", "the
// code of the course").
bool other_code(std::string_view said, const WordInfo& info) {
  if (info.sense != Sense::code) return false;
  if (names_things_code_list(said)) return true;
  for (size_t i = 0; i < said.size();) {
    while (i < said.size() && space_or_tab(said[i])) ++i;
    const size_t e = token_end(said, i);
    if (e <= i) break;
    if (names_no_code(text::to_lower(bare_word(said.substr(i, e - i))) + " ")) return true;
    // Or after it, in the languages that name a thing after its noun
    // ("Code erreur", "codice errore", "código de reserva").
    if (const auto w = credential_word(bare_word(said.substr(i, e - i)));
        w && w->sense == Sense::code && thing_after_code(said.substr(e)))
      return true;
    i = e;
  }
  return false;
}

// The label a line is, if any: short, naming a secret or a document, and
// holding no value of its own (`has_value`: a span begins on the line).
// `after_code`: a code was withheld above the line, so that a question
// that only names a lock ("And the garage?") asks for
// the lock's code as well.
std::optional<Label> label_of(std::string_view text, Line l, bool has_value, bool after_code = false) {
  if (has_value) return std::nullopt;
  std::string_view s = label_text(text, l);
  // Only a long line's end is read.
  s = s.substr(chars_back(s, s.size(), kAskedChars));
  // A question followed by a remark ("what's your passport number? For
  // the tickets.", "「マイナンバーは？」と聞かれた") is read as the question.
  bool asked = asks_question(s);
  if (!asked)
    if (const std::string_view q = question_of(s, text::trim(view_of(text, l.start, l.end)).starts_with(">")); !q.empty()) {
      s = q;
      asked = true;
    }
  // A note after a dash is no part of the label ("Mot de passe du wifi —
  // à ne pas partager", "Password (work laptop) - change it monthly").
  if (!asked)
    for (std::string_view dash : {" \xe2\x80\x94 ", " \xe2\x80\x93 ", " - "})
      if (const size_t p = s.find(dash); p != std::string_view::npos && p > 0) {
        s = s.substr(0, p);
        break;
      }
  if (text::char_count(s) > kLabelChars || word_count(without_aside(s)) > kLabelWords) s = last_clause(s);
  // A label may say at length what its value is for, its word first
  // ("Codes de secours du compte mail perso"): only its first two words
  // are read as the label, when the line says nothing else (no sentence's
  // end, no number, no question). A line that opens asking for it ("Скинь
  // код из смс, мне надо войти …") is a request, answered below it.
  if (!asked && word_count(without_aside(s)) > kLabelWords && text::char_count(s) <= kLabelChars &&
      decimal_digits(s) == 0 && !s.ends_with(".") && !s.ends_with("!") && question_of(s).empty() &&
      !opens_with_request(s)) {
    size_t e = 0;
    for (int w = 0; w < 2 && e < s.size(); ++w) {
      while (e < s.size() && space_or_tab(s[e])) ++e;
      e = token_end(s, e);
    }
    const std::string_view head = s.substr(0, e);
    if (word_of(head) || word_of(singular(head))) s = head;
  }
  // A label has letters ("4821" is a value, not a label).
  if (std::none_of(s.begin(), s.end(), [](char c) { return ascii_alpha(c) || static_cast<unsigned char>(c) >= 0x80; }))
    return std::nullopt;
  // A setting's key with an empty value ("SECRET_KEY=") or a table's
  // heading ("site;password") is read by the formats' finders.
  // A Greek question ends in ";".
  const std::string_view cells = asked && s.back() == ';' ? s.substr(0, s.size() - 1) : s;
  if (s.back() == '=' || cells.find_first_of("|;\t") != std::string_view::npos) return std::nullopt;
  // A chat's line keeps its speaker out of the label ("Ana: qual é a
  // senha?"); one that names a secret asks for it in the next turn.
  const size_t spoken = past_speaker(s);
  const std::string_view said = s.substr(spoken);
  // A sentence that names a document asks for its number as a request
  // does ("preciso do teu CPF", "Behöver ditt personnummer till
  // hyreskontraktet"): the turn below it may give it.
  const auto requested = [&]() -> std::optional<Label> {
    // A number in it makes it a sentence about the document ("my passport
    // expires 2031"), no request. A sentence of a script without spaces is
    // one or two words long ("入职表要写你的身份证号"): its letters count.
    size_t unspaced = 0;
    for (size_t i = 0; i < said.size() && unspaced < 6;) unspaced += unspaced_letter(text::decode_next(said, i));
    if (asked || text::char_count(s) > kAskedChars || (word_count(said) <= 3 && unspaced < 6) || decimal_digits(said) > 0)
      return std::nullopt;
    Label label{Kind::identity};
    label.asked = true;
    label.words = word_count(said);
    if (auto head = identity_head(said, true)) {
      label.head = *head;
      return label;
    }
    // Or a code or a password it asks for ("potrzebuję kod BLIK do
    // zapłaty, wygeneruj i przyślij"); a chat's turn that names one is
    // more often the answer, read under the turn before it.
    // Unless the turn asks for it ("скинь код из смс", "em đọc giúp anh
    // cái mã"): a word to send or tell among its first words.
    // A turn that opens asking which one ("qual é a senha do banco mesmo")
    // asks as a question mark would, unless it ends as a statement.
    if (spoken > 0 && !opens_with_request(said, !said.ends_with("."))) return std::nullopt;
    if (auto info = word_of(said); info && !about_a_credential(text::to_lower(said)) && !other_code(said, *info)) {
      label.kind = Kind::credential;
      label.info = *info;
      return label;
    }
    return std::nullopt;
  };
  // A chat's speaker and time stamp are no part of the label's length.
  if (text::char_count(said) > (asked ? kAskedChars : kLabelChars)) return requested();
  // A sentence is no label; an abbreviation may end one ("Passport No.").
  if (!asked && (s.ends_with(".") || s.ends_with("!")) && word_count(s) > 3) return requested();
  if (!asked && word_count(without_aside(said)) > kLabelWords) return requested();
  Label label{Kind::credential};
  label.asked = asked || spoken > 0;
  label.words = word_count(said);
  label.numbered = decimal_digits(said) > 0;
  if (text::char_count(said) >= 8) {
    size_t unspaced = 0;
    for (size_t i = 0; i < said.size();) unspaced += unspaced_letter(text::decode_next(said, i));
    label.long_unspaced = unspaced >= 6;
  }
  // A document's words first: "codice fiscale" names no code.
  if (auto head = identity_head(said, false)) {
    label.kind = Kind::identity;
    label.head = *head;
    return label;
  }
  // A line that says there is none ("no password", "ohne PIN", "без
  // пароля") labels nothing: the lines below it are not its value.
  if (label.words >= 2) {
    static constexpr std::string_view kNone[] = {"no", "without", "sans", "ohne", "kein", "keine", "sin", "sem",
                                                 "senza", "geen", "zonder", "bez", "без", "utan", "uden", "uten",
                                                 "ilman", "tanpa", "χωρίς", "ללא", "بدون"};
    size_t w = 0;
    while (w < said.size() && !space_or_tab(said[w])) ++w;
    const std::string first = text::to_lower(said.substr(0, w));
    if (std::find(std::begin(kNone), std::end(kNone), first) != std::end(kNone)) return std::nullopt;
  }
  // So does one in a script written without spaces, its "no" before the
  // word ("无需密码，直接进入") or after it ("パスワード不要", "비밀번호 없이").
  {
    static constexpr std::string_view kNoneBefore[] = {"无需", "無需", "不需要", "不需", "不用", "没有", "沒有",
                                                       "无密码", "無密碼", "免密"};
    static constexpr std::string_view kNoneAfter[] = {"不要", "なし", "無し", "없이", "없음", "없는", "필요 없"};
    for (std::string_view n : kNoneBefore)
      if (said.starts_with(n)) return std::nullopt;
    for (std::string_view n : kNoneAfter)
      if (said.find(n) != std::string_view::npos) return std::nullopt;
  }
  // A rule about the secret's form ("passwords must have 12 characters",
  // "PIN mit 4 Ziffern") labels nothing: a count with its unit says what
  // the value is like, not what it is.
  for (size_t i = 0; i < said.size();) {
    while (i < said.size() && space_or_tab(said[i])) ++i;
    const size_t e = token_end(said, i);
    const std::string_view w = said.substr(i, e - i);
    if (!w.empty() && std::all_of(w.begin(), w.end(), ascii_digit)) {
      size_t j = e;
      while (j < said.size() && space_or_tab(said[j])) ++j;
      const size_t k = token_end(said, j);
      if (k > j && unit_word(text::to_lower(bare_word(said.substr(j, k - j))))) return std::nullopt;
    }
    if (e <= i) break;
    i = e;
  }
  // A name that holds a credential word ("1Password") labels nothing.
  if (label.words == 1 && ascii_digit(said.front())) return std::nullopt;
  // A heading about secrets ("Password manager", "PIN policy") labels no
  // value.
  if (label.words >= 2) {
    size_t w = said.size();
    while (w > 0 && !space_or_tab(said[w - 1])) --w;
    const std::string last = text::to_lower(said.substr(w));
    // Unless the last words are a word of the table themselves ("mother's
    // maiden name").
    bool ends_in_word = false;
    for (size_t i = 0; i < w && !ends_in_word; ++i)
      if ((i == 0 || space_or_tab(said[i - 1])) && !space_or_tab(said[i]) && credential_word(said.substr(i)))
        ends_in_word = true;
    if ((listed(kSaidAbout, last) || about_a_credential(last)) && !credential_word(last) && !ends_in_word) return std::nullopt;
  }
  // Nor one whose secret's word names a rule about it ("Passwort-Richtlinie",
  // "règles du mot de passe").
  if (rule_label(said)) return std::nullopt;
  auto info = word_of(said);
  if (!info) {
    const std::string one = singular(said);
    if (one != said) info = word_of(one);
  }
  // A code that opens nothing ("Error code", "Code erreur", "Код
  // ошибки") labels no secret.
  if (info && other_code(said, *info)) return std::nullopt;
  if (info) {
    label.info = *info;
    label.network = info->sense == Sense::key && names_network(said);
    return label;
  }
  if (auto head = asked ? identity_head(said, true) : std::nullopt) {
    label.kind = Kind::identity;
    label.head = *head;
    return label;
  }
  if (word_count(said) <= 4 && card_word().search(said)) {
    label.kind = Kind::card;
    return label;
  }
  static constexpr std::string_view kLockerWords[] = {"\xe3\x83\xad\xe3\x83\x83\xe3\x82\xab\xe3\x83\xbc",  // ロッカー
                                                     "\xe5\x82\xa8\xe7\x89\xa9\xe6\x9f\x9c",  // 储物柜
                                                     "\xe5\xaf\x84\xe7\x89\xa9\xe6\xab\x83",  // 寄物櫃
                                                     "\xec\x82\xac\xeb\xac\xbc\xed\x95\xa8"};  // 사물함
  // A lock's number in a script written without spaces names its code
  // ("玄関のキーボックスの番号おしえて", "门禁的号码发我"), asked for in a
  // turn: the lock's noun right before the word for number.
  if (label.asked && label.long_unspaced && !names_no_code(said)) {
    for (std::string_view number : {"\xe7\x95\xaa\xe5\x8f\xb7", "\xe5\x8f\xb7\xe7\xa0\x81", "\xe8\x99\x9f\xe7\xa2\xbc",
                                    "\xeb\xb2\x88\xed\x98\xb8"}) {  // 番号, 号码, 號碼, 번호
      const size_t at = said.find(number);
      if (at == std::string_view::npos || at == 0) continue;
      std::string_view before = said.substr(chars_back(said, at, 12), at - chars_back(said, at, 12));
      for (std::string_view of : {"\xe3\x81\xae", "\xe7\x9a\x84", "\xec\x9d\x98", " "})  // の, 的, 의
        if (before.ends_with(of)) before.remove_suffix(of.size());
      // A locker's number says which one ("ロッカー番号は？"), not its code.
      const bool which_one = std::any_of(std::begin(kLockerWords), std::end(kLockerWords),
                                         [&](std::string_view w) { return before.find(w) != std::string_view::npos; });
      if (lock_named(before) && !which_one) {
        label.info = WordInfo{Sense::code, true, false};
        label.lock = true;
        return label;
      }
    }
  }
  if (after_code && lock_named(said) && !names_no_code(said)) {
    label.info = WordInfo{Sense::code, true, false};
    label.lock = true;
    return label;
  }
  // A line that names a wireless network and ends in a colon heads its
  // key, however it goes on ("wifi bij opa (stond op een briefje):"), where
  // a line of its block below gives the network's name apart ("netwerk
  // heet Ziggo5G-Opa"); alone, what is below it may be that name.
  if (!asked && spoken == 0 && names_network(said)) {
    const std::string own = text::trim(view_of(text, l.start, l.end));
    if (own.ends_with(":") || own.ends_with("\xef\xbc\x9a")) {
      bool named_apart = false;
      size_t at = l.end;
      for (int n = 0; n < 4 && at < text.size() && !named_apart; ++n) {
        const size_t s = at + 1;
        size_t e = text.find('\n', s);
        if (e == std::string_view::npos) e = text.size();
        const std::string_view below = view_of(text, s, e);
        if (blank(below)) break;
        named_apart = text::char_count(below) <= kLabelChars && names_network(below);
        at = e;
      }
      if (named_apart) {
        label.info = WordInfo{Sense::password, false, false};
        label.network = true;
        return label;
      }
    }
  }
  if (!asked) return requested();
  return std::nullopt;
}

bool numeric_sense(Sense s) { return s == Sense::pin || s == Sense::code || s == Sense::card_code; }

// Whether a line's content is only digits in groups or columns ("4821", "12 34 56",
// "4111 1111 1111 1111").
bool digit_groups(std::string_view v) {
  return !v.empty() && ascii_digit(v.front()) && ascii_digit(v.back()) &&
         std::all_of(v.begin(), v.end(), [](char c) { return ascii_digit(c) || c == ' ' || c == '\t' || c == '-'; });
}

// Whether a token said among other words of an answer has a password's
// own shape: letters and digits mixed (or joined by signs), not a
// version, a unit, an address or a path.
bool strong_token(std::string_view v) {
  if (v.size() < 6 || v.size() > 64) return false;
  if (v.find_first_of("/\\") != std::string_view::npos) return false;
  // An address ("ann@example.org"), not a password with an at sign in it.
  if (const size_t at = v.find('@'); at != std::string_view::npos && v.find('.', at) != std::string_view::npos) return false;
  size_t letters = 0, digits = 0, lower = 0, runs = 0;
  bool in_digits = false;
  for (char c : v) {
    const bool d = ascii_digit(c);
    letters += ascii_alpha(c) || static_cast<unsigned char>(c) >= 0x80;
    lower += c >= 'a' && c <= 'z';
    digits += d;
    if (d != in_digits) ++runs;
    in_digits = d;
  }
  // Letters of both cases with a sign a password takes among them or
  // last ("Kite*Harbor&", "MoonLake#"), no digit needed; a name's
  // apostrophe or hyphen is no such sign.
  if (digits == 0)
    return letters >= 6 && lower > 0 && lower < letters && v.find_first_of("&#*$%^~+=") != std::string_view::npos &&
           std::all_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f; });
  if (letters < 3) return false;
  static const rx::Regex plain = rx::Regex::must(R"(^(?:[vV]?\d+(?:[.-]\d+)+[a-z]?|\d+[A-Za-z]{1,3}|[A-Z]+\d+[A-Z]*)$)");
  if (plain.search(v)) return false;
  return mixed_value(v) || chat_password(v) || (lower >= 3 && (runs >= 2 || v.find_first_of("_-.") != std::string_view::npos));
}

// The words that say what to key after a code, in the table's languages
// ("then press OFF", "daarna # drukken", "und dann Enter").
constexpr std::string_view kNextStep[] = {
    "then", "and then", "after that", "next", "press", "hit", "enter", "followed", "daarna", "dan", "en dan", "druk",
    "drukken", "dann", "und dann", "danach", "anschließend", "drücken", "drücke", "puis", "ensuite", "et puis",
    "appuyer", "appuyez", "appuie", "luego", "después", "y luego", "pulsa", "pulsar", "presiona", "depois",
    "e depois", "em seguida", "aperte", "pressione", "poi", "quindi", "e poi", "premi", "premere", "sedan", "och sedan",
    "tryck", "så", "og så", "derefter", "tryk", "trykk", "sitten", "ja sitten", "paina", "потом", "затем", "и потом",
    "нажми", "нажмите", "потім", "натисни", "potem", "następnie", "naciśnij", "wciśnij", "potom", "pak", "stiskni",
    "sonra", "ardından", "bas", "sau đó", "lalu", "kemudian", "tekan", "μετά", "πάτα", "πατήστε"};

// Whether what follows a code at `e` tells what to key next: past a dash
// or a comma, a word of kNextStep (one or two of them) or a keypad's sign.
bool next_step_after(std::string_view line, size_t e) {
  size_t a = e;
  for (bool more = true; more && a < line.size();) {
    more = false;
    for (std::string_view sign : {" ", "\t", ",", ";", "-", "\xe2\x80\x93", "\xe2\x80\x94", "\xe2\x86\x92"})
      if (line.substr(a, sign.size()) == sign) {
        a += sign.size();
        more = true;
      }
  }
  if (a >= line.size()) return false;
  if (line[a] == '#' || line[a] == '*') return true;
  const size_t w1 = token_end(line, a);
  const std::string first = text::to_lower(bare_word(view_of(line, a, w1)));
  if (listed(kNextStep, first)) return true;
  size_t b = w1;
  while (b < line.size() && space_or_tab(line[b])) ++b;
  const std::string two = first + " " + text::to_lower(bare_word(view_of(line, b, token_end(line, b))));
  return b > w1 && listed(kNextStep, two);
}

// Whether the word before `s` in `line` is one of when.
bool after_at(std::string_view line, size_t s) {
  size_t pw = s;
  while (pw > 0 && space_or_tab(line[pw - 1])) --pw;
  size_t pb = pw;
  while (pb > 0 && !space_or_tab(line[pb - 1])) --pb;
  return pw < s && time_word(text::to_lower(view_of(line, pb, pw)));
}

// Whether the word right before `s` in `line` names a lock ("Locker 214"):
// the number is which lock it is, not its code.
bool after_lock_word(std::string_view line, size_t s) {
  size_t pw = s;
  while (pw > 0 && space_or_tab(line[pw - 1])) --pw;
  size_t pb = pw;
  while (pb > 0 && !space_or_tab(line[pb - 1])) --pb;
  return pw < s && pb < pw && lock_named(view_of(line, pb, pw));
}

// Whether a number among an answer's words is the code asked for: three
// to eight digits, no year, no count of something; or four digits and
// more with one capital letter among them, as a gate's or a locker's
// code is written ("4827B", "A3391", "24B91").
bool code_token(std::string_view line, size_t s, size_t e) {
  std::string_view v = view_of(line, s, e);
  auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  // One capital anywhere among a code's digits ("24B91", "A4821").
  if (v.size() >= 5 && v.size() <= 9 && std::count_if(v.begin(), v.end(), capital) == 1)
    return std::all_of(v.begin(), v.end(), [&](char c) { return ascii_digit(c) || capital(c); });
  // One capital among the digits, as a keypad's code may hold ("4B7291",
  // "27К5829").
  if (const size_t digits = ascii_digits(v); digits >= 4 && digits <= 8 && digits < v.size() && ascii_digit(v.front()) &&
                                             ascii_digit(v.back())) {
    size_t i = 0, capitals = 0;
    while (i < v.size()) {
      const int32_t c = text::decode_next(v, i);
      if (c >= '0' && c <= '9') continue;
      if (!text::is_upper(c)) return false;
      ++capitals;
    }
    return capitals == 1;
  }
  if (v.size() < 3 || v.size() > 8 || !std::all_of(v.begin(), v.end(), ascii_digit)) return false;
  if (year_digits(v)) return false;
  size_t n = e;
  while (n < line.size() && space_or_tab(line[n])) ++n;
  size_t w = n;
  while (w < line.size() && (ascii_alpha(line[w]) || static_cast<unsigned char>(line[w]) >= 0x80)) ++w;
  return w == n || !unit_word(text::to_lower(view_of(line, n, w)));
}

// Where a code written in groups that begins at `s` ends, or 0: groups
// of one to four digits joined by single spaces or hyphens, four to eight
// digits in all, no date ("12-05-24"), no time ("10 30") and no count of
// something after it.
// Whether the word right before `s` in an answer names a number that is
// no secret ("é só entrar: ID 843 5521 9076", "tel. 0612 33 48 90").
bool after_other_number(std::string_view line, size_t s) {
  static constexpr std::string_view kOther[] = {
      "id",       "ids",       "tel",     "phone",      "telefone", "telefon", "teléfono", "telefono",  "téléphone",
      "телефон",  "τηλ",       "room",    "sala",       "raum",     "salle",   "zimmer",   "quarto",    "habitación",
      "flight",   "voo",       "vuelo",   "flug",       "vol",      "volo",    "order",    "pedido",    "bestellung",
      "commande", "ordine",    "ticket",  "invoice",    "factura",  "fatura",  "rechnung", "fattura",   "facture"};
  // The number's earlier groups are stepped over ("ID 843 5521 9076").
  for (int groups = 0; groups < 4; ++groups) {
    size_t e = s;
    while (e > 0 && (space_or_tab(line[e - 1]) || line[e - 1] == ':' || line[e - 1] == '.' || line[e - 1] == '#')) --e;
    size_t b = e;
    while (b > 0 && !space_or_tab(line[b - 1]) && line[b - 1] != ',' && line[b - 1] != ':' && line[b - 1] != '(') --b;
    if (b == e) return false;
    const std::string_view word = view_of(line, b, e);
    if (!std::all_of(word.begin(), word.end(), ascii_digit)) return listed(kOther, text::to_lower(word));
    s = b;
  }
  return false;
}

// Whether a value is a code printed in two or three groups of four, each
// of letters and digits mixed, as a service prints its backup codes
// ("8f3k 2m9q"). A group of letters alone ("room 3065") makes it words.
bool paired_code(std::string_view v) {
  static const rx::Regex paired = rx::Regex::must(
      R"(^(?:(?=[A-Za-z0-9]{0,3}[0-9])(?=[A-Za-z0-9]{0,3}[A-Za-z])[A-Za-z0-9]{4} ){1,2}(?=[A-Za-z0-9]{0,3}[0-9])(?=[A-Za-z0-9]{0,3}[A-Za-z])[A-Za-z0-9]{4}$)");
  return paired.search(v);
}

// Whether a cell is a code of letters and digits run together, as a
// service prints its backup codes ("7K2Q9X4M"): 6 to 24 of them, both kinds.
bool mixed_code(std::string_view v) {
  return v.size() >= 6 && v.size() <= 24 && ascii_digits(v) > 0 && std::any_of(v.begin(), v.end(), ascii_alpha) &&
         std::all_of(v.begin(), v.end(), [](char c) { return ascii_digit(c) || ascii_alpha(c) || c == '-'; });
}

size_t grouped_code(std::string_view line, size_t s) {
  static const rx::Regex groups = rx::Regex::must(R"((?<![\p{L}\p{N}.,:/+-])\d{1,4}(?:[ -]\d{1,4})+(?![\p{L}\p{N}]|[.,:/-]\d))");
  if (s >= line.size() || !ascii_digit(line[s])) return 0;
  size_t end = 0;
  if (const auto m = groups.find_at(line, s); m && m->begin == s) end = m->end;
  // Or keyed with any of a keypad's separators ("9 - 3 - 1 - 7", "9.3.1.7").
  else if (!(s > 0 && (ascii_digit(line[s - 1]) || line[s - 1] == '.'))) end = keyed_code_end(line, s);
  if (!end) return 0;
  const std::string_view v = view_of(line, s, end);
  const size_t digits = ascii_digits(v);
  if (digits < 4 || digits > 8) return 0;
  // A date in three groups of which the last may be a year.
  std::vector<int> parts;
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    while (j < v.size() && ascii_digit(v[j])) ++j;
    if (j > i) parts.push_back(std::stoi(std::string(v.substr(i, j - i))));
    i = j + 1;
  }
  if (parts.size() == 3 && v.find_first_of("-.") != std::string_view::npos &&
      ((parts[0] >= 1 && parts[0] <= 31 && parts[1] >= 1 && parts[1] <= 12) ||
       (parts[0] > 31 && parts[1] >= 1 && parts[1] <= 12 && parts[2] >= 1 && parts[2] <= 31)))
    return 0;
  // A time said with a space or a dot ("at 10 30", "at 10.30").
  if (parts.size() == 2 && v.size() <= 5 && v.size() - v.find_last_of(" .") == 3 && parts[0] <= 23 && parts[1] <= 59) return 0;
  size_t n = end;
  while (n < line.size() && space_or_tab(line[n])) ++n;
  size_t w = n;
  while (w < line.size() && (ascii_alpha(line[w]) || static_cast<unsigned char>(line[w]) >= 0x80)) ++w;
  if (w > n && unit_word(text::to_lower(view_of(line, n, w)))) return 0;
  return end;
}

// The spans a governed line gives under `label`. `turn`: the line answers
// a question or a request, and its value may have words around it.
// `first`: the line is the first below its label.
}  // namespace

bool names_a_things_code(std::string_view label) {
  auto info = word_of(label);
  if (!info) info = credential_word(label);
  // A table's English heading of a code's kind ("Code", "Error code")
  // names no word of the table's senses: read it as a code's.
  if (!info && text::ascii_icontains(label, "code")) info = WordInfo{Sense::code, true, false};
  return info && other_code(label, *info);
}

size_t spaced_out_end(std::string_view text, size_t at) {
  const auto single = [&](size_t i) { return i < text.size() && text[i] > ' ' && text[i] <= '~'; };
  if (!single(at) || single(at + 1)) return 0;
  size_t e = at + 1, n = 1;
  bool letter = ascii_alpha(text[at]), other = !letter;
  while (e + 1 < text.size() && text[e] == ' ' && single(e + 1) && !single(e + 2)) {
    letter = letter || ascii_alpha(text[e + 1]);
    other = other || !ascii_alpha(text[e + 1]);
    e += 2;
    ++n;
  }
  if (n < 6 || !letter || !other || (e < text.size() && text[e] != ' ' && text[e] != '\n' && text[e] != '\r')) return 0;
  return e;
}

namespace {

void governed_spans(std::string_view text, Line l, const Label& label, bool turn, bool first, std::vector<Found>& spans) {
  size_t cs = content_start(text, l);
  std::string_view content = view_of(text, cs, l.end);
  while (!content.empty() && (space_or_tab(content.back()) || content.back() == '\r')) content.remove_suffix(1);
  if (content.empty()) return;
  // Below a document's heading, its number's field ("Αριθμός: AN4829173",
  // "Nummer: C01X00T47") gives the document's number.
  if (label.kind == Kind::identity) {
    static const rx::Regex number_field = rx::Regex::must(
        R"((?i)^(?:number|no\.?|nr\.?|n[º°]|#|nummer|numéro|número|numero|numer|номер|№|αριθμός|αριθμ\.|numara(?:sı)?|)"
        R"(szám|száma|číslo|số|رقم|מספר|番号|号码|號碼|编号|編號|번호|nomor|număr(?:ul)?|nro\.?)\h*[:：]\h*)");
    if (const auto f = number_field.find_at(content, 0); f && f->end < content.size()) {
      content.remove_prefix(f->end);
      cs += f->end;
    }
  }
  // A chat's or a mail's turn: past its speaker and lead-in. Below a
  // form's label, a line of its own key ("port: 5432") is the next field,
  // unless a list's item names what a secret of its own shape is for
  // ("- email: qiao8899Mail", "- 网银：Zx#771204").
  const size_t spoken = past_speaker(content);
  const bool chat = spoken > 0;
  const bool keyed = chat && !turn;
  // So does one under a document's heading that names whose number it
  // gives ("Passports\n- Nils: 90417735").
  if (keyed && !(list_item(text, l) && ((label.kind == Kind::credential && !label.numbered) || label.kind == Kind::identity)))
    return;
  content.remove_prefix(spoken);
  cs += spoken;
  if (content.empty() || marker_at(text, cs)) return;
  auto take = [&](std::string_view kind, size_t s, size_t e) {
    if (e > s && !marker_at(text, cs + s)) spans.push_back({kind, cs + s, cs + e, 0});
  };
  if (label.kind == Kind::card) {
    // A card's number below its label: all of it goes, and no code
    // phrase near it takes a part of it for a code.
    // One that fails the check is the card's too where the lines of its
    // block give the card's expiry or its code.
    size_t end = chars_ahead(text, l.end, kAskedChars);
    if (const size_t gap = text.find("\n\n", l.end); gap < end) end = gap;
    if (digit_groups(content) && card_digits(content, view_of(text, l.end, end))) take("card_number", 0, content.size());
    return;
  }
  if (label.kind == Kind::identity) {
    // The grammar reads the number as if it stood after its word.
    const std::string said = label.head + ": " + std::string(content);
    const size_t lead = label.head.size() + 2;
    std::vector<Found> found;
    identity_spans(said, found);
    const size_t had = spans.size();
    for (const Found& f : found)
      if (f.start >= lead) spans.push_back({f.kind, cs + f.start - lead, cs + f.end - lead, f.cls});
    // A list's item keyed by whose it is may say the document's word again
    // before its number ("- Nils: pass 90417735").
    if (spans.size() > had || !(turn || (chat && list_item(text, l))) || text::char_count(content) > kAskedChars) return;
    // An answer with words around the number ("claro, 48213657K",
    // "2981507436, нікому не кажи"): each token that may begin a number
    // is read as if it stood right after the document's word, unless the
    // words before it name another number ("call me on 612345678").
    for (size_t i = 0; i < content.size();) {
      while (i < content.size() && space_or_tab(content[i])) ++i;
      const size_t e = token_end(content, i);
      const std::string_view tok = said_core(content.substr(i, e - i));
      const size_t s = tok.empty() ? i : offset_in(content, tok);
      if (!tok.empty() && decimal_digits(tok) > 0 && (ascii_digit(tok.front()) || (tok.front() >= 'A' && tok.front() <= 'Z') ||
                                                      static_cast<unsigned char>(tok.front()) >= 0x80)) {
        const std::string at = label.head + ": " + std::string(content.substr(s));
        found.clear();
        identity_spans(at, found);
        for (const Found& f : found)
          if (f.start == lead && id_after_words(view_of(at, f.start, f.end), text::to_lower(content.substr(0, s)), true)) {
            spans.push_back({f.kind, cs + s, cs + s + (f.end - f.start), f.cls});
            return;
          }
      }
      i = e > i ? e : i + 1;
    }
    return;
  }
  const WordInfo& info = label.info;
  // A code glued to the words or the comma of a script written without
  // spaces after it ("0415だよ、…", "7302哦", "5160、…"), no count of
  // something ("300円", "4桁").
  if ((turn || !chat) && numeric_sense(info.sense)) {
    size_t d = 0;
    while (d < content.size() && ascii_digit(content[d])) ++d;
    if (d >= 3 && d <= 8 && d < content.size()) {
      size_t at = d;
      const int32_t c = text::decode_next(content, at);
      static constexpr std::u32string_view kCounters = U"円元桁位個个分秒時时回人件日年月号番枚歳岁点階层室万千百度台本冊歩";
      const bool sign = c == U'、' || c == U'，' || c == U'。' || c == U'！';
      if ((sign || unspaced_letter(c)) && kCounters.find(static_cast<char32_t>(c)) == std::u32string_view::npos &&
          code_token(content, 0, d)) {
        take("credential_assignment", 0, d);
        return;
      }
    }
  }
  // A password typed a character at a time, as a chat's answer may give it.
  if (info.sense == Sense::password && (turn || !chat))
    if (const size_t k = spaced_out_end(content, 0)) {
      take("credential_assignment", 0, k);
      return;
    }
  // The value alone on its line (or list item).
  const bool one = content.find_first_of(" \t") == std::string_view::npos;
  if (keyed) {
    if (!one) return;
    const std::string_view core = said_core(content);
    if (core.empty()) return;
    const bool digits_only = ascii_digit(core.front()) && std::all_of(core.begin(), core.end(), [](char c) {
      return ascii_digit(c) || c == '-';
    });
    // A host's name ("db1.internal") is a field of its own.
    static const rx::Regex host = rx::Regex::must(R"(^[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,12}$)");
    const bool secret = digits_only ? numeric_sense(info.sense) && code_value(core) && ascii_digits(core) >= 4
                                    : value_alone(core, info) && !host.search(core) &&
                                          (mixed_value(core) || chat_password(core) || strong_token(core));
    if (secret) take("credential_assignment", offset_in(text, core) - cs, offset_in(text, core) - cs + core.size());
    return;
  }
  // A card of codes set out in a grid ("A  4821  0937  5562"): a row's
  // letter or number before its codes is no part of them.
  if (!info.weak && !chat) {
    size_t h = 0;
    while (h < content.size() && h < 3 && (ascii_alpha(content[h]) || ascii_digit(content[h]))) ++h;
    const std::string_view rest = content.substr(std::min(h + 2, content.size()));
    if (h > 0 && h <= 2 && h + 2 < content.size() && space_or_tab(content[h]) && space_or_tab(content[h + 1]) &&
        std::all_of(rest.begin(), rest.end(), [](char c) {
          return ascii_digit(c) || space_or_tab(c) || c == '\r';
        })) {
      size_t skip = h;
      while (skip < content.size() && space_or_tab(content[skip])) ++skip;
      content.remove_prefix(skip);
      cs += skip;
    }
  }
  // A row of a table's cells is read by the tables' finder; a call or
  // markup ("login(\"guest\")") is code, not a value.
  if (one && content.find_first_of(";|,=(){}<>\"") != std::string_view::npos) return;
  if (one || digit_groups(content)) {
    const std::string_view core = said_core(content);
    const bool digits_only = !core.empty() && std::all_of(core.begin(), core.end(), [](char c) {
      return ascii_digit(c) || c == ' ' || c == '\t' || c == '-';
    });
    // Codes set side by side in columns ("6698 9207   8936 9575"): each
    // cell is a code of its own.
    if (digits_only && (core.find("  ") != std::string_view::npos || core.find('\t') != std::string_view::npos)) {
      for (size_t i = 0; i < core.size();) {
        size_t e = i;
        while (e < core.size() && !(core[e] == '\t' || (core[e] == ' ' && e + 1 < core.size() && space_or_tab(core[e + 1])))) ++e;
        const std::string_view cell = core.substr(i, e - i);
        const size_t at = offset_in(text, cell) - cs;
        if (!cell.empty() && code_value(cell) && ascii_digits(cell) >= 4) take("credential_assignment", at, at + cell.size());
        i = e;
        while (i < core.size() && space_or_tab(core[i])) ++i;
      }
      return;
    }
    // A key broken over two lines at a hyphen ("DIJK-ZEEWIND-" then
    // "MEEUW-4471") is judged whole, and both its lines go.
    if (one && !digits_only && core.size() >= 3 && core.back() == '-' && numeric_sense(info.sense) == false) {
      size_t ns = l.end;
      while (ns < text.size() && (text[ns] == '\r' || text[ns] == '\n')) ++ns;
      size_t ne = text.find('\n', ns);
      if (ne == std::string_view::npos) ne = text.size();
      const std::string_view next = text::trim_ends(view_of(text, ns, ne), [](int32_t c) { return text::is_white_space(c); });
      if (ns > l.end && ns - l.end <= 2 && !next.empty() && next.size() <= 40 &&
          next.find_first_of(" \t") == std::string_view::npos && !marker_at(text, offset_in(text, next))) {
        const std::string joined = std::string(core) + std::string(next);
        if (value_alone(joined, info) || mixed_value(joined) || strong_token(joined)) {
          take("credential_assignment", offset_in(text, core) - cs, offset_in(text, core) - cs + core.size());
          spans.push_back({"credential_assignment", offset_in(text, next), offset_in(text, next) + next.size(), 0});
          return;
        }
      }
    }
    bool secret;
    // A password may be digits alone, however many (a router's key
    // printed in groups of four).
    const bool password_sense = (!info.weak && (info.sense == Sense::password || info.sense == Sense::secret)) || label.network;
    if (digits_only)
      secret = (code_value(core) && (!info.weak || ascii_digits(core) >= 4)) ||
               (password_sense && ascii_digits(core) > 12 && ascii_digits(core) <= 64);
    else
      // A memorable word is often a plain lower-case word, given right
      // below its label ("Memorable word\nharbourlight"); a list's words
      // are no answer.
      secret = value_alone(core, info) || (info.answer && one && first && !list_item(text, l) &&
                                           answer_alone(text, core, offset_in(text, core) + core.size()));
    if (secret) take("credential_assignment", offset_in(text, core) - cs, offset_in(text, core) - cs + core.size());
    return;
  }
  // A security answer or a mother's maiden name may be a name of a few
  // words ("Secret answer\nBlue Lagoon", "Geheime Antwort\nKleiner
  // Onkel"): the first line below its label goes whole when each of its
  // words begins with a capital and it is no sentence ("pendiente de
  // cambiar", "See the letter" stay).
  const auto named = [&] {
    for (size_t i = 0; i < content.size();) {
      while (i < content.size() && space_or_tab(content[i])) ++i;
      if (i >= content.size()) break;
      size_t at = i;
      const int32_t c = text::decode_next(content, at);
      if (!text::is_upper(c)) return false;
      i = token_end(content, i);
    }
    return true;
  };
  if (info.answer && first && !chat && !turn && !list_item(text, l) && word_count(content) <= 4 &&
      text::char_count(content) <= 40 && decimal_digits(content) == 0 &&
      content.find_first_of(".!?:;,()[]<>=|") == std::string_view::npos && named()) {
    take("credential_assignment", 0, content.size());
    return;
  }
  // Cells set side by side in columns ("8f3k-2m9q   7xv4-p1rt"), each a
  // value of its own; a key in groups of letters, as an app's password is
  // printed ("vkqz mtre hbxl pown"), one value.
  if (!chat && (content.find("  ") != std::string_view::npos || content.find('\t') != std::string_view::npos)) {
    for (size_t i = 0; i < content.size();) {
      size_t e = i;
      while (e < content.size() &&
             !(content[e] == '\t' || (content[e] == ' ' && e + 1 < content.size() && space_or_tab(content[e + 1]))))
        ++e;
      std::string_view raw = content.substr(i, e - i);
      // A list numbered down each column ("1. 8h2k-4mq9      5. m6qb-7fs2")
      // numbers its cells too.
      size_t d = 0;
      while (d < raw.size() && d < 3 && ascii_digit(raw[d])) ++d;
      if (d > 0 && d + 1 < raw.size() && (raw[d] == '.' || raw[d] == ')') && raw[d + 1] == ' ') raw.remove_prefix(d + 2);
      const std::string_view cell = said_core(raw);
      // A cell may hold a code in groups itself ("A7K2 9QX4  B3M8 2ZP7").
      if ((!cell.empty() && cell.find(' ') == std::string_view::npos && value_alone(cell, info) &&
           (mixed_value(cell) || chat_password(cell) || strong_token(cell) || ascii_digits(cell) == cell.size())) ||
          (!info.weak && (paired_code(cell) || (value_alone(cell, info) && mixed_code(cell))))) {
        const size_t at = offset_in(text, cell) - cs;
        take("credential_assignment", at, at + cell.size());
      }
      i = e;
      while (i < content.size() && space_or_tab(content[i])) ++i;
    }
    return;
  }
  if (!chat && (info.sense == Sense::password || info.sense == Sense::key || info.sense == Sense::secret)) {
    // Four groups of four small letters, or groups that each mix letters
    // and digits: not a line of words and numbers ("room 3065 next 6630").
    static const rx::Regex letters = rx::Regex::must(R"(^[a-z]{4} [a-z]{4} [a-z]{4} [a-z]{4}$)");
    static const rx::Regex mixed = rx::Regex::must(
        R"(^(?:(?=[A-Za-z0-9]{0,3}[0-9])(?=[A-Za-z0-9]{0,3}[A-Za-z])[A-Za-z0-9]{4} ){3,7}(?=[A-Za-z0-9]{0,3}[0-9])(?=[A-Za-z0-9]{0,3}[A-Za-z])[A-Za-z0-9]{4}$)");
    if (letters.search(content) || mixed.search(content)) {
      take("credential_assignment", 0, content.size());
      return;
    }
  }
  // A list's code printed in two or three groups, each of letters and
  // digits mixed, as a service prints its backup codes ("8f3k 2m9q"):
  // one value, under any word of a code or a secret that names nothing
  // else. A group of letters alone ("room 3065") makes it words.
  if (!chat && !info.weak) {
    if (paired_code(content)) {
      take("credential_assignment", 0, content.size());
      return;
    }
  }
  // Below a lock's or a PIN's label, the code that opens its line may be
  // followed by what to do next ("9 3 1 7 then press OFF", "4471 —
  // daarna # drukken"); a number before other words ("4040 ist der
  // Fehlercode", "5920 - the alarm went off") is no code.
  // Keyed with a keypad's separators ("1 – 6 – 9 – 7", "17.51") or its
  // sign ("#1906"), it is the code alone on its line too.
  if (!chat && numeric_sense(info.sense) && !label.numbered) {
    size_t e = keyed_code_end(content, 0);
    const bool keyed_shape = e > 0;
    if (!e) e = grouped_code(content, 0);
    if (!e) {
      const bool sign = content[0] == '#' || content[0] == '*';
      size_t k = sign ? 1 : 0;
      while (k < content.size() && ascii_digit(content[k])) ++k;
      const bool sign_after = k < content.size() && (content[k] == '#' || content[k] == '*');
      const size_t d = k - (sign ? 1 : 0);
      if ((sign || sign_after) && d >= 3 && d <= 8 && (k + sign_after == content.size() || !ascii_alpha(content[k + sign_after]))) {
        e = k + sign_after;
      } else if (!sign && k >= 3 && k <= 8) {
        e = k;
      }
    }
    const std::string rest = e ? text::trim(content.substr(e)) : std::string{};
    if (e && keyed_shape && (rest.empty() || rest == ".")) {
      take("credential_assignment", 0, e);
      return;
    }
    if (e && e < content.size() && (space_or_tab(content[e]) || content[e] == ',' || content[e] == ';') &&
        next_step_after(content, e)) {
      take("credential_assignment", 0, e);
      return;
    }
  }
  if (!turn && !chat) return;
  // An answer with words around its value ("all small letters,
  // fernhill_42 okay?", "Sure: Kite*Harbor88 — keep it to yourself").
  if (text::char_count(content) > kAskedChars) return;
  const bool numeric = numeric_sense(info.sense);
  for (size_t i = 0; i < content.size();) {
    while (i < content.size() && space_or_tab(content[i])) ++i;
    // A code given in groups as a keypad takes it ("4 8 2 6", "60-19-44"),
    // under a code's word or a password's (a door's "비밀번호").
    // Not a number another word names ("ID 843 5521 9076").
    if (numeric || info.sense == Sense::password)
      if (const size_t g = grouped_code(content, i); g) {
        if (!after_other_number(content, i) && !(label.lock && after_lock_word(content, i))) take("credential_assignment", i, g);
        i = g;
        continue;
      }
    const size_t e = token_end(content, i);
    std::string_view tok = view_of(content, i, e);
    std::string_view core = said_core(tok);
    // Korean glues its "it is" or a particle to the number ("8126이야",
    // "4471입니다"): the digits before a few Hangul syllables are the value.
    {
      size_t d = 0;
      while (d < core.size() && ascii_digit(core[d])) ++d;
      if (d >= 3 && d < core.size()) {
        size_t at = d, syllables = 0;
        bool hangul = true;
        while (at < core.size() && hangul) {
          const int32_t c = text::decode_next(core, at);
          hangul = c >= 0xAC00 && c <= 0xD7A3;
          ++syllables;
        }
        if (hangul && syllables <= 4) core = core.substr(0, d);
      }
    }
    const size_t s = core.empty() ? i : offset_in(content, core);
    if (!core.empty()) {
      // A PIN or a passcode may have letters too; a card's code has none.
      // A password's word names a door's or a phone's code too ("현관
      // 비밀번호"): four digits or more answer it, unless a word of when
      // comes right before them ("ask at 1830").
      const bool at_time = after_at(content, s);
      // A keypad's code may be written with its star and hash keys
      // ("*3829#", "#4471"): the digits between them are the code.
      size_t ks = s, ke = s + core.size();
      while (ks < ke && (content[ks] == '*' || content[ks] == '#')) ++ks;
      while (ke > ks && (content[ke - 1] == '*' || content[ke - 1] == '#')) --ke;
      const bool keyed_code = (ks > s || ke < s + core.size()) && ke > ks;
      const bool code = code_token(content, keyed_code ? ks : s, keyed_code ? ke : s + core.size()) &&
                        ((numeric && !(label.lock && (at_time || after_lock_word(content, s)))) ||
                         (info.sense == Sense::password && ascii_digits(core) >= 4 && !at_time));
      if ((code || (info.sense != Sense::card_code && strong_token(core))) && !after_other_number(content, s))
        take("credential_assignment", s, s + core.size());
    }
    i = e;
  }
}

// Below a line that names a security question, the answer given after
// the label of an answer in any language: on its line ("Resposta:
// Bolinha") or, the label alone, on the next ("Antwort\nKleiner Onkel").
// The answer is the whole value, words and all.
bool answer_spans(std::string_view text, Line l, Line next, std::vector<Found>& spans) {
  const size_t cs = content_start(text, l);
  std::string_view line = view_of(text, cs, l.end);
  while (!line.empty() && (space_or_tab(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() || text::char_count(line) > kLabelChars) return false;
  std::string_view value;
  if (answer_word(text::to_lower(label_text(text, l)))) {
    const size_t ns = content_start(text, next);
    value = view_of(text, ns, next.end);
    if (label_of(text, next, false)) return false;
  } else {
    size_t colon = line.find(':');
    size_t sign = 1;
    if (const size_t wide = line.find("\xef\xbc\x9a"); wide < colon) {
      colon = wide;
      sign = 3;
    }
    if (colon == std::string_view::npos || !answer_word(text::to_lower(text::trim_ends(line.substr(0, colon), [](int32_t c) { return text::is_white_space(c); })))) return false;
    value = line.substr(colon + sign);
  }
  value = text::trim_ends(value, [](int32_t c) { return text::is_white_space(c); });
  while (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  // An aside ("(not set)") or a word of what it is like ("optional") is
  // no answer.
  if (value.empty() || text::char_count(value) > 60 || word_count(value) > 6 || no_value(value) ||
      marker_at(text, offset_in(text, value)) || value.front() == '(' || value.front() == '[' ||
      listed(kSaidAbout, text::to_lower(value)) || listed(kSaidAboutForeign, text::to_lower(value)))
    return false;
  const size_t s = offset_in(text, value);
  spans.push_back({"credential_assignment", s, s + value.size(), 0});
  return true;
}

// A security question's label with its question after the word and no
// answer on its line ("Geheimfrage Lieblingsfilm", "Security question:
// first pet?"): the next line, a few words and no sentence or label of its
// own, is the answer. The word alone ("Sicherheitsfrage") heads the
// question instead, which stays readable.
void answer_below_question(std::string_view text, Line l, Line next, std::vector<Found>& spans) {
  static const rx::Regex asked = rx::Regex::must(
      "(?i)^\\W*(?:" + security_question_pattern() + R"()s?(?![\p{L}\p{M}\p{N}])\h*[:：\-–—]?\h*(\S[^\n]*?)\h*$)");
  const std::string_view line = view_of(text, content_start(text, l), l.end);
  if (text::char_count(line) > kLabelChars || next.start >= text.size()) return;
  const auto m = asked.find(line);
  if (!m) return;
  const std::string_view question = m->group(line, 1);
  if (word_count(question) > 8 || question.find_first_of(":=\xef") != std::string_view::npos) return;
  std::string_view value = text::trim_ends(view_of(text, content_start(text, next), next.end),
                                           [](int32_t c) { return text::is_white_space(c); });
  while (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  if (value.empty() || text::char_count(value) > 40 || word_count(value) > 4 || no_value(value) ||
      std::string_view(".:?!,;)").find(value.back()) != std::string_view::npos || value.front() == '(' ||
      value.front() == '[' || names_security_question(value) || label_of(text, next, false) ||
      marker_at(text, offset_in(text, value)))
    return;
  const std::string first = text::to_lower(value.substr(0, value.find(' ')));
  if (listed(kNotAValue, first) || listed(kSentenceWords, first) || listed(kSaidAbout, first) ||
      listed(kSaidAboutForeign, first) || answer_word(first))
    return;
  const size_t s = offset_in(text, value);
  spans.push_back({"security_answer", s, s + value.size(), 0});
}

}  // namespace

namespace {

// The speaker of a chat's line, past its time stamp ("[18:03] Julien : x"
// is "Julien").
std::string_view speaker_of(std::string_view line) {
  std::string_view s = line.substr(0, past_speaker(line));
  const size_t colon = std::min(s.rfind(':'), s.rfind("\xef\xbc\x9a"));
  if (colon == std::string_view::npos) return {};
  s = s.substr(0, colon);
  if (const size_t stamp = s.rfind(']'); stamp != std::string_view::npos) s = s.substr(stamp + 1);
  // The time after a name ("Anna 16:20") is no part of who speaks.
  s = text::trim_ends(s, [](int32_t c) { return text::is_white_space(c); });
  if (const size_t sp = s.rfind(' '); sp != std::string_view::npos && sp > 0 && decimal_digits(s.substr(sp)) > 0 &&
                                      s.find(':', sp) != std::string_view::npos)
    s = s.substr(0, sp);
  return text::trim_ends(s, [](int32_t c) { return text::is_white_space(c); });
}

// A code given in a chat's answer and then given again by the same
// speaker a few turns on ("не подходит(" / "пришёл новый — 73069"), or
// set right ("pardon, 4792B, j'ai inversé les chiffres"): every token of
// the code's shape that speaker says in those turns goes too, digits
// where its digits are and a capital where its capital is.
// The code is a copy: the spans added here may move the one it came from.
// `taken`, if given, holds where the spans found so far begin: a token
// there is not added again. Where the turns read end is returned.
size_t resent_codes(std::string_view text, Line answer, size_t from, Found code, std::vector<Found>& spans,
                  std::unordered_set<size_t>* taken = nullptr) {
  std::string_view value = view_of(text, code.start, code.end);
  // A capital right after the digits is the code's own, where a finder
  // took the digits alone ("4729" of "4729B").
  if (code.end < text.size() && text[code.end] >= 'A' && text[code.end] <= 'Z' &&
      (code.end + 1 == text.size() || !(ascii_alpha(text[code.end + 1]) || ascii_digit(text[code.end + 1]))))
    value = view_of(text, code.start, code.end + 1);
  const size_t digits = ascii_digits(value);
  const bool lettered = digits != value.size();
  if (digits < 4 || (lettered && !code_token(value, 0, value.size()))) return from;
  const auto same_shape = [&](std::string_view t) {
    if (t.size() != value.size()) return false;
    for (size_t k = 0; k < t.size(); ++k)
      if (ascii_digit(t[k]) != ascii_digit(value[k]) || (!ascii_digit(t[k]) && !(t[k] >= 'A' && t[k] <= 'Z'))) return false;
    return true;
  };
  const std::string_view who = speaker_of(view_of(text, answer.start, answer.end));
  if (who.empty()) return from;
  for (int n = 0; n < 4 && from < text.size(); ++n) {
    size_t e = text.find('\n', from);
    if (e == std::string_view::npos) e = text.size();
    const std::string_view line = view_of(text, from, e);
    if (blank(line) || text::char_count(line) > kAskedChars) return from;
    const size_t spoken = past_speaker(line);
    if (spoken > 0 && speaker_of(line) == who)
      for (size_t i = spoken; i < line.size();) {
        while (i < line.size() && !ascii_digit(line[i]) && !(lettered && line[i] >= 'A' && line[i] <= 'Z')) ++i;
        size_t j = i;
        while (j < line.size() && (ascii_digit(line[j]) || (lettered && ascii_alpha(line[j])))) ++j;
        const bool alone = (i == 0 || !(ascii_alpha(line[i - 1]) || ascii_digit(line[i - 1]) || is_cont(line[i - 1]))) &&
                           (j == line.size() || !(ascii_alpha(line[j]) || is_cont(line[j]) || line[j] == ':' || line[j] == '.'));
        if (j > i && alone && same_shape(view_of(line, i, j)) && code_token(line, i, j) && !after_at(line, i) &&
            !marker_at(text, from + i) && (!taken || taken->insert(from + i).second))
          spans.push_back({code.kind, from + i, from + j, code.cls});
        i = std::max(j, i + 1);
      }
    from = e + 1;
  }
  return from;
}

}  // namespace

namespace {

// Where a card's code is printed, as people describe it in place of its
// name ("the code on the back", "3 Ziffern auf der Rückseite"), and the
// words of a code or its digits such a description holds.
constexpr std::string_view kCardBack[] = {
    "on the back", "on back", "back of the card", "back of card", "auf der rückseite", "rückseite", "au dos", "au verso",
    "del reverso", "en el reverso", "al reverso", "do verso", "no verso", "nas costas", "sul retro", "sul retro della carta",
    "op de achterkant", "achterkant", "på baksidan", "på bagsiden", "på baksiden", "kortin takana", "takapuolella",
    "na odwrocie", "na rubu", "на обороте", "на обратной стороне", "на звороті", "στο πίσω μέρος", "arka yüzdeki",
    "arkasındaki", "裏面", "背面", "卡背", "뒷면", "derrière", "del darrere", "al darrere", "detrás", "de atrás", "atrás",
    "dietro", "achterop", "hinten auf"};
constexpr std::string_view kCodeOrDigits[] = {
    "code",   "digits", "number", "ziffern", "zahlen", "nummer", "chiffres", "numéro", "código", "dígitos", "número",
    "codice", "cifre",  "numeri", "cijfers", "siffror", "koodi", "numero",   "kod",    "cyfry",  "код",     "цифр",
    "κωδικ",  "ψηφία",  "rakam",  "数字",    "番号",    "コード", "码",       "碼",     "번호",   "숫자",    "코드",
    "桁",     "位数",   "자리",   "codi",   "xifres", "dígits"};

// The end of a line without the signs that end a label (":", "-", "：").
std::string_view label_end_trimmed(std::string_view line) {
  for (;;) {
    while (!line.empty() && (space_or_tab(line.back()) || line.back() == '\r' || line.back() == ':' || line.back() == '-' ||
                             line.back() == '*'))
      line.remove_suffix(1);
    if (line.ends_with("\xef\xbc\x9a")) {
      line.remove_suffix(3);
      continue;
    }
    return line;
  }
}

// Whether a line ends in a card's code named or described: the table's
// word of one ("... exp 04/29 CVV", "... Kartenprüfnummer") or where it
// is printed with the word of a code or its digits ("the code on the
// back", "3 digits on the back").
bool ends_in_card_code(std::string_view line) {
  line = label_end_trimmed(line);
  if (line.empty()) return false;
  const std::string_view tail = line.substr(chars_back(line, line.size(), 48));
  const auto words = credential_words_in(tail);
  if (!words.empty()) {
    const rx::Match& w = words.back();
    if (w.end == tail.size()) {
      const auto info = credential_word(w.group(tail, 1));
      if (info && info->sense == Sense::card_code) return true;
      // A code's word on a line that names a card is the card's code
      // ("card 4539 … exp 04/29 security code", "Visa, código de seguridad").
      if (info && (info->sense == Sense::code || info->sense == Sense::pin) && card_word().search(line)) return true;
    }
  }
  const std::string lower = text::to_lower(tail);
  const auto ends_in_code_word = [&] {
    for (std::string_view w : kCodeOrDigits)
      if (lower.ends_with(w)) return true;
    return false;
  };
  // Each place's words, alone or with the card after them, made once.
  static const std::vector<std::vector<std::string>> kEnds = [] {
    std::vector<std::vector<std::string>> out;
    for (std::string_view back : kCardBack) {
      out.emplace_back();
      for (std::string_view card : {"", " of the card", " of your card", " der karte", " deiner karte", " ihrer karte",
                                    " de la carte", " la carte", " ta carte", " votre carte", " de ta carte", " de la tarjeta",
                                    " de tu tarjeta", " la targeta", " de la targeta", " de la teva targeta", " della carta",
                                    " do cartão", " de la kaart", " de kaart", " je kaart"})
        out.back().push_back(std::string(back) + std::string(card));
    }
    return out;
  }();
  for (size_t k = 0; k < std::size(kCardBack); ++k) {
    const std::string_view back = kCardBack[k];
    if (lower.find(back) == std::string::npos) continue;
    const bool at_end = std::any_of(kEnds[k].begin(), kEnds[k].end(), [&](const std::string& e) { return lower.ends_with(e); });
    // Or where it is printed before the words of its digits ("カード裏面の3桁").
    if (at_end || (lower.find(back) != std::string::npos && ends_in_code_word())) {
      for (std::string_view w : kCodeOrDigits)
        if (lower.find(w) != std::string::npos) return true;
      return false;
    }
  }
  return false;
}

// A card's code alone on the line below a line that ends in its name
// ("card 4539 … exp 04/29 CVV\n417", "the code on the back\n417"): the
// line holds other text, so it is no label of its own, but its last words
// still govern the code below them.
void card_code_below_spans(std::string_view text, std::vector<Found>& spans) {
  // The code alone on a line, as [start, end) within the text, or nothing.
  const auto code_at = [&](size_t ns) -> std::optional<Range> {
    size_t ne = text.find('\n', ns);
    if (ne == std::string_view::npos) ne = text.size();
    size_t a = ns, b = ne;
    // A chat's answer, past its speaker and time stamp ("Moi 17:34 : 582").
    a += past_speaker(view_of(text, a, b));
    while (a < b && space_or_tab(text[a])) ++a;
    while (b > a && (space_or_tab(text[b - 1]) || text[b - 1] == '\r')) --b;
    if ((b - a != 3 && b - a != 4) || !std::all_of(text.begin() + a, text.begin() + b, ascii_digit)) return std::nullopt;
    return Range{a, b};
  };
  // A line repeated above many codes (a list's "CVV" lines) is judged
  // once.
  std::string_view judged;
  bool judged_ends = false;
  const auto ends_in_code = [&](std::string_view line) {
    if (judged.data() == nullptr || line != judged) {
      judged = line;
      judged_ends = ends_in_card_code(line);
      // Or a question that asks for it, a short remark after it ("c'est
      // quoi les 3 chiffres derrière ta carte ? je commande les billets").
      if (!judged_ends)
        if (const size_t mark = line.rfind('?'); mark != std::string_view::npos && mark > 0) {
          const std::string_view rest = line.substr(mark + 1);
          std::string_view q = line.substr(0, mark);
          while (!q.empty() && space_or_tab(q.back())) q.remove_suffix(1);
          judged_ends = text::char_count(rest) <= 80 && word_count(rest) <= 12 && !q.empty() && ends_in_card_code(q);
        }
    }
    return judged_ends;
  };
  size_t ls = 0;
  while (ls < text.size()) {
    const size_t le = text.find('\n', ls);
    if (le == std::string_view::npos) break;
    // Right below the line, or set apart by a blank line.
    std::optional<Range> code = code_at(le + 1);
    if (!code)
      if (const size_t nl = text.find('\n', le + 1); nl != std::string_view::npos &&
                                                     std::all_of(text.begin() + le + 1, text.begin() + nl, [](char c) { return space_or_tab(c) || c == '\r'; }))
        code = code_at(nl + 1);
    if (code && !marker_at(text, code->first) && ends_in_code(view_of(text, ls, le)))
      spans.push_back({"credential_assignment", code->first, code->second, 0});
    ls = le + 1;
  }
}

// A card's code said right after where it is printed, the word of a code
// or its digits before ("el codi del darrere 664", "les chiffres au dos :
// 417"). Read from each place's words, which few texts hold.
void card_code_after_spans(std::string_view text, std::vector<Found>& spans) {
  std::string lower;
  const auto lowered = [&]() -> const std::string& {
    if (lower.empty()) {
      lower.assign(text);
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  };
  static constexpr std::string_view kJoins[] = {":", "=", "-", "is", "és", "es", "est", "ist", "è", "é", "era"};
  for (std::string_view back : kCardBack) {
    if (lowered().find(back) == std::string::npos) continue;
    for (size_t at = lower.find(back); at != std::string::npos; at = lower.find(back, at + 1)) {
      size_t i = at + back.size();
      if (i < lower.size() && (ascii_alpha(lower[i]) || ascii_digit(lower[i]) || static_cast<unsigned char>(lower[i]) >= 0x80))
        continue;
      // The card after the place ("au dos de la carte 417").
      for (std::string_view card : {" de la carte", " de ta carte", " de la targeta", " de la tarjeta", " of the card", " der karte"})
        if (std::string_view(lower).substr(i).starts_with(card)) i += card.size();
      const auto spaces = [&] {
        while (i < lower.size() && space_or_tab(lower[i])) ++i;
      };
      spaces();
      for (std::string_view j : kJoins)
        if (std::string_view(lower).substr(i).starts_with(j) &&
            (i + j.size() >= lower.size() || !ascii_alpha(lower[i + j.size()]))) {
          i += j.size();
          spaces();
          break;
        }
      size_t e = i;
      while (e < text.size() && ascii_digit(text[e])) ++e;
      if (e - i < 3 || e - i > 4) continue;
      // A longer number's first group ("the number on the back: 0800 123 4567").
      if (e + 1 < text.size() && space_or_tab(text[e]) && ascii_digit(text[e + 1])) continue;
      if (e < text.size() && (ascii_alpha(text[e]) ||
                              ((text[e] == '/' || text[e] == '.' || text[e] == ',' || text[e] == ':') && e + 1 < text.size() &&
                               ascii_digit(text[e + 1]))))
        continue;
      // The word of a code or its digits before the place, on its line.
      const size_t from = std::max(line_start(text, at), chars_back(text, at, 48));
      const std::string_view before = std::string_view(lower).substr(from, at - from);
      if (std::none_of(std::begin(kCodeOrDigits), std::end(kCodeOrDigits),
                       [&](std::string_view w) { return before.find(w) != std::string_view::npos; }))
        continue;
      // The last digits of the card's number are no code.
      static constexpr std::string_view kLast[] = {"last", "letzten", "dernier", "últim", "ultim", "laatste", "sista", "ostatni", "последн"};
      if (std::any_of(std::begin(kLast), std::end(kLast), [&](std::string_view w) { return before.find(w) != std::string_view::npos; }))
        continue;
      if (!marker_at(text, i)) spans.push_back({"credential_assignment", i, e, 0});
    }
  }
}

}  // namespace

void layout_spans(std::string_view text, std::vector<Found>& spans) {
  forget_speakers();
  // A code the grammar found in a chat's turn, given again or set right by
  // its speaker in the turns below.
  const size_t found_before = spans.size();
  // The lines that hold a value already found, so that a line with its
  // value on it is no label.
  // A name taken for a value ("รหัสผ่าน WiFi ร้านกาแฟ") leaves its line a
  // label still: only a value with a digit or a sign in it is one.
  std::vector<size_t> starts;
  starts.reserve(spans.size());
  for (const Found& f : spans) {
    const std::string_view v = view_of(text, f.start, f.end);
    if (f.end - f.start <= 12 && std::all_of(v.begin(), v.end(), ascii_alpha)) continue;
    starts.push_back(f.start);
  }
  std::sort(starts.begin(), starts.end());
  auto has_value = [&](Line l) {
    auto it = std::lower_bound(starts.begin(), starts.end(), l.start);
    return it != starts.end() && *it < l.end;
  };
  auto line_at = [&](size_t s) {
    size_t e = text.find('\n', s);
    if (e == std::string_view::npos) e = text.size();
    size_t end = e;
    if (end > s && text[end - 1] == '\r') --end;
    return Line{s, end};
  };
  auto next_of = [&](Line l) {
    const size_t e = text.find('\n', l.end);
    return e == std::string_view::npos ? text.size() : e + 1;
  };
  // A line is asked whether it is a label as the line below one and again
  // as a line of its own: the answer for the last line asked is kept.
  struct Asked {
    size_t start = std::string_view::npos;
    std::optional<Label> label;
  } last;
  // Whether a code was withheld above a line: asked only of a line that
  // names a lock, which few do.
  auto code_above = [&](Line l) {
    return std::any_of(spans.begin(), spans.end(), [&](const Found& f) {
      return f.end <= l.start && only_digits(view_of(text, f.start, f.end), " -#*") >= 3;
    });
  };
  auto label_at = [&](Line l) -> const std::optional<Label>& {
    if (last.start != l.start) {
      const std::string_view line = view_of(text, l.start, l.end);
      // So does a short line that names only a lock below a code ("Сейф в
      // шкафу (за коробками)" under "Код домофона\n2718"): it heads the
      // lock's code as a code's word would.
      const bool lock_asked = (asks_question(line) || text::char_count(line) <= kLockLabelChars) && lock_named(line) &&
                              ((asks_question(line) && names_combination(line)) || code_above(l));
      last = Asked{l.start, label_of(text, l, has_value(l), lock_asked)};
    }
    return last.label;
  };
  size_t at = 0;
  // Lines since one that named a security question, while its block may
  // still hold the answer's label.
  size_t since_question = kGoverned;
  // Most texts name no security question: one look at the whole spares a
  // look at each line.
  const bool questions = names_security_question(text);
  while (at < text.size()) {
    const Line l = line_at(at);
    at = next_of(l);
    if (since_question < kGoverned) ++since_question;
    if (questions &&
        names_security_question(view_of(text, l.start, std::min(l.end, l.start + 4 * kLabelChars)))) {
      answer_below_question(text, l, next_of(l) < text.size() ? line_at(next_of(l)) : Line{text.size(), text.size()}, spans);
      since_question = 0;
      continue;
    }
    if (since_question <= 6 && !has_value(l) &&
        answer_spans(text, l, next_of(l) < text.size() ? line_at(next_of(l)) : Line{text.size(), text.size()}, spans))
      continue;
    const auto label = label_at(l);
    if (!label) continue;
    // The lines the label governs.
    size_t next = at;
    size_t blanks = 0;
    bool first = true;
    bool numbered_value = false;
    // A line of a few words more than a form's label asks for its value
    // as a request does ("send me the gmail password"): the turn below it
    // may say the value among other words.
    const bool request = label->asked || label->words > 3 || label->long_unspaced;
    // A request for a document's number in a few words ("کد ملی‌ات رو
    // بفرست لطفا") is answered as a question is: below the rest of its
    // quote and a blank line.
    const bool answered = label->asked || (label->kind == Kind::identity && request);
    const std::string own = text::trim(view_of(text, l.start, l.end));
    const bool quoted_label = !own.empty() && own.front() == '>';
    int skipped = 0;
    bool answering = false, listing = false, listing_first = false, headed = false;
    for (size_t n = 0; n < kGoverned && next < text.size(); ++n) {
      const Line g = line_at(next);
      const std::string_view line = view_of(text, g.start, g.end);
      if (blank(line)) {
        // A question's answer may stand after a blank line or two; a
        // label's block ends at one, unless a code set apart comes right
        // after it, alone on its line ("PIN of the card\n\n  2 0 7 6"), or
        // for a list's heading, which may stand a blank line above its list
        // ("Recovery codes\n\n  x1-y2").
        const bool code_apart = first && blanks == 0 && next_of(g) < text.size() && [&] {
          const Line c = line_at(next_of(g));
          const std::string v = text::trim(view_of(text, c.start, c.end));
          return !v.empty() && digit_groups(v);
        }();
        const bool heading = blanks == 0 && (label->info.sense == Sense::phrase || names_code_list(own));
        if (!first || !(answered || code_apart || heading) || ++blanks > (answered ? 2u : 1u)) break;
        next = next_of(g);
        continue;
      }
      // A chat copied with each turn's speaker and time on a line of its
      // own ("mira — Today at 23:15", "张伟 08:40"): the line is no turn,
      // and the one below it is the speaker's turn.
      if (request && chat_header(line)) {
        headed = true;
        next = next_of(g);
        continue;
      }
      const bool turn_below_header = headed;
      headed = false;
      // A paragraph's line is no value's, and ends the block.
      if (text::char_count(line) > kAskedChars) break;
      // A quoted question's answer stands below the rest of the quote
      // ("> Groet, Anouk") and the reply's greeting ("Hoi Anouk,").
      if (answered && first && skipped < 3) {
        const std::string t = text::trim(line);
        const bool quoted = quoted_label && t.front() == '>';
        const bool greeting = !quoted && t.back() == ',' && word_count(t) <= 4 && decimal_digits(t) == 0;
        // So does a chat's export its speaker's line, the name and the time
        // above what was said ("Марина, [14.02.2026 11:06]", "Anna  10:02").
        static const rx::Regex header = rx::Regex::must(
            R"(^\p{L}[\p{L}\p{M}'.-]{0,20}(?:\h\p{L}[\p{L}\p{M}'.-]{0,20})?(?:,?\h*\[[^\]\n]{0,16}\d:\d\d[^\]\n]{0,10}\]|\h+\d{1,2}:\d{2}(?:\h?[AaPp]\.?[Mm]\.?)?)$)");
        if (quoted || greeting || (!quoted_label && t.size() <= 64 && header.search(t))) {
          ++skipped;
          next = next_of(g);
          continue;
        }
      }
      // A question's answer may name a secret's word itself ("A4418, then
      // turn the key"); any other label, or a question, begins a block.
      if (label_at(g) && !(label->asked && first && !asks_question(line))) break;
      // Below a document's label a line of words with no number is the
      // form's next field ("تاريخ الميلاد", "Date of birth"): a date below
      // it is not the document's number.
      if (label->kind == Kind::identity && !first && decimal_digits(line) == 0) break;
      // So under any label whose value held a number: a line of words with
      // none ("Ngày giao dự kiến", "Delivery date") names the next field.
      if (!first && numbered_value && decimal_digits(line) == 0 && word_count(line) >= 2) break;
      if (first) numbered_value = decimal_digits(line) > 0;
      const size_t had = spans.size();
      governed_spans(text, g, *label, !listing && (first || answering) && request, first || listing_first, spans);
      listing_first = false;
      // A question governs only the turn that answers it; in a chat the
      // answer may come a turn later ("not the old one, I changed it",
      // then "now it's 4821"). A turn that ends in a colon ("Sure, these
      // are the ones still unused:") gives its answer as the list below
      // it, each item of which it governs.
      if ((label->asked || turn_below_header) && !listing) {
        if (spans.size() > had && past_speaker(line) > 0) resent_codes(text, g, next_of(g), spans.back(), spans);
        const std::string t = text::trim(line);
        if (first && spans.size() == had && (t.ends_with(":") || t.ends_with("\xef\xbc\x9a"))) {
          listing = listing_first = true;
          first = false;
          next = next_of(g);
          continue;
        }
        if (spans.size() > had || !first || (past_speaker(line) == 0 && !turn_below_header)) break;
        answering = true;
      }
      first = false;
      next = next_of(g);
    }
  }
  // Only a code's value on a chat's short line is read, the spans in the
  // text's order so that its lines are walked once.
  std::vector<size_t> codes;
  for (size_t k = 0; k < found_before; ++k) {
    const Found& f = spans[k];
    if ((f.kind == "credential_assignment" || f.kind == "one_time_code") && f.end - f.start <= 12 &&
        ascii_digits(view_of(text, f.start, f.end)) >= 4)
      codes.push_back(k);
  }
  std::sort(codes.begin(), codes.end(), [&](size_t a, size_t b) { return spans[a].start < spans[b].start; });
  std::unordered_set<size_t> taken;
  if (!codes.empty())
    for (const Found& f : spans) taken.insert(f.start);
  size_t walked = 0, line_start = 0, line_end = 0;
  std::optional<Line> line;
  // The same code said again by the same speaker in the turns a code's
  // reading already went through is read no further: those turns were.
  size_t covered_to = 0;
  std::string_view covered_who, covered_value;
  for (const size_t k : codes) {
    const Found code = spans[k];
    if (code.start < walked) continue;
    for (; walked < code.start; ++walked)
      if (text[walked] == '\n') line_start = walked + 1;
    if (line_end < code.end) {
      const size_t e = text.find('\n', code.end);
      line_end = e == std::string_view::npos ? text.size() : e;
    }
    // Codes on one line share it: the line is measured once.
    if (!line || line->start != line_start) line = line_at(line_start);
    const Line l = *line;
    if (l.end - l.start > 2 * kAskedChars || past_speaker(view_of(text, l.start, l.end)) == 0) continue;
    const std::string_view who = speaker_of(view_of(text, l.start, l.end));
    const std::string_view value = view_of(text, code.start, code.end);
    if (l.start < covered_to && who == covered_who && value == covered_value) continue;
    covered_to = resent_codes(text, l, next_of(l), code, spans, &taken);
    covered_who = who;
    covered_value = value;
  }
  card_code_below_spans(text, spans);
  card_code_after_spans(text, spans);
}

}  // namespace scrub::parts
