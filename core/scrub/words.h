#pragma once
// The words secrets are written with, as data: the credential words of each
// language, what joins them to a value, and the words that show a value is
// something else. Every finder of the redaction reads these tables.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "core/regex.h"

namespace scrub::parts {

// What a credential word names, which decides the shape its value takes.
enum class Sense { password, pin, code, key, secret, token, phrase, card_code };

struct WordInfo {
  Sense sense;
  bool weak;  // the word names other things too ("code", "key", "pass")
  bool tail;  // the word may end a compound ("WLAN-Passwort")
  // A word a bank asks for (a memorable word, a security answer): its
  // value may be a plain lower-case word after a dash too.
  bool answer = false;
  // A code a service sends once to sign in or confirm a step ("onay
  // kodu", "确认码"): no lock, card or account is named by it.
  bool once = false;
};

// The table's words written without spaces as a pattern (an alternation,
// longest first); those written with spaces are found by
// credential_word_ends.
std::string glued_credential_words_pattern();
// A language's "is" ("ist", "lautet", "est", "se llama", ...), the particles
// of scripts without spaces, the words before what a secret is for, digits
// said as words, and the words of identity documents, as patterns.
// With `shaped`, also the verbs of how a secret reads or what it was set
// to (shaped_is_word), which the grammar alone reads.
std::string is_words_pattern(bool shaped = false);
// The words of PINs and codes written with spaces, as a pattern.
std::string code_words_pattern();
// The words of PINs and codes written without spaces ("验证码", "รหัส").
std::string glued_code_words_pattern();
// Those of them that name a code a service sends once ("验证码", "確認コード").
std::string glued_one_time_words_pattern();
// The code words a compound of the Nordic and Germanic languages ends in
// ("kod", "koodi", "code"), as a pattern; and whether a whole word is such
// a compound naming what a code opens ("portkod", "Haustürcode"), not a
// place, a status or a sort of thing ("Fehlercode", "streckkod").
std::string compound_code_tails_pattern();
bool compound_code_word(std::string_view word);
// Whether what follows a code's word (from right after it) names a thing
// the code is of, as languages that put it after the noun say ("kode
// promo", "code postal", "código de descuento", "كود الخصم").
bool thing_after_code(std::string_view rest);
// The same for a word glued to the noun after it ("รหัสสินค้า").
bool glued_thing_after_code(std::string_view rest);
// Whether a join is one of the language's ways to say how a secret reads
// or what it was set to ("goes", "is set to", "fica"), which take only a
// value of a secret's shape.
bool shaped_is_word(std::string_view join);
std::string glued_is_pattern();
std::string for_words_pattern();
// What a language says of when a secret holds ("now", "jetzt", "teraz").
std::string now_words_pattern();
// What a language says to set a thing against one said before it
// ("instead", "invece", "dagegen"), as a pattern.
std::string contrast_words_pattern();
std::string glued_now_pattern();
// Digits said as words: a call of `digit`, one number said as a word,
// which number_defines defines (with `big`, a number from ten up, and
// their parts `nw` and `nt`) for a pattern's DEFINE group; and numbers
// said as words in a row.
std::string digit_words_pattern();
std::string number_defines();
std::string said_number_pattern();
// One number's word alone (`nw`), with no bounds: every said number opens
// with one.
std::string number_word_pattern();
std::string identity_words_pattern();
// The words of identity documents in scripts written without spaces
// ("身份证", "マイナンバー", "บัตรประชาชน"), which stand among a sentence's
// other characters.
std::string glued_identity_words_pattern();
// Whether a character is of a script written without spaces: Thai, Lao,
// Khmer, Burmese, the Japanese kana and the Han characters.
bool unspaced_letter(int32_t c);
// Prepositions written as a prefix of the next word, what a language says
// after a word to ask for it, the words naming a part of a secret given in
// parts, and digits said as words in scripts without spaces.
std::string for_prefix_pattern();
// What a language says of a secret right after its word ("baru",
// "actuel", "nueva": new, current).
std::string after_word_pattern();
// What a language says of the secret a new one replaced ("the old one",
// "la antigua", "vorher"), and its "was" before that secret's value.
std::string former_words_pattern();
std::string former_is_pattern();
std::string asked_pattern();
std::string part_words_pattern();
// Whether a part's words may end right before `window`'s end, before the
// spaces and the "of the" that may follow them ("first half of the "): the
// last word of one of the window's last three spaced words is read, where
// the pattern would be tried from each of the window's characters. False
// only where no part's words can end there.
bool part_words_may_end(std::string_view window);
std::string ordinal_parts_pattern();
// Whether a lower-cased part's word says what goes on from the part before
// ("la suite", "Fortsetzung") rather than counts it ("second").
bool goes_on_part(std::string_view lower);
// What a language says of how a secret begins or ends ("begins with",
// "termina en", "τελειώνει σε"), its part's value after it.
std::string begins_ends_pattern();
std::string glued_digit_words_pattern();
// A code named by what it opens, with no code word: any of the table's
// phrases around a code (digits, or digits said as words), followed by
// `ends` where the phrase has nothing after the code. Group 1 the code.
// With `code_first`, the reading whose phrase follows the code ("1234
// ile açılır", "七三九二で開く") alone; opens_code_first_phrases_pattern gives
// those phrases, to look for before that reading is tried.
std::string opens_pattern(const std::string& ends, bool code_first = false);
std::string opens_code_first_phrases_pattern();
// What a code opens named with no code word (a door, a locker, a
// padlock), what a language says to press or enter a code, and what it
// says after a code that opens: as patterns; `glued`, those of scripts
// without spaces.
std::string lock_nouns_pattern(bool glued);
// A payment card's word or brand in any script, as a pattern; what a
// language says between where a card's code is printed and its digits
// ("are", "הן", "هي"), its particles of scripts without spaces ("は",
// "是"), and the copula said after the digits ("123 हैं").
std::string card_words_pattern();
// The words for a card code's digits in any script ("digits", "Ziffern",
// "הספרות", "数字").
std::string card_digits_pattern();
std::string card_is_pattern();
std::string card_particles_pattern();
std::string card_is_after_pattern();
std::string press_verbs_pattern(bool glued);
std::string opens_after_pattern();
// What a language says to open, unlock, disarm or switch off something
// (and the nouns of what a code opens that name other things too: "Tor"),
// and its "with" before the code that does it.
std::string open_verbs_pattern();
// What a code does, as a noun said after the code's word ("codice
// disattivazione", "код отключения"), as a pattern.
std::string open_nouns_pattern();
std::string with_words_pattern();
// Which of the table's words written with spaces lead a pattern: any
// credential word, the same or a code word ending a compound after two
// letters ("portkod", "ovikoodi"), or the words of PINs and codes alone.
enum class Led { credential, credential_or_compound, code };

// Where such words end when one begins at `at`, in the order a pattern of
// them tries them: a word only where a word begins, then a word that may
// end a compound anywhere (a code word only where a word begins), then a
// compound's code word; each with no letter, mark or digit after it. The
// table is walked character by character, not compiled into a pattern, so
// it can grow without bound.
std::vector<size_t> credential_word_ends(std::string_view text, size_t at, Led led);

// A pattern led by a word of the table: the word found by
// credential_word_ends, the rest of the pattern (`rest`, read caselessly)
// tried right after it. Group 1 of a match is the word; the rest's groups
// keep their numbers from 2 on.
class WordLed {
 public:
  WordLed(std::string_view rest, Led led);
  // With `fallback`: what the rest comes to where a caller's `may_follow`
  // refuses a word's end, a branch that cannot match there left out; it is
  // tried there in the rest's place.
  WordLed(std::string_view rest, Led led, std::string_view fallback);
  // The match whose word begins at `at`.
  std::optional<rx::Match> find_at(std::string_view text, size_t at) const;
  std::vector<rx::Match> find_all(std::string_view text) const;
  // The same, the rest tried only after a word whose end `may_follow`
  // allows: a caller that knows where no match can go on skips the
  // matching there.
  std::vector<rx::Match> find_all(std::string_view text, const std::function<bool(size_t)>& may_follow) const;
  // The first match whose word begins at or after `from`: a caller that
  // turns a match down reads on from its word's end, so that a word inside
  // it ("code to door code 2580") is tried as well.
  std::optional<rx::Match> next_from(std::string_view text, size_t from, const std::function<bool(size_t)>& may_follow) const {
    return first_from(text, from, &may_follow);
  }
  bool search(std::string_view text) const;

 private:
  std::optional<rx::Match> first_from(std::string_view text, size_t from, const std::function<bool(size_t)>* may_follow) const;
  std::optional<rx::Match> find_at(std::string_view text, size_t at, const std::function<bool(size_t)>* may_follow) const;
  // The match whose word begins at `at` and ends at one of `ends`.
  std::optional<rx::Match> match_ends(std::string_view text, size_t at, std::span<const size_t> ends,
                                      const std::function<bool(size_t)>* may_follow) const;
  rx::Regex rest_;
  std::optional<rx::Regex> fallback_;
  Led led_;
  bool bare_;  // no rest: the word is the match
};

// The table's words of either kind of script in a text, in order (group 1
// the word), and whether it holds one.
std::vector<rx::Match> credential_words_in(std::string_view text);
bool has_credential_word(std::string_view text);

// The entry a matched word is, if the table holds it.
std::optional<WordInfo> credential_word(std::string_view said);
// Whether a setting's key names a credential: a part of it is a
// credential's ("DB_PASSWORD", "wifiPsk", "api_key") and none shows it is
// about one ("password_min_length", "max_tokens", "public_key").
bool credential_key(std::string_view key);
// Whether a value stands for none given: "none", "n/a", a mask, "$VAR",
// "{{ gap }}", "<password>".
bool no_value(std::string_view value);
// Whether a value is an alphabet counted out in order, as a manual prints
// an example key ("abcdef0123456789abcdef0123456789"): each run of
// characters that follow one another begins at the alphabet's start.
bool counted_alphabet(std::string_view value);
// Whether a lower-cased word after a number counts or measures it
// ("12 characters").
bool unit_word(std::string_view lower);
// Whether a lower-cased word is one of everyday prose, which no recovery
// phrase holds ("the", "und", "pour").
bool prose_word(std::string_view lower);
// Whether a lower-cased word says when, before a time ("at", "um", "klo").
bool time_word(std::string_view lower);
// Whether a unit or a counter of a script written without spaces opens
// `rest` ("位", "วัน"): the number before it is a count, not a code.
bool glued_unit_at(std::string_view rest);
// Whether a lower-cased word tells what a secret's part is like ("a
// capital", "Sonderzeichen", "chiffres").
bool shape_word(std::string_view lower);
// Whether a lower-cased word, or two words, ask someone to send or tell
// something ("send", "скинь", "me passa", "đọc giúp"): a chat's turn that
// opens so asks for the value its word names.
bool request_word(std::string_view lower);
// Whether a lower-cased word asks which or what ("qual", "welche", "какой"):
// a chat's turn that opens so asks as a question mark would.
bool question_word(std::string_view lower);
// Whether a text names the number of a lock opened by one, a safe or a
// padlock ("金庫、番号は？", "the number of the safe", "رقم الخزنة"): that
// number is its combination. A lock's word with a number's word right
// after it names which one ("safe number").
bool names_combination(std::string_view line);
// Whether a lower-cased word tells what a credential is like rather than
// what it opens ("policy", "length", "reset", "hint").
bool about_a_credential(std::string_view lower);
// Whether a lower-cased word is one of kSaidAbout, looked up in a set:
// asked of every word said between a credential's word and its join.
bool said_about_word(std::string_view lower);
// Whether a lower-cased word, right after a credential's word, opens a
// clause that tells which one it is with its relative word left out, as
// English and the Nordic languages may ("the password we agreed on",
// "lösenordet vi bestämde"): its verbs and particles say nothing of what
// the secret is like.
bool clause_subject(std::string_view lower);
// Whether a lower-cased rest of a label's line only points to the line
// below it ("see below", "siehe unten", "voir ci-dessous", "下記参照").
bool points_below(std::string_view lower);
// Whether every credential word of a label names a rule about the secret
// rather than the secret ("Passwort-Richtlinie", "règles du mot de passe",
// "비밀번호 정책"): such a label gives no value.
bool rule_label(std::string_view label);
// The label the value at `at` follows: the rest of its line before it up
// to a colon, or the line above a value that opens its line.
std::optional<std::string_view> label_before(std::string_view text, size_t at);
// Whether every credential word of a label names a device a code is keyed
// on ("PIN pad", "PIN-Terminal", "clavier PIN").
bool device_label(std::string_view label);
// Whether the number at `at` is one to call, after its verb and "on"
// ("call IT on 4021", "ruf die IT unter 4021 an", "appelez l'accueil au").
bool call_on_before(std::string_view text, size_t at);
// Whether a text names a security question ("Pergunta de segurança do
// banco", "Sicherheitsfrage"), and whether a lower-cased label is the
// word for its answer ("Resposta", "Antwort", "答え").
bool names_security_question(std::string_view text);
// The words that name a security question, as a pattern.
std::string security_question_pattern();
bool answer_word(std::string_view lower);
// The words for an answer, as a pattern.
std::string answer_words_pattern();

// The words a credential's value follows in the outgoing pass.
inline constexpr char kCredentialWords[] =
    "password|passwd|pwd|passphrase|passcode|pin|mpin|cvv|api[ _-]?key|secret(?:[ _-]?key)?|access[ _-]?(?:key|token)|refresh[ _-]?token|auth[ _-]?token|token|client[ _-]?secret|private[ _-]?key|otp";

// The words documentation writes in capitals into a key it prints as
// its example ("AKIAIOSFODNN7EXAMPLE"), in the table's languages.
inline constexpr char kExampleMarks[] = "EXAMPLE|BEISPIEL|EXEMPLE|EJEMPLO|EXEMPLO|ESEMPIO|VOORBEELD|EXEMPEL|PRZYKLAD";

// One step of a compound key before its last word: a word and a "_", "."
// or "-", or a camel-case word before the next one (the "db" of
// "dbPassword", the "Db" of "mainDbPassword").
inline constexpr char kKeyStep[] = R"((?:[A-Za-z0-9]+[_.-]|(?-i:[A-Za-z][a-z0-9]*(?=[A-Z][a-z]))))";

// Where a word of any script begins and ends: no letter, mark or digit
// beside it.
inline constexpr char kWordStart[] = R"((?<![\p{L}\p{M}\p{N}]))";
inline constexpr char kWordEnd[] = R"((?![\p{L}\p{M}\p{N}]))";

// Words that name a place, a status or a sort of thing rather than a
// secret before "code" ("zip code: 94107", "error code: 40400"), looked
// back at from the end of "code" so that they cost nothing elsewhere.
inline constexpr char kNotACode[] =
    R"((?<!zip code)(?<!area code)(?<!sort code)(?<!postal code)(?<!post code)(?<!country code)(?<!dial code)(?<!promo code)(?<!discount code)(?<!coupon code)(?<!error code)(?<!status code)(?<!exit code)(?<!return code)(?<!source code)(?<!tax code)(?<!product code)(?<!qr code)(?<!bar code)(?<!dress code)(?<!morse code)(?<!iso code)(?<!airport code)(?<!color code)(?<!colour code)(?<!hex code)(?<!response code)(?<!http code)(?<!reason code)(?<!course code)(?<!class code)(?<!building code)(?<!zone code)(?<!language code)(?<!currency code)(?<!station code)(?<!sku code)(?<!order code)(?<!booking code)(?<!reservation code))";

// A payment's amount among the words that say what a one-time code
// approves ("für die Überweisung über 86,40 EUR", "for the payment of
// €12.50"): its digits with a currency's sign or code beside them.
inline constexpr char kAmount[] =
    R"((?:(?:€|\$|£|¥|₹|₺|₽|₴)\h?\d{1,7}(?:[.,]\d{1,2})?|\d{1,7}(?:[.,]\d{1,2})?(?=\h?(?:€|\$|£|¥|₹|₺|₽|₴|zł|Kč|kr|(?-i:EUR|USD|CHF|GBP|PLN|CZK|SEK|NOK|DKK|HUF|RON|TRY|INR|JPY|BRL))(?![\p{L}\p{N}]))))";

// Digits said as words ("four one one one"); "double" and "triple" repeat
// the next.
inline constexpr char kDigitWord[] = "(?:zero|oh|one|two|three|four|five|six|seven|eight|nine|double|triple)";

// A secret's value after its word: quoted, or up to the next white space,
// a double quotation mark or punctuation beyond ASCII.
inline constexpr char kValue[] = R"(("[^"\n]+"|'[^'\n]+'|«\h*[^»\n]+»|„[^“”\n]+[“”]|(?:[!#-;=-~]|[^\s\p{P}])++))";

inline constexpr std::array<std::string_view, 5> kAadhaarKeywords = {"aadhaar", "aadhar", "uidai", "uid no", "uid number"};

inline constexpr std::array<std::string_view, 33> kOtpKeywords = {
    "otp",          "one time password",  "one-time password", "one time passcode", "one-time passcode",
    "one time code", "one-time code",     "verification code", "verify code",       "security code",
    "authentication code", "auth code",   "access code",       "login code",        "passcode",
    "pin is",       "your pin",           "2fa",               "two-factor",        "confirmation code",
    "activation code", "mpin",            "launch code",       "sign-in code",      "sign in code",
    "signin code",  "magic code",         "temporary code",    "code below",        "this code",
    "confirm your email", "verify your email", "confirm your email address"};

inline constexpr std::array<std::string_view, 12> kAccountKeywords = {
    "crn",       "customer reference", "customer id", "account number", "account no",     "a/c no",
    "a/c number", "ifsc",              "sort code",   "routing number", "policy number", "folio"};

inline constexpr std::array<std::string_view, 21> kLinkWords = {
    "key",    "otp",    "auth",     "reset",    "token",     "magic",      "oauth",
    "login",  "invite", "verify",   "signin",   "secret",    "apikey",     "confirm",
    "password", "activate", "passwords", "invitation", "activation", "verification", "confirmation"};

// Words that, right after "at", begin a sentence's phrase rather than a mail
// domain ("stared at the dot com bubble", "at home dot com").
inline constexpr std::array<std::string_view, 28> kNotADomain = {
    "the",  "a",    "an",    "this",  "that",  "these", "those", "my",    "your",  "our",
    "their", "his", "her",   "its",   "home",  "work",  "school", "least", "last",  "first",
    "all",  "once", "one",   "two",   "noon",  "night", "it",    "some"};
// Words that, right before "at", belong to a sentence rather than name a
// mailbox ("I work at acme dot com", "email me at ...").
inline constexpr std::array<std::string_view, 24> kNotAMailbox = {
    "work", "works", "worked", "working", "meet", "met",  "look", "looked", "is",   "are",   "was",  "were",
    "am",   "be",    "live",   "lives",   "lived", "stay", "me",  "us",     "him",  "them",  "you",  "it"};

// Words that, said last after "the password is", tell what it is like
// rather than what it is; so do words ending in -ed, -ing, -ive or -ble
// ("expired", "missing", "case-sensitive", "unbreakable").
inline constexpr std::string_view kSaidAbout[] = {
    "long",   "short",   "wrong",    "right",  "correct", "incorrect", "invalid", "valid",   "weak",    "strong",
    "secure", "insecure", "safe",    "unsafe", "same",    "different", "new",     "old",     "blank",   "empty",
    "set",    "unset",   "reset",    "secret", "private", "personal",  "mine",    "yours",   "his",     "hers",
    "ours",   "theirs",  "there",    "here",   "gone",    "ok",        "okay",    "fine",    "good",    "bad",
    "great",  "it",      "this",     "that",   "what",    "below",     "above",   "unknown", "forgotten", "lost",
    "stolen", "temporary", "complex", "simple", "easy",   "hard",      "obvious", "random",  "sent",    "out",
    "in",     "on",      "off",      "none",   "nothing", "null",      "fake",    "broken",  "done",    "due",
    "hidden", "useless", "optional", "mandatory", "too",  "also",      "still",   "not",     "now",
    "manager", "policy", "change", "recovery", "protected", "protection", "strength", "generator", "hint",
    "field", "settings", "prompt", "dialog", "screen", "page", "box", "form", "rules", "requirements",
    "history", "less", "request", "requested", "login", "reminder", "vault"};

// The same words in the other languages a password word is known in
// ("das Passwort ist falsch", "le mot de passe est incorrect").
inline constexpr std::string_view kSaidAboutForeign[] = {
    "falsch",   "richtig",  "neu",       "alt",        "geheim",   "sicher",    "leer",      "abgelaufen",
    "geändert", "vergessen", "ungültig", "gültig",     "korrekt",  "lang",      "kurz",      "faux",
    "correct",  "incorrect", "nouveau",  "ancien",     "expiré",   "oublié",    "changé",    "vide",
    "court",    "sûr",      "incorrecto", "incorrecta", "correcto", "correcta", "nuevo",     "nueva",
    "viejo",    "caducado", "caducada",  "secreta",    "segura",   "vacía",     "larga",     "corta",
    "olvidada", "cambiada", "inválida",  "válida",     "errada",   "correta",   "nova",      "antiga",
    "expirada", "fout",     "juist",     "nieuw",      "oud",      "verlopen",  "veilig",    "leeg",
    "błędne",   "poprawne", "nowe",      "stare",      "tajne",    "неверный",  "верный",    "новый",
    "старый",   "простой",  "сложный",   "неправильный", "λάθος", "σωστός", "σωστό", "λανθασμένος", "νέος",
    "παλιός",   "yanlış",   "doğru",     "sai",        "đúng",     "salah",     "benar",     "خاطئة",
    "صحيحة",    "שגויה",    "נכונה",     "गलत",        "सही",      "hibás",     "helytelen", "špatné",
    "nesprávné", "greșită", "greșit",    "sbagliata",  "errata",   "corretta",  "incorreta", "väärin",
    "oikein",   "forkert",  "feil",      "fel",        "rätt",
    // The languages added later: wrong, right, new, old, changed, expired.
    "pogrešna", "netočna", "ispravna", "nova", "stara", "promijenjena", "istekla", "zaboravljena", "pogrešno",
    "погрешна", "исправна", "нова", "стара", "промењена", "napačno", "napačna", "pravilno", "novo", "staro",
    "spremenjeno", "грешна", "вярна", "сменена", "изтекла", "neteisingas", "teisingas", "naujas", "senas",
    "pakeistas", "nepareiza", "pareiza", "jauna", "veca", "mainīta", "vale", "õige", "uus", "vana", "muudetud",
    "rangt", "rétt", "nýtt", "gamalt", "gabim", "gabuar", "saktë", "არასწორია", "სწორია", "ახალია", "սխալ", "ճիշտ",
    "նոր", "anghywir", "cywir", "newydd", "verkeerd", "reg", "nuut", "oud", "verander", "incorrecta", "correcta",
    "nova", "antiga",
    // Gone or lost ("Mein Passwort ist weg", "mot de passe est perdu").
    "weg", "verloren", "futsch", "perdu", "perdue", "perso", "persa", "scaduto", "scaduta", "perdido", "perdida",
    "vencido", "vencida", "kwijt", "zgubione", "utracone", "потерян", "утерян", "забыт", "χάθηκε", "kayıp",
    // Optional ("réponse : facultative").
    "optional", "freiwillig", "facultatif", "facultative", "optionnel", "optionnelle", "opcional", "facoltativo",
    "facoltativa", "optioneel", "opcjonalne", "необязательно", "isteğe"};

// The words whose value is a password, said however plain it is.
inline constexpr std::string_view kPasswordWords[] = {"password", "passwd", "pwd", "passphrase", "passcode", "pin",
                                               "mpin", "pw", "creds", "credentials"};

// Words after which a plain value still ends its clause ("the wifi
// password is sunshine and the door code ...").
inline constexpr std::string_view kJoiners[] = {"and", "but", "so", "or", "then", "plus", "also", "btw", "thanks", "thx",
                                         "if", "ok", "okay"};

// Words that, said after "the password is", begin a description or a
// place rather than give the password ("the password is probably in the
// drawer", "which is the password?").
inline constexpr std::string_view kNotAValue[] = {
    "probably", "somewhere", "usually", "always", "never", "just",    "really",  "very",   "the",  "a",
    "an",       "my",        "your",    "our",    "their", "at",      "required", "needed", "something",
    "anything", "important", "sensitive", "case", "which", "who",     "where",   "whatever", "one", "name",
    // "Never" and "nobody" in the other languages ("nunca la escribas",
    // "никому не говори").
    "nunca", "jamais", "niemals", "nie", "nooit", "aldrig", "aldri", "koskaan", "nigdy", "nikdy", "никогда", "ніколи",
    "ποτέ", "asla", "soha", "niciodată", "nadie", "personne", "niemand", "niemandem", "nessuno", "ninguém",
    "ingen", "nikomu", "никому", "нікому", "κανείς"};

// The days of the week and the words of a time ("on Sunday", "am
// Montag"), lower-cased: said after a credential word and a join that is
// also a preposition, they say when, never what.
inline constexpr std::string_view kWhenWords[] = {
    "monday",   "tuesday",  "wednesday", "thursday",  "friday",   "saturday", "sunday",  "today",    "tomorrow",
    "yesterday", "weekend", "montag",    "dienstag",  "mittwoch", "donnerstag", "freitag", "samstag", "sonntag",
    "lundi",    "mardi",    "mercredi",  "jeudi",     "vendredi", "samedi",   "dimanche", "lunes",   "martes",
    "miércoles", "jueves",  "viernes",   "sábado",    "domingo",  "lunedì",   "martedì", "mercoledì", "giovedì",
    "venerdì",  "sabato",   "maandag",   "dinsdag",   "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag",
    "måndag",   "tisdag",   "onsdag",    "torsdag",   "fredag",   "lördag",   "söndag",  "mandag",   "tirsdag",
    "lørdag",   "søndag",   "maanantai", "tiistai",   "keskiviikko", "torstai", "perjantai", "lauantai", "sunnuntai",
    "poniedziałek", "wtorek", "środa",   "czwartek",  "piątek",   "sobota",   "niedziela"};

// The days of the week as a timetable shortens them ("Mo-Fr", "lun-ven",
// "Mon–Sat", "пн-пт"), lower-cased: two of them joined by a dash are a
// range of days, never a secret.
inline constexpr std::string_view kWeekdaysShort[] = {
    "mo", "di", "mi", "do", "fr", "sa", "so", "mon", "tue", "tues", "wed", "thu", "thur", "thurs", "fri", "sat", "sun",
    "lu", "ma", "me", "je", "ve", "ju", "vi", "lun", "mar", "mer", "jeu", "ven", "sam", "dim", "mié", "jue", "vie", "sáb", "dom",
    "seg", "ter", "qua", "qui", "sex", "sab", "gio", "wo", "vr", "za", "zo", "må", "ti", "on", "to", "lö", "sö",
    "pn", "wt", "śr", "cz", "pt", "nd", "pzt", "sal", "çar", "per", "cum", "cmt", "paz",
    "пн", "вт", "ср", "чт", "пт", "сб", "вс"};

inline constexpr std::array<std::string_view, 13> kCardKeywords = {
    "card", "visa", "mastercard", "amex", "credit", "debit", "karte", "carte", "tarjeta", "cartão", "kaart", "karta",
    "карт"};

// The words of a payment service's test mode, beside which a card number
// of one digit or one group over and over is the service's test card.
inline constexpr std::string_view kTestCardKeywords[] = {
    "sandbox",        "test mode",       "test card",        "testing mode",  "testmodus",       "testkarte",
    "mode test",      "carte de test",   "modo de prueba",   "tarjeta de prueba", "modo de teste", "cartão de teste",
    "modalità test",  "carta di prova",  "testmodus",        "testkaart",     "tryb testowy",    "karta testowa",
    "тестовый режим", "тестовая карта",  "test modu",        "test kartı",    "testläge",        "testkort",
    "テストモード",   "テストカード",    "测试模式",         "测试卡",        "테스트 모드",     "테스트 카드",
    "κάρτα δοκιμής",  "δοκιμαστική κάρτα", "λειτουργία δοκιμής", "δοκιμαστική λειτουργία", "testovací karta",
    "testovací režim", "tesztkártya",    "teszt mód",        "testikortti",   "testitila",       "kartu uji",
    "mode uji",       "thẻ thử nghiệm",  "chế độ thử nghiệm", "بطاقة اختبار", "وضع الاختبار",    "כרטיס בדיקה",
    "מצב בדיקה",      "टेस्ट कार्ड",       "टेस्ट मोड",
    // The words of a test environment.
    "test environment", "testumgebung", "environnement de test", "entorno de pruebas", "ambiente de pruebas",
    "ambiente de testes", "ambiente de teste", "ambiente di test", "testomgeving", "środowisko testowe",
    "тестовая среда", "test ortamı", "testmiljö", "テスト環境", "测试环境", "테스트 환경", "δοκιμαστικό περιβάλλον",
    "περιβάλλον δοκιμών"};

inline constexpr std::array<std::string_view, 6> kSsnKeywords = {"ssn", "social security", "soc sec", "ss#", "ss no",
                                                          "ss number"};

inline constexpr std::array<std::string_view, 5> kNinoKeywords = {"national insurance", "ni number", "ni no", "nino",
                                                           "n.i. number"};

// Words that, among a passphrase said after "is", show a sentence instead
// ("the passphrase is in the vault").
inline constexpr std::string_view kSentenceWords[] = {
    "the", "a",    "an",   "in",    "on",   "at",   "of",    "to",    "for",   "with",  "from", "by",  "not",
    "it",  "this", "that", "is",    "was",  "be",   "been",  "still", "now",   "my",    "your", "our", "their",
    "his", "her",  "its",  "somewhere", "written", "stored", "saved", "kept", "shared", "sent", "changed"};

}  // namespace scrub::parts
