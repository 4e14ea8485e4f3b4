// The ways a value joins its word: a credential word of any language, what
// stands between ("for the router", "is", ":", a dash, nothing), and the
// value, judged by its shape and by how it ends its clause.
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>

#include <unicode/uchar.h>

#include "core/scrub.h"
#include "core/scrub/layout.h"
#include "core/scrub/parts.h"
#include "core/scrub/words.h"
#include "core/text.h"

namespace scrub::parts {

namespace {

// The words of a passport in the table's languages.
constexpr char kPassportWords[] =
    R"(passport|pasaporte|passeport|reisepass|passaporto|passaporte|paspoort|paszport|paszportu|pass(?=nummer)|pas(?=nummer)|passi|cestovní\h+pas|útlevél|pasaport|pașaport|paşaport|paspor|hộ\h+chiếu|загранпаспорт(?:а|е|у)?|загран\h+паспорт|загран(?:ник)?(?=\h*[:：—–-])|паспорт|паспорта|закордонний\h+паспорт|διαβατήριο|διαβατηρίου|جواز\h+(?:ال)?سفر|ה?דרכון|पासपोर्ट|পাসপোর্ট|பாஸ்போர்ட்|పాస్‌పోర్ట్|หนังสือเดินทาง|パスポート|旅券|护照|護照|여권)";

// The words of a document's series and number named together ("серия и
// номер", "seria i numer", "seria și numărul"), and the run that gives
// both: letters of the Latin or the Cyrillic alphabet or four digits
// (perhaps in two pairs), then six to nine digits.
constexpr char kSeriesAndNumber[] =
    R"((?<![\p{L}\p{M}])(?:серия|серії|серія|seria|série|serie|series|sorozat)\h+(?:и|і|та|i|și|si|e|y|et|and|und|és|a)\h+(?:номер|numer|număr(?:ul)?|número|numéro|numero|number|nummer|szám|číslo)(?![\p{L}\p{M}]))";
constexpr char kSeriesNumberValue[] =
    R"(\h*[:№#.]?\h*((?-i:[A-ZА-ЯІЇЄҐ]{1,3})[\h-]?\d{6,9}|\d{2}\h?\d{2}[\h-]?\d{6,7})(?![\p{L}\p{N}]))";

// Identity words known only in capitals, which as lower-case words are
// something else ("pan", "nit", "c.c." of a mail): tax and person numbers
// of Spain, Mexico, India, Latin America and Japan.
constexpr char kCapitalIdWords[] = R"(TC|T\.C\.|PAN|RFC|NIE|NIF|NIT|RUC|RNC|RTN|RG|PIS|CUI|C\.C\.|My\h+Number)";

// A word that sets a code against one said before it, between the code's
// word and its digits ("the gate code instead 1402"), set off by commas or
// not.
std::string contrast() {
  return R"((?:,?\h+(?:)" + contrast_words_pattern() + R"()(?![\p{L}\p{M}\p{N}]),?)?)";
}

// kNotACode's looks back, grouped by the letter before " code": a code word
// is held only against the words that end in the letter before it, where
// looking back at every word of the list after every code word cost more
// than the rest of the search. The same words are refused; a list not of
// the form "(?<!word code)..." is used as it stands.
std::string not_a_code_lookbehinds() {
  constexpr std::string_view all = kNotACode, open = "(?<!", tail = " code)";
  std::map<char, std::string> by_letter;
  for (size_t i = 0; i < all.size();) {
    const size_t close = all.find(')', i);
    if (all.substr(i, open.size()) != open || close == std::string_view::npos) return std::string(all);
    const std::string_view one = all.substr(i, close + 1 - i);
    const std::string_view word = one.substr(open.size(), one.size() - open.size() - std::min(one.size(), tail.size()));
    if (!one.ends_with(tail) || word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      return std::string(all);
    by_letter[word.back()] += one;
    i = close + 1;
  }
  // Not after " code"; or after the letter of a group, and none of its
  // words; or after " code" with no group's letter before it.
  std::string out = "(?>(?<! code)", letters;
  for (const auto& [letter, words] : by_letter) {
    out += "|(?<=" + std::string(1, letter) + " code)" + words;
    letters += letter;
  }
  return out + "|(?<![" + letters + "] code))";
}

// A wallet's recovery or seed phrase in the languages whose word lists a
// wallet offers, and in the other languages of the table.
constexpr char kPhraseWords[] =
    R"(frase\h+(?:de\h+recupera(?:ç|c)(?:ã|a)o|di\h+recupero|semilla|semente|seed|mnemonica|mnemónica|mnemônica)|phrase\h+(?:secr(?:è|e)te\h+de\h+r(?:é|e)cup(?:é|e)ration|mn(?:é|e)motechnique|de\h+graines)|seed-?phrase|wiederherstellungs-?s(?:ä|a)tze?|fr(?:á|a)ze\h+pro\h+obnoven(?:í|i)|obnovovac(?:í|i)\h+fr(?:á|a)ze|herstel(?:zin|frase)|(?:å|a)terst(?:ä|a)llningsfras|gendannelses(?:s(?:æ|ae)tning|frase)|gjenopprettings(?:frase|setning)|palautuslause|fraza\h+(?:odzyskiwania|seed)|фраза\h+восстановления|сид-?фраза|мнемоническая\h+фраза|фраза\h+відновлення|φράση\h+ανάκτησης|kurtarma\h+(?:ifadesi|cümlesi)|helyreállítási\h+kifejezés|fraz(?:ă|a)\h+de\h+recuperare|frasa\h+pemulihan|cụm\h+từ\h+khôi\h+phục|عبارة\h+الاسترداد|ביטוי\h+שחזור|रिकवरी\h+फ्रेज़?|リカバリーフレーズ|シードフレーズ|復元フレーズ|助记词|助記詞|恢复短语|복구\h+(?:구문|문구)|시드\h+(?:구문|문구))";

struct Joins {
  // A code named by what it opens or does, in the table's languages: "the
  // garage opens with 1357", "to unlock the phone use 2580", "Garagentor
  // geht mit 739146 auf", "金庫は七三九二で開く". Group 1.
  rx::Regex code_opens = rx::Regex::must(
      "(?i)" +
      opens_pattern(R"((?=\h*(?:\z|\R|[.,;!?)#*"'”»。、]|(?:and|then|or|und|dann|danach|oder|et|puis|ensuite|ou|y|luego|después|o|e|poi|quindi|depois|então|en|daarna|dan|lalu|kemudian|och|sedan|og|så|deretter|ja|sitten|и|или|потом|затем|потім|та|і|або|i|potem|pak|potom|a|ve|sonra|và|rồi|și|apoi|és|majd|και|μετά|ثم|و|ואז|ו|سپس|फिर|और|그리고)(?![\p{L}\p{N}])|แล้ว|然后|然後|再|そして)))"));
  // The code said before what it opens ("1234 ile açılır"), tried only in
  // a text that holds such a phrase.
  rx::Regex code_opens_after = rx::Regex::must("(?i)" + opens_pattern("", true));
  rx::Regex opens_after_phrase = rx::Regex::must("(?i)(?:" + opens_code_first_phrases_pattern() + ")");
  // A card's security code named by where it is printed: group 1.
  rx::Regex card_back = rx::Regex::must(
      R"re((?i)\b(?:(?:(?:three|four|3|4)[\h-]digits?|digits|numbers?|code|cvv2?|cvc2?|cid|csc)\h+(?:on|at|from)\h+(?:the\h+)?(?:back|reverse|signature\h+(?:strip|panel))(?:\h+of\h+(?:the\h+|my\h+|your\h+)?card)?|back\h+of\h+(?:the\h+|my\h+)?card|signature\h+(?:strip|panel))\h*(?:[:=]|is|are|reads?)?\h*(\d{3,4})(?!\d|\h\d|[.,:/]\d))re");
  // A bank's security card's numbered entry and its code ("보안카드 22번은
  // 5817", "보안카드 번호 07: 3391"): group 1.
  rx::Regex security_card_entry = rx::Regex::must(
      R"((?<![\p{L}\p{N}])보안\h?카드(?:\h*번호)?\h*\d{1,2}(?!\d)\h*(?:번(?:째)?)?(?:\h*[:：=]|(?:은|는|이|가))?\h*(\d{2,4})(?![\p{L}\p{N}]|[.,:/]\d))");
  // group 2 is the value, which must look like a secret to be removed.
  rx::Regex credential_said =
      rx::Regex::must(std::string(R"((?i)\b()") + kCredentialWords + R"()\h+(?:is|was)\h+(\S+))");
  // A credential named by a word the grammar's table does not hold, as
  // people type it in a note or a chat: "wifi: bluebird", "creds: ann /
  // s3cret", "login for the portal: ann.lee / Tulip-2024" (a name and its
  // secret). Group 1 is the word, group 2 what joins it to the value,
  // group 3 the value; whether the value is the secret is judged in code
  // (spoken_secret).
  rx::Regex credential_spoken = rx::Regex::must(
      R"re((?i)(?<![A-Za-z0-9])(?<!boarding )(?<!bus )(wi-?fi|creds|credentials|zugangsdaten|anmeldedaten|logindaten|identifiants|credenciales|credenciais|inloggegevens|dane\h+logowania|учетные\h+данные|учётные\h+данные|(?:user(?:name)?|login)\h*/\h*(?:pass(?:word)?|pw)|logins?|log-in|logon)(?:\h+(?:for|to|of|on)\h+[^\n:=.!?;]{1,40}?)?(\h*[:=]\h*|\h+-\h*|\h*-\h+|\h+(?:is|was)\h+)("[^"\n]+"|'[^'\n]+'|\S+))re");
  // The second half of "user / secret" after a credential's first value.
  rx::Regex second_value = rx::Regex::must(R"(^\h*/\h*(\S+))");
  // The value said first: "hunter2 is the password", "sunshine is my wifi
  // password". Group 1 is the value.
  rx::Regex said_before = rx::Regex::must(
      R"re((?i)(?<![^\s"'(\[“‘«„])([^\s"'()\[\]“”‘’«»„]++)["')\]”’»]?\h+(?:is|was)\h+(?:the|my|our|your|his|her|their)\h+(?:(?:new|old|current|real|actual|wi-?fi|home|router|admin|master|account|door|alarm|garage)\h+){0,2}(?:password|passwd|passcode|passphrase|pin|pw|pwd)(?=\h*(?:$|[\r\n.,;:!?)"'])|\h+(?:for|to|of|on|and|but|so|now|btw)\b))re");
  // One-time codes as services send them: "code: 551907", "use 739164 to
  // sign in", "551907 is your code". Group 1 is the code. Codes that name
  // a place or a status ("zip code: 94107", "error code: 40400") stay.
  rx::Regex code_set = rx::Regex::must(
      R"re((?i)(?<![A-Za-z])(?<!zip )(?<!area )(?<!sort )(?<!postal )(?<!post )(?<!country )(?<!dial )(?<!promo )(?<!discount )(?<!coupon )(?<!error )(?<!status )(?<!exit )(?<!return )(?<!source )(?<!tax )(?<!product )(?<!order )(?<!booking )(?<!reservation )code(?:\h*[:=#]|\h+is)\h*(\d{4,8})(?!\d|[-/.]\d{1,2}[-/.]\d))re");
  rx::Regex code_use = rx::Regex::must(
      R"re((?i)\b(?:use|enter|type|input)\h+(?:the\h+)?(?:code\h+)?(\d{4,8})\h+(?:to|as|for)\h+(?:[A-Za-z-]+\h+){0,3}?(?:sign|log|verif|confirm|continu|complet|finish|access|reset|activat|authenticat|check|code|otp|passcode|password|pin)[a-z]*\b)re");
  // A code set off by commas after its word, perhaps with whom it came
  // from: "I got a code from the bank, 583 019, what now?", "мне пришёл
  // код из банка, 583 019, что с ним делать?". The code, looked for
  // first, being rare (group 1: six digits perhaps in two threes, or four
  // to eight, ending its clause); then its word, just before its comma.
  rx::Regex code_apposed = rx::Regex::must(R"(,\h*(\d{3}[\h-]\d{3}|\d{4,8})(?=\h*(?:[,.;!?)]|\R|\z)))");
  rx::Regex code_apposed_word = rx::Regex::must(
      std::string("(?i)") + kWordStart + "(?:" + code_words_pattern() + ")" + not_a_code_lookbehinds() + kWordEnd +
      R"((?:\h+(?:)" + for_words_pattern() + R"()\h+[^\n:=：.!?;,\d]{1,30}?)?\h*\z)");
  rx::Regex code_yours = rx::Regex::must(
      R"re((?i)(?<!\d)(\d{4,8})\h+is\h+(?:your|the)\h+(?:[A-Za-z-]+\h+){0,3}?(?:code|otp|pin|passcode)\b)re");
  // The same in any language of the table: the code, the language's "is"
  // or a dash, up to four words ("your", "the verification", "that's the garage keypad"), and a code's
  // word (Greek's "κωδικός", which names a password too), a compound that
  // ends in one ("Bestätigungscode") or one of a script without spaces: "482913 é o seu código", "482913 ist Ihr Code",
  // "482913 — ваш код", "482913是您的验证码"; its halves may be joined by a
  // hyphen ("839-204 — это код из СМС", "8812-4471 — the gate's code"). Group 1 the code; group 2 a
  // word of the table, group 3 a compound (judged in code), group 4 a word
  // of a script without spaces.
  rx::Regex code_before_word = rx::Regex::must(
      std::string(R"((?i)(?<![\p{L}\p{N}.,:/+-])(?<!\d\h)(\d{4,8}|\d{3,4}-\d{3,4})(?!\p{N}|[.,:/-]\d)(?:\h+[-–—]\h*|\h*[–—]\h*|\h+(?:)") +
      is_words_pattern() + R"()\h+|\h*(?:)" + glued_is_pattern() + R"()\h*)(?:[\p{L}\p{M}'’-]+\h+){0,4}?(?:((?:)" +
      code_words_pattern() + R"(|κωδικ(?:ός|ό|ού))(?![\p{L}\p{M}\p{N}])))" + kNotACode + R"(|([\p{L}\p{M}]+?(?:)" +
      compound_code_tails_pattern() + R"())(?![\p{L}\p{M}\p{N}])|[\p{L}\p{M}]{0,6}?()" + glued_code_words_pattern() + "))");
  // The same where the language says "is" as the code word's own ending
  // (Turkish: "492017 doğrulama kodunuzdur", "…tek kullanımlık
  // şifrenizdir"), the code in any of its shapes ("492 017"). Group 1 the
  // code.
  rx::Regex code_before_suffix = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{N}.,:/+-])(\d{3}[\h-]\d{3}|\d(?:\h\d){5,7}|\d{4,8})(?!\p{N}|[.,:/-]\d|\h\d)\h+(?:[\p{L}\p{M}'’-]+\h+){0,3}?)"
      R"((?:kod|şifre|sifre|parola)[\p{L}]{0,6}?(?:dır|dir|dur|dür|tır|tir|tur|tür)(?![\p{L}\p{M}\p{N}]))");
  // A one-time code after its word with what it is for or whose it is
  // between, in the language's own words and order ("Bestätigungscode für
  // die Anmeldung ist 739 204", "doğrulama kodu giriş için 739-204",
  // "ellenőrző kód a belépéshez 739204", "رمز التحقق لتسجيل الدخول 739 204",
  // "ログイン用の確認コードです：739 204", "인증 코드는 7 3 9 2 0 4입니다"), or
  // opening the line below such a label: up to eight words with no digit
  // or clause's end (but a payment's amount: "TAN für die Überweisung an
  // X über 86,40 EUR lautet: …"), a join, and the code as a service
  // writes it. Group 2
  // the words between, group 3 the code. Only a word that names nothing
  // but a code a service sends once leads it (judged in code): "PIN pad
  // replaced in room 4021" names a room.
  WordLed code_for{
      R"(((?:\h*+(?:[^\s\d:：=.!?;,、。，]{1,24}+|)" + std::string(kAmount) + R"()){0,8}?)(?:\h*[:：=]\h*|\h+[-–—]\h*|\h*[:：]?\h*\R\h*(?=[\d\h-]+(?:\R|\z|[.,;!?]))|\h+|(?<=[\p{Han}\p{Hiragana}\p{Katakana}\p{Thai}\p{Hangul}])))"
      R"((\d(?:\h\d){5,7}|\d{3}[\h-]\d{3}|\d{4,8})(?!\p{N}|[.,:/-]\d|\h\d)(?!(?![\p{Han}\p{Hiragana}\p{Katakana}\p{Thai}\p{Hangul}])\p{L}))",
      Led::code};
  // The same led by a word of a script written without spaces, which the
  // words of its sentence stand right against ("登录验证码739204").
  rx::Regex glued_code_for = rx::Regex::must(
      "(" + glued_one_time_words_pattern() + R"()((?:\h*+[^\s\d:：=.!?;,、。，]{1,24}+){0,3}?)(?:\h*[:：=、，]\h*|\h*[:：]?\h*\R\h*|\h*))"
      R"((\d(?:\h\d){5,7}|\d{3}[\h-]\d{3}|\d{4,8})(?!\p{N}|[.,:/-]\d|\h\d)(?!(?![\p{Han}\p{Hiragana}\p{Katakana}\p{Thai}\p{Hangul}])\p{L}))");
  // An identity document's words at a code word ("codice fiscale").
  rx::Regex id_words_at = rx::Regex::must("(?i)\\G(?:" + identity_words_pattern() + ")(?![\\p{L}\\p{M}\\p{N}])");
  // Secrets in the other forms people write them.
  // A PIN or a code and its digits, joined by a word, a sign or nothing:
  // "voicemail pin 8642", "door code 7391", "safe combination 32-14-27",
  // "the code to the gate is 1357#". Group 1 the word, group 2 what joins
  // it to the value, group 3 the value (digits, or digits said as words).
  // What the code opens is looked for before the word only once the rest
  // has matched (lock_before), so the search starts at a code word alone.
  // Nothing between the word and the value crosses a line break:
  // code_spans tries the pattern only after a word whose line holds a
  // digit or a number's word further on.
  WordLed code_said{
      not_a_code_lookbehinds() +
      // What it opens or does said right after the word ("codice allarme
      // 9317", "код отключения"), a Cyrillic noun with its case's ending
      // ("код домофона"): group 2.
      // The lock may have its owner after it, as Arabic, Persian and Hebrew
      // put it ("رمز باب العمارة 3917", "קוד דלת הבניין 3917": the code of
      // the building's door).
      R"(((?:\h+(?:)" + lock_nouns_pattern(false) + "|" + open_nouns_pattern() +
      R"()(?:(?<=\p{Cyrillic})\p{Cyrillic}{1,2})?(?![\p{L}\p{M}\p{N}])(?:\h+(?:\p{Arabic}{2,16}|\p{Hebrew}{2,16})(?![\p{L}\p{M}\p{N}]))?)?))" +
      // What it opens after a word for "for", or as one word with "for"
      // as its prefix ("للخزنة", "לכספת").
      R"((?:\h+(?:number|no\.?|nr\.?|#))?(?:\h+(?:)" + for_words_pattern() + R"()\h+[^\n:=：.!?;\d]{1,30}?(?=[\h:=#：])|\h+(?:)" +
      for_prefix_pattern() + R"()[\p{L}\p{M}][^\s:=：.!?;\d]{0,30}(?=[\h:=#：]))?)" + contrast() + R"((\h*[:=#：]\h*|\h+(?:)" +
      is_words_pattern() + R"()\h+(?:now\h+|still\h+)?|\h*(?:[!！\p{So}\x{FE0F}\x{200D}]++\h+)++|\h+/\h+|\h+))" +
      // A keypad's code may hold one capital among its digits ("4B7291",
      // "27К5829").
      "([#*]?\\d++(?:(?:[ -]|\\h-\\h)\\d++){0,5}+[#*]?|\\d{1,4}\\p{Lu}\\d{2,6}|" + said_number_pattern() + ")" +
      R"((?![\p{L}\p{N}]|[.,:/]\d|\h*(?:digits?|characters?|chars?|letters?|numbers?|times?|am|pm|a\.m|p\.m|hrs?|hours?|mins?|minutes?|secs?|seconds?|%|percent|px|mm|cm|km|kg|lbs?|ft|feet|days?|weeks?|months?|years?|people|items?|pages?|rounds?|points?)\b))" +
      "(?(DEFINE)" + number_defines() + ")",
      Led::code};
  // A password's or a PIN's digits keyed one by one after its word ("Kartın
  // şifresi 7 3 0 8", "Passwort: 7-3-0-8"): four to eight single digits
  // (group 3), a word's case ending ("PIN'i") before the join (group 2).
  WordLed keyed_digits{R"((?:['’]\p{L}{1,4})?(\h*[:=：]\h*|\h+(?:)" + is_words_pattern() +
                           R"()\h+|\h+)(\d(?:\h\d){3,7}|\d(?:-\d){3,7})(?![\p{L}\p{N}]|\h\d|-\d))",
                       Led::credential};
  // What a code opens or does, after its word ("allarme", "di
  // disattivazione", "от сигнализации").
  // A noun of a script with cases may carry its case's ending after its
  // preposition ("код от домофона", "код від домофону").
  rx::Regex lock_after = rx::Regex::must("(?i)^(?:\\h+[\\p{L}\\p{M}'’-]{1,12}){0,2}?\\h+(?:" + lock_nouns_pattern(false) + "|" +
                                         open_nouns_pattern() + ")(?:(?<=\\p{Cyrillic})\\p{Cyrillic}{1,2})?" + contrast() + "$");
  // What a code opens, right before its word: "front door ", "voicemail ".
  rx::Regex lock_before = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((?:(?:front|back|side|garage|main)\h+)?(?:door|gate|garage|alarm|safe|lock|lockbox|key\h?box|key\h?safe|keypad|entry|entrance|lobby|elevator|lift|gym|locker|padlock|bike\h+lock|unlock|voicemail|voice\h?mail|sim|phone|iphone|ipad|laptop|bank|atm|debit|credit|apartment|flat|parking|intercom|buzzer|parental)[\h-]+\z)");
  // A passphrase or a wallet's recovery phrase, whose words all go: group
  // 1 the word, group 2 what joins it to the words.
  // The label may stand among the characters of a script written without
  // spaces ("ウォレットの復元フレーズ"), have an aside in brackets of either
  // width, and a note after a dash before its line ends ("Recovery phrase
  // (Ledger) — write on steel plate"), and which of its words a line holds
  // ("wallet words 1-6:").
  rx::Regex phrase_set = rx::Regex::must(
      std::string("(?i)") + R"((?:(?<![\p{L}\p{M}\p{N}])|(?<=[\p{Han}\p{Hiragana}\p{Katakana}\p{Thai}])))" +
      R"(((?:(?:secret|wallet)\h+)?(?:recovery|seed|backup|mnemonic)[\h-]+(?:phrase|words|sentence)|wallet\h+words|mnemonic(?:\h+phrase)?|(?:12|24|twelve|twenty-four)[\h-]words?\h+(?:phrase|seed|recovery\h+phrase|backup(?:\h+phrase)?)|wallet\h+seed|seed|pass[\h-]phrase|passphrase|frase\h+de\h+(?:recuperaci(?:ó|o)n|contrase(?:ñ|n)a)|wiederherstellungsphrase|phrase\h+de\h+r(?:é|e)cup(?:é|e)ration|)" +
      kPhraseWords + ")" +
      kWordEnd + R"((?:\h+(?:part|teil|partie|parte|deel|del|część|часть|частина)\h*\d{1,2})?(?:\h+\d{1,2}\h?[-–]\h?\d{1,2})?(?:\h*[(（][^()（）\n]{0,30}[)）]){0,2}(\h*[:=：]\h*|\h+(?:is|was|ist|est|es)\h+|\h*\R|\h+[-–—]\h+[^\n]{1,60}\R))");
  // A wireless network's key after the network's name ("Network CasaLuna,
  // key 7hG4kP2q") or after a key word of its own ("WPA2 key: x"). Group 1
  // what joins the key word to the value, group 2 the value. A name begins
  // with no dash: "WLAN-Passwort" is one word.
  rx::Regex wifi_named = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((?:(?:wi-?fi|wlan|wireless)\h+)?(?:network|wi-?fi|wlan|ssid|hotspot|router)(?:\h+name)?\h*[:=]?\h*(?:"[^"\n]{1,32}"|'[^'\n]{1,32}'|[^\s,;:/"'|\-–—][^\s,;:/"'|]{0,31})\h*[,;/|]?\h*(?:(?:and|with|its|the)\h+)?(?:key|password|passwort|pass|pw|pwd|passphrase|psk|schl(?:ü|ue)ssel|cl(?:é|e)|clave|senha|code|mdp))" +
      kWordEnd + R"((\h*[:=：]\h*|\h+(?:is|was)\h+|\h+-\h+|\h+))" + kValue);
  rx::Regex wifi_key = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((?:(?:network\h+security|wpa2?(?:-psk)?|wpa3|wep|psk|wireless|wlan|wi-?fi|network|hotspot)[\h-]+(?:key|passphrase|schl(?:ü|ue)ssel|cl(?:é|e)|clave|chave))" +
      // The key's word first, as the Romance languages put it ("clé WPA de
      // la box :", "clave del wifi de casa:", "chiave WPA2 del router").
      R"(|(?:cl(?:é|e)|clave|chave|chiave)\h+(?:(?:du|de\h+la|de|del|da|do|della)\h+)?(?:wpa[23]?|wep|wi-?fi|wlan)(?:\h+(?:du|de\h+la|de|del|da|do|della|dello|de\h+mi|de\h+ma|di)\h+[\p{L}\p{N}_-]{1,20})?))" +
      kWordEnd + R"((\h*[:=：]\h*|\h+(?:is|was)\h+|\h+-\h+|\h+))" + kValue);
  // An identity number after its word: group 1 a social security word,
  // group 2 a national insurance word, group 3 a passport word, group 4
  // another identity document's word, group 5 the words that stand between
  // it and its number (whose it is, what it is for: "codice fiscale di
  // nonna Pina:", "CPF da Júlia pro cadastro", or after a colon the word
  // for its number: "Passport: current number …"), group 6 the number. The
  // word for "number" may follow the word ("licence no.", "Führerschein-Nr."),
  // and the number may stand on the next line below "word:" or be a
  // setting's quoted value ("cpf": "..."). A question that names the
  // document is answered by the number after it on its line or the next
  // ("her SSN? 536-80-4398", "seu CPF?\n529.982.247-25"); a dash of any
  // length or a slash between spaces joins them too ("ταυτότητα — ΑΚ
  // 123456", "PPS / 1234567TW").
  rx::Regex id_said = rx::Regex::must(
      std::string("(?i)") + R"((?:(?<![\p{L}\p{M}\p{N}])|(?=[\x{3040}-\x{9FFF}])(?<=[\p{Han}\p{Hiragana}\p{Katakana}])))" +
      R"((?:(ssn|social\h+security(?:\h+card)?|soc\.?\h*sec\.?|ss#|itin)|(national\h+insurance|ni(?=\h+(?:number|no\b))|nino)|()" + kPassportWords + R"()|(dni|(?-i:NIE|NIF)|cpf|bsn|pesel|nhs|nric|hkid|curp|c(?:é|e)dula|national\h+(?:id|identity)(?:\h+card)?|identity\h+card|id\h+card|id-?(?:картка|картки|карта|карты|карточка|kaart|kortti|karte|karta|kartı|kártya)|identity(?=\h+(?:number|no\b))|personal\h+id|(?:personal)?ausweis(?:nummer)?|carte\h+d'identit(?:é|e)|carte\h+vitale|codice\h+fiscale|steuer-?id|steueridentifikationsnummer|sozialversicherungsnummer|tax\h+id|tax\h+file|medicare|driver'?s\h+licen[cs]e|driving\h+licen[cs]e|licen[cs]e(?=[\h-]*(?:no\b|nr\b|number|#|n°|nº))|(?-i:)" + std::string(kCapitalIdWords) + R"(|NAS)|身份证|マイナンバー|주민등록번호|)" + identity_words_pattern() + R"()))" +
      R"((?:(?<=(?i:no|nr))\.)?(?:\h+\(?(?-i:[A-Z]{2})\)?(?=[\h:#-])|\h*[(（][^()（）\n]{1,30}[)）])?(?:(?:\h*|[-_])(?:number|no\.?|num\.?|nr\.?|nº|n°|n\.º|n\.°|n\.(?=[\h:：])|#|id|n(?:ú|u)mero|num(?:é|e)ro|nummer|numer|numarası|száma|číslo|номер|αριθμός|رقم|מספר|नंबर|संख्या|নম্বর|หมายเลข|số|nomor|番号|号码|號碼|号|번호))?(?:\h*[(（][^()（）\n]{1,30}[)）])?)" +
      R"(((?:\h*[:：])?(?:,?\h+[^\s\d:：=#.!?;,"«»“”()]{1,24}){1,8}?)??(?:\h*[(（][^()（）\n]{1,40}[)）])?(?:\h*[:：]?\h*(?:number|no\.|nr\.|nº|n°|#))?)" +
      R"((?:\h*[:：]\h*\R\h*|\h*\R\h*(?:nummer|number|no\.|nr\.|nº|n°|№)\h*[:：]?\h*|["')）]?\h*[:#=：]\h*["']?|\h*[?？؟\x{37E}]\h*(?:\R\h*)?|\h+(?:is|was|es|era|est|ist|war|lautet|luidt|é|è|är|er|je|jest|este|ir|yra|это|είναι|adalah|là)\h+|\h*[-–—]\h*|\h+/\h+|\h+|(?<=[^\x00-\x7F])))" +
      R"(((?-i:(?:[A-ZΑ-Ω]{1,3}[ .-]?)?\d++(?:(?:[ ./-]|\h?[–—]\h?)\d++){0,7}+(?:[ .-]?[A-Z](?![A-Za-z0-9]))?|[A-Z]{1,8}\d[A-Z0-9]*+|\d++[A-Z][A-Z0-9]*+)))" + kWordEnd);
  // A document given as its series and its number ("Паспорт: серия 45 17
  // номер 839204", "dowód osobisty seria ABC numer 123456", "CI seria RX
  // nr. 123456"): after the document's word in its clause (group 1 set
  // for a passport's), the series' word and the series (group 2), the
  // number's word and the number (group 3).
  rx::Regex id_series = rx::Regex::must(
      std::string("(?i)") + kWordStart + "(?:(" + kPassportWords + ")|(?-i:CI|" + kCapitalIdWords + ")|buletin|dowód|dowodu|" +
      identity_words_pattern() + R"()(?![\p{L}\p{M}\p{N}])[^\n.;!?]{0,40}?(?<![\p{L}\p{M}])(?:серия|серии|серію|серія|seria|série|serie|series|sorozat|ser\.)\h*[:№#]?\h*((?-i:[A-Z]{1,3})|\d{2}\h?\d{2}|\d{2,4})\h*,?\h*(?:и\h+|i\h+|and\h+|e\h+)?(?:номер|номера|№|nr\.?|no\.?|n°|nº|number|numer|número|numéro|numero|nummer|szám|číslo)\h*[:№#.]?\h*(\d{6,9})(?![\p{L}\p{N}]))");
  // A document's series and number named together and given as one run
  // ("Паспорт: серия и номер 45 12 634817", "seria i numer dowodu ABC
  // 123456"): the document named before the words in their clause, or
  // right after them. Group 1 set for a passport's, group 2 the series
  // and the number.
  rx::Regex id_series_number = rx::Regex::must(
      std::string("(?i)") + kWordStart + "(?:(" + kPassportWords + ")|(?-i:CI|" + kCapitalIdWords + ")|buletin|dowód|dowodu|" +
      identity_words_pattern() + R"()(?![\p{L}\p{M}\p{N}])[^\n.;!?]{0,40}?)" + kSeriesAndNumber + kSeriesNumberValue);
  rx::Regex series_number_id = rx::Regex::must(
      std::string("(?i)") + kSeriesAndNumber + R"(\h+(?:()" + kPassportWords + ")|(?-i:CI|" + kCapitalIdWords + ")|buletinului|dowodu(?:\\h+osobistego)?|" +
      identity_words_pattern() + R"()(?![\p{L}\p{M}\p{N}]))" + kSeriesNumberValue);
  // An identity number said before its word: "BNCPNI39M52F205Y (codice
  // fiscale)", "483.719.256-46 é o CPF da Júlia", "X1234567L – mi NIE".
  // Group 1 the number.
  rx::Regex id_before = rx::Regex::must(
      std::string(R"((?=[A-Z0-9Α-Ω])(?<![\p{L}\p{N}./+-])((?:[A-ZΑ-Ω]{1,3}[ .-]?)?\d++(?:[ ./-]\d++){0,7}+(?:[ .-]?[A-Z](?![A-Za-z0-9]))?|[A-Z]{1,8}\d[A-Z0-9]*+|\d++[A-Z][A-Z0-9]*+)(?![\p{L}\p{N}]))") +
      R"((?i:\h*\(\h*|\h*[-–—,:=]\h*(?:(?:to|this\h+is|it's|that's|это|це|c'est|das\h+ist|es|é|è|ist|is)\h+)?|\h+(?:is|was|es|est|ist|é|è|är|er|on|je|jest|to|это|це|είναι|là|adalah|ni|olup|)"
      R"(זה|זו|זאת|הוא|היא|هذا|هذه|هو|هي)\h+))" +
      R"((?i:(?:my|the|his|her|our|their|mein|meine|meiner|die|der|das|sein|seine|ihr|ihre|mon|ma|son|sa|le|la|l'|mi|su|el|meu|minha|o|a|seu|sua|il|lo|mio|mia|suo|mijn|de|het|zijn|haar|min|mitt|hans|hennes|mój|moja|moje|jego|jej|мой|моя|мой|его|её|μου|το|ο|η)\h+){0,2})" +
      R"((?i:(?:(?:number|numéro|número|numero|numer|nummer|номер|رقم|מספר|số|nomor|αριθμός|číslo|n°|nº)\h+(?:(?:de|of|do|da|del|di|du|d')\h*)?)?(?:)" +
      std::string(kPassportWords) + "|(?-i:" + kCapitalIdWords + ")|" + identity_words_pattern() +
      R"()(?:[\h-]*(?:number|no\.?|nr\.?|nummer|numéro|número|numero|номер|番号|号码|號碼|号|번호|नंबर|หมายเลข|số))?))" + kWordEnd);
  // A table's or a setting's heading that names an identity document
  // ("CPF", "Passport No.", "codice_fiscale", "NHS number").
  rx::Regex id_heading = rx::Regex::must(
      std::string(R"((?i)^\W*(?:[\p{L}\p{N}]+[°º.]?[\h_-]+){0,2}(?:)") + kPassportWords + "|(?-i:" + kCapitalIdWords + ")|" +
      identity_words_pattern() + R"()(?:[\h_.-]*(?:number|no\.?|nr\.?|num|#|id|nummer|numéro|número|numero|numer|номер|番号|号码|號碼|号|번호))?\W*$)");
  // An identity document's word among the other characters of a script
  // written without spaces, with the word for its number after it.
  rx::Regex glued_id = rx::Regex::must(
      "(?:" + glued_identity_words_pattern() +
      R"(|パスポート|旅券|护照|護照|หนังสือเดินทาง)(?:番号|号码|號碼|号|หมายเลข)?)");
  // Identity numbers in their own shapes, taken when their word is near: a
  // social security number without dashes, a national insurance number.
  rx::Regex ssn_plain = rx::Regex::must(R"((?=\d)\b\d{3}[ .]?\d{2}[ .]?\d{4}\b)");
  rx::Regex nino = rx::Regex::must(R"((?i)\b[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z]\h?\d{2}\h?\d{2}\h?\d{2}\h?[A-D]\b)");
  // A security question's answer: after "security answer", after "answer"
  // below a security question, or after the question itself. Each match
  // ends where the answer begins.
  rx::Regex security_answer = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((?:(?:security|secret)\h+(?:question\h+)?answers?|answer\h+to\h+(?:the\h+|my\h+|your\h+)?security\h+question)(?:\h*\([^)\n]{0,30}\))?(?:\h*[:=：]\h*|\h+-\h+|\h+(?:is|was)\h+))");
  // A security question named in any language of the table ("Security
  // Q", "Kennwortfrage"), the question, and the answer after the answer's
  // word or, on the question's line, after "=" ("Geburtsort der Mutter =
  // …"): the question stays readable.
  rx::Regex security_qa = rx::Regex::must(
      "(?i)(?:" + security_question_pattern() + R"()s?(?![\p{L}\p{M}\p{N}])(?:[^\n]{0,160}?(?:\R[^\n]{0,160}?)?(?<![\p{L}\p{M}\p{N}])(?:)" +
      answer_words_pattern() + R"(|a)\h*[:=：]|\h*[:：][^\n]{1,160}?(?<=[\p{L}\p{M}\p{N}?)])\h+=)\h*)");
  // The question in brackets after its word, then the answer
  // ("Sicherheitsfrage (erstes Haustier): Bello", "秘密の質問（…）：…").
  rx::Regex security_bracketed = rx::Regex::must(
      "(?i)(?:" + security_question_pattern() + R"(|security\h+q)s?\h*[(（][^()（）\n]{1,80}[)）]\h*[:=：]\h*)");
  // A watchword or an answer named by a word of its own in scripts
  // without spaces ("合言葉：…", "密保答案：…", "보안 답변: …"): its value
  // is words, not a password's shape.
  rx::Regex security_watchword = rx::Regex::must(
      R"((?:合言葉|合い言葉|秘密の答え|質問の答え|密保答案|安全问题答案|安全問題答案|보안\h*(?:질문\h*)?답변|비밀\h*답변)\h*[:=：]\h*)");
  // Group 1 the question, group 2 what joins it to the answer.
  rx::Regex security_asked = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((mother'?s\h+maiden\h+name|maiden\h+name|(?:name\h+of\h+(?:my|your|the)\h+)?first\h+pet(?:'?s\h+name)?|first\h+car|first\h+school|childhood\h+(?:best\h+)?friend|childhood\h+nickname|favou?rite\h+teacher|city\h+(?:where\h+)?(?:you|i)\h+(?:were|was)\h+born(?:\h+in)?|street\h+(?:you|i)\h+grew\h+up\h+on))" +
      R"((\h*\?\h*(?:(?:answer|a)\h*[:=]\h*)?|\h*[:=：]\h*|\h+(?:is|was)\h+))");
};

const Joins& pats() {
  static const Joins p;
  return p;
}

// Whether the word before `at` is a possessive ("my pass", "our wifi").
bool possessive_before(std::string_view text, size_t at) {
  size_t e = at;
  while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  size_t b = e;
  while (b > 0 && ascii_alpha(text[b - 1])) --b;
  static constexpr std::string_view kMine[] = {"my", "your", "our", "his", "her", "their"};
  return b < e && listed(kMine, text.substr(b, e - b));
}

// Whether the value of a credential_spoken match is the secret. After ":"
// or "=" it is, but for "wifi", which names other things too ("Wi-Fi:
// Connected") and needs a plain value that ends its clause. After a dash
// it must look like a secret (window titles join words with dashes). After
// "is" or "was" it is judged as said_secret judges, "wifi" taking a plain
// value only after a possessive ("my wifi is bluebird", not "the wifi is
// slow").
bool spoken_secret(std::string_view text, const rx::Match& m) {
  std::string word = text::to_lower(m.group(text, 1));
  const bool weak = word == "wifi" || word == "wi-fi";
  const std::string sep(text::trim(m.group(text, 2)));
  const std::string_view raw = m.group(text, 3);
  const size_t after = m.groups[3]->second;
  if (sep == ":" || sep == "=" || sep == "：") return !weak || looks_like_secret(raw) || plain_value(text, raw, after);
  if (sep == "-" || sep == "–" || sep == "—") return looks_like_secret(raw);
  if (looks_like_secret(raw)) return true;
  if (weak && !possessive_before(text, m.groups[1]->first)) return false;
  return plain_value(text, raw, after);
}

}  // namespace

// Whether the value said after a credential word and "is" or "was" is the
// credential: it looks like one, or it is a password's and the clause ends
// with it ("my password is sunshine.") without describing it.
bool said_secret(std::string_view text, const rx::Match& m) {
  const std::string_view raw = m.group(text, 2);
  if (looks_like_secret(raw)) return true;
  if (!listed(kPasswordWords, m.group(text, 1))) return false;
  return plain_value(text, raw, m.groups[2]->second);
}

const rx::Regex& credential_said() { return pats().credential_said; }

// Whether a join, trimmed, is an exclamation or an emoji ("!!", "🎉"),
// which joins a word to its value as a space does.
bool emphasis_join(std::string_view t) {
  size_t i = 0;
  const int32_t c = t.empty() ? -1 : text::decode_next(t, i);
  return c == '!' || c == 0xFF01 || (c >= 0 && (U_GET_GC_MASK(c) & U_GC_SO_MASK));
}

// Whether a join, trimmed, is a comma of any script.
bool comma_join(std::string_view t) {
  return t == "," || t == "\xef\xbc\x8c" || t == "\xe3\x80\x81" || t == "\xd8\x8c";  // ",", "，", "、", "،"
}

// Whether a clause ends at `at`, perhaps after spaces: the text or its
// line ends, a sign closes or sets off the clause, or a script without
// spaces goes on ("739204입니다", "739204です").
bool clause_ends_after(std::string_view text, size_t at) {
  while (at < text.size() && space_or_tab(text[at])) ++at;
  if (at == text.size() || std::string_view(".,;!?()[]-\r\n").find(text[at]) != std::string_view::npos) return true;
  size_t i = at;
  const int32_t c = text::decode_next(text, i);
  return unspaced_letter(c) || (c >= 0xAC00 && c <= 0xD7A3) || std::u32string_view(U"，。、；！？（–—").find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

void code_phrase_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  const auto ids = uuid_spans(text);
  for (const auto& m : P.code_apposed.find_all(text)) {
    const std::string_view code = m.group(text, 1);
    if (!P.code_apposed_word.search(view_of(text, chars_back(text, m.begin, 64), m.begin))) continue;
    // "the code, 2024, was rewritten": a year there is when.
    if (year_digits(code)) continue;
    if (!overlaps(ids, m.groups[1]->first, m.groups[1]->second)) spans.push_back({"one_time_code", m.groups[1]->first, m.groups[1]->second, 0});
  }
  for (const rx::Regex* re : {&P.code_set, &P.code_use, &P.code_yours})
    for (const auto& m : re->find_all(text)) {
      const auto [s, e] = *m.groups[1];
      if (!overlaps(ids, s, e)) spans.push_back({"one_time_code", s, e, 0});
    }
  for (const auto& m : P.code_before_word.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    // A year said of what a code is ("2023 was the year of code").
    const std::string_view code = m.group(text, 1);
    if (year_digits(code)) continue;
    if (!code_value(code)) continue;
    if (m.groups[2]) {
      const auto id = P.id_words_at.find(text, m.groups[2]->first);
      if (id && id->begin == m.groups[2]->first) continue;
    }
    if (m.groups[3] && !compound_code_word(m.group(text, 3))) continue;
    // "1430 on the code review": a word after it that makes it another thing.
    static constexpr std::string_view kCodeOf[] = {"review", "reviews", "base", "of", "smell", "editor", "block", "red", "freeze"};
    size_t after = m.end;
    while (after < text.size() && space_or_tab(text[after])) ++after;
    size_t word_end = after;
    while (word_end < text.size() && ascii_alpha(text[word_end])) ++word_end;
    if (about_a_credential(text::to_lower(view_of(text, after, word_end))) ||
        listed(kCodeOf, text::to_lower(view_of(text, after, word_end))))
      continue;
    if (!overlaps(ids, s, e)) spans.push_back({"one_time_code", s, e, 0});
  }
  {
    // Tried only where a digit follows on the word's line or the next.
    const std::function<bool(size_t)> digit_near = [&](size_t end) {
      for (size_t i = end, lines = 0; i < text.size() && i < end + 160; ++i) {
        if (text[i] == '\n' && ++lines == 2) return false;
        if (ascii_digit(text[i])) return true;
      }
      return false;
    };
    const auto take = [&](const rx::Match& m) {
      const auto word = credential_word(m.group(text, 1));
      if (!word || !word->once) return;
      const std::string_view code = m.group(text, 3);
      if (year_digits(code)) return;
      const auto [s, e] = *m.groups[3];
      // With words between, the code ends its clause, as a service's
      // message puts it: "auf Seite 1234 erklärt" counts pages.
      if (!text::trim(m.group(text, 2)).empty() && !clause_ends_after(text, e)) return;
      // Many words, or an amount among them, join the code only by a sign
      // or a word: "über 86,40 EUR an Konto 12345678" names an account.
      const std::string_view between = m.group(text, 2);
      const bool bare = text::trim(view_of(text, m.groups[2]->second, s)).empty();
      size_t words = 0;
      for (size_t i = 0; i < between.size(); ++i) words += !space_or_tab(between[i]) && (i == 0 || space_or_tab(between[i - 1]));
      if (bare && (decimal_digits(between) > 0 || words > 5)) return;
      if (!overlaps(ids, s, e)) spans.push_back({"one_time_code", s, e, 0});
    };
    size_t next = 0;
    for (std::optional<rx::Match> found; (found = P.code_for.next_from(text, next, digit_near));) {
      next = found->groups[1]->second;
      take(*found);
    }
    for (const auto& m : P.glued_code_for.find_all(text)) take(m);
  }
  for (const auto& m : P.code_before_suffix.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    const std::string_view code = m.group(text, 1);
    if (year_digits(code)) continue;
    if (code_value(code) && !overlaps(ids, s, e)) spans.push_back({"one_time_code", s, e, 0});
  }
  for (const auto& m : P.security_card_entry.find_all(text))
    spans.push_back({"credential_assignment", m.groups[1]->first, m.groups[1]->second, 0});
  for (const auto& m : P.card_back.find_all(text)) spans.push_back({"credential_assignment", m.groups[1]->first, m.groups[1]->second, 0});
  for (const auto& m : P.code_opens.find_all(text)) spans.push_back({"credential_assignment", m.groups[1]->first, m.groups[1]->second, 0});
  if (P.opens_after_phrase.search(text))
    for (const auto& m : P.code_opens_after.find_all(text))
      spans.push_back({"credential_assignment", m.groups[1]->first, m.groups[1]->second, 0});
}

void said_spans(std::string_view text, const std::vector<size_t>& code_starts, std::vector<Found>& spans) {
  const auto& P = pats();
  for (const rx::Regex* re : {&P.credential_spoken})
    for (const auto& m : re->find_all(text)) {
      if (!spoken_secret(text, m)) continue;
      const std::string_view value = said_core(m.group(text, 3));
      const auto s = static_cast<size_t>(value.data() - text.data());
      if (marker_at(text, s) || std::binary_search(code_starts.begin(), code_starts.end(), s)) continue;
      size_t e = s + value.size();
      // "creds: ann / s3cret": the name and the secret both go.
      const std::string_view rest = text.substr(m.groups[3]->second);
      bool second_found = false;
      if (auto more = P.second_value.find(rest)) {
        const std::string_view second = said_core(more->group(rest, 1));
        if (!second.empty()) {
          e = static_cast<size_t>(second.data() - text.data()) + second.size();
          second_found = true;
        }
      }
      // A login is a secret with its password beside it ("login for the
      // portal: ann.lee / s3cret"); a name alone is not.
      const std::string word = text::to_lower(m.group(text, 1));
      if (word.starts_with("log") && word.find('/') == std::string::npos && !second_found) continue;
      if (e > s) spans.push_back({"credential_assignment", s, e, 0});
    }
}

void spelled_spans(std::string_view text, std::vector<Found>& spans) {
  // The word, at most a few words of what it is for, a join (a sign, a
  // dash or the language's "is"), then four characters or more each set
  // apart by one space ("G a t t o 9 9"), letters and digits among them.
  static const WordLed spelled{
      R"((?:\h+[^\n:=：]{1,40}?)?(?:\h*[:=：]|\h*[-–—]|\h+(?:)" + is_words_pattern() +
          R"())\h+((?:[\p{L}\p{N}!#$%&*@?+]\h){3,31}[\p{L}\p{N}!#$%&*@?+])(?![\p{L}\p{M}\p{N}]|\h[\p{L}\p{N}](?:\h|$)))",
      Led::credential};
  // Only a line that holds such a run is read: four single characters
  // with one space between each.
  auto single = [&](size_t i) {
    return i < text.size() && static_cast<unsigned char>(text[i]) > ' ' && static_cast<unsigned char>(text[i]) < 0x80 &&
           (i == 0 || text[i - 1] == ' ') && (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n');
  };
  size_t done = 0;  // lines before it were read
  for (size_t i = 0; i + 6 < text.size(); ++i) {
    if (i < done || !single(i) || !single(i + 2) || !single(i + 4) || !single(i + 6)) continue;
    const size_t ls = line_start(text, i);
    const size_t nl = text.find('\n', i);
    const size_t le = nl == std::string_view::npos ? text.size() : nl;
    done = le;
    const std::string_view line = view_of(text, ls, le);
    for (const auto& m : spelled.find_all(line)) {
      const auto [s, e] = *m.groups[2];
      const std::string_view v = view_of(line, s, e);
      if (std::none_of(v.begin(), v.end(), ascii_alpha) && std::none_of(v.begin(), v.end(), ascii_digit)) continue;
      if (!marker_at(text, ls + s)) spans.push_back({"credential_assignment", ls + s, ls + e, 0});
    }
  }
}

void said_before_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  // Each of its words holds one of these.
  if (!text::ascii_icontains(text, "pass") && !text::ascii_icontains(text, "pin") && !text::ascii_icontains(text, "pw")) return;
  for (const auto& m : P.said_before.find_all(text)) {
    const std::string_view value = said_core(m.group(text, 1));
    if (value.empty() || listed(kSaidAbout, value) || listed(kNotAValue, value)) continue;
    const auto s = static_cast<size_t>(value.data() - text.data());
    if (marker_at(text, s)) continue;
    spans.push_back({"credential_assignment", s, s + value.size(), 0});
  }
}

// The words of a recovery phrase from `from`: lower-case words of three to
// eight letters, perhaps numbered ("1. abandon 2) ability"), across commas
// and line breaks but not a blank line, at most 24 of them. Gives their
// span and their number.
std::pair<Range, size_t> phrase_words(std::string_view text, size_t from, size_t* lead_end) {
  size_t i = from, first = std::string_view::npos, last = from, n = 0;
  if (lead_end) *lead_end = from;
  int32_t run_script = 0;  // Latin, a script without cases, or which block of a cased one
  while (i < text.size() && n < 24) {
    size_t j = i;
    int breaks = 0;
    while (j < text.size() && (space_or_tab(text[j]) || text[j] == ',' || text[j] == '\r' || text[j] == '\n' ||
                               text.substr(j, 3) == "\xe3\x80\x80")) {
      if (text[j] == '\xe3') {
        j += 3;
        continue;
      }
      breaks += text[j++] == '\n';
    }
    if (breaks >= 2) break;
    size_t k = j;
    while (k < text.size() && ascii_digit(text[k])) ++k;
    if (k > j) {
      if (k - j > 2 || k == text.size() || !(text[k] == '.' || text[k] == ')' || text[k] == ':' || space_or_tab(text[k])))
        break;
      i = text[k] == '.' || text[k] == ')' || text[k] == ':' ? k + 1 : k;
      continue;
    }
    // The word lists of other languages have accents ("ámbar", "élève")
    // and scripts without cases, whose words may be one character long.
    size_t w = j, chars = 0;
    bool cased = false, upper = false;
    while (w < text.size()) {
      size_t after = w;
      const int32_t c = text::decode_next(text, after);
      if (!text::is_alpha(c)) break;
      upper = upper || text::is_upper(c);
      cased = cased || text::is_cased(c);
      ++chars;
      w = after;
    }
    if (upper || chars < (cased ? 3u : 1u) || chars > 8) break;
    // A phrase's words are of one script: a line of another after it (a
    // note in Hebrew below an English phrase) is no part of it.
    {
      size_t at = j;
      const int32_t c = text::decode_next(text, at);
      const int32_t script = c < 0x250 || (c >= 0x1E00 && c < 0x1F00) ? 0 : !cased ? 1 : 2 + (c >> 8);
      if (n > 0 && script != run_script) break;
      run_script = script;
    }
    if (w < text.size() && !(std::isspace(static_cast<unsigned char>(text[w])) || text[w] == ',' || text[w] == '.' ||
                             text[w] == ';' || text.substr(w, 3) == "\xe3\x80\x80"))
      break;
    if (first == std::string_view::npos) {
      first = j;
      if (lead_end) *lead_end = j;
    }
    last = w;
    ++n;
    i = w;
  }
  if (first == std::string_view::npos) {
    if (lead_end) *lead_end = i;
    return {{from, from}, 0};
  }
  return {{first, last}, n};
}

bool says_numbers(std::string_view from);

// Whether the numbers in a phrase's run count up one by one from its
// first, twelve or more of them ("13 oyster 14 glide … 24 wander").
static bool counted_up(std::string_view run) {
  int prev = -1, count = 0;
  for (size_t i = 0; i < run.size();) {
    if (!ascii_digit(run[i])) {
      ++i;
      continue;
    }
    int v = 0;
    while (i < run.size() && ascii_digit(run[i])) v = v * 10 + (run[i++] - '0');
    if (prev >= 0 && v != prev + 1) return false;
    prev = v;
    ++count;
  }
  return count >= 12;
}

// Whether the words of `run` may be a phrase's: none a sentence's or a
// number said as a word, no letter of a script without cases, and few of
// them said twice.
static bool phrase_like(std::string_view run, size_t n) {
  bool words_only = true;
  std::set<std::string_view> distinct;
  text::each_alnum_word(run, [&](std::string_view w) {
    distinct.insert(w);
    if (listed(kSentenceWords, w) || (words_only && says_numbers(run.substr(offset_in(run, w))))) words_only = false;
    size_t i = 0;
    while (words_only && i < w.size()) {
      const int32_t c = text::decode_next(w, i);
      if (text::is_alpha(c) && !text::is_cased(c)) words_only = false;
    }
  });
  return words_only && distinct.size() * 4 >= n * 3;
}

// A wallet's recovery phrase with no label it can be known by (a label
// with an aside or a note after it, one half of a phrase in a note of its
// own): lines that hold a phrase's words and nothing else (but a short
// label before a colon), twelve or more of them, in small letters of a
// cased script and none of them a sentence's. Each line is read from its
// start once; a phrase's lines are passed over with it.
static void bare_phrase_spans(std::string_view text, std::vector<Found>& spans) {
  // The phrase that begins at `from` in the line that ends at `nl`, if its
  // words are a phrase's; where the text reads on after it.
  // A label may say which of a phrase's words its line holds ("7-12 (same
  // order): "): then as many words as it counts, six or more, are a part.
  // A label that names the phrase and one of its parts by number ("seed
  // deel 1", "Teil 2/2 der Wiederherstellungsphrase"): a half or a third
  // of a phrase, six or eight words, is a part.
  static constexpr size_t kNumberedPart = 1000;
  // The last reading over the whole text, and where its numbers before
  // the first word ended: a run of numbers ("1 2 1 2 ...") is crossed
  // once, not again from each of its numbers.
  size_t read_from = std::string_view::npos, read_lead = 0;
  std::pair<Range, size_t> read{};
  auto words_from = [&](size_t from) -> std::pair<Range, size_t> {
    if (read_from != std::string_view::npos && from > read_from && from < read_lead)
      return read.second == 0 ? std::pair<Range, size_t>{{from, from}, 0} : read;
    read = phrase_words(text, from, &read_lead);
    read_from = from;
    return read;
  };
  auto take = [&](size_t from, size_t nl, bool counted, size_t part = 0) -> size_t {
    // A counted part is the words of its own line, whatever follows it.
    const auto [span, n] = part != 0 ? phrase_words(text.substr(0, nl), from) : words_from(from);
    size_t tail = span.second;
    while (tail < text.size() && (space_or_tab(text[tail]) || text[tail] == '.' || text[tail] == '\r')) ++tail;
    // A list's items are set apart by commas; a phrase's words are not.
    const bool of_part = part == kNumberedPart ? n == 6 || n == 8 : part != 0 && n == part;
    if ((n < 12 && !of_part) || span.first >= nl || !(tail == text.size() || text[tail] == '\n') || marker_at(text, span.first) ||
        view_of(text, span.first, span.second).find(',') != std::string_view::npos)
      return std::string_view::npos;
    const std::string_view run = view_of(text, span.first, span.second);
    if (counted && !counted_up(view_of(text, from, span.second))) return std::string_view::npos;
    // A phrase is drawn at random: a word said over and over is no
    // phrase ("word word word ...", a test line, a chant).
    if (!phrase_like(run, n)) return std::string_view::npos;
    spans.push_back({"recovery_phrase", span.first, span.second, 0});
    return tail == text.size() ? tail : tail + 1;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    size_t lead = at;
    while (lead < nl && space_or_tab(text[lead])) ++lead;
    // Or after a label that ends in a colon, perhaps with an aside ("Teil
    // 2 (13–24): ", "frase semilla de la billetera (24 palabras, en
    // orden): ", "后12个："): a phrase's words hold no colon.
    size_t part = 0;
    if (lead < nl) {
      const std::string_view head = view_of(text, lead, std::min(nl, chars_ahead(text, lead, 80)));
      size_t label_end = std::string_view::npos;
      if (const size_t colon = head.find(": "); colon != std::string_view::npos) {
        label_end = colon;
        lead += colon + 2;
      } else if (const size_t wide = head.find("\xef\xbc\x9a"); wide != std::string_view::npos) {
        label_end = wide;
        lead += wide + 3;
      }
      // Which words the label counts: a range that splits a phrase of 12
      // or 24 words into like parts ("1-6", "13–24").
      static const rx::Regex range = rx::Regex::must(R"((?<![\d.,/:-])(\d{1,2})\h?(?:-|–)\h?(\d{1,2})(?![\d.,/:]))");
      // The rest of the label, its asides and numbers set aside, names
      // nothing, or names the words or the part ("Teil 2", "palabras").
      static const rx::Regex label_rest = rx::Regex::must(
          R"((?i)^\h*(?:(?:(?:[\p{L}\p{M}]+\h+){0,2}?)(?:words?|wörter|worte|mots|palabras|parole|palavras|woorden|ord|ordene|)"
          R"(sanat|słowa|slova|слова|λέξεις|kelimeler|szavak|cuvinte|kata|từ|part|teil|parte|partie|deel|del|osa|część|část|)"
          R"(часть|частина|μέρος|kısım|rész|seed|phrase|wallet|recovery|backup|mnemonic)(?:\h+[\p{L}\p{M}]+)?)?\h*$)");
      if (label_end != std::string_view::npos)
        if (const auto r = range.find(head.substr(0, label_end))) {
          const int a = std::stoi(std::string(r->group(head, 1))), b = std::stoi(std::string(r->group(head, 2)));
          const int size = b - a + 1;
          std::string rest;
          int depth = 0;
          for (size_t i = 0; i < label_end; ++i) {
            const char c = head[i];
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (i >= r->begin && i < r->end) continue;
            if (depth == 0 && c != ')' && !ascii_digit(c)) rest += c;
          }
          if (a >= 1 && b <= 24 && size >= 6 && (a - 1) % size == 0 && label_rest.search(rest)) part = static_cast<size_t>(size);
        }
      static const rx::Regex phrase_noun = rx::Regex::must(
          R"((?i)(?<![\p{L}\p{M}])(?:seed|seedphrase|mnemonic|recovery|wallet|phrase|frase|semilla|semente|herstelzin|)"
          R"(wiederherstellungsphrase|seed-phrase|сид-фраза|фраза)(?![\p{L}\p{M}]))");
      static const rx::Regex numbered_part = rx::Regex::must(
          R"((?i)(?<![\p{L}\p{M}])(?:part|teil|deel|parte|partie|del|osa|część|část|часть|частина|μέρος|kısım|rész|half|helft|hälfte|)"
          R"(moitié|mitad|metà|metade)\h*[1-4](?:\h*(?:/|of|van|von|de|di|av|z|из|sur|su)\h*[2-4])?(?![\p{N}]))");
      if (part == 0 && label_end != std::string_view::npos && phrase_noun.search(head.substr(0, label_end)) &&
          numbered_part.search(head.substr(0, label_end)))
        part = kNumberedPart;
    }
    while (lead < nl && space_or_tab(text[lead])) ++lead;
    const bool may = lead < nl && (ascii_digit(text[lead]) || (text[lead] >= 'a' && text[lead] <= 'z') ||
                                   static_cast<unsigned char>(text[lead]) >= 0xC0);
    if (may)
      if (const size_t next = take(lead, nl, false, part); next != std::string_view::npos) {
        at = next;
        continue;
      }
    // A numbered phrase after other words of its line, as a listing joins
    // a note's lines: its numbers counting up mark it.
    // Its first number is followed by the next one up, which is looked for
    // before its words are read: the search for it crosses each stretch
    // without digits once.
    auto counts_on = [&](size_t k) {
      size_t i = k;
      long v = 0;
      while (i < text.size() && ascii_digit(text[i]) && i - k < 9) v = v * 10 + (text[i++] - '0');
      if (i < text.size() && ascii_digit(text[i])) return true;
      while (i < text.size() && !ascii_digit(text[i])) ++i;
      if (i == text.size()) return false;
      const size_t j = i;
      long w = 0;
      while (i < text.size() && ascii_digit(text[i]) && i - j < 9) w = w * 10 + (text[i++] - '0');
      return (i < text.size() && ascii_digit(text[i])) || w == v + 1;
    };
    size_t next = std::string_view::npos;
    for (size_t k = lead + 1; k < nl && next == std::string_view::npos; ++k)
      if (ascii_digit(text[k]) && space_or_tab(text[k - 1]) && counts_on(k)) next = take(k, nl, true);
    at = next != std::string_view::npos ? next : nl + 1;
  }
}


// A part of a secret given in a note of its own, after a label that says it
// goes on from another ("... continua:", "part 2 ->", "and the last four:",
// "zweiter Teil:"), ending its line: four or more of a phrase's words, or
// a value of a password's own shape. And the first part of a phrase after
// a label that names it, cut short by an ellipsis ("sugar method canyon
// ribbon eager olive ..."): the words before it.
static void continued_part_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex continued = rx::Regex::must(
      R"((?im)^\h*(?:((?:\.\.\.|…)\h*(?:[\p{L}]{2,14}\.?)?)|(?:(?:and|und|et|e|y|и|και)\h+)?(?:()"
      R"((?:the\h+)?(?:last|final|remaining|next|other)\h+(?:\d{1,2}|two|three|four|five|six|eight|twelve)(?:\h+words)?|)"
      R"((?:die\h+)?(?:letzten|restlichen|nächsten|übrigen)\h+(?:\d{1,2}|zwei|drei|vier|fünf|sechs|acht|zwölf)(?:\h+(?:wörter|worte))?|)"
      R"((?:les\h+)?(?:\d{1,2}|deux|trois|quatre|cinq|six|huit|douze)\h+(?:derniers|suivants|autres)(?:\h+mots)?|)"
      R"((?:gli\h+|le\h+)?(?:ultim[ei]|altr[ei])\h+(?:\d{1,2}|due|tre|quattro|cinque|sei|otto|dodici)(?:\h+parole)?|)"
      R"((?:los\h+|las\h+|os\h+|as\h+)?(?:últim[oa]s|ultim[oa]s|otr[oa]s|outr[oa]s|restantes)\h+(?:\d{1,2}|dos|tres|cuatro|cinco|seis|ocho|doce|duas|três|quatro|oito)(?:\h+(?:palabras|palavras))?|)"
      R"((?:последние|остальные|следующие)\h+(?:\d{1,2}|два|три|четыре|пять|шесть|восемь)(?:\h+слова?)?|)"
      R"((?:τα\h+)?(?:τελευταία|υπόλοιπα|επόμενα)\h+(?:\d{1,2}|δύο|τρία|τέσσερα|πέντε|έξι|οκτώ)(?:\h+λέξεις)?)"
      R"()|((?:part|teil|parte|partie|deel|del|часть|μέρος)\h*[2-4](?:\h*(?:/|of|von|di|de|sur|из|από)\h*[2-4])?|)"
      R"((?:second|2nd|third|3rd|last|zweiter|zweite|dritter|dritte|letzter|letzte|seconda|secondo|terza|ultima|segunda|segundo|tercera|última|seconde|deuxième|troisième|dernière|вторая|второй|третья|последняя|δεύτερο|τρίτο|τελευταίο)\h+)"
      R"((?:part|half|teil|hälfte|parte|metà|mitad|metade|partie|moitié|часть|половина|μέρος|μισό))|)"
      R"((continua|continued|cont\.|fortsetzung|suite|продолжение|συνέχεια|continuación|continuação|vervolg)))"
      R"((?:\h+[\p{L}\p{M}]{1,12}){0,2}?)\h*(?::|：|->|→|=>)\h*)");
  static const rx::Regex phrase_noun = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}])(?:seed|seedphrase|mnemonic|recovery|wallet|phrase|frase|semilla|semente|herstelzin|)"
      R"(wiederherstellungsphrase|seed-phrase|сид-фраза|фраза|φράση)(?![\p{L}\p{M}]))");
  auto strip = [](std::string_view v) {
    while (!v.empty() && (space_or_tab(v.front()) || v.front() == '\r')) v.remove_prefix(1);
    while (!v.empty() && (space_or_tab(v.back()) || v.back() == '\r')) v.remove_suffix(1);
    return v;
  };
  auto line_end = [&](size_t at) {
    const size_t nl = text.find('\n', at);
    return nl == std::string_view::npos ? text.size() : nl;
  };
  // Where the line reads on after `at` with only white space, an ellipsis
  // or a full stop: its end, else npos.
  auto ends_line = [&](size_t at, bool* ellipsis) {
    const size_t nl = line_end(at);
    std::string_view rest = strip(view_of(text, at, nl));
    *ellipsis = rest == "..." || rest == "…";
    return rest.empty() || rest == "." || *ellipsis ? nl : std::string_view::npos;
  };
  // The count a label gives ("the last four"), in the languages above.
  static const rx::Regex count = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{N}])(\d{1,2}|two|zwei|deux|due|dos|duas|два|δύο|three|drei|trois|tre|tres|três|три|τρία|four|vier|)"
      R"(quatre|quattro|cuatro|quatro|четыре|τέσσερα|five|fünf|cinq|cinque|cinco|пять|πέντε|six|sechs|sei|seis|шесть|έξι|)"
      R"(eight|acht|huit|otto|ocho|oito|восемь|οκτώ|twelve|zwölf|douze|dodici|doce)(?![\p{L}\p{N}]))");
  auto counted = [](std::string_view w) -> size_t {
    if (ascii_digit(w.front())) return static_cast<size_t>(std::stoi(std::string(w)));
    static const std::pair<size_t, std::vector<std::string_view>> kCounts[] = {
        {2, {"two", "zwei", "deux", "due", "dos", "duas", "два", "δύο"}},
        {3, {"three", "drei", "trois", "tre", "tres", "três", "три", "τρία"}},
        {4, {"four", "vier", "quatre", "quattro", "cuatro", "quatro", "четыре", "τέσσερα"}},
        {5, {"five", "fünf", "cinq", "cinque", "cinco", "пять", "πέντε"}},
        {6, {"six", "sechs", "sei", "seis", "шесть", "έξι"}},
        {8, {"eight", "acht", "huit", "otto", "ocho", "oito", "восемь", "οκτώ"}},
        {12, {"twelve", "zwölf", "douze", "dodici", "doce"}}};
    const std::string low = text::to_lower(w);
    for (const auto& [n, words] : kCounts)
      if (std::find(words.begin(), words.end(), low) != words.end()) return n;
    return 0;
  };
  for (const auto& m : continued.find_all(text)) {
    const size_t nl = line_end(m.end);
    bool ellipsis = false;
    const auto [span, n] = phrase_words(text.substr(0, nl), m.end);
    // A part by its number holds four words or more; the words a label
    // counts are as many; a bare "goes on" holds half a short phrase.
    size_t want = 6;
    bool exact = false;
    if (m.groups[2] && m.groups[2]->second > m.groups[2]->first) {
      if (const auto c = count.find(m.group(text, 2))) {
        want = counted(c->group(m.group(text, 2), 1));
        exact = true;
      }
    } else if (m.groups[3] && m.groups[3]->second > m.groups[3]->first) {
      want = 4;
    }
    if (want >= 4 && (exact ? n == want : n >= want) && span.first == m.end && ends_line(span.second, &ellipsis) != std::string_view::npos &&
        view_of(text, span.first, span.second).find(',') == std::string_view::npos &&
        phrase_like(view_of(text, span.first, span.second), n)) {
      if (!marker_at(text, span.first)) spans.push_back({"recovery_phrase", span.first, span.second, 0});
      continue;
    }
    // One token to the line's end (or an aside in brackets after it), with
    // a digit, a letter and a sign or both cases inside it.
    size_t e = m.end;
    while (e < nl && !space_or_tab(text[e]) && text[e] != '\r') ++e;
    const std::string_view value = view_of(text, m.end, e);
    std::string_view after = strip(view_of(text, e, nl));
    if (!after.empty() && after.front() != '(') continue;
    if (value.size() < 4 || value.size() > 40 || marker_at(text, m.end)) continue;
    bool digit = false, letter = false, sign = false, lower = false, inner_upper = false;
    for (size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      digit = digit || ascii_digit(c);
      letter = letter || ascii_alpha(c);
      lower = lower || (c >= 'a' && c <= 'z');
      sign = sign || (std::ispunct(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' && c != '/' && c != ':');
      inner_upper = inner_upper || (i > 0 && c >= 'A' && c <= 'Z');
    }
    // A standard's or a model's name ("ISO27001") is of capitals only.
    if (digit && letter && (sign || (lower && inner_upper))) spans.push_back({"credential_assignment", m.end, e, 0});
  }
  // A phrase's first part cut short by an ellipsis, after a label naming
  // the phrase on its line or the line above it.
  for (size_t at = 0; at < text.size();) {
    const size_t nl = line_end(at);
    const std::string_view line = strip(view_of(text, at, nl));
    const size_t next = nl + 1;
    if (!(line.ends_with("...") || line.ends_with("…"))) {
      at = next;
      continue;
    }
    size_t from = offset_in(text, line);
    std::string_view label;
    if (const size_t colon = line.find(": "); colon != std::string_view::npos) {
      label = line.substr(0, colon);
      from += colon + 2;
    } else if (at > 0) {
      const size_t above = line_start(text, at - 1);
      label = strip(view_of(text, above, at - 1));
      if (!label.ends_with(":") && !label.ends_with("\xef\xbc\x9a")) label = {};
    }
    if (!label.empty() && phrase_noun.search(label)) {
      const auto [span, n] = phrase_words(text.substr(0, nl), from);
      bool ellipsis = false;
      if (n >= 4 && span.first == from && ends_line(span.second, &ellipsis) != std::string_view::npos && ellipsis &&
          !marker_at(text, span.first) && view_of(text, span.first, span.second).find(',') == std::string_view::npos &&
          phrase_like(view_of(text, span.first, span.second), n))
        spans.push_back({"recovery_phrase", span.first, span.second, 0});
    }
    at = next;
  }
}

// Passphrases and recovery phrases: every word goes, not just the first.
void phrase_spans(std::string_view text, std::vector<Found>& spans) {
  bare_phrase_spans(text, spans);
  continued_part_spans(text, spans);
  for (const auto& m : pats().phrase_set.find_all(text)) {
    const std::string word = text::to_lower(m.group(text, 1));
    const std::string sep(text::trim(m.group(text, 2)));
    const bool said = !sep.empty() && sep != ":" && sep != "=" && sep != "：";
    const size_t from = m.end;
    if (word.find("pass") == std::string::npos) {
      // A recovery phrase runs over lines; said after "is" or on the next
      // line, only a whole phrase is one.
      const auto [span, n] = phrase_words(text, from);
      // "seed" alone ("MetaMask seed", "seed:") names other things too: a
      // whole phrase's words only, but for a part of one its label numbers
      // ("seed part 1:", "seed 1-6:").
      const std::string_view between = view_of(text, m.groups[1]->second, m.groups[2]->first);
      const bool part = std::any_of(between.begin(), between.end(), ascii_digit);
      if (n >= (said || sep.empty() || (word == "seed" && !part) ? 12u : 3u))
        spans.push_back({"recovery_phrase", span.first, span.second, 0});
      continue;
    }
    if (sep.empty()) continue;  // "passphrase" ending a line names it only
    size_t s = from;
    size_t e;
    if (s < text.size() && (text[s] == '"' || text[s] == '\'')) {
      const size_t close = text.find(text[s], s + 1);
      if (close == std::string_view::npos || text.substr(s, close - s).find('\n') != std::string_view::npos) continue;
      e = close + 1;
    } else {
      e = clause_end(text, s, 200);
    }
    if (e <= s || marker_at(text, s)) continue;
    if (said) {
      // After "is" the words must all be a passphrase's, two or more.
      size_t words = 0;
      bool plain = true;
      text::each_alnum_word(view_of(text, s, e), [&](std::string_view w) {
        ++words;
        plain = plain && !listed(kSentenceWords, w) && !listed(kNotAValue, w);
      });
      if (!plain || words < 2) continue;
    }
    spans.push_back({"credential_assignment", s, e, 0});
  }
}

namespace {

// Where the lines of a text break, found once.
class LineBreaks {
 public:
  explicit LineBreaks(std::string_view text) {
    for (const char *p = text.data(), *end = p + text.size();
         (p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p)
      breaks_.push_back(static_cast<size_t>(p - text.data()));
  }
  // Whether no line breaks in [from, to).
  bool same_line(size_t from, size_t to) const {
    const auto nl = std::lower_bound(breaks_.begin(), breaks_.end(), from);
    return nl == breaks_.end() || *nl >= to;
  }

 private:
  std::vector<size_t> breaks_;
};

// Where the first match of a pattern at or after a place begins, searched
// for again only past the one found last: asked at places that go
// forward, the searches read the text once.
class NextMatch {
 public:
  NextMatch(std::string_view text, const rx::Regex& pattern) : text_(text), pattern_(pattern) {}
  std::optional<size_t> from(size_t at) {
    if (at < searched_ || (found_ && at > *found_)) {
      searched_ = at;
      const auto m = pattern_.find(text_, at);
      found_ = m ? std::optional<size_t>(m->begin) : std::nullopt;
    }
    return found_;
  }

 private:
  std::string_view text_;
  const rx::Regex& pattern_;
  size_t searched_ = SIZE_MAX;
  std::optional<size_t> found_;
};

// Where a code's value may begin in a text: a digit of any script, or
// numbers said as words. Between a code's word and its value stand only
// spaces, signs and words of one line, so a word whose line holds neither
// after it leads no value. The digits and the said numbers are found
// without the value's bounds: a superset of the starts, never missing one.
class ValueAhead {
 public:
  explicit ValueAhead(std::string_view text) : text_(text) {}
  // Whether a value may begin at or after `at` before its line ends.
  bool on_line(size_t at) {
    if (!lines_) build();
    if (const auto digit = digits_->from(at); digit && lines_->same_line(at, *digit)) return true;
    if (!said_) return false;
    const auto next = said_->from(at);
    return next && lines_->same_line(at, *next);
  }

 private:
  void build() {
    lines_.emplace(text_);
    static const rx::Regex digit = rx::Regex::must("\\d");
    digits_.emplace(text_, digit);
    // A text without a number's word, as its word gate tells at once, says
    // no number in words.
    static const rx::Regex word = rx::Regex::must(number_word_pattern(), true);
    static const rx::Regex said = rx::Regex::must(said_number_pattern() + "(?(DEFINE)" + number_defines() + ")", true);
    if (word.search(text_)) said_.emplace(text_, said);
  }
  std::string_view text_;
  std::optional<LineBreaks> lines_;
  std::optional<NextMatch> digits_, said_;
};

}  // namespace

void code_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  // The one-time codes found before, by start, with the furthest end
  // reached so far: a code's value is held only against those that may
  // overlap it, not against every span found.
  std::vector<size_t> codes;
  for (size_t i = 0; i < spans.size(); ++i)
    if (spans[i].kind == "one_time_code") codes.push_back(i);
  std::stable_sort(codes.begin(), codes.end(), [&](size_t a, size_t b) { return spans[a].start < spans[b].start; });
  std::vector<size_t> reach;
  for (size_t i : codes) reach.push_back(std::max(reach.empty() ? 0 : reach.back(), spans[i].end));
  ValueAhead ahead(text);
  const std::function<bool(size_t)> may_follow = [&](size_t end) { return ahead.on_line(end); };
  // A match turned down leaves the words inside it to be read on their
  // own: the search goes on from its word's end, not from its end.
  size_t next = 0;
  for (std::optional<rx::Match> found; (found = P.code_said.next_from(text, next, may_follow));) {
    const rx::Match& m = *found;
    next = m.groups[1]->second;
    if (!code_value(m.group(text, 4))) continue;
    const std::string word = text::to_lower(m.group(text, 1));
    // An exclamation or a slash between joins as a space does ("new door
    // code!! 9317", "door code / 9317"): the lock must be named.
    const std::string sep = text::trim(m.group(text, 3));
    const bool bare = sep.empty() || sep == "/" || emphasis_join(sep);
    const size_t from = chars_back(text, m.begin, 48);
    // What it opens or does, named before the word or after it.
    // Or a lock of any language named earlier in its line ("Alarm huis:
    // code 9134", "la cassetta accanto al portone, codice 0719"), or what
    // it opens joined to the word by a hyphen ("BankID-kod", "SIM-Code"),
    // but not a place, a status or a sort of thing ("Fehler-Code").
    // The hyphen's compound is read as if written as one word.
    const size_t ws = m.groups[1]->first;
    bool joined = false;
    if (ws >= 3 && text[ws - 1] == '-' && ascii_alpha(text[ws - 2]) && ascii_alpha(text[ws - 3])) {
      size_t ns = ws - 1;
      while (ns > 0 && ns + 24 > ws && (ascii_alpha(text[ns - 1]) || ascii_digit(text[ns - 1]))) --ns;
      const std::string_view name = view_of(text, ns, ws - 1);
      joined = !names_no_code(std::string(name) + " ") && compound_code_word(std::string(name) + word);
    }
    const bool lock = !m.group(text, 2).empty() || P.lock_before.search(view_of(text, from, m.begin)) ||
                      P.lock_after.search(view_of(text, m.groups[1]->second, m.groups[3]->first)) ||
                      lock_named(view_of(text, std::max(from, line_start(text, m.begin)), m.begin)) || joined;
    // A bare "code 1234" is a code only for a lock it names ("door code").
    const auto info = credential_word(word);
    const bool plain_code = !info || info->sense == Sense::code;
    if (bare && plain_code && !lock) continue;
    // A code a thing's or a place's word names, whatever the join ("स्कीम
    // कोड: 120503", a fund's scheme).
    if (plain_code && !lock && names_no_code(view_of(text, chars_back(text, ws, 24), ws))) continue;
    const auto [s, e] = *m.groups[4];
    // The code of a named lock ("door code is 2580") opens the lock: it is
    // no one-time code, whatever the code phrases said of it. Any other code
    // a one-time code's rule also saw stays one ("sign-in code: 123 456
    // 789"), so mail that only carries one still reads as such.
    bool one_time = false;
    size_t k = static_cast<size_t>(std::lower_bound(codes.begin(), codes.end(), e,
                                                    [&](size_t i, size_t v) { return spans[i].start < v; }) -
                                   codes.begin());
    for (; k > 0 && reach[k - 1] > s; --k) {
      Found& f = spans[codes[k - 1]];
      if (f.kind == "one_time_code" && f.start < e && s < f.end) {
        if (lock)
          f.kind = "credential_assignment";
        else
          one_time = true;
      }
    }
    spans.push_back({one_time ? "one_time_code" : "credential_assignment", s, e, 0});
    next = m.end;
  }
  // Read only where the text holds such a run at all: most hold none.
  static const rx::Regex keyed_run = rx::Regex::must(R"(\d(?:\h\d){3}|\d(?:-\d){3})");
  if (keyed_run.search(text))
    for (const auto& m : P.keyed_digits.find_all(text)) {
      const auto info = credential_word(m.group(text, 1));
      if (!info || (info->sense != Sense::password && info->sense != Sense::pin)) continue;
      const auto [s, e] = *m.groups[3];
      if (!marker_at(text, s)) spans.push_back({"credential_assignment", s, e, 0});
    }
}

// Wireless network keys.
// A key's line below a line that names the wireless network, in the same
// block ("WLAN Oma\nSchlüssel 4471 8820 3315 6092", "Réseau : Box-7A\nClé
// 5521 0934 7781"): the key's word opens its line, with or without a
// join, and its value is digits in groups or a key's token alone on it.
namespace {
const rx::Regex& network_word() {
  static const rx::Regex network = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}])(?:wlan|wi-?fi|wireless|network|netz|netzwerk|heimnetz|réseau|red|rede|rete|netwerk|nätverk|netværk|nettverk|verkko|sieć|síť|сеть|мережа|ağ|hálózat|rețea|jaringan|mạng|δίκτυο|רשת|شبكة|ssid)(?![\p{L}\p{M}])|无线|無線|ワイファイ|와이파이)");
  return network;
}
}  // namespace

namespace {
// A compound's first part names a network too ("WLAN-Netzwerkschlüssel",
// "Netzwerkschlüssel", "wifikey").
const rx::Regex& network_lead() {
  static const rx::Regex lead = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}])(?:wlan|wi-?fi|netzwerk|netz|heimnetz|netwerk|nätverks?|netværks?|nettverks?|verkko|wpa2?))");
  return lead;
}
}  // namespace

bool names_network(std::string_view text) { return network_word().search(text) || network_lead().search(text); }

void network_key_line_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex key_line = rx::Regex::must(
      R"((?im)^\h*(?:key|schl(?:ü|ue)ssel|cl(?:é|e)|clave|chave|chiave|sleutel|nyckel|nøgle|nøkkel|avain|klucz|klíč|ключ|anahtar|kulcs|cheie|kunci|khóa|κλειδί|מפתח|مفتاح|psk|wpa2?(?:-psk)?)(?![\p{L}\p{M}\p{N}])\h*[:=：]?\h*(\d{3,5}(?:[\h-]\d{3,5}){1,7}|\S{8,63})\h*$)");
  const rx::Regex& network = network_word();
  if (!network.search(text)) return;
  for (const auto& m : key_line.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    const std::string_view value = view_of(text, s, e);
    if (marker_at(text, s)) continue;
    const bool grouped = ascii_digits(value) >= 8 && value.find_first_not_of("0123456789 -\t") == std::string_view::npos;
    if (!grouped && !looks_like_secret(value)) continue;
    // The lines above in its block, three at most, name the network.
    size_t ls = line_start(text, m.begin + (text[m.begin] == '\n' ? 1 : 0));
    bool named = false;
    for (int up = 0; up < 3 && ls > 0 && !named; ++up) {
      const size_t above = line_start(text, ls - 1);
      const std::string_view line = view_of(text, above, ls - 1);
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) break;
      named = network.search(line);
      ls = above;
    }
    if (named) spans.push_back({"credential_assignment", s, e, 0});
  }
}

namespace {

// The words of a network's key in the table's languages, and the words
// that join a key's word to what it is for ("for") and to its value ("is").
constexpr std::string_view kNetworkKeyWords[] = {
    "key",    "schlüssel", "clé",   "cle",  "clave",  "chave", "chiave", "sleutel", "nyckel", "nøgle", "nøkkel", "avain",
    "klucz",  "klíč",      "ключ",  "anahtar", "kulcs", "cheie", "kunci",  "khóa",   "κλειδί", "מפתח",  "مفتاح",
    "psk",    "passphrase", "password", "passwort", "pw", "pwd", "senha", "contraseña", "mot de passe", "wachtwoord",
    "lösenord", "hasło", "пароль", "şifre", "jelszó", "salasana", "adgangskode", "passord"};
constexpr std::string_view kForWords[] = {"for", "für", "pour", "para", "per", "voor", "för", "til", "для", "dla", "pro", "do", "del", "de"};
constexpr std::string_view kIsWords[] = {"is", "ist", "est", "es", "é", "è", "är", "er", "on", "jest", "je", "это", "–", "—", "-", "=", ":", "lautet"};

// A token of a line from `i`: up to white space.
Range net_token(std::string_view line, size_t i) {
  while (i < line.size() && space_or_tab(line[i])) ++i;
  size_t e = i;
  while (e < line.size() && !space_or_tab(line[e])) ++e;
  return {i, e};
}

size_t word_count_of(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const Range t = net_token(s, i);
    if (t.first >= t.second) break;
    ++n;
    i = t.second;
  }
  return n;
}

// A token without the signs a sentence puts around it.
std::string_view key_core(std::string_view t) {
  while (!t.empty() && (t.back() == ',' || t.back() == '.' || t.back() == ';' || t.back() == ')' || t.back() == '"' ||
                        t.back() == '\'' || t.back() == '\r'))
    t.remove_suffix(1);
  while (!t.empty() && (t.front() == '(' || t.front() == '"' || t.front() == '\'')) t.remove_prefix(1);
  return t;
}

// Whether a token has a network key's shape: 8 to 63 characters, as WPA
// asks, of a secret's look, and not a second network's name that begins
// as the first's does ("Office-5G / Office-2G").
bool network_key(std::string_view v, std::string_view name) {
  if (v.size() < 8 || v.size() > 63 || !looks_like_secret(v) || names_network(v)) return false;
  if (!name.empty() && name.size() >= 4 && v.size() >= 4 && text::to_lower(v.substr(0, 4)) == text::to_lower(name.substr(0, 4)))
    return false;
  return true;
}

}  // namespace

// A network's key given with its name as people write them: the name of
// several words or signs, then the key after a slash ("Wi-Fi: FRITZ!Box
// 7590 / Kite*Harbor88", "Office-5G / fernhill42 (guest wifi)"), after the
// language's word for a key ("Сеть Office-5G, ключ fernhill42", "WPA2 key
// for FRITZ!Box 7590 is fernhill42"), or on the line below the name under
// a heading that names a network ("Gäste-WLAN\nOffice-5G\nKite*Harbor88").
// The name stays: it opens nothing.
void network_pair_spans(std::string_view text, std::vector<Found>& spans) {
  // Only the lines that name a network are read, and the two below a
  // heading that does.
  // Each line is found once, however often its words recur: a match on a
  // line already listed is skipped, and no line start is looked for past
  // the line before.
  std::vector<size_t> at;
  for (const rx::Regex* re : {&network_word(), &network_lead()})
    for (const auto& m : re->find_all(text)) at.push_back(m.begin);
  if (at.empty()) return;
  std::sort(at.begin(), at.end());
  std::vector<size_t> lines;
  size_t listed_end = 0;
  for (const size_t p : at) {
    if (!lines.empty() && p <= listed_end) continue;
    size_t ls = p;
    while (ls > 0 && (lines.empty() || ls > listed_end) && text[ls - 1] != '\n') --ls;
    lines.push_back(ls);
    listed_end = std::min(text.find('\n', p), text.size());
  }
  const auto lower_is = [](std::string_view t, const auto& table) {
    const std::string l = text::to_lower(t);
    return std::find(std::begin(table), std::end(table), l) != std::end(table);
  };
  const auto line_at = [&](size_t from) {
    size_t le = text.find('\n', from);
    if (le == std::string_view::npos) le = text.size();
    return view_of(text, from, le);
  };
  const auto trim = [](std::string_view t) {
    while (!t.empty() && space_or_tab(t.front())) t.remove_prefix(1);
    while (!t.empty() && (space_or_tab(t.back()) || t.back() == '\r')) t.remove_suffix(1);
    return t;
  };
  // Where a name stands that a finder took for a key: from, to, and the
  // farthest end of a span over it that gives way.
  std::vector<std::array<size_t, 3>> names;
  for (const size_t ls : lines) {
    const std::string_view line = line_at(ls);
    if (text::char_count(line) > 200) continue;
    const std::string_view trimmed = trim(line);
    // A heading that names a network, then the network's name alone, then
    // its key alone on the line below.
    if (!trimmed.empty() && word_count_of(trimmed) <= 3 && decimal_digits(trimmed) == 0 &&
        trimmed.find(':') == std::string_view::npos && ls + line.size() < text.size()) {
      const size_t ns = ls + line.size() + 1;
      const std::string_view name = trim(line_at(ns));
      if (!name.empty() && text::char_count(name) <= 32 && word_count_of(name) <= 4 &&
          !std::binary_search(lines.begin(), lines.end(), ns) && ns + line_at(ns).size() < text.size()) {
        const std::string_view below = line_at(ns + line_at(ns).size() + 1);
        const Range t = net_token(below, 0);
        const std::string_view v = key_core(view_of(below, t.first, t.second));
        if (!v.empty() && trim(below).size() == t.second - t.first && network_key(v, name) && !marker_at(text, offset_in(text, v)))
          spans.push_back({"credential_assignment", offset_in(text, v), offset_in(text, v) + v.size(), 0});
      }
    }
    {
      // A name of several words after the network's word and its colon
      // ("Wi-Fi: FRITZ!Box 7590 XQ"): its first word is no key, as its
      // model's number and letters after it show.
      if (const size_t colon = line.find(':'); colon != std::string_view::npos && colon < 24 &&
                                               names_network(line.substr(0, colon)) && line.find(" / ") == std::string_view::npos) {
        const Range first = net_token(line, colon + 1);
        size_t model = 0;
        const Range second = net_token(line, first.second);
        const std::string_view number = view_of(line, second.first, second.second);
        bool all_model = number.size() >= 3 && std::all_of(number.begin(), number.end(), ascii_digit);
        for (Range t = second; t.first < t.second; t = net_token(line, t.second)) {
          const std::string_view w = view_of(line, t.first, t.second);
          ++model;
          all_model = all_model && model <= 3 && !w.empty() && w.size() <= 5 &&
                      std::all_of(w.begin(), w.end(), [](char c) { return ascii_digit(c) || (c >= 'A' && c <= 'Z'); });
        }
        if (all_model && model > 0) {
          names.push_back({ls + first.first, ls + first.second, ls + first.second});
        }
      }
      // The key after a slash, the network's word before or after the pair.
      if (const size_t slash = line.find(" / "); slash != std::string_view::npos && line.find(" / ", slash + 3) == std::string_view::npos) {
        const Range t = net_token(line, slash + 3);
        const std::string_view v = key_core(view_of(line, t.first, t.second));
        size_t nb = slash;
        while (nb > 0 && !space_or_tab(line[nb - 1]) && line[nb - 1] != ':') --nb;
        if (!v.empty() && network_key(v, line.substr(nb, slash - nb)) && !marker_at(text, offset_in(text, v))) {
          // The name between the network's word and the slash stays.
          size_t name_from = 0;
          if (const size_t colon = line.rfind(':', slash); colon != std::string_view::npos) name_from = colon + 1;
          // A span a finder took over the name and the key together gives
          // way to the key's own.
          const size_t ve = offset_in(text, v) + v.size();
          names.push_back({ls + name_from, ls + slash, ve});
          spans.push_back({"credential_assignment", offset_in(text, v), ve, 0});
        }
      }
      // The key after the language's word for it, past what it is for.
      for (size_t i = 0; i < line.size();) {
        const Range t = net_token(line, i);
        if (t.first >= t.second) break;
        i = t.second;
        std::string_view word = key_core(view_of(line, t.first, t.second));
        if (word.ends_with(":")) word.remove_suffix(1);
        // A compound's last part ("WLAN-Schlüssel").
        if (const size_t dash = word.rfind('-'); dash != std::string_view::npos) word.remove_prefix(dash + 1);
        if (!lower_is(word, kNetworkKeyWords)) continue;
        size_t j = t.second;
        Range v = net_token(line, j);
        // The network's word after the key's ("clé wifi pour …").
        if (names_network(view_of(line, v.first, v.second))) v = net_token(line, v.second);
        std::string_view first = view_of(line, v.first, v.second);
        if (lower_is(first, kForWords)) {
          // What it is for, a few words, then its "is" or a colon.
          bool joined = false;
          for (int n = 0; n < 6 && !joined; ++n) {
            v = net_token(line, v.second);
            if (v.first >= v.second) break;
            const std::string_view w = view_of(line, v.first, v.second);
            joined = lower_is(w, kIsWords) || (w.size() > 1 && w.ends_with(":"));
          }
          if (!joined) continue;
          v = net_token(line, v.second);
        } else if (lower_is(first, kIsWords)) {
          v = net_token(line, v.second);
        }
        const std::string_view raw = view_of(line, v.first, v.second);
        const std::string_view value = key_core(raw.starts_with(":") ? raw.substr(1) : raw);
        if (!value.empty() && network_key(value, {}) && !marker_at(text, offset_in(text, value)))
          spans.push_back({"credential_assignment", offset_in(text, value), offset_in(text, value) + value.size(), 0});
      }
    }
  }
  // Dropped once, each span looked up among the names by a binary search.
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  std::erase_if(spans, [&](const Found& f) {
    if (f.kind != "credential_assignment") return false;
    auto it = std::upper_bound(names.begin(), names.end(), std::array<size_t, 3>{f.start, SIZE_MAX, SIZE_MAX});
    if (it == names.begin()) return false;
    --it;
    return f.start < (*it)[1] && f.end <= (*it)[2];
  });
}

void wifi_spans(std::string_view text, std::vector<Found>& spans) {
  network_key_line_spans(text, spans);
  network_pair_spans(text, spans);
  for (const rx::Regex* re : {&pats().wifi_named, &pats().wifi_key})
    for (const auto& m : re->find_all(text)) {
      const std::string sep(text::trim(m.group(text, 1)));
      const std::string_view raw = m.group(text, 2);
      const std::string_view value = said_core(raw);
      if (value.empty() || marker_at(text, offset_in(text, value))) continue;
      const bool joined = sep == ":" || sep == "=" || sep == "：";
      const bool secret = joined ? !listed(kNotAValue, value)
                                 : looks_like_secret(raw) || (value.size() >= 8 && plain_value(text, raw, m.groups[2]->second));
      if (!secret) continue;
      const size_t s = offset_in(text, value);
      size_t e = s + value.size();
      // A key of digits in groups goes whole ("Wi-Fi key: 8361 0247 5519").
      if (std::all_of(value.begin(), value.end(), ascii_digit))
        for (size_t n = 0; n < 8 && e + 1 < text.size() && text[e] == ' ' && ascii_digit(text[e + 1]); ++n) {
          size_t g = e + 1;
          while (g < text.size() && ascii_digit(text[g])) ++g;
          if (g - e - 1 < 3 || g - e - 1 > 5) break;
          e = g;
        }
      spans.push_back({"credential_assignment", s, e, 0});
    }
}

// Whether `value`, said a few words (`between`, lower-cased) after an
// identity word, is that document's number: not a date, no other number's
// word among the words, and, unless a sign sets it off ("codice fiscale di
// nonna Pina: ..."), long enough to be one.
bool id_after_words(std::string_view value, std::string_view between, bool signed_off) {
  static constexpr std::string_view kOtherNumbers[] = {
      "phone", "tel", "call", "mobile", "cell", "fax", "whatsapp", "order", "invoice", "room", "page", "flight",
      "ticket", "booking", "account", "iban", "card", "expir", "valid", "until", "since", "issued", "born",
      "birth", "renew", "telefon", "téléphone", "teléfono", "telefone", "telefono", "телефон", "handy", "portable",
      "celular", "vence", "válid", "gültig", "ablauf", "scad", "expira", "date", "datum", "fecha", "data", "line",
      "hotline", "contact", "support", "cep", "zip", "postcode", "plz", "pedido", "bestell", "commande", "rechnung",
      "factura", "fatura", "tracking", "rastreio", "sendung", "suivi", "protocol", "reference", "ref "};
  const size_t digits = decimal_digits(value);
  // Letters of the document's series may be Greek capitals ("ΑΚ 123456").
  const bool mixed = std::any_of(value.begin(), value.end(), [](char c) { return ascii_alpha(c) || (!is_cont(c) && static_cast<unsigned char>(c) >= 0x80); }) &&
                     digits >= 3 && text::char_count(value) >= 8;
  if (!signed_off && digits < 8 && !mixed) return false;
  // A date: day, month and year (or the year first, perhaps run together)
  // and nothing more.
  static const rx::Regex date = rx::Regex::must(
      R"(^(?:\d{1,2}[./-]\d{1,2}[./-]\d{2,4}|\d{4}[./-]\d{1,2}[./-]\d{1,2}|(?:19|20)\d\d(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01]))$)");
  if (date.search(value)) return false;
  // Each word is looked for where a word begins ("tel" names no number in
  // "hotel", nor "date" in "update"). A prefix of capitals may be the other
  // number's word ("CEP 01310100").
  auto names_another = [](std::string_view words) {
    for (std::string_view w : kOtherNumbers)
      for (size_t p = words.find(w); p != std::string_view::npos; p = words.find(w, p + 1))
        if (p == 0 || !ascii_alpha(words[p - 1])) return true;
    return false;
  };
  return !names_another(between) && !names_another(text::to_lower(value));
}

bool identity_heading(std::string_view head) { return pats().id_heading.search(head); }

std::optional<std::string> glued_identity(std::string_view text) {
  if (auto m = pats().glued_id.find(text)) return std::string(m->group(text, 0));
  return std::nullopt;
}

// Identity numbers after their words, and in their own shapes beside them.
void identity_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  for (const auto& m : P.id_said.find_all(text)) {
    const auto [s, e] = *m.groups[6];
    const std::string_view value = view_of(text, s, e);
    // Digits of any script: an Arabic or a full-width number is as much
    // the person's ("رقم الهوية: ١٠٢٣٤٥٦٧٨٩").
    const size_t digits = decimal_digits(value);
    const size_t letters = static_cast<size_t>(std::count_if(value.begin(), value.end(), ascii_alpha));
    const size_t chars = text::char_count(value);
    std::string_view kind = "identity_number";
    // An aside in brackets after the word ("licencia de conducir (CDMX):")
    // names a region or a holder; a date or another number it names is
    // not the document's.
    {
      const std::string_view lead = view_of(text, m.begin, s);
      const size_t open = lead.find('(') != std::string_view::npos ? lead.find('(') : lead.find("\xef\xbc\x88");
      if (open != std::string_view::npos && !id_after_words(value, text::to_lower(lead.substr(open)), true)) continue;
    }
    // A date alone is when, never the document's number ("التاريخ:
    // 2027/02/14" below a passport's appointment).
    static const rx::Regex date = rx::Regex::must(R"(^(?:\d{1,2}([./-])\d{1,2}\1\d{2,4}|\d{4}([./-])\d{1,2}\2\d{1,2})$)");
    if (date.search(value)) continue;
    // Letters and a few digits make a number too ("ABCDE1234F").
    bool ok = (digits >= 5 || (digits >= 4 && letters >= 2 && chars >= 8)) && chars <= 24;
    // With words between, the number is the person's only in a number's
    // shape and when no other number is named among them ("passport
    // renewed on 12.05.2031", "CPF da Ana, telefone 11 98765-4321").
    {
      // A short word in small letters that is a word of a sentence too
      // (Polish "nie", Spanish "sin", German "ein") names its document
      // before digits alone only with a sign between ("nie: 12345678"); a
      // number with its letters ("mi nie es X1234567L") is the document's
      // still. A comma right after such a word ("Nie, to chyba …", "Sin,
      // embargo …") makes it the sentence's own, as it does not "PESEL,
      // to chyba".
      static constexpr std::string_view kAlsoWords[] = {"nie", "sin", "ein", "tin", "nid", "rut", "ine", "nin", "nik", "pps"};
      std::string_view word;
      for (size_t g = 1; g <= 4 && word.empty(); ++g)
        if (m.groups[g]) word = m.group(text, g);
      const bool small = text::char_count(word) <= 3 && word != text::to_upper_full(word);
      if (small && m.groups[5] && text[m.groups[5]->first] == ',') continue;
      // A word that names a receipt too ("dowód wpłaty 123456") names the
      // card only right before a number with its series' capitals.
      static constexpr std::string_view kSeriesOnlyWords[] = {"dowód", "dowod", "dowodu"};
      if (listed(kSeriesOnlyWords, text::to_lower(word)) && (letters < 2 || m.groups[5])) continue;
      if (small && letters == 0 && listed(kAlsoWords, text::to_lower(word)) &&
          view_of(text, m.groups[4] ? m.groups[4]->second : s, s).find_first_of(":#=") == std::string_view::npos)
        continue;
    }
    // A question answered on its line or the next, a long dash or a slash
    // names the document less firmly than a label: the number is one of
    // the document's length, not a date ("her passport? 12.05.2031",
    // "DNI / 12.05.2031").
    {
      const std::string_view join = view_of(text, m.groups[5] ? m.groups[5]->second : m.begin, s);
      static constexpr std::string_view kLooseJoins[] = {"?", "？", "؟", "\xcd\xbe", "/", "–", "—"};
      if (contains_any(join, kLooseJoins) && !id_after_words(value, {}, false)) continue;
      // Words between the document's word and the question say whose it
      // is ("ταυτότητα σου?", "CPF dela?", "PESEL Anny?", "DNI de Marta?"):
      // any other word makes the question about the document ("Is the NHS
      // open?", "DNI renovado?"), not one it answers.
      static constexpr std::string_view kAskMarks[] = {"?", "？", "؟", "\xcd\xbe"};
      static constexpr std::string_view kWhose[] = {
          "my", "your", "his", "her", "our", "their", "of", "mine", "yours", "σου", "μου", "του", "της", "μας", "σας",
          "dela", "dele", "deles", "delas", "seu", "sua", "teu", "tua", "meu", "minha", "de", "da", "do", "das", "dos",
          "del", "di", "du", "van", "von", "der", "tuo", "suo", "mio", "mia", "tău", "său", "meu", "שלך", "שלו", "שלה",
          "שלי", "твой", "твоя", "его", "её", "ее", "мой", "моя", "jej", "jego", "twój", "twoja", "mój", "moja", "ihr",
          "ihre", "dein", "deine", "sein", "seine", "mein", "meine", "je", "jouw", "zijn", "haar", "mijn", "ton", "ta",
          "son", "sa", "mon", "ma", "tu", "su", "mi", "senin", "onun", "benim", "الخاص", "الخاصة", "بك", "بي", "به", "بها"};
      if (m.groups[5] && contains_any(join, kAskMarks)) {
        bool whose = true;
        text::each_alnum_word(m.group(text, 5), [&](std::string_view w) {
          size_t i = 0;
          whose = whose && (listed(kWhose, text::to_lower(w)) || text::is_upper(text::decode_next(w, i)));
        });
        if (!whose) continue;
      }
    }
    if (m.groups[5]) {
      size_t b = s;
      while (b > m.groups[5]->second && space_or_tab(text[b - 1])) --b;
      const bool signed_off = b > m.groups[5]->second && std::string_view(":=#-").find(text[b - 1]) != std::string_view::npos;
      if (!id_after_words(value, text::to_lower(view_of(text, m.groups[5]->first, m.groups[5]->second)), signed_off ||
                          (b >= 3 && view_of(text, b - 3, b) == "：")))
        continue;
    }
    // "NAS" names a storage box too: a social insurance number in French
    // is nine digits that pass the check.
    if (m.groups[4] && m.group(text, 4) == "NAS") ok = digits == 9 && luhn_valid(digits_of(value));
    if (m.groups[1]) {
      kind = "ssn";
      ok = digits == 9;
    } else if (m.groups[2]) {
      kind = "national_insurance_number";
      ok = digits == 6;
    } else if (m.groups[3]) {
      kind = "passport_number";
      // Some countries' passport numbers are mostly letters ("C01X00T47").
      ok = ok || (digits >= 1 && e - s >= 8 && e - s <= 12);
    }
    if (ok) spans.push_back({kind, s, e, 1});
  }
  for (const auto& m : P.id_series.find_all(text)) {
    const std::string_view kind = m.groups[1] ? "passport_number" : "identity_number";
    spans.push_back({kind, m.groups[2]->first, m.groups[2]->second, 1});
    spans.push_back({kind, m.groups[3]->first, m.groups[3]->second, 1});
  }
  for (const rx::Regex* re : {&P.id_series_number, &P.series_number_id})
    for (const auto& m : re->find_all(text)) {
      spans.push_back({m.groups[1] ? "passport_number" : "identity_number", m.groups[2]->first, m.groups[2]->second, 1});
    }
  for (const auto& m : P.id_before.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    // Not the rest of a phone number after its country's or area's code
    // ("+44 20 7946 0958 – NHS 111", "(020) 7946 0958").
    size_t b = s;
    while (b > 0 && space_or_tab(text[b - 1])) --b;
    if (b > 0 && text[b - 1] == ')') continue;
    size_t d = b;
    while (d > 0 && ascii_digit(text[d - 1])) --d;
    if (d < b && d > 0 && text[d - 1] == '+') continue;
    // Not a number another word just before names ("call 0612345678 - NHS").
    const size_t from = chars_back(text, s, 24);
    if (id_after_words(view_of(text, s, e), text::to_lower(view_of(text, from, s)), false))
      spans.push_back({"identity_number", s, e, 1});
  }
  // An identity number before its word in a script without spaces, the
  // particle and the owner's word between ("3829 1746 5029 が私のマイナンバー
  // です", "1101 0519 9003 是我的身份证号"): read back from the word.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    for (const auto& m : P.glued_id.find_all(text)) {
      static constexpr std::string_view kOwners[] = {"私の", "僕の", "俺の", "わたしの", "我的", "我", ""};
      static constexpr std::string_view kParticles[] = {"が", "は", "是", "就是", "为", "為"};
      const std::string_view before = view_of(text, 0, m.begin);
      size_t at = std::string_view::npos;
      for (std::string_view owner : kOwners) {
        if (!before.ends_with(owner)) continue;
        const std::string_view rest = before.substr(0, before.size() - owner.size());
        for (std::string_view particle : kParticles)
          if (rest.ends_with(particle)) {
            at = rest.size() - particle.size();
            break;
          }
        if (at != std::string_view::npos) break;
      }
      if (at == std::string_view::npos) continue;
      size_t e = at;
      while (e > 0 && space_or_tab(text[e - 1])) --e;
      size_t b = e;
      while (b > 0 && e - b < 24 && (ascii_digit(text[b - 1]) || text[b - 1] == ' ' || text[b - 1] == '-')) --b;
      while (b < e && !ascii_digit(text[b])) ++b;
      const size_t digits = ascii_digits(view_of(text, b, e));
      // The number opens its clause ("注文 48213657 が…" names an order).
      size_t p = b;
      while (p > 0 && space_or_tab(text[p - 1])) --p;
      const std::string_view lead = view_of(text, 0, p);
      const bool opens = p == 0 || lead.back() == '\n' || lead.back() == ':' || lead.back() == ',' || lead.ends_with("、") ||
                         lead.ends_with("。") || lead.ends_with("，") || lead.ends_with("：");
      if (b >= e || digits < 8 || digits > 18 || !opens) continue;
      spans.push_back({"identity_number", b, e, 1});
    }
  const auto ids = uuid_spans(text);
  // Nine plain digits are an SSN only with its word just before them ("SSN
  // on file, 078051120"), not anywhere in the sentence ("SSN policy ...
  // rolled out to 123456789 users").
  for (const auto& m : P.ssn_plain.find_all(text)) {
    const size_t from = chars_back(text, m.begin, 20);
    const std::string before = text::to_lower(view_of(text, from, m.begin));
    if (!overlaps(ids, m.begin, m.end) && contains_any(before, kSsnKeywords))
      spans.push_back({"ssn", m.begin, m.end, 1});
  }
  for (const auto& m : P.nino.find_all(text))
    if (near_keyword(text, m.begin, m.end, kNinoKeywords))
      spans.push_back({"national_insurance_number", m.begin, m.end, 1});
  // A Brazilian CPF in its printed shape whose check digits hold, with its
  // word near it, whatever words stand between ("manda teu CPF: ah, achei,
  // 529.184.736-00").
  static const rx::Regex cpf = rx::Regex::must(R"((?<![\d.-])\d{3}\.\d{3}\.\d{3}-\d{2}(?![\d.-]))");
  static constexpr std::string_view kCpfWords[] = {"cpf"};
  for (const auto& m : cpf.find_all(text)) {
    const std::string d = digits_of(view_of(text, m.begin, m.end));
    auto check = [&](size_t n) {
      int sum = 0;
      for (size_t i = 0; i < n; ++i) sum += (d[i] - '0') * static_cast<int>(n + 1 - i);
      const int r = sum % 11;
      return (r < 2 ? 0 : 11 - r) == d[n] - '0';
    };
    if (check(9) && check(10) && !overlaps(ids, m.begin, m.end) && near_keyword(text, m.begin, m.end, kCpfWords))
      spans.push_back({"identity_number", m.begin, m.end, 1});
  }
  // The Nordic languages and German call a passport "pass" ("- Nils: pass
  // 90417735"): before a passport's number, in a block that names another
  // identity document ("personnummer"), it is the passport's. Elsewhere
  // "pass" names a bus's or a boarding pass as well.
  if (text::ascii_icontains(text, "pass")) {
    static const rx::Regex pass = rx::Regex::must(
        R"((?<![\p{L}\p{N}])(?i:pass)\h*:?\h+((?=(?:[A-Z]*\d){6})[A-Z0-9]{8,9})(?![\p{L}\p{N}]|[.,/-]\d))");
    static const rx::Regex document = rx::Regex::must("(?i)(?<![\\p{L}\\p{M}\\p{N}])(?:" + identity_words_pattern() +
                                                      ")(?![\\p{L}\\p{M}\\p{N}])");
    const auto found = pass.find_all(text);
    if (!found.empty()) {
      std::vector<size_t> named;
      for (const auto& d : document.find_all(text)) named.push_back(d.begin);
      for (const auto& m : found) {
        // The block: back to a blank line and on to the next, a few lines at most.
        size_t from = chars_back(text, m.begin, 400), to = chars_ahead(text, m.end, 400);
        if (const size_t gap = view_of(text, from, m.begin).rfind("\n\n"); gap != std::string_view::npos) from += gap + 2;
        if (const size_t gap = view_of(text, m.end, to).find("\n\n"); gap != std::string_view::npos) to = m.end + gap;
        const auto it = std::lower_bound(named.begin(), named.end(), from);
        if (it == named.end() || *it >= to || overlaps(ids, m.begin, m.end)) continue;
        spans.push_back({"passport_number", m.groups[1]->first, m.groups[1]->second, 1});
      }
    }
  }
  checked_id_spans(text, spans);
}

// The words of the identity documents whose numbers carry a check (see
// document_check), and the number nearest each on its line: before it or
// after it, a few words between that name no other number ("her PESEL?
// it's 44051401359 I think", "44051401359 — to chyba mój PESEL"). A number
// that passes its document's check is the person's in a looser sentence
// than a label's; one that fails it stays an ordinary number there.
void checked_id_spans(std::string_view text, std::vector<Found>& spans) {
  if (text.find_first_of("0123456789") == std::string_view::npos) return;
  static const rx::Regex words = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}\p{N}])(?:cpf|pesel|bsn|burgerservicenummer|(?:t\.?c\.?\h+)?kimlik(?:\h+(?:no|numarası|numaram|numaran))?|)"
      R"(personnummer(?:et)?|personnumret|aadhaar|आधार|nhs(?:\h+(?:number|no\.?))?|(?-i:SIN)|social\h+insurance(?:\h+number)?|)"
      R"(ת\.ז\.?|ת"ז|(?:תעודת|מספר)\h+(?:ה)?זהות)(?![\p{L}\p{M}\p{N}]))");
  // A number run: digits, perhaps grouped by single spaces, dots or hyphens.
  auto sep = [&](size_t i) { return text[i] == ' ' || text[i] == '.' || text[i] == '-'; };
  auto take = [&](size_t s, size_t e, std::string_view word, std::string_view between) {
    if (s > 0 && (text[s - 1] == '+' || text[s - 1] == '(' || ascii_alpha(text[s - 1]))) return;
    if (e < text.size() && (ascii_alpha(text[e]) || ascii_digit(text[e]))) return;
    const std::string_view value = view_of(text, s, e);
    if (document_check(text::to_lower(word), digits_of(value)) == true && id_after_words(value, text::to_lower(between), true))
      spans.push_back({"identity_number", s, e, 1});
  };
  for (const auto& m : words.find_all(text)) {
    const std::string_view word = view_of(text, m.begin, m.end);
    // After the word, on its line.
    const size_t limit = chars_ahead(text, m.end, 64);
    size_t d = m.end;
    while (d < limit && !ascii_digit(text[d]) && text[d] != '\n') ++d;
    if (d < limit && ascii_digit(text[d])) {
      size_t e = d;
      while (e < text.size() && (ascii_digit(text[e]) || (sep(e) && e + 1 < text.size() && ascii_digit(text[e + 1])))) ++e;
      take(d, e, word, view_of(text, m.end, d));
    }
    // Before it.
    const size_t floor = chars_back(text, m.begin, 64);
    size_t b = m.begin;
    while (b > floor && !ascii_digit(text[b - 1]) && text[b - 1] != '\n') --b;
    if (b > floor && ascii_digit(text[b - 1])) {
      size_t s = b;
      while (s > 0 && (ascii_digit(text[s - 1]) || (s >= 2 && sep(s - 1) && ascii_digit(text[s - 2])))) --s;
      take(s, b, word, view_of(text, b, m.begin));
    }
  }
}

// Security questions' answers.
void security_answer_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  auto take = [&](size_t s, size_t max_words) {
    const size_t e = clause_end(text, s, 80);
    if (e <= s || marker_at(text, s)) return;
    size_t words = 0;
    text::each_alnum_word(view_of(text, s, e), [&](std::string_view) { ++words; });
    if (words == 0 || words > max_words) return;
    spans.push_back({"security_answer", s, e, 0});
  };
  // A word after "is" or a dash that tells of the answer ("the secret
  // answer is optional", "security answer - not set") gives none.
  auto tells_of = [&](size_t s) {
    const size_t e = clause_end(text, s, 60);
    const std::string first = text::to_lower(view_of(text, s, std::min(e, text.find_first_of(" \t", s))));
    return first.empty() || listed(kNotAValue, first) || listed(kSaidAbout, first) || listed(kSentenceWords, first);
  };
  // A yes or a no answers a survey or a quiz, not a security question.
  static constexpr std::string_view kYesNo[] = {
      "yes", "no", "ja", "nein", "oui", "non", "sí", "si", "sim", "não", "nao", "да", "нет", "tak", "nie", "evet",
      "hayır", "ναι", "όχι", "はい", "いいえ", "是", "否", "네", "아니요", "예", "아니오"};
  auto plain_reply = [&](size_t s) {
    const size_t e = clause_end(text, s, 60);
    const std::string first = text::to_lower(view_of(text, s, std::min(e, text.find_first_of(" \t", s))));
    return listed(kYesNo, first) || listed(kSaidAbout, first) || listed(kSaidAboutForeign, first);
  };
  // A question's word in an FAQ's question ("Q: How do I change my
  // security question?") names no question of the user's; nor does one
  // whose sentence ends before the answer's word.
  auto in_a_sentence = [&](const rx::Match& m) {
    const size_t ls = line_start(text, m.begin);
    const std::string opens = text::to_lower(text::trim(view_of(text, ls, std::min(m.begin, ls + 12))));
    const std::string_view between = view_of(text, m.begin, m.end);
    return opens.starts_with("q:") || opens.starts_with("q.") || opens.starts_with("q ") || opens.starts_with("question:") ||
           opens.starts_with("faq") || between.find(". ") != std::string_view::npos ||
           between.find("! ") != std::string_view::npos;
  };
  for (const rx::Regex* re : {&P.security_answer, &P.security_qa, &P.security_bracketed, &P.security_watchword})
    for (const auto& m : re->find_all(text)) {
      if (plain_reply(m.end) || (re == &P.security_qa && in_a_sentence(m))) continue;
      const std::string join = text::to_lower(text::trim(std::string_view(text).substr(m.begin, m.end - m.begin)));
      if ((join.ends_with(" is") || join.ends_with(" was") || join.ends_with("-") || re == &P.security_bracketed) &&
          tells_of(m.end))
        continue;
      take(m.end, 8);
    }
  for (const auto& m : P.security_asked.find_all(text)) {
    const std::string sep(text::trim(m.group(text, 2)));
    if (sep == "is" || sep == "was" || sep == "IS" || sep == "WAS" || sep == "Is" || sep == "Was") {
      // Said in a sentence, only a name is an answer: "my mother's maiden
      // name was Smith", not "my first car was a red Civic".
      const std::string q = text::to_lower(m.group(text, 1));
      if (q.find("maiden") == std::string::npos && q.find("name") == std::string::npos) continue;
      const size_t s = m.end;
      const size_t e = clause_end(text, s, 60);
      const std::string_view first = view_of(text, s, std::min(e, text.find_first_of(" \t", s)));
      if (first.empty() || listed(kNotAValue, first) || listed(kSaidAbout, first) || listed(kSentenceWords, first))
        continue;
      take(s, 3);
    } else {
      take(m.end, 8);
    }
  }
}


// ---------------------------------------------------------------------------
// The grammar: a word of the table, perhaps what it is for, a join, a value.

namespace {

enum class Join { strong, is, dash, question, bare };

// Where on a card its code is printed, in the table's languages; in Hebrew
// and Arabic perhaps after the article or a preposition written as their
// prefix.
constexpr char kCardPlaces[] =
    R"((?<![\p{L}])(?:ו?[הבלמש]{1,2}|و?(?:ال|بال|في|على))?(?:back|reverse|behind|signature|front|vorne|vorderseite|rückseite|hinten|unterschrift|dos|verso|recto|devant|derrière|atrás|detrás|reverso|frente|delante|firma|trás|assinatura|retro|dietro|fronte|davanti|achterkant|achterzijde|voorkant|handtekening|baksidan|framsidan|underskrift|bagsiden|forsiden|baksiden|tyłu|odwrocie|przodu|podpis(?:em|u)?|zadní|rubu|обороте|сзади|спереди|лицевой|подписью|подписи|πίσω|μπροστά|υπογραφή|arka(?:sında|daki)?|önünde|imza(?:nın)?|hátoldal(?:on)?|elöl|aláírás|spate|față|semnătur[aăi]|belakang|depan|tanda\h+tangan|mặt\h+sau|mặt\h+trước|chữ\h+ký|الخلف|ظهر|الأمام|الوجه|التوقيع|גב|מאחור|חזית|מלפנים|חתימה|החתימה|पीछे|सामने|हस्ताक्षर|ด้านหลัง|ด้านหน้า|ลายเซ็น)(?![\p{L}])|裏|背面|正面|表面|署名|签名|뒷면|앞면|서명)";

struct Grammar {
  // Group 1 the word, group 2 what stands between it and the join ("for
  // the router", "(home)", " number"), group 3 the join.
  // A value of a password's own shape: a digit, and letters of both cases
  // or a sign, in any script.
  static std::string shaped_value() {
    return R"((?=\S*\p{N})(?=\S*(?:\p{Lu}\S*\p{Ll}|\p{Ll}\S*\p{Lu}|[!#$%&*@?^~+=_]))\S{6,64}(?!\S))";
  }
  static std::string joins(bool after_thing) {
    const std::string sign = R"(\h*(?::=|=>|->|→|⇒|[:=：])\h*)";
    // "my pw's x": English writes "is" glued to the word.
    const std::string is = R"((?:\h+(?&is_word)(?:\h*:)?|['’]s)(?:\h+|\h*(?=\R)))";
    // After what it is for, a bare space only before a value of a
    // password's own shape ("пароль от госуслуг ЗелёныйКот_77"): a digit,
    // and letters of both cases or a sign, in any script.
    const std::string shaped = R"(\h+(?=)" + shaped_value() + ")";
    // A question, perhaps with the language's "what is" after the word
    // ("पासवर्ड क्या है?"), in any script's question mark.
    const std::string ask = R"((?:\h+(?&asked_word))?\h*[?？؟\x{37E}])";
    const std::string asked = ask + R"(\h*(?=\R)|)" + ask + R"(\h+(?:(?:it'?s|it\h+is|its)\h+)?)";
    // A question before "is": its words may hold the language's "is"
    // ("mật khẩu là gì?"). A dash after what it is for, before the value
    // or ending the line with the value below ("Пароль от роутера на даче —").
    if (after_thing)
      return "(" + sign + "|" + asked + "|" + is + R"(|\h+[-–—]\h+|\h*[–—]\h*(?=\R)|\h+-\h*(?=\R)|)" + shaped + ")";
    return "(" + sign + "|" + asked + "|" + is + R"(|\h+[-–—/]\h+|\h*[–—]\h*|\h+-\h*(?=\R)|)" + emphasis() + R"(|\h+))";
  }
  // An exclamation or an emoji between a word and its value ("new
  // password!! …", "neue PIN 🎉 …"): a bare join, the value of a secret's
  // own shape.
  static std::string emphasis() { return R"(\h*(?:[!！\p{So}\x{FE0F}\x{200D}]++\h+)++)"; }
  // The patterns below are led by a word of the table (group 1), or by
  // the code word that ends a compound of the Nordic and Germanic
  // languages ("portkod", "ovikoodi"), which grammar_match reads whole:
  // WordLed finds the word by the table itself, which no pattern could
  // hold as it grows.
  // A part of a secret given in parts ("password, first half:").
  static std::string part() { return R"(,?\h+(?&part)(?![\p{L}\p{M}\p{N}]))"; }
  // What a language says of the secret right after its word ("kata sandi
  // baru", "mot de passe actuel").
  static std::string said_of() {
    return R"((?:\h+(?&said_of)(?![\p{L}\p{M}\p{N}])){0,2})";
  }
  // The patterns the pieces above call, for a pattern's end.
  static std::string defines() {
    return "(?(DEFINE)(?<said_of>" + after_word_pattern() + ")(?<part>" + part_words_pattern() + ")(?<is_word>" +
           is_words_pattern(true) + ")(?<asked_word>" + asked_pattern() + "))";
  }
  // An aside in brackets after what the secret is for ("(on the card
  // from the shop)"), before the join.
  static std::string aside() { return R"((?:\h*[(（][^()（）\n]{1,60}[)）])?)"; }
  // Where what a secret is for may end: before an aside, a part's words or
  // a join, each of which begins with one of these (looked at once rather
  // than by trying each after every character).
  static std::string joinable() { return R"((?=[\h(（,:=：→⇒\-?？؟\x{37E}'’–—]|\.\.|…))"; }
  // The number of an item of a list of codes may follow its word's
  // number word before the join ("TAN-Liste Nr. 12:", "backup code #3:"),
  // and a "#" may be glued to the word itself ("PIN#:").
  static std::string direct() {
    return "(" + said_of() + R"((?:\h*[(（][^()（）\n]{0,60}[)）]|(?:\h+(?:number|no\.?|nr\.?|n[°º]\.?)|\h*#)(?:\h*\d{1,3}(?=\h*[:：=]))?|\h*#\d{1,3}(?=\h*[:：=])|)" + part() + aside() + R"()?))" + joins(false);
  }
  // What a secret is for: after a word for "for", or a word that begins
  // with a preposition written as its prefix ("للبريد", "לאינטרנט"); a dot
  // between letters belongs to a name ("example.com"), where other dots
  // end the sentence ("section 15.118").
  WordLed spaced{R"((?|()" + said_of() + R"(,?\h+(?:(?:)" + for_words_pattern() +
                                     R"()\h+(?&tc){1,40}?)" + joinable() + R"(|(?:)" + for_prefix_pattern() +
                                     R"()[\p{L}\p{M}](?&tc){0,40}?)" + joinable() + R"())" + aside() + "(?:" + part() + aside() + R"()?(?:\.{2,3}|…)?))" + joins(true) + "|" +
                                     direct() + ")" + defines() +
                                     // A character of what it is for, called rather than repeated
                                     // forty times over, which keeps the pattern small.
                                     R"((?(DEFINE)(?<tc>[^\n:=：.!?;/+"<>]|(?<=\p{L})\.(?=\p{L}))))", Led::credential_or_compound,
                 // Where what it is for cannot reach a join, the direct reading alone.
                 direct() + defines()};
  // What the reading after what a secret is for ends in lies on the word's
  // line, and holds one of these: a sign, a question mark, an apostrophe,
  // a dash, a value of a password's own shape or the language's "is"
  // after a space. After a word whose line holds none further on, spaced
  // is read without that reading.
  rx::Regex join_ahead = rx::Regex::must(R"([:=：→⇒?？؟\x{37E}'’\-–—]|(?<=\h)(?:)" + is_words_pattern(true) + ")|(?<=\\h)" + shaped_value(), true);
  // What the secret is for said with no word for "for" (a case ending, a
  // noun beside it: "klucz odblokowujący kartę SIM: 48210573"), before a
  // sign or the language's "is" ("das Passwort WLAN Café ist …",
  // "รหัสผ่าน wifi ร้านกาแฟ คือ …"): tried where the readings above gave
  // no secret, and taken only for a value of a secret's own shape; a dash
  // or the language's "is" ending the line joins it to the value below.
  // A noun may carry its number ("Mật khẩu wifi phòng 302:", "WLAN-Passwort
  // Zimmer 12:"). A comma joins where the language's "now" follows it
  // ("password changed yesterday, now …", "пароль вчера поменял, теперь …").
  WordLed spaced_loose{
      R"(((?:\h+[\p{L}\p{M}'’-]{1,24}(?:\h+\d{1,4}(?![\p{L}\p{M}\p{N}]))?){1,8}?)" + aside() + R"()(\h*(?:[:=：→⇒]|->|=>)\h*|\h*[–—]\h*(?=\R)|\h+[–—]\h+|\h+-\h*(?=\R)|\h+(?&is_word)\h*(?=\R)|\h+(?&is_word)\h+|\h*[,，、،]\h*))" +
      defines(), Led::credential_or_compound};
  // The same ending in a sign only, tried where spaced_loose stopped at a
  // word that is another language's "is" ("the password we agreed on
  // last week: …": the Finnish "on") and a sign follows on its line.
  WordLed spaced_loose_sign{
      R"(((?:\h+[\p{L}\p{M}'’-]{1,24}(?:\h+\d{1,4}(?![\p{L}\p{M}\p{N}]))?){1,8}?)" + aside() + R"()(\h*(?:[:=：→⇒]|->|=>)\h*))",
      Led::credential_or_compound};
  // The joins spaced_loose ends in, looked for once in a text: its reading
  // is tried only where one lies within reach of the word.
  rx::Regex loose_join = rx::Regex::must(
      R"((?i)(?:\h*(?:[:=：→⇒]|->|=>)\h*|\h*[–—]\h*(?=\R)|\h+[–—]\h+|\h+-\h*(?=\R)|\h+(?&is_word)\h*(?=\R)|\h+(?&is_word)\h+|\h*[,，、،]\h*))" +
      std::string("(?(DEFINE)(?<is_word>") + is_words_pattern(true) + "))");
  // A part of the secret named before its word: "first half of the
  // password", "Primera parte de la clave", "die erste Hälfte des Passworts".
  rx::Regex part_before = rx::Regex::must(
      "(?i)(?<![\\p{L}\\p{M}\\p{N}])(?:" + part_words_pattern() +
      R"()\h+(?:(?:of|de|des|du|der|vom|van|di|della|del|do|da|dos|das|av|af|z|ze|из|od|من|של|का|की|के)\h+)?(?:(?:the|my|our|your|la|le|el|das|die|het|il|lo|o|a|den|det)\h+|l['’])?\z)");
  rx::Regex part_words = rx::Regex::must("(?i)" + part() + defines());
  // A part's word alone, which a text without any learns from its word
  // gate at once.
  rx::Regex part_word = rx::Regex::must(part_words_pattern(), true);
  // The same without what a secret is for, tried where that reading gave
  // no secret ("hasło to Ab12=": "to" is no "for" there).
  WordLed spaced_direct{direct() + defines(), Led::credential_or_compound};
  // The words of scripts written without spaces, and their particles (or
  // the bracket that closes a message's heading: "【認証コード】640287",
  // "[验证码] 507318").
  // Whose it is or what it is for, in Thai ("รหัสผ่านของเราเตอร์คือ").
  // A "#" may be glued to the word before its join ("パスワード#:"), and an
  // exclamation may stand for the join ("新しいパスワード!! …").
  rx::Regex glued = rx::Regex::must("(" + glued_credential_words_pattern() + R"()((?:(?:ของ|สำหรับ)[\p{L}\p{M}]{1,24}?)?)" + aside() + R"((?:\h*#)?)(\h*(?:)" + asked_pattern() +
                                    R"()?\h*[?？]\h*(?=\R)|\h*(?:(?:)" + glued_now_pattern() + R"()\h*)?(?:[:=：→⇒】〕\]］]|->|=>|)" + glued_is_pattern() +
                                    R"()\h*(?:(?:)" + glued_now_pattern() + R"()\h*)?|\h*(?:[!！\p{So}\x{FE0F}\x{200D}]++\h*)++|\h+))");
  // The same with words between, spaced, before the particle, a colon or
  // an arrow ("รหัสผ่าน wifi ร้านกาแฟ คือ …", "현관 비번 바뀌었어요 → …"):
  // tried where that reading gave no secret, and taken only for a value
  // of a secret's own shape. The language's "now" after a comma joins
  // them too ("비밀번호 어제 바꿨어, 이제 …").
  rx::Regex glued_loose = rx::Regex::must("(" + glued_credential_words_pattern() + R"()((?:\h+[\p{L}\p{M}\p{N}'’-]{1,24}){1,4}?)" + aside() +
                                          R"()(\h*(?:[:=：→⇒]|->|=>|)" + glued_is_pattern() + R"()\h*|\h*[,，、،]\h*(?:)" + glued_now_pattern() +
                                          R"()\h*(?:)" + glued_is_pattern() + R"()?\h*))");
  // What the secret is for written glued to its word, perhaps a clause
  // after it, then the join ("รหัสผ่านแอปธนาคาร 920641", "取款密码跟这个
  // 不一样，是 739021"), or a colon or an arrow after a change said done
  // ("パスワード変えました→ …", "密码改了：…"), not after what the word is
  // a part of ("暗号化方式: WPA2-PSK"); in the scripts of South-East Asia
  // a colon after what it is for joins it too ("รหัสไวไฟร้านกาแฟ: …"),
  // and so does the language's "now" after a comma ("密码昨天改了，现在是 …"),
  // as those scripts name no part that way: tried where no join follows
  // the word itself.
  rx::Regex glued_for = rx::Regex::must("(" + glued_credential_words_pattern() +
                                        R"()([\p{Han}\p{Hiragana}\p{Katakana}\p{Thai}\p{Lao}\p{Khmer}\p{Myanmar}\p{M}ー]{1,24}?[，、,]?)((?<=た|了)\h*(?:[:：→⇒]|->|=>)\h*|(?<=\p{Thai}|\p{Lao}|\p{Khmer}|\p{Myanmar})\h*[:：]\h*|\h*(?:)" +
                                        glued_is_pattern() + R"()\h*|(?<=[，、,])\h*(?:)" + glued_now_pattern() + R"()\h*(?:)" + glued_is_pattern() +
                                        R"()?\h*|\h+))");
  // What it is for glued to its word and then named in spaced words of
  // Latin letters, in the scripts of South-East Asia ("รหัสแอป K PLUS
  // คือ …"), before a sign or the language's "is": tried where glued_for
  // gave no secret, and taken only for a value of a secret's own shape.
  rx::Regex glued_for_loose = rx::Regex::must("(" + glued_credential_words_pattern() +
                                              R"()([\p{Thai}\p{Lao}\p{Khmer}\p{Myanmar}\p{M}]{1,24}?(?:\h+[\p{L}\p{M}\p{N}'’-]{1,24}){1,4}?)" + aside() +
                                              R"()(\h*(?:[:=：]|)" + glued_is_pattern() + R"()\h*))");
  rx::Regex glued_digits = rx::Regex::must("^(?:" + glued_digit_words_pattern() + "){3,16}");
  // A number's word alone: where none begins, no number said as words
  // does, which a text without any learns from its word gate at once.
  rx::Regex number_word = rx::Regex::must(number_word_pattern(), true);
  rx::Regex glued_digit_word = rx::Regex::must(glued_digit_words_pattern());
  rx::Regex digit_words = rx::Regex::must("(?i)^" + said_number_pattern() + R"((?![\p{L}\p{N}]))" +
                                          "(?(DEFINE)" + number_defines() + ")");
  // What stamps a chat line before its speaker: a time in brackets
  // ("[10:02] "), a date and a time as exported chats write them
  // ("12/03/2024, 10:02 - "), a time alone ("10:02 "); each alternative
  // sets its group (one, by branch reset).
  static std::string stamp() {
    return R"((?|\[[^\]\n]{1,24}\]()\h*|\d{1,4}[./-]\d{1,2}[./-]\d{1,4},?\h+\d{1,2}:\d{2}(?::\d{2})?(?:\h?[AaPp]\.?[Mm]\.?)?()\h*[-–]\h*|\d{1,2}:\d{2}(?::\d{2})?()\h+))";
  }
  // A speaker's name, one or two words, perhaps with a time after it
  // ("Anna (10:02)").
  static std::string name() { return R"((\p{L}[\p{L}\p{M}'.-]{0,20}(?:\h\p{L}[\p{L}\p{M}'.-]{0,20})?))"; }
  // A chat line that is only a speaker's name and one token: group 1 set
  // where a time stamps the line (before the name, group 1, or after it,
  // group 3), group 2 the speaker, group 4 the token ("Me: Heron-5518-pier",
  // "[10:02] Bob: it's Zv3kPq81mT 🙂").
  rx::Regex answer_line = rx::Regex::must(
      R"((?m)^\h*(?:>\h*)?)" + stamp() + "?" + name() +
      R"((?:\h*\([^)\n]{1,24}\)())?:\h+(?:(?i:it'?s|it\h+is|its|es|c'est|ist|é|è|это)\h+)?([A-Za-z0-9][A-Za-z0-9!#$%&*+=?@^_~.-]{7,63})\h*[.!]?[\h\p{So}\p{Sk}\x{FE0F}\x{200D}]*$)");
  // A chat's message below its speaker's line, as copied from apps that
  // write the name and the time above what was said ("Anna, [12.03.24
  // 10:02]", "Anna  10:02 AM"): group 2 the token alone on its line.
  rx::Regex answer_below = rx::Regex::must(
      R"((?m)^\h*)" + name() + R"((?:,?\h*\[[^\]\n]{0,16}\d:\d\d[^\]\n]{0,10}\]|\h+\d{1,2}:\d{2}(?:\h?[AaPp]\.?[Mm]\.?)?)\h*\R\h*([A-Za-z0-9][A-Za-z0-9!#$%&*+=?@^_~.-]{7,63})\h*$)");
  // Any line's speaker (group 2), and the writer's own name for
  // themselves in the table's languages.
  rx::Regex chat_speaker = rx::Regex::must(R"((?m)^\h*(?:>\h*)?)" + stamp() + "?" + name() + R"((?:\h*\([^)\n]{1,24}\))?:\h)");
  rx::Regex writer = rx::Regex::must(
      R"((?i)^(?:me|i|myself|ich|moi|yo|eu|io|ik|jag|jeg|minä|ja|я|εγώ|ben|én|saya|aku|tôi|mimi|ako|أنا|אני|मैं|我|私|나|ฉัน|من)$)");
  // A speaker before a chat line ("Ann: ", "[10:02] Bob: ", "> ",
  // "12/03/2024, 10:02 - Ann: ", "Ann (10:02): ").
  // The full-width colon of a script without spaces needs no space after
  // it ("佐藤：…"). A time may follow the name, in any script's digits
  // ("Anna 16:20: ", "Julien 21:40 : ", "أحمد ١٠:٣٠: "). A chat app's
  // export in a script without spaces sets the name between the time and
  // the text, spaces around it ("19:21 たける 0415だよ").
  rx::Regex speaker = rx::Regex::must(R"(^\h*(?:>\h*)?)" + stamp() + R"(?(?:[\p{L}][\p{L}\p{M} .'-]{0,30}(?:\h*\([^)\n]{1,24}\)|\h\d{1,2}:\d{2}(?::\d{2})?(?:\h?[AaPp]\.?[Mm]\.?)?\h?)?(?::\h+|：\h*)|(?<=\d\h|\d\t)[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}ー]{1,10}\h+(?=\S))?)");
  // An answer's lead-in ("it's ", "sure, it is ").
  // An answer's "it's" in the table's languages ("é", "è", "это", "het
  // is"), perhaps after a "yes".
  rx::Regex lead_in = rx::Regex::must(
      R"((?i)^(?:(?:sure|yes|yeah|ok|okay|sim|sí|si|oui|ja|да|так|tak|claro|klar)[,!]?\h+)?(?:it'?s|it’s|it\h+is|its|c'est|c’est|es|ist|das\h+ist|é|è|era|het\h+is|это|вот|ось|це)\h+)");
  // A part of a secret given in parts named on its own ("second half:
  // zL9!tR4w", "prima parte 8142"): group 1 the part's words, group 2 the
  // join; the value follows.
  // Or how the secret begins or ends ("αρχίζει με Kfq82", "ends in
  // Lmz90"), group 3 set: the phrase is its own join, and the value may
  // follow a prefix of its last word ("מתחיל ב-Kfq82"), and "and" may be
  // a prefix of its first ("وينتهي بـ").
  rx::Regex part_join = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}\p{N}])(?|()" + part_words_pattern() +
      // Or a few words of how it is sent before a colon ("andra halvan
      // skickar jag separat:").
      R"()(?![\p{L}\p{M}\p{N}])(?:\h+(?:of|de|del|della|dello|des|du|der|vom|van|av|af|z|do|da)\h+[^\n:=：]{1,30}?|(?:,?\h+[\p{L}\p{M}]{1,14}){1,4}?(?=\h*[:：]))?)" +
      // An aside before the join says where the part goes ("Teil 2
      // (hinten anhängen):").
      // A bare space joins no part whose colon comes later on its line
      // ("remainder of the key (append it): x").
      aside() + R"((\h*(?:→|->|=>|[:=：])\h*|\h+(?:)" +
      is_words_pattern() + R"()\h+|\h+(?![^\n:=：]{0,60}[:=：]))|(?:[وו](?=\p{L}))?()" + begins_ends_pattern() +
      R"()(?:(?<=[بב])|(?![\p{L}\p{M}\p{N}]))(\h*[:：-]?\h*)()))");
  // A part named by its ordinal alone, before a colon: group 1 the
  // ordinal, group 2 the join.
  rx::Regex part_ordinal = rx::Regex::must(R"((?i)(?<![\p{L}\p{M}\p{N}])()" + ordinal_parts_pattern() +
                                           R"()(?![\p{L}\p{M}\p{N}]))" + aside() + R"((\h*(?:→|->|=>|[:=：])\h*))");
  // The first or last few digits of a PIN given in two parts ("first
  // three 529, last three 817", "前三位 529 后三位 817", "下4桁は8170"):
  // the part's words, a join, the digits (group 1).
  rx::Regex digit_part = rx::Regex::must(
      R"((?i)(?:(?<![\p{L}\p{M}\p{N}])(?:(?:first|last|ersten|letzten|primeros|últimos|primeiros|primi|ultimi|eerste|laatste|första|sista|первые|последние|перші|останні|pierwsze|ostatnie|ilk|son)\h+(?:two|three|four|five|six|[2-6]|zwei|drei|vier|fünf|sechs|dos|tres|cuatro|cinco|seis|dois|três|quatro|due|tre|quattro|cinque|twee|drie|vier|vijf|zes|två|tre|fyra|fem|sex|две|два|три|четыре|два|три|чотири|dwie|trzy|cztery|iki|üç|dört)|(?:deux|trois|quatre|cinq|six|[2-6])\h+(?:premiers|derniers|premières|dernières))(?:\h+(?:digits|numbers|ziffern|zahlen|chiffres|dígitos|números|cifre|cijfers|siffror|цифры|цифри|cyfry|hane|rakam))?(?![\p{L}\p{M}\p{N}])|[前后後][两兩二三四五六2-6]位(?:数字|數字)?|(?:最初の|最後の|上|下)[2-6２-６二三四五六]桁|[앞뒤]\h?[2-6두세네]\h?자리)(?:\h*[:=：]\h*|\h*(?:是|为|為|は|는|은|are|is|sind|sont|son|são|sono|zijn|är|это|to)\h*|\h+)([0-9]{1,8})(?![\p{N}]|[.,:/]\d))");
  // How the secret begins or ends said after the value, as languages that
  // put the verb last say it ("Kfq82 ile başlıyor", "Kfq82で始まる").
  // The phrase is looked for, and the value read back from it, so that
  // the search skips to where a phrase begins.
  rx::Regex begins_after = rx::Regex::must(
      R"((?:ile\h+(?:başlıyor|başlar|bitiyor|biter)|se\h+začíná|से\h+शुरू|पर\h+(?:खत्म|ख़त्म)|سے\h+شروع|で始ま|で終わ|から始ま|로\h*시작|으로\h*시작|로\h*끝|으로\h*끝|开头|開頭|结尾|結尾))");
  // What a code opens, named with no code word: group 1.
  // A compound that ends in a lock's word ("Eingangstür", "Zahlenschloss",
  // "kelderdeur", "kodlås") names one too.
  // A noun of a script with cases may carry its case's ending
  // ("домофону", "сейфа").
  rx::Regex lock_noun = rx::Regex::must("(?i)(?|(?<![\\p{L}\\p{M}\\p{N}])(" + lock_nouns_pattern(false) +
                                        ")(?:(?<=\\p{Cyrillic})\\p{Cyrillic}{1,2})?(?![\\p{L}\\p{M}\\p{N}])|(" + lock_nouns_pattern(true) +
                                        ")|(?<=\\p{L}\\p{L})(tür|türe|schloss|tresor|deur|dörr|dörren|dør|døren|lås|låset)(?![\\p{L}\\p{M}\\p{N}])|" +
                                        // Hebrew writes "and", "to", "in", "the" as letters before
                                        // the noun ("ולתיבת הדואר", "לדלת").
                                        "(?<![\\p{L}\\p{M}\\p{N}])[ובלהמש]{1,3}(?=\\p{Hebrew})(" + lock_nouns_pattern(false) +
                                        ")(?![\\p{L}\\p{M}\\p{N}]))");
  // After a lock's noun, in its clause: a verb to press or enter and the
  // code (group 1, glued scripts group 2), a join and the code ending the
  // clause, perhaps with a keypad's letter key after its digits ("c'est
  // 4402B"; group 3), a code with "#" or "*" in it (group 4), plain digits
  // (perhaps with a keypad's sign) right after the noun, or after what it
  // is of ("candado de la bici", "לדלת של המחסן"), that end the clause or
  // come before "then" ("door keypad 7391, then press"; group 5), or a
  // code and after it what a
  // language says of a code that opens, or to press or enter it ("4711
  // eingeben"; group 6). The verb may have its subject
  // after it ("tippst du 5391").
  rx::Regex lock_code = rx::Regex::must(
      R"((?i)^(?:[^\n:=：.!?;]{0,60}?(?<![\p{L}\p{M}\p{N}])(?:)" + press_verbs_pattern(false) +
      R"()(?![\p{L}\p{M}\p{N}])(?:\h+(?:du|ihr|tu|vous|you|jij|je))?\h*[:：]?\h*((?&code))|[^\n:=：.!?;]{0,60}?(?:)" + press_verbs_pattern(true) +
      R"()\h*((?&code))|[^\n\d:=：.!?;]{0,40}?(?:\h*[:=：＝]\h*|\h+(?:)" + is_words_pattern() +
      R"()\h+)((?&sepcode)|(?&code)(?:(?<=\d)(?-i:[A-D]))?(?=\h*(?:\z|\R|[.,;!?)、。]|\+(?!\h*\d))|\h+(?&then)))|\h*(\d{1,8}[#*]\d{0,8}|[#*]\d{3,8})(?!\d)|(?:\h+(?:du|de|del|de\h+la|des|of|of\h+the|di|della|dello|do|da|van|von|vom|der|של)\h+[\p{L}\p{M}'’-]{2,16})?\h+([#*]?\d{4,8}[#*]?)(?=\h*(?:\z|\R|[,;!?)、。]|\.(?!\d))|,?\h+(?&then))|[^\n\d:=：.!?;]{0,40}?(?<![\p{N}A-Za-z])(\d{1,8}(?:[#*]\d{1,8})*+[#*]?)(?:\h+(?:)" +
      opens_after_pattern() + "|" + press_verbs_pattern(false) + R"()(?![\p{L}\p{M}])|-\p{L}{1,5}\h+(?:)" + opens_after_pattern() +
      R"()(?![\p{L}\p{M}])|\h*(?:)" + press_verbs_pattern(true) + R"()))" +
      R"((?(DEFINE)(?<sepcode>\d{1,4}(?:[-.]\d{1,4}){1,7}(?!\p{N}|[-.,:/]\d)|\d{1,2}(?:\h\d{1,2}){2,7}(?!\h?\p{N})|\d(?:\h[-–]\h\d){2,7}(?!\h?[-–]?\h?\p{N}))(?<then>(?:then|dann|danach|puis|ensuite|luego|después|depois|poi|daarna|dan|sedan|sitten|potem|pak|потом|затем|потім|μετά|sonra|aztán|apoi|lalu|kemudian|rồi|ثم|ואז|फिर)(?![\p{L}\p{M}])|然后|그리고|แล้ว)(?<code>(?&sepcode)|[#*]?\d{1,8}(?:[#*]\d{1,8})*+[#*]?(?!\p{N}|[.,:/]\d)|)" + said_number_pattern() + R"((?![\p{L}\p{N}])|(?&gd){3,16}))" + number_defines() + "(?<gd>" + glued_digit_words_pattern() + ")))");
  // A code word ending a compound that names what it opens, then where
  // the lock is in a word or two and the code, no sign between, ending its
  // clause ("Ovikoodi porraskäytävään 2580,", "portkod trapphuset 1234."):
  // the tail is found, the compound read back from it (compound_where_spans).
  rx::Regex compound_tail = rx::Regex::must(
      R"((?i)(?<=\p{L}\p{L})(?:koodilla|koodin|koodi|koden|kode|kod|code)(?![\p{L}\p{M}\p{N}]))");
  rx::Regex where_code = rx::Regex::must(
      R"(\G((?:\h+[\p{L}\p{M}'’-]{2,24}){1,2}?)\h+(\d{3,8})(?=\h*(?:\z|\R|[,;!?)]|\.(?!\d))))");
  // A code said with what it does, with no code word (with_code_spans):
  // after a language's "with" ("mit 58193", "met 7391", "ב-7391"), after a
  // verb to press or enter it ("press 4821 to open the gate"), or before a
  // verb that opens ("4821 opens the side gate"). The code (group 1): four
  // to eight digits, perhaps with "#" or "*", digits joined by hyphens,
  // dots or spaces, or digits said as words.
  static std::string code_said_with(const std::string& lead) {
    return "(?i)" + lead + R"(((?&wcode))(?(DEFINE)(?<wcode>[#*]?\d{1,8}(?:[#*]\d{1,8})*+[#*]?(?!\p{N}|[.,:/-]\d|\h\d)|\d{1,4}(?:[\h.-]\d{1,4}){1,7}(?!\p{N}|[.,:/-]\d)|)" +
           said_number_pattern() + ")" + number_defines() + ")";
  }
  rx::Regex with_code = rx::Regex::must(code_said_with(R"((?:(?<![\p{L}\p{M}\p{N}])(?:)" + with_words_pattern() +
                                                       R"()\h+|(?<![\p{L}\p{M}\p{N}])(?:ב|ب)[-ـ]?\h?))"));
  rx::Regex press_code = rx::Regex::must(code_said_with(R"((?<![\p{L}\p{M}\p{N}])(?:)" + press_verbs_pattern(false) +
                                                        R"()(?![\p{L}\p{M}\p{N}])\h*[:：]?\h*)"));
  rx::Regex code_does = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{N}.,:/-])([#*]?\d{1,8}(?:[#*]\d{1,8})*+[#*]?)\h+(?:)" + opens_after_pattern() + "|" +
      open_verbs_pattern() + "|" + press_verbs_pattern(false) + R"()(?![\p{L}\p{M}\p{N}]))");
  // What may follow such a code: the clause's end, "and", "then", a
  // place's word, how soon to key it ("within 30 seconds"), a verb to press
  // or one to open ("met 7391 uitschakelen"), a verb's particle ("aus",
  // "uit"); and what follows it
  // where what it opens is said after it ("mit 58193 geht das Tor auf").
  rx::Regex code_ends = rx::Regex::must(
      R"((?i)\G\h*(?:\z|\R|[.,;!?)#*"'”»。、]|(?:and|then|or|und|dann|danach|oder|et|puis|ensuite|ou|y|luego|después|o|e|depois|poi|en|daarna|dan|och|sedan|og|så|sitten|и|или|потом|затем|i|potem|a|pak|потім|ve|sonra|và|rồi|lalu|kemudian|kisha|na|μετά|και|ואז|ثم|on|at|auf|am|op|sur|в|на|aus|ab|uit|af|off|within|innerhalb|binnen|dentro|entro|inom|inden|innen|в\h+течение|içinde|trong\h+vòng|תוך|خلال|)" +
      press_verbs_pattern(false) + "|" + open_verbs_pattern() + R"()(?![\p{L}\p{M}\p{N}])|[וو](?=\p{L})))");
  // What may stand before a code that a verb follows: nothing of its
  // clause, a sign or an arrow ("Alarmanlage ausschalten → 4705 eingeben"), or a
  // verb to open or press ("flight 4021 opens at gate 12" is a flight's
  // number).
  rx::Regex code_leads = rx::Regex::must(R"((?i)(?:^|[:：(（,–—→⇒-]|(?<![\p{L}\p{M}\p{N}])(?:)" + open_verbs_pattern() + "|" +
                                         press_verbs_pattern(false) + R"()(?![\p{L}\p{M}\p{N}]))\h*\z)");
  rx::Regex code_then_opens = rx::Regex::must(R"((?i)\G\h+(?:)" + open_verbs_pattern() + "|" + opens_after_pattern() + "|" +
                                              press_verbs_pattern(false) + R"(|geht|gehen)(?![\p{L}\p{M}\p{N}]))");
  rx::Regex open_verb = rx::Regex::must(R"((?i)(?<![\p{L}\p{M}\p{N}])(?:)" + open_verbs_pattern() + R"()(?![\p{L}\p{M}\p{N}]))");
  // A verb to open or switch off split around its object, as German and
  // Dutch put it ("damit schaltet man die Alarmanlage aus", "daarmee zet
  // je het alarm uit"): its stem, a few words, its particle.
  rx::Regex split_open_verb = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}\p{N}])(?:schalt(?:e|et|est)?|mach(?:e|t|st)?|sperr(?:e|t|st)?|schlie(?:ß|ss)(?:e|t|t)?|)"
      R"(zet|schakel(?:t)?|maak(?:t)?|doe(?:t)?|draai(?:t)?)(?:\h+[\p{L}\p{M}'’-]{1,20}){1,5}?\h+(?:aus|auf|ab|uit|open|af)(?![\p{L}\p{M}\p{N}]))");
  // A card's security code named by where it is printed ("Amex: the 4
  // small digits above the number = 5197", "Amex (work card): the digits
  // at the front – 8146", "ארבע הספרות ... מעל מספר הכרטיס הן 4718"): a
  // card word or brand of any script (Hebrew and Arabic perhaps with the
  // article or a preposition as its prefix), what stands between (group
  // 1), a join (a sign, a dash, an arrow or the language's "is" or "are",
  // a particle in scripts without spaces, or a bare space after a word of
  // those scripts: "背面三位 093") and three or four digits (group
  // 2), perhaps one by one with spaces between ("3 1 9", then with no
  // join needed), that no more digits follow, as a phone number's would.
  // Or begun by the words for its digits (group 1), no card's word said,
  // where the clause says where on the card they are printed.
  rx::Regex card_where = rx::Regex::must(
      "(?i)(?:" + card_words_pattern() + "|(" + card_digits_pattern() + R"())([^\n]{0,100}?)(?|(?:\h*(?:[:=：＝–—]|->|→|=>)\h*|\h+-\h+|\h+(?:)" +
      card_is_pattern() + R"()\h+|\h+(?=\d(?:\h\d){2,3}(?!\h?\p{N}))|\h(?<=[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}]\h)\h*|\h*(?:)" + card_particles_pattern() +
      R"()\h*)(\d{3,4}|\d(?:\h\d){2,3})(?![\p{L}\p{N}]|[.,:/]\d|\h\d)|(?<=\h)(\d{3,4}|\d(?:\h\d){2,3})\h*(?:)" + card_is_after_pattern() +
      R"()(?![\p{L}\p{M}])))");
  // Where on a card its code is printed, for a code that no card's word
  // names: the back, the front, beside the signature.
  rx::Regex card_word = rx::Regex::must("(?i)(?:" + card_words_pattern() + ")");
  rx::Regex last_digits = rx::Regex::must(
      R"((?i)(?<![\p{L}])(?:last|final|ending|letzten|derniers|dernières|últimos|ultime|ultimi|laatste|sista|sidste|siste|ostatnie|poslední|последние|останні|τελευταία|son|utolsó|ultimele|terakhir|cuối|الأخيرة|האחרונות|अंतिम|आखिरी)(?![\p{L}])|末尾|下[一二三四]|后四位|後四位|마지막)");
  rx::Regex card_place_words = rx::Regex::must(std::string("(?i)") + kCardPlaces);
  // Where a card's code is printed and the code, in a card's record that
  // names no card's word on the code's line ("4539 1488\n0343 6467 exp
  // 09/28, the back says 317"): the place, a few words ("says", "of the
  // card", "steht"), the code.
  rx::Regex place_code = rx::Regex::must(std::string("(?i)(?:") + kCardPlaces +
                                         R"()(?:\h+[\p{L}\p{M}]{1,12}){0,4}?(?:\h*[:=：]\h*|\h+)(\d{3,4})(?![\p{L}\p{N}]|[.,:/]\d|\h\d))");
  // The words that say where on a card a code is printed, in the table's
  // languages; in Hebrew and Arabic perhaps after the article or a
  // preposition written as their prefix ("הספרות", "בחזית", "بالخلف").
  rx::Regex card_where_words = rx::Regex::must(
      R"((?i)(?<![\p{L}])(?:ו?[הבלמש]{1,2}|و?(?:ال|بال|في|على))?(?:digits?|numbers|code|back|reverse|behind|signature|front|printed|small|above|vorne|vorderseite|aufgedruckt|kleinen?|unterschrift|über|recto|devant|imprimés?|petits|signature|frente|delante|impresos?|pequeños|firma|encima|davanti|fronte|stampat[ei]|piccole|sopra|voorkant|kleine|handtekening|boven|framsidan|forsiden|små|underskrift|ovanför|przodu|małe|podpis|nad|спереди|лицевой|маленькие|подписью|подписи|над|önünde|küçük|imza|elöl|kicsi|aláírás|față|mici|semnătur[aăi]|depan|kecil|tanda\h+tangan|mặt\h+trước|nhỏ|chữ\h+ký|الأمام|الامامي|الأمامي|الوجه|الصغيرة|المطبوعة|مطبوعة|التوقيع|فوق|ظهر|الخلفي|پشت|ارقام|رقم|ہندسے|پیچھے|سامنے|מלפנים|חזית|גב|מודפסות|מודפס|קטנות|הקטנות|חתימה|מעל|सामने|छोटे|छपे|हस्ताक्षर|ऊपर|chiffres|au-dessus|dos|verso|derrière|ziffern|zahlen|rückseite|hinten|dígitos|números|reverso|detrás|atrás|trás|cifre|retro|dietro|cijfers|achterkant|achterzijde|siffror|siffrorna|baksidan|cifrele|cyfry|odwrocie|tyłu|číslice|zadní|цифры|цифр|обороте|сзади|ψηφία|πίσω|μπροστά|υπογραφή|rakam|arka|számjegy|hátoldal|spate|angka|belakang|chữ\h+số|mặt\h+sau|أرقام|الأرقام|الخلف|ספרות|מאחור|अंक|पीछे|ด้านหลัง|ด้านหน้า|ตัวเลข)|裏|背面|数字|桁|表面|正面|署名|签名|位数|三位|四位|뒷면|앞면|숫자|서명|자리)");
  // A language's "is" where it begins.
  rx::Regex is_at = rx::Regex::must("(?i)\\G(?:" + is_words_pattern() + ")(?![\\p{L}\\p{M}\\p{N}])");
  // Words before "code" that make it a place's, a status's or a thing's.
  rx::Regex not_a_code = rx::Regex::must(std::string("(?i)(?:zip|area|sort|postal|post|country|dial|promo|discount|coupon|error|status|exit|return|source|tax|product|qr|bar|dress|morse|iso|airport|colou?r|hex|response|http|reason|course|class|building|zone|language|currency|station|sku|gift|referral|voucher|invite|tracking|booking|reservation|order|orders|confirmation|postcode|swift|bic|routing|ifsc|ean|upc|hs|naics|sic|icd|cpt|area|scheme|fund|"
      // The same in Hindi, whose thing also comes before "कोड".
      "पिन|डाक|पोस्टल|कूपन|प्रोमो|डिस्काउंट|छूट|त्रुटि|एरर|स्टेटस|स्थिति|ऑर्डर|आर्डर|बुकिंग|ट्रैकिंग|स्कीम|योजना|प्रोडक्ट|"
      "उत्पाद|रेफ़रल|रेफरल|गिफ्ट|वाउचर|बार|देश|क्षेत्र|रंग|कलर|भाषा|शाखा|बैंक)\\h+\\z"));
};

const Grammar& grammar() {
  static const Grammar g;
  return g;
}

// Digits said as words from `at` (the words of scripts without spaces with
// `glued`), read within 200 bytes. Their words begin with a letter, those
// of scripts without spaces beyond ASCII: a value that opens with another
// character is not read.
std::optional<rx::Match> said_number_at(std::string_view text, size_t at, bool glued) {
  if (at >= text.size()) return std::nullopt;
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80 && (glued || !ascii_alpha(text[at]))) return std::nullopt;
  const std::string_view window = text.substr(at, 200);
  if (!glued) {
    // The first number's word ends where a space, a comma or a hyphen
    // leads to the next, or goes on past a gap of its own ("et un", read
    // as "et_un" too): after ASCII letters (and an apostrophe, "п'ять" has
    // one), any other ASCII character or the window's end says none.
    size_t i = 0;
    while (i < window.size() && (ascii_alpha(window[i]) || window[i] == '\'')) ++i;
    if (i == window.size()) return std::nullopt;
    const char next = window[i];
    if (static_cast<unsigned char>(next) < 0x80 && !space_or_tab(next) && next != ',' && next != '-' && next != '_')
      return std::nullopt;
  }
  if (!glued && !grammar().number_word.find_at(window, 0)) return std::nullopt;
  return (glued ? grammar().glued_digits : grammar().digit_words).find(window);
}

// Whether what stands between a word and its join names a part of the
// secret (", second half"): a part is said after a space.
bool spaced_part(std::string_view between) {
  if (std::none_of(between.begin(), between.end(), [](char c) { return space_or_tab(c) || static_cast<unsigned char>(c) >= 0x80; }))
    return false;
  return grammar().part_word.search(between) && grammar().part_words.search(between);
}

}  // namespace

void card_part_spans(std::string_view text, std::vector<Found>& spans) {
  // Two or three groups of four digits standing alone, or the four and
  // six an American Express card begins with: a card's number given in
  // halves or thirds.
  static const rx::Regex part =
      rx::Regex::must(R"((?<![\p{N}][\h-]|[\p{N}\p{L}])\d{4}(?:(?:[\h-]\d{4}){1,2}|[\h-]\d{6})(?![\p{N}\p{L}]|[\h-]\d))");
  static const rx::Regex part_line = rx::Regex::must(R"(^\h*\d{4}(?:(?:[\h-]\d{4}){1,2}|[\h-]\d{6})\h*$)");
  const auto& G = grammar();
  // The words come in order: the line break after one is found again only
  // once a word lies past it (a long line of them is crossed once).
  size_t nl = 0;
  bool nl_known = false;
  for (const auto& m : G.card_word.find_all(text)) {
    if (!nl_known || (nl != std::string_view::npos && nl < m.end)) nl = text.find('\n', m.end);
    nl_known = true;
    const size_t end = std::min(nl, chars_ahead(text, m.end, 100));
    const std::string_view rest = view_of(text, m.end, end);
    auto p = part.find(rest);
    // Or the next line, all of it, where the card's line names its number
    // and gives none ("aquí van los números de la tarjeta\n3714 496353"):
    // a line that only speaks of a card ("I paid by card") names none.
    static const rx::Regex number_word = rx::Regex::must(
        R"((?i)number|nummer|numer|número|numéro|номер|digit|dígito|ziffer|chiffre|cifr|cijfer|αριθμ|numara)");
    if (!p && end == nl && decimal_digits(rest) == 0 && nl + 1 < text.size() &&
        number_word.search(view_of(text, line_start(text, m.begin), nl))) {
      const size_t next_end = std::min(run_end(text, nl + 1, Stop::line), chars_ahead(text, nl + 1, 40));
      const std::string_view next = view_of(text, nl + 1, next_end);
      const bool more = next_end < text.size() && text[next_end] == '\n' && next_end + 1 < text.size() && ascii_digit(text[next_end + 1]);
      if (!more && (next_end == text.size() || text[next_end] == '\n' || text[next_end] == '\r') && part_line.search(next))
        if (const auto q = part.find(next)) {
          spans.push_back({"card_number", nl + 1 + q->begin, nl + 1 + q->end, 1});
          continue;
        }
    }
    // A part named by its part's word right after the card's ("Karte Teil
    // 1: 45320177", "card, first half: 4532 0177"), its digits perhaps
    // run together.
    static const rx::Regex named_part = rx::Regex::must("(?i)^\\h*,?\\h*(?:" + part_words_pattern() +
                                                        R"()\h*[:：=-]?\h*(\d{4}(?:[\h-]?\d{4}){1,2})(?![\p{N}\p{L}]|[\h-]\d))");
    if (const auto n = named_part.find(rest)) {
      spans.push_back({"card_number", m.end + n->groups[1]->first, m.end + n->groups[1]->second, 1});
      continue;
    }
    if (!p) continue;
    // No other number between the word and the part ("Karte 2 von 3,
    // Seite 1200 1300"), and no more groups on the next line: a number
    // that goes on there is whole, and read whole by its check.
    // A count said before a colon ("los primeros 8:") may stand between.
    const std::string_view between = rest.substr(0, p->begin);
    if (decimal_digits(between) > 0) {
      const size_t colon = between.find_last_of(':');
      if (colon == std::string_view::npos || colon + 3 < between.size() || decimal_digits(between) > 2) continue;
    }
    const size_t after = m.end + p->end;
    if (after < text.size() && text[after] == '\n' && after + 1 < text.size() && ascii_digit(text[after + 1])) {
      // The rest of the number on a line of its own ("Numero carta: 5512
      // 3490\n6612 7789"): both lines are the card's when the whole
      // passes the card's check.
      const size_t next_end = run_end(text, after + 1, Stop::line);
      const std::string_view next = view_of(text, after + 1, next_end);
      if (part_line.search(next)) {
        std::string digits;
        for (char c : view_of(text, m.end + p->begin, next_end))
          if (ascii_digit(c)) digits += c;
        if (digits.size() >= 13 && digits.size() <= 19 && scrub::luhn_valid(digits)) {
          spans.push_back({"card_number", m.end + p->begin, after, 1});
          if (const auto q = part.find(next)) spans.push_back({"card_number", after + 1 + q->begin, after + 1 + q->end, 1});
        }
      }
      continue;
    }
    spans.push_back({"card_number", m.end + p->begin, after, 1});
  }
  // A part given in a line that reads as a card's record, with no card
  // word ("y el resto: 9081 2265, caduca 11/28"), and the lines of groups
  // just above such a line ("2202 2063\n1450 7711\nдо 09/28"): each line
  // is read from an expiry in it, never more than three lines back.
  static const rx::Regex expiry = rx::Regex::must(R"((?<![\p{N}/.])(?:0[1-9]|1[0-2])/(?:\d{2}|20\d{2})(?![\p{N}/.]))");
  static const rx::Regex groups = rx::Regex::must(R"(^\h*\d{4}(?:[\h-]\d{4}){1,3}\h*$)");
  size_t done = 0;
  for (const auto& m : expiry.find_all(text)) {
    const size_t ls = line_start(text, m.begin);
    if (ls < done) continue;
    const size_t le = run_end(text, m.end, Stop::line);
    done = le;
    const std::string_view line = view_of(text, ls, le);
    if (!card_record(line)) continue;
    if (const auto p = part.find(view_of(text, ls, m.begin)))
      spans.push_back({"card_number", ls + p->begin, ls + p->end, 1});
    // Or the last group, said to be the number's end or rest ("y el final
    // 80431, vence 11/29", "Rest 4417, gültig bis 09/27").
    static const rx::Regex last = rx::Regex::must(
        R"((?i)(?<![\p{L}\p{M}])(?:rest|the\h+rest|end|the\h+end|resto|el\h+resto|o\h+resto|final|el\h+final|o\h+final|reste|le\h+reste|fin|la\h+fin|ende|fine|einde|остальное|конец|reszta|koniec)\h*:?\h*(\d{4,6})(?![\p{N}\p{L}/.]))");
    // A year there is when ("the end 2024, see you 06/28").
    if (const auto p = last.find(view_of(text, ls, m.begin)))
      if (const std::string_view d = p->group(view_of(text, ls, m.begin), 1);
          !(year_digits(d)))
        spans.push_back({"card_number", ls + p->groups[1]->first, ls + p->groups[1]->second, 1});
    // Or a part named by its part's word, a few words before its digits
    // ("Teil 2 kommt hier: 88120346 (Ablauf 03/27)", "part 2 is 8812 0346,
    // exp 03/27").
    static const rx::Regex named = rx::Regex::must("(?i)(?<![\\p{L}\\p{M}])(?:" + part_words_pattern() +
                                                   R"()(?:\h+[\p{L}\p{M}]{1,12}){0,3}\h*:?\h*(\d{4}(?:[\h-]?\d{4}){1,2})(?![\p{N}\p{L}/.]))");
    if (const auto p = named.find(view_of(text, ls, m.begin)))
      spans.push_back({"card_number", ls + p->groups[1]->first, ls + p->groups[1]->second, 1});
    // The card's code after the expiry, named by a code's or a
    // password's word a few words before it ("kod z tyłu 216", "κωδικός
    // ασφαλείας 552").
    static const rx::Regex code = rx::Regex::must(R"((?<![\p{N}\p{L}/.,-])\d{3,4}(?![\p{N}\p{L}/]|[.,]\d))");
    for (size_t from = m.end; from < le;) {
      const auto c = code.find(view_of(text, from, le));
      if (!c) break;
      const size_t cs = from + c->begin, ce = from + c->end;
      from = ce;
      const size_t back = std::max(chars_back(text, cs, 32), m.end);
      const auto info = word_of(view_of(text, back, cs));
      if (info && (info->sense == Sense::code || info->sense == Sense::pin || info->sense == Sense::card_code ||
                   info->sense == Sense::password))
        spans.push_back({"credential_assignment", cs, ce, 0});
    }
    size_t up = ls;
    for (int back = 0; back < 3 && up > 0; ++back) {
      const size_t prev = line_start(text, up - 1);
      const std::string_view above = view_of(text, prev, up - 1);
      if (!groups.search(above)) break;
      const size_t a = prev + (above.find_first_not_of(" \t")), b = prev + above.find_last_not_of(" \t\r") + 1;
      spans.push_back({"card_number", a, b, 1});
      up = prev;
    }
  }
}

namespace {

Join join_of(std::string_view sep) {
  const std::string t = text::trim(sep);
  if (t.empty()) return Join::bare;
  if (emphasis_join(t)) return Join::bare;
  // A question mark of any script, perhaps after the language's "what is".
  for (std::string_view q : {"?", "\xef\xbc\x9f", "\xd8\x9f", "\xcd\xbe"})
    if (t.ends_with(q)) return Join::question;
  // A slash as well ("recovery code / 7KQ2-M9XD").
  if (t == "-" || t == "\xe2\x80\x93" || t == "\xe2\x80\x94" || t == "/") return Join::dash;
  if (t == ":" || t == "=" || t == ":=" || t == "=>" || t == "->" || t == "\xe2\x86\x92" || t == "\xe2\x87\x92" ||
      t == "\xef\xbc\x9a")
    return Join::strong;
  return Join::is;
}

bool all_digits(std::string_view v) { return !v.empty() && std::all_of(v.begin(), v.end(), ascii_digit); }

bool has_letter_and_digit(std::string_view v) {
  // The first digit of a long token is looked for once, however many
  // values are read from its words.
  return std::any_of(v.begin(), v.end(), [](char c) { return ascii_alpha(c) || static_cast<unsigned char>(c) >= 0x80; }) &&
         stop_in(v, Stop::digit) < v.size();
}

// A key's shape: long and of mixed classes, or hexadecimal.
bool key_shaped(std::string_view v) {
  if (v.size() >= 16 && std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return true;
  return v.size() >= 8 && looks_like_secret(v) && has_letter_and_digit(v);
}

// Which cases of letters a value holds, in any script.
struct Cases {
  bool lower = false, upper = false;
};
Cases cases_of(std::string_view v) {
  Cases k;
  for (size_t i = 0; i < v.size();) {
    const int32_t c = text::decode_next(v, i);
    if (c < 0x80) {
      k.lower = k.lower || (c >= 'a' && c <= 'z');
      k.upper = k.upper || (c >= 'A' && c <= 'Z');
    } else if (text::is_upper(c)) {
      k.upper = true;
    } else if (text::is_cased(c)) {
      k.lower = true;
    }
  }
  return k;
}

// A password's own shape, which no ordinary word has: eight characters or
// more of lower-case and capital letters and digits, no address or path.
bool mixed_case_secret(std::string_view v) {
  const auto [lower, upper] = cases_of(v);
  const bool digit = std::any_of(v.begin(), v.end(), ascii_digit);
  return v.size() >= 8 && lower && upper && digit && v.find('/') == std::string_view::npos &&
         v.find('.') == std::string_view::npos;
}

// Whether a value has lower-case and capital letters, or a sign among its
// letters and digits ("Kfq82", "qB#q7q"; not "LH400" or "COVID19").
bool mixed_classes(std::string_view v) {
  const auto [lower, upper] = cases_of(v);
  const bool sign = v.find_first_of("!#$%&*@?^~+=") != std::string_view::npos;
  return (lower && upper) || sign;
}

// The word after a value, lower-cased.
std::string next_word(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && space_or_tab(text[i])) ++i;
  size_t j = i;
  while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != ',' && text[j] != '.' &&
         text[j] != ')' && text[j] != ';')
    ++j;
  return text::to_lower(view_of(text, i, j));
}

// Whether the word after a credential's word, from `at`, tells of the
// credential ("password manager", "PIN at least 6 digits"), not where
// its lock is ("door code at the lake house").
bool tells_of_credential(std::string_view text, size_t at) {
  const std::string next = next_word(text, at);
  if (next != "at") return about_a_credential(next);
  size_t i = at;
  while (i < text.size() && space_or_tab(text[i])) ++i;
  if (i == at) return true;
  const std::string after = next_word(text, i + 2);
  return after == "least" || after == "most";
}

struct Value {
  size_t start, end;
  bool quoted = false;
  bool grouped = false;  // digits or key groups with separators
  bool said = false;     // digits said as words
  bool apart = false;    // below its label after a blank line
};

std::optional<Value> read_inline(std::string_view text, size_t at, const WordInfo* info, Join join);

// The end of the line that holds `at`.
size_t line_end(std::string_view text, size_t at) { return run_end(text, at, Stop::line); }

std::optional<Value> quoted_at(std::string_view text, size_t s) {
  static constexpr std::pair<std::string_view, std::string_view> kQuotes[] = {
      {"\"", "\""}, {"'", "'"}, {"`", "`"}, {"\xc2\xab", "\xc2\xbb"}, {"\xe2\x80\x9e", "\xe2\x80\x9c"},
      {"\xe2\x80\x9c", "\xe2\x80\x9d"}, {"\xe3\x80\x8c", "\xe3\x80\x8d"}, {"\xe2\x80\x98", "\xe2\x80\x99"}};
  // The closing mark is looked for on the value's line and no further than
  // a quoted value runs: a text of many opening marks and no closing one
  // would be read to its end from each.
  constexpr size_t kQuoteReach = 1024;
  for (auto [open, close] : kQuotes) {
    if (text.substr(s, open.size()) != open) continue;
    const size_t from = s + open.size();
    std::string_view line = text.substr(from, kQuoteReach);
    line = line.substr(0, line.find('\n'));
    size_t c = line.find(close);
    if (c == std::string_view::npos && open == "\xe2\x80\x9e") c = line.find("\xe2\x80\x9d");
    if (c == std::string_view::npos || c == 0) return std::nullopt;
    c += from;
    size_t a = from, b = c;
    while (a < b && space_or_tab(text[a])) ++a;
    while (b > a && space_or_tab(text[b - 1])) --b;
    return Value{a, b, true};
  }
  return std::nullopt;
}

// The token at `s`: up to white space, without the sentence's closing sign.
std::optional<Value> token_at(std::string_view text, size_t s) {
  const size_t e = run_end(text, s, Stop::token);
  const std::string_view core = said_core(view_of(text, s, e));
  if (core.empty()) return std::nullopt;
  const size_t a = offset_in(text, core);
  return Value{a, a + core.size()};
}

// Digits in groups ("36-47-58", "12 34 56", "1357#").
std::optional<Value> digits_at(std::string_view text, size_t s) {
  if (const size_t k = keyed_code_end(text, s)) return Value{s, k, false, true};
  size_t i = s;
  if (i < text.size() && (text[i] == '#' || text[i] == '*')) ++i;
  const size_t first = i;
  size_t end = i, groups = 0;
  // Digits of any script ("٤٨٢٩", "６７８４"), as a code is typed in it.
  while (digit_at(text, i) > 0) {
    while (const size_t n = digit_at(text, i)) i += n;
    end = i;
    ++groups;
    if (i + 1 < text.size() && (text[i] == ' ' || text[i] == '-') && digit_at(text, i + 1) > 0 && groups < 8) {
      ++i;
      continue;
    }
    break;
  }
  if (end == first) return std::nullopt;
  if (end < text.size() && (text[end] == '#' || text[end] == '*')) ++end;
  // Digits glued to letters are a token's, not a code's.
  if (end < text.size() && (ascii_alpha(text[end]) || text[end] == '.' || text[end] == '/' || text[end] == ':') &&
      !(end + 1 >= text.size() || std::isspace(static_cast<unsigned char>(text[end + 1]))))
    return std::nullopt;
  return Value{s, end, false, groups > 1};
}

// Key groups of one length joined by spaces or hyphens ("JBSW Y3DP EHPK").
// A value is read at every group of a long run of them ("DigiD DigiD
// …"): the run last crossed is remembered with where its last letter, digit
// and other than a capital lie, so a read from any of its groups is
// answered without crossing the rest again.
struct GroupRun {
  size_t from = 1, to = 0, len = 0;
  size_t letter = std::string_view::npos, digit = std::string_view::npos, not_capital = std::string_view::npos;
};

std::optional<Value> groups_at(std::string_view text, size_t s) {
  auto group_len = [&](size_t i) {
    size_t j = i;
    while (j < text.size() && (ascii_alpha(text[j]) || ascii_digit(text[j]))) ++j;
    return j - i;
  };
  RememberRuns* const memo = remembered(text);
  GroupRun fresh;
  auto* run = memo && memo->groups ? static_cast<GroupRun*>(memo->groups.get()) : nullptr;
  if (!run || s < run->from || s >= run->to || (s - run->from) % (run->len + 1) != 0) {
    const size_t len = group_len(s);
    if (len < 4 || len > 6) return std::nullopt;
    GroupRun r{s, s + len, len};
    while (r.to + 1 < text.size() && (text[r.to] == ' ' || text[r.to] == '-') && group_len(r.to + 1) == len) r.to += 1 + len;
    for (size_t k = s; k < r.to; ++k) {
      const char c = text[k];
      if (c == ' ' || c == '-') continue;
      (ascii_alpha(c) ? r.letter : r.digit) = k;
      if (c < 'A' || c > 'Z') r.not_capital = k;
    }
    if (memo) {
      if (!memo->groups) memo->groups = std::make_shared<GroupRun>();
      run = static_cast<GroupRun*>(memo->groups.get());
      *run = r;
    } else {
      fresh = r;
      run = &fresh;
    }
  }
  // What the groups from `s` to the run's end hold.
  const auto from_here = [&](size_t at) { return at != std::string_view::npos && at >= s; };
  if ((run->to - s + 1) / (run->len + 1) < 3) return std::nullopt;
  if (!(from_here(run->letter) && from_here(run->digit)) && from_here(run->not_capital)) return std::nullopt;
  return Value{s, run->to, false, true};
}

// A value on the next line: the line's first text, when it is short and
// no key of its own ("Password:\n  hunter2").
// With `apart`, the value may stand after blank lines ("Lösenord:\n\n
// Storm#2291pk"), up to three of them.
std::optional<Value> next_line_value(std::string_view text, size_t at, bool chat, const WordInfo* info = nullptr,
                                     bool apart = false) {
  size_t i = at;
  while (i < text.size() && space_or_tab(text[i])) ++i;
  if (i < text.size() && text[i] == '\r') ++i;
  if (i >= text.size() || text[i] != '\n') return std::nullopt;
  ++i;
  bool blank = false;
  for (int n = 0; apart && n < 3; ++n) {
    size_t k = i;
    while (k < text.size() && (space_or_tab(text[k]) || text[k] == '\r')) ++k;
    if (k >= text.size() || text[k] != '\n') break;
    i = k + 1;
    blank = true;
  }
  // A value set apart in a code block ("Password:\n\n```\nx\n```").
  if (apart) {
    size_t k = i;
    while (k < text.size() && space_or_tab(text[k])) ++k;
    if (text.substr(k, 3) == "```" || text.substr(k, 3) == "~~~") {
      const size_t e = line_end(text, k);
      if (e < text.size() && text::trim(view_of(text, k + 3, e)).find_first_of(" \t") == std::string::npos) {
        i = e + 1;
        blank = true;
      }
    }
  }
  const size_t le = line_end(text, i);
  std::string_view line = view_of(text, i, le);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t s = i;
  if (chat) {
    if (auto sp = grammar().speaker.find(line)) s += sp->end;
    if (auto li = grammar().lead_in.find(view_of(text, s, i + line.size()))) s += li->end;
  } else {
    while (s < i + line.size() && space_or_tab(text[s])) ++s;
  }
  const std::string_view rest = view_of(text, s, i + line.size());
  if (rest.empty() || rest.size() > 80) return std::nullopt;
  // One value, perhaps with the sentence's sign after it.
  auto t = read_inline(text, s, info, Join::strong);
  if (!t) return std::nullopt;
  // The line below a question about a phrase or a list of codes may go on
  // with the asker's own sentence ("> The old printout got thrown away."):
  // a phrase holds none of a sentence's words.
  if (chat && info && info->sense == Sense::phrase && !t->quoted) {
    bool sentence = false;
    text::each_alnum_word(view_of(text, t->start, t->end),
                          [&](std::string_view w) { sentence = sentence || listed(kSentenceWords, text::to_lower(w)); });
    if (sentence) return std::nullopt;
  }
  t->apart = blank;
  if (t->quoted) return t;
  const std::string_view after = text::trim_ends(view_of(text, t->end, i + line.size()), [](int32_t c) { return text::is_white_space(c); });
  const std::string_view v = view_of(text, t->start, t->end);
  // A chat's answer may say more after it ("4471 then press off"), as may
  // a line that gives a code among its words ("use 8812-4406 please").
  const bool answered = (chat || t->start > s) && (ascii_digits(v) >= 3 || (t->grouped || looks_like_secret(v)));
  if (!after.empty() && after != "." && after != "!" && !answered) return std::nullopt;
  // A line that is a setting of its own ("DEBUG=true", "user: ann").
  const size_t sep = v.find_first_of(":=");
  if (sep != std::string_view::npos && sep > 0 &&
      std::all_of(v.begin(), v.begin() + static_cast<long>(sep), [](char c) { return ascii_alpha(c) || ascii_digit(c) || c == '_' || c == '.' || c == '-'; }))
    return std::nullopt;
  return t;
}

// A YAML block scalar after "key: |": its more indented lines.
std::optional<Value> block_value(std::string_view text, size_t at, size_t key_line_start) {
  size_t i = at;
  if (i >= text.size() || (text[i] != '|' && text[i] != '>')) return std::nullopt;
  ++i;
  while (i < text.size() && (text[i] == '-' || text[i] == '+' || ascii_digit(text[i]))) ++i;
  while (i < text.size() && space_or_tab(text[i])) ++i;
  if (i >= text.size() || (text[i] != '\n' && text[i] != '\r')) return std::nullopt;
  size_t indent = 0;
  while (key_line_start + indent < text.size() && space_or_tab(text[key_line_start + indent])) ++indent;
  size_t first = std::string_view::npos, last = 0;
  size_t ls = text.find('\n', i);
  while (ls != std::string_view::npos && ls + 1 < text.size()) {
    const size_t s = ls + 1, e = line_end(text, s);
    size_t k = s;
    while (k < e && space_or_tab(text[k])) ++k;
    if (k == e || (k < e && text[k] == '\r')) {  // a blank line stays in the block
      ls = e < text.size() ? e : std::string_view::npos;
      continue;
    }
    if (k - s <= indent) break;
    if (first == std::string_view::npos) first = k;
    last = e > k && text[e - 1] == '\r' ? e - 1 : e;
    ls = e < text.size() ? e : std::string_view::npos;
  }
  if (first == std::string_view::npos) return std::nullopt;
  return Value{first, last, true};
}

bool password_shaped(std::string_view v, bool chat);

// Past an aside in brackets on the value's line ("periwinkle (all lower
// case)"): where the value's clause goes on.
size_t past_aside(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && space_or_tab(text[i])) ++i;
  if (i == at || i >= text.size() || text[i] != '(') return at;
  const size_t close = text.find(')', i);
  if (close == std::string_view::npos || close - i > 60 || text.substr(i, close - i).find('\n') != std::string_view::npos)
    return at;
  return close + 1;
}

// Whether a plain word after a dash is the answer a bank asks for: one
// word of letters of any script, lower-case but perhaps its first (a
// maiden name), that ends its clause, perhaps before an aside ("memorable
// word — periwinkle (all lower case)"), and not a word that tells of it
// ("memorable word — see the letter", "— required", "— Optional").
bool plain_answer(std::string_view text, std::string_view value, size_t after) {
  if (text::char_count(value) < 3) return false;
  for (size_t i = 0; i < value.size();) {
    const bool first = i == 0;
    const int32_t c = text::decode_next(value, i);
    if (!text::is_alpha(c) || (!first && text::is_upper(c))) return false;
  }
  const std::string lower = text::to_lower(value);
  static constexpr std::string_view kScreenWords[] = {"help", "edit", "update", "show", "hide", "change", "details",
                                                      "info", "overview", "setup", "tbd", "todo", "pending"};
  if (listed(kSaidAbout, lower) || listed(kNotAValue, lower) || listed(kSaidAboutForeign, lower) ||
      listed(kSentenceWords, lower) || listed(kScreenWords, lower))
    return false;
  return plain_value(text, value, past_aside(text, after));
}

// Whether a word right after a bank's word, with no sign between, is its
// answer: a word in capitals, as such answers are often written to stand
// out ("memorable word LIGHTHOUSE (2nd and 5th letters)"), that ends its
// clause and tells nothing of the answer ("memorable word NONE").
bool capital_answer(std::string_view text, std::string_view value, size_t after) {
  if (text::char_count(value) < 4) return false;
  for (size_t i = 0; i < value.size();) {
    const int32_t c = text::decode_next(value, i);
    if (!text::is_alpha(c) || !text::is_upper(c)) return false;
  }
  const std::string lower = text::to_lower(value);
  if (listed(kSaidAbout, lower) || listed(kNotAValue, lower) || listed(kSaidAboutForeign, lower) ||
      listed(kSentenceWords, lower))
    return false;
  return plain_value(text, value, past_aside(text, after));
}

// A keypad's code: three to eight digits with one or two letters among
// them ("4B718", "12A34#").
bool keypad_code(std::string_view v) {
  if (v.size() < 4 || v.size() > 9) return false;
  size_t digits = 0, letters = 0;
  for (char c : v) {
    if (ascii_digit(c)) ++digits;
    else if (ascii_alpha(c)) ++letters;
    else if (c != '#' && c != '*') return false;
  }
  return digits >= 3 && letters >= 1 && letters <= 2;
}

// The second of a pair a value begins ("an.nguyen92 / Hoasen@0912"): a
// slash with a space either side, then one token of a secret's shape on
// the same line, not a path or an address.
std::optional<Range> paired_password(std::string_view text, size_t at) {
  size_t i = at;
  if (i >= text.size() || !space_or_tab(text[i])) return std::nullopt;
  while (i < text.size() && space_or_tab(text[i])) ++i;
  if (i >= text.size() || text[i] != '/') return std::nullopt;
  ++i;
  if (i >= text.size() || !space_or_tab(text[i])) return std::nullopt;
  while (i < text.size() && space_or_tab(text[i])) ++i;
  size_t e = i;
  while (e < text.size() && text[e] > ' ' && text[e] <= '~') ++e;
  const std::string_view core = said_core(view_of(text, i, e));
  if (core.size() < 6 || core.find('/') != std::string_view::npos || core.find("://") != std::string_view::npos ||
      !looks_like_secret(core))
    return std::nullopt;
  const size_t s = offset_in(text, core);
  return Range{s, s + core.size()};
}

// Whether what a word of `info` joined by `join` gave is its secret.
bool judged(std::string_view text, const WordInfo& info, Join join, const Value& v) {
  const std::string_view value = view_of(text, v.start, v.end);
  if (marker_at(text, v.start) || no_value(value)) return false;
  if (std::none_of(value.begin(), value.end(), [](char c) { return ascii_alpha(c) || ascii_digit(c) || is_cont(c) || static_cast<unsigned char>(c) >= 0x80; }))
    return false;
  // The word after the value first: a value read from each word of a long
  // token would be read whole for each.
  if (unit_word(next_word(text, v.end)) && all_digits(digits_of(value))) return false;
  // Set apart from its label by a blank line, a value may be the next
  // paragraph's first word ("Password:\n\nReset it monthly"): only one of
  // a secret's shape is the label's.
  if (v.apart && !v.quoted && !v.said && !v.grouped && !looks_like_secret(value)) return false;
  // Digits of any script, perhaps in groups ("36-47-58", "1357#",
  // "٤٨٢٩"), read up to the first other sign.
  const size_t decimals = std::max(only_digits(value, " -#*"), keyed_code_digits(value));
  const bool digits = decimals > 0;
  switch (info.sense) {
    case Sense::pin:
    case Sense::card_code:
      if (v.said) return true;
      if (digits) return decimals >= 3 && decimals <= 16;
      // A passcode of letters too ("passcode d0v11Mz1a#"), or a keypad's
      // code with a letter among its digits ("digicode 4B718").
      if (join == Join::bare)
        return (value.size() >= 6 && has_letter_and_digit(value) && looks_like_secret(value)) || keypad_code(value);
      return looks_like_secret(value) || (join == Join::strong && value.size() >= 4);
    case Sense::code:
      if (join == Join::bare) return false;  // a bare code names a lock (code_spans)
      if (v.said) return true;
      if (digits) return code_value(value);
      // "koden heter qB#q7q": said with "is", a code of letters too when it
      // has a password's own classes (a sign, or digits in more than one
      // run among both cases), which no name of a language has ("Python3").
      if (join == Join::is && value.size() >= 5 && has_letter_and_digit(value) &&
          (value.find_first_of("!#$%&*@?^~+=") != std::string_view::npos || password_shaped(value, false)))
        return true;
      return join == Join::strong && has_letter_and_digit(value) && value.size() >= 4;
    case Sense::key:
      if (v.grouped) return true;
      return join == Join::bare ? key_shaped(value) && value.size() >= 12 : key_shaped(value);
    case Sense::secret:
    case Sense::token:
      if (v.grouped) return true;
      // "the secret is LK9M": said with "is", a secret's shape is enough.
      if (info.weak && join != Join::strong)
        return looks_like_secret(value) && (join == Join::is || value.size() >= 6) && (join != Join::bare || key_shaped(value));
      if (join == Join::bare) return key_shaped(value);
      return join == Join::strong || v.quoted || looks_like_secret(value);
    case Sense::password:
    case Sense::phrase:
      break;
  }
  switch (join) {
    case Join::strong:
      if (info.weak) return looks_like_secret(value) || plain_value(text, value, v.end);
      return true;
    case Join::is:
      if (v.quoted || looks_like_secret(value)) return true;
      return !info.weak && plain_value(text, value, info.answer ? past_aside(text, v.end) : v.end);
    case Join::dash:
      return looks_like_secret(value) || (info.answer && plain_answer(text, value, v.end));
    case Join::question:
      return looks_like_secret(value) || (value.size() >= 4 && plain_value(text, value, v.end));
    case Join::bare:
      // A word that names other things too ("pass", "contra", "lösen")
      // takes only a value of a password's own mixed shape.
      if (info.weak) return !v.quoted && (v.grouped || mixed_case_secret(value) || password_shaped(value, true));
      if (info.answer && capital_answer(text, value, v.end)) return true;
      return v.quoted || (looks_like_secret(value) && value.size() >= 6 && value.find("://") == std::string_view::npos &&
                          value.find('/') == std::string_view::npos);
  }
  return false;
}

// Where the rest of a label's line ends when all it says is that the
// value is on the line below ("Password: see below", "PIN : siehe
// unten.", "パスワード：下記参照"), else `at`.
size_t past_pointer_below(std::string_view text, size_t at) {
  const size_t le = line_end(text, at);
  if (le <= at || le - at > 64) return at;
  return points_below(text::to_lower(text::trim_non_alnum(view_of(text, at, le), true, true))) ? le : at;
}

// The value a word of `info` joined at `at` by `join` is given, if any.
std::optional<Value> value_at(std::string_view text, size_t at, size_t word_start, const WordInfo& info, Join join) {
  if (join == Join::question) return next_line_value(text, at, true, &info);
  // The value below a pointer to it, of a secret's own shape ("Password:
  // see below\nSlate-Heron-41").
  if (const size_t below = join == Join::strong ? past_pointer_below(text, at) : at; below != at) {
    auto n = next_line_value(text, below, false, &info);
    if (n) n->apart = true;
    return n;
  }
  if (join == Join::strong) {
    const size_t ls = line_start(text, word_start);
    if (auto b = block_value(text, at, ls)) return b;
    // Below a label that ends in a colon, an arrow or a spaced "="
    // ("Password:", "Passwort →", "mot de passe du wifi ="), not below an
    // empty setting ("SECRET_KEY=").
    const std::string_view joined = text::trim_ends(view_of(text, word_start, at), [](int32_t c) { return text::is_white_space(c); });
    if (joined.ends_with(":") || joined.ends_with("\xef\xbc\x9a") || joined.ends_with("\xe2\x86\x92") ||
        joined.ends_with("->") || joined.ends_with("=>") || joined.ends_with(" ="))
      if (auto n = next_line_value(text, at, false, &info, true)) return n;
  }
  // A dash or the language's "is" ending the line, the value below it.
  if (join == Join::dash || join == Join::is)
    if (auto n = next_line_value(text, at, false, &info, true)) return n;
  if (at >= text.size() || text[at] == '\n' || text[at] == '\r') return std::nullopt;
  return read_inline(text, at, &info, join);
}

// The value that begins at `at`, read as the word's sense reads it:
// quoted, digits in groups or said as words, key groups, a passphrase's
// words, or one token.
std::optional<Value> read_inline(std::string_view text, size_t at, const WordInfo* info, Join join) {
  if (at >= text.size()) return std::nullopt;
  if (auto q = quoted_at(text, at)) return q;
  const bool numeric = info && (info->sense == Sense::pin || info->sense == Sense::code || info->sense == Sense::card_code);
  // A network's key may be digits in groups, as a router's label prints
  // them ("Netzwerkschlüssel: 8361 0247 5519 3308 7142").
  if (info && info->sense == Sense::key && join == Join::strong)
    if (auto d = digits_at(text, at); d && d->grouped && ascii_digits(view_of(text, d->start, d->end)) >= 12) return d;
  if (numeric || !info) {
    if (auto d = digits_at(text, at); d && (d->grouped || d->end - d->start >= 3)) return d;
    if (auto w = said_number_at(text, at, false)) return Value{at, at + w->end, false, true, true};
    if (auto w = said_number_at(text, at, true)) return Value{at, at + w->end, false, true, true};
  }
  // A password of digits said as words, as a voice message's transcript
  // writes it ("a senha é sete três nove um quatro dois").
  if (info && info->sense == Sense::password && !info->weak)
    if (auto w = said_number_at(text, at, false)) return Value{at, at + w->end, false, true, true};
  if (!info || info->sense == Sense::password)
    if (const size_t k = spaced_out_end(text, at)) return Value{at, k, false, true};
  if (!info || info->sense != Sense::code)
    if (auto g = groups_at(text, at)) return g;
  // Codes given among words ("Sure, use 8812-4406-3391.", "prends
  // 4410-2291-8830"), not a phrase's words: the first code on the line is
  // the value; under a secret's word, only one in groups.
  if (info && (info->sense == Sense::phrase || info->sense == Sense::secret) && join == Join::strong && at < text.size() &&
      !ascii_digit(text[at])) {
    static const rx::Regex code_in_line = rx::Regex::must(R"((?<![\p{L}\p{N}.,:/+-])\d{3,8}(?:-\d{3,8})*(?![\p{L}\p{N}]|[.,:/-]\d))");
    const size_t le = std::min(line_end(text, at), at + 200);
    if (const auto c = code_in_line.find(view_of(text, 0, le), at)) {
      const std::string_view code = view_of(text, c->begin, c->end);
      if (info->sense == Sense::phrase ? ascii_digits(code) >= 6 : ascii_digits(code) >= 8 && code.find('-') != std::string_view::npos)
        return Value{c->begin, c->end, false, true};
    }
  }
  if (info && info->sense == Sense::phrase && join == Join::strong) {
    const size_t e = clause_end(text, at, 200);
    if (e > at) return Value{at, e, false, true};
  }
  return token_at(text, at);
}

// What stands between a word and its join without the asides in brackets
// ("SIM (on the card from the shop)"): a remark says where the secret is
// written, not that the line only speaks about it.
std::string outside_asides(std::string_view thing) {
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < thing.size(); ++i) {
    if (thing[i] == '(' || thing.substr(i).starts_with("\xef\xbc\x88")) ++depth;
    if (depth == 0) out += thing[i];
    if (depth > 0 && thing[i] == ')') --depth;
    if (depth > 0 && thing.substr(i).starts_with("\xef\xbc\x89")) {
      --depth;
      i += 2;
    }
  }
  return out;
}

// `loose`: the match is spaced_loose's, whose value must have a secret's
// own shape.
// Past the words of when a secret holds said after its join ("ist jetzt",
// "heet tegenwoordig", "brzmi teraz", "пароль теперь"), perhaps with a
// colon after them ("ist jetzt: …"): where its value begins.
size_t past_now_words(std::string_view text, size_t at) {
  static const rx::Regex now = rx::Regex::must("(?i)\\G(?:" + now_words_pattern() + R"()(?![\p{L}\p{M}\p{N}])(?:\h*[:：]\h*|\h+))");
  for (int i = 0; i < 2 && at < text.size() && static_cast<unsigned char>(text[at]) > ' '; ++i) {
    const auto m = now.find(text, at);
    if (!m || m->begin != at) break;
    at = m->end;
  }
  return at;
}

// What the text says right before a word, asked by each reading of the
// word in turn (grammar_spans reads one word in up to three ways): the
// answers for the last word asked about, forgotten when a text's reading
// begins.
struct SaidBefore {
  size_t at = std::string_view::npos;
  std::optional<bool> part, not_a_code;
};
thread_local SaidBefore t_said_before;

SaidBefore& said_before(size_t at) {
  if (t_said_before.at != at) t_said_before = SaidBefore{at};
  return t_said_before;
}

// Whether a part of the secret is named right before its word ("first
// half of the").
// Both patterns end in a space (or an elided article's apostrophe for the
// part's): a word after any other ASCII character is asked nothing.
bool space_before(std::string_view text, size_t at, bool apostrophe) {
  if (at == 0) return false;
  const auto c = static_cast<unsigned char>(text[at - 1]);
  return c >= 0x80 || space_or_tab(static_cast<char>(c)) || (apostrophe && c == '\'');
}

bool part_named_before(std::string_view text, size_t at) {
  auto& known = said_before(at).part;
  if (!known) {
    const std::string_view window = view_of(text, chars_back(text, at, 64), at);
    known = space_before(text, at, true) && part_words_may_end(window) && grammar().part_before.search(window);
  }
  return *known;
}

// Whether "code" at `at` is a place's, a status's or a thing's ("zip").
bool thing_code_before(std::string_view text, size_t at) {
  auto& known = said_before(at).not_a_code;
  if (!known) {
    known = space_before(text, at, false) && grammar().not_a_code.search(view_of(text, chars_back(text, at, 24), at));
  }
  return *known;
}

// Whether the word at [b, e) is an attribute's name inside a markup tag
// ("<artikel code=\"…\"") whose element names neither a lock nor a
// credential.
bool markup_attribute_of_a_thing(std::string_view text, size_t b, size_t e) {
  if (b == 0 || !space_or_tab(text[b - 1]) || e + 1 >= text.size() || text[e] != '=' || (text[e + 1] != '"' && text[e + 1] != '\''))
    return false;
  const size_t from = chars_back(text, b, 200);
  const std::string_view before = view_of(text, from, b);
  const size_t lt = before.rfind('<');
  if (lt == std::string_view::npos || before.find('>', lt) != std::string_view::npos) return false;
  size_t ne = lt + 1;
  while (ne < before.size() && !space_or_tab(before[ne]) && before[ne] != '/') ++ne;
  const std::string_view element = before.substr(lt + 1, ne - lt - 1);
  if (element.empty()) return false;
  if (credential_key(element) || lock_named(element)) return false;
  // Nor an element of a network's security settings ("<wlan key=…>").
  const std::string lower = text::to_lower(element);
  for (std::string_view net : {"wifi", "wlan", "wpa", "security", "network", "wireless", "auth", "login", "account"})
    if (lower.find(net) != std::string::npos) return false;
  return true;
}

// Whether a card's word or brand ends right before `at`, a space between:
// the one or two words before it are read, each match anchored, so a
// run of words costs one look at each.
// A cash machine's name says the same of its card ("Bankamatik şifresi",
// "ATM password").
bool card_named_before(std::string_view text, size_t at) {
  static const rx::Regex card = rx::Regex::must(
      "(?i)^(?:" + card_words_pattern() +
      R"(|atm|bankamatik|bankamatiğin|geldautomat|bankomat|bancomat|cajero|multibanco|distributeur|pinautomaat|банкомат|банкомата|ΑΤΜ)\h+$)");
  if (at == 0 || !space_or_tab(text[at - 1])) return false;
  const size_t ls = line_start(text, at);
  size_t b = at;
  for (int words = 0; words < 2 && b > ls; ++words) {
    while (b > ls && space_or_tab(text[b - 1])) --b;
    while (b > ls && !space_or_tab(text[b - 1])) --b;
    if (at - b > 48) return false;
    if (card.search(view_of(text, b, at))) return true;
  }
  return false;
}

bool grammar_match(std::string_view text, const rx::Match& m, bool glued, std::vector<Found>& spans, bool loose = false) {
  const std::string_view word = m.group(text, 1);
  auto info = credential_word(word);
  // A code word that ends a compound, read whole: what the code opens
  // makes it a PIN's ("portkod", "Haustürcode"); a compound that names a
  // place, a status or a thing ("Fehlercode", "streckkod") is none.
  if (!glued && m.begin > 0) {
    size_t b = m.begin;
    while (b > 0) {
      size_t p = b - 1;
      while (p > 0 && is_cont(text[p])) --p;
      size_t q = p;
      if (!text::is_alnum(text::decode_next(text, q))) break;
      b = p;
    }
    if (b < m.begin) {
      if (compound_code_word(view_of(text, b, m.groups[1]->second)))
        info = WordInfo{Sense::pin, false, true};
      else if (!info || !info->tail)
        return false;
    }
  }
  if (!info) return false;
  // A change said before an arrow gives the new value ("the door PIN
  // changed → 3917*"), where a change said before a colon or "is" only
  // speaks of it ("password changed: yesterday" is no secret's value).
  bool changed_arrow = false;
  if (loose) {
    static constexpr std::string_view kChanged[] = {"changed", "updated", "reset", "rotated", "rotation"};
    const std::string join = text::trim(m.group(text, 3));
    // So does one said before a comma and the language's "now"
    // ("password changed yesterday, now …").
    const bool arrow = join == "→" || join == "⇒" || join == "->" || join == "=>" ||
                       (comma_join(join) && past_now_words(text, m.end) > m.end);
    bool about = false, first = true, clause = false;
    text::each_alnum_word(outside_asides(m.group(text, 2)), [&](std::string_view w) {
      const std::string lower = text::to_lower(w);
      // "the password we agreed on:": a clause that tells which secret
      // it is, its particles no word of what the secret is like.
      clause = clause || (first && clause_subject(lower));
      first = false;
      if (arrow && listed(kChanged, lower)) changed_arrow = true;
      // A word of what the secret is like rather than what it opens
      // ("password policy:").
      else if (!clause) about = about || said_about_word(lower) || about_a_credential(lower);
    });
    if (about) return false;
  }
  // A part of a secret given in parts ("first half of the password",
  // "Primera parte de la clave", "root pw, second half:") is read as a
  // password's (a code's as a PIN's); a word that names other things too
  // still needs a secret's shape ("the key, second half: open questions").
  if (!glued && info->sense != Sense::pin && info->sense != Sense::card_code) {
    if (part_named_before(text, m.begin) || spaced_part(m.group(text, 2)))
      info = WordInfo{info->sense == Sense::code ? Sense::pin : Sense::password, info->weak, info->tail, info->answer};
  }
  // A card's password is its PIN ("kartın şifresi 4821", "카드 비밀번호
  // 48 21"): its digits are read as a PIN's are, with no sign before them.
  if (info->sense == Sense::password && !info->weak && card_named_before(text, m.begin)) info->sense = Sense::pin;
  if (!glued && m.begin > 0) {
    // A word inside another is the table's only where it ends a compound
    // or a key's step ("bypass" is no "pass"; "WLAN-Passwort", "dbPassword"
    // are).
    size_t b = m.begin;
    while (b > 0 && is_cont(text[b - 1])) --b;
    size_t prev = b > 0 ? b - 1 : 0;
    while (prev > 0 && is_cont(text[prev])) --prev;
    size_t p = prev;
    const int32_t before = b > 0 ? text::decode_next(text, p) : ' ';
    const bool camel = before < 0x80 && before >= 'a' && before <= 'z' && word[0] >= 'A' && word[0] <= 'Z';
    if (text::is_alnum(before) && !info->tail && !camel) return false;
  }
  Join join = join_of(m.group(text, 3));
  // A comma joins a change said after the word to the value only through
  // the language's "now" after it ("PIN changed yesterday, now 4821").
  if (loose && comma_join(text::trim(m.group(text, 3))) && past_now_words(text, m.end) == m.end) return false;
  // "the pass's X": "is" glued to a word that names other things too is
  // its possessive.
  if (info->weak && (m.group(text, 3).starts_with("'") || m.group(text, 3).starts_with("\xe2\x80\x99"))) return false;
  // "the PIN? 4471": answered on the same line.
  if (join == Join::question && m.end < text.size() && text[m.end] != '\n' && text[m.end] != '\r') join = Join::is;
  // "code" after "zip", "error", "promo": a place's, a status's, a thing's.
  if (info->sense == Sense::code && thing_code_before(text, m.begin)) return false;
  if (info->sense == Sense::code && info->weak && thing_after_code(text.substr(m.groups[1]->second, 64))) return false;
  // A markup attribute named by a word that names other things too
  // ("<verzending code=\"3SABCD1234567\"/>"): the element says what it
  // is, a shipment's or an article's, unless it names a lock or a
  // credential ("<door code=…>", "<wifi key=…>").
  if (info->weak && !glued && markup_attribute_of_a_thing(text, m.groups[1]->first, m.groups[1]->second)) return false;
  std::optional<Value> v;
  if (glued) {
    // A password in a script without spaces is written in ASCII
    // ("パスワードは abc123 です", "密码是abc12345").
    size_t at = m.end;
    while (at < text.size() && space_or_tab(text[at])) ++at;
    // Asked, or a label ending its line ("パスワード："): the value is on
    // the next line.
    // Or a pointer to the line below ends it ("パスワード：下記参照").
    const size_t pointer = join == Join::strong ? past_pointer_below(text, at) : at;
    const bool below = join == Join::question || pointer != at ||
                       ((join == Join::strong || join == Join::is) && (at >= text.size() || text[at] == '\n' || text[at] == '\r'));
    v = below ? next_line_value(text, pointer != at ? pointer : m.end, join == Join::question, &*info, join != Join::question)
              : read_inline(text, at, &*info, Join::strong);
    if (v && pointer != at) v->apart = true;
    // Digits said as words after any word of these scripts, glued or
    // spaced ("密码是九十七三十二", "비밀번호는 구십칠 삼십이").
    if (!below && v && !v->said && !v->quoted) {
      if (auto w = said_number_at(text, at, true)) v = Value{at, at + w->end, false, true, true};
      else if (auto d = said_number_at(text, at, false)) v = Value{at, at + d->end, false, true, true};
    }
    // And digits keyed one by one or in groups ("비밀번호는 2 9 6 4 이고",
    // "密码是 93 17"): the whole run.
    if (const size_t k = !below && v && !v->said && !v->quoted ? keyed_code_end(text, at) : 0)
      v = Value{at, k, false, true, false};
    else if (!below && v && !v->said && !v->quoted && at < text.size() && ascii_digit(text[at])) {
      size_t e = at + 1, n = 1;
      const char sep = e + 1 < text.size() && (text[e] == ' ' || text[e] == '-') ? text[e] : 0;
      while (sep && e + 1 < text.size() && text[e] == sep && ascii_digit(text[e + 1]) &&
             (e + 2 >= text.size() || !ascii_digit(text[e + 2]))) {
        e += 2;
        ++n;
      }
      const bool runs_on = e < text.size() && (ascii_alpha(text[e]) || ascii_digit(text[e]) ||
                                               (e + 1 < text.size() && text[e] == sep && ascii_digit(text[e + 1])));
      if (n >= 4 && n <= 8 && !runs_on) v = Value{at, e, false, true, false};
    }
    // So are digits of any script ("暗証番号は６７８４"), kept whole.
    const auto all_digits_of_a_script = [&](const Value& got) {
      const std::string_view value = view_of(text, got.start, got.end);
      return only_digits(value, " -") > 0 || keyed_code_digits(value) > 0;
    };
    if (v && !v->quoted && !v->said && !below && !all_digits_of_a_script(*v)) {
      size_t e = v->start;
      while (e < v->end && text[e] > ' ' && text[e] <= '~') ++e;
      if (e == v->start) v.reset();
      else if (!v->grouped) v->end = offset_in(text, said_core(view_of(text, v->start, e))) + said_core(view_of(text, v->start, e)).size();
    }
    // An exclamation between ("新密码！！…") stays a bare join.
    if (v && join == Join::bare && text::trim(m.group(text, 3)).empty()) join = Join::is;
  } else {
    const size_t at = join == Join::question || join == Join::dash ? m.end : past_now_words(text, m.end);
    v = value_at(text, at, m.begin, *info, join);
  }
  if (!v || v->end <= v->start) return false;
  if (join == Join::bare && v->quoted) join = Join::strong;
  // A list's codes named with a bare space before what they are for
  // ("Backup-Codes Online-Banking", "Recovery codes GitHub-Account"): a
  // compound of words alone names the account, the codes come below.
  if (join == Join::bare && !v->quoted && names_code_list(word)) {
    const std::string_view value = view_of(text, v->start, v->end);
    if (decimal_digits(value) == 0 && value.find('-') != std::string_view::npos &&
        std::all_of(value.begin(), value.end(), [](char c) { return ascii_alpha(c) || c == '-' || static_cast<unsigned char>(c) >= 0x80; }))
      return false;
  }
  // "my pass is sunshine": a word that names other things too is the
  // secret's after a possessive ("the pass was scenic" is not).
  if (join == Join::is && info->weak && info->sense == Sense::password && possessive_before(text, m.begin)) info->weak = false;
  if (!judged(text, *info, join, *v)) return false;
  // A slash that leads to a web address is a menu's path or a link's
  // ("Reset password / https://…"), not a join to a secret.
  if (text::trim(m.group(text, 3)) == "/") {
    const std::string_view value = view_of(text, v->start, v->end);
    if (value.find("://") != std::string_view::npos || value.starts_with("www.")) return false;
  }
  // After what the secret is for and a colon, a word that begins a
  // sentence about it or tells what it is like is that sentence's ("la
  // contraseña que acordamos: nunca la escribas", "password#: unknown"),
  // not the secret.
  if (!glued && !loose && join == Join::strong && !v->quoted && !v->said && !v->grouped && !m.group(text, 2).empty()) {
    const std::string_view value = view_of(text, v->start, v->end);
    if (listed(kNotAValue, value) || listed(kSaidAbout, value) || listed(kSaidAboutForeign, value)) return false;
  }
  // "het wachtwoord gaat verloren": how a secret reads said with a verb
  // that names what happens to it too takes a secret's shape only.
  if (join == Join::is && !v->quoted && !v->said && shaped_is_word(m.group(text, 3))) {
    const std::string_view value = view_of(text, v->start, v->end);
    if (!looks_like_secret(value)) return false;
    // "die PIN wird 2025 geändert": a year there is when, not the code.
    const std::string digits = digits_of(value);
    if (digits.size() == value.size() && year_digits(digits))
      return false;
  }
  if (loose) {
    const std::string_view value = view_of(text, v->start, v->end);
    const bool numeric = info->sense == Sense::pin || info->sense == Sense::code || info->sense == Sense::card_code;
    // Digits of any script ("٤٨٢٩", "४८२९"), counted in characters; a
    // run longer than any code's is read no further.
    const size_t decimals = value.size() <= 128 ? decimal_digits(value) : 0;
    // Or a code keyed a digit or a few at a time ("9 3 1 7", "4-8-2-9",
    // "9 - 3 - 1 - 7"): as long as a code, the whole run.
    const bool run_on = v->end + 1 < text.size() && (text[v->end] == ' ' || text[v->end] == '-') && digit_at(text, v->end + 1);
    const bool digits = (decimals >= 3 && decimals + 2 >= text::char_count(value)) || (keyed_code_digits(value) > 0 && !run_on) ||
                        (decimals >= 3 && v->grouped && decimals <= 8 && !run_on && only_digits(value, " -") == decimals);
    if (numeric ? !(v->said || digits || (has_letter_and_digit(value) && looks_like_secret(value)))
                : !looks_like_secret(value) || value.starts_with("/"))
      return false;
    // The new value after a change is a code's or a password's token, not
    // when it changed ("PIN changed → 12.03.2025").
    if (changed_arrow && value.find_first_of("./:") != std::string_view::npos) return false;
    // Four or five words between the word and its join say more than what
    // it is for ("What the pass needs from other modules:"): only a value of
    // a password's own shape is its secret there.
    // A form's label is the exception: a word that names nothing else
    // opens its line, and a colon ends what it is for, however many
    // words a language takes to say it ("Mật khẩu wifi quán cà phê:").
    size_t words = 0;
    text::each_alnum_word(m.group(text, 2), [&](std::string_view) { ++words; });
    const std::string join = text::trim(m.group(text, 3));
    const size_t ls = line_start(text, m.begin);
    const bool form_label = !info->weak && (join == ":" || join == "\xef\xbc\x9a") &&
                            std::all_of(text.begin() + ls, text.begin() + m.begin, [](char c) {
                              return space_or_tab(c) || c == '-' || c == '*' || c == '>';
                            }) &&
                            has_letter_and_digit(value);
    if (words > 3 && !numeric && !form_label &&
        !(has_letter_and_digit(value) && (mixed_classes(value) || password_shaped(value, true))))
      return false;
  }
  spans.push_back({"credential_assignment", v->start, v->end, 0});
  // A login and its password given as a pair under the password's word
  // ("mk gmail: an.nguyen92 / Hoasen@0912"): the password after the slash
  // goes too.
  if (info->sense == Sense::password && !v->said)
    if (const auto pair = paired_password(text, v->end)) spans.push_back({"credential_assignment", pair->first, pair->second, 0});
  return true;
}

}  // namespace

std::optional<Range> setting_value(std::string_view text, size_t at, size_t line_start, size_t key_start) {
  if (auto b = block_value(text, at, line_start)) return Range{b->start, b->end};
  if (auto q = quoted_at(text, at)) return Range{q->start, q->end};
  const size_t le = line_end(text, at);
  if (at >= le || text[at] == '\r') {
    if (auto n = next_line_value(text, at, false)) return Range{n->start, n->end};
    return std::nullopt;
  }
  // A key that opens its line (after "- ", "export " or indentation) owns
  // the rest of it, but a comment; inside a line of code a token ends at
  // the code's signs.
  // An INI or .env line ("key = two words"): after "=", not after a
  // YAML or prose colon. What stands before the key is read only then: a
  // long line of keys would read its start again for each.
  const bool sign = at > 0 && view_of(text, key_start, at).find('=') != std::string_view::npos;
  bool opens = false;
  if (sign) {
    // Read from the front only as far as the first other sign: a long line
    // of keys would read all of its start for each.
    const auto drop = [](int32_t c) { return text::is_white_space(c) || c == '-' || c == '"' || c == '\''; };
    const auto dropped = [&](size_t from) {
      for (size_t i = from; i < key_start;) {
        if (!drop(text::decode_next(text, i))) return false;
      }
      return true;
    };
    size_t first = line_start;
    for (size_t i = line_start; i < key_start; first = i)
      if (!drop(text::decode_next(text, i))) break;
    opens = first >= key_start;
    for (std::string_view word : {"export", "setenv", "set"})
      opens = opens || (view_of(text, first, key_start).starts_with(word) && dropped(first + word.size()));
  }
  size_t e = at;
  if (opens) {
    e = le;
    for (size_t k = at; k + 1 < le; ++k)
      if (space_or_tab(text[k]) && (text[k + 1] == '#' || text[k + 1] == ';')) {
        e = k;
        break;
      }
    while (e > at && (std::isspace(static_cast<unsigned char>(text[e - 1])) || text[e - 1] == ',')) --e;
  } else {
    e = std::min(run_end(text, at, Stop::setting), le);
  }
  if (e <= at) return std::nullopt;
  // "password: none. Ask Ann": what stands for none stays, and so does
  // the rest of its line.
  const size_t first = std::min(run_end(text, at, Stop::space), e);
  if (no_value(unquoted(view_of(text, at, first)))) return std::nullopt;
  return Range{at, e};
}

namespace {

// Whether a value of a word of `info`, given alone on a line, has the
// shape of its secret: digits for a code, a secret's own shape else.
bool alone_secret(std::string_view value, const WordInfo& info) {
  if (value.empty() || no_value(value)) return false;
  const bool numeric = info.sense == Sense::pin || info.sense == Sense::code || info.sense == Sense::card_code;
  const std::string digits = digits_of(value);
  const bool only_digits = !digits.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return ascii_digit(c) || c == ' ' || c == '-' || c == '#' || c == '*';
  });
  if (only_digits) return numeric || info.sense == Sense::password ? code_value(value) : false;
  if (info.weak && (info.sense == Sense::key || info.sense == Sense::secret || info.sense == Sense::token))
    return key_shaped(value);
  return value.size() >= 4 && looks_like_secret(value) && value.find("://") == std::string_view::npos;
}

// The strongest word of the table in a piece of text: one that names
// only secrets before one that names other things too.
std::optional<WordInfo> word_in_uncached(std::string_view piece);

// The answer depends on the piece's characters alone, and a text's
// repeated clauses ask it of the same few pieces again and again: short
// pieces are answered from what was found for them before.
std::optional<WordInfo> word_in(std::string_view piece) {
  constexpr size_t kShort = 256, kKept = 512;
  if (piece.size() > kShort) return word_in_uncached(piece);
  thread_local std::unordered_map<std::string, std::optional<WordInfo>> known;
  if (const auto it = known.find(std::string(piece)); it != known.end()) return it->second;
  if (known.size() >= kKept) known.clear();
  const auto info = word_in_uncached(piece);
  known.emplace(piece, info);
  return info;
}

std::optional<WordInfo> word_in_uncached(std::string_view piece) {
  std::optional<WordInfo> best;
  for (const auto& m : credential_words_in(piece)) {
    const auto info = credential_word(m.group(piece, 1));
    if (!info) continue;
    // "which password manager?": a word that tells what it is like or
    // what holds it names no secret.
    if (tells_of_credential(piece, m.end)) continue;
    if (info->sense == Sense::code) {
      const size_t f = chars_back(piece, m.begin, 24);
      if (grammar().not_a_code.search(view_of(piece, f, m.begin))) continue;
    }
    if (!best || (best->weak && !info->weak)) best = info;
    if (!best->weak) break;
  }
  // A compound of the Nordic and Germanic languages that ends in a code's
  // word and names what the code opens ("alarmcode", "portkod").
  if (!best || best->weak)
    text::each_alnum_word(piece, [&](std::string_view w) {
      if ((!best || best->weak) && compound_code_word(w)) best = WordInfo{Sense::pin, false, true};
    });
  return best;
}

// A question about a secret, whatever its words' order ("ما هي كلمة سر
// الواي فاي؟", "mật khẩu wifi nhà mình là gì vậy?"), answered on the next
// line, perhaps after the speaker's name, by one token of its shape.
// Whether a line asks a question: it ends in a question mark of any
// script (perhaps inside the quotation marks of what was asked: “…?”), or
// in the particle that asks in languages that need no mark ("密码是什么吗",
// "パスワードは何ですか", "비번 뭐니", "รหัสผ่านอะไรไหม").
bool asks(std::string_view line) {
  static constexpr std::string_view kClosers[] = {"\"", "'", "\xe2\x80\x9d", "\xe2\x80\x99", "\xc2\xbb",
                                                  "\xe3\x80\x8d", "\xe3\x80\x8f", ")", "\xef\xbc\x89"};
  for (bool again = true; again;) {
    again = false;
    while (!line.empty() && space_or_tab(line.back())) line.remove_suffix(1);
    for (std::string_view c : kClosers)
      if (line.size() > c.size() && line.ends_with(c)) {
        line.remove_suffix(c.size());
        again = true;
      }
  }
  const bool greek = line.find("\xce") != std::string_view::npos || line.find("\xcf") != std::string_view::npos;
  if (line.ends_with("?") || line.ends_with("\xef\xbc\x9f") || line.ends_with("\xd8\x9f") ||
      line.ends_with("\xcd\xbe") || (greek && line.ends_with(";")))
    return true;
  // And the words that ask "what" or "how much" at a question's end in
  // those languages ("密码是什么", "รหัสคืออะไร", "暗証番号は何").
  static constexpr std::string_view kParticles[] = {"吗", "嗎", "呢", "か", "かな", "かしら", "까", "까요", "니",
                                                    "나요", "ไหม", "มั้ย", "หรือเปล่า", "ล่ะ", "什么", "什麼", "多少",
                                                    "几", "幾", "何", "なに", "なん", "อะไร", "เท่าไร", "เท่าไหร่",
                                                    "ไหน", "뭐", "뭐야", "뭐지", "뭐예요", "무엇"};
  auto ends_asking = [&](std::string_view l) {
    return std::any_of(std::begin(kParticles), std::end(kParticles), [&](std::string_view p) { return l.ends_with(p); });
  };
  if (ends_asking(line)) return true;
  // A polite or softening particle may follow the question's word
  // ("รหัสผ่านคืออะไรครับ", "密码是什么呀", "暗証番号なんだっけ").
  static constexpr std::string_view kSofteners[] = {"ครับ", "คะ", "ค่ะ", "นะ", "จ๊ะ", "呀", "啊", "啦", "だっけ", "っけ", "でしたっけ", "요"};
  for (std::string_view soft : kSofteners)
    if (line.size() > soft.size() && line.ends_with(soft) && ends_asking(line.substr(0, line.size() - soft.size())))
      return true;
  return false;
}

void asked_line_spans(std::string_view text, std::vector<Found>& spans) {
  // What leads an answer written as a reply: a dash of any length, a
  // quoting sign or an arrow ("— mariposa.Azul93", "> Zv3kPq81mT").
  static const rx::Regex reply = rx::Regex::must(R"(^\h*(?:(?:[-–—>→»•]|->|=>)\h*)+)");
  size_t ls = 0;
  while (ls < text.size()) {
    const size_t le = line_end(text, ls);
    std::string_view line = view_of(text, ls, le);
    while (!line.empty() && (line.back() == '\r' || space_or_tab(line.back()))) line.remove_suffix(1);
    const bool asked = asks(line);
    size_t next = le + 1;
    ls = next;
    if (!asked || line.size() > 300 || next >= text.size()) continue;
    const auto info = word_in(line);
    if (!info) continue;
    // The answer may stand after a blank line or two.
    for (int blank = 0; blank < 2 && next < text.size(); ++blank) {
      const size_t e = line_end(text, next);
      if (!text::trim(view_of(text, next, e)).empty()) break;
      next = e + 1;
    }
    if (next >= text.size()) continue;
    const size_t ne = line_end(text, next);
    std::string_view answer = view_of(text, next, ne);
    size_t s = next;
    if (auto r = reply.find(answer)) s += r->end;
    if (auto sp = grammar().speaker.find(view_of(text, s, ne))) s += sp->end;
    if (auto li = grammar().lead_in.find(view_of(text, s, ne))) s += li->end;
    std::string_view rest = text::trim_ends(view_of(text, s, ne), [](int32_t c) { return text::is_white_space(c); });
    if (rest.empty() || marker_at(text, offset_in(text, rest))) continue;
    if (auto q = quoted_at(text, offset_in(text, rest)); q && q->end + 1 == offset_in(text, rest) + rest.size()) {
      spans.push_back({"credential_assignment", q->start, q->end, 0});
      continue;
    }
    if (std::any_of(rest.begin(), rest.end(), [](char c) { return space_or_tab(c); })) continue;
    if (!alone_secret(said_core(rest), *info)) continue;
    const size_t a = offset_in(text, rest);
    spans.push_back({"credential_assignment", a, a + rest.size(), 0});
  }
}

// Whether a token has a password's own shape, which no word, name or
// number has: letters of both cases with digits in more than one run and
// no sign between ("Zv3kPq81mT"); or, in a chat (`chat`), words and digits
// joined by signs ("Heron-5518-pier", "tulip.88.Lamp"), which a setting's
// value may be too ("Tags: rust-2024-edition").
bool password_shaped(std::string_view v, bool chat) {
  if (v.find_first_of("@/:") != std::string_view::npos) return false;
  size_t words = 0, numbers = 0, parts = 0;
  bool lower = false;
  for (size_t i = 0; i <= v.size();) {
    const size_t e = std::min(v.find_first_of("-_.", i), v.size());
    const std::string_view part = v.substr(i, e - i);
    ++parts;
    if (part.size() >= 3 && std::all_of(part.begin(), part.end(), ascii_alpha)) ++words;
    if (part.size() >= 2 && std::all_of(part.begin(), part.end(), ascii_digit)) ++numbers;
    lower = lower || std::any_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    i = e + 1;
  }
  if (parts > 1) return chat && parts >= 3 && words >= 2 && numbers >= 1 && lower;
  size_t runs = 0;
  for (size_t i = 0; i < v.size(); ++i)
    if (ascii_digit(v[i]) && (i == 0 || !ascii_digit(v[i - 1]))) ++runs;
  return runs >= 2 && mixed_case_secret(v);
}

// A chat line that is only a speaker and a token of a password's own
// shape: the answer to a question about a secret asked before it, in this
// text or in an earlier one ("Me: Heron-5518-pier"). A line is a chat's
// when its speaker is the writer ("Me", "Ich", "Moi", ...), it is stamped
// with a time, or its speaker speaks on another line of the text too.
void answer_line_spans(std::string_view text, std::vector<Found>& spans) {
  const auto lines = grammar().answer_line.find_all(text);
  const auto speakers = lines.empty() ? std::vector<rx::Match>{} : grammar().chat_speaker.find_all(text);
  for (const auto& m : lines) {
    auto [s, e] = *m.groups[4];
    // The sentence's sign after the token is not the token's.
    while (e > s && (text[e - 1] == '.' || text[e - 1] == '!' || text[e - 1] == '?')) --e;
    if (marker_at(text, s)) continue;
    const std::string_view name = m.group(text, 2);
    // A record's id on a statement or a receipt ("ID: E1823612…") has
    // a label for its number where a speaker stands.
    if (names_a_number(name) && !word_in(name)) continue;
    bool chat = m.groups[1].has_value() || m.groups[3].has_value() || grammar().writer.search(name);
    for (const auto& o : speakers) chat = chat || (o.begin != m.begin && o.group(text, 2) == name);
    // In a chat, a token of letters and digits with a password's sign
    // among them ("Hadar_2311!") is one too.
    // Its closing "!" may be the password's own.
    const std::string_view token = view_of(text, s, e), whole = m.group(text, 4);
    const bool signed_token = chat && whole.size() >= 8 && has_letter_and_digit(whole) &&
                              whole.find_first_of("!#$%&*?^~+=") != std::string_view::npos &&
                              whole.find_first_of("@/:") == std::string_view::npos;
    if (signed_token) e = m.groups[4]->second;
    if (!password_shaped(token, chat) && !signed_token) continue;
    spans.push_back({"credential_assignment", s, e, 0});
  }
  for (const auto& m : grammar().answer_below.find_all(text)) {
    auto [s, e] = *m.groups[2];
    while (e > s && (text[e - 1] == '.' || text[e - 1] == '!' || text[e - 1] == '?')) --e;
    if (!marker_at(text, s) && password_shaped(view_of(text, s, e), true)) spans.push_back({"credential_assignment", s, e, 0});
  }
}

// Whether a plain word said as how a password begins or ends is its
// part ("la password comincia con Gatto e finisce ..."): letters only,
// ending its clause or followed by the language's "and", and no word that
// tells what the part is like ("begins with a capital", "mit Ziffern").
bool begun_with_word(std::string_view text, const Value& v, std::string_view value) {
  static const rx::Regex letters = rx::Regex::must(R"(^[\p{L}\p{M}]{3,30}$)");
  static constexpr std::string_view kAnd[] = {"and", "und", "e", "y", "et", "en", "och", "og", "i", "a", "и", "і",
                                              "και", "ve", "és", "și", "dan", "và", "na", "و", "ו", "then", "dann"};
  if (!letters.search(value)) return false;
  const std::string lower = text::to_lower(value);
  if (shape_word(lower) || listed(kSaidAbout, lower) || listed(kNotAValue, lower) || listed(kSaidAboutForeign, lower) ||
      no_value(lower))
    return false;
  if (ends_clause(text, v.end, value)) return true;
  const std::string next = next_word(text, v.end);
  return std::find(std::begin(kAnd), std::end(kAnd), next) != std::end(kAnd);
}

// A group of a code given in parts: four to eight capitals and digits,
// both ("83KD", "Q7ZX").
bool code_group(std::string_view v) {
  return v.size() >= 4 && v.size() <= 8 && has_letter_and_digit(v) &&
         std::all_of(v.begin(), v.end(), [](char c) { return ascii_digit(c) || (c >= 'A' && c <= 'Z'); });
}

// The groups after a part's value `first` (ending at `at`) on its line:
// after a comma or a semicolon, at most two words with no digit (an
// ordinal, a part's word), then a group of the same length.
void next_parts(std::string_view text, size_t at, std::string_view first, std::vector<Found>& spans) {
  auto token_end = [&](size_t i) {
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ',' && text[i] != ';') ++i;
    return i;
  };
  for (int n = 0; n < 8; ++n) {
    size_t i = at;
    while (i < text.size() && space_or_tab(text[i])) ++i;
    if (i >= text.size() || (text[i] != ',' && text[i] != ';')) return;
    ++i;
    bool found = false;
    for (int words = 0; words <= 2 && !found; ++words) {
      while (i < text.size() && space_or_tab(text[i])) ++i;
      size_t e = token_end(i);
      size_t ve = e;
      while (ve > i && (text[ve - 1] == '.' || text[ve - 1] == '!')) --ve;
      const std::string_view token = view_of(text, i, ve);
      if (token.size() == first.size() && code_group(token)) {
        if (!marker_at(text, i)) spans.push_back({"credential_assignment", i, ve, 0});
        at = ve;
        found = true;
      } else if (e == i || e - i > 24 || stop_in(token, Stop::digit) < token.size()) {
        return;
      } else {
        i = e;
      }
    }
    if (!found) return;
  }
}

// Where single digits keyed one by one from `at` end ("7 1 6", "7 - 3 - 9
// - 1"): three to eight, single spaces or spaced dashes between, no digit
// after; or 0.
size_t keyed_run_end(std::string_view text, size_t at) {
  static const rx::Regex keyed = rx::Regex::must(R"(\G\d(?:\h(?:[-–]\h)?\d){2,7}(?![\p{L}\p{N}]|\h\d|\h[-–]\h\d))");
  const auto m = keyed.find_at(text, at);
  return m && m->begin == at ? m->end : 0;
}

// How far before a part's name the word naming its secret is looked for.
constexpr size_t kPartWordReach = 80;

// Where the later digits of a card's number from `at` end ("0518 8478",
// "051 884 781"): two or three groups of three or four digits, single
// spaces between, no digit after; or 0. Years side by side ("2024 2025")
// and round amounts ("100 200 300") are no card's.
static size_t card_half_end(std::string_view text, size_t at) {
  static const rx::Regex groups = rx::Regex::must(R"(\G\d{3,4}(?:\h\d{3,4}){1,2}(?![\p{L}\p{N}]|\h\d|[.,:/-]\d))");
  const auto m = groups.find_at(text, at);
  if (!m || m->begin != at) return 0;
  bool years = true, round = true;
  for (size_t i = at; i < m->end;) {
    size_t e = i;
    while (e < m->end && ascii_digit(text[e])) ++e;
    const std::string_view group = view_of(text, i, e);
    years = years && year_digits(group);
    round = round && group.ends_with("00");
    i = e + 1;
  }
  return years || round ? 0 : m->end;
}

// Where a recovery phrase's later words from `at` end, if they run to the
// end of their line: four or more of a word list's shape and none of
// everyday prose ("fragile tiger umbrella ninth", not "take the bus
// home"); or 0.
static size_t phrase_rest_end(std::string_view text, size_t at) {
  // A phrase's part is read from a bounded window of its line, so a long
  // line of labels costs no more than its labels.
  const size_t window = std::min(text.size() - at, size_t{400});
  const size_t eol = std::min(text.substr(0, at + window).find('\n', at), at + window);
  const auto [span, n] = phrase_words(text.substr(0, eol), at);
  // A list's commas are a list's, not a phrase's ("milk, eggs, flour, rice").
  if (n < 4 || span.first != at || text.substr(at, span.second - at).find(',') != std::string_view::npos) return 0;
  size_t i = span.second;
  while (i < eol && (space_or_tab(text[i]) || text[i] == '.' || text[i] == '\r')) ++i;
  if (i != eol) return 0;
  for (size_t w = at; w < span.second;) {
    while (w < span.second && !(ascii_alpha(text[w]) || static_cast<unsigned char>(text[w]) >= 0x80)) ++w;
    size_t e = w;
    while (e < span.second && (ascii_alpha(text[e]) || static_cast<unsigned char>(text[e]) >= 0x80)) ++e;
    if (e > w && prose_word(text::to_lower(text.substr(w, e - w)))) return 0;
    w = e;
  }
  return span.second;
}

// A part of a secret given in parts, named on its own: after a word of
// the table on its line, any value of the word's shape; with none, a
// half named as such and a value of a password's own mixed shape, or a
// group of capitals and digits that ends its clause ("первая часть 83KD").
void part_spans(std::string_view text, std::vector<Found>& spans) {
  // The word that names the secret stands near its part's name: on a line
  // of parts named again and again, each reads only the stretch before it,
  // not the whole line from its start, and what the table's words say of
  // a stretch is worked out once (a form filled in many times).
  // The stretch starts after a space near its start, so that no spaced
  // word is read cut short; a script without spaces is cut anywhere.
  std::unordered_map<std::string_view, std::optional<WordInfo>> said;
  const auto word_before = [&](size_t at, size_t to) {
    const size_t ls = line_start(text, at);
    size_t from = chars_back(text, at, kPartWordReach);
    if (from > ls) {
      const size_t space = text.substr(0, std::min(at, from + 32)).find_first_of(" \t", from);
      if (space != std::string_view::npos) from = space + 1;
    }
    const std::string_view piece = view_of(text, std::max(ls, from), to);
    auto [it, fresh] = said.try_emplace(piece);
    if (fresh) it->second = word_in(piece);
    return it->second;
  };
  // What white space leaves of the stretch before a part's name, read
  // from its last few characters where they hold more than white space.
  const auto told_before = [&](size_t ls, size_t at) {
    std::string near = text::trim(view_of(text, std::max(ls, chars_back(text, at, 8)), at));
    return near.empty() ? text::trim(view_of(text, ls, at)) : near;
  };
  for (const rx::Regex* re : {&grammar().part_join, &grammar().part_ordinal})
  for (const auto& m : re->find_all(text)) {
    size_t at = m.end;
    if (at >= text.size() || text[at] == '\n' || text[at] == '\r') continue;
    const auto v = quoted_at(text, at) ? quoted_at(text, at) : token_at(text, at);
    if (!v || v->end <= v->start || marker_at(text, v->start)) continue;
    const std::string_view value = view_of(text, v->start, v->end);
    auto info = word_before(m.begin, m.end);
    const bool begins = m.groups.size() > 3 && m.groups[3].has_value();
    // A part's line right below the line that names the secret given in
    // parts ("la contraseña del wifi te la mando en dos partes\nprimera:
    // Girasol") is the secret's.
    // The line above tells of the secret in a sentence (a label's line is
    // read by the layout) that ends in no full stop and no colon; a plain
    // word that ends the part's line is then a part.
    const size_t ls = line_start(text, m.begin);
    bool from_above = false;
    if (!info && !begins && ls > 0 && told_before(ls, m.begin).empty()) {
      const size_t above = line_start(text, ls - 1);
      const std::string told = text::trim(view_of(text, above, ls - 1));
      const bool sentence = std::count(told.begin(), told.end(), ' ') >= 3;
      if (const auto up = word_in(told); up && !up->weak && sentence && !told.ends_with(".") && !told.ends_with("!") &&
                                              !told.ends_with(":") && !told.ends_with("\xef\xbc\x9a")) {
        info = up;
        from_above = true;
      }
    }
    const Join join = begins ? Join::is : join_of(m.group(text, 2));
    bool secret;
    // A part named by its number or as "half" or "the rest" ("Teil 2:
    // Lmz90") takes only a value of a password's own mixed classes that
    // ends its clause, as a part given alone does ("starts with Episode1
    // next week" is a sentence's).
    // An aside after it may say how it joins the other parts ("(todo
    // junto, sin espacios)"), and so may a dash ("Teil 2: Lp4$qzR – einfach
    // hintereinander tippen") after a value with a password's sign in it
    // or its own shape, which no product's name has ("iPhone15 – Test").
    const bool before_dash = [&] {
      size_t i = v->end;
      while (i < text.size() && space_or_tab(text[i])) ++i;
      if (i == v->end) return false;
      for (std::string_view dash : {"\xe2\x80\x93", "\xe2\x80\x94", "- "})
        if (text.substr(i, dash.size()) == dash) return true;
      return false;
    }();
    // A later part may open with the dash that joins it to the one before
    // ("-Lake!x"): letters of both cases and a sign make it one with no
    // digit.
    const bool joined_on = value.size() >= 6 && value.front() == '-' && [&] {
      const auto [lower, upper] = cases_of(value.substr(1));
      return lower && upper && value.substr(1).find_first_of("!#$%&*@?^~+=") != std::string_view::npos;
    }();
    const bool mixed = join != Join::bare && value.size() >= 5 && (has_letter_and_digit(value) || joined_on) && mixed_classes(value) &&
                       value.find_first_of("/.") == std::string_view::npos &&
                       (ends_clause(text, v->end, value) || ends_clause(text, past_aside(text, v->end), value) ||
                        (before_dash && (value.find_first_of("!#$%&*@?^~+=") != std::string_view::npos ||
                                         password_shaped(value, false))));
    if (info && begins) {
      // How a secret begins or ends is said of one token with digits in
      // it, not of a text's start in quotation marks ("begins with
      // \"http\"", "starts with \"0 new\""); after a word that names other
      // things too, of a password's own mixed classes.
      WordInfo as = *info;
      if (as.sense == Sense::code) as.sense = Sense::pin;
      as.weak = false;
      const bool one = value.find_first_of(" \t") == std::string_view::npos;
      secret = info->weak ? mixed
                          : one && ((alone_secret(value, as) && (ascii_digits(value) >= 3 || has_letter_and_digit(value))) ||
                                    begun_with_word(text, *v, value));
    } else if (info) {
      WordInfo as = *info;
      if (as.sense == Sense::code) as.sense = Sense::pin;
      as.weak = false;
      // So is a part named right after the word's sign ("pass: first half
      // is Biscuit"): the label gives the secret, the part a piece of it,
      // a word written as a name is (one in small letters may say how the
      // part is: "first half is unknown").
      const std::string before = told_before(ls, m.begin);
      const bool labelled = info->sense == Sense::password && !before.empty() &&
                            (before.ends_with(":") || before.ends_with("=") || before.ends_with("\xef\xbc\x9a")) &&
                            (cases_of(value).upper || value.find_first_of("0123456789!#$%&*@?^~+=_") != std::string_view::npos);
      if (from_above || labelled)
        secret = v->quoted || (join != Join::bare && ends_clause(text, v->end, value) &&
                               (alone_secret(value, as) || plain_value(text, value, v->end)));
      else
        secret = v->quoted || alone_secret(value, as);
    } else {
      const std::string part = text::to_lower(m.group(text, 1));
      // An ordinal alone names a part only with a value of a password's
      // own shape ("second: 4821" may be a score).
      const bool named = std::none_of(part.begin(), part.end(), ascii_digit) && part != "half" && part != "the rest" &&
                         part != "rest" && part != "the remainder" && part.find(' ') != std::string::npos;
      // How it begins or ends, said of a value of a password's own mixed
      // shape ("ends in Lmz90"), not of a year or a word ("ends in 1994").
      // A half of a code given alone ("second half of it is 0826") takes
      // a code's digits that end the clause, never a year.
      const bool code_digits = value.size() >= 4 && value.size() <= 8 && ascii_digits(value) == value.size() &&
                               !(year_digits(value)) &&
                               ends_clause(text, v->end, value);
      // A numbered part may be words and digits joined by dashes, as a
      // passphrase is ("Teil 2: orbit-samt-77").
      const bool phrase = join != Join::bare && password_shaped(value, true) && ends_clause(text, v->end, value);
      // A part of a key by its number, in a key's capitals and digits
      // ("deel 2: R5TWN8PB — plak ze achter elkaar"), eight or more, that
      // ends its clause or stands before a dash. Its letters and digits
      // alternate, as a key's drawn ones do: a name and its number
      // ("ISO27001", "DIN12345") is no key's.
      const bool numbered = std::any_of(part.begin(), part.end(), ascii_digit);
      const bool capitals = value.size() >= 8 && value.size() <= 40 && ascii_digits(value) >= 2 &&
                            value.size() - ascii_digits(value) >= 3 &&
                            std::all_of(value.begin(), value.end(), [](char c) { return (c >= 'A' && c <= 'Z') || ascii_digit(c); }) &&
                            [&] {
                              int turns = 0;
                              for (size_t i = 1; i < value.size(); ++i) turns += ascii_digit(value[i]) != ascii_digit(value[i - 1]);
                              return turns >= 3;
                            }();
      const bool goes_on = re == &grammar().part_join || goes_on_part(part);
      const bool key_part = (numbered || goes_on) && join != Join::bare && capitals && (ends_clause(text, v->end, value) || before_dash);
      // The rest of a code or of a card's number, given in a note of its own
      // ("and the rest: 7 1 6", "en de rest is 19526614"): digits keyed one
      // by one, or a run too long for a count, that end the clause or
      // stand before an aside.
      // So do a card's later digit groups ("der Rest: 0518 8478") and a
      // recovery phrase's later words, after a part's number too ("Teil
      // 2: 7 1 6") but not after an ordinal alone ("second: 4 2 1" may be
      // a score).
      if (!begins && goes_on && join != Join::bare) {
        const bool digit = ascii_digit(text[v->start]);
        const size_t keyed = digit ? keyed_run_end(text, v->start) : 0;
        const size_t grouped = digit && !keyed ? card_half_end(text, v->start) : 0;
        const size_t end = keyed ? keyed : grouped ? grouped : v->end;
        const std::string_view digits = view_of(text, v->start, end);
        const bool ends = ends_clause(text, end, digits) || ends_clause(text, past_aside(text, end), digits);
        const bool run = all_digits(value) && value.size() >= 6 && value.size() <= 12;
        if (ends && (keyed || grouped || run)) {
          if (!marker_at(text, v->start)) spans.push_back({"credential_assignment", v->start, end, 0});
          continue;
        }
        // Words are a phrase's only where the label opens its note's line:
        // what is named before it ("wallet part 2: cash cards keys phone")
        // is a thing's list.
        size_t from = m.begin;
        while (from > 0 && m.begin - from < 8 && text[from - 1] != '\n') --from;
        const std::string before = text::trim(view_of(text, from, m.begin));
        const bool opens = (from == 0 || text[from - 1] == '\n') &&
                           (before.empty() || before == "-" || before == "*" || before == ">" || text::to_lower(before) == "and");
        if (const size_t words = opens ? phrase_rest_end(text, v->start) : 0; words && !v->quoted) {
          if (!marker_at(text, v->start)) spans.push_back({"credential_assignment", v->start, words, 0});
          continue;
        }
      }
      if (begins)
        secret = mixed;
      else
        secret = mixed || phrase || key_part || (named && join != Join::bare && code_digits) ||
                 (named && join != Join::bare && value.size() >= 6 && has_letter_and_digit(value) &&
                  looks_like_secret(value) && value.find('/') == std::string_view::npos) ||
                 (named && code_group(value) && ends_clause(text, v->end, value));
    }
    if (!secret) continue;
    spans.push_back({"credential_assignment", v->start, v->end, 0});
    // The parts after it on its line, each after a comma and perhaps its
    // words ("вторая часть Q7ZX, третья M2PL"), in the first part's shape.
    if (code_group(value)) next_parts(text, v->end, value, spans);
  }
  // A PIN's digits given in parts: each part goes where a word of the
  // table names the PIN before it on its line.
  for (const auto& m : grammar().digit_part.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    if (marker_at(text, s)) continue;
    const auto info = word_before(m.begin, m.begin);
    if (info && info->sense != Sense::key && info->sense != Sense::token) spans.push_back({"credential_assignment", s, e, 0});
  }
  for (const auto& m : grammar().begins_after.find_all(text)) {
    size_t e = m.begin;
    while (e > 0 && space_or_tab(text[e - 1])) --e;
    size_t s = e;
    while (s > 0 && e - s < 41 &&
           (ascii_alpha(text[s - 1]) || ascii_digit(text[s - 1]) ||
            std::string_view("!#$%&*+=?@^_~-").find(text[s - 1]) != std::string_view::npos))
      --s;
    if (s > 0 && (ascii_alpha(text[s - 1]) || ascii_digit(text[s - 1]))) continue;
    while (s < e && !ascii_alpha(text[s]) && !ascii_digit(text[s])) ++s;
    const std::string_view value = view_of(text, s, e);
    if (marker_at(text, s) || !has_letter_and_digit(value) || value.size() < 5 || !mixed_classes(value)) continue;
    spans.push_back({"credential_assignment", s, e, 0});
  }
}

// Whether digits joined by hyphens, dots or spaces read as a code
// ("8-3-1-9-5", "36.47.58") rather than a date, a time or a span of
// hours, a number in thousands or a phone number.
bool separated_code(std::string_view code) {
  std::vector<int> groups;
  std::vector<size_t> sizes;
  std::string seps;
  size_t run = 0;
  int value = 0;
  for (char c : code) {
    if (ascii_digit(c)) {
      ++run;
      value = value * 10 + (c - '0');
      continue;
    }
    if (run == 0) continue;
    groups.push_back(value);
    sizes.push_back(run);
    seps += c;
    run = 0;
    value = 0;
  }
  if (run > 0) {
    groups.push_back(value);
    sizes.push_back(run);
  }
  size_t total = 0;
  for (size_t n : sizes) total += n;
  const bool long_group = std::any_of(sizes.begin(), sizes.end(), [](size_t n) { return n >= 3; });
  if (total >= 7 && long_group) return false;  // a phone number
  if (groups.size() == 3) {
    const bool ymd = sizes[0] == 4 && groups[1] <= 12 && groups[2] <= 31;
    const bool dmy = sizes[2] == 4 || (seps == ".." && sizes[2] == 2);
    if (ymd || (dmy && groups[0] <= 31 && groups[1] <= 12 && groups[0] > 0 && groups[1] > 0)) return false;
  }
  // A time ("7.30") or a span of hours ("7.30-18.00").
  const bool times = (groups.size() == 2 || groups.size() == 4) && seps.find('.') != std::string::npos &&
                     [&] {
                       for (size_t i = 0; i + 1 < groups.size(); i += 2)
                         if (groups[i] > 24 || sizes[i + 1] != 2 || groups[i + 1] > 59) return false;
                       return true;
                     }();
  if (times) return false;
  // Thousands ("1.500").
  if (seps.find_first_not_of('.') == std::string::npos &&
      std::all_of(sizes.begin() + 1, sizes.end(), [](size_t n) { return n == 3; }))
    return false;
  return true;
}

// Whether a number said after a lock's noun and a join may be its code:
// no year, and no time for an alarm ("alarm: 0630").
bool lock_number(std::string_view noun, std::string_view code) {
  const std::string digits = digits_of(code);
  if (digits.empty()) return true;  // said as words
  if (digits.size() < 3 || digits.size() > 12) return false;
  if (code.find_first_of("#*") != std::string_view::npos) return true;
  if (code.find_first_of("-. ") != std::string_view::npos && !separated_code(code)) return false;
  if (year_digits(digits)) return false;
  const std::string lower = text::to_lower(noun);
  const bool alarm = lower.find("larm") != std::string::npos || lower.find("allarme") != std::string::npos;
  if (alarm && digits.size() == 4 && digits.substr(0, 2) <= "23" && digits.substr(2) <= "59") return false;
  return true;
}

// Whether the noun [s, e) is the key of a setting in a configuration
// file's section ("[server]\nhost = mail.example\npoort = 587", where the
// Dutch word for a gate names a port): its line opens with it and its
// sign, a section's heading stands above it in its block, and another
// key of the block, naming neither a lock nor a credential, gives a host
// by its name or its address.
static bool section_setting_key(std::string_view text, size_t s, size_t e) {
  const size_t ls = line_start(text, s);
  if (std::any_of(text.begin() + ls, text.begin() + s, [](char c) { return !space_or_tab(c); })) return false;
  size_t i = e;
  while (i < text.size() && space_or_tab(text[i])) ++i;
  if (i >= text.size() || (text[i] != '=' && text[i] != ':')) return false;
  static const rx::Regex host = rx::Regex::must(R"(^["']?(?:(?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,}|\d{1,3}(?:\.\d{1,3}){3})["']?$)");
  // A setting's key: letters, digits and "_.-" from its line's start to
  // its sign, its value a host's.
  auto key_of = [&](std::string_view line) -> std::optional<std::string_view> {
    size_t a = 0;
    while (a < line.size() && space_or_tab(line[a])) ++a;
    size_t b = a;
    while (b < line.size() && (ascii_alpha(line[b]) || ascii_digit(line[b]) || line[b] == '_' || line[b] == '.' || line[b] == '-')) ++b;
    size_t c = b;
    while (c < line.size() && space_or_tab(line[c])) ++c;
    if (b == a || !ascii_alpha(line[a]) || c >= line.size() || (line[c] != '=' && line[c] != ':')) return std::nullopt;
    if (!host.search(text::trim(line.substr(c + 1)))) return std::nullopt;
    return line.substr(a, b - a);
  };
  bool heading = false, other = false;
  // The block's lines above the noun's, then those below, at most 12 each
  // (a section's keys are few; a long list of locks is read no further).
  for (int dir : {-1, 1}) {
    size_t at = ls;
    for (int n = 0; n < 12 && !(heading && other); ++n) {
      size_t from, to;
      if (dir < 0) {
        if (at == 0) break;
        to = at - 1;
        from = line_start(text, to);
      } else {
        const size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) break;
        from = nl + 1;
        const size_t next = text.find('\n', from);
        to = next == std::string_view::npos ? text.size() : next;
      }
      std::string line = text::trim(view_of(text, from, to));
      if (line.empty()) break;
      // A heading may be a list's item ("- [mail]"), as a summary lists it.
      if (line.starts_with("- ") || line.starts_with("* ")) line = text::trim(std::string_view(line).substr(2));
      if (!line.empty() && line.front() == '[' && line.back() == ']') {
        if (dir < 0) heading = true;
        break;
      }
      if (const auto key = other ? std::nullopt : key_of(view_of(text, from, to)))
        other = other || (!lock_named(*key) && !credential_word(*key) && !has_credential_word(*key));
      at = from;
    }
  }
  return heading && other;
}

// A code named by the lock it opens ("ตู้ล็อกเกอร์ที่ยิม เบอร์ 12 กด 6042",
// "candado de la bici: siete cero cuatro dos", "a kapu 5#2917-tel nyílik").
void lock_spans(std::string_view text, const std::vector<rx::Match>& nouns, std::vector<Found>& spans) {
  for (const auto& m : nouns) {
    if (section_setting_key(text, m.groups[1]->first, m.groups[1]->second)) continue;
    const size_t end = chars_ahead(text, m.end, 240);
    const std::string_view tail = view_of(text, m.end, end);
    const auto c = grammar().lock_code.find(tail);
    if (!c) continue;
    int g = 1;
    while (g <= 6 && !c->groups[g]) ++g;
    if (g > 6) continue;
    const std::string_view code = c->group(tail, g);
    if (ascii_digits(code) > 0 && ascii_digits(code) < 3) continue;
    if ((g == 3 || g == 5) && !lock_number(m.group(text, 1), code)) continue;
    const size_t s = m.end + c->groups[g]->first;
    if (marker_at(text, s)) continue;
    spans.push_back({"credential_assignment", s, s + code.size(), 0});
  }
}

// A lock's code after its compound and where the lock is, a word or two
// with no sign before the code: the words between name no unit, no time and
// no code that opens nothing, and the code is no year.
void compound_where_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& G = grammar();
  for (const auto& m : G.compound_tail.find_all(text)) {
    size_t b = m.begin;
    while (b > 0) {
      size_t p = b - 1;
      while (p > 0 && is_cont(text[p])) --p;
      size_t q = p;
      const int32_t c = text::decode_next(text, q);
      if (!text::is_alnum(c) && c != '-') break;
      b = p;
    }
    if (!compound_code_word(view_of(text, b, m.end))) continue;
    const auto w = G.where_code.find_at(text, m.end);
    if (!w || w->begin != m.end) continue;
    const std::string_view code = w->group(text, 2);
    if (year_digits(code)) continue;
    const std::string between = text::to_lower(w->group(text, 1));
    bool other = names_no_code(between + " ");
    for (size_t i = 0; i < between.size() && !other;) {
      while (i < between.size() && space_or_tab(between[i])) ++i;
      size_t e = i;
      while (e < between.size() && !space_or_tab(between[e])) ++e;
      const std::string_view word = std::string_view(between).substr(i, e - i);
      other = unit_word(word) || time_word(word);
      i = e;
    }
    const size_t s = w->groups[2]->first;
    if (other || marker_at(text, s)) continue;
    spans.push_back({"credential_assignment", s, w->groups[2]->second, 0});
  }
}

// A code said with what it does and no code word: after the language's
// "with" where a lock's noun or a verb to open stands before it in its
// clause ("Tor zum Hinterhof geht mit 58193", "het alarm uitschakelen met
// 7391"), or after it where a verb follows the code ("mit 58193 geht das
// Tor auf"); after a verb to press it, or before a verb that opens, where
// the clause names a lock or what opens it ("press 4821 to open the
// gate", "4821 opens the side gate"). No year, no alarm's time, no date
// or price: "the safe with 1500 euros" ends no clause at its number.
void with_code_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& G = grammar();
  // The clause before `at` and after it, at most 120 characters each.
  auto clause_before = [&](size_t at) {
    size_t from = chars_back(text, at, 120);
    for (size_t i = at; i > from; --i)
      if (std::string_view(".!?;\n").find(text[i - 1]) != std::string_view::npos) {
        from = i;
        break;
      }
    while (from < at && is_cont(text[from])) ++from;
    return view_of(text, from, at);
  };
  auto clause_after = [&](size_t at) {
    size_t to = chars_ahead(text, at, 120);
    for (size_t i = at; i < to; ++i)
      if (std::string_view("!?;\n").find(text[i]) != std::string_view::npos ||
          (text[i] == '.' && (i + 1 == text.size() || !ascii_digit(text[i + 1])))) {
        to = i;
        break;
      }
    while (to > at && to < text.size() && is_cont(text[to])) --to;
    return view_of(text, at, to);
  };
  // The lock a clause names ("" for a verb to open alone), if any.
  auto names_lock = [&](std::string_view clause) -> std::optional<std::string_view> {
    if (auto n = G.lock_noun.find(clause)) return n->group(clause, 1);
    if (G.open_verb.search(clause)) return std::string_view{};
    return std::nullopt;
  };
  auto take = [&](size_t s, size_t e, std::string_view noun) {
    const std::string_view code = view_of(text, s, e);
    const size_t digits = ascii_digits(code);
    if (marker_at(text, s) || (digits > 0 && digits < 4) || !lock_number(noun, code)) return;
    spans.push_back({"credential_assignment", s, e, 0});
  };
  for (const auto& m : G.with_code.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    if (auto noun = names_lock(clause_before(m.begin)); noun && G.code_ends.find(text, e)) {
      take(s, e, *noun);
    } else if (G.code_then_opens.find(text, e)) {
      auto after = names_lock(clause_after(e));
      if (!noun && !after) continue;
      take(s, e, noun ? *noun : *after);
    }
  }
  for (const auto& m : G.press_code.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    auto noun = names_lock(clause_after(e));
    if (!noun) noun = names_lock(clause_before(m.begin));
    if (noun) take(s, e, *noun);
  }
  // A verb right after a number may say what a count does ("1200 opens
  // the show"): the clause must name the lock, or say to open it before
  // the code ("um reinzukommen 58193 drücken").
  for (const auto& m : G.code_does.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    if (!G.code_leads.search(clause_before(s))) continue;
    const std::string_view after = clause_after(e);
    if (auto n = G.lock_noun.find(after)) take(s, e, n->group(after, 1));
    else if (auto before = names_lock(clause_before(s))) take(s, e, *before);
  }
}

// A card's security code named by where it is printed.
// The matches of `re` on the lines that hold three digits in a row or
// three digits one by one, for a pattern none of whose matches crosses a
// line's end and each of which holds such digits: a line without them is
// not read at all (a card's word again and again on a long line would
// have each read a window ahead for its code).
std::vector<rx::Match> find_on_code_lines(const rx::Regex& re, std::string_view text) {
  static const rx::Regex code = rx::Regex::must(R"(\d(?:\d\d|\h\d\h\d))");
  std::vector<rx::Match> out;
  size_t at = 0;
  while (at < text.size()) {
    const auto digits = code.find(text, at);
    if (!digits) break;
    const void* before = memrchr(text.data() + at, '\n', digits->begin - at);
    const size_t from = before ? static_cast<size_t>(static_cast<const char*>(before) - text.data()) + 1 : at;
    const size_t nl = text.find('\n', digits->begin);
    // The line's end stays in the subject, so that what the pattern looks
    // at after a match reads the same as in the whole text.
    const std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    for (size_t i = from; i < line.size();) {
      auto m = re.find(line, i);
      if (!m) break;
      i = m->end > m->begin ? m->end : m->end + 1;
      out.push_back(std::move(*m));
    }
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return out;
}

void card_where_spans(std::string_view text, std::vector<Found>& spans) {
  CardRecordTails card_record_from;
  // The end of the line the last code stood on, and the card's words and
  // numbers from where its first record began to that end, found once
  // for all the codes on it.
  size_t line_end_at = std::string_view::npos;
  bool line_end_known = false;
  size_t region_from = 0, region_end = 0;
  bool region_known = false;
  std::vector<Range> card_marks;
  std::vector<size_t> nearest_end;  // the least end of the marks from each on
  auto in_region = [&](size_t b, size_t e) {
    auto it = std::lower_bound(card_marks.begin(), card_marks.end(), b, [](const Range& r, size_t at) { return r.first < at; });
    return it != card_marks.end() && nearest_end[static_cast<size_t>(it - card_marks.begin())] <= e;
  };
  if (text.find('/') != std::string_view::npos || text::ascii_icontains(text, "cv"))
    for (const auto& m : grammar().place_code.find_all(text)) {
      // The record (the code's line and the one above it) gives a card's
      // expiry or code's name, and a card's word or number.
      size_t from = line_start(text, m.begin);
      if (from > 0) from = line_start(text, from - 1);
      if (!line_end_known || (line_end_at != std::string_view::npos && m.end > line_end_at)) {
        line_end_at = text.find('\n', m.end);
        line_end_known = true;
      }
      const size_t nl = line_end_at == std::string_view::npos ? text.size() : line_end_at;
      const std::string_view record = view_of(text, from, nl);
      const size_t full_end = nl;
      if (!region_known || full_end != region_end || from < region_from) {
        region_known = true;
        region_from = from;
        region_end = full_end;
        const std::string_view region = view_of(text, from, full_end);
        card_marks.clear();
        for (const auto& w : grammar().card_word.find_all(region)) card_marks.emplace_back(from + w.begin, from + w.end);
        for (const auto& [cs, ce] : card_number_spans(region)) card_marks.emplace_back(from + cs, from + ce);
        std::sort(card_marks.begin(), card_marks.end());
        nearest_end.assign(card_marks.size(), 0);
        for (size_t k = card_marks.size(); k-- > 0;)
          nearest_end[k] = k + 1 < card_marks.size() ? std::min(card_marks[k].second, nearest_end[k + 1]) : card_marks[k].second;
      }
      if (!card_record_from(text, from, from + record.size()) || !in_region(from, nl)) continue;
      const auto [s, e] = *m.groups[1];
      spans.push_back({"credential_assignment", s, e, 0});
    }
  for (const auto& m : find_on_code_lines(grammar().card_where, text)) {
    // Where the code is printed may be said before the card's word too
    // ("the four small digits on the front above the card number are").
    const size_t from = std::max(line_start(text, m.begin), chars_back(text, m.begin, 160));
    size_t f = from;
    while (f < m.begin && is_cont(text[f])) ++f;
    const std::string_view said = view_of(text, f, m.groups[2]->second);
    if (!grammar().card_where_words.search(said)) continue;
    // Begun by the words for its digits: the clause must say where on
    // the card they are printed, and not that they end the card's number
    // ("the last 4 digits on the front").
    const bool no_card = m.groups[1] && !grammar().card_word.search(view_of(text, m.begin, m.groups[2]->second));
    if (no_card && (!grammar().card_place_words.search(said) ||
                        grammar().last_digits.search(said)))
      continue;
    const auto [s, e] = *m.groups[3];
    spans.push_back({"credential_assignment", s, e, 0});
  }
}

}  // namespace

std::optional<WordInfo> word_of(std::string_view piece) { return word_in(piece); }
// A value written before its word, in any language: "xK9#mP2vQw — das
// ist das Passwort für die NAS", "4471B är portkoden", "0491 is the code
// for the key box". The value opens its line (or follows a lead-in that
// ends in a colon: "Remember: 4471B ..."), and at most five words of its
// clause stand between it and the word. Only a line that opens with a
// value of a secret's shape is read further, and only as far as the
// clause's first words.
// A password described piece by piece after its word and then given
// whole after an arrow at the end of its line ("hasło do routera: słowo
// „pomidor”, potem 77, potem wykrzyknik → pomidor77!"): the value after
// the line's last arrow, of a password's shape, its word before the arrow
// on the line. Each line's last arrow alone is read, so a line of arrows
// costs no more than one.
void arrow_result_spans(std::string_view text, std::vector<Found>& spans) {
  static constexpr std::string_view kArrows[] = {"\xe2\x86\x92", "\xe2\x87\x92", "\xe2\x9f\xb6", " -> "};
  std::vector<std::pair<size_t, size_t>> arrows;  // where each begins, its length
  for (std::string_view a : kArrows)
    for (size_t p = text.find(a); p != std::string_view::npos; p = text.find(a, p + a.size())) arrows.push_back({p, a.size()});
  if (arrows.empty()) return;
  std::sort(arrows.begin(), arrows.end());
  for (size_t i = 0; i < arrows.size(); ++i) {
    const auto [at, len] = arrows[i];
    const size_t after = at + len;
    if (i + 1 < arrows.size() && arrows[i + 1].first >= after &&
        !memchr(text.data() + after, '\n', arrows[i + 1].first - after))
      continue;
    const size_t from = std::max(line_start(text, at), chars_back(text, at, 160));
    // A word said right before the arrow joins its value already.
    const auto info = word_in(view_of(text, from, at));
    if (!info || info->weak) continue;
    size_t v = after;
    while (v < text.size() && space_or_tab(text[v])) ++v;
    if (v >= text.size() || marker_at(text, v)) continue;
    size_t e = run_end(text, v, Stop::space);
    while (e > v && std::string_view(".,;:").find(text[e - 1]) != std::string_view::npos) --e;
    const std::string_view token = view_of(text, v, e);
    if (token.size() < 6 || token.size() > 64 || token.find("://") != std::string_view::npos) continue;
    // Both cases or a password's sign, or small letters and digits with no
    // dot (a version's "v2.10.3"); a ticket's capitals and digits
    // ("OPS-4412") are none.
    const bool small = std::any_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    const bool digit = std::any_of(token.begin(), token.end(), ascii_digit);
    if (!(mixed_classes(token) || (small && digit && token.find('.') == std::string_view::npos)) || !looks_like_secret(token))
      continue;
    spans.push_back({"credential_assignment", v, e, 0});
  }
}

void value_first_spans(std::string_view text, std::vector<Found>& spans) {
  // The value that begins at v, in the line that ends at le; a code only
  // where a clause begins, a password's shape wherever its word follows.
  auto read_at = [&](size_t v, size_t le, bool at_clause) {
    size_t te = std::min(run_end(text, v, Stop::space), le);
    // A code keyed with a keypad's separators ("9 - 3 - 1 - 7", "9.3.1.7",
    // "93 17"): the whole run, its shape marking it as a code.
    // Read from a run's first digit only, not from inside a longer run.
    const auto inside_run = [&] {
      size_t p = v;
      for (bool more = true; more && p > 0;) {
        more = false;
        for (std::string_view sep : {" ", "-", ".", "\xe2\x80\x93", "\xc2\xb7"})
          if (p >= sep.size() && text.substr(p - sep.size(), sep.size()) == sep) {
            p -= sep.size();
            more = p + 4 > v;
            break;
          }
      }
      return p > 0 && ascii_digit(text[p - 1]);
    };
    const size_t keyed_end = inside_run() ? 0 : keyed_code_end(text, v);
    // Groups set apart by spaces alone ("7946 0958") are a phone's too: only
    // a keypad's other separators, or digits one by one, mark a code.
    const bool keyed_run = keyed_end > 0 && keyed_end <= le &&
                           (view_of(text, v, keyed_end).find_first_not_of("0123456789 #*") != std::string_view::npos ||
                            (keyed_end > v + 1 && text[v + 1] == ' '));
    if (keyed_run) te = keyed_end;
    // A code said digit by digit, single spaces between ("5 0 7 3 6 1"):
    // four to eight of them, the whole run.
    if (!keyed_run && te == v + 1 && ascii_digit(text[v]) && !(v >= 2 && text[v - 1] == ' ' && ascii_digit(text[v - 2]))) {
      size_t e = te;
      while (e + 1 < le && text[e] == ' ' && ascii_digit(text[e + 1]) && (e + 2 >= le || !ascii_digit(text[e + 2]))) e += 2;
      if (const size_t n = (e - v + 1) / 2; n >= 4 && n <= 8) te = e;
    }
    // Digits with the "is" of a script without spaces glued after them
    // ("8812是保险箱的密码", "4471は金庫の暗証番号", "4471은 금고 비밀번호"):
    // the code ends where the particle begins.
    bool glued_is = false;
    {
      size_t d = keyed_run ? te : v;
      while (d < te && ascii_digit(text[d])) ++d;
      static constexpr std::string_view kGluedIs[] = {"是", "就是", "为", "為", "は", "が", "는", "은", "이", "가"};
      glued_is = (keyed_run || (d - v >= 3 && d < te)) && std::any_of(std::begin(kGluedIs), std::end(kGluedIs), [&](std::string_view w) {
                   return text.substr(d, w.size()) == w;
                 });
      // Or a password of Latin letters and digits the particle follows
      // ("pine7tree是wifi密码", "fernhill_42がWi-Fiのパスワード").
      if (!glued_is && d == v) {
        while (d < te && static_cast<unsigned char>(text[d]) > ' ' && static_cast<unsigned char>(text[d]) < 0x7f) ++d;
        glued_is = d - v >= 4 && d < te && std::any_of(std::begin(kGluedIs), std::end(kGluedIs), [&](std::string_view w) {
                     return text.substr(d, w.size()) == w;
                   });
      }
      if (glued_is) te = d;
    }
    // A code in groups ("318 604").
    if (!keyed_run && te > v && ascii_digits(view_of(text, v, te)) == te - v)
      while (te + 1 < le && text[te] == ' ' && ascii_digit(text[te + 1])) {
        const size_t ge = std::min(run_end(text, te + 1, Stop::space), le);
        const size_t n = ascii_digits(said_core(view_of(text, te + 1, ge)));
        if (n < 2 || n > 4 || ascii_digits(view_of(text, v, te)) + n > 8) break;
        te = ge;
      }
    const std::string_view token = said_core(view_of(text, v, te));
    if (token.size() < 3 || token.size() > 40 || marker_at(text, v)) return;
    // A setting of its own ("PORT=3000", "log_level=warn"): its key says
    // what it is, not the words after it.
    if (const size_t eq = token.find('='); eq != std::string_view::npos && eq >= 3) {
      const std::string_view key = token.substr(0, eq);
      const bool upper = std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
      const bool lower = std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
      if (upper || lower) return;
    }
    const size_t digits = ascii_digits(token);
    const size_t spaces = static_cast<size_t>(std::count(token.begin(), token.end(), ' '));
    // A code: digits (in groups, perhaps), perhaps with one letter or a sign of the keypad
    // after them ("4471B", "7391#"); a password: letters and digits with
    // signs or both cases among them.
    // A safe's or a keypad's code may end in a word of one case after a
    // dash ("7391-ALFA").
    const auto word_after_dash = [&] {
      const std::string_view tail = token.substr(std::min(token.size(), digits + spaces));
      if (tail.size() < 3 || tail.size() > 7 || tail.front() != '-') return false;
      const std::string_view w = tail.substr(1);
      return std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) ||
             std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    };
    // A keypad's sign may open the code as well ("#8416*").
    const size_t lead = token.size() > 1 && (token.front() == '#' || token.front() == '*') && ascii_digit(token[1]) ? 1 : 0;
    // Or said digit by digit with dashes between ("1-9-0-4").
    const bool dashed = keyed_run || (digits >= 4 && digits <= 8 && token.size() == 2 * digits - 1 &&
                        [&] {
                          for (size_t i = 0; i < token.size(); ++i)
                            if (ascii_digit(token[i]) != (i % 2 == 0) || (i % 2 == 1 && token[i] != '-')) return false;
                          return true;
                        }());
    const bool code = dashed || (digits >= 3 && digits <= 8 && ascii_digits(token.substr(lead, digits + spaces)) == digits &&
                      (token.size() == lead + digits + spaces ||
                       (token.size() == lead + digits + spaces + 1 &&
                        ((ascii_alpha(token.back()) && !lead) || token.back() == '#' || token.back() == '*')) ||
                       (!lead && word_after_dash())));
    const bool letters = std::any_of(token.begin(), token.end(), ascii_alpha);
    // An "@" inside the value with no dot after it names no mailbox
    // ("Ab9#kL2@wQ"); groups of letters and digits joined by dashes have a
    // password's shape when they have it joined ("Y7mQ-22kz-Pw9e").
    std::string joined;
    bool grouped = token.find('-') != std::string_view::npos && token.front() != '-' && token.back() != '-';
    for (size_t i = 0, g = 0; grouped && i <= token.size(); ++i)
      if (i == token.size() || token[i] == '-') {
        grouped = i - g >= 3;
        g = i + 1;
      } else {
        joined += token[i];
      }
    // A key in groups ("H7RT-4KX9-2MWD"): three groups or more, two of
    // them letters and digits mixed, as a recovery or product key is
    // printed; a stock number's groups ("TBL-4471-OAK") mix none.
    const bool key_groups = !code && grouped && std::count(token.begin(), token.end(), '-') >= 2 && joined.size() >= 10 && [&] {
      size_t mixed = 0;
      for (size_t g = 0; g < token.size();) {
        size_t e = token.find('-', g);
        if (e == std::string_view::npos) e = token.size();
        const std::string_view group = token.substr(g, e - g);
        if (!std::all_of(group.begin(), group.end(), [](char c) { return ascii_digit(c) || ascii_alpha(c); })) return false;
        mixed += std::any_of(group.begin(), group.end(), ascii_digit) && std::any_of(group.begin(), group.end(), ascii_alpha);
        g = e + 1;
      }
      return mixed >= 2;
    }();
    const bool secret = key_groups || (!code && digits > 0 && letters && token.size() >= 6 && token.front() != '@' &&
                        token.find_first_of("/:.") == std::string_view::npos && token.find("--") == std::string_view::npos &&
                        std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; }) &&
                        (token.find_first_of("!#$%&*?^~+=") != std::string_view::npos || password_shaped(token, false) ||
                         (grouped && password_shaped(joined, false))));
    // A plain word with letters and digits said first, its "is" or a dash
    // and then a password's word ("fernhill_42 ist das WLAN-Passwort",
    // "pine7tree — пароль от вайфая"): the words after it say what it is,
    // as "is the password" does in English, so no password's shape is
    // asked of it.
    const bool plain_said = !code && !secret && digits > 0 && letters && token.size() >= 4 &&
                       token.find_first_of("/:@.") == std::string_view::npos &&
                       std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (!code && !secret && !plain_said) return;
    // The clause after the value, past a dash, up to six words.
    size_t a = te;
    bool set_off = false;
    for (bool more = true; more && a < le;) {
      more = space_or_tab(text[a]) || text[a] == '-';
      if (more) ++a;
      for (std::string_view dash : {"\xe2\x80\x93", "\xe2\x80\x94", "\xe2\x86\x92"})
        if (!more && text.substr(a, dash.size()) == dash) {
          a += dash.size();
          more = set_off = true;
        }
      if (more && a > 0 && text[a - 1] == '-') set_off = true;
    }
    // A password alone on its line may be named by the next, in brackets
    // or after a caret pointing up at it ("pine7tree\n(router password)",
    // "Kite*Harbor88\n^ password for the router").
    bool below = false;
    if (a >= le && at_clause && !code && le < text.size()) {
      size_t n = le + 1;
      const size_t ne = line_end(text, n);
      while (n < ne && space_or_tab(text[n])) ++n;
      if (n < ne && text[n] == '(') {
        a = n;
        le = ne;
        below = true;
      } else if (n < ne && (text[n] == '^' || text.substr(n, 3) == "\xe2\x86\x91")) {
        while (n < ne && (text[n] == '^' || space_or_tab(text[n]) || text.substr(n, 3) == "\xe2\x86\x91")) n += text[n] == '\xe2' ? 3 : 1;
        a = n;
        le = ne;
        set_off = true;
      }
    }
    // A code after other words of its line is read only when a
    // language's "is" follows it ("so 4471 is the PIN", "ok 5521 это код
    // от сейфа", "y 7391 es la clave"), not one that is a word of a
    // sentence too ("at 1430 on the code review"), and no year: a number
    // before other words is no code.
    // A keypad's sign marks the code, so any "is" will do, and so will the
    // particles of the scripts without spaces ("#8416* 是大门的密码",
    // "#7731* は玄関の暗証番号").
    // So does a code keyed digit by digit and set off by a dash from its
    // words ("… 5-3-7-1 – код від домофона"): its shape marks it too.
    // And so does one set off by a dash before a clause that says what it
    // opens or disarms (read below).
    // Or one that says which lock it is with the language's "that's"
    // ("2291 — that's the garage keypad", "4417 – c'est le portail").
    static const rx::Regex pointer = rx::Regex::must(
        R"((?i)^(?:that'?s|that’s|that\h+is|this\h+is|it'?s|it’s|it\h+is|c'est|c’est|das\h+ist|es\h+ist|)"
        R"(es\h+(?:el|la|de)|è\h+(?:il|la|quello|quella|per)|é\h+(?:o|a|do|da|pro|pra|para)|dat\h+is|het\h+is|)"
        R"(det\h+är|det\h+er|то|это|це|to\h+jest|to\h+je|bu|αυτός\h+είναι|αυτό\h+είναι)(?![\p{L}\p{M}]))");
    // The lock's noun ends the words the pointer names, before a word
    // that tells where or whose it is ("the side gate, …", "le portail du
    // parking"): "the garage rent" or "the gate number at the airport"
    // name something else.
    const auto names_its_lock = [&](std::string_view said) {
      // Most clauses open with no such word: their first word is looked
      // up before the pattern is run.
      static constexpr std::string_view kFirst[] = {"that's", "that’s", "thats", "that", "this", "it's", "it’s", "its", "it",
                                                    "c'est", "c’est", "das", "es", "è", "é", "dat", "het", "det", "то",
                                                    "это", "це", "to", "bu", "αυτός", "αυτό"};
      size_t w = 0;
      while (w < said.size() && !space_or_tab(said[w]) && said[w] != ',') ++w;
      if (!listed(kFirst, text::to_lower(said.substr(0, w)))) return false;
      const auto p = pointer.find_at(said, 0);
      if (!p) return false;
      static constexpr std::string_view kArticles[] = {"the", "le", "la", "les", "die", "der", "das", "el", "los", "las",
                                                       "o", "a", "os", "as", "il", "lo", "de", "het", "den", "det"};
      static constexpr std::string_view kStops[] = {
          "of", "for", "at", "in", "on", "to", "with", "from", "by", "not", "du", "des", "de", "da", "do", "della", "del",
          "di", "von", "vom", "im", "am", "an", "zum", "zur", "nicht", "för", "på", "till", "til", "av", "pas", "não",
          "no", "non", "ni", "в", "на", "у", "от", "не", "od", "z", "w", "na", "nie", "van", "voor", "niet"};
      size_t i = p->end, begin = std::string_view::npos, end = 0;
      for (int words = 0; words < 5 && i < said.size(); ++words) {
        while (i < said.size() && space_or_tab(said[i])) ++i;
        size_t e = i;
        while (e < said.size() && !space_or_tab(said[e]) && said[e] != ',' && said[e] != ';' && said[e] != '.') ++e;
        if (e == i) break;
        const std::string w = text::to_lower(view_of(said, i, e));
        const bool article = begin == std::string_view::npos && listed(kArticles, w);
        if (!article && listed(kStops, w)) break;
        if (!article) {
          if (begin == std::string_view::npos) begin = i;
          end = e;
        }
        i = e;
        if (i < said.size() && !space_or_tab(said[i])) break;
      }
      if (begin == std::string_view::npos || end == 0) return false;
      const std::string_view named = view_of(said, begin, end);
      for (const auto& m : grammar().lock_noun.find_all(named))
        if (m.end == named.size()) return true;
      return false;
    };
    const bool opens = code && set_off && digits >= 4 && [&] {
      const std::string_view said = view_of(text, a, clause_end(text, a, 64));
      return (((grammar().open_verb.search(said) || grammar().split_open_verb.search(said)) && grammar().lock_noun.search(said)) ||
              names_its_lock(said));
    }();
    if (!secret && !at_clause && !(dashed && set_off) && !opens) {
      static constexpr std::string_view kOtherWords[] = {"on", "to", "e", "er", "ir", "ni", "ay", "je", "var", "are", "oli", "yw", "ydy"};
      static constexpr std::string_view kGluedIs[] = {"是", "就是", "为", "為", "は", "が", "는", "은", "이", "가"};
      const bool keyed = keyed_run || lead > 0 || token.back() == '#' || token.back() == '*';
      const auto is = grammar().is_at.find_at(text.substr(0, le), a);
      // Digits the glued "is" follows with no space are marked by it as
      // well ("… 5741是保险柜的密码").
      const bool glued = glued_is || (keyed && std::any_of(std::begin(kGluedIs), std::end(kGluedIs), [&](std::string_view w) {
                                        return text.substr(a, w.size()) == w;
                                      }));
      if (!glued && (!is || (!keyed && listed(kOtherWords, text::to_lower(view_of(text, is->begin, is->end)))))) return;
      const std::string_view d = token.substr(lead);
      if (year_digits(d)) return;
    }
    const size_t ce = clause_end(text, a, 64);
    size_t we = a;
    for (int words = 0; we < ce && words < 6; ++words) {
      while (we < ce && space_or_tab(text[we])) ++we;
      while (we < ce && !space_or_tab(text[we])) ++we;
    }
    const std::string_view clause = view_of(text, a, we);
    if (clause.empty() || ascii_digits(clause) > 0) return;
    auto info = word_in(clause);
    // A code that opens its line, the number of a safe or a padlock said
    // after it ("7391 ده رقم الخزنة", "38-71-09 — the number of the safe"):
    // the lock's combination.
    if (!info && code && at_clause && !year_digits(token.substr(lead)) && names_combination(clause))
      info = WordInfo{Sense::code, false, false};
    // After the glued "is", the credential's word ends the clause, perhaps
    // with a polite ending ("…的密码", "…暗証番号です"); one in its middle
    // tells of something else ("2019是我改密码的那一年").
    if (glued_is && info) {
      const auto words = credential_words_in(clause);
      if (words.empty()) return;
      std::string_view rest = clause.substr(words.back().end);
      rest = text::trim_ends(rest, [](int32_t c) { return text::is_white_space(c) || !text::is_alnum(c); });
      static constexpr std::string_view kEndings[] = {"です", "だ", "だよ", "よ", "야", "이야", "입니다", "이에요", "예요", "啊", "呢", "哦", "吧", "了"};
      if (!rest.empty() && !listed(kEndings, rest)) return;
    }
    // A code set off by a dash before a clause that says what it opens or
    // disarms, with no code word ("4417 — tak się rozbraja alarm w
    // sklepie"): a verb to open and a lock's noun both in the clause. No
    // year: "2019 — we opened the shop's door" tells a story.
    if (!info && opens) {
      const std::string plain = dashed ? digits_of(token) : std::string(token);
      const std::string_view d = token.substr(lead);
      const bool year = year_digits(d);
      if (!year && code_value(plain)) {
        const size_t s = offset_in(text, token);
        spans.push_back({"credential_assignment", s, s + token.size(), 0});
      }
      return;
    }
    if (!info) return;
    if (plain_said) {
      // Said with the language's "is" or set off by a dash, the password's
      // own word among the first five after it.
      // An "=", an arrow back to it or a bracket names it as well ("pine7tree
      // = wifi pw", "fernhill_42 (wifi password)").
      const size_t sign = a >= le                                  ? 0
                          : text[a] == '=' || text[a] == '('         ? 1
                          : text.substr(a, 2) == "<-"                ? 2
                          : text.substr(a, 3) == "\xe2\x86\x90" ? 3
                                                                     : 0;
      const bool named = sign > 0;
      const auto is = grammar().is_at.find_at(text.substr(0, le), a);
      // Turkish names a thing's password by a compound in its possessive
      // and needs no "is" after the value ("fernhill_42 wifi şifresi"):
      // such a compound ending a clause of three words at most names it.
      const bool owned = [&] {
        const auto words = credential_words_in(clause);
        size_t count = 0;
        text::each_alnum_word(clause, [&](std::string_view) { ++count; });
        if (words.empty() || count > 3) return false;
        const std::string w = text::to_lower(words.back().group(clause, 1));
        const std::string_view rest = text::trim_ends(clause.substr(words.back().end), [](int32_t c) {
          return text::is_white_space(c) || !text::is_alnum(c);
        });
        return rest.empty() && (w.ends_with("si") || w.ends_with("s\xc4\xb1"));
      }();
      if (!set_off && !glued_is && !named && !is && !owned) return;
      // After a sign alone, two words at most: "Step3 = change the
      // password" gives a step, not its password; a bracket on the line
      // below holds the name alone.
      const int reach = set_off || glued_is || is || owned || below ? 5 : 2;
      size_t near = named && !set_off && !is ? a + sign : a;
      for (int words = 0; near < we && words < reach; ++words) {
        while (near < we && space_or_tab(text[near])) ++near;
        while (near < we && !space_or_tab(text[near])) ++near;
      }
      // The bracket below opens with the name ("(router password)"), not
      // a sentence that tells of one ("(change the password after)").
      if (below) {
        const std::string_view inside = view_of(text, a + 1, we);
        const auto words = credential_words_in(inside);
        size_t before = 0;
        if (!words.empty()) text::each_alnum_word(inside.substr(0, words.front().begin), [&](std::string_view) { ++before; });
        if (words.empty() || before > 1) return;
      }
      const std::string_view named_by = view_of(text, a, near);
      const auto said = glued_is ? info : word_in(named_by);
      if (!said || said->weak || said->sense != Sense::password) return;
      // The password's word ends its compound ("WLAN-Passwort", not
      // "WLAN-Passwort-Problem"), and the clause tells rather than asks
      // ("COVID-19-Test è la password per il portale? no").
      if (!glued_is) {
        bool ends = false;
        for (const auto& w : credential_words_in(named_by)) {
          size_t i = w.end;
          ends = ends || i >= named_by.size() || (named_by[i] != '-' && !text::is_alnum(text::decode_next(named_by, i)));
        }
        if (!ends) return;
      }
      if (const std::string_view rest = view_of(text, a, le);
          rest.find('?') != std::string_view::npos || rest.find("\xef\xbc\x9f") != std::string_view::npos)
        return;
      // Not one a sentence denies or only describes ("iPhone15 — пароль не
      // нужен", "Room101 (no password needed)", "abc123 is a terrible
      // password"): a negation or an indefinite article among its words.
      static constexpr std::string_view kNotIts[] = {
          "no", "not", "never", "kein", "keine", "nicht", "ein", "eine", "pas", "sans", "un", "une", "sin", "sem",
          "senza", "uno", "una", "um", "uma", "geen", "niet", "een", "inget", "ingen", "inte", "nie", "bez", "не", "нет", "без",
          "δεν", "χωρίς", "ei", "ikke", "değil", "yok", "ne"};
      bool denied = false;
      text::each_alnum_word(view_of(text, a, clause_end(text, a, 64)), [&](std::string_view w) {
        denied = denied || listed(kNotIts, text::to_lower(w));
      });
      // English says which password with "the" or "my"; "is a terrible
      // password" only judges one.
      if (is) {
        const std::string said_is = text::to_lower(text::trim_ends(view_of(text, is->begin, is->end), [](int32_t c) {
          return text::is_white_space(c);
        }));
        std::string_view after = view_of(text, is->end, we);
        while (!after.empty() && space_or_tab(after.front())) after.remove_prefix(1);
        const std::string first = text::to_lower(after.substr(0, std::min(after.find(' '), after.size())));
        denied = denied || ((said_is == "is" || said_is == "was") && (first == "a" || first == "an"));
      }
      if (denied) return;
      if (listed(kNotAValue, token) || listed(kSaidAbout, token)) return;
      const size_t s = offset_in(text, token);
      spans.push_back({"credential_assignment", s, s + token.size(), 0});
      return;
    }
    // A word that names other things too ("code") only right after the
    // value: "2024 was the year of code" says no code.
    // A code keyed with its separators is one by its shape: its word may
    // come a word later ("9 - 3 - 1 - 7 is the alarm code").
    if (info->weak) {
      size_t near = a;
      for (int words = 0; near < we && words < (keyed_run ? 4 : 3); ++words) {
        while (near < we && space_or_tab(text[near])) ++near;
        while (near < we && !space_or_tab(text[near])) ++near;
      }
      info = word_in(view_of(text, a, near));
      if (!info) return;
    }
    // A key's word that names the lock it opens ("la clave de la caja
    // fuerte", "a chave do cofre") names its code.
    const bool lock_key = info->sense == Sense::key && info->weak && grammar().lock_noun.search(view_of(text, a, ce));
    const bool numeric = info->sense == Sense::pin || info->sense == Sense::code || info->sense == Sense::card_code ||
                         info->sense == Sense::password || lock_key;
    const std::string plain = dashed ? digits_of(token) : std::string(token);
    if (code ? !numeric || !code_value(plain) : !key_groups && !looks_like_secret(token)) return;
    if (listed(kNotAValue, token) || listed(kSaidAbout, token)) return;
    const size_t s = offset_in(text, token);
    spans.push_back({"credential_assignment", s, s + token.size(), 0});
  };
  size_t ls = 0;
  while (ls < text.size()) {
    const size_t le = line_end(text, ls);
    size_t v = ls;
    while (v < le && (space_or_tab(text[v]) || text[v] == '>' || text[v] == '-' || text[v] == '*')) ++v;
    // A short lead-in ending in a colon or a comma ("Kom ihåg: ", "Luca
    // scusa, ").
    const size_t lead = std::min(chars_ahead(text, v, 24), le);
    for (size_t k = v; k < lead; ++k)
      if ((text[k] == ':' || text[k] == ',') && k + 1 < le && space_or_tab(text[k + 1])) {
        v = k + 1;
        while (v < le && space_or_tab(text[v])) ++v;
        break;
      }
    read_at(v, le, true);
    // Later in the line, as a listing joins a note's lines: each word
    // after a space, a clause beginning after a sign that ends one ("Notes
    // from the call. Remember: 4471B är portkoden").
    for (size_t k = v + 1; k < le; ++k) {
      // Or right after a clause's sign of a script without spaces
      // ("お願い、#7731* は玄関の暗証番号").
      if (k >= v + 3 && is_cont(text[k - 1]) && !is_cont(text[k]) && !space_or_tab(text[k])) {
        const std::string_view sign = text.substr(k - 3, 3);
        if (sign == "、" || sign == "。" || sign == "，" || sign == "：" || sign == "！" || sign == "？") read_at(k, le, true);
        continue;
      }
      if (!space_or_tab(text[k - 1]) || space_or_tab(text[k])) continue;
      size_t p = k - 1;
      while (p > v && space_or_tab(text[p - 1])) --p;
      const bool clause = p > v && std::string_view(".!?:;,").find(text[p - 1]) != std::string_view::npos;
      read_at(k, le, clause);
    }
    ls = le + 1;
  }
}

// Whether a piece of text names a lock, in any language ("portone",
// "Alarm", "Schlüsselkasten").
bool lock_named(std::string_view piece) { return grammar().lock_noun.search(piece); }
// Whether a piece of text names a code that opens nothing ("error",
// "postcode", "promo").
bool names_no_code(std::string_view piece) { return grammar().not_a_code.search(piece); }

// Whether numbers said as words in a row begin `from` ("seven eight
// nine", "sieben acht neun").
bool says_numbers(std::string_view from) { return said_number_at(from, 0, false).has_value(); }
bool value_alone(std::string_view value, const WordInfo& info) { return alone_secret(value, info); }
bool answer_alone(std::string_view text, std::string_view value, size_t after) { return plain_answer(text, value, after); }
bool asks_question(std::string_view line) { return asks(line); }
bool chat_password(std::string_view value) { return password_shaped(value, true); }
bool mixed_value(std::string_view value) { return mixed_classes(value); }
static size_t past_speaker_read(std::string_view line);
// The layout's readings ask of one short line where its text begins
// several times over: the last few answers are kept by the line's bytes,
// for one text's reading.
struct SpokenLine {
  std::string line;
  size_t at = 0;
};
thread_local std::array<SpokenLine, 4> t_spoken;
thread_local size_t t_spoken_next = 0, t_spoken_held = 0;

void forget_speakers() { t_spoken_held = 0; }

size_t past_speaker(std::string_view line) {
  constexpr size_t kKept = 256;
  if (line.size() <= kKept)
    for (size_t k = 0; k < t_spoken_held; ++k)
      if (t_spoken[k].line == line) return t_spoken[k].at;
  const size_t s = past_speaker_read(line);
  if (line.size() <= kKept) {
    SpokenLine& slot = t_spoken[t_spoken_next];
    slot.line.assign(line);
    slot.at = s;
    t_spoken_next = (t_spoken_next + 1) % t_spoken.size();
    t_spoken_held = std::min(t_spoken_held + 1, t_spoken.size());
  }
  return s;
}

static size_t past_speaker_read(std::string_view line) {
  size_t s = 0;
  // A speaker, a time stamp and a quoting sign each need one of these.
  if (line.find_first_of(":]>") != std::string_view::npos || line.find("\xef\xbc\x9a") != std::string_view::npos)
    if (auto sp = grammar().speaker.find(line)) s = sp->end;
  if (auto li = grammar().lead_in.find(line.substr(s))) s += li->end;
  return s;
}

namespace {

// A value after its word with words between and no join, as a note writes
// it ("PIN ATM BCA 258013", "PIN ATM yang baru 270691", "계좌 비밀번호
// 4자리 3916"): a word that names only a password or a PIN, up to four
// words of what it is for (none a sentence's, none with digits but a
// count of the digits: "4자리"), then a value of the secret's own shape
// that ends its clause. Each word is read up to its line's end at most.
void between_spans(std::string_view text, const std::vector<rx::Match>& words, std::vector<Found>& spans) {
  // The value is a word with a digit in it: a text without one has none.
  if (text.find_first_of("0123456789") == std::string_view::npos && decimal_digits(text) == 0) return;
  for (const auto& m : words) {
    const auto info = credential_word(m.group(text, 1));
    if (!info || info->weak) continue;
    const bool numeric = info->sense == Sense::pin || info->sense == Sense::code || info->sense == Sense::card_code;
    if (!numeric && info->sense != Sense::password) continue;
    // The word stands alone: "พินัยกรรม" only begins like "พิน".
    if (m.end < text.size() && !space_or_tab(text[m.end])) continue;
    if (tells_of_credential(text, m.end)) continue;
    const size_t le = std::min(line_end(text, m.end), chars_ahead(text, m.end, 80));
    // The value is the first word with a digit: without one before the
    // reading's end there is none, and its words are not looked up.
    if (decimal_digits(view_of(text, m.end, le)) == 0) continue;
    size_t i = m.end;
    int words = 0;
    bool counted = false, spaced = false;
    std::string_view value;
    while (i < le && words <= 4) {
      while (i < le && space_or_tab(text[i])) ++i;
      if (i >= le) break;
      const size_t we = std::min(run_end(text, i, Stop::space), le);
      const std::string_view w = view_of(text, i, we);
      i = we;
      if (decimal_digits(w) > 0) {
        // A count of the digits glued to its word ("4자리", "6-stellig").
        size_t d = 0;
        while (d < w.size() && ascii_digit(w[d])) ++d;
        if (!counted && d > 0 && d <= 2 && d + 2 < w.size() && ascii_digits(w) == d && !std::ispunct(static_cast<unsigned char>(w.back()))) {
          counted = true;
          ++words;
          continue;
        }
        value = w;
        // A code said digit by digit ("3 1 9"): the single digits run on.
        if (w.size() == 1 && ascii_digit(w[0])) {
          size_t e = we;
          while (e + 1 < le && text[e] == ' ' && ascii_digit(text[e + 1]) && (e + 2 >= le || !ascii_digit(text[e + 2]))) e += 2;
          if (e - (we - 1) >= 5) {
            value = view_of(text, we - 1, e);
            spaced = true;
          }
        }
        // Or in groups of two or three as a keypad's code is said ("48
        // 21"): the run is the code only where nothing of a date or a
        // longer number goes on after it.
        if (numeric && (w.size() == 2 || w.size() == 3) && ascii_digits(w) == w.size()) {
          size_t e = we, n = w.size(), groups = 1;
          for (;;) {
            size_t g = e + 1;
            while (g < le && ascii_digit(text[g])) ++g;
            if (e >= le || text[e] != ' ' || g - e - 1 < 2 || g - e - 1 > 3 || (g < le && !space_or_tab(text[g]) && text[g] != '.' && text[g] != ','))
              break;
            n += g - e - 1;
            ++groups;
            e = g;
          }
          const bool runs_on = e + 1 < le && space_or_tab(text[e]) && ascii_digit(text[e + 1]);
          if (groups >= 2 && groups <= 4 && n >= 4 && n <= 8 && !runs_on) {
            value = view_of(text, i - w.size(), e);
            spaced = true;
          }
        }
        break;
      }
      const std::string_view core = said_core(w);
      // A card's code is said with where it is printed ("on the back").
      const bool card_place = info->sense == Sense::card_code && listed(kSentenceWords, core);
      if (core.empty() || core.size() != w.size() || (!card_place && (listed(kSentenceWords, core) || listed(kNotAValue, core))))
        break;
      ++words;
    }
    if (value.empty() || words == 0 || words > 4) continue;
    const std::string_view core = spaced ? value : said_core(value);
    const size_t s = offset_in(text, core);
    if (core.empty() || marker_at(text, s) || core.size() + 1 < value.size()) continue;
    const std::string digits = digits_of(core);
    // Digits of any script count as digits ("٤٨٢٩").
    const size_t decimals = only_digits(core);
    const bool all_decimal = decimals > 0;
    bool secret;
    if (numeric || all_decimal) {
      // A card's code has three digits; one given digit by digit is read
      // by its digits.
      const size_t fewest = info->sense == Sense::card_code ? 3 : 4;
      const size_t n = all_decimal ? decimals : digits.size();
      secret = (spaced || all_decimal) && n >= fewest && n <= 8 && code_value(all_decimal ? core : digits) &&
               !(year_digits(digits));
      secret = secret || (numeric && keypad_code(core));
    } else {
      secret = has_letter_and_digit(core) && (mixed_classes(core) || password_shaped(core, true)) &&
               core.find_first_of("@/:") == std::string_view::npos;
    }
    if (!secret || unit_word(next_word(text, s + core.size()))) continue;
    spans.push_back({"credential_assignment", s, s + core.size(), 0});
  }
}

// A value said after an aside that stands between the word and the
// language's "is" ("the password for the office printer, which I reset
// yesterday, is Lamp7!harbor", "das Passwort für den Drucker, das ich
// gestern zurückgesetzt habe, ist …"): the "is" right after the aside's
// comma or bracket, in the word's sentence, and a value of the secret's
// own shape. Each word reads at most its sentence's next 160 characters.
// A second secret on the line of a first, named for its use with the
// suffix the scripts written without spaces give a use ("暗証番号(4桁)
// 1206 ・署名用 Kyoto2020ab", "…、署名用パスワード: Ab12cd34"): a value of a
// password's own mixed shape after the name, where the name stands after
// a list's separator, a space or the line's start.
void use_named_spans(std::string_view text, std::vector<Found>& spans) {
  static constexpr std::string_view kUse = "\xe7\x94\xa8";  // 用
  const auto han_or_kana = [](int32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF);
  };
  const size_t found = spans.size();
  std::vector<Range> found_before;
  for (size_t at = text.find(kUse); at != std::string_view::npos; at = text.find(kUse, at + kUse.size())) {
    // The name before the suffix: one to twelve ideographs or kana, each
    // of three bytes, after a separator.
    size_t b = at, count = 0;
    while (b >= 3 && count < 12) {
      size_t i = b - 3;
      if (!han_or_kana(text::decode_next(text, i)) || i != b) break;
      b -= 3;
      ++count;
    }
    if (count == 0) continue;
    const std::string_view lead = text.substr(0, b);
    if (!(lead.empty() || lead.ends_with('\n') || lead.ends_with(' ') || lead.ends_with('\t') ||
          lead.ends_with("\xe3\x83\xbb") || lead.ends_with("\xef\xbd\xa5") || lead.ends_with("\xe3\x80\x81") || lead.ends_with("\xef\xbc\x8c") ||
          lead.ends_with('/') || lead.ends_with(',')))
      continue;
    size_t v = at + kUse.size();
    for (std::string_view said : {"\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89", "\xe6\x9a\x97\xe8\xa8\xbc\xe7\x95\xaa\xe5\x8f\xb7"})
      if (text.substr(v).starts_with(said)) v += said.size();  // パスワード, 暗証番号
    if (text.substr(v).starts_with("\xef\xbc\x9a")) v += 3;
    else if (v < text.size() && text[v] == ':') ++v;
    const size_t gap = v;
    while (v < text.size() && space_or_tab(text[v])) ++v;
    if (v == gap && (v >= text.size() || !ascii_alpha(text[v]))) continue;
    const auto value = token_at(text, v);
    if (!value || marker_at(text, value->start)) continue;
    const std::string_view raw = view_of(text, value->start, value->end);
    if (raw.size() < 6 || raw.size() > 64 || !has_letter_and_digit(raw) || !mixed_classes(raw) ||
        !std::all_of(raw.begin(), raw.end(), [](char c) { return c > ' ' && c <= '~'; }) || !ends_clause(text, value->end, raw))
      continue;
    // Only on a line where a secret before the name was withheld (the
    // spans found before, sorted once, so that many names cost no more
    // than a search each).
    if (found_before.empty() && found > 0) {
      for (size_t k = 0; k < found; ++k) found_before.emplace_back(spans[k].start, spans[k].end);
      std::sort(found_before.begin(), found_before.end());
    }
    const size_t ls = line_start(text, b);
    bool withheld = false;
    for (auto it = std::lower_bound(found_before.begin(), found_before.end(), Range{ls, 0});
         it != found_before.end() && it->first < b && !withheld; ++it)
      withheld = it->second <= b;
    if (!withheld) continue;
    spans.push_back({"credential_assignment", value->start, value->end, 0});
  }
}

// A second lock's code in the sentence of a first ("Ο κωδικός του
// συναγερμού είναι 7391#, και για το γκαράζ 2468", "the alarm code is
// 7391, the garage 2468"): a lock named right before bare digits that end
// their clause, in a line where a code was already withheld before it; or
// a few words of where the lock is between, set off by a dash or a colon
// ("а от сейфа в шкафу — 0913", "and the safe in the attic: 5530").
void next_lock_spans(std::string_view text, const std::vector<rx::Match>& nouns, std::vector<Found>& spans) {
  if (nouns.empty()) return;
  std::vector<size_t> codes;
  for (const Found& f : spans)
    if (f.kind == "credential_assignment") codes.push_back(f.start);
  if (codes.empty()) return;
  std::sort(codes.begin(), codes.end());
  // In a script written without spaces the lock's number and its "is"
  // stand glued between ("宅配ボックスの番号は 0528").
  static const rx::Regex glued_join = rx::Regex::must(
      R"((?:の|的|의)?(?:暗証番号|番号|コード|号码|號碼|密码|密碼|비밀번호|번호)?(?:は|が|是|为|為|는|은|:|：)?\h*)");
  static const rx::Regex where_join = rx::Regex::must(
      R"((?:\h+[\p{L}\p{M}'’-]{1,16}){0,3}\h*(?:\x{2014}|\x{2013}|:)\h*(?=\d))");
  for (const auto& m : nouns) {
    size_t i = m.end;
    if (i >= text.size()) continue;
    if (const auto w = where_join.find_at(text, i)) {
      i = w->end;
    } else if (!space_or_tab(text[i])) {
      const auto j = glued_join.find_at(text, i);
      if (!j || j->end == i || !ascii_digit(text[j->end])) continue;
      i = j->end;
    }
    while (i < text.size() && space_or_tab(text[i])) ++i;
    size_t e = i;
    while (e < text.size() && (ascii_digit(text[e]) || text[e] == '#' || text[e] == '*')) ++e;
    const std::string_view code = view_of(text, i, e);
    if (ascii_digits(code) < 3 || ascii_digits(code) > 8 || !ascii_digit(code.front()) || !code_value(code)) continue;
    // A year ("garage 2019 renovation") is when, not a code.
    if (year_digits(code)) continue;
    if (e < text.size() && !(std::isspace(static_cast<unsigned char>(text[e])) || text[e] == '.' || text[e] == ',' ||
                             text[e] == ';' || text[e] == ')' || text.substr(e).starts_with("\xe3\x80\x82") ||
                             text.substr(e).starts_with("\xef\xbc\x8c") || text.substr(e).starts_with("\xe3\x80\x81")))
      continue;
    if (e < text.size() && text[e] == '.' && e + 1 < text.size() && ascii_digit(text[e + 1])) continue;
    if (unit_word(next_word(text, e))) continue;
    // A code withheld before the lock, on its line.
    const size_t ls = line_start(text, m.begin);
    const auto it = std::lower_bound(codes.begin(), codes.end(), ls);
    if (it == codes.end() || *it >= m.begin) continue;
    spans.push_back({"credential_assignment", i, e, 0});
  }
}

void aside_is_spans(std::string_view text, const std::vector<rx::Match>& words, std::vector<Found>& spans) {
  static const rx::Regex is = rx::Regex::must("(?i)(?<=[,)]\\h)(?:" + is_words_pattern() + ")\\h+(?=\\S)");
  size_t reached = 0;
  // The next sentence's end and the next comma or bracket from where a
  // word ends, kept as the words go on: each word's look ahead would read
  // the same stretch again where words stand close together.
  const auto sentence_end = [&](size_t e) {
    return (text[e] == '.' || text[e] == '!' || text[e] == '?') &&
           (e + 1 == text.size() || space_or_tab(text[e + 1]) || text[e + 1] == '\n');
  };
  size_t next_end = 0, next_aside = 0, looked_from = 0;
  bool ends_known = false;
  for (const auto& m : words) {
    if (m.begin < reached) continue;
    const auto info = credential_word(m.group(text, 1));
    if (!info) continue;
    const bool numeric = info->sense == Sense::pin || info->sense == Sense::code || info->sense == Sense::card_code;
    if (!numeric && info->sense != Sense::password) continue;
    if (ends_known && m.end < looked_from) ends_known = false;
    if (!ends_known || next_end < m.end) {
      next_end = m.end;
      while (next_end < text.size() && !sentence_end(next_end)) ++next_end;
    }
    if (!ends_known || next_aside < m.end) {
      next_aside = m.end;
      while (next_aside < text.size() && text[next_aside] != ',' && text[next_aside] != ')') ++next_aside;
    }
    ends_known = true;
    looked_from = m.end;
    // An aside: a comma or a bracket before the "is", within the sentence,
    // its line and the look's reach.
    const size_t line_stop = run_end(text, m.end, Stop::line);
    if (next_aside >= line_stop || next_aside >= next_end) continue;
    const size_t stop = std::min(chars_ahead(text, m.end, 160), line_stop);
    const size_t end = std::min(next_end, stop);
    if (next_aside >= end) continue;
    const std::string_view sentence = view_of(text, m.end, end);
    const auto j = is.find(sentence);
    if (!j) continue;
    size_t vs = m.end + j->end;
    // An article before the value ("es el 739 204", "ist die 4471").
    {
      size_t a = vs;
      while (a < stop && ascii_alpha(text[a])) ++a;
      if (a > vs && a - vs <= 3 && a < stop && space_or_tab(text[a]) && a + 1 < stop && ascii_digit(text[a + 1])) vs = a + 1;
    }
    // Digits said as words, as a voice message's transcript writes them
    // ("…, é sete três nove um quatro dois").
    if (const auto w = said_number_at(text, vs, false); w && vs + w->end <= stop && !marker_at(text, vs)) {
      spans.push_back({"credential_assignment", vs, vs + w->end, 0});
      reached = vs + w->end;
      continue;
    }
    size_t ve = std::min(run_end(text, vs, Stop::space), stop);
    // A code in groups ("739 204").
    if (numeric && ve > vs && ascii_digits(view_of(text, vs, ve)) == ve - vs)
      while (ve + 1 < stop && text[ve] == ' ' && ascii_digit(text[ve + 1]) && ascii_digits(view_of(text, vs, ve)) < 8) {
        size_t g = ve + 1;
        while (g < stop && ascii_digit(text[g])) ++g;
        if (g - ve - 1 < 2 || g - ve - 1 > 4 || (g < stop && !(space_or_tab(text[g]) || text[g] == ',' || text[g] == '.'))) break;
        ve = g;
      }
    const std::string_view core = said_core(view_of(text, vs, ve));
    if (core.empty() || marker_at(text, vs)) continue;
    const std::string digits = digits_of(core);
    const bool secret = numeric ? (digits.size() + static_cast<size_t>(std::count(core.begin(), core.end(), ' ')) == core.size() &&
                                   code_value(core)) ||
                                      keypad_code(core)
                                : has_letter_and_digit(core) && (mixed_classes(core) || password_shaped(core, true)) &&
                                      core.find_first_of("@/:") == std::string_view::npos;
    if (!secret) continue;
    const size_t s = offset_in(text, core);
    spans.push_back({"credential_assignment", s, s + core.size(), 0});
    reached = s + core.size();
  }
}

// A PIN or a password told later in its sentence, after a colon that ends
// the teller's words ("Der PIN-Brief auch, ich hab ihn aufgemacht: 4718",
// "the PIN letter came too, I opened it: 5930"): the value ends its line or
// its sentence, and no other number or sentence's end stands between.
void clause_colon_spans(std::string_view text, const std::vector<rx::Match>& words, std::vector<Found>& spans) {
  if (text.find(':') == std::string_view::npos) return;
  for (const auto& m : words) {
    // Most words have no colon after them in reach: found at once.
    {
      const size_t reach = std::min(text.size(), m.end + 4 * 64);
      if (!memchr(text.data() + m.end, ':', reach - m.end)) continue;
    }
    const auto info = credential_word(m.group(text, 1));
    if (!info || info->weak) continue;
    const bool numeric = info->sense == Sense::pin || info->sense == Sense::card_code;
    if (!numeric && info->sense != Sense::password) continue;
    // The word alone or as the first part of a compound ("PIN-Brief").
    if (m.end < text.size() && !space_or_tab(text[m.end]) && text[m.end] != '-' && text[m.end] != ',') continue;
    const size_t stop = std::min(chars_ahead(text, m.end, 64), line_end(text, m.end));
    size_t colon = m.end;
    bool clause = false;
    while (colon < stop && text[colon] != ':' && std::string_view(".!?;").find(text[colon]) == std::string_view::npos &&
           !ascii_digit(text[colon])) {
      clause = clause || text[colon] == ',';
      ++colon;
    }
    // A colon right after the word's own phrase is a label's, read elsewhere.
    if (!clause || colon >= stop || text[colon] != ':') continue;
    size_t vs = colon + 1;
    while (vs < text.size() && space_or_tab(text[vs])) ++vs;
    const size_t le = line_end(text, vs);
    const size_t ve = std::min(run_end(text, vs, Stop::space), le);
    const std::string_view core = said_core(view_of(text, vs, ve));
    if (core.empty() || marker_at(text, vs)) continue;
    const size_t ce = offset_in(text, core) + core.size();
    size_t after = ce;
    if (after < le && std::string_view(".!?").find(text[after]) != std::string_view::npos) ++after;
    while (after < le && space_or_tab(text[after])) ++after;
    if (after != le) continue;
    const bool secret = numeric ? ascii_digits(core) == core.size() && core.size() >= 4 && core.size() <= 8 && code_value(core) &&
                                      !(year_digits(core))
                                : has_letter_and_digit(core) && (mixed_classes(core) || password_shaped(core, true)) &&
                                      core.find_first_of("@/:") == std::string_view::npos;
    if (!secret) continue;
    const size_t s = offset_in(text, core);
    spans.push_back({"credential_assignment", s, s + core.size(), 0});
  }
}

}  // namespace

// The farthest spaced_loose's words between (one to eight, each of one to
// 24 letters after spaces, perhaps with its number) and its aside in brackets reach from `at`: its
// join begins there or before.
size_t loose_reach(std::string_view text, size_t at) {
  auto horizontal = [](int32_t c) {
    return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  auto wordish = [](int32_t c) {
    return c == '\'' || c == '-' || c == 0x2019 || (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)));
  };
  auto skip = [&](size_t i, auto pred, size_t most) {
    for (size_t n = 0; i < text.size() && n < most; ++n) {
      size_t j = i;
      if (!pred(text::decode_next(text, j))) break;
      i = j;
    }
    return i;
  };
  size_t i = at;
  for (int w = 0; w < 8; ++w) {
    const size_t gap = skip(i, horizontal, SIZE_MAX);
    if (gap == i) break;
    const size_t end = skip(gap, wordish, 24);
    if (end == gap) break;
    i = end;
    // The word's number after it ("phòng 302").
    const size_t num = skip(i, horizontal, SIZE_MAX);
    size_t d = num;
    while (d < text.size() && d - num < 4 && ascii_digit(text[d])) ++d;
    if (num > i && d > num) {
      size_t after = d;
      if (after >= text.size() || !ascii_digit(text[after])) {
        const int32_t c = after < text.size() ? text::decode_next(text, after) : ' ';
        if (!wordish(c) || c == '\'' || c == '-' || c == 0x2019) i = d;
      }
    }
  }
  size_t j = skip(i, horizontal, SIZE_MAX);
  if (text.substr(j).starts_with("(") || text.substr(j).starts_with("\xef\xbc\x88")) {
    j += text[j] == '(' ? 1 : 3;
    const size_t close = skip(j, [](int32_t c) { return c != '(' && c != ')' && c != 0xFF08 && c != 0xFF09 && c != '\n'; }, 60);
    if (text.substr(close).starts_with(")") || text.substr(close).starts_with("\xef\xbc\x89")) i = close + (text[close] == ')' ? 1 : 3);
  }
  return i;
}

void grammar_spans(std::string_view text, const std::vector<size_t>& code_starts, std::vector<Found>& spans) {
  const auto& G = grammar();
  t_said_before = SaidBefore{};
  const size_t from = spans.size();
  // Whether a join of the loose reading touches [s, e]: looked for in the
  // rest of the line where it ends soon after, else in the whole text
  // once.
  std::optional<std::vector<rx::Match>> joins;
  auto join_within = [&](size_t s, size_t e) {
    if (!joins) {
      const size_t near = std::min(text.size(), e + 64);
      const size_t nl = text.substr(0, near).find('\n', s);
      if (nl != std::string_view::npos || near == text.size()) {
        const auto m = G.loose_join.find(text.substr(0, nl == std::string_view::npos ? near : nl + 1), s);
        return m && m->begin <= e;
      }
      joins = G.loose_join.find_all(text);
    }
    const auto it = std::lower_bound(joins->begin(), joins->end(), s, [](const rx::Match& j, size_t at) { return j.end <= at; });
    return it != joins->end() && it->begin <= e;
  };
  const LineBreaks lines(text);
  NextMatch join_ahead(text, G.join_ahead);
  // Whether the text holds a digit of any script or a number's word, of
  // either kind of script (its word gates tell at once where it has none).
  const bool numbers = text.find_first_of("0123456789") != std::string_view::npos || decimal_digits(text) > 0 ||
                       G.number_word.search(text) || G.glued_digit_word.search(text);
  const auto may_join = [&](size_t end) {
    const auto next = join_ahead.from(end);
    return next && lines.same_line(end, *next);
  };
  for (const auto& m : G.spaced.find_all(text, may_join)) {
    const size_t before = spans.size();
    if (grammar_match(text, m, false, spans)) {
      // A name read as the value, its own colon after it ("Κωδικός
      // TAXISnet: Nikos!Thes2024"): the name says what the secret is for,
      // and the value is after the colon.
      const Found f = spans.back();
      const std::string_view took = view_of(text, f.start, f.end);
      if (spans.size() == before + 1 && f.end + 1 < text.size() && (text[f.end] == ':' || text.substr(f.end, 3) == "\xef\xbc\x9a") &&
          std::all_of(took.begin(), took.end(), ascii_alpha))
        if (auto l = G.spaced_loose.find_at(text, m.begin)) {
          spans.pop_back();
          if (!grammar_match(text, *l, false, spans, true)) spans.push_back(f);
        }
      continue;
    }
    if (!m.group(text, 2).empty())
      if (auto d = G.spaced_direct.find_at(text, m.begin); d && grammar_match(text, *d, false, spans))
        continue;
    const auto ends = credential_word_ends(text, m.begin, Led::credential_or_compound);
    // The loose reading takes a code's or a PIN's value only with a digit
    // or a number said as words in it: in a text that holds none, a word
    // of those senses (or none of the table's) is not read loosely.
    if (!numbers && std::all_of(ends.begin(), ends.end(), [&](size_t end) {
          const auto info = credential_word(view_of(text, m.begin, end));
          return !info || info->sense == Sense::pin || info->sense == Sense::code || info->sense == Sense::card_code;
        }))
      continue;
    size_t reach = m.begin;
    for (const size_t end : ends) reach = std::max(reach, loose_reach(text, end));
    if (!join_within(m.begin, reach)) continue;
    if (auto l = G.spaced_loose.find_at(text, m.begin); l && !grammar_match(text, *l, false, spans, true)) {
      const std::string join = text::trim(l->group(text, 3));
      const size_t stop = std::max(l->end, std::min(line_end(text, l->end), std::max(l->end, reach) + 64));
      if (join_of(join) == Join::is && !comma_join(join) && memchr(text.data() + l->end, ':', stop - l->end))
        if (auto c = G.spaced_loose_sign.find_at(text, m.begin)) grammar_match(text, *c, false, spans, true);
    }
  }
  for (const auto& m : G.glued.find_all(text)) {
    // A word of Latin letters alone after the word, joined by a space only,
    // is what the secret is for where a sign further on joins the value
    // ("รหัสผ่าน Wi-Fi บ้าน: …"): the value is the one after the sign, if
    // any, never the word. A word with a digit or a sign is a value still.
    const std::string_view after_word = view_of(text, m.groups[1]->second, m.end);
    size_t name_end = m.end;
    while (name_end < text.size() && (ascii_alpha(text[name_end]) || text[name_end] == '-')) ++name_end;
    const bool named = name_end > m.end && name_end - m.end <= 24 &&
                       (name_end == text.size() || space_or_tab(text[name_end]) || text[name_end] == ':');
    if (named && !after_word.empty() && std::all_of(after_word.begin(), after_word.end(), space_or_tab))
      if (auto l = G.glued_loose.find_at(text, m.begin)) {
        const std::string_view read = view_of(text, l->begin, l->end);
        if (read.find_first_of(":=") != std::string_view::npos || read.find("\xef\xbc\x9a") != std::string_view::npos) {
          grammar_match(text, *l, true, spans, true);
          continue;
        }
      }
    if (grammar_match(text, m, true, spans)) continue;
    if (auto l = G.glued_loose.find_at(text, m.begin)) grammar_match(text, *l, true, spans, true);
  }
  // A value of a code's or a password's own shape, not a count before its
  // unit ("密码长度是 128 位") nor a date ("修改日期是 2024-05-01").
  for (const auto& m : G.glued_for.find_all(text)) {
    // A short word of a script whose words run on begins others too
    // ("พินัยกรรม" only begins like "พิน"); an ideograph's word does not.
    const std::string_view word = m.group(text, 1);
    size_t first = 0;
    if (text::char_count(word) < 4 && text::decode_next(word, first) < 0x2E80) continue;
    static const rx::Regex date = rx::Regex::must(R"(^\d{1,4}[-/.]\d{1,2}[-/.]\d{1,4}(?!\d))");
    if (date.find_at(text.substr(m.end, 16), 0)) continue;
    size_t at = m.end;
    while (at < text.size() && ascii_digit(text[at])) ++at;
    while (at < text.size() && space_or_tab(text[at])) ++at;
    if (at > m.end && glued_unit_at(text.substr(at))) continue;
    // A colon after what it is for names many things in those scripts
    // (a postal code, a product's): only a value of letters and digits
    // mixed is a secret there.
    if (const std::string_view join = m.group(text, 3); join.find(':') != std::string_view::npos ||
                                                        join.find("\xef\xbc\x9a") != std::string_view::npos) {
      const std::string_view after = text.substr(m.end);
      if (!has_letter_and_digit(after.substr(0, run_end(after, 0, Stop::space)))) continue;
    }
    if (grammar_match(text, m, true, spans, true)) continue;
    if (auto l = G.glued_for_loose.find_at(text, m.begin); l && !glued_thing_after_code(text.substr(l->groups[1]->second)))
      grammar_match(text, *l, true, spans, true);
  }
  asked_line_spans(text, spans);
  answer_line_spans(text, spans);
  part_spans(text, spans);
  // The locks the text names, found once for the rules that read them; a
  // code said with what it does needs a lock or a verb to open somewhere.
  const auto nouns = G.lock_noun.find_all(text);
  lock_spans(text, nouns, spans);
  compound_where_spans(text, spans);
  if (!nouns.empty() || G.open_verb.search(text)) with_code_spans(text, spans);
  card_where_spans(text, spans);
  next_lock_spans(text, nouns, spans);
  use_named_spans(text, spans);
  // The table's words, found once for the readings with words between.
  const auto words = credential_words_in(text);
  between_spans(text, words, spans);
  aside_is_spans(text, words, spans);
  clause_colon_spans(text, words, spans);
  std::erase_if(spans, [&, i = size_t{0}](const Found& f) mutable {
    return i++ >= from && std::binary_search(code_starts.begin(), code_starts.end(), f.start);
  });
}

// The rest of a list of codes on its label's line, after the first one a
// finder withheld ("Backup codes: 48213, 99310, 77310", "TAN-Liste: 01
// 482913, 02 739164"): each code of the list goes, the list's numbers
// stay, and a word that is no code ends the list. Only a label that names
// codes in the plural, or a list of them, leads one.
const rx::Regex& list_label() {
  static const rx::Regex re = rx::Regex::must(
      R"((?i)(?:codes|codici|códigos|kódy|kody|koder|kodları|kodlar|коды|kodes|koodit|codurile|(?<![\p{L}\p{M}])(?:(?:i|m|sms-?)?tan-?(?:liste?|nummern|bogen|block)|tans|transaktionsnummern|pins))(?![\p{L}\p{M}]))"
      // Scripts that mark no plural name the list by what its codes are
      // for ("バックアップコード", "备用码", "복구 코드").
      R"(|(?:バックアップ|リカバリー?|復旧|予備)コード|(?:备用|備用|恢复|恢復|备份|備份)(?:码|碼)|(?:복구|백업|예비)\h?코드)");
  return re;
}

// Whether the list's label `m`, its line from `ls`, names a thing's codes
// rather than secrets: a place's, a status's or a thing's word before it
// ("order codes", "postal codes"), glued before it ("Bestellcodes",
// "Buchungscodes") or after it ("codes de commande", "коды заказов").
bool things_code_list(std::string_view text, size_t ls, const rx::Match& m) {
  if (names_no_code(view_of(text, ls, m.begin))) return true;
  size_t b = m.begin;
  while (b > ls && (ascii_alpha(text[b - 1]) || is_cont(text[b - 1]) || static_cast<unsigned char>(text[b - 1]) >= 0xC0)) --b;
  if (b < m.begin) {
    // The compound in the singular ("Bestellcode"): its stem names a thing.
    std::string one(view_of(text, b, m.end));
    if (one.ends_with("s")) one.pop_back();
    if (text::char_count(view_of(text, b, m.begin)) >= 2 && !compound_code_word(one)) return true;
  }
  return thing_after_code(text.substr(m.end, 64));
}

bool names_code_list(std::string_view label) {
  const auto m = list_label().find(label);
  return m && !things_code_list(label, 0, *m);
}

bool names_things_code_list(std::string_view label) {
  const auto m = list_label().find(label);
  return m && things_code_list(label, 0, *m);
}

void list_rest_spans(std::string_view text, std::vector<Found>& spans) {
  const auto labels = list_label().find_all(text);
  if (labels.empty()) return;
  // Where a list begins: after a code a finder withheld, or right after a
  // label and its colon.
  std::vector<Range> firsts;
  for (const Found& f : spans)
    if (f.kind == "credential_assignment" || f.kind == "one_time_code") firsts.emplace_back(f.start, f.end);
  // The length of a dash set off by spaces at `at`, or 0.
  const auto dash_join = [&](size_t at) -> size_t {
    if (at == 0 || text[at - 1] != ' ') return 0;
    for (std::string_view d : {"\xe2\x80\x94 ", "\xe2\x80\x93 ", "- "})
      if (text.substr(at, d.size()) == d) return d.size();
    return 0;
  };
  // The label's colon may follow the rest of its words ("códigos de un
  // solo uso:"), with no digit before it.
  for (const auto& m : labels) {
    const size_t stop = std::min(run_end(text, m.end, Stop::line), chars_ahead(text, m.end, 40));
    size_t c = m.end;
    while (c < stop && text[c] != ':' && !ascii_digit(text[c]) && !dash_join(c)) ++c;
    if (c < stop && text[c] == ':') firsts.emplace_back(c, c + 1);
    // Or a dash set off by spaces ("バックアップコード — 4821…").
    else if (c < stop && dash_join(c)) firsts.emplace_back(c, c + dash_join(c));
  }
  std::sort(firsts.begin(), firsts.end());
  size_t reached = 0;
  for (const auto& [start, end] : firsts) {
    if (start < reached) continue;
    // A label before it on its line, 80 characters back at most.
    const size_t ls = std::max(line_start(text, start), chars_back(text, start, 80));
    const auto label = std::lower_bound(labels.begin(), labels.end(), ls, [](const rx::Match& m, size_t at) { return m.begin < at; });
    // A place's, a status's or a thing's codes ("postal codes", "error
    // codes") are no list of secrets.
    if (label == labels.end() || label->end > start || things_code_list(text, ls, *label)) continue;
    const size_t le = std::min(run_end(text, end, Stop::line), chars_ahead(text, end, 240));
    // A code printed in groups of four letters and digits ("A7K2 9QX4")
    // is one item of the list, its groups joined by single spaces.
    const auto group_at = [&](size_t at) {
      if (at + 4 > le) return false;
      const std::string_view g = view_of(text, at, at + 4);
      return std::all_of(g.begin(), g.end(), [](char c) { return ascii_digit(c) || ascii_alpha(c); }) && ascii_digits(g) > 0 &&
             (at + 4 == le || !(ascii_alpha(text[at + 4]) || ascii_digit(text[at + 4]) || text[at + 4] == '-'));
    };
    // A list in a script without spaces sets its items apart with a wide
    // comma or an enumeration comma ("73914826，51820397").
    const auto wide_comma = [&](size_t at) {
      return at + 3 <= le && (text.substr(at, 3) == "\xef\xbc\x8c" || text.substr(at, 3) == "\xe3\x80\x81");
    };
    size_t i = end;
    while (i < le) {
      while (i < le && (space_or_tab(text[i]) || text[i] == ',' || text[i] == ';' || wide_comma(i))) i += wide_comma(i) ? 3 : 1;
      size_t e = i;
      while (e < le && !space_or_tab(text[e]) && text[e] != ',' && text[e] != ';' && !wide_comma(e)) ++e;
      if (e == i) break;
      // Items set apart by slashes ("48213957 / 90317264").
      if (e == i + 1 && text[i] == '/') {
        i = e;
        continue;
      }
      bool grouped = false;
      if (e == i + 4 && group_at(i))
        for (int g = 1; g < 3 && e + 5 <= le && text[e] == ' ' && group_at(e + 1); ++g) {
          e += 5;
          grouped = true;
        }
      std::string_view token = view_of(text, i, e);
      while (!token.empty() && (token.back() == '.' || token.back() == ')')) token.remove_suffix(1);
      const size_t digits = ascii_digits(token);
      const bool alnum = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return ascii_digit(c) || ascii_alpha(c) || c == '-';
      });
      if (digits == token.size() && digits >= 1 && digits <= 3) {
        // A list's number ("02", "3.", "4)").
      } else if (((alnum && digits >= 4) || grouped || (token.size() == 4 && group_at(i) && ascii_digits(token) < 4) ||
                  // Letters and digits run together ("JMN2Y9WX").
                  (alnum && digits >= 2 && token.size() >= 6 && std::any_of(token.begin(), token.end(), ascii_alpha))) &&
                 token.size() <= 24 && !marker_at(text, i)) {
        spans.push_back({"credential_assignment", i, i + token.size(), 0});
      } else {
        break;
      }
      i = e;
    }
    reached = i;
  }
}

// The secret a new one replaced, said in an aside after the new one's
// value ("clave: Rioja_2024! (la antigua era Rioja_2023!)", "PIN 4821,
// vorher 1397"): a value of a secret's shape right after the phrase.
void former_value_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex former = rx::Regex::must(
      R"((?i)\G\h*[(\[,;–—-]?\h*(?:)" + former_words_pattern() + R"()(?![\p{L}\p{M}\p{N}])(?:\h*[:=]\h*|\h+(?:)" +
      former_is_pattern() + R"()(?![\p{L}\p{M}\p{N}])\h*:?\h*|\h+)([^\s,;]+))");
  std::vector<size_t> ends;
  for (const Found& f : spans)
    if (f.kind == "credential_assignment") ends.push_back(f.end);
  for (size_t at : ends) {
    const auto m = former.find_at(text, at);
    if (!m) continue;
    auto [s, e] = *m->groups[1];
    while (e > s && (text[e - 1] == ')' || text[e - 1] == ']' || text[e - 1] == '.')) --e;
    if (e > s && !marker_at(text, s) && looks_like_secret(view_of(text, s, e)))
      spans.push_back({"credential_assignment", s, e, 0});
  }
}

// The codes and credentials a finder already withheld, asked whether one
// lies over [b, e): sorted by start with the furthest end reached so far,
// so that a text of many runs asks each by a binary search, not a pass
// over every span.
class CodesWithheld {
 public:
  explicit CodesWithheld(const std::vector<Found>& spans) {
    for (const Found& f : spans)
      if (f.kind == "credential_assignment" || f.kind == "one_time_code") codes_.emplace_back(f.start, f.end);
    std::sort(codes_.begin(), codes_.end());
    size_t far = 0;
    for (const auto& c : codes_) reach_.push_back(far = std::max(far, c.second));
  }
  bool over(size_t b, size_t e) const {
    const auto it = std::lower_bound(codes_.begin(), codes_.end(), e, [](const Range& c, size_t v) { return c.first < v; });
    const size_t n = static_cast<size_t>(it - codes_.begin());
    return n > 0 && reach_[n - 1] > b;
  }

 private:
  std::vector<Range> codes_;
  std::vector<size_t> reach_;
};

// A code keyed digit by digit ("2 5 8 0") is one of its text's codes: once
// a finder withheld one, every other run of as many single digits in the
// text is another (the duress code after the alarm's, the second SMS
// code). Digits of another count, and runs beside more digits, stay.
void spaced_code_sibling_spans(std::string_view text, std::vector<Found>& spans) {
  static const rx::Regex keyed = rx::Regex::must(R"((?<![\p{N}.,:/-])(?<!\p{N}\h)\d(?:\h\d){3,7}(?!\h?\p{N}|[.,:/-]\d))");
  const auto runs = keyed.find_all(text);
  if (runs.size() < 2) return;
  const CodesWithheld codes(spans);
  auto withheld = [&](size_t b, size_t e) { return codes.over(b, e); };
  std::vector<size_t> counts;
  for (const auto& m : runs)
    if (withheld(m.begin, m.end)) counts.push_back(ascii_digits(view_of(text, m.begin, m.end)));
  if (counts.empty()) return;
  for (const auto& m : runs)
    if (!withheld(m.begin, m.end) && std::ranges::find(counts, ascii_digits(view_of(text, m.begin, m.end))) != counts.end())
      spans.push_back({"credential_assignment", m.begin, m.end, 0});
}

// A code keyed with its keypad's mark ("2046#", "*7315") is one of its
// line's codes: once a finder withheld one so marked, every other marked
// run of digits on the line is another (the intercom's after the door's).
// A marked run alone ("dial *100#") stays.
void keypad_sibling_spans(std::string_view text, std::vector<Found>& spans) {
  if (text.find_first_of("#*") == std::string_view::npos) return;
  static const rx::Regex marked = rx::Regex::must(R"((?<![\p{N}\p{L}*#])(?:\*\d{3,8}#?|\d{3,8}#)(?![\p{N}\p{L}*#]))");
  const auto runs = marked.find_all(text);
  if (runs.size() < 2) return;
  const CodesWithheld codes(spans);
  auto withheld = [&](size_t b, size_t e) { return codes.over(b, e); };
  std::vector<size_t> lines;
  for (const auto& m : runs)
    if (withheld(m.begin, m.end)) lines.push_back(line_start(text, m.begin));
  if (lines.empty()) return;
  for (const auto& m : runs)
    if (!withheld(m.begin, m.end) && std::ranges::find(lines, line_start(text, m.begin)) != lines.end())
      spans.push_back({"credential_assignment", m.begin, m.end, 0});
}

// A code set off by a dash from what it opens is one of its line's codes:
// once a finder withheld one so set off, every other run of digits on the
// line that the same dash sets off from its words is another ("4471 — the
// gate's, and 90 18 — the shed's"). A year stays.
void dashed_sibling_spans(std::string_view text, std::vector<Found>& spans) {
  if (text.find("\xe2\x80\x93") == std::string_view::npos && text.find("\xe2\x80\x94") == std::string_view::npos) return;
  static const rx::Regex dashed =
      rx::Regex::must(R"((?<![\p{N}\p{L}.,:/#*+-])(\d{2,8}(?:\h\d{2,4}){0,3})\h+(\x{2013}|\x{2014})\h)");
  const auto runs = dashed.find_all(text);
  if (runs.size() < 2) return;
  // The codes withheld, by start, with the farthest end of those up to
  // each: a run overlaps one when one that starts before its end ends
  // after its start. Read once, so many runs cost no more than a few.
  std::vector<std::pair<size_t, size_t>> held;
  for (const Found& f : spans)
    if (f.kind == "credential_assignment" || f.kind == "one_time_code") held.emplace_back(f.start, f.end);
  std::ranges::sort(held);
  for (size_t i = 1; i < held.size(); ++i) held[i].second = std::max(held[i].second, held[i - 1].second);
  const auto withheld = [&](size_t s, size_t e) {
    const auto it = std::lower_bound(held.begin(), held.end(), std::pair{e, size_t{0}});
    return it != held.begin() && std::prev(it)->second > s;
  };
  std::vector<std::pair<size_t, std::string_view>> marks;
  for (const auto& m : runs) {
    const auto [s, e] = *m.groups[1];
    if (withheld(s, e)) marks.emplace_back(line_start(text, s), m.group(text, 2));
  }
  if (marks.empty()) return;
  std::ranges::sort(marks);
  for (const auto& m : runs) {
    const auto [s, e] = *m.groups[1];
    const std::string_view run = view_of(text, s, e);
    const auto digits = std::count_if(run.begin(), run.end(), ascii_digit);
    if (digits < 3 || digits > 8 || withheld(s, e)) continue;
    if (digits == 4 && (run.starts_with("19") || run.starts_with("20"))) continue;
    if (std::ranges::binary_search(marks, std::pair{line_start(text, s), m.group(text, 2)}))
      spans.push_back({"credential_assignment", s, e, 0});
  }
}


// A secret written again a few lines on is the same secret: the code sent
// once more without its spaces or with the keypad's mark it ends in ("1 9 7
// 3" and then "1973*"), the password sent again with a typo mended
// ("Hx7!pQ2vR9zL", then "…zK"). Only values close to one withheld are
// looked at, so the pass reads a bounded window around each.
void repeated_value_spans(std::string_view text, std::vector<Found>& spans) {
  constexpr size_t kReach = 1024;
  const auto compact = [](std::string_view v) {
    std::string out;
    for (char c : v)
      if (!space_or_tab(c) && c != '-') out += c;
    return out;
  };
  const auto signed_value = [](std::string_view v) {
    bool digit = false, letter = false, other = false;
    for (char c : v) {
      if (ascii_digit(c)) digit = true;
      else if (ascii_alpha(c)) letter = true;
      else other = true;
    }
    return digit && (letter || other) && letter;
  };
  struct Held {
    std::string key;
    size_t start, end;
    bool password;
  };
  std::vector<Held> held;
  for (const Found& f : spans) {
    if (f.kind != "credential_assignment" && f.kind != "one_time_code") continue;
    if (f.end - f.start > 64) continue;
    std::string key = compact(view_of(text, f.start, f.end));
    if (key.size() < 4 || !std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; }))
      continue;
    const bool digits = std::all_of(key.begin(), key.end(), ascii_digit);
    const bool password = key.size() >= 8 && signed_value(key);
    if (!digits && !password) continue;
    held.push_back({std::move(key), f.start, f.end, password});
  }
  if (held.empty()) return;
  std::ranges::sort(held, {}, &Held::start);
  const CodesWithheld codes(spans);
  // The values by their characters, for a token's exact match; the
  // passwords by start, for a mended one within reach of the token.
  std::unordered_map<std::string_view, std::vector<size_t>> by_key;
  std::vector<size_t> passwords;
  for (size_t k = 0; k < held.size(); ++k) {
    by_key[held[k].key].push_back(k);
    if (held[k].password) passwords.push_back(k);
  }
  const auto near = [&](const Held& v, size_t a) { return a + kReach >= v.start && a <= v.end + kReach; };
  std::vector<Found> found;
  size_t lo = 0;
  size_t i = 0;
  for (const Held& first : held) {
    // Each token of the text near a value held, once.
    i = std::max(i, first.start > kReach ? first.start - kReach : 0);
    while (i > 0 && i < text.size() && !std::isspace(static_cast<unsigned char>(text[i - 1]))) ++i;
    const size_t to = std::min(text.size(), first.end + kReach);
    while (i < to) {
      while (i < to && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      size_t e = i;
      while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
      size_t a = i, b = e;
      i = e;
      while (a < b && (text[a] == '(' || text[a] == '"' || text[a] == '\'')) ++a;
      while (b > a && (text[b - 1] == '.' || text[b - 1] == ',' || text[b - 1] == ';' || text[b - 1] == ')' ||
                       text[b - 1] == '"' || text[b - 1] == '\''))
        --b;
      if (b - a < 4 || b - a > 64) continue;
      const std::string_view token = view_of(text, a, b);
      // Every value held has a digit; a token withheld already is done.
      if (std::none_of(token.begin(), token.end(), ascii_digit) || codes.over(a, b)) continue;
      // A keypad's mark after a code's digits is keyed with it.
      std::string_view bare = token;
      while (!bare.empty() && (bare.back() == '*' || bare.back() == '#')) bare.remove_suffix(1);
      bool same = false;
      for (std::string_view k : {token, bare})
        if (const auto it = by_key.find(k); it != by_key.end())
          if (const auto h = std::ranges::lower_bound(it->second, a, {}, [&](size_t x) { return held[x].end + kReach; });
              h != it->second.end())
            same = same || near(held[*h], a);
      while (lo < passwords.size() && held[passwords[lo]].end + kReach < a) ++lo;
      for (size_t p = lo; !same && p < passwords.size() && held[passwords[p]].start <= a + kReach; ++p) {
        const std::string& key = held[passwords[p]].key;
        if (token.size() != key.size()) continue;
        size_t differ = 0;
        for (size_t c = 0; c < token.size() && differ < 2; ++c) differ += token[c] != key[c];
        same = differ == 1;
      }
      if (same && !marker_at(text, a)) found.push_back({"credential_assignment", a, b, 0});
    }
  }
  spans.insert(spans.end(), found.begin(), found.end());
}

}  // namespace scrub::parts
