#pragma once
// The pieces the redaction is built of, shared by its files: a found span,
// the small text helpers, the judgements of a value's shape, and the span
// finders of each seam (value shapes, the ways a value joins its word, the
// formats secrets are set in). core/scrub.cpp runs them in one pass.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.h"
#include "core/scrub.h"

namespace scrub::parts {

struct Found {
  std::string_view kind;
  size_t start;
  size_t end;
  int cls;
};

// ---------------------------------------------------------------------------
// Small helpers.

inline bool is_cont(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool space_or_tab(char c) { return c == ' ' || c == '\t'; }
inline std::string_view view_of(std::string_view text, size_t s, size_t e) { return text.substr(s, e - s); }
inline size_t offset_in(std::string_view text, std::string_view part) {
  return static_cast<size_t>(part.data() - text.data());
}
// Where the line that holds `at` begins, looked for at most 512 bytes
// back (a longer line begins there as far as a setting's key is
// concerned), so that many keys on one long line cost no more than a few.
inline size_t line_start(std::string_view text, size_t at) {
  const size_t floor = at > 512 ? at - 512 : 0;
  if (at <= floor) return floor;
  const void* nl = memrchr(text.data() + floor, '\n', at - floor);
  return nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : floor;
}
// The offset `n` characters before `at` (or the text's start) and `n`
// characters after it (or its end), on a character's first byte: every
// window is counted in characters, so that a sentence in Greek, Cyrillic
// or Thai reaches as far as its English twin.
inline size_t chars_back(std::string_view text, size_t at, size_t n) {
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && is_cont(text[at])) --at;
  for (size_t i = 0; i < n && at > 0; ++i) {
    --at;
    while (at > 0 && is_cont(text[at])) --at;
  }
  return at;
}
inline size_t chars_ahead(std::string_view text, size_t at, size_t n) {
  at = std::min(at, text.size());
  while (at < text.size() && is_cont(text[at])) ++at;
  // Most windows are ASCII, a byte to a character.
  if (n <= text.size() - at) {
    size_t i = at;
    while (i < at + n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == at + n) {
      while (i < text.size() && is_cont(text[i])) ++i;
      return i;
    }
  }
  for (size_t i = 0; i < n && at < text.size(); ++i) {
    ++at;
    while (at < text.size() && is_cont(text[at])) ++at;
  }
  return at;
}
// What ends a run: a line break; white space; what ends a setting's value
// inside a line of code (white space or one of ",;&}])<\"'"); what ends a
// token (white space of any script, a double quotation mark, a "<", or
// the ideographic comma, full stop and closing bracket); an ASCII digit.
enum class Stop { line, space, setting, token, digit, count };
// The first offset at or after `at` where the run ends, or the text's end.
// While a RememberRuns of the text lives, a question inside a run already
// crossed is answered without reading it again.
size_t run_end(std::string_view text, size_t at, Stop stop);
// Where in `part` the run from its start ends: through what is remembered
// of the text it is a piece of, if it is one.
size_t stop_in(std::string_view part, Stop stop);
// The runs of `text` crossed on this thread, remembered while it lives
// (one text at a time; another text is read as if it were not there).
class RememberRuns;
// The RememberRuns of `text` itself (not of a piece of it), if one lives.
RememberRuns* remembered(std::string_view text);
class RememberRuns {
 public:
  explicit RememberRuns(std::string_view text);
  ~RememberRuns();
  RememberRuns(const RememberRuns&) = delete;
  RememberRuns& operator=(const RememberRuns&) = delete;
  // What the walk of the word table found in the text, kept by the
  // finders of words (their own type) while it lives, and the text's card
  // numbers, asked for by the finders and the look-alikes alike. A
  // RememberRuns of the text inside another one of it shares these.
  std::shared_ptr<void> words;
  std::optional<std::vector<Range>> cards;
  // The last run of key groups read, kept by their reader (its own type).
  std::shared_ptr<void> groups;

 private:
  friend RememberRuns* remembered(std::string_view text);
  friend size_t run_end(std::string_view, size_t, Stop);
  friend size_t stop_in(std::string_view, Stop);
  // No stop lies in [from, to) and `to` is one.
  struct Run {
    size_t from = 1, to = 0;
  };
  std::string_view text_;
  Run runs_[static_cast<size_t>(Stop::count)];
  RememberRuns* outer_;
  RememberRuns* owner_;
};
// Whether four ASCII digits read as a year a note may name (1900 to 2059):
// "2094" or "2580" is a code, no year.
inline bool year_digits(std::string_view d) {
  return d.size() == 4 && ascii_digit(d[0]) && ascii_digit(d[1]) && ascii_digit(d[2]) && ascii_digit(d[3]) &&
         (d.starts_with("19") || (d.starts_with("20") && d[2] <= '5'));
}
size_t ascii_digits(std::string_view s);
// Decimal digits of any script ("١٢٣", "１２３" as well as "123").
size_t decimal_digits(std::string_view s);
// The length in bytes of the decimal digit of any script at `at`, or 0.
size_t digit_at(std::string_view s, size_t at);
// The number of digits of any script in `s` when it holds only digits and
// the signs in `signs`, else 0; read only up to its first other character.
size_t only_digits(std::string_view s, std::string_view signs = {});
std::string digits_of(std::string_view s);
// A code keyed on a keypad, digit by digit or in groups of one length up
// to four, one separator throughout ("9 - 3 - 1 - 7", "9.3.1.7", "93 17",
// "9·3·1·7", "#9317", "9317#"): the end of the run that begins at `s`,
// or 0. No date ("03.01.2027") and no run that goes on into other digits
// or letters.
size_t keyed_code_end(std::string_view text, size_t s);
// The digits of `value` when the whole of it is such a code, else 0.
size_t keyed_code_digits(std::string_view value);
bool listed(std::span<const std::string_view> words, std::string_view word);
bool contains_any(std::string_view haystack, std::span<const std::string_view> needles);
bool contains(std::string_view haystack, std::string_view needle);
bool contained(const std::vector<Range>& spans, size_t s, size_t e);
bool overlaps(const std::vector<Range>& spans, size_t s, size_t e);
double byte_entropy(std::string_view s);

// ---------------------------------------------------------------------------
// Value shapes (shapes.cpp).

// The value without the quotation marks and brackets around it and the
// sentence's closing sign.
std::string_view said_core(std::string_view value);
// A value without the quotation marks around it (what is inside stays
// whole), or else as said_core gives it.
std::string_view unquoted(std::string_view value);
// Whether a word said after "password is" is the password rather than the
// next word of a sentence.
bool looks_like_secret(std::string_view value);
// Whether a value said at `after` ends its clause.
bool ends_clause(std::string_view text, size_t after, std::string_view raw);
// Whether a plain word said as a password's value is the password.
bool plain_value(std::string_view text, std::string_view raw, size_t after);
// A code's value: 3 to 12 digits (or digits said as words), not a date.
bool code_value(std::string_view value);
// Whether the span [s, e) of `text` has a date's or a time's shape: a
// date ("2024-03-15", "15.03.2024", "03/15/2024"), perhaps with its time,
// a time of day ("09:30", "14h30"), a range of days ("Mo-Fr") or of hours
// with their unit ("9-17 Uhr"). Such a value says when, never what opens.
bool when_shaped(std::string_view text, size_t s, size_t e);
// Whether a redaction marker begins at `at`.
bool marker_at(std::string_view text, size_t at);
// Where the clause that begins at `from` ends.
size_t clause_end(std::string_view text, size_t from, size_t limit);
// Where a text holds random ids.
std::vector<Range> uuid_spans(std::string_view text);
// The spans of IBANs (with `checked`, only those passing the mod-97 check).
std::vector<Range> iban_spans(std::string_view text, bool checked);
// The spans of personal tax codes built from a name and a birth date
// (six letters, year, month letter, day, place, check letter).
std::vector<Range> tax_code_spans(std::string_view text);
// Token prefixes as each service publishes them, and the other fixed
// secret rows: every match, with its kind and class.
void secret_row_spans(std::string_view text, std::vector<Found>& spans);
// Whether the kind is a secret row's (a service's token, a key block...).
bool row_kind(std::string_view kind);
// The first secret row (but "ssn") that matches, for secret_kind.
std::optional<std::string_view> secret_row_kind(std::string_view text);
// Whether a card's record (its row, or the lines of its block) gives the
// card's expiry ("09/27", "11/2028") or names its security code ("CVV",
// "Prüfnummer"): a number of a card's length there is the card's, whatever
// its check says.
bool card_record(std::string_view record);
// card_record for records of a text that end at one place and begin
// further on each time (each a line's rest from a later word): what the
// first one read is kept for the others.
class CardRecordTails {
 public:
  bool operator()(std::string_view text, size_t from, size_t end);

 private:
  bool read_ = false;
  size_t first_ = 0, end_ = 0;
  size_t last_expiry_ = 0, last_word_ = 0;
};
// Whether digits in groups are a card's number: 13 to 19 digits that pass
// the check, or that stand in a card's record (`record`, perhaps with its
// table's heading `heading`).
bool card_digits(std::string_view value, std::string_view record, std::string_view heading = {});
// Whether `digits` pass the check of the identity document `word` (lower
// case) names, when that document's numbers have one and are of its
// length; else nothing.
std::optional<bool> document_check(std::string_view word, std::string_view digits);
// A card number said as words.
void card_word_spans(std::string_view text, std::vector<Found>& spans);
// A part of a card's number (two or three groups of four digits) after a
// card's word in its line (joins.cpp).
void card_part_spans(std::string_view text, std::vector<Found>& spans);
// Keys in hexadecimal (32 characters or more, perhaps after "0x"), but a
// commit id's or an address's forty.
void hex_key_spans(std::string_view text, std::vector<Found>& spans);
// Hexadecimal runs of 48 characters or more.
bool has_hex48(std::string_view text);
// Keys written in groups (a two-factor setup key, a product or recovery
// key): four or more like groups of letters and digits, joined by single
// spaces or hyphens, that read as random.
void spaced_key_spans(std::string_view text, std::vector<Found>& spans);

// ---------------------------------------------------------------------------
// Joins: a word, what joins it to its value, the value (joins.cpp).

// Codes after code phrases and card security codes.
void code_phrase_spans(std::string_view text, std::vector<Found>& spans);
// Credentials said in prose: "my password is x", "pw: x", foreign words.
void said_spans(std::string_view text, const std::vector<size_t>& code_starts, std::vector<Found>& spans);
void phrase_spans(std::string_view text, std::vector<Found>& spans);
void code_spans(std::string_view text, std::vector<Found>& spans);
void wifi_spans(std::string_view text, std::vector<Found>& spans);
void security_answer_spans(std::string_view text, std::vector<Found>& spans);
void identity_spans(std::string_view text, std::vector<Found>& spans);
// An identity number that passes its document's check, near the
// document's word on its line (identity_spans reads these too).
void checked_id_spans(std::string_view text, std::vector<Found>& spans);
// Whether `value`, said a few words (`between`, lower-cased) after an
// identity word, is that document's number: not a date, no other number
// named among the words, and, unless `signed_off`, long enough to be one.
bool id_after_words(std::string_view value, std::string_view between, bool signed_off);
// The other codes of a list on its label's line after the first one
// withheld ("Backup codes: 48213, 99310, 77310").
void list_rest_spans(std::string_view text, std::vector<Found>& spans);
// The secret a new one replaced, said after the new one's value.
void former_value_spans(std::string_view text, std::vector<Found>& spans);
// The other runs of single digits as long as a keyed code withheld ("2 5 8
// 0" and, further on, "2 5 8 6").
void spaced_code_sibling_spans(std::string_view text, std::vector<Found>& spans);
// The other codes of a line keyed with a keypad's mark, once one so marked
// was withheld ("2046#" and, further on, "*7315").
void keypad_sibling_spans(std::string_view text, std::vector<Found>& spans);
// The other codes of a line set off by the same dash from their words, once
// one so set off was withheld ("4471 — the gate's, and 90 18 — the shed's").
void dashed_sibling_spans(std::string_view text, std::vector<Found>& spans);
// A value withheld written again near it: without its spaces, with a
// keypad's mark, or a password with one character mended.
void repeated_value_spans(std::string_view text, std::vector<Found>& spans);
// Whether a table's heading names an identity document ("CPF", "Passport
// No.").
bool identity_heading(std::string_view head);
// The identity document a text in a script without spaces names, as its
// words write it ("身份证号" in "你的身份证号是什么").
std::optional<std::string> glued_identity(std::string_view text);
void said_before_spans(std::string_view text, std::vector<Found>& spans);
// A password spelled out, its characters set apart by spaces, after its
// word and a join ("la password è G a t t o 9 9").
void spelled_spans(std::string_view text, std::vector<Found>& spans);
// A value that opens its line, its word a few words after it, in any
// language ("4471B är portkoden").
void value_first_spans(std::string_view text, std::vector<Found>& spans);
// A password described after its word and given whole after an arrow at
// the end of its line ("… potem 77 → pomidor77!").
void arrow_result_spans(std::string_view text, std::vector<Found>& spans);
// The grammar: any word of the table, what it is for, any join, a value of
// the shape the word's sense takes.
void grammar_spans(std::string_view text, const std::vector<size_t>& code_starts, std::vector<Found>& spans);
// Whether the value after a credential word and "is" or "was" (group 1
// the word, group 2 the value) is the credential.
bool said_secret(std::string_view text, const rx::Match& m);
// The pattern of a credential word, "is" or "was" and a value.
const rx::Regex& credential_said();

// ---------------------------------------------------------------------------
// Look-alikes (lookalikes.cpp), sorted by start.
std::vector<Range> look_alikes(std::string_view text);
// Whether a label names a record's number, an order's or a ticket's ("ID",
// "Ref.", "Transaction ID", "Bestellnr."), not a person.
bool names_a_number(std::string_view label);

// ---------------------------------------------------------------------------
// Formats (formats.cpp).

// Keys set in configuration files and code: DB_PASSWORD=x, "dbPassword": x.
void setting_spans(std::string_view text, const std::vector<size_t>& code_starts, std::vector<Found>& spans);
// Passwords on command lines and in web addresses.
void command_spans(std::string_view text, std::vector<Found>& spans);
// Settings whose key names a credential (JSON, YAML, INI, TOML, .env,
// markup), the password files of clients, long options named for a
// password, the secret part of a hook's web address.
void format_spans(std::string_view text, const std::vector<size_t>& code_starts, std::vector<Found>& spans);
// The value of a setting whose key ends at `at` (`line_start` the start of
// its line, `key_start` of the key): quoted, a YAML block or the next line,
// the rest of an INI or .env line, or a token inside a line of code.
std::optional<Range> setting_value(std::string_view text, size_t at, size_t line_start, size_t key_start);
// The machine-readable lines of a passport or an identity card.
void mrz_spans(std::string_view text, std::vector<Found>& spans);
// A password after an account's address and a slash.
void login_pair_spans(std::string_view text, std::vector<Found>& spans);
// A login number on its line in a block that names a password or a PIN.
void login_number_spans(std::string_view text, std::vector<Found>& spans);
// An identity number known by its grouping and its check digit.
void grouped_id_spans(std::string_view text, std::vector<Found>& spans);
// Cells of a table whose column a credential word heads.
void table_spans(std::string_view text, std::vector<Found>& spans);
// Protected spans of web addresses: host and path never count as
// high-entropy; a query string never is protected.
std::vector<Range> url_spans(std::string_view text);

}  // namespace scrub::parts
