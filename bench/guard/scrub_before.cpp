// The redaction as it was before its secrets were read by a grammar of
// words, joins, formats and shapes: compiled into the bench under its own
// namespace, so the old and the new code are timed in the same run.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scrub_before.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>

#include "core/export_policy.h"
#include "core/log.h"
#include "core/notifications_names.h"
#include "core/regex.h"
#include "core/text.h"

namespace scrub_before {

using Range = std::pair<size_t, size_t>;
inline constexpr std::string_view kUnchecked = "could not be checked";
bool near_keyword(std::string_view text, size_t start, size_t end, std::span<const std::string_view> keywords);
std::vector<Range> file_name_spans(std::string_view text);
std::vector<Range> card_number_spans(std::string_view text);
std::vector<Range> aadhaar_spans(std::string_view text);
std::vector<Range> high_entropy_spans(std::string_view text);
bool luhn_valid(std::string_view digits);
bool verhoeff_valid(std::string_view digits);
Redacted scrub(std::string_view text);
std::string scrub_outgoing(std::string_view text);
std::string scrub_secrets(std::string_view text);

namespace {

// ---------------------------------------------------------------------------
// Patterns, compiled once for the life of the process.

// The words a credential's value follows in the outgoing pass.
constexpr char kCredentialWords[] =
    "password|passwd|pwd|passphrase|passcode|pin|mpin|cvv|api[ _-]?key|secret(?:[ _-]?key)?|access[ _-]?(?:key|token)|refresh[ _-]?token|auth[ _-]?token|token|client[ _-]?secret|private[ _-]?key|otp";

// One step of a compound key before its last word: a word and a "_", "."
// or "-", or a camel-case word before the next one (the "db" of
// "dbPassword", the "Db" of "mainDbPassword").
constexpr char kKeyStep[] = R"((?:[A-Za-z0-9]+[_.-]|(?-i:[A-Za-z][a-z0-9]*(?=[A-Z][a-z]))))";

// Where a word of any script begins and ends: no letter, mark or digit
// beside it.
constexpr char kWordStart[] = R"((?<![\p{L}\p{M}\p{N}]))";
constexpr char kWordEnd[] = R"((?![\p{L}\p{M}\p{N}]))";

// The password words of other languages, written with spaces between
// words: what follows them as it follows "password".
constexpr char kForeignPasswordWords[] =
    "wlan-passwort|wifi-passwort|wlan-kennwort|passwort|kennwort|wlan-schl(?:ü|ue)ssel|api-schl(?:ü|ue)ssel|"
    "mot[ -]de[ -]passe|mdp|cl(?:é|e) (?:wi-?fi|wpa|api|d'api)|contrase(?:ñ|n)a|(?<!palabra )(?<!palabras )clave|"
    "senha|palavra[ -]passe|chave (?:api|de api)|wachtwoord|api-sleutel|has(?:ł|l)o|klucz api|пароль|"
    "api-ключ|ключ api|l(?:ö|o)senord|passord|adgangskode|salasana|(?:ş|s)ifre|heslo|jelsz(?:ó|o)|parol(?:ă|a)|"
    "κωδικός|كلمة السر|كلمة المرور|رمز المرور|पासवर्ड|m(?:ậ|a)t kh(?:ẩ|a)u|kata sandi";

// What joins such a word to its value: a colon or an equals sign, a dash,
// or the language's "is".
constexpr char kForeignJoin[] =
    R"((\h*[:=：]\h*|\h+[-–—]\h*|\h*[-–—]\h+|\h+(?:ist|war|lautet|est|était|etait|es|era|é|è|e|is|was|är|er|on|jest|to|brzmi|je|это|هي|هو)\h+))";

// Words that name a place, a status or a sort of thing rather than a
// secret before "code" ("zip code: 94107", "error code: 40400"), looked
// back at from the end of "code" so that they cost nothing elsewhere.
constexpr char kNotACode[] =
    R"((?<!zip code)(?<!area code)(?<!sort code)(?<!postal code)(?<!post code)(?<!country code)(?<!dial code)(?<!promo code)(?<!discount code)(?<!coupon code)(?<!error code)(?<!status code)(?<!exit code)(?<!return code)(?<!source code)(?<!tax code)(?<!product code)(?<!qr code)(?<!bar code)(?<!dress code)(?<!morse code)(?<!iso code)(?<!airport code)(?<!color code)(?<!colour code)(?<!hex code)(?<!response code)(?<!http code)(?<!reason code)(?<!course code)(?<!class code)(?<!building code)(?<!zone code)(?<!language code)(?<!currency code)(?<!station code)(?<!sku code))";

// Digits said as words ("four one one one"); "double" and "triple" repeat
// the next.
constexpr char kDigitWord[] = "(?:zero|oh|one|two|three|four|five|six|seven|eight|nine|double|triple)";

// A secret's value after its word: quoted, or up to the next white space,
// a double quotation mark or punctuation beyond ASCII.
constexpr char kValue[] = R"(("[^"\n]+"|'[^'\n]+'|«\h*[^»\n]+»|„[^“”\n]+[“”]|(?:[!#-;=-~]|[^\s\p{P}])+))";

struct SecretRow {
  std::string_view kind;
  int cls;
  rx::Regex re;
};

struct Patterns {
  std::vector<SecretRow> secrets;
  // A card's digits may run over a line break; such a card is taken only
  // with a card word near (card_number_spans).
  rx::Regex card = rx::Regex::must(R"(\b(?:\d(?:[ -]|\h*\R\h*)?){13,19}\b)");
  rx::Regex aadhaar = rx::Regex::must(R"(\b\d{4}[ -]?\d{4}[ -]?\d{4}\b)");
  rx::Regex otp = rx::Regex::must(R"(\b\d{3,4}[ -]?\d{1,4}\b)");
  rx::Regex account = rx::Regex::must(R"(\b[Xx*]{2,}\d{3,}\b|\b\d{6,18}\b)");
  rx::Regex token_run = rx::Regex::must(R"([A-Za-z0-9+/=_-]{20,})");
  rx::Regex uuid_v4 =
      rx::Regex::must(R"(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$)");
  // Random ids (v4 UUIDs) inside a text: their digit groups are not numbers.
  rx::Regex uuid_in_text = rx::Regex::must(
      R"((?<![0-9A-Za-z])[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}(?![0-9A-Za-z]))");
  rx::Regex hex48 = rx::Regex::must(R"(\b[0-9a-fA-F]{48,}\b)");

  // National identity patterns (document kinds only).
  rx::Regex masked_aadhaar = rx::Regex::must(R"((?i)\b[x*]{4}[ -]?[x*]{4}[ -]?\d{4}\b)");
  rx::Regex virtual_id = rx::Regex::must(R"((?i)\bvid\s*:?\s*\d{4}\s?\d{4}\s?\d{4}\s?\d{4}\b)");
  rx::Regex enrolment = rx::Regex::must(R"(\b\d{4}/\d{5}/\d{5}\b)");
  rx::Regex pan = rx::Regex::must(R"(\b[A-Z]{3}[ABCFGHJLPT][A-Z][0-9]{4}[A-Z]\b)");
  rx::Regex passport_mrz = rx::Regex::must(R"(\bP[A-Z<][A-Z]{3}[A-Z]+<<[A-Z<]+)");
  rx::Regex ssn = rx::Regex::must(R"(\b\d{3}-\d{2}-\d{4}\b)");
  rx::Regex voter_id = rx::Regex::must(R"(\b[A-Z]{3}[0-9]{7}\b)");
  rx::Regex ifsc = rx::Regex::must(R"(\b[A-Z]{4}0[A-Z0-9]{6}\b)");

  // Outgoing pass.
  rx::Regex credential_value =
      rx::Regex::must(std::string(R"((?i)\b()") + kCredentialWords + R"()\s*(?:is|was)?\s*[:=]\s*\S+)");
  rx::Regex otp_phrase = rx::Regex::must(
      R"((?i)(\b(?:otp|one[- ]time (?:code|password|pin)|verification code|security code|login code|confirmation code|activation code|launch code|sign[- ]?in code|magic code|code below|your code|code is|passcode)\b[^0-9\n]{0,30})\d{4,8}\b)");
  rx::Regex hex32 = rx::Regex::must(R"(\b[A-Fa-f0-9]{32,}\b)");
  rx::Regex pan_number = rx::Regex::must(R"(\b[A-Z]{5}[0-9]{4}[A-Z]\b)");
  // An IBAN as printed (groups of four joined by a space or a hyphen) or
  // compact; what it covers is tried against the compact shape below.
  rx::Regex iban = rx::Regex::must(R"(\b[A-Z]{2}[0-9]{2}(?:[ -]?[A-Z0-9]{4}){2,7}(?:[ -]?[A-Z0-9]{1,3})?\b)");
  rx::Regex iban_compact = rx::Regex::must(R"(^[A-Z]{2}[0-9]{2}[A-Z0-9]{4}[0-9]{7}[A-Z0-9]{0,16}$)");
  rx::Regex email = rx::Regex::must(R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)");
  // The same value after "is" or "was" alone ("my password is Tr0ub4dor&3x");
  // group 2 is the value, which must look like a secret to be removed.
  rx::Regex credential_said =
      rx::Regex::must(std::string(R"((?i)\b()") + kCredentialWords + R"()\h+(?:is|was)\h+(\S+))");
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
  // A credential as people type it in a note or a chat: "pw: hunter2",
  // "password - hunter2", "my pass is sunshine", "the password for the
  // router is x", "wifi: bluebird", "creds: ann / s3cret". Group 1 is the
  // word, group 2 what joins it to the value, group 3 the value; whether
  // the value is the secret is judged in code (spoken_secret).
  rx::Regex credential_spoken = rx::Regex::must(
      R"re((?i)(?<![A-Za-z0-9])(?<!boarding )(?<!bus )(wi-?fi\h+password|wi-?fi|password|passwd|passphrase|passcode|pwd|pass|pw|pin|mpin|creds|credentials|(?:user(?:name)?|login)\h*/\h*(?:pass(?:word)?|pw)|logins?|log-in|logon)(?:\h+(?:for|to|of|on)\h+[^\n:=.!?;]{1,40}?)?(\h*[:=]\h*|\h+-\h*|\h*-\h+|\h+(?:is|was)\h+)("[^"\n]+"|'[^'\n]+'|\S+))re");
  // The second half of "user / secret" after a credential's first value.
  rx::Regex second_value = rx::Regex::must(R"(^\h*/\h*(\S+))");
  // The value said first: "hunter2 is the password", "sunshine is my wifi
  // password". Group 1 is the value.
  rx::Regex said_before = rx::Regex::must(
      R"re((?i)(?<![^\s"'(\[])([^\s"'()\[\]]+)["')\]]?\h+(?:is|was)\h+(?:the|my|our|your|his|her|their)\h+(?:(?:new|old|current|real|actual|wi-?fi|home|router|admin|master|account|door|alarm|garage)\h+){0,2}(?:password|passwd|passcode|passphrase|pin|pw|pwd)(?=\h*(?:$|[\r\n.,;:!?)"'])|\h+(?:for|to|of|on|and|but|so|now|btw)\b))re");
  // One-time codes as services send them: "code: 551907", "use 739164 to
  // sign in", "551907 is your code". Group 1 is the code. Codes that name
  // a place or a status ("zip code: 94107", "error code: 40400") stay.
  rx::Regex code_set = rx::Regex::must(
      R"re((?i)(?<![A-Za-z])(?<!zip )(?<!area )(?<!sort )(?<!postal )(?<!post )(?<!country )(?<!dial )(?<!promo )(?<!discount )(?<!coupon )(?<!error )(?<!status )(?<!exit )(?<!return )(?<!source )(?<!tax )(?<!product )code(?:\h*[:=#]|\h+is)\h*(\d{4,8})(?!\d|[-/.]\d{1,2}[-/.]\d))re");
  rx::Regex code_use = rx::Regex::must(
      R"re((?i)\b(?:use|enter|type|input)\h+(?:the\h+)?(?:code\h+)?(\d{4,8})\h+(?:to|as|for)\h+(?:[A-Za-z-]+\h+){0,3}?(?:sign|log|verif|confirm|continu|complet|finish|access|reset|activat|authenticat|check|code|otp|passcode|password|pin)[a-z]*\b)re");
  rx::Regex code_yours = rx::Regex::must(
      R"re((?i)(?<!\d)(\d{4,8})\h+is\h+(?:your|the)\h+(?:[A-Za-z-]+\h+){0,3}?(?:code|otp|pin|passcode)\b)re");
  // A card's security code beside it: "cvv 123", "CVC: 4321". Group 1.
  rx::Regex card_code = rx::Regex::must(
      R"re((?i)\b(?:cvv2?|cvc2?|csc)\b\h*(?:code\h*|number\h*)?(?:[:=#]|is\b|was\b)?\h*(\d{3,4})(?!\d))re");
  // An address written with a full-width or small at sign (and perhaps
  // full-width letters and dots), as an input method types it.
  rx::Regex email_wide = rx::Regex::must(
      R"(\b[A-Za-z0-9._%+\-Ａ-Ｚａ-ｚ０-９．＿－]+\h*[＠﹫]\h*[A-Za-z0-9\-Ａ-Ｚａ-ｚ０-９－]+(?:[.．][A-Za-z0-9\-Ａ-Ｚａ-ｚ０-９－]+)*[.．][A-Za-zＡ-Ｚａ-ｚ]{2,}\b)");
  // An address spelled out: "jane at example dot org", "jane [at] example
  // [dot] co [dot] uk". Group 1 is the name, group 2 the first label of the
  // domain; the last label must be a known top-level domain that is not also
  // a common word.
  rx::Regex email_spelled = rx::Regex::must(
      R"((?i)\b([A-Za-z0-9._%+-]+)(?:\h+at\h+|\h*[\[(]at[\])]\h*)([A-Za-z0-9-]+)(?:(?:\h+dot\h+|\h*[\[(]dot[\])]\h*)[A-Za-z0-9-]+)*(?:\h+dot\h+|\h*[\[(]dot[\])]\h*)(?:com|org|net|edu|gov|mil|io|co|ai|dev|app|info|biz|xyz|email|uk|de|fr|ca|au|nl|eu|jp|cn|ru|br|es|ch|se|nz|ie|sg|za|mx|pl|kr|hk|tw)\b)");

  // Secrets in the other forms people write them.
  // A password word of another language: group 1 the word, group 2 what
  // joins it to the value, group 3 the value, judged as spoken_secret
  // judges "password".
  rx::Regex credential_foreign = rx::Regex::must(
      std::string("(?i)") + kWordStart + "(" + kForeignPasswordWords + ")" + kWordEnd +
      R"((?:\h+(?:für|fuer|vom|von|zum|zur|de|du|des|del|da|do|dla|para|pour|van|voor|för|til|for|для|от)\h+[^\n:=：.!?;]{1,40}?)?)" +
      kForeignJoin + kValue);
  // The same in scripts written without spaces between words, where a
  // particle or a full-width colon joins the word to its value: group 1 the
  // word, group 2 the value (a password there is written in ASCII).
  rx::Regex credential_cjk = rx::Regex::must(
      R"((パスワード|暗証番号|暗号|密码|密碼|口令|비밀번호|암호)\h*(?:[:=：]|は|是|为|為|는|은)\h*("[^"\n]+"|'[^'\n]+'|「[^」\n]+」|[!#-~]+))");
  // A PIN or a code and its digits, joined by a word, a sign or nothing:
  // "voicemail pin 8642", "door code 7391", "safe combination 32-14-27",
  // "the code to the gate is 1357#". Group 1 the word, group 2 what joins
  // it to the value, group 3 the value (digits, or digits said as words).
  // What the code opens is looked for before the word only once the rest
  // has matched (lock_before), so the search starts at a code word alone.
  rx::Regex code_said = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((pin(?:[\h-]?code|[\h-]?number|\h+no\.?)?|passcode|combination|combo|code)" + kNotACode + R"(|pincode|geheimzahl|pin-nummer|t(?:ü|ue)rcode|torcode|zugangscode|code\h+pin|code\h+d'acc(?:è|e)s|digicode|c(?:ó|o)digo(?:\h+pin)?|toegangscode|kod(?:\h+pin)?|код|пин(?:-код)?|pin-код))" +
      kWordEnd +
      R"((?:\h+(?:number|no\.?|nr\.?|#))?(?:\h+(?:for|to|of|on|für|zur|zum|de|del|du|des|da|do|van|voor|dla|для|от)\h+[^\n:=：.!?;\d]{1,30}?)?(\h*[:=#：]\h*|\h+(?:is|was|are|ist|est|es|é|jest|это)\h+(?:now\h+|still\h+)?|\h+))" +
      "([#*]?\\d++(?:[ -]\\d++){0,5}+[#*]?|" + kDigitWord + "(?:[\\h,-]+" + kDigitWord + "){2,15}+)" +
      R"((?![\p{L}\p{N}]|[.,:/]\d|\h*(?:digits?|characters?|chars?|letters?|numbers?|times?|am|pm|a\.m|p\.m|hrs?|hours?|mins?|minutes?|secs?|seconds?|%|percent|px|mm|cm|km|kg|lbs?|ft|feet|days?|weeks?|months?|years?|people|items?|pages?|rounds?|points?)\b))");
  // What a code opens, right before its word: "front door ", "voicemail ".
  rx::Regex lock_before = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((?:(?:front|back|side|garage|main)\h+)?(?:door|gate|garage|alarm|safe|lock|lockbox|key\h?box|key\h?safe|keypad|entry|entrance|lobby|elevator|lift|gym|locker|padlock|bike\h+lock|unlock|voicemail|voice\h?mail|sim|phone|iphone|ipad|laptop|bank|atm|debit|credit|apartment|flat|parking|intercom|buzzer|parental)[\h-]+\z)");
  // A passphrase or a wallet's recovery phrase, whose words all go: group
  // 1 the word, group 2 what joins it to the words.
  rx::Regex phrase_set = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"(((?:(?:secret|wallet)\h+)?(?:recovery|seed|backup|mnemonic)[\h-]+(?:phrase|words|sentence)|mnemonic(?:\h+phrase)?|(?:12|24|twelve|twenty-four)[\h-]words?\h+(?:phrase|seed|recovery\h+phrase|backup(?:\h+phrase)?)|wallet\h+seed|pass[\h-]phrase|passphrase|frase\h+de\h+(?:recuperaci(?:ó|o)n|contrase(?:ñ|n)a)|wiederherstellungsphrase|phrase\h+de\h+r(?:é|e)cup(?:é|e)ration))" +
      kWordEnd + R"((?:\h*\([^)\n]{0,30}\))?(\h*[:=：]\h*|\h+(?:is|was|ist|est|es)\h+|\h*\R))");
  // A wireless network's key after the network's name ("Network CasaLuna,
  // key 7hG4kP2q") or after a key word of its own ("WPA2 key: x"). Group 1
  // what joins the key word to the value, group 2 the value.
  rx::Regex wifi_named = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((?:(?:wi-?fi|wlan|wireless)\h+)?(?:network|wi-?fi|wlan|ssid|hotspot|router)(?:\h+name)?\h*[:=]?\h*(?:"[^"\n]{1,32}"|'[^'\n]{1,32}'|[^\s,;:/"'|]{1,32})\h*[,;/|]?\h*(?:(?:and|with|its|the)\h+)?(?:key|password|passwort|pass|pw|pwd|passphrase|psk|schl(?:ü|ue)ssel|cl(?:é|e)|clave|senha|code|mdp))" +
      kWordEnd + R"((\h*[:=：]\h*|\h+(?:is|was)\h+|\h+-\h+|\h+))" + kValue);
  rx::Regex wifi_key = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((?:network\h+security|wpa2?(?:-psk)?|wpa3|wep|psk|wireless|wlan|wi-?fi|network|hotspot)[\h-]+(?:key|passphrase|schl(?:ü|ue)ssel|cl(?:é|e)|clave|chave))" +
      kWordEnd + R"((\h*[:=：]\h*|\h+(?:is|was)\h+|\h+-\h+|\h+))" + kValue);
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
  // An identity number after its word: group 1 a social security word,
  // group 2 a national insurance word, group 3 a passport word, group 4
  // another identity document's word, group 5 the number.
  rx::Regex id_said = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((?:(ssn|social\h+security(?:\h+card)?|soc\.?\h*sec\.?|ss#|itin)|(national\h+insurance|ni(?=\h+(?:number|no\b))|nino)|(passport|pasaporte|passeport|reisepass|passaporto|passaporte|paspoort|paszport|паспорт|パスポート|护照)|(dni|(?-i:NIE|NIF)|cpf|bsn|pesel|nhs|nric|hkid|curp|c(?:é|e)dula|national\h+(?:id|identity)(?:\h+card)?|identity\h+card|id\h+card|identity(?=\h+(?:number|no\b))|personal\h+id|(?:personal)?ausweis(?:nummer)?|carte\h+d'identit(?:é|e)|carte\h+vitale|codice\h+fiscale|steuer-?id|steueridentifikationsnummer|sozialversicherungsnummer|tax\h+id|tax\h+file|medicare|driver'?s\h+licen[cs]e|driving\h+licen[cs]e|身份证|マイナンバー|주민등록번호)))" +
      R"((?:\h*(?:number|no\.?|num\.?|nr\.?|nº|n°|#|id|n(?:ú|u)mero|num(?:é|e)ro|nummer|numer|номер|番号|号码|号))?(?:\h*[:#=：]\h*|\h+(?:is|was|es|est|ist|é)\h+|\h*-\h*|\h+|(?<=[^\x00-\x7F])))" +
      R"(((?-i:(?:[A-Z]{1,3}[ .-]?)?\d++(?:[ .-]\d++){0,5}+(?:[ .-]?[A-Z](?![A-Za-z0-9]))?|[A-Z]{1,8}\d[A-Z0-9]*+)))" + kWordEnd);
  // Identity numbers in their own shapes, taken when their word is near: a
  // social security number without dashes, a national insurance number.
  rx::Regex ssn_plain = rx::Regex::must(R"(\b\d{3}[ .]?\d{2}[ .]?\d{4}\b)");
  rx::Regex nino = rx::Regex::must(R"((?i)\b[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z]\h?\d{2}\h?\d{2}\h?\d{2}\h?[A-D]\b)");
  // A card number said as words ("four one one one ...").
  rx::Regex card_words = rx::Regex::must(std::string(R"((?i)\b)") + kDigitWord + R"((?:(?:[\h,.-]++(?:\R\h*+)?|\R\h*+))" +
                                         kDigitWord + R"()++\b)");
  // A security question's answer: after "security answer", after "answer"
  // below a security question, or after the question itself. Each match
  // ends where the answer begins.
  rx::Regex security_answer = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((?:(?:security|secret)\h+(?:question\h+)?answers?|answer\h+to\h+(?:the\h+|my\h+|your\h+)?security\h+question)(?:\h*\([^)\n]{0,30}\))?(?:\h*[:=：]\h*|\h+-\h+|\h+(?:is|was)\h+))");
  rx::Regex security_qa = rx::Regex::must(
      R"((?i)security\h+questions?\b[^\n]{0,160}?(?:\R[^\n]{0,160}?)?(?<![\p{L}\p{M}\p{N}])(?:answer|a)\h*[:=：]\h*)");
  // Group 1 the question, group 2 what joins it to the answer.
  rx::Regex security_asked = rx::Regex::must(
      std::string("(?i)") + kWordStart +
      R"((mother'?s\h+maiden\h+name|maiden\h+name|(?:name\h+of\h+(?:my|your|the)\h+)?first\h+pet(?:'?s\h+name)?|first\h+car|first\h+school|childhood\h+(?:best\h+)?friend|childhood\h+nickname|favou?rite\h+teacher|city\h+(?:where\h+)?(?:you|i)\h+(?:were|was)\h+born(?:\h+in)?|street\h+(?:you|i)\h+grew\h+up\h+on))" +
      R"((\h*\?\h*(?:(?:answer|a)\h*[:=]\h*)?|\h*[:=：]\h*|\h+(?:is|was)\h+))");
  // The separator row below a table's header ("|---|:---:|").
  rx::Regex table_rule = rx::Regex::must(R"(^\h*\|?\h*:?-{3,}:?\h*(?:\|\h*:?-{3,}:?\h*)*\|?\h*$)");
  // A table heading that names a credential ("Password", "Wi-Fi password",
  // "PIN", "Passwort").
  rx::Regex table_secret_head = rx::Regex::must(
      std::string(R"((?i)^\W*(?:[\p{L}\p{N}]+[\h_-]+){0,2}(?:password|passwd|pwd|pw|pass|passcode|passphrase|pin|pin[\h-]?code|secret|token|api[\h_-]?key|key|code|combination|)") +
      kForeignPasswordWords + R"()\W*$)");

  Patterns() {
    auto row = [this](std::string_view kind, int cls, const std::string& pattern) {
      secrets.push_back(SecretRow{kind, cls, rx::Regex::must(pattern)});
    };
    // The end of a token whose characters include the hyphen: a word
    // boundary, or a last hyphen with no word character after it (no
    // boundary lies between a hyphen and a space, so a token ending in one
    // would otherwise be kept whole).
    const std::string end = R"((?:\b|(?<=-)(?!\w)))";
    // Token prefixes as each service publishes them.
    row("aws_key", 0, R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)");
    row("github_token", 0, R"(\bgh[pousr]_[A-Za-z0-9]{36,}\b)");
    row("github_fine_grained_pat", 0, R"(\bgithub_pat_[A-Za-z0-9_]{82,}\b)");
    row("stripe_key", 0, R"(\bsk_live_[A-Za-z0-9]{24,}\b)");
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
    row("sendgrid_key", 0, R"(\bSG\.[A-Za-z0-9_-]{22,}\.[A-Za-z0-9_-]{43,})" + end);
    row("notion_key", 0, R"(\bsecret_[A-Za-z0-9]{43,}\b)");
    row("supabase_key", 0, R"(\bsbp_[A-Za-z0-9]{40,}\b)");
    row("digitalocean_token", 0, R"(\bdop_v1_[a-f0-9]{64,}\b)");
    row("huggingface_token", 0, R"(\bhf_[A-Za-z0-9]{34,}\b)");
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
    row("ssn", 1, R"(\b\d{3}-\d{2}-\d{4}\b)");
  }
};

const Patterns& pats() {
  static const Patterns p;
  return p;
}

// ---------------------------------------------------------------------------
// Keyword lists.

constexpr std::array<std::string_view, 5> kAadhaarKeywords = {"aadhaar", "aadhar", "uidai", "uid no", "uid number"};

constexpr std::array<std::string_view, 33> kOtpKeywords = {
    "otp",          "one time password",  "one-time password", "one time passcode", "one-time passcode",
    "one time code", "one-time code",     "verification code", "verify code",       "security code",
    "authentication code", "auth code",   "access code",       "login code",        "passcode",
    "pin is",       "your pin",           "2fa",               "two-factor",        "confirmation code",
    "activation code", "mpin",            "launch code",       "sign-in code",      "sign in code",
    "signin code",  "magic code",         "temporary code",    "code below",        "this code",
    "confirm your email", "verify your email", "confirm your email address"};

constexpr std::array<std::string_view, 12> kAccountKeywords = {
    "crn",       "customer reference", "customer id", "account number", "account no",     "a/c no",
    "a/c number", "ifsc",              "sort code",   "routing number", "policy number", "folio"};

constexpr std::array<std::string_view, 21> kLinkWords = {
    "key",    "otp",    "auth",     "reset",    "token",     "magic",      "oauth",
    "login",  "invite", "verify",   "signin",   "secret",    "apikey",     "confirm",
    "password", "activate", "passwords", "invitation", "activation", "verification", "confirmation"};

// Words that, right after "at", begin a sentence's phrase rather than a mail
// domain ("stared at the dot com bubble", "at home dot com").
constexpr std::array<std::string_view, 28> kNotADomain = {
    "the",  "a",    "an",    "this",  "that",  "these", "those", "my",    "your",  "our",
    "their", "his", "her",   "its",   "home",  "work",  "school", "least", "last",  "first",
    "all",  "once", "one",   "two",   "noon",  "night", "it",    "some"};
// Words that, right before "at", belong to a sentence rather than name a
// mailbox ("I work at acme dot com", "email me at ...").
constexpr std::array<std::string_view, 24> kNotAMailbox = {
    "work", "works", "worked", "working", "meet", "met",  "look", "looked", "is",   "are",   "was",  "were",
    "am",   "be",    "live",   "lives",   "lived", "stay", "me",  "us",     "him",  "them",  "you",  "it"};

bool listed(std::span<const std::string_view> words, std::string_view word) {
  const std::string lower = text::to_lower(word);
  return std::find(words.begin(), words.end(), lower) != words.end();
}

// ---------------------------------------------------------------------------
// Small helpers.

bool is_cont(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

size_t ascii_digits(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), ascii_digit));
}

std::string digits_of(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (ascii_digit(c)) out.push_back(c);
  }
  return out;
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

struct Found {
  std::string_view kind;
  size_t start;
  size_t end;
  int cls;
};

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
  for (const auto& m : pats().uuid_in_text.find_all(text)) out.emplace_back(m.begin, m.end);
  return out;
}

// The value of a word said after "password is", without the quotation
// marks and brackets around it and the sentence's closing sign.
std::string_view said_core(std::string_view value) {
  static constexpr std::string_view kOpen = "\"'([{<";
  static constexpr std::string_view kClose = "\"'.,;:!?)]}>";
  while (!value.empty() && kOpen.find(value.front()) != std::string_view::npos) value.remove_prefix(1);
  while (!value.empty() && kClose.find(value.back()) != std::string_view::npos) value.remove_suffix(1);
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
  if (value.size() < 4) return false;
  bool lower = false, inner_upper = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) continue;
    if (ascii_digit(static_cast<char>(c))) return true;
    if (std::ispunct(c) && c != '\'' && c != '-') return true;
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z' && i > 0) inner_upper = true;
  }
  return lower && inner_upper;
}

// Words that, said last after "the password is", tell what it is like
// rather than what it is; so do words ending in -ed, -ing, -ive or -ble
// ("expired", "missing", "case-sensitive", "unbreakable").
constexpr std::string_view kSaidAbout[] = {
    "long",   "short",   "wrong",    "right",  "correct", "incorrect", "invalid", "valid",   "weak",    "strong",
    "secure", "insecure", "safe",    "unsafe", "same",    "different", "new",     "old",     "blank",   "empty",
    "set",    "unset",   "reset",    "secret", "private", "personal",  "mine",    "yours",   "his",     "hers",
    "ours",   "theirs",  "there",    "here",   "gone",    "ok",        "okay",    "fine",    "good",    "bad",
    "great",  "it",      "this",     "that",   "what",    "below",     "above",   "unknown", "forgotten", "lost",
    "stolen", "temporary", "complex", "simple", "easy",   "hard",      "obvious", "random",  "sent",    "out",
    "in",     "on",      "off",      "none",   "nothing", "null",      "fake",    "broken",  "done",    "due",
    "hidden", "useless", "optional", "mandatory", "too",  "also",      "still",   "not",     "now"};

// The same words in the other languages a password word is known in
// ("das Passwort ist falsch", "le mot de passe est incorrect").
constexpr std::string_view kSaidAboutForeign[] = {
    "falsch",   "richtig",  "neu",       "alt",        "geheim",   "sicher",    "leer",      "abgelaufen",
    "geändert", "vergessen", "ungültig", "gültig",     "korrekt",  "lang",      "kurz",      "faux",
    "correct",  "incorrect", "nouveau",  "ancien",     "expiré",   "oublié",    "changé",    "vide",
    "court",    "sûr",      "incorrecto", "incorrecta", "correcto", "correcta", "nuevo",     "nueva",
    "viejo",    "caducado", "caducada",  "secreta",    "segura",   "vacía",     "larga",     "corta",
    "olvidada", "cambiada", "inválida",  "válida",     "errada",   "correta",   "nova",      "antiga",
    "expirada", "fout",     "juist",     "nieuw",      "oud",      "verlopen",  "veilig",    "leeg",
    "błędne",   "poprawne", "nowe",      "stare",      "tajne",    "неверный",  "верный",    "новый",
    "старый",   "простой",  "сложный",   "неправильный"};

// The words whose value is a password, said however plain it is.
constexpr std::string_view kPasswordWords[] = {"password", "passwd", "pwd", "passphrase", "passcode", "pin",
                                               "mpin", "pw", "creds", "credentials"};

// Words after which a plain value still ends its clause ("the wifi
// password is sunshine and the door code ...").
constexpr std::string_view kJoiners[] = {"and", "but", "so", "or", "then", "plus", "also", "btw", "thanks", "thx",
                                         "if", "ok", "okay"};

// Words that, said after "the password is", begin a description or a
// place rather than give the password ("the password is probably in the
// drawer", "which is the password?").
constexpr std::string_view kNotAValue[] = {
    "probably", "somewhere", "usually", "always", "never", "just",    "really",  "very",   "the",  "a",
    "an",       "my",        "your",    "our",    "their", "at",      "required", "needed", "something",
    "anything", "important", "sensitive", "case", "which", "who",     "where",   "whatever", "one", "name"};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a value said at `after` ends its clause: the text, the line or
// the sentence ends there, or a joining word comes next.
bool ends_clause(std::string_view text, size_t after, std::string_view raw) {
  if (!raw.empty() && std::string_view(".!?;,").find(raw.back()) != std::string_view::npos) return true;
  size_t i = after;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size() || text[i] == '\n' || text[i] == '\r') return true;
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
  for (std::string_view end : {"ed", "ing", "ive", "ble"})
    if (lower.size() > end.size() + 1 && lower.ends_with(end)) return false;
  return true;
}

// Whether the value said after a credential word and "is" or "was" is the
// credential: it looks like one, or it is a password's and the clause ends
// with it ("my password is sunshine.") without describing it.
bool said_secret(std::string_view text, const rx::Match& m) {
  const std::string_view raw = m.group(text, 2);
  if (looks_like_secret(raw)) return true;
  if (!listed(kPasswordWords, m.group(text, 1))) return false;
  return plain_value(text, raw, m.groups[2]->second);
}

// Whether a redaction marker begins at `at` (or just before it, inside
// its bracket): a text scrubbed twice keeps its markers as they are.
bool marker_at(std::string_view text, size_t at) {
  if (at > 0 && text[at - 1] == '[') --at;
  const std::string_view rest = text.substr(at);
  return rest.starts_with("[REDACTED:") || rest.starts_with("[redacted]");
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
// or "=" it is, but for the words that also name other things ("pass",
// "wifi": "Wi-Fi: Connected"), which need a plain value that ends its
// clause. After a dash it must look like a secret (window titles join
// words with dashes: "Reset password - Settings"). After "is" or "was" it
// is judged as said_secret judges, "pass" and "wifi" taking a plain value
// only after a possessive ("my pass is sunshine", not "the pass was
// scenic").
bool spoken_secret(std::string_view text, const rx::Match& m) {
  std::string word = text::to_lower(m.group(text, 1));
  const bool weak = word == "pass" || word == "wifi" || word == "wi-fi";
  const std::string sep(text::trim(m.group(text, 2)));
  const std::string_view raw = m.group(text, 3);
  const size_t after = m.groups[3]->second;
  if (sep == ":" || sep == "=" || sep == "：") return !weak || looks_like_secret(raw) || plain_value(text, raw, after);
  if (sep == "-" || sep == "–" || sep == "—") return looks_like_secret(raw);
  if (looks_like_secret(raw)) return true;
  if (weak && !possessive_before(text, m.groups[1]->first)) return false;
  return plain_value(text, raw, after);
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

// The spans of IBANs: each candidate of the printed or compact form, or,
// when it fails, its longest run of whole groups that passes, is an IBAN
// when its characters without separators have the compact shape and, with
// `checked`, the mod-97 check.
std::vector<Range> iban_spans(std::string_view text, bool checked) {
  const auto& P = pats();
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


// ---------------------------------------------------------------------------
// Secrets in the other forms people write them.

constexpr std::array<std::string_view, 13> kCardKeywords = {
    "card", "visa", "mastercard", "amex", "credit", "debit", "karte", "carte", "tarjeta", "cartão", "kaart", "karta",
    "карт"};
constexpr std::array<std::string_view, 6> kSsnKeywords = {"ssn", "social security", "soc sec", "ss#", "ss no",
                                                          "ss number"};
constexpr std::array<std::string_view, 5> kNinoKeywords = {"national insurance", "ni number", "ni no", "nino",
                                                           "n.i. number"};

// Words that, among a passphrase said after "is", show a sentence instead
// ("the passphrase is in the vault").
constexpr std::string_view kSentenceWords[] = {
    "the", "a",    "an",   "in",    "on",   "at",   "of",    "to",    "for",   "with",  "from", "by",  "not",
    "it",  "this", "that", "is",    "was",  "be",   "been",  "still", "now",   "my",    "your", "our", "their",
    "his", "her",  "its",  "somewhere", "written", "stored", "saved", "kept", "shared", "sent", "changed"};

std::string_view view_of(std::string_view text, size_t s, size_t e) { return text.substr(s, e - s); }

size_t offset_in(std::string_view text, std::string_view part) { return static_cast<size_t>(part.data() - text.data()); }

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Where the clause that begins at `from` ends: at a line break, or at ".",
// ";", "!", "?" or "," followed by white space or the end, and within
// `limit` bytes; white space and quotation marks before it are left out.
size_t clause_end(std::string_view text, size_t from, size_t limit) {
  const size_t stop = std::min(text.size(), from + limit);
  size_t i = from;
  while (i < stop) {
    const char c = text[i];
    if (c == '\n' || c == '\r') break;
    if (std::string_view(".;!?,").find(c) != std::string_view::npos &&
        (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])))) {
      break;
    }
    ++i;
  }
  while (i > from && i < text.size() && is_cont(text[i])) --i;
  while (i > from && (space_or_tab(text[i - 1]) || text[i - 1] == '"' || text[i - 1] == '\'')) --i;
  return i;
}

// The words of a recovery phrase from `from`: lower-case words of three to
// eight letters, perhaps numbered ("1. abandon 2) ability"), across commas
// and line breaks but not a blank line, at most 24 of them. Gives their
// span and their number.
std::pair<Range, size_t> phrase_words(std::string_view text, size_t from) {
  size_t i = from, first = std::string_view::npos, last = from, n = 0;
  while (i < text.size() && n < 24) {
    size_t j = i;
    int breaks = 0;
    while (j < text.size() && (space_or_tab(text[j]) || text[j] == ',' || text[j] == '\r' || text[j] == '\n'))
      breaks += text[j++] == '\n';
    if (breaks >= 2) break;
    size_t k = j;
    while (k < text.size() && ascii_digit(text[k])) ++k;
    if (k > j) {
      if (k - j > 2 || k == text.size() || !(text[k] == '.' || text[k] == ')' || text[k] == ':' || space_or_tab(text[k])))
        break;
      i = text[k] == '.' || text[k] == ')' || text[k] == ':' ? k + 1 : k;
      continue;
    }
    size_t w = j;
    while (w < text.size() && text[w] >= 'a' && text[w] <= 'z') ++w;
    if (w - j < 3 || w - j > 8) break;
    if (w < text.size() && !(std::isspace(static_cast<unsigned char>(text[w])) || text[w] == ',' || text[w] == '.' ||
                             text[w] == ';'))
      break;
    if (first == std::string_view::npos) first = j;
    last = w;
    ++n;
    i = w;
  }
  if (first == std::string_view::npos) return {{from, from}, 0};
  return {{first, last}, n};
}

// Passphrases and recovery phrases: every word goes, not just the first.
void phrase_spans(std::string_view text, std::vector<Found>& spans) {
  for (const auto& m : pats().phrase_set.find_all(text)) {
    const std::string word = text::to_lower(m.group(text, 1));
    const std::string sep(text::trim(m.group(text, 2)));
    const bool said = !sep.empty() && sep != ":" && sep != "=" && sep != "：";
    const size_t from = m.end;
    if (word.find("pass") == std::string::npos) {
      // A recovery phrase runs over lines; said after "is" or on the next
      // line, only a whole phrase is one.
      const auto [span, n] = phrase_words(text, from);
      if (n >= (said || sep.empty() ? 12u : 3u)) spans.push_back({"recovery_phrase", span.first, span.second, 0});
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

// A code's value: 3 to 12 digits (or digits said as words), not a date.
bool code_value(std::string_view value) {
  const size_t digits = ascii_digits(value);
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

void code_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  for (const auto& m : P.code_said.find_all(text)) {
    if (!code_value(m.group(text, 3))) continue;
    const std::string word = text::to_lower(m.group(text, 1));
    const bool bare = text::trim(m.group(text, 2)).empty();
    size_t from = m.begin > 48 ? m.begin - 48 : 0;
    while (from > 0 && is_cont(text[from])) --from;
    const bool lock = P.lock_before.search(view_of(text, from, m.begin));
    // A bare "code 1234" is a code only for a lock it names ("door code").
    const bool plain_code = word == "code" || word.starts_with("c\xc3\xb3" "digo") || word == "codigo" ||
                            word == "kod" || word == "\xd0\xba\xd0\xbe\xd0\xb4";
    if (bare && plain_code && !lock) continue;
    const auto [s, e] = *m.groups[3];
    // The code of a named lock ("door code is 2580") opens the lock: it is
    // no one-time code, whatever the code phrases said of it. Any other code
    // a one-time code's rule also saw stays one ("sign-in code: 123 456
    // 789"), so mail that only carries one still reads as such.
    bool one_time = false;
    for (Found& f : spans)
      if (f.kind == "one_time_code" && f.start < e && s < f.end) {
        if (lock)
          f.kind = "credential_assignment";
        else
          one_time = true;
      }
    spans.push_back({one_time ? "one_time_code" : "credential_assignment", s, e, 0});
  }
}

// Wireless network keys.
void wifi_spans(std::string_view text, std::vector<Found>& spans) {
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
      spans.push_back({"credential_assignment", s, s + value.size(), 0});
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

// Identity numbers after their words, and in their own shapes beside them.
void identity_spans(std::string_view text, std::vector<Found>& spans) {
  const auto& P = pats();
  for (const auto& m : P.id_said.find_all(text)) {
    const auto [s, e] = *m.groups[5];
    const size_t digits = ascii_digits(view_of(text, s, e));
    std::string_view kind = "identity_number";
    bool ok = digits >= 5 && e - s <= 24;
    if (m.groups[1]) {
      kind = "ssn";
      ok = digits == 9;
    } else if (m.groups[2]) {
      kind = "national_insurance_number";
      ok = digits == 6;
    } else if (m.groups[3]) {
      kind = "passport_number";
    }
    if (ok) spans.push_back({kind, s, e, 1});
  }
  const auto ids = uuid_spans(text);
  // Nine plain digits are an SSN only with its word just before them ("SSN
  // on file, 078051120"), not anywhere in the sentence ("SSN policy ...
  // rolled out to 123456789 users").
  for (const auto& m : P.ssn_plain.find_all(text)) {
    size_t from = m.begin > 20 ? m.begin - 20 : 0;
    while (from > 0 && is_cont(text[from])) --from;
    const std::string before = text::to_lower(view_of(text, from, m.begin));
    if (!overlaps(ids, m.begin, m.end) && contains_any(before, kSsnKeywords))
      spans.push_back({"ssn", m.begin, m.end, 1});
  }
  for (const auto& m : P.nino.find_all(text))
    if (near_keyword(text, m.begin, m.end, kNinoKeywords))
      spans.push_back({"national_insurance_number", m.begin, m.end, 1});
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
  for (const auto& m : pats().card_words.find_all(text)) {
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
  for (const rx::Regex* re : {&P.security_answer, &P.security_qa})
    for (const auto& m : re->find_all(text)) take(m.end, 8);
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

}  // namespace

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

// ---------------------------------------------------------------------------
// Span finders.

bool near_keyword(std::string_view text, size_t start, size_t end, std::span<const std::string_view> keywords) {
  size_t ws = start > 48 ? start - 48 : 0;
  ws = std::min(ws, text.size());
  while (ws > 0 && is_cont(text[ws])) --ws;
  size_t we = std::min(end + 48, text.size());
  while (we < text.size() && is_cont(text[we])) ++we;
  if (we <= ws) return false;
  std::string window = text::to_lower(text.substr(ws, we - ws));
  return contains_any(window, keywords);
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
std::vector<Range> card_number_spans(std::string_view text) {
  const auto& P = pats();
  const auto ids = uuid_spans(text);
  std::vector<Range> out;
  size_t pos = 0;
  while (pos < text.size()) {
    auto m = P.card.find(text, pos);
    if (!m) break;
    // The candidate's digit groups.
    std::vector<Range> groups;
    size_t i = m->begin;
    while (i < m->end) {
      size_t g = i;
      while (i < m->end && ascii_digit(text[i])) ++i;
      if (i > g) groups.emplace_back(g, i);
      while (i < m->end && !ascii_digit(text[i])) ++i;
    }
    bool found = false;
    for (size_t k = groups.size(); k > 0; --k) {
      size_t s = groups.front().first, e = groups[k - 1].second;
      std::string digits = digits_of(text.substr(s, e - s));
      if (digits.size() < 13) break;
      // Over a line break the digits are a card's only beside a card word.
      const bool lines = text.substr(s, e - s).find_first_of("\r\n") != std::string_view::npos;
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
  return out;
}

std::vector<Range> aadhaar_spans(std::string_view text) {
  std::vector<Range> out;
  const auto ids = uuid_spans(text);
  for (const auto& m : pats().aadhaar.find_all(text)) {
    std::string digits = digits_of(text.substr(m.begin, m.end - m.begin));
    if (digits.size() == 12 && verhoeff_valid(digits) && !overlaps(ids, m.begin, m.end) &&
        near_keyword(text, m.begin, m.end, kAadhaarKeywords)) {
      out.emplace_back(m.begin, m.end);
    }
  }
  return out;
}

std::vector<Range> high_entropy_spans(std::string_view text) {
  const auto& P = pats();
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
    if (byte_entropy(run) >= 4.0) out.emplace_back(m.begin, m.end);
  }
  return out;
}

// ---------------------------------------------------------------------------

namespace {

Redacted scrub_valid(std::string_view text) {
  const auto& P = pats();
  std::vector<Found> spans;
  for (const auto& row : P.secrets) {
    for (const auto& m : row.re.find_all(text)) spans.push_back({row.kind, m.begin, m.end, row.cls});
  }
  {
    auto files = file_name_spans(text);
    for (auto [s, e] : card_number_spans(text)) {
      if (!contained(files, s, e)) spans.push_back({"card_number", s, e, 1});
    }
  }
  for (auto [s, e] : aadhaar_spans(text)) spans.push_back({"aadhaar_number", s, e, 1});
  const auto ids = uuid_spans(text);
  for (const auto& m : P.otp.find_all(text)) {
    size_t n = ascii_digits(text.substr(m.begin, m.end - m.begin));
    if (n >= 4 && n <= 8 && !overlaps(ids, m.begin, m.end) && near_keyword(text, m.begin, m.end, kOtpKeywords)) {
      spans.push_back({"one_time_code", m.begin, m.end, 0});
    }
  }
  for (const auto& m : P.account.find_all(text)) {
    if (!overlaps(ids, m.begin, m.end) && near_keyword(text, m.begin, m.end, kAccountKeywords)) {
      spans.push_back({"account_reference", m.begin, m.end, 1});
    }
  }
  for (const rx::Regex* re : {&P.code_set, &P.code_use, &P.code_yours})
    for (const auto& m : re->find_all(text)) {
      const auto [s, e] = *m.groups[1];
      if (!overlaps(ids, s, e)) spans.push_back({"one_time_code", s, e, 0});
    }
  for (const auto& m : P.card_code.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    spans.push_back({"credential_assignment", s, e, 0});
  }
  // Credentials as people write them: the value goes, the key or the words
  // before it stay. After the codes, so "OTP: 4821" keeps its own kind.
  std::vector<size_t> code_starts;
  for (const Found& f : spans)
    if (f.kind == "one_time_code") code_starts.push_back(f.start);
  for (const auto& m : P.credential_set.find_all(text)) {
    const auto [s, e] = *m.groups[1];
    // A code after "OTP:" is the code's, with what follows it left alone.
    if (std::find(code_starts.begin(), code_starts.end(), s) != code_starts.end()) continue;
    spans.push_back({"credential_assignment", s, e, 0});
  }
  for (const auto& m : P.credential_said.find_all(text)) {
    if (!said_secret(text, m)) continue;
    const std::string_view value = said_core(m.group(text, 2));
    const auto s = static_cast<size_t>(value.data() - text.data());
    spans.push_back({"credential_assignment", s, s + value.size(), 0});
  }
  for (const rx::Regex* re : {&P.credential_spoken, &P.credential_foreign})
    for (const auto& m : re->find_all(text)) {
      if (!spoken_secret(text, m)) continue;
      const std::string_view value = said_core(m.group(text, 3));
      const auto s = static_cast<size_t>(value.data() - text.data());
      if (marker_at(text, s) || std::find(code_starts.begin(), code_starts.end(), s) != code_starts.end()) continue;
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
  for (const auto& m : P.credential_cjk.find_all(text)) {
    std::string_view value = m.group(text, 2);
    if (value.starts_with("\xe3\x80\x8c")) value = value.substr(3, value.size() - 6);  // 「…」
    value = said_core(value);
    if (value.empty() || marker_at(text, offset_in(text, value))) continue;
    const size_t s = offset_in(text, value);
    spans.push_back({"credential_assignment", s, s + value.size(), 0});
  }
  phrase_spans(text, spans);
  code_spans(text, spans);
  wifi_spans(text, spans);
  command_spans(text, spans);
  security_answer_spans(text, spans);
  table_spans(text, spans);
  identity_spans(text, spans);
  card_word_spans(text, spans);
  for (const auto& m : P.said_before.find_all(text)) {
    const std::string_view value = said_core(m.group(text, 1));
    if (value.empty() || listed(kSaidAbout, value) || listed(kNotAValue, value)) continue;
    const auto s = static_cast<size_t>(value.data() - text.data());
    if (marker_at(text, s)) continue;
    spans.push_back({"credential_assignment", s, s + value.size(), 0});
  }
  for (auto [s, e] : iban_spans(text, true)) spans.push_back({"account_reference", s, e, 1});
  for (auto [s, e] : high_entropy_spans(text)) spans.push_back({"high_entropy", s, e, 2});

  Redacted out;
  if (spans.empty()) {
    out.text = std::string(text);
    return out;
  }
  std::stable_sort(spans.begin(), spans.end(), [](const Found& a, const Found& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.start != b.start) return a.start < b.start;
    return (a.end - a.start) > (b.end - b.start);
  });
  // Kept spans by start; none of them overlap, so only the neighbours of a
  // new span can overlap it.
  std::map<size_t, const Found*> kept;
  for (const Found& f : spans) {
    auto next = kept.lower_bound(f.start);
    if (next != kept.end() && next->second->start < f.end) continue;
    if (next != kept.begin() && std::prev(next)->second->end > f.start) continue;
    kept.emplace(f.start, &f);
  }
  out.text.reserve(text.size());
  size_t copied = 0;
  for (const auto& [start, f] : kept) {
    out.text.append(text.substr(copied, start - copied));
    out.text += "[REDACTED:";
    out.text += f->kind;
    out.text += "]";
    out.kinds.emplace_back(f->kind);
    copied = f->end;
  }
  out.text.append(text.substr(copied));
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
  const auto& P = pats();
  for (const auto& row : P.secrets) {
    if (row.kind == "ssn") continue;
    if (row.re.search(text)) return std::string(row.kind);
  }
  if (!card_number_spans(text).empty()) return "card_number";
  auto high = high_entropy_spans(text);
  if (high.size() >= 2 ||
      std::any_of(high.begin(), high.end(), [](const Range& r) { return r.second - r.first >= 32; })) {
    return "high_entropy";
  }
  if (P.hex48.search(text)) return "hex_secret";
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
std::string secret_steps(std::string_view text) {
  const auto& P = pats();
  std::string s;
  {
    Clean clean(text);
    s = scrub_valid(clean.view).text;
  }
  s = P.credential_value.replace_all(s, [&](const rx::Match& m) {
    return std::string(m.group(s, 1)) + ": [redacted]";
  });
  s = P.credential_said.replace_all(s, [&](const rx::Match& m) {
    if (!said_secret(s, m)) return std::string(m.group(s, 0));
    return std::string(m.group(s, 1)) + ": [redacted]";
  });
  s = P.otp_phrase.replace_all(s, [&](const rx::Match& m) { return std::string(m.group(s, 1)) + "[redacted]"; });
  s = P.hex32.replace_all(s, [](const rx::Match&) { return std::string("[redacted]"); });
  s = P.pan_number.replace_all(s, [](const rx::Match&) { return std::string("[redacted]"); });
  std::string out;
  size_t copied = 0;
  for (auto [b, e] : iban_spans(s, false)) {
    out.append(s, copied, b - copied);
    out += "[redacted]";
    copied = e;
  }
  out.append(s, copied);
  return out;
}

}  // namespace

std::string scrub_secrets(std::string_view text) {
  rx::LimitWatch watch;
  std::string s = secret_steps(text);
  if (watch.stopped()) return unchecked(*watch.stopped()).text;
  return s;
}

std::string scrub_outgoing(std::string_view text) {
  const auto& P = pats();
  rx::LimitWatch watch;
  std::string s = secret_steps(text);
  s = P.email.replace_all(s, [](const rx::Match&) { return std::string("[email]"); });
  s = P.email_wide.replace_all(s, [](const rx::Match&) { return std::string("[email]"); });
  s = P.email_spelled.replace_all(s, [&](const rx::Match& m) {
    if (listed(kNotAMailbox, m.group(s, 1)) || listed(kNotADomain, m.group(s, 2))) return std::string(m.group(s, 0));
    return std::string("[email]");
  });
  s = export_::mask_numbers(s, true);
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

}  // namespace scrub_before
