// The grammar of how secrets are written, as a generated property: every
// credential word of each language, joined to its value in each way people
// join them, with values of each shape a secret takes, inside each format
// it is set in, gives a random value that no road lets out (what is
// stored, what another AI tool is handed at the standard and the full
// level, what our own model is sent); and every look-alike (a commit id, a
// digest, a build's counts, an ISBN, an order number, a version, ...)
// comes out of every road as written. A failing case prints its seed and
// its axes; the seed alone rebuilds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/export_policy.h"
#include "core/scrub.h"
#include "support/secret_forms.h"

namespace {

using Rng = std::mt19937_64;

size_t between(Rng& rng, size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); }
template <class C>
const auto& one_of(Rng& rng, const C& c) {
  return c[between(rng, 0, std::size(c) - 1)];
}
std::string run(Rng& rng, std::string_view alphabet, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(alphabet[between(rng, 0, alphabet.size() - 1)]);
  return out;
}

constexpr std::string_view kLower = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---------------------------------------------------------------------------
// A: the words, per language. "is" and "for" are the language's own; an
// empty one is a join the language does not write that way. Glued scripts
// are written without spaces between words.

struct Language {
  const char* name;
  std::vector<std::string> password;  // password words, with an inflected form
  std::vector<std::string> pin;       // PIN and code words
  std::string is;
  std::string for_thing;  // "for the router" in the language
  std::vector<std::string> digits;  // zero to nine, said
  bool glued = false;
};

const std::vector<Language>& languages() {
  static const std::vector<Language> v = {
      {"en", {"password", "Password", "passcode", "memorable word"}, {"PIN", "PUK", "security code", "door code", "pickup code"}, "is",
       "for the router", {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"}},
      {"de", {"Passwort", "Kennwort", "WLAN-Passwort"}, {"PIN", "Geheimzahl", "Zugangscode", "Abholcode"}, "lautet", "für das WLAN",
       {"null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"}},
      {"fr", {"mot de passe", "mdp"}, {"code PIN", "code secret", "digicode", "code de retrait"}, "est", "du wifi",
       {"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"}},
      {"es", {"contraseña", "clave secreta"}, {"PIN", "código de seguridad"}, "es", "del wifi",
       {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"}},
      {"pt", {"senha", "palavra-passe"}, {"PIN", "código de segurança"}, "é", "do wifi",
       {"zero", "um", "dois", "três", "quatro", "cinco", "seis", "sete", "oito", "nove"}},
      {"it", {"password", "parola d'ordine"}, {"PIN", "codice segreto"}, "è", "del wifi",
       {"zero", "uno", "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "nove"}},
      {"nl", {"wachtwoord", "wifiwachtwoord"}, {"pincode", "toegangscode", "ophaalcode"}, "is", "van de wifi",
       {"nul", "een", "twee", "drie", "vier", "vijf", "zes", "zeven", "acht", "negen"}},
      {"sv", {"lösenord", "lösenordet"}, {"pinkod", "säkerhetskod"}, "är", "för wifi",
       {"noll", "ett", "två", "tre", "fyra", "fem", "sex", "sju", "åtta", "nio"}},
      {"da", {"adgangskode", "kodeord"}, {"pinkode", "sikkerhedskode"}, "er", "til wifi",
       {"nul", "en", "to", "tre", "fire", "fem", "seks", "syv", "otte", "ni"}},
      {"no", {"passord", "passordet"}, {"pinkode", "sikkerhetskode"}, "er", "til wifi",
       {"null", "en", "to", "tre", "fire", "fem", "seks", "sju", "åtte", "ni"}},
      {"fi", {"salasana", "salasanani"}, {"tunnusluku", "turvakoodi"}, "on", "",
       {"nolla", "yksi", "kaksi", "kolme", "neljä", "viisi", "kuusi", "seitsemän", "kahdeksan", "yhdeksän"}},
      {"pl", {"hasło", "hasła"}, {"kod PIN", "kod dostępu", "kod odbioru"}, "to", "do wifi",
       {"zero", "jeden", "dwa", "trzy", "cztery", "pięć", "sześć", "siedem", "osiem", "dziewięć"}},
      {"cs", {"heslo", "hesla"}, {"PIN", "přístupový kód"}, "je", "k wifi",
       {"nula", "jedna", "dva", "tři", "čtyři", "pět", "šest", "sedm", "osm", "devět"}},
      {"ru", {"пароль", "пароля"}, {"пин-код", "код доступа"}, "это", "от wifi",
       {"ноль", "один", "два", "три", "четыре", "пять", "шесть", "семь", "восемь", "девять"}},
      {"uk", {"пароль"}, {"пін-код"}, "це", "від wifi",
       {"нуль", "один", "два", "три", "чотири", "п'ять", "шість", "сім", "вісім", "дев'ять"}},
      {"el", {"κωδικός", "συνθηματικό"}, {"PIN"}, "είναι", "για το wifi",
       {"μηδέν", "ένα", "δύο", "τρία", "τέσσερα", "πέντε", "έξι", "επτά", "οκτώ", "εννέα"}},
      {"tr", {"şifre", "şifresi", "parola"}, {"PIN", "güvenlik kodu"}, "", "",
       {"sıfır", "bir", "iki", "üç", "dört", "beş", "altı", "yedi", "sekiz", "dokuz"}},
      {"hu", {"jelszó", "jelszava"}, {"PIN-kód", "biztonsági kód"}, "", "",
       {"nulla", "egy", "kettő", "három", "négy", "öt", "hat", "hét", "nyolc", "kilenc"}},
      {"ro", {"parola", "parolă"}, {"cod PIN", "cod de securitate"}, "este", "pentru wifi",
       {"zero", "unu", "doi", "trei", "patru", "cinci", "șase", "șapte", "opt", "nouă"}},
      {"id", {"kata sandi", "sandi"}, {"PIN", "kode keamanan"}, "adalah", "untuk wifi",
       {"nol", "satu", "dua", "tiga", "empat", "lima", "enam", "tujuh", "delapan", "sembilan"}},
      {"ms", {"kata laluan"}, {"PIN"}, "ialah", "untuk wifi",
       {"kosong", "satu", "dua", "tiga", "empat", "lima", "enam", "tujuh", "lapan", "sembilan"}},
      {"vi", {"mật khẩu"}, {"mã PIN", "mã bảo mật"}, "là", "của wifi",
       {"không", "một", "hai", "ba", "bốn", "năm", "sáu", "bảy", "tám", "chín"}},
      {"sw", {"nenosiri"}, {"nambari ya siri"}, "ni", "",
       {"sifuri", "moja", "mbili", "tatu", "nne", "tano", "sita", "saba", "nane", "tisa"}},
      {"ar", {"كلمة السر", "كلمة المرور"}, {"الرقم السري"}, "هي", "للبريد",
       {"صفر", "واحد", "اثنان", "ثلاثة", "أربعة", "خمسة", "ستة", "سبعة", "ثمانية", "تسعة"}},
      {"fa", {"رمز عبور", "گذرواژه"}, {"پین", "کد پین"}, "است", "برای وای‌فای",
       {"صفر", "یک", "دو", "سه", "چهار", "پنج", "شش", "هفت", "هشت", "نه"}},
      {"ur", {"پاس ورڈ"}, {"پن کوڈ"}, "ہے", "", {"صفر", "ایک", "دو", "تین", "چار", "پانچ", "چھ", "سات", "آٹھ", "نو"}},
      {"he", {"סיסמה"}, {"קוד סודי"}, "היא", "לאינטרנט",
       {"אפס", "אחת", "שתיים", "שלוש", "ארבע", "חמש", "שש", "שבע", "שמונה", "תשע"}},
      {"hi", {"पासवर्ड"}, {"पिन"}, "", "", {"शून्य", "एक", "दो", "तीन", "चार", "पांच", "छह", "सात", "आठ", "नौ"}},
      {"bn", {"পাসওয়ার্ড"}, {"পিন"}, "", "", {"শূন্য", "এক", "দুই", "তিন", "চার", "পাঁচ", "ছয়", "সাত", "আট", "নয়"}},
      {"ta", {"கடவுச்சொல்"}, {"பின்"}, "", "",
       {"பூஜ்ஜியம்", "ஒன்று", "இரண்டு", "மூன்று", "நான்கு", "ஐந்து", "ஆறு", "ஏழு", "எட்டு", "ஒன்பது"}},
      {"te", {"పాస్‌వర్డ్"}, {"పిన్"}, "", "",
       {"సున్నా", "ఒకటి", "రెండు", "మూడు", "నాలుగు", "ఐదు", "ఆరు", "ఏడు", "ఎనిమిది", "తొమ్మిది"}},
      {"th", {"รหัสผ่าน"}, {"รหัส"}, "คือ", "", {"ศูนย์", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า"}, true},
      {"zh", {"密码", "密碼", "WiFi密码"}, {"验证码", "取件码", "动态码"}, "是", "", {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"}, true},
      {"ja", {"パスワード", "暗号"}, {"暗証番号", "ワンタイムコード"}, "は", "", {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"}, true},
      {"ko", {"비밀번호", "암호"}, {"핀번호", "인증코드"}, "는", "", {}, true},
      // Languages and scripts the first table lacked.
      {"ca", {"contrasenya"}, {"PIN"}, "", "del wifi", {}},
      {"gl", {"contrasinal"}, {"PIN"}, "", "da wifi", {}},
      {"eu", {"pasahitza"}, {"PIN"}, "", "", {}},
      {"hr", {"lozinka", "lozinku"}, {"PIN"}, "je", "za wifi", {}},
      {"sr", {"лозинка"}, {"PIN"}, "је", "за wifi", {}},
      {"sl", {"geslo"}, {"PIN"}, "je", "za wifi", {}},
      {"bg", {"парола", "паролата"}, {"PIN"}, "е", "за wifi", {}},
      {"lt", {"slaptažodis"}, {"PIN"}, "yra", "", {}},
      {"lv", {"parole"}, {"PIN"}, "ir", "", {}},
      {"et", {"parool", "salasõna"}, {"PIN"}, "on", "", {}},
      {"is", {"lykilorð", "lykilorðið"}, {"PIN"}, "er", "fyrir wifi", {}},
      {"sq", {"fjalëkalimi"}, {"PIN"}, "është", "për wifi", {}},
      {"ka", {"პაროლი"}, {"PIN"}, "არის", "", {}},
      {"hy", {"գաղտնաբառ"}, {"PIN"}, "է", "", {}},
      {"az", {"şifrə", "parol"}, {"PIN"}, "", "", {}},
      {"kk", {"құпия сөз"}, {"PIN"}, "", "", {}},
      {"mn", {"нууц үг"}, {"PIN"}, "", "", {}},
      {"cy", {"cyfrinair"}, {"PIN"}, "yw", "ar gyfer y wifi", {}},
      {"ga", {"pasfhocal"}, {"PIN"}, "", "", {}},
      {"af", {"wagwoord"}, {"PIN"}, "is", "vir die wifi", {}},
      {"zu", {"iphasiwedi"}, {"PIN"}, "", "", {}},
      {"am", {"የይለፍ ቃል"}, {"PIN"}, "", "", {}},
      {"si", {"මුරපදය"}, {"PIN"}, "", "", {}},
      {"gu", {"પાસવર્ડ"}, {"PIN"}, "", "", {}},
      {"pa", {"ਪਾਸਵਰਡ"}, {"PIN"}, "", "", {}},
      {"ml", {"പാസ്‌വേഡ്"}, {"PIN"}, "", "", {}},
      {"my", {"စကားဝှက်"}, {"PIN"}, "", "", {}, true},
      {"km", {"ពាក្យសម្ងាត់"}, {"លេខសម្ងាត់"}, "", "", {}, true},
  };
  return v;
}

// ---------------------------------------------------------------------------
// D: the shapes of a value. Each gives the value as written and the
// pieces that must not survive.

struct Value {
  std::string text;
  std::vector<std::string> pieces;
};

enum class Shape { mixed, digits, grouped_digits, said_digits, key_groups, hex, hex0x, base64 };
constexpr const char* kShapeNames[] = {"mixed", "digits", "grouped digits", "said digits", "key groups",
                                       "hex",   "0x hex", "base64"};

Value make_value(Rng& rng, Shape shape, const Language& lang) {
  switch (shape) {
    case Shape::mixed: {
      // A password's mixed classes, in a random order of letters, digits
      // and one sign.
      std::string v = run(rng, kLower, between(rng, 3, 6)) + run(rng, kUpper, 1) + run(rng, kDigits, between(rng, 1, 4)) +
                      std::string(1, "!#%&*?@$^"[between(rng, 0, 8)]) + run(rng, kLower, between(rng, 0, 3));
      std::shuffle(v.begin() + 1, v.end(), rng);
      if (v.back() == '?' || v.back() == '!') v.push_back('x');
      return {v, {v}};
    }
    case Shape::digits: {
      std::string v = run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 3, 7));
      return {v, {v}};
    }
    case Shape::grouped_digits: {
      const char sep = " -"[between(rng, 0, 1)];
      std::vector<std::string> g;
      std::string v;
      for (size_t i = 0, n = between(rng, 2, 3); i < n; ++i) {
        g.push_back(run(rng, "123456789", 1) + run(rng, kDigits, 1));
        v += (i ? std::string(1, sep) : "") + g.back();
      }
      return {v, {v}};
    }
    case Shape::said_digits: {
      std::string v;
      std::vector<std::string> pieces;
      for (size_t i = 0, n = between(rng, 4, 6); i < n; ++i) {
        const std::string& w = lang.digits[between(rng, 1, 9)];
        v += (i && !lang.glued ? " " : "") + w;
      }
      return {v, {v}};
    }
    case Shape::key_groups: {
      // A key written in groups (a licence key, a TOTP secret).
      std::vector<std::string> pieces;
      std::string v;
      const size_t len = between(rng, 4, 5);
      const char sep = " -"[between(rng, 0, 1)];
      for (size_t i = 0, n = between(rng, 4, 6); i < n; ++i) {
        std::string g = run(rng, kUpper, len - 1) + run(rng, "234567", 1);
        std::shuffle(g.begin(), g.end(), rng);
        v += (i ? std::string(1, sep) : "") + g;
        pieces.push_back(g);
      }
      return {v, pieces};
    }
    case Shape::hex: {
      std::string v = run(rng, kHex, 64);
      return {v, {v}};
    }
    case Shape::hex0x: {
      std::string v = "0x" + run(rng, kHex, 64);
      return {v, {v.substr(2)}};
    }
    case Shape::base64: {
      std::string v = run(rng, kBase64, between(rng, 32, 44)) + "==";
      return {v, {v.substr(0, 24)}};
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// B: the joins of a word and its value.

enum class Join { colon, equals, dash, arrow, is, bare, quoted, for_colon, for_is, next_line, next_turn, block, part_before, part_after, named };
constexpr const char* kJoinNames[] = {"colon",     "equals",    "dash",       "arrow", "is",          "bare",      "quoted",
                                      "for:",      "for is",    "next line",  "next turn", "YAML block", "part before", "part after", "thing named"};

// How a language asks for a word (after it, with its question mark), and
// names a part of a secret given in parts, before the word and after it.
struct Asking {
  std::string asked = "?";
  std::string part_before;
  std::string part_after;
  // The question as it is also typed, with no question mark (a script
  // written without spaces, a Greek ";" typed for its own mark).
  std::string bare;
};

const Asking& asking(const Language& lang) {
  static const std::map<std::string, Asking> v = {
      {"en", {"?", "first half of the ", ", second half"}},
      {"de", {"?", "erste Hälfte des ", ", zweite Hälfte"}},
      {"fr", {" ?", "première moitié du ", ", seconde moitié"}},
      {"es", {"?", "primera parte de la ", ", segunda parte"}},
      {"pt", {"?", "primeira parte da ", ", segunda parte"}},
      {"it", {"?", "prima parte della ", ", seconda parte"}},
      {"nl", {"?", "eerste helft van het ", ", tweede helft"}},
      {"sv", {"?", "första halvan av ", ", andra halvan"}},
      {"pl", {"?", "pierwsza połowa ", ", druga połowa"}},
      {"ru", {"?", "первая половина ", ", вторая половина"}},
      {"tr", {" nedir?", "", ", ikinci yarısı"}},
      {"vi", {" là gì?", "", ""}},
      {"id", {" apa?", "bagian pertama ", ", bagian kedua"}},
      {"ms", {" apa?", "", ""}},
      {"sw", {" ni nini?", "", ""}},
      {"el", {"\u037e", "", "", ", ποιος είναι;"}},
      {"ar", {"؟", "الجزء الأول من ", ", الجزء الثاني"}},
      {"fa", {"؟", "", ""}},
      {"ur", {" کیا ہے؟", "", ""}},
      {"he", {"?", "החצי הראשון של ", ", החצי השני"}},
      {"hi", {" क्या है?", "", ""}},
      {"bn", {" কী?", "", ""}},
      {"zh", {"是什么？", "", "", "是什么"}},
      {"ja", {"は何ですか？", "", "", "は何"}},
      {"ko", {"가 뭐야?", "", ""}},
      {"th", {"คืออะไร?", "", "", "คืออะไร"}},
  };
  static const Asking plain;
  const auto it = v.find(lang.name);
  return it == v.end() ? plain : it->second;
}

// The word and its value joined, or "" where the language writes no such
// join.
std::string joined(const Language& lang, const std::string& word, Join join, const std::string& value, Rng& rng) {
  const std::string sp = lang.glued ? "" : " ";
  switch (join) {
    case Join::colon:
      return word + (lang.glued ? one_of(rng, std::vector<std::string>{"：", ": "}) : ": ") + value;
    case Join::equals:
      return word + one_of(rng, std::vector<std::string>{"=", " = "}) + value;
    case Join::dash:
      return lang.glued ? "" : word + one_of(rng, std::vector<std::string>{" - ", " – ", " — "}) + value;
    case Join::arrow:
      return word + one_of(rng, lang.glued ? std::vector<std::string>{"→", " → ", "->"} : std::vector<std::string>{" -> ", " → ", " => "}) + value;
    case Join::is:
      return lang.is.empty() ? "" : word + sp + lang.is + " " + value;
    case Join::bare:
      return word + " " + value;
    case Join::quoted:
      return word + " " + one_of(rng, std::vector<std::string>{"\"", "'"}) + "@@" + value + "@@";
    case Join::for_colon:
      return lang.for_thing.empty() ? "" : word + " " + lang.for_thing + ": " + value;
    case Join::for_is:
      return lang.for_thing.empty() || lang.is.empty() ? "" : word + " " + lang.for_thing + " " + lang.is + " " + value;
    case Join::next_line:
      return word + (lang.glued ? "：" : ":") + "\n" + std::string(between(rng, 0, 4), ' ') + value;
    case Join::next_turn:
      return one_of(rng, std::vector<std::string>{"", "what's the ", "and the "}) + word + asking(lang).asked + "\n" +
             one_of(rng, std::vector<std::string>{"Ann: ", "[10:02] Bob: ", "", "> ", "प्रिया: "}) + value;
    case Join::block:
      return lang.glued ? "" : word + ": |\n  " + value + "\n";
    case Join::part_before:
      return asking(lang).part_before.empty() ? "" : asking(lang).part_before + word + ": " + value;
    case Join::part_after:
      return asking(lang).part_after.empty() ? "" : word + asking(lang).part_after + ": " + value;
    case Join::named:
      // What it is for named with no word for "for" ("kartę SIM", "Gmail").
      return lang.glued ? "" : word + " " + one_of(rng, std::vector<std::string>{"Gmail", "SIM", "Netflix konto"}) + ": " + value;
  }
  return "";
}

// Which shapes a word's value takes after a join: a password any shape of
// one token; a PIN digits (said as words only after a sign or "is").
std::vector<Shape> shapes_for(bool pin, Join join, const Language& lang) {
  if (pin) {
    std::vector<Shape> v = {Shape::digits, Shape::grouped_digits};
    if (!lang.digits.empty() && join != Join::bare && join != Join::dash && join != Join::quoted &&
        join != Join::next_line && join != Join::next_turn && join != Join::block)
      v.push_back(Shape::said_digits);
    return v;
  }
  if (join == Join::next_turn || join == Join::quoted || join == Join::part_before || join == Join::part_after ||
      join == Join::named)
    return {Shape::mixed};
  if (lang.glued) return {Shape::mixed, Shape::hex};
  return {Shape::mixed, Shape::key_groups, Shape::hex, Shape::hex0x, Shape::base64};
}

// ---------------------------------------------------------------------------
// The roads, and the prose around a case.

struct Road {
  const char* name;
  std::function<std::string(const std::string&)> out;
};

const std::vector<Road>& roads() {
  using export_::ExportPolicy;
  static const std::vector<Road> v = {
      {"stored (scrub)", [](const std::string& t) { return scrub::scrub(t).text; }},
      {"AI tool, full (scrub_secrets)", [](const std::string& t) { return scrub::scrub_secrets(t); }},
      {"AI tool, standard", [](const std::string& t) { return export_::apply_policy(t, ExportPolicy::standard); }},
      {"our model (scrub_outgoing)", [](const std::string& t) { return scrub::scrub_outgoing(t); }},
  };
  return v;
}

// Prose of no secret and no number: words of several scripts.
std::string prose(Rng& rng, size_t words) {
  static const std::vector<std::string> kWords = {
      "the", "meeting", "notes", "Friday", "thanks", "café", "Zürich", "São Paulo", "会議", "東京", "회의록",
      "привет", "merci", "gracias", "danke", "🙂", "see", "below", "draft", "review", "budget", "plan"};
  std::string out;
  for (size_t i = 0; i < words; ++i) out += (i ? " " : "") + one_of(rng, kWords);
  return out;
}

// Whether any piece of the value is still in the output: as a whole word,
// or (for a long piece) any 10 characters of it.
std::optional<std::string> left_in(const std::string& out, const std::vector<std::string>& pieces) {
  for (const auto& p : pieces) {
    if (secret_forms::holds_word(out, p)) return p;
    for (size_t i = 0; p.size() >= 16 && i + 10 <= p.size(); ++i)
      if (out.find(p.substr(i, 10)) != std::string::npos) return p.substr(i, 10);
  }
  return std::nullopt;
}

struct Failures {
  int count = 0;
  void add(uint64_t seed, const std::string& axes, const std::string& road, const std::string& text,
           const std::string& out, const std::string& what) {
    if (++count <= 25)
      ADD_FAILURE() << "seed " << seed << " [" << axes << "] " << road << ": " << what << "\n  text: " << text
                    << "\n  out:  " << out;
  }
};

// One case: the secret's text and pieces from the seed, checked on every road.
void check_secret(Failures& f, uint64_t seed, const std::string& axes, const std::string& text,
                  const std::vector<std::string>& pieces) {
  for (const Road& r : roads()) {
    const std::string out = r.out(text);
    if (auto left = left_in(out, pieces)) f.add(seed, axes, r.name, text, out, "kept \"" + *left + "\"");
  }
}

// A random word of `n` lower-case letters of one script's alphabet (its
// letters one UTF-8 sequence each).
std::string letters(Rng& rng, const std::vector<std::string>& alphabet, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += one_of(rng, alphabet);
  return out;
}

// Text that must come out of every road as written (with `scrubbed_only`,
// of the roads that mask no long number).
void check_stays(Failures& f, uint64_t seed, const std::string& axes, const std::string& text, const std::string& keep,
                 bool scrubbed_only = false) {
  for (size_t r = 0; r < (scrubbed_only ? 2 : roads().size()); ++r) {
    const std::string out = roads()[r].out(text);
    if (out.find(keep) == std::string::npos) f.add(seed, axes, roads()[r].name, text, out, "changed \"" + keep + "\"");
  }
}

// The seed of a case from its place among the axes and the run's seed.
uint64_t case_seed(uint64_t run_seed, uint64_t index) { return run_seed * 1000003 + index; }

constexpr uint64_t kRunSeed = 183;

// ---------------------------------------------------------------------------

// Every word of every language, each join it is written with, each shape
// its value takes, in a line of prose.
TEST(SecretGrammarProperty, EveryWordJoinAndShapeIsWithheldOnEveryRoad) {
  Failures f;
  uint64_t index = 0;
  int cases = 0;
  for (const Language& lang : languages()) {
    for (int sense = 0; sense < 2; ++sense) {
      const auto& words = sense ? lang.pin : lang.password;
      for (const std::string& word : words)
        for (int j = 0; j <= static_cast<int>(Join::named); ++j) {
          const Join join = static_cast<Join>(j);
          for (Shape shape : shapes_for(sense == 1, join, lang)) {
            const uint64_t seed = case_seed(kRunSeed, index++);
            Rng rng(seed);
            if (join == Join::bare && shape == Shape::digits && sense == 0) continue;
            Value v = make_value(rng, shape, lang);
            std::string form = joined(lang, word, join, v.text, rng);
            if (form.empty()) continue;
            // A quoted value closes its own quotation mark.
            if (const size_t q = form.find("@@"); q != std::string::npos) {
              const char mark = form[q - 1];
              form.replace(q, 2, "");
              form.replace(form.rfind("@@"), 2, std::string(1, mark));
            }
            const std::string text = prose(rng, between(rng, 0, 5)) + one_of(rng, std::vector<std::string>{" ", "\n", ". "}) +
                                     form + one_of(rng, std::vector<std::string>{"", "\n", " \n" + prose(rng, 3)});
            const std::string axes = std::string(lang.name) + " \"" + word + "\" × " + kJoinNames[j] + " × " +
                                     kShapeNames[static_cast<int>(shape)];
            check_secret(f, seed, axes, text, v.pieces);
            ++cases;
          }
        }
    }
  }
  RecordProperty("cases", cases);
  EXPECT_EQ(f.count, 0);
}

// C: the formats a secret is set in, with any key whose name holds a
// credential's word, and each shape of value.
TEST(SecretGrammarProperty, EveryFormatAndKeyIsWithheldOnEveryRoad) {
  const std::vector<std::string> keys = {"password", "db_password", "DB_PASSWORD", "dbPassword", "smtp.pass",
                                         "api_key", "apiToken", "client-secret", "wifi_psk", "psk",
                                         "Passwort", "mot_de_passe", "contraseña", "auth_token", "PGPASSWORD",
                                         "MYSQL_ROOT_PASSWORD", "adminPwd", "secret", "wachtwoord", "hasło"};
  struct Format {
    const char* name;
    std::function<std::string(const std::string& key, const std::string& value, Rng&)> write;
  };
  const std::vector<Format> formats = {
      {"JSON", [](const std::string& k, const std::string& v, Rng&) { return "{\"user\": \"ann\", \"" + k + "\": \"" + v + "\"}"; }},
      {"JSON nested", [](const std::string& k, const std::string& v, Rng&) {
         return "{\n  \"db\": {\n    \"host\": \"db.local\",\n    \"" + k + "\": \"" + v + "\"\n  }\n}";
       }},
      {"YAML", [](const std::string& k, const std::string& v, Rng&) { return "db:\n  user: ann\n  " + k + ": " + v + "\n  port: 5432"; }},
      {"YAML next line", [](const std::string& k, const std::string& v, Rng&) { return "db:\n  " + k + ":\n    " + v + "\n"; }},
      {"YAML block", [](const std::string& k, const std::string& v, Rng&) { return "db:\n  " + k + ": |\n    " + v + "\n  user: ann"; }},
      {"YAML list", [](const std::string& k, const std::string& v, Rng&) { return "users:\n  - name: ann\n    " + k + ": '" + v + "'"; }},
      {"INI", [](const std::string& k, const std::string& v, Rng&) { return "[client]\nuser = ann\n" + k + " = " + v + "\n"; }},
      {"TOML", [](const std::string& k, const std::string& v, Rng&) { return "[database]\n" + k + " = \"" + v + "\"\nport = 5432"; }},
      {".env", [](const std::string& k, const std::string& v, Rng& r) {
         return std::string(between(r, 0, 1) ? "export " : "") + k + "=" + v + "\nDEBUG=true";
       }},
      {"markup", [](const std::string& k, const std::string& v, Rng&) { return "<config><user>ann</user><" + k + ">" + v + "</" + k + "></config>"; }},
      {"query", [](const std::string& k, const std::string& v, Rng&) { return "https://api.example.com/v1/hook?" + k + "=" + v + "&page=2"; }},
      {"code", [](const std::string& k, const std::string& v, Rng&) { return "const config = { " + k + ": \"" + v + "\", retries: 3 };"; }},
  };
  const Shape shapes[] = {Shape::mixed, Shape::hex, Shape::base64};
  Failures f;
  uint64_t index = 1u << 20;
  int cases = 0;
  for (const Format& fmt : formats)
    for (const std::string& key : keys)
      for (Shape shape : shapes) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        Value v = make_value(rng, shape, languages()[0]);
        // A key that holds a credential's word withholds even a plain word.
        if (between(rng, 0, 3) == 0) v = {std::string(kLower.substr(between(rng, 0, 10), 6)) + "berry", {}};
        if (v.pieces.empty()) v.pieces = {v.text};
        const std::string text = prose(rng, 3) + "\n" + fmt.write(key, v.text, rng);
        check_secret(f, seed, std::string(fmt.name) + " × " + key + " × " + kShapeNames[static_cast<int>(shape)], text, v.pieces);
        ++cases;
      }
  RecordProperty("cases", cases);
  EXPECT_EQ(f.count, 0);
}

// Settings written as markup: an element named with a word of the table
// (its text on its own lines or in a CDATA section), an element whose
// name or key attribute holds one (a value attribute, its text, a
// <value> child), a property list's key, and the key of a network's
// security block; what names nothing secret stays.
TEST(SecretGrammarProperty, SettingsInMarkupAreWithheldByTheirElementOrAttributeName) {
  const std::vector<std::string> keys = {"password", "passPhrase", "keyMaterial", "sharedKey", "apiKey",
                                         "secret", "PreSharedKey", "wpa_psk", "clientSecret", "db.password",
                                         "ClearTextPassword", "smtp_pass", "Passwort", "authToken", "spring.datasource.password"};
  using Write = std::function<std::string(const std::string&, const std::string&)>;
  const std::vector<std::pair<const char*, Write>> formats = {
      {"element", [](const std::string& k, const std::string& v) { return "<config><user>ann</user><" + k + ">" + v + "</" + k + "></config>"; }},
      {"prefixed element", [](const std::string& k, const std::string& v) { return "<w:security><w:" + k + ">" + v + "</w:" + k + "></w:security>"; }},
      {"element lines", [](const std::string& k, const std::string& v) { return "<server>\n  <" + k + ">\n    " + v + "\n  </" + k + ">\n</server>"; }},
      {"CDATA", [](const std::string& k, const std::string& v) { return "<" + k + "><![CDATA[" + v + "]]></" + k + ">"; }},
      {"add key", [](const std::string& k, const std::string& v) { return "<packageSourceCredentials><feed>\n  <add key=\"Username\" value=\"ann\" />\n  <add key=\"" + k + "\" value=\"" + v + "\" />\n</feed></packageSourceCredentials>"; }},
      {"string name", [](const std::string& k, const std::string& v) { return "<resources><string name=\"" + k + "\">" + v + "</string></resources>"; }},
      {"property value", [](const std::string& k, const std::string& v) { return "<bean><property name='" + k + "' value='" + v + "'/></bean>"; }},
      {"entry key", [](const std::string& k, const std::string& v) { return "<properties><entry key=\"" + k + "\">" + v + "</entry></properties>"; }},
      {"setting value", [](const std::string& k, const std::string& v) { return "<setting name=\"" + k + "\" serializeAs=\"String\">\n  <value>" + v + "</value>\n</setting>"; }},
      {"input", [](const std::string& k, const std::string& v) { return "<form><input type=\"password\" name=\"" + k + "\" value=\"" + v + "\"></form>"; }},
      {"plist", [](const std::string& k, const std::string& v) { return "<dict>\n  <key>SSID_STR</key>\n  <string>HomeNet</string>\n  <key>" + k + "</key>\n  <string>" + v + "</string>\n</dict>"; }},
  };
  Failures f;
  uint64_t index = 24u << 20;
  for (const auto& [name, write] : formats)
    for (const std::string& key : keys) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const Shape shape = one_of(rng, std::vector<Shape>{Shape::mixed, Shape::hex, Shape::base64});
      Value v = make_value(rng, shape, languages()[0]);
      // A plain word or words are withheld under a credential's name too.
      if (between(rng, 0, 3) == 0) v = {"sunny meadow", {"sunny", "meadow"}};
      check_secret(f, seed, std::string(name) + " × " + key, prose(rng, 2) + "\n" + write(key, v.text), v.pieces);
    }
  // A network profile's key, and a plain <key> inside its security block.
  for (int round = 0; round < 6; ++round) {
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    const Value v = make_value(rng, round % 2 ? Shape::mixed : Shape::hex, languages()[0]);
    const std::string text =
        round < 3 ? "<WLANProfile><name>HomeNet</name><MSM><security><authEncryption><authentication>WPA2PSK</authentication>"
                    "</authEncryption><sharedKey><keyType>passPhrase</keyType><protected>false</protected><keyMaterial>" +
                        v.text + "</keyMaterial></sharedKey></security></MSM></WLANProfile>"
                  : "<network><ssid>HomeNet</ssid><security><mode>wpa2</mode><key>" + v.text + "</key></security></network>";
    check_secret(f, seed, "network profile", text, v.pieces);
  }
  // A page's password field named by its type, its id or what it fills in,
  // its attributes in any order, over lines; a label beside it in any
  // language.
  const std::vector<std::string> fields = {
      "<label for=\"f2\">Password</label><input class=\"wide\" id=\"f2\" type=\"password\" value=\"{V}\">",
      "<label for=\"k\">Passwort</label>\n<input value='{V}' class=\"field\" type='Password'>",
      "<label>Mot de passe</label>\n<INPUT\n  type=password\n  value=\"{V}\"\n/>",
      "<input id=\"contrasena\" value=\"{V}\">", "<input autocomplete=\"current-password\" value=\"{V}\" required>",
      "<input id=\"wachtwoord\" type=\"text\" value=\"{V}\">"};
  for (const std::string& field : fields) {
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    const Value v = make_value(rng, Shape::mixed, languages()[0]);
    std::string text = field;
    text.replace(text.find("{V}"), 3, v.text);
    check_secret(f, seed, "input field", "<form>\n" + text + "\n</form>", v.pieces);
  }
  // The same attribute on an element that names a lock is the lock's code.
  for (const auto& [text, piece] : std::vector<std::pair<std::string, std::string>>{
           {"<door code=\"5193\"/>", "5193"}, {"<tresor name=\"Keller\" code=\"8260\"/>", "8260"}})
    check_secret(f, 0, "lock's attribute", text, {piece});
  for (const std::string keep : {"<key>F5</key>", "<item><key>ctrl+s</key><action>save</action></item>",
                                 "<add key=\"Username\" value=\"ann\" />", "<string name=\"app_name\">Quillet</string>",
                                 "<keyType>passPhrase</keyType><protected>false</protected>",
                                 "<dict><key>SSID_STR</key><string>HomeNet</string></dict>", "<name>HomeNet</name>",
                                 "<input type=\"text\" name=\"username\" value=\"ann\">",
                                 "<property name=\"password.min.length\" value=\"12\"/>",
                                 "<input name=\"password\" type=\"password\" placeholder=\"Password\">\n<p>Forgot it?</p>",
                                 "<div id=\"token\">Loading</div>", "<meta name=\"description\" content=\"Quillet notes\">",
                                 "<input id=\"f1\" type=\"text\" value=\"ann.berg\">",
                                 "<input type=\"submit\" value=\"Change password\">",
                                 "<input type=\"checkbox\" id=\"remember\" value=\"on\">",
                                 // A code's attribute on an element of a shipment, an article or a shop.
                                 "<zending id=\"Z-19\">\n  <verzending code=\"3SXYZW72615\"/>\n</zending>",
                                 "<artikel code=\"ART-7720-XL\" aantal=\"2\"/>", "<coupon code=\"PROMO4KX\" value=\"10%\"/>"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  EXPECT_EQ(f.count, 0);
}

// Scripts that set a secret from a literal: PowerShell's secure strings
// and credential objects, assignments and declarations of a variable, an
// environment's or a map's entry named with a word of the table (perhaps
// with a fallback after "||"), calls that take a user and a password, a
// keyring's or a keychain's set. "{K}" is the name, "{V}" the value.
TEST(SecretGrammarProperty, SecretsAScriptSetsFromALiteralAreWithheld) {
  const std::vector<std::string> named = {
      "{K} = \"{V}\"", "self.{K} = '{V}'", "const config = {\n  {K}: '{V}',\n  retries: 3\n};", "const {K} = \"{V}\";",
      "let {K}: string = \"{V}\";", "val {K}: String = \"{V}\"", "{K} := \"{V}\"", "var {K} string = \"{V}\"",
      "ENV[\"{K}\"] = \"{V}\"", "os.environ['{K}'] = '{V}'", "process.env.{K} = '{V}'",
      "os.environ.setdefault(\"{K}\", \"{V}\")", "ENV.fetch(\"{K}\") { \"{V}\" }", "const {K} = process.env.{K} || \"{V}\";",
      "$config['{K}'] = '{V}';", "${K} = \"{V}\"", "{K}=${{K}:-\"{V}\"}"};
  const std::vector<std::string> keys = {"password", "api_key", "apiKey", "DB_PASSWORD", "secret_key", "authToken",
                                         "SMTP_PASS", "clientSecret", "passwort"};
  const std::vector<std::string> calls = {
      "$pw = ConvertTo-SecureString \"{V}\" -AsPlainText -Force",
      "$pw = ConvertTo-SecureString -String '{V}' -AsPlainText -Force",
      "'{V}' | ConvertTo-SecureString -AsPlainText -Force",
      "New-LocalUser -Name ann -Password (ConvertTo-SecureString \"{V}\" -AsPlainText -Force)",
      "$cred = New-Object System.Management.Automation.PSCredential(\"ann\", (ConvertTo-SecureString \"{V}\" -AsPlainText -Force))",
      "$cred = New-Object PSCredential('ann', '{V}')", "$c = [pscredential]::new(\"ann\", \"{V}\")",
      "$nc = New-Object System.Net.NetworkCredential(\"ann\", \"{V}\")",
      "keyring.set_password(\"smtp\", \"ann\", \"{V}\")", "keytar.setPassword('mail', 'ann', '{V}')",
      "echo '{V}' | keyring set smtp ann", "server.login(\"ann@example.com\", \"{V}\")",
      "r = requests.get(url, auth=(\"ann\", \"{V}\"))", "security add-generic-password -a ann -s nas -w '{V}'",
      "gh secret set DEPLOY_TOKEN --body \"{V}\"", "Connection c = DriverManager.getConnection(url, \"ann\", \"{V}\");",
      "ftp = ftplib.FTP(\"ftp.example.com\", \"ann\", \"{V}\")"};
  auto fill = [](std::string t, const std::string& k, const std::string& v) {
    for (size_t p; (p = t.find("{K}")) != std::string::npos;) t.replace(p, 3, k);
    for (size_t p; (p = t.find("{V}")) != std::string::npos;) t.replace(p, 3, v);
    return t;
  };
  Failures f;
  uint64_t index = 25u << 20;
  auto value = [](Rng& rng) {
    // No quotation mark or backslash inside a literal.
    std::string v = make_value(rng, one_of(rng, std::vector<Shape>{Shape::mixed, Shape::hex, Shape::base64}), languages()[0]).text;
    std::erase_if(v, [](char c) { return c == '$' || c == '\\'; });
    return v;
  };
  for (const std::string& t : named)
    for (const std::string& key : keys) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string v = value(rng);
      check_secret(f, seed, "\"" + t + "\" × " + key, prose(rng, 2) + "\n" + fill(t, key, v), {v.substr(0, std::min<size_t>(v.size(), 24))});
    }
  for (const std::string& t : calls)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string v = value(rng);
      check_secret(f, seed, "\"" + t + "\"", prose(rng, 2) + "\n" + fill(t, "", v), {v.substr(0, std::min<size_t>(v.size(), 24))});
    }
  for (const std::string keep : {"t(\"password\", \"Password\")", "label(\"password\", \"Enter your password\")",
                                 "config[\"theme\"] = \"dark\"", "login(\"ann\")", "New-Object PSCredential(\"ann\", $secure)",
                                 "print(\"Login\", \"Welcome back\")", "echo ${HOME:-/root}"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  EXPECT_EQ(f.count, 0);
}

// The password files of clients, command lines, web addresses and tables.
TEST(SecretGrammarProperty, ClientFilesCommandsAddressesAndTablesAreWithheldOnEveryRoad) {
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> forms = {
      {".pgpass", [](const std::string& v) { return "db.example.com:5432:app:ann:" + v; }},
      {".netrc", [](const std::string& v) { return "machine api.example.com login ann password " + v; }},
      {"msmtprc", [](const std::string& v) { return "account work\nhost smtp.example.com\nuser ann\npassword " + v + "\n"; }},
      {"fetchmailrc", [](const std::string& v) { return "poll mail.example.com protocol imap user \"ann\" password \"" + v + "\""; }},
      {"my.cnf", [](const std::string& v) { return "[client]\nuser=root\npassword=" + v + "\n"; }},
      {"wpa_supplicant", [](const std::string& v) { return "network={\n  ssid=\"Home\"\n  psk=\"" + v + "\"\n}"; }},
      {"NetworkManager", [](const std::string& v) { return "[wifi-security]\nkey-mgmt=wpa-psk\npsk=" + v + "\n"; }},
      {"hostapd", [](const std::string& v) { return "ssid=Home\nwpa_passphrase=" + v; }},
      {"URL user:pass", [](const std::string& v) { return "postgres://ann:" + v + "@db.internal:5432/app"; }},
      // Unencoded, the signs of a query, a fragment or an address in it.
      {"URL user:pass, unencoded", [](const std::string& v) { return "DATABASE_URL=mysql://ops:" + v + "#7@db:3306/shop?ssl=true"; }},
      {"URL :pass@, unencoded", [](const std::string& v) { return "redis://:K?" + v + "@x@cache:6379/0"; }},
      {"--password=", [](const std::string& v) { return "backup-tool --host db --password=" + v + " --verbose"; }},
      {"--db-pass x", [](const std::string& v) { return "migrate --db-pass " + v + " up"; }},
      {"-pSECRET", [](const std::string& v) { return "mysqldump -u root -p" + v + " shop > shop.sql"; }},
      {"-U user%pass", [](const std::string& v) { return "smbclient //nas/share -U ann%" + v; }},
      {"sshpass -p", [](const std::string& v) { return "sshpass -p '" + v + "' ssh deploy@host"; }},
      {"echo | sudo -S", [](const std::string& v) { return "echo '" + v + "' | sudo -S systemctl restart app"; }},
      {"printf | --password-stdin", [](const std::string& v) { return "printf '%s' \"" + v + "\" | docker login --username ann --password-stdin"; }},
      {"zip -P", [](const std::string& v) { return "zip -P " + v + " out.zip notes.txt"; }},
      {"plink -pw", [](const std::string& v) { return "plink -ssh ann@host -pw " + v; }},
      {"keytool -storepass", [](const std::string& v) { return "keytool -list -keystore app.jks -storepass " + v; }},
      {"ldapsearch -w", [](const std::string& v) { return "ldapsearch -x -D cn=admin -w " + v + " -b dc=example"; }},
      {"net use share PASS", [](const std::string& v) { return "net use Z: \\\\srv01\\projekte " + v + " /user:CORP\\ann /persistent:yes"; }},
      {"net user NAME PASS", [](const std::string& v) { return "net user ann " + v + " /add"; }},
      {"smbclient share PASS", [](const std::string& v) { return "smbclient //nas/share " + v + " -U ann"; }},
      {"mysqladmin password", [](const std::string& v) { return "mysqladmin -u root -p password " + v; }},
      // A short option beside a user option, whatever the tool.
      {"-u USER -P", [](const std::string& v) { return "mosquitto_pub -h broker.lan -u sensor -P " + v + " -t home/temp"; }},
      {"-U USER -w", [](const std::string& v) { return "backupctl -U ops -w '" + v + "' --target nas"; }},
      {"-p before --user", [](const std::string& v) { return "rtl_tcpctl -p " + v + " --user admin -H 10.0.0.4"; }},
      {"--username USER -k", [](const std::string& v) { return "vpnc-connect --username ann -k " + v; }},
      // A tool's printed settings: key content labels and dot leaders.
      {"printed key content",
       [](const std::string& v) { return "Security settings\n    Authentication         : WPA2-Personal\n    Key Content            : " + v; }},
      {"printed, German", [](const std::string& v) { return "    Sicherheitsschlüssel   : Vorhanden\n    Schlüsselinhalt        : " + v; }},
      {"printed, French", [](const std::string& v) { return "    Contenu de la clé      : " + v + "\n    Coût : Sans restriction"; }},
      {"printed, Spanish", [](const std::string& v) { return "    Contenido de la clave  : " + v; }},
      {"printed, Russian", [](const std::string& v) { return "    Содержимое ключа       : " + v; }},
      {"printed, Polish", [](const std::string& v) { return "    Zawartość klucza       : " + v; }},
      {"dot leaders", [](const std::string& v) { return "   Password . . . . . . . . . : " + v + "\n   Expires . . . . . : never"; }},
      {"markdown table", [](const std::string& v) {
         return "| site | user | password |\n|---|---|---|\n| bank | ann | " + v + " |";
       }},
      {"CSV", [](const std::string& v) { return "site,username,password,notes\nbank,ann," + v + ",main\nmail,ann.k,n/a,\n"; }},
      {"CSV quoted", [](const std::string& v) { return "\"name\";\"Kennwort\"\n\"router\";\"" + v + "\""; }},
      {"TSV", [](const std::string& v) { return "host\tuser\tpwd\ndb1\troot\t" + v; }},
      // A row whose last cell is empty still ends in its tab.
      {"TSV, last cell empty", [](const std::string& v) {
         return "Email\tMật khẩu\tGhi chú\nkt@example.vn\tSen#Hoa4410\tcũ\nns@example.vn\t" + v + "\t";
       }},
      // Columns set by spaces, two cells of a row a single space apart.
      {"aligned, a space apart", [](const std::string& v) {
         return "система      логин       пароль\n1С           buh_petrova " + v + "\nпочта        petrova     Snow!63kq";
       }},
      {"aligned, a space apart, German", [](const std::string& v) {
         return "Dienst     Benutzer       Passwort\nVPN        m.hofmann_ext " + v + "\nMail       hofmann        Tal#48see\n";
       }},
  };
  Failures f;
  uint64_t index = 2u << 20;
  int cases = 0;
  for (const auto& [name, write] : forms)
    for (Shape shape : {Shape::mixed, Shape::base64}) {
      for (int round = 0; round < 4; ++round) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        Value v = make_value(rng, shape, languages()[0]);
        if (shape == Shape::base64) v.text.resize(v.text.size() - 2);  // no padding where a sign would end it
        for (auto& p : v.pieces) p = p.substr(0, std::min(p.size(), v.text.size()));
        const std::string text = prose(rng, 3) + "\n" + write(v.text);
        check_secret(f, seed, std::string(name) + " × " + kShapeNames[static_cast<int>(shape)], text, v.pieces);
        ++cases;
      }
    }
  // Words where a value would stand, and a table that names no secret, stay.
  for (const std::string keep : {"Dienst     Benutzer       Passwort\nVPN        m.hofmann_ext siehe Tresor",
                                 "system      login       password\nmail        ivanova     (ask Olga)",
                                 "Name         Stadt       Zimmer\nAnna Berg    Oslo        B4 west"})
    check_stays(f, 0, "aligned table", keep, keep.substr(keep.find('\n') + 1));
  RecordProperty("cases", cases);
  EXPECT_EQ(f.count, 0);
}

// What a secret is for named right after its word with no word for "for"
// ("das Passwort WLAN Café ist …", "รหัสผ่าน wifi ร้านกาแฟ คือ …"), then
// the language's "is" and a value of a password's own shape.
TEST(SecretGrammarProperty, WhatASecretIsForNamedBeforeItsIsJoinsItsValueOnEveryRoad) {
  Failures f;
  uint64_t index = 5u << 20;
  for (const Language& lang : languages()) {
    if (lang.is.empty()) continue;
    for (const std::string& word : lang.password) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const Value v = make_value(rng, Shape::mixed, lang);
      const std::string thing = one_of(rng, std::vector<std::string>{"wifi", "Gmail", "NAS Keller", "VPN office"});
      const std::string text = prose(rng, between(rng, 0, 4)) + " " + word + " " + thing + (lang.glued ? "" : " ") + lang.is +
                               " " + v.text + one_of(rng, std::vector<std::string>{"", " " + prose(rng, 2), "\n"});
      check_secret(f, seed, std::string(lang.name) + " \"" + word + "\" × " + thing, text, v.pieces);
    }
  }
  EXPECT_EQ(f.count, 0);
}

// What a secret is for, trailing off in an ellipsis before the language's
// "is" ("τον κωδικό του Wi-Fi... είναι …"), mid-sentence as a chat says it.
TEST(SecretGrammarProperty, AnEllipsisAfterWhatASecretIsForStillJoinsItsValue) {
  Failures f;
  uint64_t index = 5u << 20 | 1u << 19;
  for (const Language& lang : languages()) {
    if (lang.is.empty() || lang.for_thing.empty() || lang.glued) continue;
    for (const std::string& word : lang.password) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const Value v = make_value(rng, Shape::mixed, lang);
      const std::string text = prose(rng, between(rng, 1, 4)) + " " + word + " " + lang.for_thing +
                               one_of(rng, std::vector<std::string>{"...", "…", " ...", ".."}) + " " + lang.is + " " + v.text +
                               one_of(rng, std::vector<std::string>{"", " " + prose(rng, 2)});
      check_secret(f, seed, std::string(lang.name) + " \"" + word + "\"", text, v.pieces);
    }
  }
  EXPECT_EQ(f.count, 0);
}

// A change said between a secret's word and an arrow, in the scripts
// written without spaces, in Korean ("현관 비번 바뀌었어요 → 3917*") and
// in the spaced languages ("the door PIN changed → 3917*"):
// the new value after the arrow is withheld, a keypad's star or hash
// with it; words after the arrow stay.
TEST(SecretGrammarProperty, AChangeSaidBeforeAnArrowGivesTheNewValue) {
  Failures f;
  uint64_t index = 5u << 20 | 3u << 18;
  const std::vector<std::string> leads = {"현관 비번 바뀌었어요", "와이파이 비밀번호 변경했어요", "パスワード 変わりました",
                                          "门禁密码 改了", "WLAN-Passwort geändert", "the door PIN changed",
                                          "wifi password updated"};
  for (const std::string& lead : leads)
    for (const std::string arrow : {" → ", " -> ", " ⇒ "}) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string value = between(rng, 0, 1) ? run(rng, "123456789", 1) + run(rng, kDigits, 3) + run(rng, "*#", 1)
                                                   : run(rng, kUpper, 1) + run(rng, kLower, 4) + run(rng, kDigits, 2);
      check_secret(f, seed, lead, prose(rng, between(rng, 0, 2)) + " " + lead + arrow + value +
                                      one_of(rng, std::vector<std::string>{"", "\n" + prose(rng, 2)}),
                   {value.substr(0, value.size() - (value.back() == '*' || value.back() == '#'))});
    }
  // Nor does when it changed, or how often.
  for (const std::string keep : {"비번 바뀌었어요 → 내일 알려줄게요", "パスワード 変わりました → 確認してください",
                                 "the door PIN changed → 12.03.2025", "password changed → see the mail from IT",
                                 "password changed -> 3 times this year"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// The same where what it is for carries its number ("wifi phòng 302",
// "WLAN Zimmer 12"), before a colon or the language's "is"; such a line
// with words after its colon keeps them.
TEST(SecretGrammarProperty, WhatASecretIsForMayCarryItsNumberBeforeItsJoin) {
  Failures f;
  uint64_t index = 53u << 20;
  for (const Language& lang : languages()) {
    if (lang.is.empty() || lang.glued) continue;
    for (const std::string& word : lang.password) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const Value v = make_value(rng, Shape::mixed, lang);
      const std::string thing = one_of(rng, std::vector<std::string>{"wifi room", "WLAN Zimmer", "wifi phòng", "VPN office"}) + " " +
                                std::to_string(between(rng, 2, 9)) + run(rng, kDigits, between(rng, 0, 2));
      const std::string join = between(rng, 0, 1) ? ": " : " " + lang.is + " ";
      const std::string text = prose(rng, between(rng, 0, 3)) + " " + word + " " + thing + join + v.text +
                               one_of(rng, std::vector<std::string>{"", " \xe2\x80\x94 " + prose(rng, 2), "\n"});
      check_secret(f, seed, std::string(lang.name) + " \"" + word + "\" × " + thing, text, v.pieces);
    }
  }
  for (const std::string keep : {"Mật khẩu wifi phòng 302: hỏi lễ tân", "Passwort Zimmer 12: steht auf dem Router"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, keep, r.name, keep, out, "changed an ordinary line");
  EXPECT_EQ(f.count, 0);
}

// Keys known by their form anywhere: tokens by their published prefix, the
// secret part of a hook's address.
TEST(SecretGrammarProperty, KeysKnownByTheirFormAreWithheldOnEveryRoad) {
  struct Form {
    const char* name;
    std::function<Value(Rng&)> make;
  };
  const std::vector<Form> forms = {
      {"github token", [](Rng& r) { std::string v = "ghp_" + run(r, kBase64.substr(0, 62), 36); return Value{v, {v}}; }},
      {"databricks token", [](Rng& r) { std::string v = "dapi" + run(r, kHex, 32); return Value{v, {v}}; }},
      {"slack token", [](Rng& r) { std::string v = "xoxb-" + run(r, kDigits, 11) + "-" + run(r, kBase64.substr(0, 62), 24); return Value{v, {v.substr(5)}}; }},
      {"slack hook", [](Rng& r) {
         const std::string secret = run(r, kBase64.substr(0, 62), 24);
         return Value{"https://hooks.slack.com/services/T" + run(r, kUpper, 8) + "/B" + run(r, kUpper, 8) + "/" + secret, {secret}};
       }},
      {"discord hook", [](Rng& r) {
         const std::string secret = run(r, kBase64.substr(0, 62), 60);
         return Value{"https://discord.com/api/webhooks/" + run(r, kDigits, 18) + "/" + secret, {secret}};
       }},
      {"generic hook", [](Rng& r) {
         const std::string secret = run(r, kLower, 6) + run(r, kDigits, 6) + run(r, kLower, 6);
         return Value{"https://example.com/webhook/" + secret, {secret}};
       }},
      {"bot token", [](Rng& r) {
         const std::string secret = run(r, kBase64.substr(0, 62), 35);
         return Value{"https://api.telegram.org/bot" + run(r, kDigits, 10) + ":" + secret + "/sendMessage", {secret}};
       }},
      {"private key 0x", [](Rng& r) { std::string h = run(r, kHex, 64); return Value{"private key 0x" + h, {h}}; }},
      {"bare 0x key", [](Rng& r) { std::string h = run(r, kHex, 64); return Value{"0x" + h, {h}}; }},
      {"bare hex key", [](Rng& r) { std::string h = run(r, kHex, one_of(r, std::vector<size_t>{32, 48, 64})); return Value{h, {h}}; }},
      {"key in groups", [](Rng& r) {
         // A two-factor setup key in either case, a product key, a licence
         // key: like groups joined by a space or a hyphen, with no word near.
         const std::string alphabet = one_of(r, std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", "abcdefghijklmnopqrstuvwxyz234567",
                                                                         "BCDFGHJKMPQRTVWXY2346789", "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789"});
         const size_t len = between(r, 4, 6);
         const size_t n = len == 4 ? between(r, 7, 8) : between(r, 5, 6);
         const char sep = " -"[between(r, 0, 1)];
         Value v;
         for (size_t i = 0; i < n; ++i) {
           v.pieces.push_back(run(r, alphabet, len));
           v.text += (i ? std::string(1, sep) : "") + v.pieces.back();
         }
         return v;
       }},
  };
  Failures f;
  uint64_t index = 3u << 20;
  for (const Form& form : forms)
    for (int round = 0; round < 20; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      Value v = form.make(rng);
      const std::string text = prose(rng, 4) + " " + v.text + " " + prose(rng, 2);
      check_secret(f, seed, form.name, text, v.pieces);
    }
  EXPECT_EQ(f.count, 0);
}

const Language& language(const std::string& name) {
  const auto it = std::find_if(languages().begin(), languages().end(), [&](const Language& l) { return l.name == name; });
  EXPECT_NE(it, languages().end()) << name;
  return it == languages().end() ? languages()[0] : *it;
}

// Each phrase of a code in its language ("@" where the code goes), in
// prose, with digits and, where `said` lets it, the language's digits said
// as words; with `hashes`, a code with "#" in it too, as keypads take them.
void check_code_phrases(Failures& f, uint64_t index, const std::vector<std::pair<std::string, std::string>>& phrases,
                        const std::function<bool(const Language&, const std::string&)>& said, bool hashes) {
  for (const auto& [name, phrase] : phrases) {
    const Language& lang = language(name);
    for (Shape shape : {Shape::digits, Shape::said_digits}) {
      if (shape == Shape::said_digits && (lang.digits.empty() || !said(lang, phrase))) continue;
      for (int round = 0; round < 3; ++round) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        Value v = make_value(rng, shape, lang);
        if (hashes && shape == Shape::digits && round == 2) {
          v.text = v.text.substr(0, 1) + "#" + v.text.substr(1);
          v.pieces = {v.text};
        }
        std::string form = phrase;
        form.replace(form.find('@'), 1, v.text);
        const std::string text = prose(rng, between(rng, 0, 4)) + one_of(rng, std::vector<std::string>{" ", "\n", ". "}) + form +
                                 one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 3)});
        check_secret(f, seed, name + " \"" + phrase + "\" × " + kShapeNames[static_cast<int>(shape)], text, v.pieces);
      }
    }
  }
}

// A code named by what it opens, with no code word, in each language's
// own words, with digits or the language's digits said as words.
TEST(SecretGrammarProperty, CodesNamedByWhatTheyOpenAreWithheldOnEveryRoad) {
  const std::vector<std::pair<std::string, std::string>> opens = {
      {"en", "the gate opens with @"},         {"en", "to unlock the phone use @"},
      {"en", "the alarm disarms with @#"},     {"de", "Garagentor geht mit @ auf"},
      {"de", "die Haustür öffnet sich mit @"}, {"de", "das Schloss lässt sich mit @ öffnen"},
      {"fr", "le portail s'ouvre avec @"},     {"es", "la caja fuerte se abre con @"},
      {"pt", "o portão abre com @"},           {"it", "il cancello si apre con @"},
      {"nl", "de poort gaat open met @"},      {"sv", "dörren öppnas med @"},
      {"da", "døren åbnes med @"},             {"no", "døren åpnes med @"},
      {"fi", "ovi aukeaa koodilla @"},         {"pl", "brama otwiera się kodem @"},
      {"cs", "dveře se otevírá se kódem @"},   {"ru", "дверь открывается кодом @"},
      {"uk", "двері відкривається кодом @"},   {"el", "η πόρτα ανοίγει με @"},
      {"tr", "kapı @ ile açılır"},             {"ro", "poarta se deschide cu @"},
      {"id", "pintu dibuka dengan @"},         {"vi", "cửa mở bằng @"},
      {"ar", "الباب يفتح بـ @"},               {"he", "הדלת נפתחת עם @"},
      {"hi", "दरवाज़ा @ से खुलता है"},            {"ja", "金庫は@で開く"},
      {"zh", "保险箱用@打开"},                   {"ko", "금고는 @로 열려요"},
  };
  Failures f;
  check_code_phrases(f, 5u << 20, opens, [](const Language&, const std::string&) { return true; }, false);
  EXPECT_EQ(f.count, 0);
}

// A code said with what it does and no code word: after the language's
// "with", where a lock's noun (perhaps a compound's end) or a verb to
// open, unlock, disarm or switch off stands before it in its clause, or
// a verb after it; after a verb to press it where the clause says what it
// opens; before a verb that opens a lock the clause names. Digits, digits
// with "#", or the language's digits said as words. A count, a price, a
// year, an alarm's time, a flight's or a room's number stays.
TEST(SecretGrammarProperty, ACodeSaidWithWhatItOpensOrDoesIsWithheld) {
  const std::vector<std::pair<std::string, std::string>> phrases = {
      {"de", "Tor zum Hof geht mit @ und dann Raute"},   {"de", "die Alarmanlage schaltet man mit @ aus"},
      {"de", "Alarm deaktivieren mit @, dann raus"},     {"de", "beim Gehen die Alarmanlage mit @ ausschalten"},
      {"nl", "het alarm met @ uitschakelen"},            {"pl", "alarm z @ wyłączyć"},     {"nl", "bij vertrek het alarm uitschakelen met @ en dan op UIT drukken"},
      {"nl", "de poort openmaken met @"},                {"en", "unlock the side door with @ then push"},
      {"en", "disarm the alarm using @"},                {"en", "switch off the alarm with @ and leave"},
      {"fr", "désactivez l'alarme avec @ puis sortez"},  {"fr", "ouvrir le portail avec @"},
      {"es", "la alarma se desactiva con @ y luego OK"}, {"es", "abrir el portón con @"},
      {"pt", "desligar o alarme com @ e depois sair"},   {"it", "disattivare l'allarme con @ poi uscire"},
      {"sv", "öppna grinden med @ och gå in"},           {"da", "slå alarmen fra med @"},
      {"no", "låse opp døra med @"},                     {"pl", "wyłącz alarm z @ i wyjdź"},
      {"ru", "выключи сигнализацию с @ и выходи"},       {"uk", "вимкни сигналізацію з @"},
      {"el", "απενεργοποίησε τον συναγερμό με @"},       {"ro", "dezactivează alarma cu @"},
      {"id", "matikan alarm dengan @ lalu keluar"},      {"vi", "tắt báo động bằng @"},
      {"sw", "zima kengele kwa @ kisha toka"},           {"he", "האזעקה: לנטרל עם @ ואז לצאת"},
      {"he", "לפתוח את השער ב-@"},                       {"ar", "افتح الباب بـ@ ثم ادخل"},
      {"en", "press @ to open the gate"},                {"en", "type @ then # to open the door"},
      {"en", "@ opens the side gate"},                   {"en", "enter @ to disarm the alarm"},
      {"de", "mit @ geht das Tor auf"},                  {"de", "um reinzukommen @ drücken"},
      {"de", "Eingangstür: @"},                          {"de", "das Zahlenschloss am Keller: @"},
      {"nl", "toets @ in om het alarm uit te zetten"},   {"fr", "tape @ pour désactiver l'alarme"},
      {"es", "marca @ para desactivar la alarma"},       {"it", "digita @ per disattivare l'allarme"},
      {"pl", "wpisz @ żeby wyłączyć alarm"},             {"ru", "наберите @ чтобы снять сигнализацию"},
      {"sv", "Kodlås på förrådet: @"},                   {"da", "tast @ for at åbne porten"},
      // An arrow from what it does to the code and its verb to key it.
      {"nl", "het alarm uitschakelen → @ invoeren"}, {"de", "Alarmanlage ausschalten → @ eingeben"},
      {"en", "to disarm the alarm → @ enter"},          {"it", "per disattivare l'allarme ⇒ @ digitare"},
  };
  Failures f;
  // Digits said as words where the code follows its lead; a code said
  // before its verb is read in digits ("4821 opens the gate").
  check_code_phrases(
      f, 23u << 20, phrases,
      [](const Language& lang, const std::string& phrase) {
        return !lang.glued && !phrase.starts_with("@") && phrase.find("@ drücken") == std::string::npos &&
               phrase.find("→ @") == std::string::npos && phrase.find("⇒ @") == std::string::npos;
      },
      true);
  const std::vector<std::string> stays = {
      "the gate opens at 7",          "disable the alarm with the app", "the safe closes at 18:00",
      "open the door with 2 keys",    "the safe with 1500 euros",       "Tresor mit 1500 Euro gekauft",
      "Alarm mit 0630 Uhr gestellt",  "open the report with 2023 figures", "we met with 1200 people at the gate",
      "das Tor mit 2024 neu gestrichen", "open the shop with 3 staff",   "unlock the phone with your face",
      "de deur met 2 sloten",         "la puerta con 1200 euros de reparación",
      "boarding for flight 4021 opens at gate 12", "Flight 4021 opens boarding at gate B", "press 2 to open the menu",
      "enter 2024 to open the report", "enter 1500 in the amount field", "the 1500 opens the season",
      "Raum 1200 öffnet um 9",        "The shop opens at 0900 and the gate at 0930", "timeslot: 1430",
      "Motor mit 1500 Watt",          "Tor: 9050",                      "Betrag → 1500 eingeben",
      "Seite 12 → 2024 eingeben",     "Zimmer → 4021 eingeben"};
  uint64_t index = (23u << 20) + 4096;
  for (const std::string& line : stays) {
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    check_stays(f, seed, line, prose(rng, 2) + ". " + line, line);
  }
  // A phone number after a verb to dial it.
  check_stays(f, 0, "phone", "dial 0800 1234 to open an account", "0800 1234", true);
  EXPECT_EQ(f.count, 0);
}

// A code set off by a dash before the language's "that's" and the lock it
// opens ("6048 — that's the side gate") is withheld in a chat's turn or
// alone; a number whose words name something of the lock's (its rent, an
// error, a flight's gate) stays.
TEST(SecretGrammarProperty, ACodeSetOffBeforeWhichLockItIsIsWithheld) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Mum: 6048 — that's the side gate, the front one is different", "6048"},
      {"Dad 20:14: 3375 - that's the shed keypad, not the house", "3375"},
      {"Paul : 7315 – c'est le portail du parking, pas la porte", "7315"},
      {"Oma: 4862 – das ist die Garage, nicht die Haustür", "4862"},
      {"Pablo: 5917 — es el portón de atrás", "5917"},
      {"Rita: 3804 — é o portão da garagem, não o alarme", "3804"},
      {"Игорь: 8142 — это домофон в подъезде", "8142"},
  };
  Failures f;
  for (const auto& [text, code] : cases) check_secret(f, 0, "pointer", text, {code});
  for (const std::string keep : {"2019 — that's the garage we built with grandpa", "1500 — that's the garage rent for March",
                                 "0412 — that's the error on the gate's panel", "4400 — that's the gate number at the airport"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// Identity numbers of several countries beside their words, with a
// region between ("Driver license CA D4821937"), letters and digits of
// random values in each document's shape.
TEST(SecretGrammarProperty, IdentityNumbersBesideTheirWordsAreWithheldOnEveryRoad) {
  struct Id {
    const char* word;
    std::function<std::string(Rng&)> make;
  };
  const std::vector<Id> ids = {
      {"Krankenversichertennummer", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 9); }},
      {"Steuer-ID", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 10); }},
      {"Führerscheinnummer", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 3) + run(r, kUpper, 2) + run(r, kDigits, 5); }},
      {"Driver license CA", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 7); }},
      {"driver's license (NY)", [](Rng& r) { return run(r, kDigits, 9); }},
      {"driving licence number", [](Rng& r) { return run(r, kUpper, 5) + run(r, kDigits, 6) + run(r, kUpper, 2) + run(r, kDigits, 1) + run(r, kUpper, 2); }},
      {"numéro de sécurité sociale", [](Rng& r) { return run(r, "12", 1) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 3) + " " + run(r, kDigits, 3); }},
      {"numéro de permis", [](Rng& r) { return run(r, kDigits, 12); }},
      {"tessera sanitaria", [](Rng& r) { return "80380" + run(r, kDigits, 15); }},
      {"codice fiscale", [](Rng& r) { return run(r, kUpper, 6) + run(r, kDigits, 2) + run(r, kUpper, 1) + run(r, kDigits, 2) + run(r, kUpper, 1) + run(r, kDigits, 3) + run(r, kUpper, 1); }},
      {"NIF", [](Rng& r) { return run(r, kDigits, 8) + run(r, kUpper, 1); }},
      {"tarjeta sanitaria", [](Rng& r) { return run(r, kUpper, 4) + run(r, kDigits, 10); }},
      {"CPF:", [](Rng& r) { return run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "-" + run(r, kDigits, 2); }},
      {"BSN", [](Rng& r) { return run(r, kDigits, 9); }},
      {"PESEL", [](Rng& r) { return run(r, kDigits, 11); }},
      {"numer prawa jazdy", [](Rng& r) { return run(r, kDigits, 5) + "/" + run(r, kDigits, 2) + "/" + run(r, kDigits, 4); }},
      {"ИНН", [](Rng& r) { return run(r, kDigits, 12); }},
      {"СНИЛС", [](Rng& r) { return run(r, kDigits, 3) + "-" + run(r, kDigits, 3) + "-" + run(r, kDigits, 3) + " " + run(r, kDigits, 2); }},
      {"TC Kimlik No", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 10); }},
      {"personnummer", [](Rng& r) { return run(r, kDigits, 6) + "-" + run(r, kDigits, 4); }},
      {"運転免許証番号", [](Rng& r) { return run(r, kDigits, 12); }},
      {"身份证号", [](Rng& r) { return run(r, kDigits, 17) + run(r, "0123456789X", 1); }},
      {"운전면허번호", [](Rng& r) { return run(r, kDigits, 2) + "-" + run(r, kDigits, 2) + "-" + run(r, kDigits, 6) + "-" + run(r, kDigits, 2); }},
      {"tax id", [](Rng& r) { return run(r, kDigits, 2) + "-" + run(r, kDigits, 7); }},
      // Passport numbers beside their words in each script.
      {"旅券番号", [](Rng& r) { return run(r, kUpper, 2) + run(r, kDigits, 7); }},
      {"パスポート番号", [](Rng& r) { return run(r, kUpper, 2) + run(r, kDigits, 7); }},
      {"मेरा पासपोर्ट नंबर", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 7); }},
      {"护照号码", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 8); }},
      {"여권번호", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 8); }},
      {"رقم جواز السفر", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 8); }},
      {"מספר דרכון", [](Rng& r) { return run(r, kDigits, 8); }},
      {"номер паспорта", [](Rng& r) { return run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 6); }},
      {"numer paszportu", [](Rng& r) { return run(r, kUpper, 2) + run(r, kDigits, 7); }},
      {"Reisepassnummer", [](Rng& r) { return run(r, "CFGHJK", 1) + run(r, "CFGHJKLMNPRTVWXYZ0123456789", 7) + run(r, kDigits, 1); }},
      {"Pasnummer", [](Rng& r) { return run(r, "NPRBX", 2) + run(r, kDigits, 1) + run(r, kUpper, 1) + run(r, kDigits, 2) + run(r, kUpper, 2) + run(r, kDigits, 1); }},
      {"số hộ chiếu", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 7); }},
      {"หนังสือเดินทาง", [](Rng& r) { return run(r, kUpper, 2) + run(r, kDigits, 7); }},
      // More countries' tax, health and licence numbers, in their shapes:
      // dotted, spaced in groups, letters and digits.
      {"CNPJ", [](Rng& r) { return run(r, kDigits, 2) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "/0001-" + run(r, kDigits, 2); }},
      {"RFC", [](Rng& r) { return run(r, kUpper, 4) + run(r, kDigits, 6) + run(r, kUpper, 2) + run(r, kDigits, 1); }},
      {"CURP", [](Rng& r) { return run(r, kUpper, 4) + run(r, kDigits, 6) + run(r, "HM", 1) + run(r, kUpper, 5) + run(r, kDigits, 2); }},
      {"PAN", [](Rng& r) { return run(r, kUpper, 5) + run(r, kDigits, 4) + run(r, kUpper, 1); }},
      {"RUT", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 1) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "-" + run(r, "0123456789K", 1); }},
      {"AHV", [](Rng& r) { return "756." + run(r, kDigits, 4) + "." + run(r, kDigits, 4) + "." + run(r, kDigits, 2); }},
      {"numéro de sécu", [](Rng& r) { return run(r, "12", 1) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 3) + " " + run(r, kDigits, 3) + " " + run(r, kDigits, 2); }},
      {"carte Vitale", [](Rng& r) { return run(r, "12", 1) + run(r, kDigits, 12) + " " + run(r, kDigits, 2); }},
      {"NHS number", [](Rng& r) { return run(r, kDigits, 3) + " " + run(r, kDigits, 3) + " " + run(r, kDigits, 4); }},
      {"Medicare", [](Rng& r) { return run(r, "23456", 1) + run(r, kDigits, 3) + " " + run(r, kDigits, 5) + " " + run(r, kDigits, 1); }},
      {"DVLA licence", [](Rng& r) { return run(r, kUpper, 5) + run(r, kDigits, 6) + run(r, kUpper, 2) + run(r, kDigits, 1) + run(r, kUpper, 2); }},
      {"Führerschein", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 3) + run(r, kUpper, 2) + run(r, kDigits, 5); }},
      {"patente", [](Rng& r) { return run(r, kUpper, 2) + run(r, kDigits, 7) + run(r, kUpper, 1); }},
      {"rijbewijs", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 9); }},
      {"permis de conduire", [](Rng& r) { return run(r, kDigits, 2) + run(r, kUpper, 2) + run(r, kDigits, 5); }},
      {"PESEL", [](Rng& r) { return run(r, kDigits, 11); }},
      {"My Number", [](Rng& r) { return run(r, kDigits, 4) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4); }},
      {"SIN", [](Rng& r) { return run(r, kDigits, 3) + "-" + run(r, kDigits, 3) + "-" + run(r, kDigits, 3); }},
      {"TFN", [](Rng& r) { return run(r, kDigits, 3) + " " + run(r, kDigits, 3) + " " + run(r, kDigits, 3); }},
      {"passport", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 7); }},
      // Latin America's person and tax numbers, and more countries'.
      {"Número de licencia de conducir", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 8); }},
      {"licencia de manejo", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 8); }},
      {"cédula de ciudadanía", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 9); }},
      {"NIT", [](Rng& r) { return run(r, "89", 1) + run(r, kDigits, 2) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "-" + run(r, kDigits, 1); }},
      {"RUC", [](Rng& r) { return "20" + run(r, kDigits, 9); }},
      {"CUIL", [](Rng& r) { return "20-" + run(r, kDigits, 8) + "-" + run(r, kDigits, 1); }},
      {"RG", [](Rng& r) { return run(r, kDigits, 2) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "-" + run(r, kDigits, 1); }},
      {"carteira de habilitação", [](Rng& r) { return run(r, kDigits, 11); }},
      {"OIB", [](Rng& r) { return run(r, kDigits, 11); }},
      {"JMBG", [](Rng& r) { return run(r, kDigits, 13); }},
      {"isikukood", [](Rng& r) { return run(r, "3456", 1) + run(r, kDigits, 10); }},
      {"kennitala", [](Rng& r) { return run(r, kDigits, 6) + "-" + run(r, kDigits, 4); }},
      {"C.C.", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 9); }},
      {"C.I.", [](Rng& r) { return run(r, "123456789", 1) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "-" + run(r, kDigits, 1); }},
      // Written with dots or spaces in groups, as a version's parts are.
      {"BSN", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 3) + "." + run(r, kDigits, 2) + "." + run(r, kDigits, 3); }},
      {"burgerservicenummer", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 2) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3); }},
      {"Rijksregisternummer", [](Rng& r) { return run(r, kDigits, 2) + "." + run(r, "01", 1) + run(r, "123456789", 1) + "." + run(r, "12", 1) + run(r, kDigits, 1) + "-" + run(r, kDigits, 3) + "." + run(r, kDigits, 2); }},
      {"PESEL", [](Rng& r) { return run(r, kDigits, 6) + " " + run(r, kDigits, 5); }},
      {"Steuernummer", [](Rng& r) { return run(r, kDigits, 3) + "/" + run(r, kDigits, 3) + "/" + run(r, kDigits, 5); }},
  };
  // Whose the number is or what it is for, said between the word and its
  // number in the table's languages; and the word for "number" after the
  // word, abbreviated.
  const std::vector<std::string> whose = {" of my grandmother", " for the bank form", " di nonna Pina", " da Júlia pro cadastro da farmácia",
                                          " de Léo", " von Oma Erna", " van opa Henk", " de María para el banco", " för mamma",
                                          " dla babci", " для мамы", " của bà", " ya bibi", " dari Ibu",
                                          " for the hotel check-in", " update for the online form"};
  const std::vector<std::string> numbers = {" no.", " No.", " Nr.", "-Nr.", " n°", " nº", " #", " number"};
  Failures f;
  uint64_t index = 6u << 20;
  // An aside in brackets after the word (a region, a holder), and "my"
  // before the word with the language's "is" after it.
  const std::vector<std::string> asides = {" (CDMX)", " (Ontario)", " (EU)", " (el nuevo)", " (Klasse B)", " (de la abuela)"};
  const std::vector<std::pair<std::string, std::string>> mine = {{"my ", " is "}, {"y mi ", " es "}, {"mein ", " ist "},
                                                                 {"o meu ", " é "}, {"mon ", " est "}, {"mijn ", " is "}};
  for (const Id& id : ids)
    for (int round = 0; round < 14; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string value = id.make(rng);
      std::string sep = one_of(rng, std::vector<std::string>{" ", ": ", " "});
      std::string word = id.word;
      const bool glued = static_cast<unsigned char>(word[0]) >= 0xE0;
      // Rounds 4 and 5 name whose it is, 6 and 7 add the word for "number".
      if (!word.ends_with(":") && !glued && (round == 4 || round == 5)) {
        word += one_of(rng, whose);
        sep = one_of(rng, std::vector<std::string>{": ", " : ", " "});
      }
      if (!word.ends_with(":") && !glued && (round == 6 || round == 7)) word += one_of(rng, numbers);
      if (!word.ends_with(":") && !glued && (round == 11 || round == 12)) {
        // The aside after the word, or after its word for "number".
        if (round == 12) word += one_of(rng, numbers);
        word += one_of(rng, asides);
        sep = one_of(rng, std::vector<std::string>{": ", " : ", " - ", " "});
      }
      std::string said = word + (word.ends_with(":") ? " " : sep) + value;
      if (round == 13) {
        if (glued || word.ends_with(":")) continue;
        const auto& [my, is] = one_of(rng, mine);
        said = my + word + is + value;
      }
      // Round 8 puts the number on the line below its word; rounds 9 and
      // 10 say it before the word. Said first, a number is known by its
      // shape alone: eight digits, or letters with three digits or more.
      const std::string bare = word.ends_with(":") ? word.substr(0, word.size() - 1) : word;
      if (round == 8) said = bare + ":\n" + std::string(between(rng, 0, 4), ' ') + value;
      if (round >= 9) {
        std::string digits;
        for (char c : value)
          if (c >= '0' && c <= '9') digits += c;
        if (digits.size() < 3 || bare.starts_with("मेरा")) continue;
        const std::string join = one_of(rng, std::vector<std::string>{" (", " – ", " is my ", ", ", " = "});
        said = value + join + bare + (join == " (" ? ")" : "");
      }
      const std::string text = prose(rng, between(rng, 0, 3)) + " " + said +
                               one_of(rng, std::vector<std::string>{"", ", expires 2029", "\n" + prose(rng, 2)});
      // Only the scrubbed roads: the standard level masks any long number.
      for (const Road& r : roads()) {
        const std::string out = r.out(text);
        std::string digits;
        for (char c : value)
          if (c >= '0' && c <= '9') digits += c;
        if (secret_forms::holds_word(out, value) || out.find(digits.substr(0, 7)) != std::string::npos)
          f.add(seed, id.word, r.name, text, out, "kept \"" + value + "\"");
      }
    }
  // Whose it is, a colon, then the word for its number before the number;
  // another number so named after whose document it is stays.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::string>>{
           {"Passeport de Tom : n° 27AB91846, valable jusqu'en 2030", "27AB91846"},
           {"Passport of Mia: no. 5538 17264 for the visa", "5538 17264"},
           {"Reisepass von Lena: Nr. C4HK72P19, bis 2032", "C4HK72P19"},
           {"Pasaporte de Inés: nº PAD615402", "PAD615402"}})
    check_secret(f, 0, "whose, colon, number's word", text, {value});
  // Turkey's abbreviation of its identity number after another field's
  // name, and Quebec's social insurance number, whose "NAS" names a
  // storage box too: nine digits that pass the check.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::string>>{
           {"Hesap no / TCKN: 52871046390", "52871046390"},
           {"TCKN 61930278154, doğum yeri İzmir", "61930278154"},
           {"NAS pour la paie : 130 692 544", "130 692 544"},
           {"Mon NAS est le 277158309, ne le donne à personne", "277158309"},
           {"NAS: 562-049-171", "562-049-171"}})
    check_secret(f, 0, "abbreviated word", text, {value});
  // Said first, then Hebrew's or Arabic's "this is" or "it is" and the
  // document's words.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::string>>{
           {"027364815 זה מספר תעודת הזהות של אבא, לטופס של הבנק", "027364815"},
           {"318204957 היא תעודת הזהות שלה", "318204957"},
           {"2849301756 هو رقم الهوية الخاص بي", "2849301756"}})
    check_secret(f, 0, "said first, this is", text, {value});
  for (const std::string keep : {"Passeport de Tom : n° de dossier 2024-118", "Passeport de Tom : n° 3 sur la liste",
                                 "NAS: 192.168.1.20", "le NAS Synology DS220+ a 2 disques de 4 To",
                                 "Lucas: mand me even het wachtwoord van de NAS"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  EXPECT_EQ(f.count, 0);
}

// Identity numbers written in the digits of other scripts (Arabic-Indic,
// Persian, Devanagari, Bengali, full-width) beside their words.
TEST(SecretGrammarProperty, IdentityNumbersInOtherScriptsDigitsAreWithheldOnEveryRoad) {
  const std::vector<std::vector<std::string>> scripts = {
      {"٠", "١", "٢", "٣", "٤", "٥", "٦", "٧", "٨", "٩"}, {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"},
      {"०", "१", "२", "३", "४", "५", "६", "७", "८", "९"}, {"০", "১", "২", "৩", "৪", "৫", "৬", "৭", "৮", "৯"},
      {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"}};
  const std::vector<std::string> words = {"رقم الهوية:", "کد ملی:", "マイナンバー：", "आधार नंबर:", "জাতীয় পরিচয়পত্র নম্বর:", "身份证号",
                                          "CPF", "PESEL", "NHS number", "tessera sanitaria"};
  Failures f;
  uint64_t index = 10u << 20;
  for (const std::string& word : words)
    for (const auto& digits : scripts) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::string value, head;
      const size_t groups = between(rng, 1, 3);
      for (size_t g = 0; g < groups; ++g) {
        if (g) value += " ";
        for (size_t i = 0, n = groups == 1 ? 10 : 4; i < n; ++i) value += digits[between(rng, 0, 9)];
      }
      for (size_t i = 0, at = 0; i < 4; ++i) {
        const size_t n = static_cast<unsigned char>(value[at]) >= 0xF0 ? 4 : static_cast<unsigned char>(value[at]) >= 0xE0 ? 3 : 2;
        head += value.substr(at, n);
        at += n;
      }
      const std::string text = prose(rng, between(rng, 0, 3)) + " " + word + (word.ends_with("：") ? "" : " ") + value;
      for (const Road& r : roads()) {
        const std::string out = r.out(text);
        if (out.find(head) != std::string::npos) f.add(seed, word, r.name, text, out, "kept \"" + head + "\"");
      }
    }
  EXPECT_EQ(f.count, 0);
}

// A document's series and number named together and given as one run,
// the document named before the words or after them, and an identity
// card's number after its word with more of the line after it.
TEST(SecretGrammarProperty, ADocumentsSeriesAndNumberGivenTogetherAreWithheldOnEveryRoad) {
  const std::vector<std::string> leads = {"Паспорт: серия и номер ", "паспорт РФ, серия и номер ", "серия и номер паспорта ",
                                          "Паспорт громадянина: серія та номер ", "Dowód osobisty: seria i numer ",
                                          "seria i numer dowodu osobistego ", "Buletin: seria și numărul ",
                                          "Číslo občanského průkazu ", "rodné číslo a číslo OP: ", "Občiansky preukaz: "};
  const std::vector<std::function<std::string(Rng&)>> shapes = {
      [](Rng& r) { return run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 6); },
      [](Rng& r) { return run(r, kDigits, 4) + " " + run(r, kDigits, 6); },
      [](Rng& r) { return run(r, kUpper, 2) + " " + run(r, kDigits, 6); },
      [](Rng& r) { return one_of(r, std::vector<std::string>{"КМ", "АВ", "ЕК"}) + " " + run(r, kDigits, 6); },
      [](Rng& r) { return run(r, kUpper, 3) + run(r, kDigits, 6); }};
  Failures f;
  uint64_t index = 48u << 20;
  for (const std::string& lead : leads)
    for (const auto& make : shapes) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string value = make(rng);
      // The identity card's number after its word is a number of its own
      // shape: letters or digits run together.
      if (lead.find("eria") == std::string::npos && lead.find("ерія") == std::string::npos && lead.find("ерия") == std::string::npos &&
          value.find(' ') != std::string::npos)
        continue;
      check_secret(f, seed, lead, prose(rng, 2) + "\n" + lead + value +
                                      one_of(rng, std::vector<std::string>{"", ", выдан ОВД 14.03.2012", " (platnost do 2031)", ", wydany 2019"}),
                   {value});
    }
  // A ticket's or an invoice's series and number stay.
  for (const std::string keep : {"série et numéro du billet 12 34 567890", "serie y número de factura A 1234567",
                                 "Rechnung Serie und Nummer RE 2024001"})
    check_stays(f, 0, "stays", keep, keep, true);
  EXPECT_EQ(f.count, 0);
}

// Identity numbers set as a setting's value or in a table's column whose
// heading names the document, in each format.
// A code or a PIN written in another script's digits, after its word and
// a join, is withheld as its twin in ASCII digits is.
TEST(SecretGrammarProperty, CodesInOtherScriptsDigitsAreWithheldOnEveryRoad) {
  const std::vector<std::vector<std::string>> scripts = {
      {"٠", "١", "٢", "٣", "٤", "٥", "٦", "٧", "٨", "٩"}, {"०", "१", "२", "३", "४", "५", "६", "७", "८", "९"},
      {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"}, {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"},
      {"০", "১", "২", "৩", "৪", "৫", "৬", "৭", "৮", "৯"}};
  Failures f;
  uint64_t index = 47u << 20;
  // In the word's own language too, with a colon, with the word for what
  // the code is for, or after a one-time code's word and "is".
  for (const std::string lead : {"PIN: ", "the code is ", "Code: ", "my PIN is ", "Your OTP is ", "رمز التحقق: ",
                                 "الرمز السري للبطاقة ", "رمز عبور کارت: ", "پین کارت: ", "رمز دوم کارت ", "رمز اینترنتی: ", "पिन: ", "ओटीपी ", "暗証番号は"})
    for (const auto& digits : scripts) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::string value;
      for (size_t i = 0, n = between(rng, 4, 6); i < n; ++i) value += digits[between(rng, 1, 9)];
      check_secret(f, seed, lead, prose(rng, 2) + " " + lead + value + one_of(rng, std::vector<std::string>{"", ".", " ok"}), {value});
    }
  // A code's word that names a place or a status keeps its digits in any
  // script, as it does ASCII ones.
  for (const std::string keep : {"zip code: ٩٤١٠٧", "error code ४०४००", "the ISO code is ۳۶۴"})
    check_stays(f, 0, "stays", keep, keep, true);
  EXPECT_EQ(f.count, 0);
}

TEST(SecretGrammarProperty, IdentityNumbersInSettingsAndTablesAreWithheldOnEveryRoad) {
  const std::vector<std::pair<std::string, std::function<std::string(Rng&)>>> ids = {
      {"cpf", [](Rng& r) { return run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "-" + run(r, kDigits, 2); }},
      {"codice_fiscale", [](Rng& r) { return run(r, kUpper, 6) + run(r, kDigits, 2) + run(r, kUpper, 1) + run(r, kDigits, 2) + run(r, kUpper, 1) + run(r, kDigits, 3) + run(r, kUpper, 1); }},
      {"passport_number", [](Rng& r) { return run(r, kUpper, 2) + run(r, kDigits, 7); }},
      {"passportNumber", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 8); }},
      {"nhs_number", [](Rng& r) { return run(r, kDigits, 3) + " " + run(r, kDigits, 3) + " " + run(r, kDigits, 4); }},
      {"Steuer-ID", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 10); }},
      {"PESEL", [](Rng& r) { return run(r, kDigits, 11); }},
      {"tax_id", [](Rng& r) { return run(r, kDigits, 2) + "-" + run(r, kDigits, 7); }},
      {"ssn", [](Rng& r) { return run(r, "1234567", 1) + run(r, kDigits, 2) + "-" + run(r, kDigits, 2) + "-" + run(r, kDigits, 4); }},
      {"DNI", [](Rng& r) { return run(r, kDigits, 8) + run(r, kUpper, 1); }},
      {"Reisepass", [](Rng& r) { return run(r, "CFGHJK", 1) + run(r, kDigits, 4) + run(r, kUpper, 4); }},
      {"numéro de sécu", [](Rng& r) { return run(r, "12", 1) + run(r, kDigits, 12) + " " + run(r, kDigits, 2); }},
  };
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&, const std::string&)>>> formats = {
      {"JSON", [](const std::string& k, const std::string& v) { return "{\"name\": \"Ana\", \"" + k + "\": \"" + v + "\"}"; }},
      {"YAML", [](const std::string& k, const std::string& v) { return "person:\n  name: Ana\n  " + k + ": " + v + "\n"; }},
      {"INI", [](const std::string& k, const std::string& v) { return "[person]\nname=Ana\n" + k + "=" + v + "\n"; }},
      {"markdown table", [](const std::string& k, const std::string& v) {
         return "| Name | " + k + " | City |\n|---|---|---|\n| Ana | " + v + " | Lisboa |\n| Bo | n/a | Porto |";
       }},
      {"CSV", [](const std::string& k, const std::string& v) { return "name," + k + ",city\nAna," + v + ",Lisboa\n"; }},
  };
  Failures f;
  uint64_t index = 9u << 20;
  for (const auto& [name, write] : formats)
    for (const auto& [key, make] : ids) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string value = make(rng);
      check_secret(f, seed, std::string(name) + " × " + key, prose(rng, 3) + "\n" + write(key, value), {value});
    }
  EXPECT_EQ(f.count, 0);
}

// Ordinary text beside an identity word (a date, a year, a page, a
// count, a price), with words between as a person says them, stays on
// every road.
TEST(SecretGrammarProperty, OrdinaryNumbersBesideIdentityWordsStayOnEveryRoad) {
  const std::vector<std::string> words = {"passport", "Reisepass", "NHS number", "CPF", "codice fiscale", "carte Vitale",
                                          "DVLA licence", "driving licence", "Führerschein", "tessera sanitaria",
                                          "numéro de sécu", "PESEL", "DNI", "BSN", "Medicare", "PAN", "SSN"};
  const std::vector<std::string> after = {" expires 2031", " of Ana expires in 2031", " renewed on 12.05.2031",
                                          " di Marco scade il 31/12/2029", " de Léo mise à jour le 2026-03-15",
                                          ", see page 3", " photo costs 15 euros", " for the kids, 2 copies",
                                          " da Ana vence 12/05/2031", " appointment at 10:30 on 14.06.2026",
                                          " form, section 4", " office opens at 9", " (renewed): 12.05.2031",
                                          " (Ana) expires in 2031", " (vence 2029)", " app 2.14.3 is out"};
  // Another number named between the word and it (a phone, a postcode):
  // the export's masking of long numbers takes these, but no scrub does.
  const std::vector<std::string> other = {" da Ana e o CEP 01310100", " help line 03001222000", " de Ana, teléfono 612345678",
                                          " office, call 020 7946 0958", " von Lea, Bestellung 88123456"};
  // Or said before the word: a phone with its country's or area's code,
  // a date run together.
  const std::vector<std::string> other_before = {"+44 20 7946 0958 – ", "(020) 7946 0958 – ", "20260315 – ", "call 0612345678 - "};
  // And before the word: a year, a date, a room, a price.
  const std::vector<std::string> before = {"2031 is the ", "12.05.2031 – ", "room 4021 (", "15 euros for the ", "on 2026-03-15 the "};
  Failures f;
  uint64_t index = 8u << 20;
  // Each identity word with each piece of text, after it or before it, on
  // `all` the roads or only those that mask no long number.
  auto stays = [&](const std::vector<std::string>& pieces, bool after_word, bool all) {
    for (const std::string& word : words)
      for (const std::string& piece : pieces) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        const std::string line = after_word ? word + piece : piece + word + (piece.ends_with("(") ? ")" : "");
        const std::string text = prose(rng, between(rng, 0, 3)) + " " + line +
                                 (all ? one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 2)}) : "");
        for (size_t r = 0; r < (all ? roads().size() : 2); ++r) {
          const std::string out = roads()[r].out(text);
          if (out.find(line) == std::string::npos) f.add(seed, word, roads()[r].name, text, out, "changed \"" + line + "\"");
        }
      }
  };
  stays(after, true, true);
  stays(other, true, false);
  stays(other_before, false, false);
  stays(before, false, true);
  // A mail's "c.c." names no identity document; nor does a short word in
  // small letters that a comma ends ("Nie," is Polish for "no").
  check_stays(f, 0, "c.c.", "c.c. the team on 12345678 and Ana", "12345678", true);
  // Nor, before digits alone, one that is a word of a sentence too.
  for (const std::string keep : {"Nie, to chyba 600123456", "Sin, embargo 48213657 personas", "Tin, the total was 48213657",
                                 "nie to chyba 600123456", "Nie wiem, zadzwoń 600123456", "sin 48213657 personas"})
    check_stays(f, 0, "sentence's word", keep, keep, true);
  // The same word before a number with its letters, or after a sign, is
  // the document's.
  check_secret(f, 0, "nie", "y mi nie es X1234567L", {"X1234567L"});
  check_secret(f, 0, "nie", "nie: 48213657", {"48213657"});
  // A date alone after the document's word, or in the field below its
  // appointment's label, is when.
  for (const std::string keep : {"Passport: 2027/03/18", "Reisepass: 18.03.2027", "CPF: 18-03-2027",
                                 "موعد تجديد جواز السفر\nالتاريخ: 2027/03/18\nالوقت: 09:30",
                                 "Passport renewal appointment\nDate: 2027/03/18"})
    check_stays(f, 0, "date", keep, keep, true);
  EXPECT_EQ(f.count, 0);
}

// A password word, perhaps in its definite form, with what it is for and
// the language's "is called" ("lösenordet till förrådet heter X", "das
// WLAN-Passwort heißt X", "пароль от wifi называется X").
TEST(SecretGrammarProperty, EveryLanguagesIsCalledJoinsItsWordAndValue) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> called = {
      {"en", {"is called", "reads"}},      {"de", {"heißt", "lautet"}},      {"fr", {"s'appelle", "s’appelle"}},
      {"es", {"se llama"}},                {"pt", {"chama-se", "se chama"}}, {"it", {"si chiama"}},
      {"nl", {"heet", "luidt"}},           {"sv", {"heter", "lyder"}},       {"da", {"hedder", "lyder"}},
      {"no", {"heter"}},                   {"fi", {"on"}},                   {"pl", {"nazywa się", "brzmi"}},
      {"cs", {"se jmenuje", "zní"}},       {"ru", {"называется"}},           {"uk", {"називається"}},
      {"el", {"λέγεται"}},                 {"ro", {"se numește"}},           {"id", {"adalah", "namanya"}},
      {"vi", {"là", "tên là"}},            {"ar", {"هي", "اسمها"}},          {"he", {"היא", "נקראת"}},
  };
  // Definite and inflected forms beside the table's own words.
  const std::map<std::string, std::vector<std::string>> more_words = {
      {"sv", {"lösenordet"}}, {"da", {"adgangskoden"}}, {"no", {"passordet"}},
      {"de", {"Passwortes"}},          {"id", {"kata sandinya"}},        {"ar", {"كلمة سر", "كلمة مرور"}}};
  const std::vector<std::string> things = {"", "wifi", "förrådet", "Netflix", "office"};
  Failures f;
  uint64_t index = 8u << 20;
  for (const auto& [name, words_is] : called) {
    const Language& lang = language(name);
    std::vector<std::string> words = lang.password;
    if (auto it = more_words.find(name); it != more_words.end()) words.insert(words.end(), it->second.begin(), it->second.end());
    const size_t codes = words.size();
    // A code's word, in its definite form where the language has one, takes digits.
    words.insert(words.end(), lang.pin.begin(), lang.pin.end());
    if (name == "sv" || name == "da" || name == "no") words.push_back("koden");
    for (size_t w = 0; w < words.size(); ++w)
      for (const std::string& is : words_is) {
        const std::string& word = words[w];
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        const Value v = make_value(rng, w < codes ? Shape::mixed : Shape::digits, lang);
        const std::string thing = one_of(rng, things);
        const std::string for_thing = thing.empty() || lang.for_thing.empty()
                                          ? ""
                                          : " " + lang.for_thing.substr(0, lang.for_thing.find(' ')) + " " + thing;
        const std::string text = prose(rng, between(rng, 0, 3)) + ". " + word + for_thing + " " + is + " " + v.text +
                                 one_of(rng, std::vector<std::string>{"", " (capital K)", "\n" + prose(rng, 2)});
        check_secret(f, seed, name + " \"" + word + "\" × " + is, text, v.pieces);
      }
  }
  EXPECT_EQ(f.count, 0);
}

// A value of words and digits joined by hyphens ("Gk2-Vorm9-tz").
std::string hyphened(Rng& rng) {
  return run(rng, kUpper, 1) + run(rng, kLower, 1) + run(rng, kDigits, 1) + "-" + run(rng, kUpper, 1) +
         run(rng, kLower, between(rng, 2, 4)) + run(rng, kDigits, 1) + "-" + run(rng, kLower, 2);
}

// A preposition and an article written as one word between a password
// word and its join ("fürs NAS", "au bureau", "nel router", "pelo site"),
// and the verbs a language says how a secret reads or what it was set to
// with ("lautet", "goes", "is set to", "fica"), beside its plain "is".
// The same verbs said of what happens to a password stay.
TEST(SecretGrammarProperty, AContractedForTheAndAVerbOfHowItReadsJoinAWordToItsValue) {
  struct Contracted {
    const char* lang;
    std::vector<std::string> words, fors, verbs;
  };
  const std::vector<Contracted> table = {
      {"de", {"Das Passwort", "Kennwort", "die PIN"}, {"fürs NAS", "für's WLAN", "zum Router", "zur FritzBox", "vom Büro",
        "beim Laptop", "im Keller", "übers Gastnetz"}, {"lautet", "ist", "heißt", "wurde geändert in"}},
      {"fr", {"le mot de passe", "le code"}, {"au bureau", "aux comptes de Léa", "du wifi", "de l'alarme", "d'accès au NAS"},
       {"est", "devient", "a été changé en"}},
      {"es", {"la contraseña", "la clave"}, {"al portátil", "del router", "de la oficina"}, {"es", "pasa a ser", "se cambió a"}},
      {"pt", {"a senha", "a palavra-passe"}, {"do router", "da rede", "ao portal", "pelo site", "no escritório", "na casa"},
       {"é", "fica", "mudou para"}},
      {"it", {"la password", "il codice"}, {"nel router", "al portatile", "dell'ufficio", "della mail", "sul NAS", "dal modem"},
       {"è", "diventa", "è stata cambiata in"}},
      {"ca", {"la contrasenya"}, {"pel wifi", "del wifi", "al portàtil", "dels comptes"}, {"és"}},
      {"gl", {"o contrasinal"}, {"do wifi", "da rede", "polo portal"}, {"é"}},
      {"nl", {"het wachtwoord"}, {"voor de NAS", "van het kantoor"}, {"is", "luidt", "is veranderd in", "wordt"}},
      {"en", {"the password", "the PIN"}, {"for the NAS", "to the office", "of the router"},
       {"goes", "reads", "is set to", "was changed to", "has been set to"}},
      {"sv", {"lösenordet"}, {"till routern"}, {"är", "blir", "ändrades till"}},
      {"pl", {"hasło"}, {"do routera"}, {"to", "brzmi", "zmieniono na"}},
      {"ru", {"пароль"}, {"от роутера"}, {"это", "звучит", "изменили на"}},
  };
  Failures f;
  uint64_t index = 23u << 20;
  for (const Contracted& c : table)
    for (const std::string& word : c.words)
      for (const std::string& for_thing : c.fors)
        for (const std::string& verb : c.verbs) {
          const uint64_t seed = case_seed(kRunSeed, index++);
          Rng rng(seed);
          const bool pin = word.find("PIN") != std::string::npos || word.find("cod") != std::string::npos;
          const std::string value = pin ? make_value(rng, Shape::digits, language("en")).text
                                        : between(rng, 0, 1) ? hyphened(rng)
                                                             : make_value(rng, Shape::mixed, language("en")).text;
          const std::string text = prose(rng, between(rng, 0, 2)) + ". " + word + " " + for_thing + " " + verb + " " +
                                   value + one_of(rng, std::vector<std::string>{"", ".", " " + prose(rng, 2), "\n" + prose(rng, 2)});
          check_secret(f, seed, std::string(c.lang) + " \"" + word + " " + for_thing + " " + verb + "\"", text, {value});
        }
  // Scripts without spaces glue the verb of what it was changed or set to
  // to the word ("密码改成", "密碼改為", "รหัสผ่านเปลี่ยนเป็น").
  // So do the particle of a change done ("改成了"), a comma and the object
  // particle before the value ("暗証番号、", "暗証番号を…に変えた").
  for (const std::string word : {"密码", "密碼", "VPN密码", "รหัสผ่าน", "暗証番号"})
    for (const std::string verb : {"改成", "改为", "改為", "换成", "设为", "เปลี่ยนเป็น", "改成了", "换成了", "、", "，", "を"}) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string value = make_value(rng, Shape::mixed, language("en")).text;
      const std::string text = one_of(rng, std::vector<std::string>{"", "公司", "老王："}) + word + verb +
                               one_of(rng, std::vector<std::string>{"", " "}) + value +
                               one_of(rng, std::vector<std::string>{"", " 了", "了，记一下", "\n好的"});
      check_secret(f, seed, "glued \"" + word + verb + "\"", text, {value});
    }
  // Or the change said in full, then a colon or an arrow before the value.
  for (const std::string word : {"社内VPNのパスワード", "パスワード", "密码", "密碼"})
    for (const std::string done : {"変えました→ ", "変更しました：", "変えた: ", "改了→", "换了: ", "更新了 => "}) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string value = make_value(rng, Shape::mixed, language("en")).text;
      check_secret(f, seed, "glued \"" + word + done + "\"", word + done + value + one_of(rng, std::vector<std::string>{"", " です。明日から", "，记一下"}), {value});
    }
  for (const std::string keep : {"パスワード変更の手順→ 設定画面を開く", "パスワード変えました→ 明日から使えます",
                                 "密码规则：至少8位", "密码改了→ 见邮件", "暗号化方式: WPA2-PSK"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  // The "is" with the article a number takes ("est le", "es el"), before
  // a code whole or in groups.
  uint64_t article_index = (23u << 20) + (1u << 16);
  for (const std::string word : {"Votre code d'accès", "Le PIN de la carte", "Tu código de acceso", "El PIN del portal",
                                 "O seu código de acesso", "Il codice di accesso"})
    for (const std::string verb : {"est le", "es el", "é o", "è il"}) {
      const uint64_t seed = case_seed(kRunSeed, article_index++);
      Rng rng(seed);
      const std::string digits = make_value(rng, Shape::digits, language("en")).text;
      const std::string value = between(rng, 0, 1) && digits.size() >= 6 ? digits.substr(0, 3) + " " + digits.substr(3) : digits;
      const std::string text = word + " " + verb + " " + value + one_of(rng, std::vector<std::string>{"", ".", ", " + prose(rng, 2)});
      check_secret(f, seed, "\"" + word + " " + verb + "\"", text, {value});
    }
  for (const std::string keep : {"het wachtwoord gaat verloren", "la contraseña queda guardada en el navegador",
                                 "密码改成功了", "密码改成了新的", "密碼改為每月更新", "パスワード、忘れた",
                                 "パスワードを変更した", "密码，我忘了", "暗証番号を忘れたので再発行",
                                 "the password goes away after a week", "the password was changed to something longer",
                                 "Das Passwort fürs WLAN ist falsch", "la password del wifi è sbagliata",
                                 "a senha do banco fica salva no app", "lösenordet blir fel ibland",
                                 "el código al final de la página es importante", "Die PIN wird 2025 geändert",
                                 "the code was changed to 2024 last week", "Le code est le même que l'an dernier",
                                 "Mon mot de passe est le prénom de ma fille", "El PIN es el mismo que el de la tarjeta",
                                 "la password è il nome del gatto"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  EXPECT_EQ(f.count, 0);
}

// A password written in letters beyond ASCII: a word of one script with a
// capital, digits and perhaps a sign ("ЗелёныйКот_77", "Jabłko$Srebro64").
Value letters_value(Rng& rng) {
  static const std::vector<std::pair<std::string, std::string>> kWords = {
      {"Зелёный", "Кот"}, {"Jabłko", "Srebro"}, {"Ελιά", "Θάλασσα"}, {"Çiçek", "Ağaç"}, {"Őszi", "Körte"},
      {"Mèo", "Đêm"},     {"Синий", "Дом"},     {"Fjäril", "Ö"},     {"Žaba", "Řeka"}, {"Pingüino", "Ñu"}};
  const auto& [a, b] = one_of(rng, kWords);
  const std::string v = a + b + std::string(1, "_$#!&"[between(rng, 0, 4)]) + run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 1, 3));
  return {v, {v}};
}

// Between a word and its value, a word of when it holds ("heet
// tegenwoordig", "brzmi teraz", "ist jetzt", "теперь"), beside the
// language's "is" or in its place; whose the secret is, said as belonging
// or in a relative clause ("الخاصة بالراوتر", "that I use for the bank");
// and what it is for followed by a bare space where the value has a
// password's own shape ("пароль от госуслуг ЗелёныйКот_77"). Values in
// ASCII and in the letters of other scripts.
TEST(SecretGrammarProperty, WhenASecretHoldsAndWhoseItIsMayStandBetweenItsWordAndValue) {
  const std::map<std::string, std::vector<std::string>> now = {
      {"en", {"now", "currently", "still", "again", "from today"}}, {"de", {"jetzt", "derzeit", "immer noch", "ab heute"}},
      {"fr", {"maintenant", "désormais", "actuellement"}},          {"es", {"ahora", "actualmente", "todavía"}},
      {"pt", {"agora", "atualmente", "ainda"}},                     {"it", {"ora", "adesso", "ancora"}},
      {"nl", {"tegenwoordig", "nu", "nog steeds"}},                 {"sv", {"nu", "fortfarande", "numera"}},
      {"da", {"nu", "stadig"}},                                     {"no", {"nå", "fortsatt"}},
      {"fi", {"nyt", "nykyään"}},                                   {"pl", {"teraz", "obecnie", "nadal"}},
      {"cs", {"teď", "nyní", "stále"}},                             {"ru", {"теперь", "сейчас"}},
      {"uk", {"тепер", "зараз"}},                                   {"el", {"τώρα", "πλέον"}},
      {"tr", {"artık", "şimdi"}},                                   {"hu", {"most", "jelenleg"}},
      {"ro", {"acum", "încă"}},                                     {"id", {"sekarang", "kini"}},
      {"ms", {"sekarang"}},                                         {"vi", {"bây giờ"}},
      {"ar", {"الآن", "حاليا"}},                                    {"he", {"עכשיו", "כעת"}},
      {"fa", {"اکنون"}},                                            {"hr", {"sada"}},
      {"sl", {"zdaj"}},                                             {"bg", {"сега"}},
      {"lt", {"dabar"}},                                            {"lv", {"tagad"}},
      {"et", {"nüüd"}},                                             {"is", {"nú"}},
      {"sq", {"tani"}},                                             {"ka", {"ახლა"}},
      {"hy", {"հիմա"}},                                             {"cy", {"nawr"}},
      {"af", {"nou"}},                                              {"sw", {"sasa"}},
      // Scripts without spaces: before their "is" or after it.
      {"zh", {"现在", "目前"}},                                     {"ja", {"今"}},
      {"ko", {"이제", "지금"}},                                     {"th", {"ตอนนี้"}},
  };
  // Whose it is: "<word> <phrase> <is> <value>".
  const std::vector<std::pair<std::string, std::vector<std::string>>> whose = {
      {"en", {"belonging to the bank", "that I use for the bank", "of the office"}},
      {"de", {"vom Router", "des Routers", ", das ich für den Router nutze,"}},
      {"fr", {"de la banque", "que j'utilise pour la banque"}},
      {"es", {"de la oficina", "que uso para el banco"}},
      {"pt", {"do escritório", "que uso para o banco"}},
      {"it", {"della banca", "che uso per la banca"}},
      {"nl", {"van de NAS", "die ik voor de bank gebruik"}},
      {"sv", {"till banken", "som jag använder till banken"}},
      {"pl", {"do bankowości", "który używam do banku"}},
      {"ru", {"от госуслуг", "которым я пользуюсь для банка"}},
      {"ar", {"الخاصة بالراوتر", "الخاص بالبنك"}},
      {"he", {"של הראוטר"}},
      {"id", {"yang saya pakai untuk bank"}},
      {"vi", {"mà tôi dùng cho ngân hàng"}},
      {"th", {"ของเราเตอร์", "สำหรับธนาคาร"}},
  };
  Failures f;
  uint64_t index = 20u << 20;
  int cases = 0;
  auto value = [&](Rng& rng, const Language& lang) {
    return between(rng, 0, 1) && !lang.glued ? letters_value(rng) : make_value(rng, Shape::mixed, lang);
  };
  for (const auto& [name, adverbs] : now) {
    const Language& lang = language(name);
    for (const std::string& word : lang.password)
      for (const std::string& adverb : adverbs)
        for (int form = 0; form < 2; ++form) {
          const uint64_t seed = case_seed(kRunSeed, index++);
          Rng rng(seed);
          // "is" then when, or when alone (no "is" said: a password's shape).
          if (form == 0 && lang.is.empty()) continue;
          // A script without spaces writes its password in ASCII.
          const Value v = lang.glued ? make_value(rng, Shape::mixed, lang) : form == 0 ? value(rng, lang) : letters_value(rng);
          const std::string join = lang.glued ? (form == 0 ? adverb + lang.is : lang.is + adverb + " ")
                                   : form == 0 ? " " + lang.is + " " + adverb + " "
                                               : " " + adverb + " ";
          const std::string text = prose(rng, between(rng, 0, 3)) + ". " + word + join + v.text +
                                   one_of(rng, std::vector<std::string>{"", ", " + prose(rng, 2), " " + prose(rng, 2), "\n" + prose(rng, 2)});
          check_secret(f, seed, name + " "" + word + """ + join, text, v.pieces);
          ++cases;
        }
  }
  for (const auto& [name, phrases] : whose) {
    const Language& lang = language(name);
    for (const std::string& word : lang.password)
      for (const std::string& phrase : phrases)
        for (int form = 0; form < 3; ++form) {
          // Or its "is" and when it holds, then a colon ("ist jetzt: …").
          if (form == 2 && (lang.glued || lang.is.empty() || !now.contains(name))) continue;
          const uint64_t seed = case_seed(kRunSeed, index++);
          Rng rng(seed);
          const Value v = value(rng, lang);
          const std::string between_words = phrase.starts_with(",") || lang.glued ? phrase : " " + phrase;
          // With the language's "is", or a bare space before a password's
          // shape; a script without spaces writes its "is" glued, and its
          // password in ASCII.
          const std::string join = form == 2      ? " " + lang.is + " " + one_of(rng, now.at(name)) + one_of(rng, std::vector<std::string>{": ", " : "})
                                   : lang.glued ? (form == 0 ? lang.is : lang.is + " ")
                                   : form == 0 && !lang.is.empty() ? " " + lang.is + " "
                                                                   : " ";
          const Value w = join == " " ? letters_value(rng) : v;
          const std::string text = prose(rng, between(rng, 0, 3)) + ". " + word + between_words + join + w.text +
                                   one_of(rng, std::vector<std::string>{"", " " + prose(rng, 3), "\n" + prose(rng, 2)});
          check_secret(f, seed, name + " "" + word + """ + between_words + join, text, w.pieces);
          ++cases;
        }
  }
  RecordProperty("cases", cases);
  EXPECT_EQ(f.count, 0);
}

// A question about a secret, whatever stands between its word and its
// question mark and whichever comes first, answered by a speaker on the
// next line with the value alone.
TEST(SecretGrammarProperty, AQuestionAboutASecretIsAnsweredOnTheNextLineInAnyWordOrder) {
  // What may stand before the word and after it in the question.
  const std::vector<std::string> before = {"", "hey, what's the ", "ما هي ", "Lan: ", "do you know the "};
  const std::vector<std::string> after = {" wifi nhà mình", " الواي فاي في المكتب", " for the office again", " im Büro",
                                          " of the shared account", ""};
  // A reply is led by a speaker, or by a dash of any length, a quoting
  // sign or an arrow.
  const std::vector<std::string> speakers = {"Minh: ", "عمر: ", "[10:02] Bob: ", "", "> ", "Ann Lee: ",
                                             "— ",     "– ",   "- ",            "→ ", "-> ", "—"};
  const std::vector<std::string> marks = {"?", " ?", "？", "؟", " là gì vậy?", "?!", "?”", "?\""};
  Failures f;
  uint64_t index = 9u << 20;
  for (const Language& lang : languages())
    for (int sense = 0; sense < 2; ++sense)
      for (const std::string& word : sense ? lang.pin : lang.password)
        for (int round = 0; round < 3; ++round) {
          const uint64_t seed = case_seed(kRunSeed, index++);
          Rng rng(seed);
          const Value v = make_value(rng, sense ? Shape::digits : Shape::mixed, lang);
          std::string mark = one_of(rng, marks);
          if (mark == "?!") mark = lang.name == std::string("el") ? ";" : "?";
          // Languages that ask with a particle and no mark.
          if (round == 2 && lang.name == std::string("zh")) mark = "吗";
          if (round == 2 && lang.name == std::string("ja")) mark = "は何ですか";
          // What was asked in quotation marks, its mark inside them.
          const std::string open = mark.ends_with("”") ? "“" : mark.ends_with("\"") ? "\"" : "";
          const std::string question = open + one_of(rng, before) + word + (lang.glued ? "" : one_of(rng, after)) + mark;
          const std::string text = prose(rng, between(rng, 0, 2)) + "\n" + question + "\n" +
                                   std::string(between(rng, 0, 1), '\n') + one_of(rng, speakers) + v.text +
                                   one_of(rng, std::vector<std::string>{"", "\n" + prose(rng, 3)});
          check_secret(f, seed, std::string(lang.name) + " \"" + word + "\" asked", text, v.pieces);
        }
  // A reply that holds no value of the secret's shape stays.
  for (const std::string keep : {"What's the wifi password?\n- check the router", "Do you remember the door code?\n— no, ask Ann",
                                 "Which password manager do you use?\n- Bitwarden", "¿cuál es la clave?\n— la de siempre"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  EXPECT_EQ(f.count, 0);
}

// One secret given in two parts, its word only with the first: the part
// named alone on the next line (or in the next note) with a password's
// mixed value, and a code's part after the code word and what it opens.
TEST(SecretGrammarProperty, ASecretInPartsIsWithheldWhereOnlyTheFirstPartNamesIt) {
  const std::vector<std::tuple<std::string, std::string, std::string>> parts = {
      {"en", "first half", "second half"},          {"de", "erste Hälfte", "zweite Hälfte"},
      {"fr", "première moitié", "seconde moitié"},   {"es", "primera parte", "segunda parte"},
      {"pt", "primeira parte", "segunda parte"},     {"it", "prima parte", "seconda parte"},
      {"nl", "eerste helft", "tweede helft"},        {"sv", "första halvan", "andra halvan"},
      {"pl", "pierwsza połowa", "druga połowa"},     {"cs", "první polovina", "druhá polovina"},
      {"ru", "первая половина", "вторая половина"},  {"tr", "ilk yarısı", "ikinci yarısı"},
      {"vi", "nửa đầu", "nửa sau"},                  {"ar", "الجزء الأول", "الجزء الثاني"},
      {"he", "החצי הראשון", "החצי השני"},           {"hi", "पहला हिस्सा", "दूसरा हिस्सा"},
  };
  const std::vector<std::string> things = {"alarm", "wifi", "allarme", "WLAN", "router"};
  Failures f;
  uint64_t index = 10u << 20;
  for (const auto& [name, first, second] : parts) {
    const Language& lang = language(name);
    for (int sense = 0; sense < 2; ++sense)
      for (const std::string& word : sense ? lang.pin : lang.password) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        const Shape shape = sense ? Shape::digits : Shape::mixed;
        const Value a = make_value(rng, shape, lang), b = make_value(rng, Shape::mixed, lang);
        const std::string join = sense ? one_of(rng, std::vector<std::string>{" ", ": "}) : ": ";
        const std::string text = word + " " + one_of(rng, things) + ", " + first + join + a.text +
                                 one_of(rng, std::vector<std::string>{"\n", "\n\n", "\n" + prose(rng, 2) + "\n"}) + second + ": " + b.text;
        std::vector<std::string> pieces = a.pieces;
        pieces.insert(pieces.end(), b.pieces.begin(), b.pieces.end());
        check_secret(f, seed, name + " \"" + word + "\" in parts", text, pieces);
        // The second part alone, as a note of its own.
        check_secret(f, seed, name + " second part alone", second + ": " + b.text, b.pieces);
      }
  }
  // A passphrase's numbered part alone, words and digits joined by dashes,
  // perhaps with where it goes in brackets; a document's part stays.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::string>>{
           {"Teil 2 (direkt dranhängen): wolke-zinn-58", "wolke-zinn-58"},
           {"Part 2 (append directly): velvet-orbit-42", "velvet-orbit-42"},
           {"partie 2 : lampe-cuivre-19", "lampe-cuivre-19"},
           {"parte 2 (da aggiungere): rame-lampada-58", "rame-lampada-58"}})
    check_secret(f, 0, "numbered part alone", text, {value});
  // A numbered part alone before a dash and how the parts join: a value
  // with a password's sign or its own shape goes; a product's name before
  // a dash stays.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::string>>{
           {"Teil 2: Hq7%wZe – einfach hintereinander tippen", "Hq7%wZe"},
           {"part 2: Rt5&kmY - just type it after the first", "Rt5&kmY"},
           {"parte 2: Gt7#wqB – pegar sin espacios", "Gt7#wqB"},
           {"deuxième partie : Vb82kQm3xZ — à coller derrière", "Vb82kQm3xZ"},
           {"deel 2: Wm4!pqT – direct erachter plakken", "Wm4!pqT"}})
    check_secret(f, 0, "numbered part before a dash", text, {value});
  for (const std::string keep : {"Teil 2 (Seite 4): Einleitung", "Part 2: the-end", "Part 2: rust-2024 edition notes",
                                 "Part 2: iPhone15 – the review", "Teil 2: Win10Pro – Installation"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, keep, r.name, keep, out, "changed an ordinary line");
  EXPECT_EQ(f.count, 0);
}

// A code named by its lock's noun with no code word: after a join, after a
// verb to press or enter it, with "#" inside, or before what the language
// says of a code that opens; digits, or digits said as words.
TEST(SecretGrammarProperty, CodesNamedByTheirLockAreWithheldOnEveryRoad) {
  const std::vector<std::pair<std::string, std::string>> locks = {
      {"en", "bike lock: @"},                           {"en", "the locker at the gym, number 12, press @ then turn"},
      {"en", "garage keypad - enter @"},                {"en", "padlock on the shed: @"},
      {"de", "Fahrradschloss: @"},                      {"de", "Spind im Fitnessstudio, @ eingeben"},
      {"de", "Schlüsselkasten am Eingang, drück @"},    {"fr", "cadenas du vélo : @"},
      {"fr", "le casier de la salle, tapez @"},          {"es", "candado de la bici: @"},
      {"es", "la taquilla del gimnasio, marca @"},      {"pt", "cadeado da bicicleta: @"},
      {"it", "lucchetto della bici: @"},                {"it", "armadietto in palestra, digita @"},
      {"nl", "fietsslot: @"},                           {"nl", "het kluisje bij de sportschool, toets @"},
      {"sv", "cykellås: @"},                            {"sv", "skåpet på gymmet, tryck @"},
      {"da", "cykellås: @"},                            {"no", "sykkellås: @"},
      {"fi", "riippulukko: @"},                         {"pl", "kłódka od roweru: @"},
      {"pl", "szafka na siłowni, wpisz @"},             {"cs", "zámek na kolo: @"},
      {"ru", "замок от велосипеда: @"},                 {"ru", "шкафчик в спортзале, наберите @"},
      {"uk", "шафка в спортзалі, введіть @"},           {"el", "λουκέτο: @"},
      {"tr", "bisiklet kilidi: @"},                     {"tr", "dolap, @ tuşla"},
      {"hu", "a hátsó kapu @-tel nyílik"},              {"hu", "lakat: @"},
      {"ro", "lacăt bicicletă: @"},                     {"id", "gembok sepeda: @"},
      {"vi", "ổ khóa xe đạp: @"},                       {"ar", "قفل الدراجة: @"},
      {"he", "המנעול של האופניים: @"},                  {"hi", "लॉकर का ताला: @"},
      {"th", "ตู้ล็อกเกอร์ที่ยิม เบอร์ 12 กด @ แล้วหมุน"},   {"zh", "储物柜按@"},
      {"ja", "ロッカーは@を押して"},                     {"ko", "사물함: @"},
  };
  Failures f;
  // Digits said as words only after a join; a glued script's are its own signs.
  check_code_phrases(
      f, 11u << 20, locks,
      [](const Language& lang, const std::string& phrase) { return !lang.glued && phrase.find(": @") != std::string::npos; }, true);
  // A lock's noun with its case's ending, and the key pressed after the
  // code.
  for (const auto& [text, code] : std::vector<std::pair<std::string, std::string>>{
           {"Код домофону 1390#, потім ліфт", "1390"}, {"код от сейфа: 7741", "7741"}, {"Код гаража 5528*", "5528"},
           // A preposition between the code's word and what it opens.
           {"код от домофона 6183, квартира 12", "6183"}, {"Код для подъезда 2957", "2957"},
           {"код від домофону 7046 і далі ліфт", "7046"}, {"скинь код от гаража 3318", "3318"},
           {"Για τον συναγερμό στο σπίτι: πληκτρολογείς 4419 και μετά #", "4419"},
           {"Για το χρηματοκιβώτιο βάζεις 9157 και πατάς OK", "9157"},
           // What the lock is of between it and its code, the code with a
           // keypad's sign.
           {"והקוד לדלת של המחסן 6281*", "6281"}, {"the code for the door of the garage #7403", "7403"},
           {"el código de la puerta del garaje 3914#", "3914"}, {"der Code für die Tür vom Keller 8526*", "8526"}})
    check_secret(f, 0, "lock noun with its ending", text, {code});
  // Hindi names what the code opens or does before its word ("X का
  // कोड"), below it or on its line; a verb that opens in the plural, with
  // the language's "and" after the code. A thing's or a status's code in
  // the same layouts stays.
  for (const auto& [text, code] : std::vector<std::pair<std::string, std::string>>{
           {"स्कूटर के ताले का कोड 3-8-1-6 है, पीछे वाला", "3-8-1-6"},
           {"गोदाम के दरवाज़े का कोड 6027# है", "6027"},
           {"अलार्म बंद करने का कोड\n5 1 9 4\nफिर बाहर निकलें", "5 1 9 4"},
           {"तिजोरी खोलने का कोड: 8350", "8350"},
           {"хвіртка відчиняється кодом 2 6 0 4 і далі прямо", "2 6 0 4"},
           {"ворота відчиняються кодом 7315 або ключем", "7315"},
           {"двери открываются кодом 5082 и дальше по коридору", "5082"}})
    check_secret(f, 0, "what it opens before the code's word", text, {code});
  for (const std::string keep : {"त्रुटि कोड\n4021", "कूपन कोड: 2750", "स्कीम कोड: 118834", "ऑर्डर कोड 48213 है",
                                 "पिन कोड\n560034", "двері відчиняються о 8 і зачиняються о 20"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  // A key box's combination, the combination named in the language of
  // its box; a combination of colours or keys, and a box of fruit with
  // its price, stay.
  for (const auto& [text, code] : std::vector<std::pair<std::string, std::string>>{
           {"Le chiavi sono nella cassetta grigia: combinazione 0815.", "0815"},
           {"La llave está en la caja de seguridad, combinación 3906, junto a la puerta.", "3906"},
           {"A chave fica no cofre, combinação 5148.", "5148"},
           {"Le cadenas du vélo : combinaison 7261, ne la donne à personne.", "7261"}})
    check_secret(f, 0, "key box combination", text, {code});
  for (const std::string keep : {"La combinazione vincente del lotto è uscita ieri sera.",
                                 "Prueba la combinación de colores azul y verde para el cartel.",
                                 "Ho comprato una cassetta di frutta a 1250 lire nel 1984.",
                                 "La cassetta grigia costa 2500 euro."})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, keep, r.name, keep, out, "changed an ordinary line");
  // The verb said to whoever will key it in, its subject perhaps after it.
  for (const auto& [text, code] : std::vector<std::pair<std::string, std::string>>{
           {"Für die Alarmanlage im Ferienhaus tippst du 5391 und dann #", "5391"},
           {"Pour le portail tu composes 4410 puis #", "4410"},
           {"Para la alarma de la casa marcas 3390 y luego #", "3390"},
           {"Per l'allarme della casa digiti 7715 e poi #", "7715"}})
    check_secret(f, 0, "verb to whoever keys it in", text, {code});
  // A keypad's letter key after the code's digits, after the lock and the
  // language's "is" or after a code's word: no letter stays behind.
  for (const auto& [text, pieces] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Et pour le portail du garage c'est 6631C", {"6631", "C"}},
           {"der Code fürs Garagentor ist 7713D.", {"7713", "D"}},
           {"the code for the side gate is 5184A", {"5184", "A"}},
           {"el código del portal es 2297B, luego empuja", {"2297", "B"}},
           {"code portail : 8842D", {"8842", "D"}}})
    check_secret(f, 0, "keypad letter", text, pieces);
  for (const std::string keep : {"le portail du garage c'est 4402m de large", "Die Garage ist 2024B gebaut"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  for (const std::string keep : {"Am Tor gibst du 2024 Euro aus", "Στο τηλέφωνο πληκτρολογείς το όνομά σου",
                                 "код от врача 4821 раз", "код от 2021 года", "the door of the house 2024 was painted",
                                 "הדלת של הבית 1990 נצבעה"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  // A second lock's code after "and for the …", a building's mailbox
  // among the locks, and Hebrew's letters for "and", "to" and "the" on the
  // nouns.
  for (const auto& [text, codes] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"the gate code is 6620 and for the mailbox 417", {"6620", "417"}},
           {"Haustür 3391#, und für den Briefkasten 552", {"3391", "552"}},
           {"code porte 8120 et pour la boîte aux lettres 904", {"8120", "904"}},
           {"el código del portal es 7730 y el del buzón 218", {"7730", "218"}},
           {"הקוד לשער בחניה: 2291 ולתיבת הדואר 735", {"2291", "735"}},
           {"קוד לדלת האחורית: 6104#", {"6104"}}})
    check_secret(f, 0, "second lock", text, codes);
  EXPECT_EQ(f.count, 0);
}

// A code set off by commas after its word, perhaps with whom it came from,
// as a chat says it in passing: the code goes, in two threes or run
// together; a year, a count or a place's code stays.
TEST(SecretGrammarProperty, ACodeSetOffByCommasAfterItsWordIsWithheld) {
  const std::vector<std::string> forms = {
      "I got a code from the bank, @, what now?", "[10:42] Мама: мне пришёл код из банка, @, что с ним делать?",
      "Me llegó un código del banco, @, ¿qué hago?", "J'ai reçu un code de la banque, @, je fais quoi ?",
      "Ich habe einen Code von der Bank bekommen, @, was nun?", "Dostałem kod z banku, @, co robić?",
      "Recebi um código do banco, @, o que faço?", "the bank texted me a code, @."};
  Failures f;
  uint64_t index = 48u << 20;
  for (const std::string& form : forms)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = round == 0 ? run(rng, "123456789", 1) + run(rng, kDigits, 2) + " " + run(rng, kDigits, 3)
                                          : run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 3, 7));
      std::string text = form;
      text.replace(text.find('@'), 1, code);
      check_secret(f, seed, form, prose(rng, 2) + "\n" + text, {code});
    }
  for (const std::string keep : {"the code, 2024, was rewritten", "source code, 2000 lines, is in the repo",
                                 "error code, 4040, again", "zip code, 94107.", "code of conduct, 2024 edition."})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A lock's code set against another secret said before it, the word of
// contrast between the code's word and its digits; a code that opens
// nothing keeps its number however it is set against another.
TEST(SecretGrammarProperty, ALocksCodeSetAgainstAnotherSecretIsWithheld) {
  const std::vector<std::string> forms = {
      "la PIN della segreteria è 5519, il codice del cancello invece @", "the voicemail PIN is 5519, the gate code instead @",
      "Die Mailbox-PIN ist 5519, der Code vom Tor dagegen @", "le PIN de la messagerie est 5519, le code de la porte, par contre, @",
      "el PIN del buzón es 5519, el código del portal en cambio @", "o PIN do correio de voz é 5519, o código do portão por sua vez @",
      "PIN poczty głosowej to 5519, kod do bramy natomiast @"};
  Failures f;
  uint64_t index = 54u << 20;
  for (const std::string& form : forms)
    for (int round = 0; round < 2; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 3, 5));
      std::string text = form;
      text.replace(text.find('@'), 1, code);
      check_secret(f, seed, form, prose(rng, 2) + "\n" + text, {"5519", code});
    }
  for (const std::string keep : {"error code instead 4040", "the zip code instead 94107", "il codice postale invece 20121"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A code's word with what it opens or does said after it, as most
// languages put it ("codice allarme", "code de désactivation", "код
// отключения"), and the code with no join, its digits perhaps one by one.
TEST(SecretGrammarProperty, ACodesWordThenWhatItOpensOrDoesTakesItsCode) {
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"it", "codice allarme @"},           {"it", "codice disattivazione @ poi tasto OFF"},
      {"it", "codice di sblocco @"},        {"fr", "code de désactivation @"},
      {"fr", "code portail @"},             {"es", "código del portón @"},
      {"es", "código de desactivación @"},  {"pt", "código do portão @"},
      {"pt", "código de desativação @"},    {"ru", "код от сигнализации @"},
      {"ru", "код отключения @"},           {"pl", "kod do alarmu @"},
      {"pl", "kod rozbrojenia @"},          {"en", "code for the gate @"},
      {"nl", "code van de poort @"},        {"ro", "cod dezactivare @"},
      {"pl", "wpisz kod BLIK @, jest ważny 2 minuty"}, {"pl", "podaj kod blika @ przy kasie"},
  };
  Failures f;
  check_code_phrases(f, 44u << 20, forms, [](const Language&, const std::string&) { return false; }, false);
  uint64_t index = 45u << 20;
  for (const auto& [name, phrase] : forms) {
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    std::string code;
    for (size_t i = 0, n = between(rng, 4, 6); i < n; ++i) code += (i ? " " : "") + run(rng, kDigits, 1);
    std::string text = phrase;
    text.replace(text.find('@'), 1, code);
    check_secret(f, seed, name + " \"" + phrase + "\" × spaced digits", prose(rng, 2) + "\n" + text, {code});
  }
  for (const std::string keep : {"codice prodotto 4821", "codice sconto 4821 valido fino a domenica", "code review 2024 went fine",
                                 "código postal 28013", "código de producto 4821", "code de la route 2024",
                                 "Zapłaciłam BLIKIEM 120 zł za zakupy", "kod BLIK wygasł po 2 minutach"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A card's security code named by where it is printed, in the table's
// languages: a card word or brand, the place, a join, three or four digits.
TEST(SecretGrammarProperty, ACardsCodeNamedByWhereItIsPrintedIsWithheld) {
  const std::vector<std::string> forms = {
      "Visa: the 3 digits on the back = @",
      "Amex : les 4 petits chiffres au-dessus du numéro, à droite = @",
      "Kreditkarte, die Ziffern hinten: @",
      "tarjeta: los dígitos de atrás son @",
      "carta, le cifre sul retro: @",
      "kaart, de cijfers op de achterkant: @",
      "cartão, os dígitos atrás: @",
      "kortet, siffrorna på baksidan: @",
      "karta, cyfry z tyłu: @",
      "карта, цифры на обороте: @",
      "Mastercard — numbers behind: @",
      "カード裏の数字: @",
      "卡背面数字：@",
      "카드 뒷면 숫자: @",
  };
  Failures f;
  uint64_t index = 12u << 20;
  for (const std::string& form : forms)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 2, 3));
      std::string text = form;
      text.replace(text.find('@'), 1, code);
      text = prose(rng, between(rng, 0, 3)) + "\n" + text + one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 2)});
      check_secret(f, seed, form, text, {code});
    }
  // The code's word, where it is printed with no join, and its digits one
  // by one; a count of cards after it is none.
  for (const std::string form : {"sec code on back @", "CVV on the back @", "Prüfnummer auf der Rückseite @", "CVC at the back: @",
                                 "card for the deposit: 5412 7534\n0981 2265   exp 11/27\nsec code on back @"}) {
    const std::string text = std::string(form).replace(form.find('@'), 1, "4 0 7");
    check_secret(f, 0, "code digit by digit", text, {"4 0 7"});
  }
  for (const std::string keep : {"CVV on the 3 cards is printed", "sec code review on Monday"}) check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A card's security code named by where it is printed, said before the
// card's word or after it, in the table's languages and scripts (Hebrew
// and Arabic with the article as the word's prefix), joined by the
// language's "is" or "are", a particle, a sign or a dash; a phone number
// printed on the card's back stays on the roads that mask no number.
TEST(SecretGrammarProperty, ACardsCodeNamedByWhereItIsPrintedIsWithheldInAnyScriptAndOrder) {
  const std::vector<std::string> forms = {
      "the four small digits printed on the front above the card number are @",
      "Visa: the three digits next to the signature are @",
      "אמקס: ארבע הספרות הקטנות שמודפסות בחזית מעל מספר הכרטיס הן @",
      "ויזה: שלוש הספרות בגב הכרטיס ליד החתימה הן @",
      "فيزا: الأرقام الثلاثة على ظهر البطاقة هي @",
      "ماستركارد - الأرقام المطبوعة في الخلف: @",
      "die drei kleinen Ziffern neben der Unterschrift auf der Karte sind @",
      "Mastercard: die drei Ziffern auf der Rückseite sind @",
      "la carte : les trois chiffres au dos sont @",
      "los tres dígitos junto a la firma de la tarjeta son @",
      "os três dígitos atrás do cartão são @",
      "le tre cifre sul retro della carta sono @",
      "de drie cijfers op de achterkant van de kaart zijn @",
      "trzy cyfry z tyłu karty to @",
      "три цифры на обороте карты — @",
      "τα τρία ψηφία στο πίσω μέρος της κάρτας είναι @",
      "kartın arkasındaki üç rakam: @",
      "tiga angka di belakang kartu adalah @",
      "ba chữ số ở mặt sau thẻ là @",
      "कार्ड के पीछे के तीन अंक @ हैं",
      "سه رقم پشت کارت @ است",
      "کارت کے پیچھے تین ہندسے @ ہیں",
      "カード裏面の3桁の数字は@",
      "信用卡背面的三位数是@",
      "카드 뒷면 숫자는 @",
      "บัตร ตัวเลขด้านหลังคือ @",
      // No card's word: the digits and where they are printed.
      "the 3 digits next to the signature are @",
      "die drei Ziffern auf der Rückseite: @",
      "les 3 chiffres au dos : @",
      "los tres dígitos de atrás son @",
      "שלוש הספרות בגב הן @",
      "الأرقام الثلاثة في الخلف: @",
      "背面的三位数是@",
      "裏面の3桁は@",
      // A bare space after a word of a script without spaces.
      "卡号后面，背面三位 @",
      "信用卡背面三位 @",
      "カード裏面の3桁 @",
  };
  Failures f;
  uint64_t index = 22u << 20;
  for (const std::string& form : forms) {
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 2, 3));
      std::string text = form;
      text.replace(text.find('@'), 1, code);
      text = prose(rng, between(rng, 0, 3)) + "\n" + text + one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 2)});
      check_secret(f, seed, form, text, {code});
    }
  }
  // The last digits of the card's number are no code.
  for (const std::string line : {"the last 4 digits on the front: 4242", "die letzten vier Ziffern auf der Rückseite: 7781"})
    check_stays(f, 0, line, line, line);
  // A phone number after where it is printed is no code.
  for (const std::string line : {"the number on the back of the card: 0800 123 4567", "call the card number on the back 0800 123 456",
                                  "Kartensperre: die Nummer auf der Rückseite der Karte ist 0180 555 1234"}) {
    for (size_t r = 0; r < 2; ++r) {
      const std::string out = roads()[r].out(line);
      if (out != line) f.add(0, line, roads()[r].name, line, out, "changed the phone number");
    }
  }
  EXPECT_EQ(f.count, 0);
}

// A recovery key written as digit groups, below its word (a compound
// ending in the language's "key") or alone.
// A wireless network's key in groups of digits on the line of its key's
// word, with or without a join, below a line that names the network; the
// same word below a line that names none (a cellar's key and a model's
// number) is judged as any number.
TEST(SecretGrammarProperty, ANetworksKeyInDigitGroupsIsWithheldBelowTheNetworksLine) {
  const std::vector<std::pair<std::string, std::string>> blocks = {
      {"WLAN bei Tante Eva\nNetz: EvaNet", "Schlüssel"}, {"Wi-Fi at the cabin", "Key"}, {"Réseau : Box-7A2C", "Clé"},
      {"Red wifi de casa\nRed: MOVI_9A1F", "Clave"},     {"Sieć w domu", "Klucz"},    {"Mạng nhà bà", "Khóa"},
      {"Сеть на даче", "Ключ"},                           {"Netwerk thuis", "Sleutel"}};
  Failures f;
  uint64_t index = 47u << 20;
  for (const auto& [above, word] : blocks)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::vector<std::string> pieces;
      std::string key;
      const std::string sep = one_of(rng, std::vector<std::string>{" ", "-"});
      for (size_t g = 0, n = between(rng, 4, 5); g < n; ++g) {
        pieces.push_back(run(rng, "123456789", 1) + run(rng, kDigits, 3));
        key += (g ? sep : "") + pieces.back();
      }
      const std::string text = above + "\n" + word + one_of(rng, std::vector<std::string>{" ", ": "}) + key +
                               one_of(rng, std::vector<std::string>{"", "\n(" + prose(rng, 3) + ")"});
      check_secret(f, seed, above, text, pieces);
    }
  // A key's compound that names the network, its digits alone on the
  // line below it, however many.
  for (const auto& [label, key] : std::vector<std::pair<std::string, std::string>>{
           {"WLAN-Netzwerkschlüssel", "59130274861193057724"}, {"WLAN-Schlüssel", "7720 4415 9036 2281"},
           {"Netzwerkschlüssel:", "30591847720046"}, {"Clé du réseau", "61027738459102"},
           {"Wi-Fi key", "88204617735591"}})
    check_secret(f, 0, label, "Router\n" + label + "\n" + key + "\nVerschlüsselung\nWPA2", {key.substr(0, 4)});
  for (const std::string keep : {"Keller\nSchlüssel beim Nachbarn", "Network printer\nKey 2288 1934 is the model"})
    check_stays(f, 0, "stays", keep, keep, true);
  EXPECT_EQ(f.count, 0);
}

TEST(SecretGrammarProperty, RecoveryKeysInDigitGroupsAreWithheldBelowTheirWord) {
  const std::vector<std::string> labels = {
      "BitLocker-Wiederherstellungsschlüssel Laptop:", "BitLocker recovery key:", "clé de récupération BitLocker :",
      "clave de recuperación:", "herstelsleutel werklaptop:", "återställningsnyckel:", "klucz odzyskiwania:",
      "ключ восстановления BitLocker:", "回復キー：", "恢复密钥：", ""};
  Failures f;
  uint64_t index = 13u << 20;
  for (const std::string& label : labels)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::string key;
      std::vector<std::string> pieces;
      for (int g = 0; g < 8; ++g) {
        pieces.push_back(run(rng, kDigits, 6));
        key += (g ? "-" : "") + pieces.back();
      }
      const std::string text = prose(rng, 2) + "\n" + label + (label.empty() ? "" : "\n") + key + "\n" + prose(rng, 2);
      for (const Road& r : roads()) {
        const std::string out = r.out(text);
        for (const auto& p : pieces)
          if (out.find(p) != std::string::npos) {
            f.add(seed, label, r.name, text, out, "kept \"" + p + "\"");
            break;
          }
      }
    }
  EXPECT_EQ(f.count, 0);
}

// A lock's code after its noun and a colon in digits joined by hyphens,
// dots or spaces, or in digits with the language's "then" after it and
// more words; dates, times, thousands and phone numbers after the noun
// stay.
// A PIN's or a code's word, then what it opens as one word with "for" as
// its prefix ("للخزنة", "לכספת"), then its digits in groups with no join.
TEST(SecretGrammarProperty, ACodesWordThenWhatItOpensWithAPrefixedForTakesItsDigits) {
  struct Case {
    const char* text;
    const char* piece;
  };
  const std::vector<Case> cases = {
      {"الرقم السري للخزنة 47-09-31", "47-09-31"},
      {"غرفة ١٤\nالرمز السري للباب 5 8 0 3\nالمفتاح عند الحارس", "5 8 0 3"},
      {"קוד סודי לכספת 61-27-05 ואז לסובב", "61-27-05"},
      {"الرقم السري لصندوق البريد 7392", "7392"},
  };
  Failures f;
  for (const Case& c : cases) check_secret(f, 0, "prefixed for", c.text, {c.piece});
  for (const std::string keep : {"الرقم السري لم يتغير منذ 2019", "الرمز السري للخزنة في الدرج رقم 12"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A password described piece by piece after its word, then given whole
// after an arrow at the end of the line; an arrow that leads to a menu or
// a page stays, and so does one after a word that names other things too.
TEST(SecretGrammarProperty, APasswordDescribedThenGivenAfterAnArrowIsWithheld) {
  struct Case {
    const char* text;
    const char* piece;
  };
  const std::vector<Case> cases = {
      {"hasło do laptopa: słowo „jabłko”, potem 35, potem gwiazdka → jabłko35*", "jabłko35*"},
      {"wifi password: the word \"heron\", then 58, then a dollar sign → heron58$", "heron58$"},
      {"WLAN-Passwort: erst „Tanne“, dann 63, dann ein Ausrufezeichen ⇒ Tanne63!", "Tanne63!"},
      {"mot de passe du NAS : « lune » puis 47 puis un dièse -> lune47#", "lune47#"},
  };
  Failures f;
  for (const Case& c : cases) check_secret(f, 0, "arrow", c.text, {c.piece});
  for (const std::string keep : {"password reset → see the docs v2", "Passwort ändern → Einstellungen → Sicherheit",
                                 "code review → release 4.2 → deploy2prod", "password reset flow → v2.10.3",
                                 "Passwort vergessen → Ticket OPS-4412"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

TEST(SecretGrammarProperty, LockCodesInJoinedDigitsAreWithheldWhateverFollows) {
  struct Lock {
    const char* noun;
    const char* then;  // empty where the language glues it
  };
  const std::vector<Lock> locks = {
      {"Garage keypad", "then"}, {"Garagentor", "dann"},  {"cadenas du vélo", "puis"}, {"candado de la bici", "luego"},
      {"cadeado", "depois"},     {"lucchetto", "poi"},    {"fietsslot", "daarna"},    {"cykellås", "sedan"},
      {"riippulukko", "sitten"}, {"kłódka", "potem"},     {"zámek", "pak"},           {"замок", "потом"},
      {"шафка", "потім"},        {"λουκέτο", "μετά"},     {"kilit", "sonra"},         {"lakat", "aztán"},
      {"lacăt", "apoi"},         {"gembok", "lalu"},      {"ổ khóa", "rồi"},          {"قفل", "ثم"},
      {"מנעול", "ואז"},          {"ताला", "फिर"},         {"ロッカー", ""},            {"保险箱", "然后"},
      {"사물함", "그리고"},
  };
  Failures f;
  uint64_t index = 14u << 20;
  for (const Lock& lock : locks)
    for (int round = 0; round < 4; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::string code;
      if (round == 3) {
        code = run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 3, 5));
      } else {
        const std::string sep(1, "-. "[round]);
        // Three groups joined by dots read as a version, which stays.
        const size_t groups = between(rng, sep == "." ? 4 : 3, 6);
        for (size_t g = 0; g < groups; ++g) code += (g ? sep : "") + run(rng, kDigits, between(rng, 1, 2));
      }
      const bool then = *lock.then != 0 && (round == 3 || between(rng, 0, 1) == 1);
      const std::string after = then ? " " + std::string(lock.then) + " " + prose(rng, 3) : one_of(rng, std::vector<std::string>{"", "."});
      if (round == 3 && !then) continue;
      const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + lock.noun + one_of(rng, std::vector<std::string>{": ", " : ", "："}) +
                               code + after;
      check_secret(f, seed, std::string(lock.noun) + " × \"" + code + "\"", text, {code});
    }
  // Plain digits right after the noun, with no join, before the language's
  // "then" or ending the clause.
  for (const Lock& lock : locks) {
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    const std::string code = run(rng, "3456789", 1) + run(rng, kDigits, between(rng, 3, 5));
    const std::string after = *lock.then ? one_of(rng, std::vector<std::string>{", ", " "}) + lock.then + " " + prose(rng, 3) : ".";
    const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + lock.noun + " " + code + after;
    check_secret(f, seed, std::string(lock.noun) + " × \"" + code + "\" with no join", text, {code});
  }
  for (const Lock& lock : locks)
    for (const std::string number : {"2024-03-15", "15.03.2024", "7.30", "1.500", "030-2291847", "555-1234"}) {
      const std::string text = std::string(lock.noun) + ": " + number;
      for (const auto& out : {scrub::scrub(text).text, scrub::scrub_secrets(text)})
        if (out != text) f.add(0, lock.noun, "stored or AI tool, full", text, out, "changed an ordinary number");
    }
  EXPECT_EQ(f.count, 0);
}

// A lock's code or a PIN as people key it: digit by digit or in groups,
// with any of a keypad's separators, a keypad's sign before or after it,
// what it is for between its word and its join, on the word's line or
// below a label line, and what to key next after it. Nothing of its digits
// is left; the prose and the words around hold none. Ordinary numbers of
// the same shapes and layouts after ordinary words stay.
TEST(SecretGrammarProperty, ALocksCodeKeyedInAnyShapeAndLayoutIsWithheld) {
  struct Lang {
    std::vector<std::string> words, fors, joins;
    std::string then;
  };
  const std::vector<Lang> langs = {
      {{"alarm code", "door code", "gate code", "PIN"}, {"", "at the lake house", "for Grandma", "garage"}, {": ", " is ", " = "}, "then press OFF"},
      {{"alarmcode", "deurcode", "pincode"}, {"", "huis", "van oma", "schuur"}, {": ", " is "}, "daarna # drukken"},
      {{"Alarmcode", "Türcode", "PIN"}, {"", "Ferienhaus", "für Oma", "im Keller"}, {": ", " ist "}, "und dann Enter"},
      {{"código del portón", "código de la alarma", "PIN"}, {"", "de la casa", "de la abuela"}, {": ", " es "}, "y luego pulsa OFF"},
      {{"portkod", "larmkod"}, {"", "mormor", "sommarstugan"}, {": ", " är "}, "sedan tryck #"},
      {{"код домофона", "ПИН"}, {"", "у бабушки", "на даче"}, {": ", " = "}, "потом нажми #"},
      {{"kod do bramy", "PIN"}, {"", "u babci", "na działce"}, {": "}, "potem naciśnij #"},
  };
  // The code's shapes, from its four digits.
  const auto keyed = [](const std::string& d, size_t shape) -> std::string {
    const auto each = [&](std::string_view sep) {
      std::string out(1, d[0]);
      for (size_t i = 1; i < d.size(); ++i) out += std::string(sep) + d[i];
      return out;
    };
    switch (shape) {
      case 0: return each(" - ");
      case 1: return each(".");
      case 2: return each("-");
      case 3: return each(" ");
      case 4: return each(" \xe2\x80\x93 ");
      case 5: return each("\xc2\xb7");
      case 6: return d.substr(0, 2) + " " + d.substr(2);
      case 7: return d.substr(0, 2) + "." + d.substr(2);
      case 8: return "#" + d;
      case 9: return d + "#";
      default: return d;
    }
  };
  Failures f;
  uint64_t index = 55u << 20;
  for (const Lang& lang : langs)
    for (const std::string& word : lang.words)
      for (const std::string& what : lang.fors)
        for (size_t shape = 0; shape <= 10; ++shape)
          for (int layout = 0; layout < 3; ++layout) {
            const uint64_t seed = case_seed(kRunSeed, index++);
            Rng rng(seed);
            const std::string code = keyed(run(rng, "123456789", 1) + run(rng, kDigits, 3), shape);
            const std::string label = word + (what.empty() ? "" : " " + what);
            const std::string after = one_of(rng, std::vector<std::string>{"", " " + lang.then, ", " + lang.then,
                                                                           " \xe2\x80\x94 " + lang.then});
            std::string form;
            if (layout == 0) form = label + one_of(rng, lang.joins) + code + after;
            else if (layout == 1) form = label + "\n" + code + after;
            else form = label + ":\n" + code + after;
            const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + form + "\n" + prose(rng, 2);
            for (const Road& r : roads()) {
              const std::string out = r.out(text);
              if (out.find_first_of("0123456789") != std::string::npos)
                f.add(seed, label + " × \"" + code + "\" × layout " + std::to_string(layout), r.name, text, out, "kept a digit");
            }
          }
  // The code first, the words that name it after it; keyed with a
  // keypad's separators, its shape marks it even with no "is" before them.
  const std::vector<std::string> named_after = {" is the alarm code", " is de alarmcode van oma", " ist der Türcode",
                                                " es el código del portón", " är portkoden", " это код домофона",
                                                " — код від домофона", " to kod do bramy", "是大门的密码"};
  for (const std::string& words : named_after)
    for (size_t shape : {0, 1, 2, 3, 4, 5, 7}) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = keyed(run(rng, "123456789", 1) + run(rng, kDigits, 3), shape);
      const std::string text = prose(rng, 2) + "\n" + one_of(rng, std::vector<std::string>{"", "ok ", "so "}) + code + words;
      for (const Road& r : roads()) {
        const std::string out = r.out(text);
        if (out.find_first_of("0123456789") != std::string::npos)
          f.add(seed, "\"" + code + "\"" + words, r.name, text, out, "kept a digit");
      }
    }
  // Look-alikes of the same shapes and layouts: a version, an address, a
  // date, a room, a flat, a score, an extension, a postal code, a time, a
  // list of steps.
  const std::vector<std::pair<std::string, std::string>> ordinary = {
      {"version", "1.2.3.4"}, {"server at", "192.168.1.20"}, {"Datum", "03.01.2027"}, {"room", "4021"},
      {"Wohnung", "12"},      {"score", "3 - 1"},            {"extension", "4417"},   {"Postleitzahl", "1011"},
      {"time", "9.30"},       {"Uhrzeit", "12.30"},          {"steps", "1 - 2 - 3"},  {"kamer", "2 - 4 - 6 - 8"},
  };
  const std::vector<std::string> thens = {"then press OFF", "und dann Enter", "daarna links", "is the release"};
  for (const auto& [word, number] : ordinary)
    for (int layout = 0; layout < 3; ++layout)
      for (const std::string& then : thens) {
        const std::string form = layout == 0   ? word + " " + number + " " + then
                                 : layout == 1 ? word + ": " + number
                                               : word + "\n" + number + " " + then;
        check_stays(f, 0, word + " × \"" + number + "\"", "the meeting notes\n" + form, form);
      }
  EXPECT_EQ(f.count, 0);
}

// A card's security code named by where it is printed, with an aside in
// brackets after the card and a dash or an arrow as the join.
TEST(SecretGrammarProperty, ACardsCodeAfterAnAsideAndADashIsWithheld) {
  const std::vector<std::string> cards = {"Amex (Firmenkarte)", "Visa (work)",   "carte Visa (perso)", "tarjeta (de empresa)",
                                          "cartão (pessoal)",   "carta (Visa)",  "kaart (zakelijk)",   "Karta (służbowa)",
                                          "карта (рабочая)",    "kortet (jobb)", "カード（会社）",     "卡（公司）",
                                          "카드(회사)"};
  const std::vector<std::string> places = {"die vier kleinen Ziffern vorne rechts über der Kartennummer", "the three digits on the back",
                                           "les chiffres au dos", "los dígitos de atrás", "os dígitos atrás", "le cifre sul retro",
                                           "de cijfers op de achterkant", "cyfry z tyłu", "цифры на обороте", "siffrorna på baksidan",
                                           "の裏の数字", "背面的数字", "뒷면 숫자"};
  Failures f;
  uint64_t index = 15u << 20;
  for (size_t i = 0; i < cards.size(); ++i)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 2, 3));
      const bool glued = static_cast<unsigned char>(places[i][0]) >= 0xE0;
      const std::string text = prose(rng, 2) + "\n" + cards[i] + (glued ? "" : ": ") + places[i] +
                               one_of(rng, std::vector<std::string>{" – ", " — ", " - ", " → "}) + code +
                               one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 2)});
      check_secret(f, seed, cards[i], text, {code});
    }
  EXPECT_EQ(f.count, 0);
}

// A SIM's or a phone's unlock key in the table's languages, with what it
// is for and an aside in brackets before the join.
TEST(SecretGrammarProperty, AnUnlockKeyWithAnAsideBeforeItsJoinIsWithheld) {
  const std::vector<std::string> words = {
      "Odblokovací klíč k SIM kartě", "the unlock key for the SIM", "Entsperrschlüssel der SIM-Karte", "clé de déblocage de la SIM",
      "clave de desbloqueo de la SIM", "chave de desbloqueio do chip", "codice di sblocco della SIM", "ontgrendelcode van de simkaart",
      "upplåsningskod för SIM-kortet", "klucz odblokowujący kartę SIM", "ключ разблокировки SIM", "код розблокування SIM",
      "κωδικός ξεκλειδώματος SIM", "kilit açma kodu SIM", "cod de deblocare SIM", "kode buka blokir SIM", "mã mở khóa SIM",
      "SIMのロック解除コード", "SIM卡解锁码", "SIM 잠금 해제 코드", "PUK"};
  const std::vector<std::string> asides = {"(na plastové kartičce od O2)", "(on the plastic card from the shop)", "(steht auf der Karte)",
                                           "(au dos)", "(ver tarjeta)", "(2024)", "（カードの裏）", "(на пластиковой карте)"};
  Failures f;
  uint64_t index = 16u << 20;
  for (const std::string& word : words)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = run(rng, "123456789", 1) + run(rng, kDigits, 7);
      const std::string text = prose(rng, 2) + "\n" + word + " " + one_of(rng, asides) +
                               one_of(rng, std::vector<std::string>{": ", " : ", "：", " = "}) + code +
                               one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 2)});
      check_secret(f, seed, word, text, {code});
    }
  EXPECT_EQ(f.count, 0);
}

// What a PIN or a password is for said in several words with no word for
// "for" before them, then a spaced dash and the value mid-line: the value
// goes and the sentence after it stays; a rule or a heading set off by the
// same dash keeps its numbers.
TEST(SecretGrammarProperty, WhatASecretIsForThenASpacedDashGivesItsValueMidLine) {
  const std::vector<std::string> words = {"PIN токена для входу в портал",  "PIN токена для входа в портал",
                                          "PIN karty do podpisu faktur",     "PIN der Signaturkarte im Büro",
                                          "mot de passe routeur salon étage", "password router soggiorno piano terra"};
  Failures f;
  uint64_t index = 73u << 20;
  for (const std::string& word : words)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const bool pin = word.starts_with("PIN");
      const std::string value = pin ? run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 3, 7))
                                    : run(rng, "BCDFGH", 1) + run(rng, "aeiou", 2) + run(rng, kDigits, 3) + "!";
      const std::string text = prose(rng, 2) + "\n" + word + one_of(rng, std::vector<std::string>{" — ", " – "}) + value +
                               one_of(rng, std::vector<std::string>{", " + prose(rng, 3), ".", ""});
      check_secret(f, seed, word, text, {value});
    }
  for (const std::string keep : {"Password manager for the whole team — 2024 edition", "PIN change policy for all staff — 4 digits minimum",
                                 "PIN картки банку у відділенні — 5 спроб"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  EXPECT_EQ(f.count, 0);
}

// A recovery kit's or an account's recovery codes, below their word, in
// spaced or hyphened groups of four to six letters and digits; a kit said
// of where it is stays.
// A bank's list of numbered one-time codes under its name in the table's
// languages: every code goes, however the list numbers its lines.
TEST(SecretGrammarProperty, ABanksListOfOneTimeCodesIsWithheldItemByItem) {
  const std::vector<std::string> labels = {"TAN-Liste Sparkasse", "TAN list (old bank)", "iTAN-Liste:", "Transaktionsnummern",
                                           "Kody jednorazowe z banku", "codes à usage unique", "códigos de un solo uso:",
                                           "codici monouso della banca", "одноразовые коды",
                                           "Verkkopankin tunnuslukulista (kortti 3)", "Pankin avainlukukortti",
                                           "Engångskoder från banken", "Nøglekort til netbank"};
  const std::vector<std::string> markers = {"@ ", "@. ", "@) ", "@: ", "- ", "#@ ", "@  "};
  Failures f;
  uint64_t index = 48u << 20;
  for (const std::string& label : labels)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string marker = one_of(rng, markers);
      const bool padded = between(rng, 0, 1);
      std::vector<std::string> pieces;
      std::string text = prose(rng, 2) + "\n" + label;
      for (size_t i = 1, n = between(rng, 3, 6); i <= n; ++i) {
        pieces.push_back(run(rng, "123456789", 1) + run(rng, kDigits, 5));
        std::string mark = marker;
        if (const size_t at = mark.find('@'); at != std::string::npos)
          mark.replace(at, 1, (padded ? std::string(i < 10 ? "00" : "0") : "") + std::to_string(i));
        text += "\n" + mark + pieces.back();
      }
      check_secret(f, seed, label, text + one_of(rng, std::vector<std::string>{"", "\n\n" + prose(rng, 3)}), pieces);
    }
  // The list on its label's line, numbered or not: every code goes, and a
  // word after the list stays.
  for (const auto& [text, codes] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"TAN-Liste: 01 482913, 02 739164, 03 551907", {"482913", "739164", "551907"}},
           {"Backup codes: 48213, 99310, 77310", {"48213", "99310", "77310"}},
           {"códigos de un solo uso: 1) 5521 2) 8830 3) 1904", {"5521", "8830", "1904"}},
           // Four-digit codes in a column beside their numbers.
           {"Verkkopankin tunnuslukulista\n01  6390\n02  1847\n03  7052", {"6390", "1847", "7052"}}})
    check_secret(f, 0, "list on the label's line", text, codes);
  for (const std::string keep : {"tan leather shoes, size 42", "Agenda\n10: 30 people expected\n11: lunch",
                                 "Postal codes: 75011, 75012, 75013", "Error codes: 4041, 5002", "Promo codes: SAVE2024, WINTER25"})
    check_stays(f, 0, "stays", keep, keep, true);
  const std::string after = "Backup codes: 48213, 99310, expires Friday";
  if (const std::string out = scrub::scrub(after).text; out.find("expires Friday") == std::string::npos)
    f.add(0, "word after the list", "stored (scrub)", after, out, "took the word after the list");
  EXPECT_EQ(f.count, 0);
}

// A service's backup codes below their word in the table's languages,
// each two groups of four digits: a code a line, numbered or not, or
// several on a line.
TEST(SecretGrammarProperty, BackupCodesInDigitGroupsAreWithheldBelowTheirWord) {
  const std::vector<std::string> labels = {"Codici di backup Google (conservarli!)", "códigos de respaldo de Google:",
                                           "Codes de secours du compte", "резервные коды Google", "kody zapasowe:",
                                           "Google backup codes", "Backup-Codes Google:", "バックアップコード：",
                                           // The account they are for after a bare space, a compound of words.
                                           "Backup-Codes Giro-Konto (einmalig)", "Recovery codes Work-Account"};
  Failures f;
  uint64_t index = 49u << 20;
  for (const std::string& label : labels)
    for (int layout = 0; layout < 3; ++layout) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::vector<std::string> pieces;
      std::string text = prose(rng, 2) + "\n" + label;
      for (size_t i = 1; i <= 4; ++i) {
        pieces.push_back(run(rng, kDigits, 4) + " " + run(rng, kDigits, 4));
        text += layout == 0 ? "\n" + std::to_string(i) + ". " + pieces.back()
                : layout == 1 ? "\n" + pieces.back()
                              : (i % 2 ? "\n" : "   ") + pieces.back();
      }
      check_secret(f, seed, label, text, pieces);
    }
  for (const std::string keep : {"il codice di backup del NAS si rinnova ogni notte", "les codes de secours sont dans le tiroir"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, keep, r.name, keep, out, "changed an ordinary line");
  EXPECT_EQ(f.count, 0);
}

// The same codes as a service prints them in letters and digits, two or
// three groups of four each mixing both ("8f3k 2m9q"), below a label with
// or without its aside; a line of a word and a code below it stays words.
TEST(SecretGrammarProperty, BackupCodesInMixedGroupsAreWithheldBelowTheirWord) {
  const std::vector<std::string> labels = {"Backup codes (use each one once)", "Google バックアップコード（1回ずつ使える）",
                                           "Codici di backup", "códigos de respaldo:", "Backup-Codes",
                                           "резервные коды", "kody zapasowe (jednorazowe)", "备用码"};
  const std::string kAlnum = "abcdefghjkmnpqrstuvwxyz";
  Failures f;
  uint64_t index = 51u << 20;
  for (const std::string& label : labels)
    for (int groups = 2; groups <= 3; ++groups) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::vector<std::string> pieces;
      std::string text = prose(rng, 2) + "\n" + label;
      for (size_t i = 0; i < 3; ++i) {
        std::string code;
        for (int g = 0; g < groups; ++g) {
          std::string group = run(rng, kAlnum, 4);
          group[between(rng, 0, 1)] = one_of(rng, std::string_view("23456789"));
          code += (g ? " " : "") + group;
        }
        pieces.push_back(code);
        text += "\n" + code;
      }
      check_secret(f, seed, label, text, pieces);
    }
  for (const std::string keep : {"Backup codes\nlocker 4b2x", "バックアップコード\nfile b7k2 page"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, keep, r.name, keep, out, "changed an ordinary line");
  EXPECT_EQ(f.count, 0);
}

// A list of codes on its label's line, comma-separated, or set two a
// line below it after a blank line, in the table's languages and in
// scripts that mark no plural: every code of the list goes, whatever its
// shape (groups of four mixing letters and digits, or eight digits). The
// same layouts of numbers that open nothing stay.
TEST(SecretGrammarProperty, EveryCodeOfAListOnItsLabelsLineOrInCellsBelowIsWithheld) {
  const std::vector<std::string> labels = {"Recovery codes", "backup codes for GitHub", "резервные коды", "códigos de respaldo",
                                           "Backup-Codes", "codici di backup", "kody zapasowe", "yedek kodlar", "バックアップコード",
                                           "リカバリーコード", "备用码", "恢复码", "복구 코드", "백업 코드"};
  const std::string kAlnum = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  Failures f;
  uint64_t index = 55u << 20;
  for (const std::string& label : labels)
    for (int layout = 0; layout < 4; ++layout)
      for (int shape = 0; shape < 3; ++shape) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        std::vector<std::string> pieces;
        for (size_t i = 0, n = between(rng, 2, 4); i < n; ++i) {
          if (shape == 0) {
            std::string code;
            for (int g = 0; g < 2; ++g) {
              std::string group = run(rng, kAlnum, 4);
              group[between(rng, 0, 3)] = one_of(rng, std::string_view("23456789"));
              group[between(rng, 0, 3)] = one_of(rng, std::string_view("23456789"));
              code += (g ? " " : "") + group;
            }
            pieces.push_back(code);
          } else if (shape == 1) {
            pieces.push_back(run(rng, "123456789", 1) + run(rng, kDigits, 7));
          } else {
            std::string code = run(rng, kAlnum, 8);
            code[between(rng, 0, 3)] = one_of(rng, std::string_view("23456789"));
            code[between(rng, 4, 7)] = one_of(rng, std::string_view("23456789"));
            pieces.push_back(code);
          }
        }
        std::string text = prose(rng, 2) + "\n" + label;
        if (layout == 0) {
          // A script without spaces may set the items apart with its own commas.
          const bool wide = static_cast<unsigned char>(label[0]) >= 0xe3;
          const std::string comma = wide ? one_of(rng, std::vector<std::string>{", ", "，", "、"}) : ", ";
          text += ": ";
          for (size_t i = 0; i < pieces.size(); ++i) text += (i ? comma : "") + pieces[i];
        } else if (layout == 1) {
          text += "\n";
          for (size_t i = 0; i < pieces.size(); ++i) text += (i % 2 ? "  " : "\n") + pieces[i];
        } else if (layout == 2) {
          text += ": ";
          for (size_t i = 0; i < pieces.size(); ++i) text += (i ? " / " : "") + pieces[i];
        } else {
          text += " \xe2\x80\x94 ";
          for (size_t i = 0; i < pieces.size(); ++i) text += (i ? ", " : "") + pieces[i];
        }
        static const char* const kLayouts[] = {" / on its line", " / cells below", " / slashes", " / after a dash"};
        check_secret(f, seed, label + kLayouts[layout], text + "\n\n" + prose(rng, 2), pieces);
      }
  for (const std::string keep : {"Order numbers: 48213957, 90317264", "Tracking numbers: 1Z83A4K9, 1Z83A4L2",
                                 "Supported versions: 2.4.1, 2.5.0, 3.0.2", "Postal codes: 75011, 75012"})
    check_stays(f, 0, "stays", keep, keep, true);
  EXPECT_EQ(f.count, 0);
}

// A card's security code alone on the line below a line that ends in its
// word, in the table's languages, or in words that say where it is
// printed: the line holds the card's number or other words, so it is no
// label of its own. The card's expiry and its last four digits stay.
TEST(SecretGrammarProperty, ACardsCodeBelowALineEndingInItsNameIsWithheld) {
  const std::vector<std::string> ends = {"CVV", "CVC:", "security code", "Kartenprüfnummer", "cryptogramme",
                                         "セキュリティコード", "보안코드", "安全码", "the code on the back",
                                         "3 digits on the back", "die Ziffern auf der Rückseite", "le code au dos de la carte",
                                         "los dígitos del reverso", "цифры на обороте", "código de seguridad",
                                         "codice di sicurezza", "カード裏面の3桁", "卡背面的三位数", "카드 뒷면 3자리"};
  const std::vector<std::string> leads = {"card 4539 1488 0343 6467 exp 04/29 ", "Visa ending 6467, valid 04/29, ", "", "booking: "};
  Failures f;
  uint64_t index = 56u << 20;
  for (const std::string& end : ends)
    for (const std::string& lead : leads) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 2, 3));
      // Below the line, or set apart by a blank line.
      const std::string gap = between(rng, 0, 1) ? "\n" : "\n\n";
      check_secret(f, seed, lead + end, prose(rng, 2) + "\n" + lead + end + gap + code + "\n" + prose(rng, 2), {code});
    }
  for (const std::string keep : {"card 4539 1488 0343 6467 exp 04/29\n417 Main Street", "Visa ending 4467\n0429",
                                 "card ending 4467\n\n0429", "Notes for the card\n\n417",
                                 "see the instructions on the back\n417", "Total 41.70\nItems 3\n417",
                                 "card ending 4467, exp 04/29"})
    for (const std::string piece : {"417", "4467", "04/29", "0429"})
      if (keep.find(piece) != std::string::npos) check_stays(f, 0, "stays", keep, piece, true);
  EXPECT_EQ(f.count, 0);
}

// A network's key beside a name of several words or signs: after a slash,
// the network's word before the pair or after it; after the language's
// word for a key once the network is named; after "key for <name> is";
// and on the line below the name under a heading that names a network.
// The name itself stays, and so does a network named with no key.
TEST(SecretGrammarProperty, ANetworksKeyBesideANameOfSeveralWordsIsWithheld) {
  const std::vector<std::string> names = {"FRITZ!Box 7590 XQ", "Office-5G", "Livebox-7A21", "Vodafone Home 3C", "TP-Link_5G_A1"};
  const std::vector<std::string> nets = {"Wi-Fi", "WLAN", "Réseau", "Сеть", "Red", "Rete", "Netzwerk"};
  const std::vector<std::string> key_words = {"key", "Schlüssel", "clé", "clave", "chave", "chiave", "sleutel", "nyckel", "ключ", "klucz"};
  // "@" the name, "#" the key.
  const std::vector<std::string> key_for = {"WPA2 key for @ is #", "WLAN Schlüssel für @ ist #", "WLAN-Schlüssel für @: #",
                                            "clé wifi pour @ : #", "Wi-Fi clé pour @ est #", "wifi clave para @ es #",
                                            "Wi-Fi key for @ - #"};
  const std::vector<std::string> headings = {"Gäste-WLAN", "Wi-Fi", "Guest network", "Réseau invités", "Гостевая сеть"};
  Failures f;
  uint64_t index = 57u << 20;
  for (int layout = 0; layout < 5; ++layout)
    for (const std::string& name : names)
      for (int round = 0; round < 3; ++round) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        const std::string key = between(rng, 0, 1) ? run(rng, kLower, 7) + run(rng, kDigits, 2)
                                                   : run(rng, kUpper, 1) + run(rng, kLower, 4) + one_of(rng, std::string_view("*!#%")) +
                                                         run(rng, kUpper, 1) + run(rng, kLower, 4) + run(rng, kDigits, 2);
        std::string line;
        switch (layout) {
          case 0: line = one_of(rng, nets) + ": " + name + " / " + key; break;
          case 1: line = name + " / " + key + " (" + one_of(rng, std::vector<std::string>{"guest wifi", "WLAN Gäste", "wifi invités"}) + ")"; break;
          case 2: line = one_of(rng, nets) + " " + name + ", " + one_of(rng, key_words) + " " + key; break;
          case 3:
            line = one_of(rng, key_for);
            line.replace(line.find('@'), 1, name);
            line.replace(line.find('#'), 1, key);
            break;
          default: line = one_of(rng, headings) + "\n" + name + "\n" + key;
        }
        const std::string text = prose(rng, 2) + "\n" + line + "\n" + prose(rng, 2);
        check_secret(f, seed, "layout " + std::to_string(layout) + " / " + name, text, {key});
        if (layout != 2 || name.find(' ') == std::string::npos) check_stays(f, seed, "the name stays", text, name, true);
      }
  for (const std::string keep : {"Wi-Fi: FRITZ!Box 7590 XQ", "Gäste-WLAN\nOffice-5G", "WLAN Office-5G, 5 GHz, channel 36",
                                 "Wi-Fi\nVodafone Home 3C\nsignal weak upstairs"})
    check_stays(f, 0, "a network named with no key", keep, keep, true);
  EXPECT_EQ(f.count, 0);
}

TEST(SecretGrammarProperty, RecoveryCodesInLetterGroupsAreWithheldBelowTheirWord) {
  const std::vector<std::string> labels = {
      "Recovery kit for the backup drive:", "Emergency kit:", "recovery codes for my account:", "Notfall-Kit des Passwort-Managers:",
      "Wiederherstellungscodes für das Konto:", "codes de récupération du compte :", "códigos de recuperación:",
      "codici di recupero:", "herstelcodes:", "återställningskoder:", "kody odzyskiwania:", "коды восстановления:",
      "kurtarma kodları:", "回復コード：", "恢复码：", "복구 코드:", "recovery key:"};
  const std::string kAlnum = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
  Failures f;
  uint64_t index = 17u << 20;
  for (const std::string& label : labels)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::vector<std::string> pieces;
      const size_t size = between(rng, 4, 6);
      const std::string sep = round == 2 ? "-" : " ";
      std::string key;
      for (size_t g = 0, n = between(rng, 4, 8); g < n; ++g) {
        std::string group = run(rng, kAlnum, size);
        group[between(rng, 0, size - 1)] = one_of(rng, std::string_view("23456789"));
        group[between(rng, 0, size - 1)] = one_of(rng, std::string_view("KQXZ"));
        pieces.push_back(group);
        key += (g ? sep : "") + group;
      }
      const std::string text = prose(rng, 2) + "\n" + label + "\n" + key + "\n" + prose(rng, 2);
      check_secret(f, seed, label, text, pieces);
    }
  for (const std::string line : {"Recovery kit: printed and in the safe", "Emergency kit: downloaded on 12 May",
                                  "Notfall-Kit: liegt im Tresor", "kit de récupération : imprimé"})
    for (const Road& r : roads())
      if (const std::string out = r.out(line); out != line) f.add(0, line, r.name, line, out, "changed an ordinary line");
  EXPECT_EQ(f.count, 0);
}

// A password of random classes, as a generator makes them ("Zv3kPq81mT"):
// capitals, lower-case letters and digits in more than one run.
std::string random_password(Rng& rng) {
  std::string letters = run(rng, kUpper, 2) + run(rng, kLower, between(rng, 4, 6));
  std::shuffle(letters.begin(), letters.end(), rng);
  // Digits in two runs at least, between letters.
  const size_t cut = between(rng, 1, letters.size() - 2);
  return run(rng, kUpper, 1) + letters.substr(0, cut) + run(rng, kDigits, between(rng, 1, 2)) + letters.substr(cut) +
         run(rng, kDigits, between(rng, 1, 2)) + run(rng, kLower, 1);
}

// A passphrase of two words and digits ("Heron-5518-pier").
std::string passphrase(Rng& rng) {
  static const std::vector<std::string> kWords = {"Heron", "pier", "Melati", "senja", "Kiefer", "moos", "lantern", "Birch",
                                                  "tulip", "Fjord", "cedar", "Marmot"};
  const std::string sep(1, "-_."[between(rng, 0, 2)]);
  const std::string digits = run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 2, 4));
  return one_of(rng, kWords) + sep + digits + sep + one_of(rng, kWords);
}

// A short or slang password word of a language, its value, and what the
// language says after the value (a copula, a particle, more words): the
// value is withheld whatever follows it.
TEST(SecretGrammarProperty, ShortAndSlangPasswordWordsTakeTheirValueWhateverFollowsIt) {
  struct Said {
    const char* lang;
    std::string before;  // the word and what joins it to the value
    std::string after;   // what the language says after the value
  };
  const std::vector<Said> forms = {
      {"ko", "회사 노트북 비번 ", " 이고 VPN은 따로"}, {"ko", "비번은 ", "이야"},      {"ko", "집 비밀번호 ", " 입니다"},
      {"ko", "와이파이 비번 ", " 임"},                {"ja", "パスワ ", " です"},       {"ja", "パスワードは ", " だよ"},
      {"zh", "密码 ", " 哦"},                         {"zh", "WiFi密碼是", "喔"},        {"en", "pwd ", " btw"},
      {"en", "pw ", " for now"},                      {"en", "pswd ", ""},              {"en", "p/w: ", " (new)"},
      {"en", "passwd ", " is the one"},               {"de", "PW ", " ist das neue"},   {"de", "Passwd ", " ist es"},
      {"fr", "mdp ", " c'est ça"},                    {"fr", "le mdp : ", " voilà"},     {"es", "contra ", " es la del wifi"},
      {"es", "la contra: ", " ok?"},                  {"pt", "senha ", " tá"},          {"sv", "lösen ", " är det"},
      {"nl", "ww ", " is het"},                       {"pl", "hasełko ", " jest takie"}, {"ru", "пасс ", " если что"},
      {"ru", "пароль ", " вот такой"},                {"vi", "mk ", " nhé"},            {"fa", "پسورد ", " است"},
      {"ur", "پاسورڈ ", " ہے"},                       {"hi", "पासवर्ड ", " है"},           {"hi", "passwd ", " है"},
      {"tr", "şifren ", " idi"},                      {"tr", "şifre ", " bu"},          {"de", "Passwort ", " ist es"},
      {"en", "my pw's ", ""},                         {"en", "the wifi password’s ", " now"},
  };
  Failures f;
  uint64_t index = 14u << 20;
  for (const Said& s : forms)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string value = round == 2 ? passphrase(rng) : random_password(rng);
      const std::string text = prose(rng, between(rng, 0, 3)) + one_of(rng, std::vector<std::string>{" ", "\n"}) + s.before +
                               value + s.after + one_of(rng, std::vector<std::string>{"", "\n" + prose(rng, 2)});
      check_secret(f, seed, std::string(s.lang) + " \"" + s.before + "\"", text, {value});
    }
  EXPECT_EQ(f.count, 0);
}

// A line that names the secret with words between (what is said of it,
// what it is for and where) and ends in a colon or a dash, the value on
// the next line, perhaps indented.
TEST(SecretGrammarProperty, AValueBelowALineThatNamesItWithWordsBetweenIsWithheld) {
  struct Named {
    const char* lang;
    std::string word;  // the word, with what a language says of it
    std::string what;  // what it is for and where
  };
  const std::vector<Named> lines = {
      {"en", "The new password", " for my work email at the office"}, {"en", "current passcode", " for the shed"},
      {"en", "Wi-Fi password", " for the guest network (5 GHz)"}, {"en", "password", " for ann.lee@example.com"},
      {"id", "Kata sandi baru", " untuk email kantor"},      {"ms", "Kata laluan baharu", " untuk wifi rumah"},
      {"ru", "Пароль", " от роутера на даче"},             {"ru", "Новый пароль", " от почты на работе"},
      {"uk", "Пароль", " від роутера на дачі"},            {"fr", "Mot de passe actuel", " du wifi de la maison"},
      {"es", "La contraseña nueva", " del correo del trabajo"}, {"pt", "Senha nova", " do wifi da casa da praia"},
      {"it", "La password nuova", " del wifi in ufficio"},  {"de", "Das neue Passwort", " für den Router im Keller"},
      {"nl", "Nieuw wachtwoord", " voor de router op zolder"}, {"sv", "Nya lösenordet", " till routern i stugan"},
      {"da", "Ny adgangskode", " til routeren i sommerhuset"}, {"pl", "Nowe hasło", " do routera w domu"},
      {"cs", "Nové heslo", " k routeru na chatě"},          {"el", "Ο νέος κωδικός", " για το router στο σπίτι"},
      {"vi", "Mật khẩu mới", " của wifi ở nhà"},             {"ar", "كلمة السر الجديدة", " للبريد في العمل"},
      {"he", "הסיסמה החדשה", " לאינטרנט בבית"},           {"ro", "Parola nouă", " pentru wifi de acasă"},
      {"sw", "Nenosiri jipya", " ya wifi ya nyumbani"},    {"fi", "Uusi salasana", ""},
      {"hi", "वाईफाई का नया पासवर्ड", ""},                   {"tr", "Yeni şifre", " (ofis wifi)"},
      {"zh", "新的WiFi密码", ""},                           {"ja", "新しいパスワード", ""},
      {"ko", "새 비밀번호", ""},                             {"vi", "Mật khẩu wifi mới", " của nhà"},
      {"de", "Das WLAN-Passwort", " im Büro ab heute"},      {"pl", "Nowe hasło", " do banku (od poniedziałku)"},
      {"it", "La password del wifi", " di casa nuova"},      {"hu", "Az új wifi jelszó", ""},
      {"en", "password", " (work laptop, new one)"},
  };
  Failures f;
  uint64_t index = 15u << 20;
  for (const Named& n : lines) {
    const Language& lang = language(n.lang);
    std::vector<std::string> ends = lang.glued ? std::vector<std::string>{"：", ":"}
                                               : std::vector<std::string>{":", " :", " —", "—", " –", " -", " →", " ="};
    // The language's "is" ending the line ("Password for the router is").
    if (!lang.is.empty()) ends.push_back((lang.glued ? "" : " ") + lang.is);
    for (const std::string& end : ends)
      for (int round = 0; round < 4; ++round) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        const std::string value = round % 2 ? passphrase(rng) : make_value(rng, Shape::mixed, language(n.lang)).text;
        // From the third round on, blank lines (perhaps of spaces) between
        // the label and its value.
        std::string gap;
        for (size_t b = 0, blanks = round < 2 ? 0 : between(rng, 1, 3); b < blanks; ++b)
          gap += std::string(between(rng, 0, 2), ' ') + "\n";
        const std::string text = prose(rng, between(rng, 0, 2)) + "\n" + n.word + n.what + end + "\n" + gap +
                                 std::string(between(rng, 0, 4), ' ') + value +
                                 one_of(rng, std::vector<std::string>{"", "\n(" + prose(rng, 3) + ")"});
        check_secret(f, seed, std::string(n.lang) + " \"" + n.word + n.what + end + "\"", text, {value});
      }
  }
  // Set apart in a code block below its label.
  for (const Named& n : lines) {
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    const std::string value = make_value(rng, Shape::mixed, language(n.lang)).text;
    const std::string text = n.word + n.what + ":\n\n" + one_of(rng, std::vector<std::string>{"```", "```text", "~~~"}) + "\n" +
                             value + "\n```\n";
    check_secret(f, seed, std::string(n.lang) + " \"" + n.word + n.what + "\" in a code block", text, {value});
  }
  // After a blank line, the next paragraph's words stay.
  for (const std::string keep : {"Password:\n\nReset it monthly.", "Passwort für den Router:\n\nbitte beim Admin fragen",
                                 "Wi-Fi password:\n\n  see the card on the fridge", "PIN:\n\nnone"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  EXPECT_EQ(f.count, 0);
}

// The answer to a question about a secret, written in a note of its own
// or in a chat after the question: a speaker and a token of a password's
// own shape alone on the line. A passphrase's shape counts in a chat: the
// writer's own name in the table's languages, a time stamp, or a speaker
// who speaks on another line too.
TEST(SecretGrammarProperty, AChatAnswerOfAPasswordsShapeIsWithheldWithoutItsQuestion) {
  const std::vector<std::string> writers = {"Me", "me", "Ich", "Moi", "Yo", "Eu", "Io", "Ik", "Jag", "Jeg", "Minä", "Ja",
                                            "Я", "Εγώ", "Ben", "Én", "Saya", "Aku", "Tôi", "Mimi", "أنا", "אני", "मैं",
                                            "我", "私", "나", "ฉัน"};
  Failures f;
  uint64_t index = 16u << 20;
  for (const std::string& who : writers)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string value = round == 1 ? random_password(rng) : passphrase(rng);
      // Alone, as the second of two notes; below an asking line; after a
      // time stamp; below another line of the same speaker.
      const std::string minute = std::to_string(between(rng, 10, 59));
      const std::vector<std::string> texts = {
          who + ": " + value,
          who + ": " + one_of(rng, std::vector<std::string>{"it's ", "es ", "c'est "}) + value +
              one_of(rng, std::vector<std::string>{"", " 🙂", "!", " 👍🏽"}),
          "Anna: what's the wifi password again?\n" + who + ": " + value,
          "[10:" + minute + "] Dana: " + value,
          "12/03/2024, 10:" + minute + " - Anna: what's the wifi password?\n12/03/2024, 10:" + minute + " - Dana: " + value,
          "Dana (10:" + minute + "): " + value,
          // The name and the time above what was said, as apps copy them.
          who + ", [12.03.24 10:" + minute + "]\n" + value,
          "Dana  10:" + minute + " AM\n" + value,
          "Dana: hi\nAnna: ?\nDana: " + value + "\n" + prose(rng, 2),
      };
      const std::string text = texts[between(rng, 0, texts.size() - 1)];
      check_secret(f, seed, "\"" + who + "\" answers", text, {value});
      // Any speaker with a random password's shape.
      const std::string random = random_password(rng);
      check_secret(f, seed, "anyone answers", "Bob: " + random, {random});
    }
  // What only looks like a chat's answer stays: a setting's value of a
  // passphrase's shape, a label above a line, a product's name, a
  // record's id after the word for its number, as a receipt lists it.
  for (const std::string keep : {"Tags: rust-2024-edition", "Notes, [draft]\nRoom-4021-east", "Bob: iPhone15Pro",
                                 "Anna  10:02 AM\nsee-you-at-8", "Ref: Room-4021-east", "Transaction ID: Tq83mZp0vKx27Lw",
                                 "Bestellnr.: Kd82mXq0Pz71", "Nº: Wm83hXq2Lk01", "Numéro: Rz39kLm04QxT"})
    for (const Road& r : roads())
      if (const std::string out = r.out(keep); out != keep) f.add(0, "stays", r.name, keep, out, "changed");
  // A payment's id on a statement's line is no secret either (the
  // standard policy masks its long run of digits as it masks any number).
  const std::string statement = "Extrato março\n03/03  PIX enviado  R$ 95,40\nID: E60746218202411031742k3d9e0f1a7b2";
  for (const Road& r : roads())
    if (const std::string out = r.out(statement); out != statement && std::string_view(r.name) != "AI tool, standard")
      f.add(0, "stays", r.name, statement, out, "changed");
  EXPECT_EQ(f.count, 0);
}

// A secret given in parts over notes of their own: a part numbered by how
// many there are ("part 1/2"), its value perhaps ending in the dash that
// joins it to the next; and a code's groups, the first below the code's
// word, the others after their part's word or an ordinal, one a note.
TEST(SecretGrammarProperty, ASecretsNumberedPartsAndACodesGroupsAreWithheldNoteByNote) {
  const std::vector<std::tuple<std::string, std::string, std::string>> numbered = {
      {"en", "part 1/2:", "part 2/2 (append to the first):"}, {"de", "Teil 1/2:", "Teil 2 von 2:"},
      {"es", "parte 1 de 2:", "parte 2/2:"},                   {"fr", "partie 1/2 :", "partie 2 sur 2 :"},
      {"ru", "часть 1/2:", "часть 2 из 2:"},                   {"nl", "deel 1/2:", "deel 2 van 2:"}};
  Failures f;
  uint64_t index = 41u << 20;
  for (const auto& [name, first, second] : numbered)
    for (const std::string& word : language(name).password) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string a = run(rng, kUpper, 1) + run(rng, kLower, 4) + run(rng, kDigits, 2) + "-";
      const std::string b = run(rng, kUpper, 1) + run(rng, kLower, 3) + "#" + run(rng, kDigits, 3);
      check_secret(f, seed, name + " \"" + word + " " + first + "\"", word + " " + first + " " + a, {a.substr(0, a.size() - 1)});
      check_secret(f, seed, name + " \"" + second + "\" alone", second + " " + b, {b});
    }
  // Label, first part's word, the others' words (an ordinal alone for
  // the third).
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> groups = {
      {"Recovery code for Signal:", "first part", "second part", "third"},
      {"Wiederherstellungscode:", "erster Teil", "zweiter Teil", "dritter"},
      {"Код восстановления Telegram:", "первая часть", "вторая часть", "третья"},
      {"Código de recuperación:", "primera parte", "segunda parte", "tercera"},
      {"Code de récupération :", "première partie", "deuxième partie", "troisième"}};
  for (const auto& [label, first, second, third] : groups) {
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    auto group = [&] { return run(rng, kDigits, 1) + run(rng, kUpper, 2) + run(rng, kDigits, 1); };
    const std::string a = group(), b = group(), c = group();
    check_secret(f, seed, label + " first group", label + "\n" + first + " " + a, {a});
    check_secret(f, seed, second + " and the next", second + " " + b + ", " + third + " " + c, {b, c});
  }
  // A part of something else, a standard's name, groups too short.
  for (const std::string keep : {"part 1/2 of the manual, chapter 3", "Teil 1/2: Einleitung und Überblick",
                                 "first part ISO9001 audit on Monday", "second part A4, third B5"})
    check_stays(f, 0, "part", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A secret in two notes whose second names only a part or how the secret
// begins or ends, in the table's languages: the value of a password's own
// mixed classes is withheld alone on its line, with or without the word.
TEST(SecretGrammarProperty, APartOrHowASecretBeginsOrEndsIsWithheldInANoteOfItsOwn) {
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"en", "and it ends with"},       {"en", "starts with"},       {"en", "last part:"},
      {"en", "second piece:"},          {"de", "und endet mit"},     {"de", "beginnt mit"},
      {"de", "letzter Teil:"},          {"fr", "et se termine par"}, {"fr", "commence par"},
      {"fr", "dernière partie :"},      {"es", "y termina en"},      {"es", "empieza por"},
      {"es", "última parte:"},          {"pt", "e termina com"},     {"pt", "começa com"},
      {"it", "e finisce con"},          {"it", "inizia con"},        {"nl", "en eindigt op"},
      {"nl", "laatste deel:"},          {"sv", "och slutar med"},    {"sv", "sista delen:"},
      {"da", "og slutter med"},         {"no", "og ender med"},      {"pl", "i kończy się na"},
      {"cs", "a končí na"},             {"ru", "и заканчивается на"}, {"ru", "начинается с"},
      {"uk", "і закінчується на"},      {"el", "και τελειώνει σε"},  {"el", "αρχίζει με"},
      {"el", "δεύτερο μέρος:"},         {"ro", "și se termină cu"},  {"id", "dan diakhiri dengan"},
      {"id", "bagian terakhir:"},       {"vi", "và kết thúc bằng"},  {"sw", "sehemu ya pili:"},
      {"sw", "sehemu ya mwisho:"},      {"sw", "na inaishia na"},    {"ar", "وينتهي بـ"},
      {"he", "ומסתיימת ב-"},            {"tr", "son kısım:"},        {"hu", "utolsó rész:"},
      {"fi", "viimeinen osa:"},         {"zh", "第二部分："},         {"ko", "두 번째 부분:"},
      {"de", "Teil 2:"},                {"en", "part 2:"},           {"el", "και το υπόλοιπο:"},
      {"es", "el resto:"},              {"fr", "le reste :"},        {"en", "the rest:"},
  };
  Failures f;
  uint64_t index = 17u << 20;
  for (const auto& [name, part] : parts)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      // Five characters of both cases and digits ("Lmz90"), or more.
      std::string value = round == 0 ? run(rng, kUpper, 1) + run(rng, kLower, 2) + run(rng, kDigits, 2)
                                     : make_value(rng, Shape::mixed, language(name)).text;
      const std::string sp = part.ends_with("-") || part.ends_with("：") ? "" : " ";
      check_secret(f, seed, name + " \"" + part + "\" alone", part + sp + value, {value});
      const Language& lang = language(name);
      const std::string word = lang.password.front();
      const std::string text = word + " wifi" + (lang.glued ? "" : ",") + " " + part + sp + value;
      check_secret(f, seed, name + " \"" + part + "\" with its word", text, {value});
    }
  // A part with an aside before its colon, or how it goes on, as the
  // second note.
  const std::vector<std::pair<std::string, std::string>> second = {
      {"de", "Teil 2 (hinten anhängen):"}, {"en", "part 2 (append at the end):"}, {"fr", "partie 2 (à la fin) :"},
      {"es", "parte 2 (al final):"},       {"it", "seconda parte (in fondo):"},  {"nl", "tweede deel (achteraan):"},
      {"pl", "druga część (na końcu):"},   {"ru", "вторая часть (в конце):"},    {"en", "and continues with"},
      {"de", "und geht weiter mit"},       {"it", "e continua con"},             {"es", "y sigue con"},
      {"fr", "et continue avec"},          {"pt", "e continua com"},             {"nl", "en gaat verder met"},
      {"sv", "och fortsätter med"},        {"en", "second half (after the dash):"}, {"de", "Rest:"},
      {"de", "hinten anhängen:"},          {"en", "append:"},                    {"fr", "à la fin :"},
      {"en", "rest of it:"},               {"en", "rest of it (glue it on after the dash):"},
      {"en", "remainder:"},                {"en", "remainder of the NAS key (at the end):"}};
  for (const auto& [name, part] : second)
    for (int round = 0; round < 2; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string value = round == 0 ? run(rng, kLower, 1) + run(rng, kUpper, 1) + run(rng, kDigits, 2) + "!" + run(rng, kLower, 1)
                                           : make_value(rng, Shape::mixed, language(name)).text;
      check_secret(f, seed, name + " \"" + part + "\" alone", part + " " + value, {value});
    }
  // How a password begins said with a plain word, its word on the line
  // ("la password della mail comincia con Gatto"); words that tell what
  // the part is like stay.
  const std::vector<std::tuple<std::string, std::string, std::string>> begins_word = {
      {"it", "comincia con", "finisce con"}, {"de", "beginnt mit", "endet auf"}, {"en", "starts with", "ends with"},
      {"fr", "commence par", "se termine par"}, {"es", "empieza por", "termina en"}, {"pt", "começa com", "termina com"},
      {"nl", "begint met", "eindigt op"}, {"sv", "börjar med", "slutar med"}, {"pl", "zaczyna się od", "kończy się na"},
      {"ru", "начинается с", "заканчивается на"}};
  const std::vector<std::string> plain = {"Gatto", "Sonnenblume", "tortue", "Mariposa", "Kwiatek", "Ёжик", "Tulipa"};
  for (const auto& [name, begins, ends] : begins_word)
    for (const std::string& word : language(name).password) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string first = one_of(rng, plain);
      const std::string last = run(rng, kDigits, 2) + "!" + run(rng, kLower, 2);
      const std::string text = word + " wifi " + begins + " " + first +
                               one_of(rng, std::vector<std::string>{"", ".", "\n" + ends + " " + last});
      check_secret(f, seed, name + " \"" + word + " " + begins + "\" a word", text, {first});
      for (const std::string like : {"a capital letter", "Großbuchstaben", "une majuscule", "letras", "lettere", "whatever you like"}) {
        const std::string keep = word + " " + begins + " " + like;
        for (const Road& r : roads())
          if (const std::string out = r.out(keep); out != keep) f.add(seed, "stays", r.name, keep, out, "changed");
      }
    }
  // A later part in a note of its own, a few words of how it is sent
  // before its colon, the dash that joins it to the first part opening it.
  for (const auto& [text, piece] : std::vector<std::pair<std::string, std::string>>{
           {"andra halvan skickar jag separat: -Vind#Ek (sätt ihop utan mellanslag)", "-Vind#Ek"},
           {"die zweite Hälfte schicke ich extra: -Moor&Tal", "-Moor&Tal"},
           {"the second half, sent on its own: -Cove!Ash", "-Cove!Ash"},
           {"la seconda metà te la mando dopo: Rovo*73q", "Rovo*73q"}})
    check_secret(f, 0, "later part", text, {piece});
  for (const std::string keep : {"the second half of the match was great: Spurs-Chelsea 2-1", "second half: -Hello World!",
                                 "andra halvan av filmen var bäst: Star-Wars"})
    check_stays(f, 0, "stays", keep, keep);
  // Said after the value, where the verb comes last ("@" the value).
  const std::vector<std::string> after = {"@ ile bitiyor", "şifre @ ile başlıyor", "@で終わる", "パスワードは@で始まる",
                                          "@로 끝나요", "@ से शुरू होता है", "以@开头", "@ سے شروع ہوتا ہے"};
  for (const std::string& form : after) {
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    const std::string value = run(rng, kUpper, 1) + run(rng, kLower, 2) + run(rng, kDigits, 2);
    std::string text = form;
    text.replace(text.find('@'), 1, value);
    check_secret(f, seed, "\"" + form + "\"", text, {value});
  }
  EXPECT_EQ(f.count, 0);
}

// The later note of a secret split over two: after a label that says it
// is the rest, in any language, by a colon, an arrow or "is", a value of
// a secret's shape goes; the same labels before ordinary words, counts,
// prices, scores and pages stay.
TEST(SecretGrammarProperty, TheRestOfASplitSecretIsWithheldAfterItsLabelInEveryLanguage) {
  enum class Rest { card_groups, card_threes, digit_run, phrase, keyed, password, key };
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"en", "second half"},     {"en", "the rest"},        {"en", "part 2/2"},         {"en", "part 2 of 2"},
      {"en", "rest of it"},      {"en", "remainder"},       {"de", "zweite Hälfte"},    {"de", "der Rest"},
      {"de", "Teil 2"},          {"de", "Fortsetzung"},     {"fr", "la suite"},         {"fr", "deuxième moitié"},
      {"fr", "le reste"},        {"es", "el resto"},        {"es", "segunda mitad"},    {"pt", "o resto"},
      {"pt", "segunda metade"},  {"it", "il resto"},        {"it", "seconda metà"},     {"nl", "de rest"},
      {"nl", "tweede helft"},    {"sv", "andra halvan"},    {"sv", "resten"},           {"da", "anden halvdel"},
      {"fi", "toinen puolisko"}, {"pl", "reszta"},          {"pl", "druga połowa"},     {"cs", "druhá polovina"},
      {"ru", "вторая половина"}, {"ru", "остальное"},       {"uk", "друга половина"},   {"el", "το υπόλοιπο"},
      {"tr", "ikinci yarısı"},   {"he", "החצי השני"},       {"ar", "النصف الثاني"},     {"ja", "後半"},
      {"ja", "残り"},            {"zh", "后半部分"},        {"ko", "나머지"},           {"vi", "phần còn lại"},
      {"id", "bagian kedua"}};
  // Words of a phrase's word list, none of them a word of everyday prose.
  const std::vector<std::string> list = {"orbit",  "velvet", "canyon", "pilot",  "marble", "walnut", "hazard", "lunar",
                                         "ripple", "saddle", "timber", "oxygen", "ámbar",  "glacier", "nectar", "quartz"};
  const std::vector<Rest> rests = {Rest::card_groups, Rest::card_threes, Rest::digit_run, Rest::phrase,
                                   Rest::keyed,       Rest::password,    Rest::key};
  Failures f;
  uint64_t index = 55u << 20;
  for (const auto& [name, label] : labels)
    for (const std::string join : {":", "→", "->", "is"})
      for (Rest rest : rests) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        const bool glued = language(name).glued;
        if (join == "is" && name != "en") continue;
        std::string value;
        switch (rest) {
          case Rest::card_groups: value = run(rng, "3456789", 1) + run(rng, kDigits, 3) + " " + run(rng, kDigits, 4); break;
          case Rest::card_threes:
            value = run(rng, "3456789", 1) + run(rng, kDigits, 2) + " " + run(rng, kDigits, 3) + " " + run(rng, kDigits, 3);
            break;
          case Rest::digit_run: value = run(rng, "3456789", 1) + run(rng, kDigits, between(rng, 5, 11)); break;
          case Rest::phrase:
            for (size_t i = 0, n = between(rng, 4, 6); i < n; ++i) value += (i ? " " : "") + one_of(rng, list);
            break;
          case Rest::keyed:
            for (size_t i = 0, n = between(rng, 3, 6); i < n; ++i) value += (i ? " " : "") + run(rng, kDigits, 1);
            break;
          case Rest::password: value = run(rng, kUpper, 1) + run(rng, kLower, 3) + "#" + run(rng, kDigits, 3) + run(rng, kLower, 1); break;
          case Rest::key:
            for (int i = 0; i < 4; ++i) value += run(rng, kUpper, 1) + run(rng, kDigits, 1);
            break;
        }
        const std::string joined = join == ":" ? (glued ? "：" : name == "fr" ? " : " : ": ") : " " + join + " ";
        check_secret(f, seed, name + " \"" + label + "\" " + join, label + joined + value, {value});
      }
  for (const std::string keep :
       {"the rest: 3 apples and bread", "part 2: chapter 4, pages 12-18", "second half: 2-1 (Müller 67')",
        "Teil 2: Seite 12 bis 18", "la suite : demain à 14h30", "the rest is history", "der Rest: 12,50 €", "残り：3個",
        "part 2 of 3: invoice 2024-0117", "the rest: milk, eggs, flour, rice", "the rest → see the attached file",
        "the rest: take the train home then", "el resto → mañana a las 9", "le reste : 2 cafés et 1 thé",
        "나머지: 2개", "остальное: завтра в 10", "second half: 45 minutes", "part 2 → ISO27001 audit", "второй: 4 2 1", "der Rest: 10115 Berlin"})
    check_stays(f, 0, "stays", keep, keep);
  // Years and round amounts side by side are no card's digits (the
  // standard export masks a long number on its own).
  check_stays(f, 0, "years", "the rest: 2024 2025", "2024 2025", true);
  check_stays(f, 0, "amounts", "the rest: 100 200 300", "100 200 300", true);
  EXPECT_EQ(f.count, 0);
}

// A code named by what it opens in the infinitive ("to open the gate:",
// "Para abrir el portón del garaje:") or the passive ("is opened with",
// "wird mit ... geöffnet", "öppnas med"), in each language's own words,
// with digits, spaced digits, digits and "#", or digits said as words.
TEST(SecretGrammarProperty, CodesNamedByAnInfinitiveOrPassiveOfOpenAreWithheld) {
  const std::vector<std::pair<std::string, std::string>> opens = {
      {"en", "To open the garage door: @ then press enter"}, {"en", "the shed can be opened with @"},
      {"en", "to unlock the bike store: @"},                 {"de", "Um das Tor zu öffnen: @"},
      {"de", "Das Gartentor wird mit @ geöffnet"},           {"de", "den Spind öffnet man mit @"},
      {"fr", "Pour ouvrir le portail : @"},                  {"fr", "la porte s'ouvre avec @"},
      {"fr", "le local est ouvert avec @"},                  {"es", "Para abrir el portón del garaje: @ y luego #"},
      {"es", "la taquilla se abre tecleando @"},             {"pt", "Para abrir o portão da garagem: @"},
      {"pt", "o cacifo é aberto com @"},                     {"it", "Per aprire il cancello: @"},
      {"it", "l'armadietto si apre digitando @"},            {"nl", "Om de poort te openen: @"},
      {"nl", "het kluisje wordt geopend met @"},             {"sv", "Skåpet i omklädningsrummet öppnas med @"},
      {"sv", "För att öppna förrådet: @"},                   {"da", "For at åbne porten: @"},
      {"da", "skabet kan åbnes med @"},                      {"no", "For å åpne porten: @"},
      {"pl", "Aby otworzyć bramę: @"},                       {"cs", "Pro otevření branky: @"},
      {"ru", "Чтобы открыть калитку: @"},                    {"uk", "Щоб відкрити хвіртку: @"},
      {"el", "Για να ανοίξεις την πόρτα: @"},                {"tr", "Kapıyı açmak için: @"},
      {"ro", "Pentru a deschide poarta: @"},                 {"id", "Untuk membuka pintu gudang: @"},
      {"vi", "Để mở cổng: @"},                               {"ar", "لفتح الباب: @"},
      {"he", "כדי לפתוח את השער: @"},                       {"en", "To open: @"},
      {"en", "Garage: open with @"},                         {"es", "Para entrar: @"},
      {"es", "el candado se abre girando @"},                {"ru", "Сейф открывается комбинацией @"},
      {"fr", "Pour entrer : @"},                             {"de", "Zum Öffnen: @"},
      {"ja", "ガレージを開けるには：@"},                      {"ko", "대문 열려면: @"},
  };
  Failures f;
  uint64_t index = 18u << 20;
  for (const auto& [name, phrase] : opens) {
    const Language& lang = language(name);
    for (int shape = 0; shape < 5; ++shape) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::string code = run(rng, "123456789", 1) + run(rng, kDigits, between(rng, 3, 5));
      if (shape == 1 || shape == 4) {  // digits spaced, or joined by hyphens as a dial's
        std::string spaced;
        for (char c : code) spaced += (spaced.empty() ? "" : shape == 1 ? " " : "-") + std::string(1, c);
        code = spaced;
      } else if (shape == 2) {
        code += "#";
      } else if (shape == 3) {
        if (lang.digits.empty()) continue;
        code = make_value(rng, Shape::said_digits, lang).text;
      }
      std::string form = phrase;
      form.replace(form.find('@'), 1, code);
      const std::string text = prose(rng, between(rng, 0, 3)) + one_of(rng, std::vector<std::string>{" ", "\n", ". "}) + form +
                               one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 2)});
      check_secret(f, seed, name + " \"" + phrase + "\" × shape " + std::to_string(shape), text,
                   {code.ends_with("#") ? code.substr(0, code.size() - 1) : code});
    }
  }
  EXPECT_EQ(f.count, 0);
}

// Numbers from ten up said as words, the compounds some languages write
// as one word and the "and" of others between a number's words, two or
// three of them after a code word or a phrase that opens.
TEST(SecretGrammarProperty, NumbersSaidAsWordsFromTenUpAreWithheld) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> numbers = {
      {"fr", {"quatre-vingt-dix-sept", "trente-deux", "soixante-douze", "dix-huit", "vingt et un", "quarante-cinq"}},
      {"de", {"siebenundneunzig", "dreiundzwanzig", "zwölf", "achtzehn", "einundvierzig"}},
      {"es", {"veintidós", "treinta y dos", "catorce", "noventa y nueve", "dieciséis"}},
      {"pt", {"noventa e sete", "trinta e dois", "doze", "dezoito"}},
      {"it", {"novantasette", "trentadue", "dodici", "ventuno", "diciotto"}},
      {"nl", {"zevenennegentig", "twaalf", "eenentwintig", "achttien"}},
      {"sv", {"nittiosju", "tolv", "tjugoett", "arton"}},
      {"da", {"halvfems", "syvoghalvfems", "tolv", "enogtyve"}},
      {"no", {"nittisju", "tolv", "tjueen", "atten"}},
      {"en", {"ninety-seven", "thirty-two", "twelve", "eighteen"}},
      {"ru", {"девяносто семь", "тридцать два", "двенадцать"}},
      {"pl", {"dziewięćdziesiąt siedem", "trzydzieści dwa", "dwanaście"}},
      {"cs", {"devadesát sedm", "třicet dva", "dvanáct"}},
      {"fi", {"kolmekymmentäkaksi", "kaksitoista", "yhdeksänkymmentäseitsemän"}},
      {"tr", {"doksan yedi", "otuz iki", "on iki"}},
      {"el", {"ενενήντα επτά", "τριάντα δύο", "δώδεκα"}},
      {"hu", {"kilencvenhét", "harminckettő", "tizenkettő"}},
      {"ro", {"nouăzeci și șapte", "treizeci și doi", "doisprezece"}},
      {"id", {"sembilan puluh tujuh", "tiga puluh dua", "dua belas"}},
      {"vi", {"chín mươi bảy", "ba mươi hai", "mười hai"}},
      {"sw", {"tisini na saba", "thelathini na mbili", "kumi na mbili"}},
      {"zh", {"九十七", "三十二", "十二"}},
      {"ja", {"九十七", "三十二", "十五"}},
      {"ko", {"구십칠", "삼십이", "십오"}},
      {"th", {"เก้าสิบเจ็ด", "สามสิบสอง", "ยี่สิบเอ็ด"}},
  };
  Failures f;
  uint64_t index = 19u << 20;
  for (const auto& [name, words] : numbers) {
    const Language& lang = language(name);
    for (int round = 0; round < 4; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::string code = one_of(rng, words);
      // Scripts without spaces run the numbers together (Korean spaces them).
      const std::string sep = lang.glued && name != "ko" ? "" : " ";
      for (size_t i = 0, n = between(rng, 1, 2); i < n; ++i) code += sep + one_of(rng, words);
      const std::string& word = one_of(rng, lang.glued && round >= 2 ? lang.password : lang.pin);
      const std::string sp = lang.glued ? "" : " ";
      const std::string form = round % 2 || lang.is.empty() ? word + one_of(rng, std::vector<std::string>{": ", " : "}) + code
                                                            : word + sp + lang.is + " " + code;
      const std::string text = prose(rng, between(rng, 0, 3)) + " " + form + one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 2)});
      check_secret(f, seed, name + " \"" + form + "\"", text, {code});
    }
  }
  EXPECT_EQ(f.count, 0);
}

// Digits said as words after an aside and the language's "is", as a voice
// message's transcript gives a password or a code; words that only hold a
// number's word after such an aside stay.
TEST(SecretGrammarProperty, DigitsSaidAsWordsAfterAnAsideAndItsIsAreWithheld) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"anota aí a senha do cartão que eu troquei ontem, é oito cinco dois zero um seis, beleza?\"",
       "oito cinco dois zero um seis"},
      {"Voice memo: the alarm code for the shop, the one we set in May, is four nine one seven, okay?",
       "four nine one seven"},
      {"die PIN von der Bankkarte, die neue aus dem Brief, ist sieben drei acht null", "sieben drei acht null"},
      {"le code de l'alarme, celui qu'on a changé, est six deux neuf quatre", "six deux neuf quatre"},
      {"la contraseña del banco, la que cambié ayer, es nueve cuatro uno siete dos ocho", "nueve cuatro uno siete dos ocho"},
      {"пароль от банка, который я опять забыл, это семь два девять один", "семь два девять один"},
      // A password of digits said as words right after its word and join.
      {"a senha do banco é quatro oito um nove dois", "quatro oito um nove dois"},
      {"the password for the bank is six one eight zero three", "six one eight zero three"},
      {"das Passwort ist neun zwei sieben vier", "neun zwei sieben vier"},
      {"пароль: восемь три шесть ноль", "восемь три шесть ноль"},
  };
  Failures f;
  for (const auto& [text, piece] : cases) check_secret(f, 0, "said", text, {piece});
  for (const std::string keep : {"the password for the bank, which I forgot again, is in the drawer with one two three things",
                                 "the code for the gate, which they changed, is one of three on the list",
                                 "the password is one of three we use, is one two many?"})
    check_stays(f, 0, "stays", keep, keep.substr(keep.find(", is") + 2));
  EXPECT_EQ(f.count, 0);
}

// What a bank or a service asks for besides a password (a memorable word,
// a secret answer, a mother's maiden name), in the table's languages,
// joined by a dash, an em dash, a colon or the language's "is" to a plain
// lower-case word of the language's script, perhaps before an aside, or
// given alone on the line below its label as a form copied without its
// colons is; the same words with a dash before words that tell of it, or
// above a line that says none is set, stay.
TEST(SecretGrammarProperty, AMemorableWordOrSecretAnswerIsWithheldAfterADash) {
  const std::vector<std::string> latin = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "k", "l", "m", "n", "o", "p", "r", "s", "t", "u", "v", "w", "z"};
  const std::vector<std::string> cyrillic = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м", "н", "о", "п", "р", "с", "т", "у", "ш"};
  const std::vector<std::string> greek = {"α", "β", "γ", "δ", "ε", "ζ", "η", "θ", "ι", "κ", "λ", "μ", "ν", "ο", "π", "ρ", "σ", "τ"};
  const std::vector<std::string> hebrew = {"א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט", "י", "כ", "ל", "מ", "נ", "ס", "ע", "פ", "ר", "ש", "ת"};
  const std::vector<std::string> arabic = {"ا", "ب", "ت", "ج", "ح", "د", "ر", "س", "ش", "ع", "ف", "ق", "ك", "ل", "م", "ن", "و", "ي"};
  const std::vector<std::string> devanagari = {"क", "ख", "ग", "च", "ज", "त", "द", "न", "प", "ब", "म", "र", "ल", "स"};
  struct Row {
    std::string word, is;
    const std::vector<std::string>* alphabet;
  };
  const std::vector<Row> rows = {
      {"Halifax memorable word", "is", &latin},      {"secret answer", "is", &latin},
      {"security answer", "was", &latin},            {"mother's maiden name", "is", &latin},
      {"code word", "is", &latin},                   {"Sicherheitsantwort", "ist", &latin},
      {"Merkwort der Bank", "lautet", &latin},       {"Codewort", "ist", &latin},
      {"mot mémorable", "est", &latin},              {"réponse secrète", "est", &latin},
      {"palabra secreta", "es", &latin},             {"respuesta de seguridad", "es", &latin},
      {"resposta secreta", "é", &latin},             {"risposta segreta", "è", &latin},
      {"parola memorabile", "è", &latin},            {"geheim antwoord", "is", &latin},
      {"säkerhetssvar", "är", &latin},               {"sikkerhedssvar", "er", &latin},
      {"turvavastaus", "on", &latin},                {"słowo kodowe", "to", &latin},
      {"tajná odpověď", "je", &latin},               {"gizli cevap", "", &latin},
      {"titkos válasz", "", &latin},                 {"răspuns secret", "este", &latin},
      {"jawaban rahasia", "adalah", &latin},         {"câu trả lời bí mật", "là", &latin},
      {"кодовое слово", "это", &cyrillic},           {"секретный ответ", "это", &cyrillic},
      {"кодове слово", "це", &cyrillic},             {"μυστική απάντηση", "είναι", &greek},
      {"תשובה סודית", "היא", &hebrew},               {"الإجابة السرية", "هي", &arabic},
      {"गुप्त उत्तर", "", &devanagari},
  };
  Failures f;
  uint64_t index = 21u << 20;
  for (const Row& row : rows)
    for (int round = 0; round < 8; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::string value = letters(rng, *row.alphabet, between(rng, 5, 10));
      // A name, as a maiden name is written, in round 4.
      if (round == 4 && row.alphabet == &latin) value[0] = static_cast<char>(value[0] - 'a' + 'A');
      std::string join = one_of(rng, std::vector<std::string>{" — ", " - ", " – ", ": ", "—"});
      if (round == 5 && !row.is.empty()) join = " " + row.is + " ";
      // The label on its own line, the answer alone on the next, perhaps
      // among other fields of the form.
      const bool below = round >= 6;
      if (below) join = "\n";
      const std::string before = below && round == 7 ? "Customer number\n" + run(rng, "0123456789", 8) + "\n" : "";
      const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + before + row.word + join + value +
                               (below ? one_of(rng, std::vector<std::string>{"", "\n\n" + prose(rng, 2)})
                                      : one_of(rng, std::vector<std::string>{"", " (all lower case)", ".", "\n" + prose(rng, 2)}));
      check_secret(f, seed, row.word + " ×" + join, text, {value});
    }
  // The answer in capitals right after its word, with no sign between (a
  // word with its owner after it takes a join).
  for (const Row& row : rows) {
    if (row.alphabet != &latin || row.word.ends_with(" der Bank")) continue;
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    std::string value = letters(rng, latin, between(rng, 5, 10));
    for (char& c : value) c = static_cast<char>(c - 'a' + 'A');
    const std::string text = "Phone banking: " + row.word + " " + value +
                             one_of(rng, std::vector<std::string>{"", " (2nd and 5th letters)", ", keep it safe"});
    check_secret(f, seed, row.word + " × capitals", text, {value});
  }
  // A name of two or three words alone below its label, and a label of
  // two words that opens its line: the label's second word is no value.
  for (const auto& [text, pieces] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Secret answer\nCopper Kettle", {"Copper", "Kettle"}},
           {"Security answer\nSaint Vitus Lane", {"Saint", "Vitus", "Lane"}},
           {"Geheime Antwort\nGrüner Fuchs", {"Grüner", "Fuchs"}},
           {"Mother's maiden name\nVan Doorn", {"Van", "Doorn"}},
           {"Respuesta secreta\nPerro Azul\n\nNotas", {"Perro", "Azul"}},
           {"Секретный ответ\nСиний Кит", {"Синий", "Кит"}}})
    check_secret(f, 0, "name below its label", text, pieces);
  for (const std::string line : {"Secret answer", "Secret key", "Secret question\nFirst pet's name?", "Secret key\nnot set",
                                 "Token expiry", "Password length"})
    check_stays(f, 0, "two-word label", line, line);
  check_secret(f, 0, "capitals in Cyrillic", "кодовое слово ЛАСТОЧКА, не говори никому", {"ЛАСТОЧКА"});
  check_secret(f, 0, "capitals in Greek", "μυστική απάντηση ΘΑΛΑΣΣΑ (κεφαλαία)", {"ΘΑΛΑΣΣΑ"});
  // A dash before what tells of the word, or the word in a sentence.
  const std::vector<std::string> stays = {
      "memorable word — see the letter from the bank", "a memorable word is required", "Memorable word - required",
      "security answer — ask Ann before Friday",       "the secret answer is optional", "Sicherheitsantwort – siehe Brief vom Mai",
      "réponse secrète — voir la lettre",              "palabra secreta — ver la carta", "кодовое слово — смотри договор",
      "memorable word — forgotten, call the bank",      "secret answer - not set", "Security answer — Optional",
      "memorable word — Help", "Memorable word\nTBD", "Memorable word\nforgotten", "Security answer\nnone",
      "Palabra secreta\npendiente de cambiar", "memorable word NONE set yet", "memorable word REQUIRED",
      "the memorable word FAQ page", "secret answer OPTIONAL"};
  for (const std::string& line : stays) {
    const uint64_t seed = case_seed(kRunSeed, index++);
    Rng rng(seed);
    check_stays(f, seed, line, prose(rng, 2) + "\n" + line, line);
  }
  EXPECT_EQ(f.count, 0);
}

// A form's security question, its question on the lines below, then the
// label of its answer in the form's language and the answer, on the
// label's line or below it: the whole answer goes, a name of two words
// as well. An answer's label with no security question above it, and an
// answer that says none is set, stay.
TEST(SecretGrammarProperty, AnAnswerBelowASecurityQuestionIsWithheldWordsAndAll) {
  struct Form {
    const char* heading;
    const char* question;
    const char* answer;
  };
  const std::vector<Form> forms = {
      {"Security question (bank)", "Name of your first teacher", "Answer"},
      {"Sicherheitsfrage", "Wie hieß Ihr erstes Haustier?", "Antwort"},
      {"Question secrète", "Ville de naissance de votre mère", "Réponse"},
      {"Pregunta de seguridad", "¿Cómo se llamaba tu primera escuela?", "Respuesta"},
      {"Pergunta secreta do cartão", "Nome da rua onde cresceu", "Resposta"},
      {"Контрольный вопрос", "Девичья фамилия матери", "Ответ"},
      {"Güvenlik sorusu", "İlk öğretmeninizin adı", "Cevap"},
      {"秘密の質問", "初めて飼ったペットの名前", "答え"},
  };
  Failures f;
  uint64_t index = 44u << 20;
  for (const Form& form : forms)
    for (int layout = 0; layout < 2; ++layout) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::vector<std::string> latin = {"a", "e", "i", "o", "u", "l", "m", "n", "r", "s", "t", "b", "d"};
      std::string first = letters(rng, latin, between(rng, 4, 7)), last = letters(rng, latin, between(rng, 5, 8));
      first[0] = static_cast<char>(first[0] - 'a' + 'A');
      last[0] = static_cast<char>(last[0] - 'a' + 'A');
      const std::string value = first + " " + last;
      const std::string laid = std::string(form.answer) + (layout == 0 ? "\n" : ": ") + value;
      const std::string text = prose(rng, between(rng, 0, 2)) + "\n" + form.heading + "\n" + form.question + "\n" + laid +
                               one_of(rng, std::vector<std::string>{"", "\n\n" + prose(rng, 3)});
      check_secret(f, seed, std::string(form.answer) + " layout " + std::to_string(layout), text, {value});
    }
  for (const std::string keep : {"Answer\nKleiner Onkel", "Questions of the quiz\nAnswer\nParis",
                                 "Security question\nWhat city were you born in?\nAnswer\n(not set)",
                                 "Sicherheitsfrage\nAntwort: optional", "Pergunta de segurança\nResposta\n—"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A security question named in the table's languages with its question
// and its answer on one line, the answer after the language's word for it
// and any dash, slash, comma or wide space between; the question in
// brackets after its word; the question joined to its answer by "="; the
// question after its word with the answer alone on the next line. The
// question stays readable; a quiz's answer, an FAQ's "Q:/A:", a yes or a
// no, and a survey's list of answers stay too.
TEST(SecretGrammarProperty, ASecurityQuestionsAnswerOnItsLineIsWithheldInAnyLanguage) {
  struct Row {
    const char* word;
    const char* question;
    const char* answer;
  };
  const std::vector<Row> rows = {
      {"Security question", "first school?", "Answer"},
      {"Sicherheitsfrage", "Geburtsstadt des Vaters", "Antwort"},
      {"question secrète", "ville natale du père ?", "réponse"},
      {"pregunta de seguridad", "¿nombre de tu abuela?", "respuesta"},
      {"pergunta de segurança", "cidade natal do pai", "resposta"},
      {"domanda segreta", "nome della nonna", "risposta"},
      {"beveiligingsvraag", "naam van je opa", "antwoord"},
      {"контрольный вопрос", "город рождения отца", "ответ"},
      {"pytanie bezpieczeństwa", "imię babci", "odpowiedź"},
      {"güvenlik sorusu", "babanın doğum yeri?", "cevap"},
      {"ερώτηση ασφαλείας", "όνομα γιαγιάς", "απάντηση"},
      {"秘密の質問", "父の出身地", "答え"},
      {"보안 질문", "아버지의 고향", "답"},
      {"密保问题", "父亲的出生地", "答案"},
  };
  const std::vector<std::string> latin = {"a", "e", "i", "o", "u", "l", "m", "n", "r", "s", "t", "b", "d", "k"};
  Failures f;
  uint64_t index = 55u << 20;
  for (const Row& row : rows)
    for (int layout = 0; layout < 4; ++layout) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::string value = letters(rng, latin, between(rng, 6, 9));
      if (layout % 2) value[0] = static_cast<char>(value[0] - 'a' + 'A');
      const bool wide = std::string(row.word).find(' ') == std::string::npos && static_cast<unsigned char>(row.word[0]) >= 0xe3;
      const std::string sign = wide ? one_of(rng, std::vector<std::string>{"：", ": "}) : one_of(rng, std::vector<std::string>{": ", " : "});
      std::string line;
      switch (layout) {
        case 0:
        case 1:
          line = row.word + sign + row.question +
                 one_of(rng, std::vector<std::string>{" — ", " / ", ", ", " - ", "; ", "　", " "}) + row.answer + sign + value;
          break;
        case 2:
          line = row.word + sign + row.question + " = " + value;
          break;
        default:
          line = row.word + one_of(rng, std::vector<std::string>{" ", sign}) + row.question + "\n" + value;
      }
      const std::string text = prose(rng, between(rng, 0, 2)) + "\n" + line +
                               one_of(rng, std::vector<std::string>{"", "\n\n" + prose(rng, 3)});
      check_secret(f, seed, std::string(row.word) + " layout " + std::to_string(layout), text, {value});
      check_stays(f, seed, std::string(row.word) + " question", text, row.question);
    }
  for (const std::string said : {"Security Q (mother's maiden name): Orlendta", "Geheimfrage Lieblingsfilm\nVorstadtkrokodil",
                                 "Kennwortfrage: Geburtsort der Mutter = Quenbrück", "palavra-chave: Tavirelmo"}) {
    const std::string value = said.substr(said.find_first_not_of(' ', said.find_last_of(":=\n") + 1));
    check_secret(f, 0, "said", said, {value});
  }
  for (const std::string keep :
       {"Frage 3: Hauptstadt von Peru — Antwort: Lima", "Q: How do I change my security question?\nA: Open Settings, then Security",
        "Security question set: answer: yes", "question secrète : réponse : facultative",
        "Survey answers:\n1. Yes\n2. No\n3. Sometimes", "Sicherheitsfrage\nName des ersten Haustiers",
        "Pick a security question = recommended", "palavra-chave: marketing digital"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A PIN named with what it is for and no sign before its digits: a card's
// password is its PIN ("kartın şifresi", "카드 비밀번호"), a PIN's word
// may be written in Greek capitals, and the code may be said in groups of
// two or three. A count, a postal code, a date and a longer number after
// the same words stay.
TEST(SecretGrammarProperty, ACardsPinWithWhatItIsForAndNoSignIsWithheldInGroupsToo) {
  const std::vector<std::string> words = {
      "PIN kartu",     "PIN karty",         "รหัส ATM",         "PIN der Bankkarte", "ΠΙΝ κάρτας",  "Το ΠΙΝ της κάρτας",
      "пин-код карты", "카드 비밀번호",     "kartın şifresi",   "kredi kartı şifresi", "ATM PIN",    "PIN do cartão",
      "mã PIN thẻ",    "PIN van de pinpas", "card password"};
  Failures f;
  uint64_t index = 56u << 20;
  for (const std::string& word : words)
    for (int round = 0; round < 4; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      // Four digits, two groups of two or three, or three groups of two.
      const size_t groups = round < 2 ? 1 : round == 2 ? 2 : 3;
      std::string code;
      for (size_t g = 0; g < groups; ++g)
        code += (g ? " " : "") + run(rng, "0123456789", groups == 1 ? 4 : groups == 2 ? between(rng, 2, 3) : 2);
      if (code[0] == '0') code[0] = '7';
      const std::string text = prose(rng, between(rng, 0, 2)) + "\n" + word + " " + code +
                               one_of(rng, std::vector<std::string>{"", ".", " (don't share)", ", ok?", "\n" + prose(rng, 2)});
      check_secret(f, seed, word + " " + std::to_string(groups) + " groups", text, {code});
    }
  for (const std::string keep : {"kredi kartı şifresi 3 kez yanlış girildi", "Kod pocztowy 48 21", "PIN kartu 12 kali salah",
                                 "ΠΙΝΑΚΑΣ 48 21", "kartın şifresi değişti", "Karte 48 21 Seite 3", "PIN kartu 12 03 2024"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A password said first and named after it with no "is": by a Turkish
// compound in its possessive ending the clause, or on the next line in
// brackets or after a caret pointing up at it. A model's name above its
// bracket, and a password's word that tells of none, stay.
TEST(SecretGrammarProperty, APasswordNamedAfterItWithNoIsOrOnTheLineBelowIsWithheld) {
  const std::vector<std::string> after = {" wifi şifresi",       " ev interneti şifresi", " modem parolası",
                                          "\n(router password)", "\n(Passwort fürs WLAN)",  "\n(mot de passe du routeur)",
                                          "\n^ password for the router", "\n↑ contraseña del router", "\n^^ hasło do wifi"};
  const std::vector<std::string> small = {"a", "e", "i", "o", "u", "l", "m", "n", "r", "s", "t", "p", "k", "h"};
  Failures f;
  uint64_t index = 57u << 20;
  for (const std::string& named : after)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      // A plain word and digits, joined or glued, or a password's mixed shape.
      const std::string word = letters(rng, small, between(rng, 4, 7)), digits = run(rng, "123456789", between(rng, 2, 3));
      std::string value = round == 0 ? word + digits : round == 1 ? word + "_" + digits : word + "*" + digits;
      if (round == 2) value[0] = static_cast<char>(value[0] - 'a' + 'A');
      const std::string text = prose(rng, between(rng, 1, 3)) + "\n" + value + named +
                               one_of(rng, std::vector<std::string>{"", ".", "\n\n" + prose(rng, 3)});
      check_secret(f, seed, value + named, text, {value});
    }
  for (const std::string keep : {"Archer AX55\n(router model)", "AX55v2\n(router model)", "fernhill_42 şifresi yok",
                                 "v2.0\n^ password policy", "modem42 kutusu", "Step3\n(change the password after)"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// ---------------------------------------------------------------------------
// Layouts: a label governs its block, so the same word and value are
// withheld however the text is laid out.

enum class Layout { same_line, next_line, words_around, list, table_column, chat_reply, quoted_reply, markup_table };
constexpr const char* kLayoutNames[] = {"same line", "next line", "next line with words around", "list under a label",
                                        "table column", "chat reply", "quoted reply", "markup table"};

// The word and its values set out in `layout` (a list's and a table's
// items are all the values, the other layouts the first).
std::string laid_out(const Language& lang, const std::string& word, Layout layout, const std::vector<std::string>& values,
                     Rng& rng) {
  const std::string& v = values[0];
  const Asking& ask = asking(lang);
  const std::string asked = ask.bare.empty() || between(rng, 0, 1) ? ask.asked : ask.bare;
  switch (layout) {
    case Layout::same_line:
      return word + (lang.glued ? "：" : ": ") + v;
    case Layout::next_line:
      // A form copied from a page: no colon after the label, perhaps an
      // aside or a note after a dash.
      // A code alone may stand a blank line below it, indented.
      return word + one_of(rng, std::vector<std::string>{"", "", " (work laptop)", " — keep it to yourself", " - nicht weitergeben", " – à ne pas partager"}) +
             (v.find_first_not_of("0123456789 ") == std::string::npos && between(rng, 0, 1) ? "\n\n  " : "\n") + v;
    case Layout::words_around:
      return word + asked + "\n" + one_of(rng, std::vector<std::string>{"Me: ", "Ann: ", "[10:02] Bob: ", ""}) +
             prose(rng, between(rng, 1, 3)) + " " + v + " " + prose(rng, between(rng, 1, 2));
    case Layout::list: {
      const int bullet = static_cast<int>(between(rng, 0, 3));
      std::string out = word + one_of(rng, std::vector<std::string>{":", ""});
      // An item may name what its secret is for ("email: …", "网银：…").
      const bool keyed = between(rng, 0, 1);
      for (size_t i = 0; i < values.size(); ++i) {
        const bool bare = values[i].find(' ') == std::string::npos && values[i].size() >= 4;
        out += "\n" + std::string(bullet == 0 ? "- " : bullet == 1 ? "* " : bullet == 2 ? "• " : std::to_string(i + 1) + ". ") +
               (keyed && bare ? one_of(rng, std::vector<std::string>{"email: ", "Bank: ", "邮箱：", "router: "}) : "") + values[i];
      }
      return out;
    }
    case Layout::table_column: {
      std::string out = "| site | " + word + " |\n|---|---|";
      for (size_t i = 0; i < values.size(); ++i) out += "\n| " + std::string(i ? "mail" : "bank") + " | " + values[i] + " |";
      return out;
    }
    case Layout::chat_reply:
      // Asked, or named in a request with no question mark.
      return "Ann: " + (between(rng, 0, 1) ? word + asked : prose(rng, 2) + " " + word) + "\nBob: " + v;
    case Layout::quoted_reply:
      return "> " + word + asked + "\n\n" + v + " — " + prose(rng, 2);
    case Layout::markup_table: {
      // A table copied from a page's markup, its headings in either case,
      // its cells perhaps inside another element.
      const bool upper = between(rng, 0, 1);
      const std::string tr = upper ? "TR" : "tr", th = upper ? "TH" : "th", td = upper ? "TD" : "td";
      std::string out = "<table>\n<" + tr + "><" + th + ">site</" + th + "><" + th + ">" + word + "</" + th + "></" + tr + ">";
      for (size_t i = 0; i < values.size(); ++i)
        out += "\n<" + tr + "><" + td + ">" + (i ? "mail" : "bank") + "</" + td + "><" + td + ">" + (i == 1 ? "<code>" + values[i] + "</code>" : values[i]) +
               "</" + td + "></" + tr + ">";
      return out + "\n</table>";
    }
  }
  return "";
}

// Every word of every language, in each layout, with each shape its
// value takes there.
TEST(SecretGrammarProperty, EveryWordInEveryLayoutIsWithheldOnEveryRoad) {
  Failures f;
  uint64_t index = 40u << 20;
  for (const Language& lang : languages())
    for (int sense = 0; sense < 2; ++sense)
      for (const std::string& word : sense ? lang.pin : lang.password)
        for (int l = 0; l <= static_cast<int>(Layout::markup_table); ++l) {
          const Layout layout = static_cast<Layout>(l);
          const bool around = layout == Layout::words_around || layout == Layout::quoted_reply;
          std::vector<Shape> shapes = sense ? std::vector<Shape>{Shape::digits, Shape::grouped_digits}
                                            : std::vector<Shape>{Shape::mixed, Shape::hex};
          // Among other words, a code is its digits in one run.
          if (around && sense) shapes = {Shape::digits};
          for (Shape shape : shapes) {
            const uint64_t seed = case_seed(kRunSeed, index++);
            Rng rng(seed);
            std::vector<std::string> values;
            std::vector<std::string> pieces;
            for (int i = 0; i < 3; ++i) {
              Value v = make_value(rng, shape, lang);
              // Among other words, a number of a year's shape reads as a year.
              if (around && v.text.size() == 4 && (v.text.starts_with("19") || v.text.starts_with("20"))) v.text[0] = '7';
              if (around) v.pieces = {v.text};
              values.push_back(v.text);
              pieces.insert(pieces.end(), v.pieces.begin(), v.pieces.end());
            }
            const bool all = layout == Layout::list || layout == Layout::table_column || layout == Layout::markup_table;
            if (!all) pieces = {values[0]};
            const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + laid_out(lang, word, layout, values, rng) +
                                     one_of(rng, std::vector<std::string>{"", "\n", "\n\n" + prose(rng, 3)});
            check_secret(f, seed,
                         std::string(lang.name) + " \"" + word + "\" × " + kLayoutNames[l] + " × " +
                             kShapeNames[static_cast<int>(shape)],
                         text, pieces);
          }
        }
  EXPECT_EQ(f.count, 0);
}

// A question or a request in a chat or a mail, answered on the next turn
// with words around the value: the question's word may be a compound of a
// code's word, the answer's value may carry a capital as a gate's code
// does or stand before the comma of its own script.
TEST(SecretGrammarProperty, AnAnswerWithWordsAroundItsValueIsWithheldBelowItsQuestion) {
  struct Case {
    const char* text;
    const char* piece;
  };
  const std::vector<Case> cases = {
      {"Is de garagecode nog steeds hetzelfde?\n> 5820, daarna de knop indrukken", "5820"},
      {"Vad var portkoden nu igen?\nLisa: 7713 och sen trycker du på nyckeln", "7713"},
      {"Wie war noch mal der Haustürcode?\nJan: 3307, dann fest drücken", "3307"},
      {"Mia: c'est quoi le code du local vélo ?\nLéo : Oui : 7302C — ne le donne à personne", "7302C"},
      {"Ana: qual é o código do cacifo?\nRui: A4418, e depois roda a chave", "A4418"},
      {"سلمى: ما هو رمز الدخول؟\nمنى: 661204، لا تعطه لأحد", "661204"},
      // The colloquial word for a code, the reply's "yes" before it.
      {"ليلى: وصلك كود التحقق من الموقع؟\nنادر: أيوه، 735 218", "735 218"},
      {"ليلى: الكود حق البوابة كم؟\nنادر: 90417", "90417"},
      {"小王：门禁密码是什么？\n小李：Qz7mw42k，别告诉别人", "Qz7mw42k"},
      // Asked with no mark, answered after a full-width colon.
      {"田中：会社のWiFiのパスワードは何\n佐藤：Hm73qkPz だよ、内緒ね", "Hm73qkPz"},
      {"小明：你家wifi密码是多少\n小红：Wq58nbTk 别外传", "Wq58nbTk"},
      {"Ποιο είναι το PIN της κάρτας;\n— 6093, μην το πεις", "6093"},
      // A polite particle after the question's word.
      {"รหัสผ่านไวไฟคืออะไรครับ\nตอบ: Baan2019x นะ", "Baan2019x"},
      {"你家wifi密码是什么呀\n小红：Lk47pzQe 别外传", "Lk47pzQe"},
      {"金庫の暗証番号なんだっけ\n妻：7302 だよ", "7302"},
      // Korean's "it is" or a particle glued to the number, a remark after
      // the question.
      {"아빠: 카드 비밀번호 뭐였지? 마트에서 물어봐\n나: 5047이야. 나중에 전화해", "5047"},
      {"지수: 공동현관 비밀번호 알려줘?\n민호: 2913입니다. 내일 봐", "2913"},
      // A request with no mark in a script without spaces.
      {"把办公室wifi密码发给我\nRt63wqZm 谢谢", "Rt63wqZm"},
      {"ส่งรหัสผ่านไวไฟให้หน่อย\nNam2020k นะ", "Nam2020k"},
      {"Από: Μαρία\n> Μου στέλνεις το WLAN-Passwort;\nΒέβαια, είναι Kormor_91 – μην το πεις", "Kormor_91"},
      {"> Schickst du mir das WLAN-Passwort?\nKlar, es ist Birken_Weg77 – bitte nicht weitergeben.", "Birken_Weg77"},
      // A quoted mail's question that goes on after its question mark,
      // answered below a blank line.
      {"> Kannst du mir den Code für die Alarmanlage schicken? Ich komme am Samstag, um die Blumen zu gießen.\n\nKlar! "
       "Es ist 4 8 2 6 und dann die Raute drücken.",
       "4 8 2 6"},
      {"> Pode me mandar a senha do wifi? Chego amanhã à tarde com as crianças.\n\nClaro, é Kite*Harbor88 — não passa "
       "pra ninguém",
       "Kite*Harbor88"},
      {"> What's the door code? I'll be arriving late on Friday with the kids and the dog.\n\nSure, it's 6 0 1 9 then "
       "press the bell.",
       "6 0 1 9"},
      // The answer's own "it's" before the value, in the question's language.
      {"[09:12] Lu: qual é a senha da rede do escritório?\n[09:14] Caio: é vento4417sul, tudo junto\n[09:14] Lu: valeu", "vento4417sul"},
      {"Gio: qual è la password del wifi?\nSara: è lampone_6621, minuscolo", "lampone_6621"},
      {"Оля: какой пароль от вайфая?\nДима: это sosna7730 маленькими буквами", "sosna7730"},
      // Letters of both cases with a password's sign, the sign perhaps its
      // last character.
      {"> What's the guest wifi password?\n\nSure: Otter*Meadow& — keep it to yourself", "Otter*Meadow&"},
      {"Jo: wie is het wachtwoord van de printer?\nKim: ja, PaarsVeld# met hoofdletters", "PaarsVeld#"},
      {"Tom: what's the NAS password?\nEve: sure, QuietRiver& then enter", "QuietRiver&"},
      // A key in parts whose first parts read as a ticket's reference.
      {"> Pouvez-vous me renvoyer le code d'accès du portail ?\n\nBonjour Mme Roux,\nbien sûr, le voici : KT-4408-Lumo-r3\n"
       "Cordialement,\nThomas",
       "KT-4408-Lumo-r3"},
      {"> Can you resend the portal's access code?\n\nHi Dana,\nsure, here it is: WX-5127-Orca-p9\nBest,\nTom", "WX-5127-Orca-p9"},
      // A keypad's code written with its star and hash keys.
      {"수진: 현관 비번 뭐였지? 짐 들고 있어\n태호: *5173# 누르면 돼", "5173"},
      {"Ann: what's the gate password? I'm outside\nBob: #6284 then the bell", "6284"},
      {"Mia : c'est quoi le code de l'immeuble ?\nLéo : *9047* puis la clé", "9047"},
      // A time after each speaker's name, in any script's digits, and a
      // remark after the question of as many words as Hindi needs.
      {"Mum 9:14 AM: what's the alarm code again?\nTom 9:15 AM: 6072, then press off", "6072"},
      // The asker says which code is meant before the answer comes.
      {"Nils 08:10: vad är koden till förrådet?\nNils 08:10: alltså engångskoden från appen, inte personnumret\n"
       "Maja 08:14: 480213, den går ut snart",
       "480213"},
      {"Ben 09:02: what's the login code for the payroll site?\nBen 09:02: the one-time one from the app, not your staff "
       "number\nAmy 09:05: 771 902, it expires in a minute",
       "771 902"},
      {"Lars 07:58 : c'est quoi le mot de passe du wifi ? la box a redémarré\nInès 08:01 : Prune_Verte61 sans espace",
       "Prune_Verte61"},
      {"יעל 08:05: מה הסיסמה של הוויי-פיי? המחשב התנתק שוב\nרון 08:06: rimon4816", "rimon4816"},
      {"सीमा 09:14: घर के वाई-फाई का पासवर्ड क्या है? फोन अपने आप कट गया था\nरवि 09:15: Gupta#Home42 है, G बड़ा",
       "Gupta#Home42"},
      {"น้องฝน 10:02: พี่คะ รหัสผ่านวายฟายของห้องประชุมชั้นสามคืออะไรคะ ต้องต่อโปรเจกเตอร์\nพี่เอ 10:05: Tpk#7731room นะ",
       "Tpk#7731room"},
      // A request in a script written right to left, answered with words
      // around the code.
      {"أحمد ١٠:٣٠: أرسل لي رمز التحقق من فضلك\nسارة ١٠:٣١: الرمز هو 905317 وصالح لدقيقتين", "905317"},
      {"דנה 19:02: תשלחי לי את קוד האימות שקיבלת\nמאיה 19:03: בטח, 318 604", "318 604"},
      // A chat app's export in a script without spaces: the time, the
      // name and the text set apart by spaces, a lock's number asked for
      // and the code glued to the words or the comma after it.
      {"08:40 みさき 裏口のキーボックスの番号教えて\n08:42 けんた 2857だよ、回して開けてね", "2857"},
      {"19:20 ゆうこ 駐車場のゲートの番号わかる？\n19:21 たける 5160、下のボタン押してから", "5160"},
      {"09:10 小李 小区门禁的号码发我一下\n09:11 小王 6031哦，按完再按井号", "6031"},
  };
  Failures f;
  for (const Case& c : cases) check_secret(f, 0, "answer", c.text, {c.piece});
  // A count of something glued to its counter stays.
  check_stays(f, 0, "counted", "08:40 みさき 裏口のキーボックスの番号教えて\n08:42 けんた 300円だよ、箱の中にある", "300円");
  // The speaker's time stamp and an answer that gives no value stay.
  for (const std::string keep : {"Erik 16:20: vad är portkoden?\nAnna 16:25: vet inte, fråga Lars i morgon",
                                 "सीमा 09:14: वाई-फाई का पासवर्ड क्या है? फोन अपने आप कट गया था\nरवि 09:15: पता नहीं, राजू से पूछो",
                                 "سارة ١٠:٣١: أرسل لي رمز التحقق\nأحمد ١٠:٣٢: لم يصلني بعد، انتظر قليلاً"})
    check_stays(f, 0, "stamped", keep, keep);
  // The speaker of a script without spaces stays beside the value.
  check_stays(f, 0, "speaker", "田中：会社のWiFiのパスワードは何\n佐藤：Hm73qkPz だよ", "佐藤：");
  // An answer with no value of the secret's shape, a count or a unit, and
  // a code's word that names a status, stay.
  for (const std::string keep : {"Wat was de alarmcode ook alweer?\n> weet ik niet, vraag het aan Piet",
                                 "Wie war noch mal der Fehlercode?\nJan: 4040, dann neu starten",
                                 "c'est quoi le code du portail ?\nLéo : 2 minutes, j'arrive",
                                 "what's the gate password?\nBob: press * then # to call the desk",
                                 "> Can you resend the portal's access code?\n\nHi Dana,\nit's in ticket OPS-4412, ask there",
                                 "> Schickst du mir das WLAN-Passwort?\nKlar, mache ich morgen früh.",
                                 "qual é o código do cacifo?\nRui: está no 12B, ao fundo",
                                 "Tom: what's the NAS password?\nEve: no idea, ask R&D or AT&T, it's on the Sticker",
                                 "把办公室wifi密码发给我\n好的，等一下发你", "网上银行登录密码\n放在抽屉里的本子上",
                                 "> Did you change the password? The old one stopped working yesterday at the office.\n\n"
                                 "Yes, I changed it on Monday 14 March, sorry about that.",
                                 "> Is the alarm code still the same? I'm dropping by around 5 with the keys.\n\nYes, "
                                 "nothing changed since 2019, see you at 5."})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A code the speaker gives again or sets right a turn or two later ("pardon,
// 6185C, je me suis trompé") is the same secret: every token of its shape
// that speaker says in those turns goes. Another speaker's number, or one
// of another shape, stays.
TEST(SecretGrammarProperty, ACodeGivenAgainOrSetRightByItsSpeakerIsWithheld) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"Marc 08:12 : le code de l'immeuble c'est 6158C\nMarc 08:13 : non pardon, 6185C, je me suis trompé",
       {"6158C", "6185C"}},
      {"Sam: the gate code is 7731A\nSam: sorry, 7713A, typo\nEve: thanks", {"7731A", "7713A"}},
      {"[18:02] Jonas: der Türcode ist 4417B\n[18:03] Jonas: Moment, falsch. Richtig ist 4471B", {"4417B", "4471B"}},
      {"Lucía 19:40: el código del garaje es 5820\nLucía 19:41: perdón, 5802, los cambié", {"5820", "5802"}},
  };
  Failures f;
  for (const Case& c : cases) check_secret(f, 0, "again", c.text, c.pieces);
  const std::string others = "Sam: the gate code is 7731A\nEve: my room is 4410B\nSam: flight BA2490 lands at 6";
  for (const std::string keep : {"Eve: my room is 4410B", "flight BA2490 lands at 6"}) check_stays(f, 0, "others", others, keep);
  EXPECT_EQ(f.count, 0);
}

// Once a code was asked for and given, a question that names only another
// lock ("And the garage?") asks for that lock's code: its answer goes, words
// around it and all. Without a code before it, or answered with a time, it
// asks for nothing.
TEST(SecretGrammarProperty, AQuestionNamingASecondLockIsAnsweredWithItsCode) {
  struct Case {
    const char* text;
    const char* piece;
  };
  const std::vector<Case> cases = {
      {"> Wat is de code van het alarm?\nDie is 6627.\n> En het hangslot van de schuur?\nProbeer 5514, die werkt nog.",
       "5514"},
      {"Ann: what's the alarm code?\nBob: 8826, then the bell\nAnn: and the garage?\nBob: 3391, same as the shed", "3391"},
      {"Wie ist der Code der Alarmanlage?\nJan: 4417\nUnd das Garagentor?\nJan: das geht mit 6082", "6082"},
      {"Quel est le code de la porte ?\nLéo : 2290\nEt le portail ?\nLéo : c'est 7713B, tout simplement", "7713B"},
      {"¿Cuál es el código de la alarma?\nPablo: 5129\n¿Y la caja fuerte?\nPablo: 8843, no lo digas", "8843"},
  };
  Failures f;
  for (const Case& c : cases) check_secret(f, 0, "second lock", c.text, {c.piece});
  for (const std::string keep : {"> En het hangslot van de schuur?\nProbeer 5514, die werkt nog.",
                                 "Ann: what's the alarm code?\nBob: 8826\nAnn: and the gate, when does it close?\nBob: at 2230"})
    check_stays(f, 0, "stays", keep, keep.substr(keep.rfind('\n') + 1));
  EXPECT_EQ(f.count, 0);
}

// A label with an aside after it (in brackets, or after a dash set apart
// by spaces) still governs the lines below it, and codes set side by side
// in columns below it are each withheld.
TEST(SecretGrammarProperty, ALabelWithAnAsideGovernsCodesInColumnsBelowIt) {
  Failures f;
  uint64_t index = 44u << 20;
  for (const Language& lang : languages())
    for (const std::string& word : lang.pin)
      for (int layout = 0; layout < 3; ++layout) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        const std::string label = layout == 0   ? word + " \u2013 " + prose(rng, 2)
                                  : layout == 1 ? word + " (" + prose(rng, 3) + "):"
                                                : word + " - " + prose(rng, 1) + " (" + prose(rng, 2) + ")";
        std::vector<std::string> codes;
        std::string rows;
        for (int r = 0; r < 3; ++r) {
          const std::string a = run(rng, "123456789", 1) + run(rng, kDigits, 3) + " " + run(rng, kDigits, 4);
          const std::string b = run(rng, "123456789", 1) + run(rng, kDigits, 3) + " " + run(rng, kDigits, 4);
          rows += "\n" + a + (layout == 2 ? "\t" : "   ") + b;
          codes.push_back(a);
          codes.push_back(b);
        }
        check_secret(f, seed, std::string(lang.name) + " \"" + label + "\"", prose(rng, 2) + "\n" + label + rows, codes);
      }
  EXPECT_EQ(f.count, 0);
}

// A long request for a code with no question mark, answered in a quoted
// reply below it, in the table's languages.
TEST(SecretGrammarProperty, ALongRequestForACodeIsAnsweredInTheReplyBelowIt) {
  Failures f;
  uint64_t index = 46u << 20;
  for (const Language& lang : languages())
    for (const std::string& word : lang.pin) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = run(rng, "123456789", 1) + run(rng, kDigits, 2) + " " + run(rng, kDigits, 3);
      const std::string text = "Mum, I need the " + word + " to pay for the ticket, make one in the app and send it\n> " + code +
                               "\n> you have 2 minutes";
      check_secret(f, seed, std::string(lang.name) + " \"" + word + "\"", text, {code});
    }
  for (const std::string keep : {"I changed the PIN of the old card last week, the bank sent a letter\n> 12 pages, all in the drawer"})
    check_stays(f, 0, "stays", keep, "12 pages", true);
  // A listing's ref to the next item below a note that ends in a
  // password's word is the program's own text: an AI tool quotes it back.
  for (const std::string keep : {"(ref: note:29fe3a1c-0191-4daa-86d3-30a3026a6547)", "(ref: event:48213)"})
    check_stays(f, 0, "ref below a label",
                "- 3 Jan [note] K50  (ref: note:19fe3a1c)\n  <a href=\"x\">Смяна на парола</a>\n- 3 Jan [note] K49  " + keep +
                    "\n  text",
                keep);
  // A chat's turn that asks for a code with a word to send or tell, its
  // answer a bare code in the next turn, and the same code's resending by
  // the same speaker a few turns on; a code that opens nothing stays.
  for (const auto& [text, codes] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Лена: скинь код из смс, я за тебя оплачу\nКостя: 40619\nЛена: не подошёл\nКостя: вот новый — 83507",
            {"40619", "83507"}},
           {"Bea: me passa o código que chegou no teu celular\nTiago: 629154\nBea: obrigada", {"629154"}},
           {"Chị Lan: em đọc giúp chị cái mã vừa gửi về máy em nhé\nEm: 318206 ạ", {"318206"}},
           {"Anna: schick mir bitte den Code aus der SMS\nBen: 77142\nAnna: geht nicht\nBen: 90853 jetzt", {"77142", "90853"}},
           // A chat's export, each speaker's name and time on a line above
           // what was said, a blank line between the messages.
           {"Олег, [03.05.2026 09:41]\nСкинь код из смс, мне надо войти в личный кабинет банка\n\nИра, [03.05.2026 09:42]\n"
            "530 884\n\nОлег, [03.05.2026 09:42]\nспасибо",
            {"530 884"}},
           {"Tom  7:02 PM\nsend me the code from the text, I need to log in to the water bill site\n\nEve  7:03 PM\n604913",
            {"604913"}}})
    check_secret(f, 0, "request in a chat", text, codes);
  for (const std::string keep : {"Ana: manda o código postal da tua casa\nRui: 4700123",
                                 "Tom: tell me the code of the course\nAnn: 4021",
                                 "Tom: send me the code\nAnn: 4821\nTom: thanks\nAnn: see you at 1830",
                                 "Лена: скинь код из смс\nКостя: 40619\nЛена: сколько стоит?\nЛена: 12345 рублей?",
                                 "Олег, [03.05.2026 09:41]\nСкинь код из смс, мне надо войти в личный кабинет банка\n\n"
                                 "Ира, [03.05.2026 09:42]\nне пришло, жди 10 минут"})
    check_stays(f, 0, "other code in a chat", keep, keep.substr(keep.rfind('\n') + 1), true);
  // The answer's turn that names the password is no request of its own:
  // the question's turn above it governs it.
  check_secret(f, 0, "answer naming its word",
               "ลูกค้า: ขอรหัสไวไฟหน่อยค่ะ\nพนักงาน: ได้ค่ะ ชื่อเครือข่าย BaanKafe_Guest รหัสคือ mango2567cafe นะคะ\nลูกค้า: ขอบคุณค่ะ",
               {"mango2567cafe"});
  EXPECT_EQ(f.count, 0);
}

// Half or a third of a card's number after a card's word in its line, in
// the table's languages, is withheld at every policy; years and counts
// after a card's word stay.
TEST(SecretGrammarProperty, APartOfACardsNumberAfterItsWordIsWithheld) {
  Failures f;
  uint64_t index = 45u << 20;
  const std::vector<std::string> leads = {"carta per il volo, prima metà: ", "los últimos 8 de la tarjeta: ", "Tarjeta de empresa, los primeros 8: ", "card, first half ",
                                          "Karte (Firma), Anfang: ", "carte bleue, début : ", "karta firmowa - ",
                                          "карта, первые цифры ", "κάρτα: ", "kortet, sista delen "};
  for (const std::string& lead : leads)
    for (int groups = 2; groups <= 3; ++groups) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      std::string part = run(rng, "3456", 1) + run(rng, kDigits, 3);
      for (int g = 1; g < groups; ++g) part += (between(rng, 0, 1) ? " " : "-") + run(rng, kDigits, 4);
      check_secret(f, seed, lead, prose(rng, 2) + "\n" + lead + part + one_of(rng, std::vector<std::string>{"", " ok", "\n" + prose(rng, 2)}),
                   {part});
    }
  // An American Express card's first four and six, and its number below
  // a line that names it but gives none; the last group, said to be the
  // number's end or rest, in a note of its own with the card's expiry.
  for (const auto& [text, piece] : std::vector<std::pair<std::string, std::string>>{
           {"Amex de la empresa: 3714 496353", "3714 496353"},
           {"aquí van los números de la tarjeta\n3714 496353", "3714 496353"},
           {"here is the card number\n5412 7534", "5412 7534"},
           {"y el final 80431, vence 11/29", "80431"},
           {"Rest 4417, gültig bis 09/27", "4417"},
           {"and the rest: 62019, exp 03/30", "62019"}})
    check_secret(f, 0, "card part", text, {piece});
  // A number split over two lines below its word, kept whole by the
  // card's check, and a part named by its part's word after the card's
  // word or in a line with the card's expiry, its digits run together.
  for (const auto& [text, pieces] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Numero carta: 4916 5260\n1815 9086\nscad. 04/29 CVV 318", {"4916", "5260", "1815", "9086", "318"}},
           {"Numéro de carte : 5287-3016\n6131-8605", {"5287", "3016", "6131", "8605"}},
           {"Karte Teil 1: 49165260", {"49165260"}},
           {"card, part 2: 1815 9086", {"1815", "9086"}},
           {"tarjeta parte 1: 52873016", {"52873016"}},
           {"Teil 2 kommt hier: 18159086 (Ablauf 04/29)", {"18159086"}},
           {"part 2 is 6131 8605, exp 11/28", {"6131", "8605"}},
           {"parte 2 qui: 61318605, scad. 11/28", {"61318605"}}})
    check_secret(f, 0, "card part", text, pieces);
  for (const std::string keep : {"card valid 2024 to 2026", "Karte 2 von 3, Seite 1200 1300", "carta 1 de 2",
                                 "the end 2024, see you 06/28", "Karte Teil 2 von 3, Seite 1200"})
    check_stays(f, 0, "stays", keep, keep, true);
  // A line that speaks of a card without naming its number governs no
  // digits below it.
  check_stays(f, 0, "stays", "I paid by card at the market\n1200 2400 3600", "1200 2400", true);
  EXPECT_EQ(f.count, 0);
}

// A document's number after its word and the number's word cut to its
// first letter and a full stop ("Passaporto n.", "passeport n."), in a
// line that goes on with a date; the same words before a count stay.
TEST(SecretGrammarProperty, AnIdentityNumberAfterAnAbbreviatedNumbersWordIsWithheld) {
  struct Case {
    const char* text;
    const char* piece;
  };
  const std::vector<Case> cases = {
      {"Volo per Lisbona\nPassaporto n. KT6039184, scad. 02/09/2030", "KT6039184"},
      {"Réservation: passeport n. 17RX60384, valable jusqu'en 2032", "17RX60384"},
      {"Pasaporte n.: PAF590317, caduca 2029", "PAF590317"},
      {"Patente n. MI7305916K rilasciata a Torino", "MI7305916K"},
  };
  Failures f;
  for (const Case& c : cases) check_secret(f, 0, "abbreviated", c.text, {c.piece});
  for (const std::string keep : {"Passaporto n. 2 copie, carta d'imbarco n. 14", "Appartamento n. 12, scala B"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// An identity number below its label with no colon, as the bare answer
// to a question that names it (in a chat or not), or as an item of a list
// under its label: withheld on every road, not only masked as a long
// number.
TEST(SecretGrammarProperty, IdentityNumbersBelowTheirLabelOrAsABareAnswerAreWithheld) {
  struct Id {
    const char* word;
    const char* asked;  // the question, "@" where the word goes
    std::function<std::string(Rng&)> make;
  };
  const std::vector<Id> ids = {
      {"CPF", "Qual é o seu @?", [](Rng& r) { return run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "-" + run(r, kDigits, 2); }},
      {"DNI", "¿cuál es tu @?", [](Rng& r) { return run(r, kDigits, 8) + run(r, kUpper, 1); }},
      {"Steuer-ID", "Wie lautet deine @?", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 10); }},
      {"codice fiscale", "qual è il tuo @?", [](Rng& r) { return run(r, kUpper, 6) + run(r, kDigits, 2) + run(r, kUpper, 1) + run(r, kDigits, 2) + run(r, kUpper, 1) + run(r, kDigits, 3) + run(r, kUpper, 1); }},
      {"numéro de sécurité sociale", "c'est quoi ton @ ?", [](Rng& r) { return run(r, "12", 1) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 3) + " " + run(r, kDigits, 3); }},
      {"passport number", "what's your @?", [](Rng& r) { return run(r, kUpper, 1) + run(r, kDigits, 8); }},
      {"BSN", "wat is je @?", [](Rng& r) { return run(r, kDigits, 9); }},
      {"PESEL", "jaki jest twój @?", [](Rng& r) { return run(r, kDigits, 11); }},
      {"ИНН", "какой у тебя @?", [](Rng& r) { return run(r, kDigits, 12); }},
      {"TC Kimlik No", "@ nedir?", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 10); }},
      {"personnummer", "vad är ditt @?", [](Rng& r) { return run(r, kDigits, 6) + "-" + run(r, kDigits, 4); }},
      {"NHS number", "what's your @?", [](Rng& r) { return run(r, kDigits, 3) + " " + run(r, kDigits, 3) + " " + run(r, kDigits, 4); }},
      {"SSN", "what's your @?", [](Rng& r) { return run(r, "1234567", 1) + run(r, kDigits, 2) + "-" + run(r, "123456789", 1) + run(r, kDigits, 1) + "-" + run(r, "123456789", 1) + run(r, kDigits, 3); }},
      // Questions of scripts written without spaces, with or without
      // their mark, the document's word among the sentence's characters.
      {"身份证号", "请问你的@是什么", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 16) + run(r, kDigits, 1); }},
      {"マイナンバー", "窓口で「@は？」と聞かれた", [](Rng& r) { return run(r, kDigits, 4) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4); }},
      {"เลขบัตรประชาชน", "@ของคุณคืออะไร", [](Rng& r) { return run(r, "123456789", 1) + "-" + run(r, kDigits, 4) + "-" + run(r, kDigits, 5) + "-" + run(r, kDigits, 2) + "-" + run(r, kDigits, 1); }},
      // A document's word in its definite form, and a passport's in a
      // case of its own.
      {"מספר תעודת הזהות", "מה @?", [](Rng& r) { return run(r, kDigits, 9); }},
      {"номер паспорта", "какой у тебя @?", [](Rng& r) { return run(r, kDigits, 4) + " " + run(r, kDigits, 6); }},
      // A label that names its document first and then whose it is, and
      // short forms.
      {"رقم الهوية الوطنية", "ما هو @؟", [](Rng& r) { return run(r, "12", 1) + run(r, kDigits, 9); }},
      {"Personnummer (sökande)", "vad är ditt @?", [](Rng& r) { return run(r, kDigits, 6) + "-" + run(r, kDigits, 4); }},
      {"T.C. Kimlik No", "@ nedir?", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 10); }},
      {"เลขประจำตัวประชาชน", "@ คืออะไร?", [](Rng& r) { return run(r, "123", 1) + "-" + run(r, kDigits, 4) + "-" + run(r, kDigits, 5) + "-" + run(r, kDigits, 2) + "-" + run(r, kDigits, 1); }},
      {"מספר תעודת הזהות", "מה @ שלך?", [](Rng& r) { return run(r, "0123", 1) + run(r, kDigits, 8); }},
      // A request in Persian, "your" a suffix after a zero-width
      // non-joiner, answered in Persian digits.
      {"کد ملی", "@\xe2\x80\x8cات رو بفرست لطفا", [](Rng& r) {
         static const std::vector<std::string> d = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
         std::string v;
         for (int i = 0; i < 10; ++i) v += one_of(r, d);
         return v;
       }},
  };
  Failures f;
  uint64_t index = 43u << 20;
  for (const Id& id : ids)
    for (int layout = 0; layout < 12; ++layout) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string number = id.make(rng);
      std::string question = id.asked;
      question.replace(question.find('@'), 1, id.word);
      // A remark after the question leaves it a question only by its mark.
      if (layout == 3 && question.find('?') == std::string::npos && question.find("？") == std::string::npos) continue;
      // The label with an aside in brackets after it, or with whose the
      // document is.
      const std::string aside = one_of(rng, std::vector<std::string>{" (for the GP)", " (voor de huisarts)", "（通知カード）", " (copy)"});
      const std::string whose = one_of(rng, std::vector<std::string>{" van Sanne", " of Ann", " da Maria", " von Jonas"});
      const std::string laid = layout == 0   ? std::string(id.word) + "\n" + number
                               : layout == 1 ? question + "\n" + number
                               : layout == 2 ? "Ana: " + question + "\nRui: " + number
                               // The question, then a remark on why it was asked.
                               : layout == 3 ? "— " + question + " " + one_of(rng, std::vector<std::string>{"For the booking.", "Para o hotel.", "Нужно для билетов."}) + "\n— " + number
                               : layout == 4 ? std::string(id.word) + "\n- " + number + "\n- " + id.make(rng)
                               : layout == 5 ? std::string(id.word) + aside + "\n" + number
                               : layout == 6 ? std::string(id.word) + whose + aside + ":\n" + number
                               // A request with no question mark, the word at its end or among
                               // its words, answered in a quoted reply or a chat's turn.
                               : layout == 7 ? "hi! to fill in the tax form I still need your " + std::string(id.word) + "\n> " + number
                               : layout == 8 ? "Hej! Need your " + std::string(id.word) + " for the lease\nSure: " + number
                               // The answer with words around the number, in a chat's turn or
                               // below a quoted question and the rest of its quote.
                               : layout == 9 ? question + "\n" + one_of(rng, std::vector<std::string>{"claro, ", "sure, it's ", "בטח, ", "— ", "tak, to "}) + number +
                                                   one_of(rng, std::vector<std::string>{"", ", don't share it", " — nikomu nie mów", ", тільки нікому"})
                               : layout == 10 ? "> " + question + "\n> " + one_of(rng, std::vector<std::string>{"thanks, Dana", "Gracias, Marta", "תודה, מיכל"}) + "\n\n" +
                                                    one_of(rng, std::vector<std::string>{"Sure, ", "Claro: ", "בטח, "}) + number + "\nAvi"
                               // In one line: the word, a remark, then the number.
                                              : "Kochanie, potrzebuję twój " + std::string(id.word) + one_of(rng, std::vector<std::string>{", to chyba ", " do wniosku, to chyba "}) +
                                                    number + "? sprawdź";
      const std::string text = prose(rng, between(rng, 0, 2)) + "\n" + laid + one_of(rng, std::vector<std::string>{"", "\n\n" + prose(rng, 2)});
      check_secret(f, seed, std::string(id.word) + " layout " + std::to_string(layout), text, {number});
    }
  // A question about a document answered with no number, and an ordinary
  // number below an ordinary label, stay.
  for (const std::string keep : {"what's your CPF?\nAna: não sei, pergunta ao Rui", "Passport No.\nsee the scan",
                                 "Room\n4021", "DNI\npendiente", "BSN van Sanne (voor de huisarts)\nstaat op haar pas",
                                 "你的身份证号是什么？\n我不记得了", "How many rooms? For the booking.\n4021",
                                 "See https://example.org/help?topic=passport\n2024",
                                 "Passport renewal (Ann)\n14 March, 10:30",
                                 "my passport expires 2031\nED25519 key fingerprint is SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s.",
                                 "I lost my passport in Rome last week\nThe embassy opens at 9",
                                 "Kimlik numaranı sonra söylerim\nOda 4021", "загран: на продление\nфото 2 шт.",
                                 "Need your CPF for the form\nok, sending it tonight", "¿cuál es tu DNI?\nclaro, te lo mando el 12.05.2026",
                                 "> Need your CPF for the form\n\nThe office opens at 9, room 4021",
                                 "同事：入职表要写你的身份证号\n我：好的，晚点发"})
    check_stays(f, 0, "stays", keep, keep);
  // A person's "ID number" asked for is their identity card's, below a
  // quoted request or in the next turn.
  for (const auto& [text, number] : std::vector<std::pair<std::string, std::string>>{
           {"> Can you send your ID number for the form?\n> thanks, Dana\n\nSure, 312456789\nAvi", "312456789"},
           {"Ann: what's your ID no.?\nBo: 48213657K, why?", "48213657K"},
           // A request in a script without spaces, a sentence of one word
           // with no question mark, answered in the next turn.
           {"妈妈：银行开户要你的身份证号码\n我：32010219800101123X", "32010219800101123X"},
           {"老板：入职手续需要你的护照号码\n我：E52846193", "E52846193"},
           {"田中：申込書にあなたのマイナンバーが必要です\n私：4163 8027 5519", "4163 8027 5519"}})
    check_secret(f, 0, "ID number", text, {number});
  // A phone in the reply, or an order's or a user's number asked for, is
  // no document's number (the standard export masks them as long numbers).
  for (const std::string keep : {"what's your DNI?\nI'll call you on 612345678 tomorrow",
                                 "¿Me pasas el número de pedido?\nclaro, 48213657 — llega el lunes",
                                 "what is your order ID number?\nsure, 48213657", "what is your user ID?\n48213657",
                                 "注文 48213657 が私のマイナンバーカードの申請です", "2026 年は私のマイナンバーカードの更新"})
    check_stays(f, 0, "stays", keep, keep, true);
  // Short forms of a document's name before its number in a line.
  for (const auto& [text, number] : std::vector<std::pair<std::string, std::string>>{
           {"לטופס 101: מספר ת.ז. 318459021, מצב משפחתי", "318459021"}, {"e-Devlet girişi\nTC: 38475192616\n", "38475192616"},
           {"T.C. Kimlik No: 34567890170", "34567890170"}, {"Passaporte n.º CB482913", "CB482913"},
           {"Seria i nr dowodu: ABK 482913", "ABK 482913"}, {"SSN: 531 – 72 – 9046", "531 – 72 – 9046"},
           {"Social security number: 412 — 55 — 7710", "412 — 55 — 7710"}})
    check_secret(f, 0, "short form", text, {number});
  // A column of a table aligned by spaces under its document's heading.
  for (const auto& [text, numbers] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Imię i nazwisko     PESEL          Pokój\nAnna Kowalczyk      92071403453    12\nPiotr Nowicki       87030211873    14",
            {"92071403453", "87030211873"}},
           {"Name          Passport No.    Seat\nAnn Lee       X4821937        23C\nBo Chen       E77120453       23D",
            {"X4821937", "E77120453"}},
           {"Nom           NIR                      Ville\nLéa Martin    2 84 05 75 112 233 47    Paris", {"2 84 05 75 112 233 47"}}})
    check_secret(f, 0, "aligned table", text, numbers);
  check_stays(f, 0, "aligned table", "Name      Room    Floor\nAnna      12      3", "Anna      12      3");
  // The form's next field below the number: its date stays.
  for (const std::string form : {"Passport No.\nX4821937\nDate of birth\n12/03/1990",
                                 "رقم الهوية الوطنية\n1084736211\nتاريخ الميلاد\n1410/03/15",
                                 "PESEL\n92071403411\nData urodzenia\n14.07.1992",
                                 "Mã vận đơn\nVD7741-209\nNgày nhận hàng\n02/11/2026",
                                 "Order code\nQX-55120-8\nEstimated delivery\n2026-11-02",
                                 "Auftragscode\nA-77310\nVoraussichtliche Lieferung\n03.11.2026"})
    check_stays(f, 0, "next field", form, form.substr(form.rfind('\n') + 1), true);
  EXPECT_EQ(f.count, 0);
}

// An identity number in the layouts of a conversation, each in its
// document's language: answering a question that names the document, on
// the question's line or the next; said before the document's word; after
// an aside and a dash; in a request to change it; after a slash. The same
// layouts with an ordinary label, or with the document's word and an
// ordinary answer, stay.
TEST(SecretGrammarProperty, AnIdentityNumberInAConversationsLayoutIsWithheldOnEveryRoad) {
  // Each layout: "@" where the word goes, "V" where the value does.
  struct Lang {
    const char* name;
    std::array<const char*, 6> layouts;
  };
  const std::vector<Lang> langs = {
      {"en", {"her @? V", "what's your @?\nV", "V is my @", "@ (mine) — V", "update my @ to V please", "@ / V"}},
      {"pt", {"seu @? V", "qual o teu @?\nV", "V é o meu @", "@ (o meu) — V", "atualiza o meu @ para V, por favor", "@ / V"}},
      {"pl", {"jej @? V", "podasz swój @?\nV", "V to mój @", "@ (mój) — V", "zmień mój @ na V proszę", "@ / V"}},
      {"es", {"¿tu @? V", "¿cuál es tu @?\nV", "V es mi @", "@ (el mío) — V", "cambia mi @ a V por favor", "@ / V"}},
      {"ru", {"его @? V", "какой у тебя @?\nV", "V это мой @", "@ (мой) — V", "обнови мой @ на V пожалуйста", "@ / V"}},
      {"de", {"ihre @? V", "wie lautet deine @?\nV", "V ist meine @", "@ (meine) — V", "ändere meine @ auf V bitte", "@ / V"}},
      {"nl", {"haar @? V", "wat is je @?\nV", "V is mijn @", "@ (van mij) — V", "wijzig mijn @ naar V alsjeblieft", "@ / V"}},
      {"el", {"η @ σου\xcd\xbe V", "ποια είναι η @ σου?\nV", "V είναι η @ μου", "@ (δική μου) — V", "άλλαξε την @ μου σε V παρακαλώ", "@ / V"}},
      {"ar", {"@؟ V", "ما هو رقم @ الخاص بك؟\nV", "V — @ الخاصة بي", "@ (الخاصة بي) — V", "حدّث @ إلى V من فضلك", "@ / V"}},
      {"tr", {"senin @? V", "@ nedir?\nV", "V — @ (benim)", "@ (benim) — V", "@ bilgimi V olarak güncelle", "@ / V"}},
  };
  struct Doc {
    const char* word;
    const char* lang;
    std::function<std::string(Rng&)> make;
  };
  auto spaced = [](Rng& r, std::initializer_list<size_t> groups) {
    std::string v;
    for (size_t n : groups) v += (v.empty() ? "" : " ") + run(r, kDigits, n);
    return v;
  };
  const std::vector<Doc> docs = {
      {"SSN", "en", [](Rng& r) { return run(r, "1234567", 1) + run(r, kDigits, 2) + "-" + run(r, "123456789", 1) + run(r, kDigits, 1) + "-" + run(r, "123456789", 1) + run(r, kDigits, 3); }},
      {"NI number", "en", [](Rng& r) { return run(r, "ABCEHJKLMPRSTWXYZ", 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, "ABCD", 1); }},
      {"PPS number", "en", [](Rng& r) { return run(r, kDigits, 7) + run(r, kUpper, 1) + one_of(r, std::vector<std::string>{"", "A", "W"}); }},
      {"NHS number", "en", [&](Rng& r) { return spaced(r, {3, 3, 4}); }},
      {"CPF", "pt", [](Rng& r) { return run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "." + run(r, kDigits, 3) + "-" + run(r, kDigits, 2); }},
      {"PESEL", "pl", [](Rng& r) { return run(r, kDigits, 11); }},
      {"DNI", "es", [](Rng& r) { return run(r, kDigits, 8) + run(r, kUpper, 1); }},
      {"pasaporte", "es", [](Rng& r) { return run(r, kUpper, 3) + run(r, kDigits, 6); }},
      {"ИНН", "ru", [](Rng& r) { return run(r, kDigits, 12); }},
      {"Steuer-ID", "de", [&](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 1) + " " + spaced(r, {3, 3, 3}); }},
      {"BSN", "nl", [](Rng& r) { return run(r, kDigits, 9); }},
      {"ταυτότητα", "el", [](Rng& r) { return one_of(r, std::vector<std::string>{"ΑΒ", "ΧΡ", "ΤΜ", "Ξ"}) + " " + run(r, kDigits, 6); }},
      {"αριθμός ταυτότητας", "el", [](Rng& r) { return one_of(r, std::vector<std::string>{"ΑΗ", "ΡΖ"}) + run(r, kDigits, 6); }},
      {"الهوية", "ar", [](Rng& r) { return run(r, "12", 1) + run(r, kDigits, 9); }},
      {"رقم الهوية الوطنية", "ar", [](Rng& r) { return run(r, "12", 1) + run(r, kDigits, 9); }},
      {"TC Kimlik No", "tr", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 10); }},
  };
  auto lay = [](std::string layout, const std::string& word, const std::string& value) {
    layout.replace(layout.find('@'), 1, word);
    layout.replace(layout.find('V'), 1, value);
    return layout;
  };
  Failures f;
  uint64_t index = 70u << 20;
  for (const Doc& doc : docs) {
    const Lang& lang = *std::find_if(langs.begin(), langs.end(), [&](const Lang& l) { return std::string_view(l.name) == doc.lang; });
    for (size_t l = 0; l < lang.layouts.size(); ++l) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string number = doc.make(rng);
      const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + lay(lang.layouts[l], doc.word, number) +
                               one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 2)});
      check_secret(f, seed, std::string(doc.word) + " layout " + std::to_string(l), text, {number});
    }
  }
  // In every language's layouts: an ordinary label's number (the standard
  // export masks a long one, no scrub takes it), and the document's word
  // with an answer that is no number of it.
  for (const Lang& lang : langs) {
    for (size_t l = 0; l < lang.layouts.size(); ++l) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string label = one_of(rng, std::vector<std::string>{"order", "Bestellung", "pedido", "zamówienie", "заказ", "booking"});
      const std::string number = run(rng, "123456789", 1) + run(rng, kDigits, 7);
      const std::string ordinary = lay(lang.layouts[l], label, number);
      check_stays(f, seed, std::string(lang.name) + " order layout " + std::to_string(l), prose(rng, 2) + "\n" + ordinary, ordinary, true);
      const std::string word = one_of(rng, std::vector<std::string>{"PESEL", "passport", "DNI", "ταυτότητα", "الهوية"});
      const std::string answer = one_of(rng, std::vector<std::string>{"12.05.2031", "2 copies", "page 4", "2031"});
      const std::string plain = lay(lang.layouts[l], word, answer);
      check_stays(f, seed, std::string(lang.name) + " plain answer layout " + std::to_string(l), plain + "\n" + prose(rng, 2), plain);
    }
  }
  // The document's word with its owner's ending ("هويتك": your identity
  // card).
  check_secret(f, 0, "owner's ending", "رقم هويتك؟ 1093857264", {"1093857264"});
  // A question about the document rather than for its number, answered
  // with another number (a phone, an order's): the standard export masks
  // the long ones, no scrub takes them.
  for (const std::string keep : {"Is the NHS open? 0300 123 4567", "DNI renovado? 48213657 es el pedido", "PESEL potrzebny? 600 123 456",
                                 "passport ready? 020 7946 0958 is the office"})
    check_stays(f, 0, "about the document", keep, keep, true);
  // A number whose document gives it a check, in a looser sentence than a
  // label's (an answer with words around it, the document's word a few
  // words after it): withheld when its check holds, an ordinary number
  // when one digit is off.
  for (const auto& [line, number] : std::vector<std::pair<std::string, std::string>>{
           {"her PESEL? it's V I think", "92071860913"}, {"V — to chyba mój PESEL", "92073909964"},
           {"seu CPF? acho que é V", "526.018.159-06"}, {"wat is je BSN? ik denk V", "819482195"},
           {"TC kimlik? sanırım V", "47865797508"}, {"V, om jag minns rätt, är mitt personnummer", "831107-5744"},
           {"NHS number? it's V I think", "862 527 6016"}, {"his SIN? if I remember, V", "271 147 100"},
           {"ת.ז. שלו? נדמה לי V", "307529172"}, {"Aadhaar? pretty sure it's V", "6398 2597 9190"}}) {
    auto said = [&](const std::string& value) {
      std::string out = line;
      return out.replace(out.find('V'), 1, value);
    };
    check_secret(f, 0, "checked " + number, "notes from the call\n" + said(number), {number});
    std::string broken = number;
    broken.back() = static_cast<char>('0' + (broken.back() - '0' + 1) % 10);
    check_stays(f, 0, "check off " + broken, "notes from the call\n" + said(broken), said(broken), true);
  }
  // A number of a document's shape said before an ordinary number's word.
  for (const std::string keep : {"536-80-4398 is the case number", "48213657 to numer zamówienia", "771-20-9135 is our ticket #",
                                 "12345678 ist die Bestellnummer"})
    check_stays(f, 0, "order word after", keep, keep, true);
  EXPECT_EQ(f.count, 0);
}

// A document given as its series and its number, each a piece of the
// document's number: both go, whatever stands between the document's word
// and the series' word.
TEST(SecretGrammarProperty, ADocumentGivenAsItsSeriesAndNumberIsWithheld) {
  const std::vector<std::string> forms = {
      "Паспорт: серия @S номер @N, выдан ОВД", "паспорт серии @S № @N", "мой паспорт — серия @S, номер @N",
      "Паспорт громадянина: серія @S номер @N", "dowód osobisty seria @L numer @N", "CI seria @L nr. @N",
      "Passport series @S number @N", "passaporte série @L número @N"};
  Failures f;
  uint64_t index = 46u << 20;
  for (const std::string& form : forms)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string series = between(rng, 0, 1) ? run(rng, "123456789", 1) + run(rng, kDigits, 1) + " " + run(rng, kDigits, 2)
                                                    : run(rng, "123456789", 1) + run(rng, kDigits, 3);
      const std::string letters = run(rng, kUpper, between(rng, 2, 3));
      const std::string number = run(rng, "123456789", 1) + run(rng, kDigits, 5);
      std::string text = form;
      const bool by_letters = text.find("@L") != std::string::npos;
      text.replace(text.find(by_letters ? "@L" : "@S"), 2, by_letters ? letters : series);
      text.replace(text.find("@N"), 2, number);
      check_secret(f, seed, form, prose(rng, 2) + "\n" + text, {by_letters ? letters : series, number});
    }
  for (const std::string keep : {"Заказ серия 45 номер 839204", "серия 4 сезона, номер 12"}) check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A PIN's digits given in two parts, its first and its last few, after
// the PIN's word on the line, in scripts with spaces and without.
TEST(SecretGrammarProperty, APinsDigitsGivenInPartsAreWithheld) {
  const std::vector<std::string> forms = {
      "银行卡取款密码 前三位 @A 后三位 @B", "密码前三位是@A，后三位是@B", "暗証番号 上3桁 @A 下3桁 @B",
      "카드 비밀번호 앞 3자리 @A 뒤 3자리 @B", "card PIN: first three @A, last three @B", "ATM-PIN ersten drei @A letzten drei @B",
      "code de la carte : trois premiers @A, trois derniers @B", "PIN карты: первые три @A, последние три @B"};
  Failures f;
  uint64_t index = 47u << 20;
  for (const std::string& form : forms)
    for (int round = 0; round < 3; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string a = run(rng, "123456789", 1) + run(rng, kDigits, 2), b = run(rng, "123456789", 1) + run(rng, kDigits, 2);
      std::string text = form;
      text.replace(text.find("@A"), 2, a);
      text.replace(text.find("@B"), 2, b);
      check_secret(f, seed, form, prose(rng, 2) + "\n" + text, {a, b});
    }
  for (const std::string keep : {"the first three finished in 2024", "Ranking: first three 1024 points",
                                 "前三位 529 名 后三位 817 名", "first three 529, last three 817"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// A wallet's recovery phrase in each language a wallet's word list is
// written in, below its label in the language (on the line above, with or
// without a colon, perhaps numbered): every word goes, accented or of a
// script without cases.
TEST(SecretGrammarProperty, RecoveryPhrasesInAnyWordListAreWithheldBelowTheirLabel) {
  struct List {
    const char* lang;
    std::vector<std::string> labels;
    std::vector<std::string> words;
    bool wide = false;  // words apart by the ideographic space
  };
  const std::vector<List> lists = {
      {"en", {"Recovery phrase", "Seed phrase", "MetaMask seed (DO NOT SHARE)", "Ledger seed"}, {"abandon", "ability", "able", "about", "above", "absent", "absorb", "abstract", "absurd", "abuse", "access", "accident"}},
      {"es", {"Frase de recuperación", "frase semilla"}, {"ámbar", "ábaco", "abierto", "abono", "abrazo", "abrir", "abuelo", "abuso", "acabar", "academia", "acceso", "acción"}},
      {"fr", {"Phrase de récupération", "phrase mnémotechnique"}, {"élève", "abaisser", "abandon", "abdiquer", "abeille", "abolir", "aborder", "aboutir", "aboyer", "abrasif", "abreuver", "abriter"}},
      {"it", {"Frase di recupero"}, {"abaco", "abbaglio", "abbinato", "abete", "abisso", "abolire", "abrasivo", "abrogato", "accadere", "accenno", "accusato", "acetone"}},
      {"pt", {"Frase de recuperação", "frase semente"}, {"abacate", "abaixo", "abalar", "abater", "abduzir", "abelha", "aberto", "abismo", "abotoar", "abranger", "abreviar", "abrigar"}},
      {"cs", {"Fráze pro obnovení"}, {"abdikace", "abeceda", "adresa", "agrese", "akce", "aktovka", "alej", "alkohol", "amputace", "ananas", "andulka", "anekdota"}},
      {"de", {"Wiederherstellungsphrase", "Seed-Phrase"}, {"zebra", "gitarre", "mond", "orbit", "samt", "canyon", "ahorn", "glut", "quarz", "hafen", "sattel", "tundra"}},
      {"ru", {"Фраза восстановления", "сид-фраза"}, {"abandon", "ability", "able", "about", "above", "absent", "absorb", "abstract", "absurd", "abuse", "access", "accident"}},
      {"ja", {"リカバリーフレーズ", "ウォレットのリカバリーフレーズ"}, {"あいこくしん", "あいさつ", "あいだ", "あおぞら", "あかちゃん", "あきる", "あけがた", "あける", "あこがれる", "あさい", "あさひ", "あしあと"}, true},
      {"ko", {"복구 구문"}, {"가격", "가끔", "가난", "가능", "가득", "가르침", "가뭄", "가방", "가상", "가슴", "가운데", "가을"}},
      {"zh", {"助记词", "钱包助记词"}, {"的", "一", "是", "在", "不", "了", "有", "和", "人", "这", "中", "大"}},
  };
  Failures f;
  uint64_t index = 42u << 20;
  for (const List& list : lists)
    for (const std::string& label : list.labels)
      for (int layout = 0; layout < 5; ++layout) {
        // Layout 4, the words on the label's line after an aside, is for
        // the cased scripts' lists, whose words alone make a phrase.
        if (layout == 4 && (list.wide || std::string_view(list.lang) == "ko" || std::string_view(list.lang) == "zh")) continue;
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        // Layout 3: the label with an aside or a note after it, the words
        // in rows below.
        const std::string note = layout == 3 ? one_of(rng, std::vector<std::string>{" (Trezor)", "（控え）", " — keep offline", " - nunca compartir", " (hardware) — on steel"}) : "";
        std::vector<std::string> words = list.words;
        std::shuffle(words.begin(), words.end(), rng);
        std::string phrase;
        for (size_t i = 0; i < words.size(); ++i) {
          if (i) phrase += layout >= 2 && layout <= 3 && i % 4 == 0 ? "\n" : list.wide ? "\u3000" : " ";
          if (layout == 2) phrase += std::to_string(i + 1) + ". ";
          phrase += words[i];
        }
        const std::string aside = one_of(rng, std::vector<std::string>{" (12 words, in order)", " de la billetera (12 palabras, en orden)",
                                                                        " of my wallet", " (12 Wörter)", " (12 mots, dans l'ordre)"});
        const std::string text = prose(rng, between(rng, 0, 2)) + "\n" + label +
                                 (layout == 4 ? aside + ": " : note + (layout == 0 || layout == 3 ? "" : ":") + "\n") + phrase +
                                 one_of(rng, std::vector<std::string>{"", "\n\n" + prose(rng, 3)});
        // The words of a script without spaces are looked for as the
        // whole phrase's pieces where they stand alone in it.
        std::vector<std::string> pieces(words.begin(), words.begin() + 6);
        check_secret(f, seed, std::string(list.lang) + " \"" + label + "\" layout " + std::to_string(layout), text, pieces);
      }
  // A label with prose below it, or too few words, leaves them.
  for (const std::string keep : {"Recovery phrase\nwritten on paper in the safe", "Frase de recuperación\nestá en la caja fuerte",
                                 "Recovery phrase (Ledger) — see the manual\nthe steel plate is in the safe",
                                 "seed phrase backup tips", "random seed: 42", "seed: tomato basil parsley",
                                 "Seed\nbuy tomato basil parsley at the market"})
    check_stays(f, 0, "stays", keep, keep);
  EXPECT_EQ(f.count, 0);
}

// What only looks like a value stays in the same layouts: ordinary words
// below a label or a question, a list of ordinary items, a form's own
// texts below its field's label, and the table's ordinary lines below a
// credential word.
TEST(SecretGrammarProperty, OrdinaryTextInEveryLayoutStaysOnEveryRoad) {
  Failures f;
  uint64_t index = 41u << 20;
  for (const Language& lang : languages())
    for (int sense = 0; sense < 2; ++sense)
      for (const std::string& word : sense ? lang.pin : lang.password) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        const std::string asked = asking(lang).asked;
        const std::vector<std::string> texts = {
            word + "\n" + prose(rng, 3),
            word + asked + "\nAnn: " + prose(rng, 3),
            "> " + word + asked + "\n\n" + prose(rng, 4),
            word + ":\n- " + prose(rng, 2) + "\n- " + prose(rng, 2) + "\n- " + prose(rng, 1),
            word + "\n\n" + prose(rng, 2),
        };
        for (const std::string& text : texts) check_stays(f, seed, std::string(lang.name) + " \"" + word + "\"", text, text);
      }
  for (const std::string keep :
       {"Password\nForgot your password?", "Passwort\nPasswort vergessen?", "Mot de passe\nMot de passe oublié ?",
        "Contraseña\n¿Olvidaste tu contraseña?", "Password\nShow", "Password\nRequired", "Password\n••••••••",
        "Security code\nWhat's this?", "PIN\nForgot PIN?", "Groceries:\n- milk\n- eggs\n- 12 rolls",
        "Password rules:\n- 12 characters\n- one capital letter\n- no spaces", "Card number\nExpiry\nSecurity code",
        "Security code\n\nNOW: Sunday 3 January, 10:14 AM", "what's the wifi password?\nAnn: ask the front desk",
        "Recovery codes\nPrinted and in the safe",
        "<table><tr><th>Item</th><th>Preço</th></tr><tr><td>Café</td><td>4821</td></tr></table>",
        "<table><tr><th>Password policy</th></tr><tr><td>12 characters</td></tr></table>",
        "<TABLE><TR><TH>Room</TH><TD>4021</TD></TR></TABLE>", "Password\n- host: db1.internal\n- port: 5432\n- user: admin",
        "Password manager - Bitwarden\n1Password\nKeePassXC", "Security code — what's this?\nThe 3 digits on the back",
        "changed the router password on Sunday, the new one is in the manager", "PIN vaihdettu perjantai.",
        "hasło zmienione w piątek.", "mot de passe changé le dimanche.",
        // A rule about a secret's form, a line that says there is none, and
        // a statement about one numbered thing head no list of secrets.
        "passwords must have 12 characters\n- Tags: rust-2024-edition", "PIN mit 4 Ziffern\n- Modell: iPhone15Pro",
        "no password\n- Model: iPhone15Pro", "ohne Passwort\n- Tags: rust-2024-edition",
        "GPIO pin 17 high\n- and then the rest\n- Tags: rust-2024-edition",
        // A policy's "at least" in other languages is no value.
        "Requisitos de contraseña: mínimo 10 caracteres, al menos una minúscula",
        "Senha: mínimo de 8 caracteres, pelo menos uma letra maiúscula", "Password: minimo 10 caratteri, almeno una cifra",
        "Salasana: vähintään 8 merkkiä", "Mật khẩu: tối thiểu 8 ký tự, ít nhất một chữ hoa", "Пароль: минимум 8 символов",
        "Wachtwoord: minimaal 12 tekens", "Hasło: minimum 8 znaków", "密码：至少8个字符", "Şifre: en az 8 karakter, bir büyük harf",
        "Kennwort\n- mindestens 10 Zeichen\n- eine Ziffer"})
    check_stays(f, 0, "form", keep, keep);
  // A phone number in its international form below a line that says no
  // code is needed is no code (the roads that mask numbers mask it as one).
  for (const std::string keep : {"open room, no passcode.\nDial-in: +1 646 555 0142",
                                 "Kein Kenncode nötig\nEinwahl: +49 30 5557 0142", "sans code\nappel : +33 1 55 52 41 08"})
    check_stays(f, 0, "phone below a code's word", keep, keep, true);
  for (const std::string& line : secret_forms::ordinary())
    for (const std::string word : {"Password", "PIN", "Passwort"}) check_stays(f, 0, word, word + "\n" + line, line);
  EXPECT_EQ(f.count, 0);
}

// ---------------------------------------------------------------------------
// Look-alikes: each stays as written on every road.

// An ISBN-13 with its check digit, printed with hyphens or compact.
std::string isbn(Rng& rng) {
  std::string d = std::string(one_of(rng, std::vector<std::string>{"978", "979"})) + run(rng, kDigits, 9);
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (d[i] - '0') * (i % 2 ? 3 : 1);
  d += static_cast<char>('0' + (10 - sum % 10) % 10);
  if (between(rng, 0, 1)) return d;
  return d.substr(0, 3) + "-" + d.substr(3, 1) + "-" + d.substr(4, 3) + "-" + d.substr(7, 5) + "-" + d.substr(12);
}

// A postal item's number: two letters, eight digits, the check digit, the
// country.
std::string postal_item(Rng& rng) {
  const std::string digits = run(rng, kDigits, 8);
  static constexpr int kWeights[] = {8, 6, 4, 2, 3, 5, 9, 7};
  int sum = 0;
  for (size_t i = 0; i < 8; ++i) sum += (digits[i] - '0') * kWeights[i];
  int check = 11 - sum % 11;
  check = check == 10 ? 0 : check == 11 ? 5 : check;
  return run(rng, kUpper, 2) + digits + static_cast<char>('0' + check) + one_of(rng, std::vector<std::string>{"CN", "DE", "FR", "JP", "US"});
}

// A digest's algorithm as people write it, with the length of its digests.
struct Algo {
  std::string name;
  size_t hex;
};
const std::vector<Algo> kAlgos = {{"SHA1", 40},     {"sha1", 40},   {"md5", 32},    {"MD5", 32},    {"SHA-256", 64},
                                  {"sha256", 64},   {"sha512", 128}, {"SHA-384", 96}, {"sha224", 56}, {"BLAKE3", 64},
                                  {"blake2b", 128}, {"crc32", 8},   {"CRC32", 8},   {"xxh64", 16},  {"sha3-256", 64}};

TEST(SecretGrammarProperty, EveryLookAlikeStaysOnEveryRoad) {
  struct LookAlike {
    const char* name;
    std::function<std::string(Rng&)> make;  // the text that must stay
  };
  const std::vector<LookAlike> kinds = {
      {"commit", [](Rng& r) { return "commit " + run(r, kHex, one_of(r, std::vector<size_t>{7, 8, 10, 12, 40})); }},
      {"git log line", [](Rng& r) { return "\n" + run(r, kHex, 6) + "a " + one_of(r, std::vector<std::string>{"Fix the login page", "Add tests for sync", "Merge branch 'main'"}) + "\n"; }},
      {"digest", [](Rng& r) {
         const std::string algo = one_of(r, std::vector<std::string>{"sha256:", "sha1 ", "SHA-256: ", "md5: ", "sha512:", "MD5 "});
         const size_t n = algo.starts_with("md5") || algo.starts_with("MD5") ? 32 : algo.starts_with("sha1") ? 40 : algo.starts_with("sha512") ? 128 : 64;
         return algo + run(r, kHex, n);
       }},
      {"build result", [](Rng& r) {
         return "pass: " + std::to_string(between(r, 1, 5000)) + ", fail: " + std::to_string(between(r, 0, 40)) +
                one_of(r, std::vector<std::string>{"", ", skipped: 2"});
       }},
      {"GPIO pin", [](Rng& r) { return one_of(r, std::vector<std::string>{"GPIO pin ", "GPIO ", "BCM pin "}) + std::to_string(between(r, 2, 27)); }},
      {"HTTP code", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"HTTP 403 Forbidden", "status 502", "HTTP/1.1 401 Unauthorized", "returned 404", "error 500", "429 Too Many Requests"}) + "";
       }},
      {"ISBN", [](Rng& r) { return one_of(r, std::vector<std::string>{"ISBN ", "ISBN-13: ", "ISBN: "}) + isbn(r); }},
      // A business's published number: after its service desk, office or
      // practice, or beside its opening hours.
      {"business phone", [](Rng& r) {
         std::string form = one_of(r, std::vector<std::string>{
             "Atención al cliente Iberdrola: @ (L-V 9:00-21:00)", "Kundenservice: @", "رقم خدمة العملاء: @",
             "Adres tandarts: Kerkstraat 112, 1017 GP Amsterdam, tel. @", "שעות פתיחה: 08:00–16:00, טלפון המשרד @",
             "客服电话 @", "Hotline @ (Mo-Fr 08:00-18:00)", "Service client : @", "Reception @",
             // Opening hours on the line below or after "open until", a
             // shop's own word in Thai.
             "Tel. @\nÖffnungszeiten: Mo–Sa 10–20 Uhr", "Телефон: @\nЧасы работы: 9:00 - 21:00", "電話 @\n営業時間 11:00～22:00",
             "Reservations: @\nOpening hours: noon to 10 pm", "Bistro Lune, @, ouvert jusqu'à 22:30",
             "Café Nord @ — geöffnet bis 18:00", "ร้านกาแฟ โทร @",
             // A note a listing joined into one line: the opening hours
             // after the number, a code's word in the sentence before.
             "Telefon @ · Öffnungszeiten: täglich", "טלפון של החנות: @", "Kein Kenncode nötig. Einwahl: @",
             "open room, no passcode. Dial-in: @",
             // The office's word in brackets after the number.
             "연락처: @ (사무실)", "Tel. @ (Büro)", "téléphone : @ (accueil)",
             // Hours as the language writes them, the minutes after "h".
             "Fromagerie Lenoir — @, ouvert du mardi au samedi 8h-19h30", "Tiệm phở Hòa @, mở cửa 6h-22h",
             "Pastelaria Flor, @, aberta das 7h às 19h", "Trattoria Gino @ aperto 12h-15h"});
         const std::string number = one_of(r, std::vector<std::string>{"900 ", "0800 ", "020 ", "03-", "+49 30 "}) +
                                    run(r, "123456789", 1) + run(r, kDigits, 2) + " " + run(r, kDigits, 3);
         form.replace(form.find('@'), 1, number);
         return form;
       }},
      // A product's code under a word that also names a password, and an
      // invoice's number after an abbreviated "number".
      {"product code", [](Rng& r) {
         std::string form = one_of(r, std::vector<std::string>{"Κωδικός προϊόντος: @", "Código del producto: @",
                                                                "Код товара: @", "codice prodotto @", "Kod produktu: @"});
         form.replace(form.find('@'), 1, run(r, "123456789", 1) + run(r, kDigits, 3) + "-" + run(r, kDigits, 4));
         return form;
       }},
      // A meeting's id under a video meeting's word, a booking's number
      // after "number of the booking", and India's postal index number at
      // the end of an address: each in its sentence, not at a line's start.
      {"meeting id mid-line", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"오늘 화상회의 ID: ", "明日のビデオ会議 ID ", "غدا معرف الاجتماع: ",
                                                   "morgen, Videokonferenz-ID ", "mañana, id de videoconferencia: "}) +
                run(r, "123456789", 1) + run(r, kDigits, 2) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4) + " (waiting room)";
       }},
      {"booking number mid-line", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"تم التأكيد، رقم الحجز ", "تأیید شد، شماره رزرو ", "पुष्टि हुई, बुकिंग नंबर "}) +
                run(r, "123456789", 1) + run(r, kDigits, 7);
       }},
      {"PIN code of an address", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Ship to: 22, MG Road, Indiranagar, Bengaluru, PIN code ",
                                                   "Send to: Flat 4B, Sector 62, Noida - Pincode ",
                                                   "पता: 12, गांधी नगर, जयपुर, पिन कोड "}) +
                run(r, "123456789", 1) + run(r, kDigits, 5);
       }},
      {"build version in other languages", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"версия сборки ", "versión de compilación ", "Version du build ", "wersja kompilacji "}) +
                std::to_string(between(r, 10000, 29999)) + "." + std::to_string(between(r, 1000, 6999));
       }},
      {"invoice after an abbreviated number", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"חשבונית מס' ", "קבלה מס׳ "}) + run(r, "123456789", 1) + run(r, kDigits, 7);
       }},
      {"invoice", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"invoice INV-", "Invoice #", "invoice no. "}) + std::to_string(between(r, 2019, 2026)) +
                "-" + run(r, kDigits, 5);
       }},
      {"order", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"order #", "Order number ", "order ", "注文番号 ", "ご注文番号：", "订单号 ",
                                                   "주문번호 ", "Bestellnummer ", "numéro de commande ", "número de pedido ",
                                                   "номер заказа ", "Order No. ", "ऑर्डर आईडी ", "주문 아이디 "}) +
                run(r, "123456789", 1) + run(r, kDigits, 2) + "-" + run(r, kDigits, 7) + "-" + run(r, kDigits, 7);
       }},
      // A software update's id, in a sentence of any language.
      {"software update id", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Update KB", "instalé la actualización KB", "Aktualisierung kb", "обновление KB",
                                                   "更新プログラム KB", "la mise à jour KB", "güncelleme KB"}) +
                run(r, "123456789", 1) + run(r, kDigits, 6) + one_of(r, std::vector<std::string>{" failed", " — ошибка", "", " ist installiert"});
       }},
      // A receipt's, a ticket's, a booking's or a transaction's number
      // after its word, the word a compound, or on the line below it.
      {"receipt, ticket or booking number", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Kvittonummer ", "Transaktionsnummer: ", "取引番号 ", "영수증 번호 ", "Numéro de réservation\n",
                                                   "Billete nº ", "número de transacción: ", "Biglietto n. ", "Mã giao dịch ", "ticketnummer ",
                                                   "Buchungsnummer\n", "Номер билета: ", "Scontrino n. ", "Αριθμός παραστατικού ",
                                                   "Makbuz no: ", "रसीद संख्या ", "رقم البلاغ السابق: ", "numéro de commande précédente : "}) +
                one_of(r, std::vector<std::string>{run(r, "123456789", 1) + run(r, kDigits, 7),
                                                   run(r, kDigits, 4) + "-" + run(r, kDigits, 4) + "-" + run(r, kDigits, 4),
                                                   run(r, kUpper, 2) + run(r, kDigits, 11)});
       }},
      // A sum of money in thousands beside its currency, which the roads
      // that mask long numbers leave too.
      {"sum of money", [](Rng& r) {
         const std::string sum = run(r, "123456789", 1) + one_of(r, std::vector<std::string>{".", ","}) + run(r, kDigits, 3) + "." +
                                 run(r, kDigits, 3);
         std::string form = one_of(r, std::vector<std::string>{"Mã giao dịch FT2700391, số tiền @ VND", "Gesamt: @ €", "итого @ ₽",
                                                               "Total: ₩@", "valor R$ @", "合計 @ 円"});
         form.replace(form.find('@'), 1, sum);
         return form;
       }},
      // A key documentation prints as its example, and its secret twin.
      {"documentation example key", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"aws_access_key_id = AKIA" + run(r, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 9) + "EXAMPLE",
                                                   "export AWS_ACCESS_KEY_ID=ASIA" + run(r, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 9) + "EXAMPLE",
                                                   "aws_secret_access_key = " + run(r, kBase64, 30) + "EXAMPLEKEY",
                                                   "Beispiel: AKIA" + run(r, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 8) + "BEISPIEL"});
       }},
      {"invoice with its number word", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Facture n° ", "Rechnung Nr. ", "Factura nº ", "fattura n. ", "Invoice No. ",
                                                   "請求書番号 ", "faktura nr ", "счёт № "}) +
                run(r, kUpper, 2) + "-" + std::to_string(between(r, 2019, 2027)) + "-" + run(r, "123456789", 1) + run(r, kDigits, 3);
       }},
      {"meeting id", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Meeting ID: ", "meeting id ", "Webinar ID: ", "ID de réunion : ", "会議ID："}) +
                run(r, "123456789", 1) + run(r, kDigits, 2) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4);
       }},
      {"tracking", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"tracking number 1Z" + run(r, kUpper, 2) + run(r, kDigits, 14),
                                                   "Tracking: 9400 1" + run(r, kDigits, 3) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 2),
                                                   "tracking no. " + run(r, kDigits, 12)});
       }},
      {"public address", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"public address: 0x", "my public wallet address is 0x", "public key 0x"}) + run(r, "0123456789abcdefABCDEF", 40);
       }},
      {"version", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"version ", "v", "release ", "build "}) + std::to_string(between(r, 1, 20)) + "." +
                std::to_string(between(r, 0, 30)) + "." + std::to_string(between(r, 0, 20000)) +
                one_of(r, std::vector<std::string>{"", "." + std::to_string(between(r, 1000, 9999))});
       }},
      {"issue", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"issue #", "PR #", "bug ", "ticket "}) + std::to_string(between(r, 1, 9999999));
       }},
      {"ticket key", [](Rng& r) { return run(r, kUpper, between(r, 2, 5)) + "-" + std::to_string(between(r, 1, 99999)); }},
      {"password policy", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"passwords must have ", "Password must be at least ", "your PIN must be ",
                                                   "passwords need at least "}) +
                std::to_string(between(r, 4, 64)) + one_of(r, std::vector<std::string>{" characters", " digits", " characters long"});
       }},
      {"no password", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"no password", "No password", "without a password", "no PIN", "password: none",
                                                   "password: n/a", "password: ********"});
       }},
      // A digest named by its algorithm with words of the clause between,
      // in the table's languages; a checksum's word takes any digest's length.
      {"digest with words between", [](Rng& r) {
         const Algo& a = one_of(r, kAlgos);
         const std::string form = one_of(r, std::vector<std::string>{
             "контрольная сумма @ архива: ", "@ of the ISO matches: ", "the @ checksum of the download is ", "Prüfsumme (@) der Datei: ",
             "la somme de contrôle @ du fichier est ", "suma de verificación @ del archivo: ", "@ do arquivo: ", "校验和（@）：",
             "@ の値は ", "the published @ for v2.1 reads ", "@ hash of the image = ", "@ van het bestand: "});
         std::string out = form;
         out.replace(out.find('@'), 1, a.name);
         // Digits alone are read as a number: a digest has a letter.
         std::string digest = run(r, kHex, a.hex);
         digest[between(r, 0, a.hex - 1)] = one_of(r, std::string_view("abcdef"));
         return out + digest;
       }},
      // A digest before the words that name it, on its line or the next.
      {"digest named after it", [](Rng& r) {
         const Algo& a = one_of(r, kAlgos);
         std::string digest = run(r, kHex, a.hex);
         digest[between(r, 0, a.hex - 1)] = one_of(r, std::string_view("abcdef"));
         return digest + one_of(r, std::vector<std::string>{"\nis the installer's ", "\nist die ", "\n是安装包的 ", "\n— ", " is the image's ", " 是文件的 ", " — c'est le "}) + a.name +
                one_of(r, std::vector<std::string>{", compare it after download.", " des Abbilds.", " 校验值。", ""});
       }},
      // A digest whose algorithm is glued to a word of a script written
      // without spaces.
      {"digest glued to its word", [](Rng& r) {
         const Algo& a = one_of(r, kAlgos);
         std::string digest = run(r, kHex, a.hex);
         digest[between(r, 0, a.hex - 1)] = one_of(r, std::string_view("abcdef"));
         return one_of(r, std::vector<std::string>{"ダウンロードしたファイルの", "安装包的", "파일의", "ไฟล์"}) + a.name +
                one_of(r, std::vector<std::string>{": ", "：", " "}) + digest;
       }},
      // A key's fingerprint, public or private: a digest of the key, in
      // groups of four hex, pairs joined by colons or SSH's own form.
      {"key fingerprint", [](Rng& r) {
         std::string groups;
         for (int g = 0; g < 10; ++g) groups += (g == 0 ? "" : g == 5 ? "  " : " ") + run(r, "0123456789ABCDEF", 4);
         std::string pairs;
         for (int g = 0; g < 16; ++g) pairs += (g ? ":" : "") + run(r, kHex, 2);
         const std::string value = one_of(r, std::vector<std::string>{groups, pairs, "SHA256:" + run(r, kBase64, 43),
                                                                      run(r, kHex, 40)});
         return one_of(r, std::vector<std::string>{"Mein öffentlicher PGP-Schlüssel, Fingerprint: ", "Key fingerprint = ",
                                                   "ED25519 key fingerprint is ", "empreinte de la clé (privée) : ",
                                                   "Fingerabdruck des Schlüssels: ", "отпечаток ключа SSH: ", "huella de la clave: ",
                                                   "GPG指纹：", "鍵の指紋：", "odcisk klucza: ", "fingerprint of my private key is "}) +
                value;
       }},
      {"checksum word", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"checksum of the release: ", "Prüfsumme: ", "контрольная сумма файла ", "校验和：",
                                                   "somme de contrôle : ", "チェックサム ", "hash of the tarball is "}) +
                run(r, kHex, one_of(r, std::vector<size_t>{32, 40, 64}));
       }},
      // A tracking number beside a carrier's or a waybill's word, or in a
      // carrier's own shape.
      {"tracking with its word", [](Rng& r) {
         const std::string number = one_of(r, std::vector<std::string>{"SF" + run(r, kDigits, 13), run(r, "123456789", 1) + run(r, kDigits, 11),
                                                                     postal_item(r), "JD" + run(r, kDigits, 15), "JJD" + run(r, kDigits, 18)});
         return one_of(r, std::vector<std::string>{"顺丰快递单号 ", "运单号：", "追跡番号 ", "お問い合わせ番号：", "송장번호 ", "운송장 번호: ", "หมายเลขพัสดุ ",
                                                   "Sendungsnummer ", "numéro de suivi : ", "número de seguimiento ", "código de rastreio ",
                                                   "numero di tracciamento ", "номер отслеживания ", "трек-номер ", "takip numarası ",
                                                   "DHL ", "Track & Trace: ", "Номер ТТН ", "ТТН: ", "номер відправлення ",
                                                   "เลขพัสดุ "}) +
                number + one_of(r, std::vector<std::string>{"", "，明天到", " arrives Monday"});
       }},
      // A product's number after its word written glued to the word for
      // "number", as the CJK languages write it.
      {"product number", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"商品编号 ", "产品编号：", "商品番号 ", "品番：", "상품번호 ", "제품 번호: ", "貨號 "}) +
                run(r, "123456789", 1) + run(r, kDigits, between(r, 8, 11)) + one_of(r, std::vector<std::string>{"", "，保修两年", "（税込）"});
       }},
      // India's postal index number, called a PIN code, in an address.
      {"postal PIN code", [](Rng& r) {
         const std::string pin = run(r, "12345678", 1) + run(r, kDigits, 5);
         return one_of(r, std::vector<std::string>{"Delivery address: 14 Park Street\nPIN code: " + pin,
                                                   "नया पता\nपिन कोड\n" + pin + "\nलाजपत नगर",
                                                   "पता: 22 गांधी रोड, पिनकोड - " + pin,
                                                   "ঠিকানা: ১২ লেক রোড\nপিন কোড: " + pin,
                                                   "Shipping address\nPincode\n" + pin + "\nPune"});
       }},
      {"carrier shape", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"SF" + run(r, kDigits, 13), "JD" + run(r, kDigits, 15), postal_item(r),
                                                   "1Z" + run(r, kUpper, 6) + run(r, kDigits, 10)});
       }},
      // An address or a key called public with what it is for between.
      {"public address for a thing", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"public address for donations: 0x", "public key for the CI runner: 0x",
                                                   "öffentliche Adresse für Spenden: 0x", "adresse publique pour les dons : 0x",
                                                   "dirección pública para donaciones: 0x", "endereço público para doações: 0x",
                                                   "indirizzo pubblico per le donazioni: 0x", "publiek adres voor donaties: 0x",
                                                   "публичный адрес для пожертвований: 0x", "公開アドレス（寄付用）：0x", "공개 주소 (기부용): 0x",
                                                   "my public ETH address for tips is 0x"}) +
                run(r, "0123456789abcdef", 40);
       }},
      // An order or an invoice number with a prefix of capitals set apart
      // by a space, after the words of the table's languages in either
      // order ("Numărul comenzii", "Bestellnummer", "nomor pesanan").
      {"order with a prefix", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Numărul comenzii: ", "Bestellnummer ", "order no. ", "numéro de commande ",
                                                   "nomor pesanan ", "número do pedido: ", "номер заказа ", "Sipariş numarası: ",
                                                   "tilausnumero ", "ordernummer ", "αριθμός παραγγελίας ", "číslo objednávky ",
                                                   "factura nr. ", "Invoice ", "numer zamówienia: ", "beställningsnummer "}) +
                one_of(r, std::vector<std::string>{"CMD", "ORD", "INV", "FA", "RE", "PO", "SO", "BN"}) + " " +
                run(r, "123456789", 1) + run(r, kDigits, between(r, 5, 7));
       }},
      // A download's checksum on the line below its label.
      {"checksum below its label", [](Rng& r) {
         return "\n" + one_of(r, std::vector<std::string>{"SHA256-Prüfsumme", "SHA-256 checksum:", "Prüfsumme (SHA-256):",
                                                         "Somme de contrôle (SHA256) :", "Suma de verificación (SHA-256):",
                                                         "Контрольная сумма (SHA-256):", "校验和 (SHA256)", "チェックサム (SHA-256)：",
                                                         "| sha512sum |"}) +
                "\n" + run(r, kHex, 64) + "\n";
       }},
      // A trace's and a span's ids in a log line, and the header of both.
      {"trace id", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"trace_id=", "traceId: ", "\"trace_id\": \"", "correlation-id=", "TraceID=",
                                                   "trace: ", "Trace-ID ", "ID de traza: ", "ID трассировки: ", "トレースID："}) +
                run(r, kHex, 32) + one_of(r, std::vector<std::string>{" span_id=", " spanId: ", " span "}) + run(r, kHex, 16) +
                " traceparent: 00-" + run(r, kHex, 32) + "-" + run(r, kHex, 16) + "-01";
       }},
      // A direct debit's creditor identifier on a statement's line.
      {"creditor id", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Mandatsref. SW-" + run(r, kDigits, 7) + "  Gläubiger-ID ",
                                                   "Creditor ID: ", "ICS : ", "Identifiant créancier SEPA : ",
                                                   "Id. acreedor: ", "Identificativo creditore: ", "Incassant ID: "}) +
                one_of(r, std::vector<std::string>{"DE", "FR", "ES", "IT", "NL", "AT"}) + run(r, kDigits, 2) + "ZZZ" +
                run(r, kDigits, 11);
       }},
      // A product's barcode after its word, its check digit right.
      {"barcode", [](Rng& r) {
         std::string digits = run(r, "123456789", 1) + run(r, kDigits, 11);
         int sum = 0;
         for (size_t i = 0; i < digits.size(); ++i) sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
         digits += char('0' + (10 - sum % 10) % 10);
         // On its own line, or among a listing's items joined into one.
         return one_of(r, std::vector<std::string>{"\n", ""}) + one_of(r, std::vector<std::string>{"条码 ", "EAN: ", "Barcode: ", "Strichcode ", "Code-barres : ", "バーコード：",
                                                         "바코드: ", "Штрихкод: ", "EAN-13\t"}) +
                digits + "\n";
       }},
      // A phone's build and baseband as its settings show them.
      {"phone build", [](Rng& r) {
         const std::string build = one_of(r, std::vector<std::string>{"TQ3A", "UP1A", "AP2A", "SQ1D"}) + "." + run(r, kDigits, 6) +
                                   "." + run(r, kDigits, 3);
         return one_of(r, std::vector<std::string>{"\n", ""}) + one_of(r, std::vector<std::string>{"基带版本：", "Baseband version: ", "Build number: ", "Basisband-Version: ",
                                                         "Versión de banda base: ", "ベースバンドバージョン：", "베이스밴드 버전: "}) +
                build + "\n";
       }},
      // A code of a thing whose label opens a later sentence of its line,
      // after a code's word said in an ordinary sense.
      {"label opening a sentence", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Χρόνος παράδοσης: 3-5 εργάσιμες. Κωδικός προϊόντος: ΚΠ-",
                                                   "Lieferzeit: 3-5 Tage. Produktcode: KP-", "Délai : 2 jours. Code produit : CP-",
                                                   "Rappel : le code de la route impose 50 km/h. Code postal du stage : 69",
                                                   "Der Code der Tür ist kaputt. PLZ der Filiale: 10"}) +
                run(r, "123456789", 1) + run(r, kDigits, 2);
       }},
      // An address called public, on the line below the sentence that
      // says so.
      {"public address below", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Refund bisa dikirim ke alamat dompet publik saya:\n0x",
                                                   "Send refunds to my public wallet address:\n0x",
                                                   "Meine öffentliche Wallet-Adresse für Erstattungen:\n0x",
                                                   "Mi dirección pública de la billetera:\n0x"}) +
                run(r, "0123456789abcdefABCDEF", 40);
       }},
      // An order number whose prefix of capitals, after its dash, goes on
      // in a country's capitals glued to its digits ("SPX-VN0284…").
      {"order with a shop's and a country's prefix", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Mã đơn hàng: ", "Bestellnummer: ", "Order no. ", "N° de commande : ",
                                                   "Número de pedido: ", "注文番号：", "Номер заказа: ", "Sipariş no: "}) +
                one_of(r, std::vector<std::string>{"SPX-", "AMZ-", "ALI-", "OTTO-"}) +
                one_of(r, std::vector<std::string>{"VN", "DE", "FR", "ES", "JP", "RU", "TR"}) + run(r, "123456789", 1) +
                run(r, kDigits, between(r, 7, 9));
       }},
      // An address called public with its public word after the noun, as
      // most of the table's languages put it.
      {"public address, noun first", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"alamat publik dompet saya: 0x", "adresse publique du portefeuille : 0x",
                                                   "dirección pública de mi billetera: 0x", "endereço público da carteira: 0x",
                                                   "indirizzo pubblico del portafoglio: 0x", "adres publiczny portfela: 0x",
                                                   "địa chỉ công khai của ví: 0x", "כתובת ציבורית של הארנק: 0x",
                                                   "العنوان العام للمحفظة: 0x", "آدرس عمومی کیف پول: 0x", "anwani ya umma ya pochi: 0x",
                                                   "публичный адрес кошелька: 0x", "veřejná adresa peněženky: 0x",
                                                   "δημόσια διεύθυνση πορτοφολιού: 0x", "kunci publik: 0x", "alamat awam: 0x",
                                                   "my wallet (public): 0x", "ที่อยู่สาธารณะ 0x"}) +
                run(r, "0123456789abcdef", 40);
       }},
      // A password word whose value says none is needed, in the table's
      // languages; and "no password" said either way round.
      {"no password needed", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"סיסמה: לא נדרשת,", "Passwort: nicht nötig,", "mot de passe : aucun,",
                                                   "contraseña: no hace falta,", "senha: não precisa,", "password: not needed,",
                                                   "Wi-Fi password for guests: none,", "wachtwoord: niet nodig,", "lösenord: behövs inte,",
                                                   "hasło: nie trzeba,", "пароль: не нужен,", "şifre: yok,", "jelszó: nincs,",
                                                   "parola: nu e nevoie,", "kata sandi: tidak perlu,", "mật khẩu: không cần,",
                                                   "nenosiri: hakuna,", "كلمة المرور: لا يوجد,", "पासवर्ड: कोई नहीं,", "密码：无，",
                                                   "パスワード：なし。", "비밀번호: 없음,", "PIN: keine,", "hakuna nenosiri", "ללא סיסמה",
                                                   "sin contraseña", "bez hasła", "без пароля", "şifresiz", "jelszó nélkül",
                                                   "tanpa kata sandi", "パスワード不要", "无需密码", "PIN not required,", "סיסמה לא נדרשת,",
                                                   "WLAN-Passwort nicht nötig.", "password: leave blank,"});
       }},
      // A commit id of forty with no word of its own beside it.
      {"commit id in prose", [](Rng& r) {
         std::string id = run(r, kHex, 40);
         id[between(r, 0, 39)] = one_of(r, std::string_view("abcdef"));
         return one_of(r, std::vector<std::string>{"the regression started at ", "в коммите ", "corrigé dans ", "behoben in ",
                                                   "revert ", "arreglado en "}) +
                id;
       }},
      // A case's, a complaint's or an application's number after its
      // prefix in capitals, in the words of several languages.
      {"case number with a prefix", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"Αριθμός αιτήματος: ", "शिकायत संख्या ", "Ihre Vorgangsnummer ", "votre dossier ",
                                                   "het is ", "your complaint "}) +
                run(r, kUpper, between(r, 2, 5)) + "-" + std::to_string(between(r, 2019, 2027)) + "-" + run(r, kDigits, 6);
       }},
      // A random id in a log line or a support mail.
      {"random id", [](Rng& r) {
         const auto h = [&](size_t n) { return run(r, "0123456789abcdef", n); };
         return one_of(r, std::vector<std::string>{"request_id=", "trace ", "Korrelations-ID: ", "identifiant de requête "}) + h(8) +
                "-" + h(4) + "-4" + h(3) + "-a" + h(3) + "-" + h(12);
       }},
      // A key a manual shows as a mask of x's, in a config line.
      {"placeholder key", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"api_key: \"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\"", "token = XXXXXXXXXXXXXXXXXXXX",
                                                   "secret: 'xxxxxxxxxxxxxxxx'", "apikey=xxxx-xxxx-xxxx-xxxx",
                                                   "export API_KEY=" + run(r, kUpper, 4) + run(r, kDigits, 6) + "EXAMPLE",
                                                   "clave: " + run(r, kDigits, 4) + run(r, kUpper, 4) + "EJEMPLO"}) +
                "";
       }},
      // A postal code after its town in an address, as many countries
      // write it.
      {"postal code after its town", [](Rng& r) {
         const std::string code = one_of(r, std::vector<std::string>{run(r, "123456789", 1) + run(r, kDigits, 6),
                                                                     run(r, "123456789", 1) + run(r, kDigits, 4) + "-" + run(r, kDigits, 4),
                                                                     run(r, "123456789", 1) + run(r, kDigits, 4)});
         return one_of(r, std::vector<std::string>{"Ship to: 221 Elm Street, Springfield, IL ", "כתובת למשלוח: רחוב ויצמן 10, חולון ",
                                                   "العنوان: شارع الملك فهد، الرياض ", "Address\n12 Herzl St, apt 4\nRamat Gan ",
                                                   "ที่อยู่: 99 ถนนสุขุมวิท กรุงเทพฯ ", "Dirección: Av. Providencia 1234, Santiago "}) +
                code;
       }},
      // A business's or an office's phone number after its word, in the
      // table's languages.
      {"business line", [](Rng& r) {
         const std::string number = one_of(r, std::vector<std::string>{
             run(r, "23456789", 1) + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2) + " " + run(r, kDigits, 2),
             "+1 " + run(r, "23456789", 1) + run(r, kDigits, 2) + " 555 " + run(r, kDigits, 4),
             "1800-" + run(r, kDigits, 3) + "-" + run(r, kDigits, 4), "0" + run(r, "23456789", 1) + "-" + run(r, kDigits, 3) + "-" + run(r, kDigits, 4)});
         return one_of(r, std::vector<std::string>{"customer service: ", "Dial-in: ", "Kundenservice ", "tel. biura: ", "citas al ",
                                                   "standard : ", "Τηλ. κέντρου: ", "müşteri hizmetleri ", "горячая линия ",
                                                   "टोल-फ्री नंबर ", "الرقم الموحد: ", "フリーダイヤル ", "고객센터 ", "สำนักงาน โทร ",
                                                   "Praxis (Termine): ", "klantenservice: ", "Adres tandarts: Kerkstraat 12, tel. ",
                                                   "טלפון המשרד ", "Büro Dr. Roth, Tel. "}) +
                number;
       }},
      // A ticket's, a case's or an article's number after its word.
      {"ticket or article number", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"TICKET N° ", "Артикул: ", "Vorgangsnummer ", "numéro de dossier ", "número de caso ",
                                                   "Art.-Nr. ", "SKU ", "номер обращения ", "ärendenummer ", "numer zgłoszenia: ",
                                                   "protocolo nº ", "受付番号：", "complaint no. "}) +
                run(r, "123456789", 1) + run(r, kDigits, 3) + one_of(r, std::vector<std::string>{"-", ""}) + run(r, kDigits, 4);
       }},
      // A payment service's test card in its test mode's words.
      {"test card", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"In sandbox mode use card number ", "Im Testmodus die Karte ",
                                                   "no ambiente de testes, o cartão ", "In der Testumgebung gilt die Karte ",
                                                   "テスト環境ではカード ",
                                                   "en mode test, la carte ", "tarjeta de prueba: ", "тестовая карта ",
                                                   "テストカード：", "Για δοκιμές χρησιμοποιήστε την κάρτα δοκιμής ",
                                                   "testovací karta ", "thẻ thử nghiệm: "}) +
                one_of(r, std::vector<std::string>{"4242 4242 4242 4242", "5555 5555 5555 4444", "4000 0000 0000 0002",
                                                   "4111111111111111", "4000-0000-0000-0077"});
       }},
      // An order's number in a table's column headed by its word.
      {"order column", [](Rng& r) {
         const std::string head = one_of(r, std::vector<std::string>{"Bestellnr.", "Order #", "Rechnungsnummer", "N° de commande",
                                                                     "Número de pedido", "Ticket", "注文番号"});
         return "\n| " + head + " | Datum | Betrag |\n|---|---|---|\n| " + run(r, "123456789", 1) + run(r, kDigits, 2) + "-" +
                run(r, kDigits, 7) + "-" + run(r, kDigits, 4) + " | 12.11.2026 | 49,99 € |\n";
       }},
      // The same table as a listing writes it, on one line.
      {"order column on one line", [](Rng& r) {
         return "| Bestellnr. | Datum | Status | |---|---|---| | " + run(r, "123456789", 1) + run(r, kDigits, 2) + "-" +
                run(r, kDigits, 7) + "-" + run(r, kDigits, 4) + " | 12.11.2026 | geliefert | | " + run(r, "123456789", 1) +
                run(r, kDigits, 2) + "-" + run(r, kDigits, 7) + "-" + run(r, kDigits, 4) + " | 28.11.2026 | unterwegs |";
       }},
      // A meeting's id said before its word.
      {"meeting id before its word", [](Rng& r) {
         return run(r, "123456789", 1) + run(r, kDigits, 2) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4) +
                one_of(r, std::vector<std::string>{" is the meeting ID", " ist die Meeting-ID", " es el número de reunión",
                                                   " is de vergadering-id", " is our Zoom ID"});
       }},
      // A carrier's shape printed in groups.
      {"carrier shape in groups", [](Rng& r) {
         return "1Z " + run(r, "0123456789ABCDEFGHJKLMNPRSTUVWXY", 3) + " " + run(r, "0123456789ABCDEFGHJKLMNPRSTUVWXY", 3) + " " +
                run(r, kDigits, 2) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4);
       }},
      // A cyclic checksum printed in decimal, as cksum prints it.
      {"decimal checksum", [](Rng& r) {
         return one_of(r, std::vector<std::string>{"crc32: ", "CRC32 of the file is ", "cksum ", "adler32 = ", "CRC-32 der Datei: "}) +
                std::to_string(between(r, 10000000, 4294967295u));
       }},
      // A build number beside a version, date-like or not.
      {"build number", [](Rng& r) {
         const std::string number = one_of(r, std::vector<std::string>{"2024" + run(r, "01", 1) + run(r, "123456789", 1) + run(r, "12", 1) + run(r, kDigits, 1),
                                                                     run(r, "123456789", 1) + run(r, kDigits, between(r, 3, 9)),
                                                                     "2025-0" + run(r, "123456789", 1) + "-1" + run(r, kDigits, 1)});
         return one_of(r, std::vector<std::string>{"v4.12.3-rc2 (build ", "version 2.1 build ", "Build-Nr. ", "build number ", "Build #",
                                                   "сборка ", "ビルド "}) +
                number + one_of(r, std::vector<std::string>{")", "", " of the app"});
       }},
  };
  Failures f;
  uint64_t index = 4u << 20;
  int cases = 0;
  for (const LookAlike& kind : kinds)
    for (int round = 0; round < 60; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string keep = kind.make(rng);
      const std::string text = prose(rng, between(rng, 0, 5)) + " " + keep + one_of(rng, std::vector<std::string>{". ", ", ", " ", "\n"}) +
                               prose(rng, between(rng, 0, 4));
      for (const Road& r : roads()) {
        const std::string out = r.out(text);
        if (out.find(keep) == std::string::npos) f.add(seed, kind.name, r.name, text, out, "hid \"" + keep + "\"");
      }
      ++cases;
    }
  RecordProperty("cases", cases);
  EXPECT_EQ(f.count, 0);
}

// Look-alikes as a generator over four axes: the kind (amounts, versions,
// codes, dates, measures, numbers of things and places, ids of logs and
// keys), the language of its word (scripts with and without spaces), the
// layout it is written in (one line, the next line, a table's row, a
// receipt, a chat reply, a quoted mail, a config file, JSON and YAML), and
// the road. Every value comes out of every road as written.
// A shop's, a post office's or a program's code named after the code's
// word, as languages that put what a thing is of after its noun write it,
// stays; a door's or an account's code in the same layout is withheld.
TEST(SecretGrammarProperty, ACodeNamedAShopsOrAPlacesAfterItsWordStays) {
  Failures f;
  for (const std::string keep : {"Kode promo ongkir: HEMATKU40, berlaku sampai 31 Mar", "Kode voucher: DISKON25APR",
                                 "Kode pos: 40115", "code promo : PRINTEMPS30", "Code postal : 69003",
                                 "código de descuento: VERANO4X", "código promocional: FRETE0TX", "codice sconto: ESTATE35",
                                 "kod rabatowy: LATO2K25", "mã giảm giá: TET3PHAN", "كود الخصم: RAMADAN35",
                                 "קוד קופון: KAYITZ40"})
    check_stays(f, 0, "stays", keep, keep);
  for (const auto& [text, piece] : std::vector<std::pair<std::string, std::string>>{
           {"Kode pintu: 7391#", "7391"}, {"code d'accès : 5820", "5820"}, {"código del portal: 6604", "6604"},
           {"Kode akses: PQ7w!r2m", "PQ7w!r2m"}})
    check_secret(f, 0, "secret", text, {piece});
  EXPECT_EQ(f.count, 0);
}

TEST(SecretGrammarProperty, LookAlikesOfEveryKindStayInEveryLanguageAndLayout) {
  // The words a kind is named by, per language: total, price, tax,
  // version, build, order, flight, train, seat, gate, platform, error,
  // date, time, weight, size, postal code, opening hours, phone, model,
  // serial number, meeting id, commit, request id, fingerprint, public
  // key, ISBN.
  enum W { total, price, tax, version, build, order, flight, train, seat, gate, platform, error, date, time, weight, size,
           postal, hours, phone, model, serial, meeting, commit, request, fingerprint, pubkey, book, kWords };
  struct Lang {
    const char* name;
    std::array<const char*, kWords> w;
  };
  const std::vector<Lang> langs = {
      {"en", {"Total", "Price", "VAT", "Version", "Build", "Order", "Flight", "Train", "Seat", "Gate", "Platform", "Error code", "Date",
              "Time", "Weight", "Size", "Postcode", "Opening hours", "Phone", "Model", "Serial number", "Meeting ID", "Commit",
              "Request ID", "Fingerprint", "Public key", "ISBN"}},
      {"de", {"Gesamt", "Preis", "MwSt.", "Version", "Build", "Bestellung", "Flug", "Zug", "Sitzplatz", "Gate", "Gleis", "Fehlercode",
              "Datum", "Uhrzeit", "Gewicht", "Größe", "PLZ", "Öffnungszeiten", "Telefon", "Modell", "Seriennummer", "Meeting-ID",
              "Commit", "Anfrage-ID", "Fingerabdruck", "Öffentlicher Schlüssel", "ISBN"}},
      {"fr", {"Total", "Prix", "TVA", "Version", "Build", "Commande", "Vol", "Train", "Siège", "Porte", "Voie", "Code d'erreur", "Date",
              "Heure", "Poids", "Taille", "Code postal", "Horaires", "Téléphone", "Modèle", "Numéro de série", "ID de réunion",
              "Commit", "ID de requête", "Empreinte", "Clé publique", "ISBN"}},
      {"es", {"Total", "Precio", "IVA", "Versión", "Compilación", "Pedido", "Vuelo", "Tren", "Asiento", "Puerta", "Andén",
              "Código de error", "Fecha", "Hora", "Peso", "Tamaño", "Código postal", "Horario", "Teléfono", "Modelo",
              "Número de serie", "ID de reunión", "Commit", "ID de solicitud", "Huella", "Clave pública", "ISBN"}},
      {"pl", {"Razem", "Cena", "VAT", "Wersja", "Kompilacja", "Zamówienie", "Lot", "Pociąg", "Miejsce", "Bramka", "Peron",
              "Kod błędu", "Data", "Godzina", "Waga", "Rozmiar", "Kod pocztowy", "Godziny otwarcia", "Telefon", "Model",
              "Numer seryjny", "ID spotkania", "Commit", "ID żądania", "Odcisk", "Klucz publiczny", "ISBN"}},
      {"ru", {"Итого", "Цена", "НДС", "Версия", "Сборка", "Заказ", "Рейс", "Поезд", "Место", "Выход", "Платформа", "Код ошибки",
              "Дата", "Время", "Вес", "Размер", "Индекс", "Часы работы", "Телефон", "Модель", "Серийный номер",
              "Идентификатор конференции", "Коммит", "ID запроса", "Отпечаток", "Открытый ключ", "ISBN"}},
      {"el", {"Σύνολο", "Τιμή", "ΦΠΑ", "Έκδοση", "Έκδοση build", "Παραγγελία", "Πτήση", "Τρένο", "Θέση", "Πύλη", "Αποβάθρα",
              "Κωδικός σφάλματος", "Ημερομηνία", "Ώρα", "Βάρος", "Μέγεθος", "ΤΚ", "Ωράριο", "Τηλέφωνο", "Μοντέλο",
              "Σειριακός αριθμός", "ID σύσκεψης", "Commit", "ID αιτήματος", "Αποτύπωμα", "Δημόσιο κλειδί", "ISBN"}},
      {"ar", {"المجموع", "السعر", "الضريبة", "الإصدار", "البناء", "الطلب", "الرحلة", "القطار", "المقعد", "البوابة", "الرصيف",
              "رمز الخطأ", "التاريخ", "الوقت", "الوزن", "الحجم", "الرمز البريدي", "ساعات العمل", "الهاتف", "الطراز",
              "الرقم التسلسلي", "معرف الاجتماع", "Commit", "معرف الطلب", "البصمة", "المفتاح العام", "ISBN"}},
      {"hi", {"कुल", "मूल्य", "जीएसटी", "संस्करण", "बिल्ड", "ऑर्डर", "उड़ान", "ट्रेन", "सीट", "गेट", "प्लेटफ़ॉर्म", "त्रुटि कोड",
              "तारीख", "समय", "वज़न", "आकार", "पिन कोड", "खुलने का समय", "फ़ोन", "मॉडल", "सीरियल नंबर", "मीटिंग आईडी", "कमिट",
              "अनुरोध आईडी", "फ़िंगरप्रिंट", "सार्वजनिक कुंजी", "ISBN"}},
      {"ja", {"合計", "価格", "消費税", "バージョン", "ビルド", "注文", "便名", "列車", "座席", "搭乗口", "番線", "エラーコード", "日付",
              "時刻", "重量", "サイズ", "郵便番号", "営業時間", "電話", "型番", "シリアル番号", "ミーティングID", "コミット",
              "リクエストID", "フィンガープリント", "公開鍵", "ISBN"}},
      {"zh", {"合计", "价格", "税额", "版本", "内部版本", "订单", "航班", "车次", "座位", "登机口", "站台", "错误代码", "日期", "时间",
              "重量", "尺寸", "邮政编码", "营业时间", "电话", "型号", "序列号", "会议号", "提交", "请求ID", "指纹", "公钥", "ISBN"}},
      {"ko", {"합계", "가격", "부가세", "버전", "빌드", "주문", "항공편", "열차", "좌석", "탑승구", "승강장", "오류 코드", "날짜", "시간",
              "무게", "크기", "우편번호", "영업시간", "전화", "모델", "일련번호", "회의 ID", "커밋", "요청 ID", "지문", "공개 키", "ISBN"}},
      {"th", {"รวม", "ราคา", "ภาษีมูลค่าเพิ่ม", "เวอร์ชัน", "บิลด์", "คำสั่งซื้อ", "เที่ยวบิน", "รถไฟ", "ที่นั่ง", "ประตู", "ชานชาลา",
              "รหัสข้อผิดพลาด", "วันที่", "เวลา", "น้ำหนัก", "ขนาด", "รหัสไปรษณีย์", "เวลาทำการ", "โทรศัพท์", "รุ่น", "หมายเลขซีเรียล",
              "รหัสการประชุม", "คอมมิต", "รหัสคำขอ", "ลายนิ้วมือ", "กุญแจสาธารณะ", "ISBN"}},
      {"tr", {"Toplam", "Fiyat", "KDV", "Sürüm", "Derleme", "Sipariş", "Uçuş", "Tren", "Koltuk", "Kapı", "Peron", "Hata kodu", "Tarih",
              "Saat", "Ağırlık", "Boyut", "Posta kodu", "Çalışma saatleri", "Telefon", "Model", "Seri numarası", "Toplantı kimliği",
              "Commit", "İstek kimliği", "Parmak izi", "Açık anahtar", "ISBN"}},
  };
  const auto d = [](Rng& r, size_t n) { return run(r, "123456789", 1) + run(r, kDigits, n - 1); };
  // An amount with a currency before or after it, in the separators of
  // each convention.
  const auto amount = [&](Rng& r) {
    const std::string c = run(r, kDigits, 2), k3 = run(r, kDigits, 3);
    const std::string th = std::to_string(between(r, 1, 99));
    return one_of(r, std::vector<std::string>{
        "$" + th + "," + k3 + "." + c, th + "." + k3 + ",00 €", th + " " + k3 + ",50 €", "€" + th + "," + k3,
        "₹" + std::to_string(between(r, 1, 9)) + "," + run(r, kDigits, 2) + "," + k3, "¥" + th + "," + k3, th + " " + k3 + " ₽",
        "CHF " + th + "'" + k3 + "." + c, "USD " + th + "," + k3 + "." + c, th + "," + k3 + "." + c + " USD", "R$ " + th + "." + k3 + "," + c,
        "£" + th + "." + c, "₩" + th + "," + k3, "฿" + th + "," + k3 + "." + c, th + " " + k3 + " Kč", th + " " + k3 + ",99 zł",
        "EUR " + th + "." + k3 + "," + c, th + "," + k3 + " ₺", th + "," + k3 + "." + c + " ر.س", th + "," + k3 + "円",
        // Amounts long enough to be masked as a number.
        th + "." + k3 + "." + run(r, kDigits, 3) + " VND", "Rp " + th + "." + k3 + "." + run(r, kDigits, 3),
        "₩" + th + "," + k3 + "," + run(r, kDigits, 3), th + " " + k3 + " " + run(r, kDigits, 3) + " ₸",
        "₹" + th + "," + run(r, kDigits, 2) + "," + run(r, kDigits, 2) + "," + k3, th + k3 + run(r, kDigits, 3) + " ₫"});
  };
  const auto hour = [&](Rng& r) { return std::to_string(between(r, 10, 23)) + ":" + run(r, "012345", 1) + run(r, kDigits, 1); };
  const auto day = [&](Rng& r) {
    const std::string y = std::to_string(between(r, 2019, 2027)), m = "0" + run(r, "123456789", 1), dd = "1" + run(r, kDigits, 1);
    return one_of(r, std::vector<std::string>{y + "-" + m + "-" + dd, dd + "." + m + "." + y, m + "/" + dd + "/" + y, dd + "/" + m + "/" + y,
                                              y + "/" + m + "/" + dd, y + "年" + m + "月" + dd + "日", dd + " Nov " + y,
                                              y + "-" + m + "-" + dd + "T" + hour(r) + ":00Z", dd + "." + m + "." + y + " " + hour(r)});
  };
  struct Kind {
    const char* name;
    W word;
    std::function<std::string(Rng&)> value;
  };
  const std::vector<Kind> kinds = {
      {"total", total, amount},
      {"price", price, amount},
      {"tax", tax, amount},
      {"version", version, [&](Rng& r) {
         return one_of(r, std::vector<std::string>{"10.0." + d(r, 5) + "." + d(r, 4), d(r, 5) + "." + d(r, 4),
                                                   "v" + std::to_string(between(r, 1, 9)) + "." + std::to_string(between(r, 0, 30)) + "." +
                                                       std::to_string(between(r, 0, 9)) + "-rc" + std::to_string(between(r, 1, 5)),
                                                   "6.1.0-" + std::to_string(between(r, 10, 30)) + "-amd64"});
       }},
      {"build", build, [&](Rng& r) { return one_of(r, std::vector<std::string>{d(r, 5) + "." + d(r, 4), d(r, 4), d(r, 8)}); }},
      {"error code", error, [&](Rng& r) {
         return one_of(r, std::vector<std::string>{"0x8007" + run(r, "0123456789ABCDEF", 4), "0x800F081F", "E" + d(r, 4),
                                                   std::to_string(between(r, 400, 599)), "ERR-" + d(r, 5)});
       }},
      {"date", date, day},
      {"time", time, [&](Rng& r) { return one_of(r, std::vector<std::string>{hour(r), hour(r) + ":" + run(r, "012345", 1) + run(r, kDigits, 1), "2:30 PM"}); }},
      {"weight", weight, [&](Rng& r) { return one_of(r, std::vector<std::string>{d(r, 2) + ",5 kg", d(r, 3) + " g", d(r, 1) + "." + d(r, 1) + " lb"}); }},
      {"size", size, [&](Rng& r) {
         return one_of(r, std::vector<std::string>{d(r, 3) + " × " + d(r, 2) + " cm", "1920×1080", d(r, 4) + " mAh", d(r, 2) + " mm"});
       }},
      {"postal code", postal, [&](Rng& r) {
         return one_of(r, std::vector<std::string>{d(r, 5), "SW1A 1AA", d(r, 3) + "-" + run(r, kDigits, 4), d(r, 6), "M5V 2T6",
                                                   d(r, 2) + "-" + run(r, kDigits, 3), d(r, 3) + " " + run(r, kDigits, 2)});
       }},
      {"business phone with its hours", hours, [&](Rng& r) {
         return one_of(r, std::vector<std::string>{"Mo–Fr 9–18, ", "09:00–18:00, ", "Mon–Sat 10am–7pm, "}) +
                one_of(r, std::vector<std::string>{"+49 30 " + d(r, 7), "0" + d(r, 3) + " " + run(r, kDigits, 6), "+1 415 555 " + run(r, kDigits, 4),
                                                   "03-" + run(r, kDigits, 4) + "-" + run(r, kDigits, 4)});
       }},
      {"model", model, [&](Rng& r) {
         return one_of(r, std::vector<std::string>{"SM-G" + d(r, 3) + "B", "WH-1000XM" + d(r, 1), "A" + d(r, 4), "KD-" + d(r, 2) + "X85K"});
       }},
      {"serial number", serial, [&](Rng& r) {
         return one_of(r, std::vector<std::string>{"C02" + run(r, "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ", 9), "5CG" + d(r, 4) + run(r, kUpper, 3),
                                                   "SN" + d(r, 10), run(r, kUpper, 2) + d(r, 8)});
       }},
      {"order", order, [&](Rng& r) { return one_of(r, std::vector<std::string>{"#" + d(r, 6), d(r, 3) + "-" + run(r, kDigits, 7) + "-" + run(r, kDigits, 7), "ORD-" + d(r, 8)}); }},
      {"flight", flight, [&](Rng& r) { return one_of(r, std::vector<std::string>{"LH " + d(r, 4), "BA" + d(r, 3), "NH " + d(r, 3), "TK" + d(r, 4)}); }},
      {"train", train, [&](Rng& r) { return one_of(r, std::vector<std::string>{"ICE " + d(r, 3), "G" + d(r, 4), "TGV " + d(r, 4), "EC " + d(r, 3)}); }},
      {"seat", seat, [&](Rng& r) { return d(r, 2) + one_of(r, std::string_view("ABCDEF")); }},
      {"gate", gate, [&](Rng& r) { return one_of(r, std::string_view("ABCDE")) + d(r, 2); }},
      {"platform", platform, [&](Rng& r) { return d(r, 1) + one_of(r, std::vector<std::string>{"", "a", "b"}); }},
      {"meeting id", meeting, [&](Rng& r) { return d(r, 3) + " " + run(r, kDigits, 4) + " " + run(r, kDigits, 4); }},
      {"commit", commit, [&](Rng& r) {
         std::string h = run(r, kHex, one_of(r, std::vector<size_t>{7, 12, 40}));
         h[0] = 'a';
         return h;
       }},
      {"request id", request, [&](Rng& r) {
         const auto h = [&](size_t n) { return run(r, "0123456789abcdef", n); };
         return h(8) + "-" + h(4) + "-4" + h(3) + "-a" + h(3) + "-" + h(12);
       }},
      {"fingerprint", fingerprint, [&](Rng& r) {
         std::string pairs;
         for (int g = 0; g < 16; ++g) pairs += (g ? ":" : "") + run(r, kHex, 2);
         return one_of(r, std::vector<std::string>{"SHA256:" + run(r, kBase64, 43), pairs});
       }},
      {"public key", pubkey, [&](Rng& r) {
         return one_of(r, std::vector<std::string>{"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + run(r, kBase64, 43),
                                                   run(r, kBase64, 43) + "="});
       }},
      {"ISBN", book, isbn},
  };
  // The layouts: the label and its value, set as people set them.
  const std::vector<std::pair<const char*, std::function<std::string(Rng&, const std::string&, const std::string&)>>> layouts = {
      {"one line", [](Rng&, const std::string& l, const std::string& v) { return l + ": " + v; }},
      {"next line", [](Rng&, const std::string& l, const std::string& v) { return l + "\n" + v; }},
      {"pipes", [](Rng&, const std::string& l, const std::string& v) { return "| " + l + " | " + v + " |"; }},
      {"tabs", [](Rng&, const std::string& l, const std::string& v) { return l + "\t" + v; }},
      {"aligned", [](Rng&, const std::string& l, const std::string& v) { return l + "          " + v; }},
      {"receipt", [](Rng& r, const std::string& l, const std::string& v) {
         return "Café Luna\n2x Espresso        " + std::to_string(between(r, 2, 9)) + ",40\n" + l + "    " + v + "\n" + "Danke!";
       }},
      {"chat reply", [](Rng&, const std::string& l, const std::string& v) { return "Ann: " + l + "?\nBo: " + v + " 🙂"; }},
      {"quoted mail", [](Rng&, const std::string& l, const std::string& v) { return "> " + l + ": " + v + "\n\nthanks"; }},
      {"config", [](Rng&, const std::string& l, const std::string& v) { return "[shop]\nname = Luna\n" + l + " = " + v; }},
      {"JSON", [](Rng&, const std::string& l, const std::string& v) { return "{\"name\": \"Luna\", \"" + l + "\": \"" + v + "\"}"; }},
      {"YAML", [](Rng&, const std::string& l, const std::string& v) { return "shop:\n  name: Luna\n  " + l + ": " + v; }},
  };
  std::map<std::string, std::pair<int, std::string>> hidden;  // kind / layout / road -> count, first case
  uint64_t index = 48u << 20;
  for (const Kind& kind : kinds)
    for (const Lang& lang : langs)
      for (const auto& [layout, set] : layouts) {
        const uint64_t seed = case_seed(kRunSeed, index++);
        Rng rng(seed);
        // India's postal code, which Hindi calls a PIN code, has six digits.
        const std::string value = kind.word == postal && lang.name == std::string_view("hi") ? d(rng, 6) : kind.value(rng);
        const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + set(rng, lang.w[kind.word], value) + "\n" + prose(rng, between(rng, 0, 3));
        for (const Road& r : roads()) {
          const std::string out = r.out(text);
          if (out.find(value) != std::string::npos) continue;
          auto& [count, example] = hidden[std::string(kind.name) + " / " + layout + " / " + r.name];
          if (!count++) example = "seed " + std::to_string(seed) + " " + lang.name + "\n  text: " + text + "\n  out:  " + out;
        }
      }
  for (const auto& [axes, seen] : hidden) ADD_FAILURE() << "[" << axes << "] hid the value in " << seen.first << " cases; " << seen.second;
}

// A label that names a secret's word, followed by a value that cannot be
// one: the value stays on every road after each label of its layout,
// while a secret set in the same layout still goes.
TEST(SecretGrammarProperty, AValueNoSecretCanBeStaysAfterItsSecretsWordAndASecretThereGoes) {
  using Make = std::function<std::string(Rng&)>;
  struct Layout {
    const char* name;
    std::vector<std::string> labels;  // "@" is the value
    std::vector<Make> ordinary;
    std::vector<std::pair<std::string, std::string>> secrets;  // the text, its secret
  };
  const auto two = [](Rng& r, size_t lo, size_t hi) {
    const std::string n = std::to_string(between(r, lo, hi));
    return n.size() == 1 ? "0" + n : n;
  };
  const auto year = [](Rng& r) { return std::to_string(between(r, 2019, 2029)); };
  const auto hour = [&](Rng& r) { return two(r, 0, 23) + ":" + two(r, 0, 59); };
  std::vector<Layout> layouts = {
      {"a date or a time after a secret's word",
       {"Wi-Fi: @", "WLAN: @", "PIN pad: @", "order codes: @", "Passwort: @", "PIN: @", "mot de passe : @", "contraseña: @",
        "пароль: @", "Türcode @", "código de acceso: @", "hasło: @", "パスワード：@", "Passwort\n@",
        "what's the wifi password?\nAnn: @", "Kennwort geändert: @"},
       {[&](Rng& r) { return year(r) + "-" + two(r, 1, 12) + "-" + two(r, 1, 28) + " " + hour(r); },
        [&](Rng& r) { return two(r, 1, 28) + "." + two(r, 1, 12) + "." + year(r); },
        [&](Rng& r) { return std::to_string(between(r, 1, 12)) + "/" + std::to_string(between(r, 13, 28)) + "/" + year(r); },
        [&](Rng& r) { return year(r) + "/" + two(r, 1, 12) + "/" + two(r, 1, 28); },
        [&](Rng& r) { return two(r, 1, 28) + "." + two(r, 1, 12) + "." + two(r, 24, 29) + " " + hour(r); },
        [&](Rng& r) { return hour(r) + ":" + two(r, 0, 59); },
        [&](Rng& r) { return std::to_string(between(r, 7, 23)) + "h" + two(r, 0, 59); },
        [&](Rng& r) {
          return one_of(r, std::vector<std::string>{"Mo-Fr ", "Mo–Fr ", "lun.-ven. ", "Mon–Sat ", "lu-vi ", "ma-vr ", "пн-пт "}) +
                 std::to_string(between(r, 7, 10)) + "-" + std::to_string(between(r, 16, 20)) +
                 one_of(r, std::vector<std::string>{" Uhr", "h", " h", " uur"});
        },
        [&](Rng& r) {
          return one_of(r, std::vector<std::string>{"demain à ", "tomorrow at ", "morgen um ", "mañana a las ", "domani alle "}) +
                 one_of(r, std::vector<std::string>{hour(r), std::to_string(between(r, 7, 23)) + "h" + two(r, 0, 59)});
        }},
       {{"Wi-Fi: Kite*Harbor88", "Kite*Harbor88"}, {"Passwort: fernhill_42", "fernhill_42"}, {"PIN: 4021", "4021"},
        {"Türcode 4021", "4021"}, {"gate: 4021", "4021"}, {"mot de passe : 15mars!Lyon", "15mars!Lyon"},
        {"Passwort\n2024-Lenz!", "2024-Lenz!"}}},
  };
  // A label whose secret's word names a rule about it, in each language's
  // order, on the value's line, above it and above a list.
  Layout rules{"a rule about a secret as the label", {}, {}, {}};
  for (const std::string label :
       {"Passwort-Richtlinie", "PIN-Richtlinie", "Kennwort-Anforderungen", "Passwort-Hinweis", "règles du mot de passe ",
        "politique de mot de passe ", "indice du mot de passe ", "política de contraseñas", "requisitos de contraseña",
        "regole della password", "regras da senha", "требования к паролю", "политика паролей", "polityka haseł",
        "비밀번호 정책", "パスワードポリシー", "şifre politikası", "wachtwoord-beleid", "chính sách mật khẩu", "Password policy",
        "PIN rules"})
    for (const std::string layout : {": @", "\n@", ":\n- @\n- see the printed sheet"}) rules.labels.push_back(label + layout);
  for (const std::string value : {"3 apples and bread", "mindestens 12 Zeichen", "Office-5G", "4021", "change it every 90 days",
                                  "red green blue yellow", "FRITZ!Box 7590", "ask Anna"})
    rules.ordinary.push_back([value](Rng&) { return value; });
  rules.secrets = {{"Passwort: fernhill_42", "fernhill_42"},
                   {"Passwort\nfernhill_42", "fernhill_42"},
                   {"Passwort laut Richtlinie: fernhill_42", "fernhill_42"},
                   {"mot de passe : Kite*Harbor88", "Kite*Harbor88"},
                   {"contraseña:\n- Kite*Harbor88", "Kite*Harbor88"},
                   {"пароль: Kite*Harbor88", "Kite*Harbor88"},
                   {"비밀번호: Kite*Harbor88", "Kite*Harbor88"},
                   {"PIN-Code: 4021", "4021"}};
  layouts.push_back(rules);
  // A list of a thing's codes in the plural, on its label's line or below
  // it; a list of secret codes in the same layouts goes item by item.
  Layout things{"a list of a thing's codes", {}, {}, {}};
  for (const std::string label : {"order codes", "Bestellcodes", "Buchungscodes", "booking codes", "codes de commande ",
                                  "códigos de pedido", "коды заказов", "Reservierungscodes", "order code", "booking code",
                                  "reservation code"})
    for (const std::string layout : {": @", ":\n- @", ":\n@"}) things.labels.push_back(label + layout);
  const auto code = [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, between(r, 3, 5)); };
  things.ordinary = {code, [code](Rng& r) { return code(r) + ", " + code(r); },
                     [code](Rng& r) { return code(r) + ", " + code(r) + ", " + code(r); }};
  for (const std::string list : {"backup codes: 48213, 99310", "Backup-Codes:\n- 48213\n- 99310", "recovery codes:\n48213\n99310",
                                 "códigos de respaldo: 48213, 99310", "Backupcodes: 48213, 99310"})
    for (const std::string piece : {"48213", "99310"}) things.secrets.push_back({list, piece});
  things.secrets.push_back({"order code for the gate: 4021", "4021"});
  things.secrets.push_back({"door code: 4021", "4021"});
  layouts.push_back(things);
  // A device named with a code's word, its value an amount, a name or a
  // model; a lock's word before a number to call. A lock's code in the
  // same layouts goes.
  Layout devices{"a device named with a code's word", {"PIN pad: @", "PIN-Pad: @", "PIN-Terminal: @", "clavier PIN : @",
                                                       "teclado PIN: @", "пин-пад: @"}, {}, {}};
  for (const std::string value : {"12,50 €", "€ 4,99", "Office-5G", "Ingenico Move/5000", "see the printed sheet"})
    devices.ordinary.push_back([value](Rng&) { return value; });
  const std::vector<std::pair<std::string, std::string>> lock_codes = {
      {"Gate code 4021", "4021"}, {"gate: 4021", "4021"}, {"PIN: 4021", "4021"}, {"Türcode 4021", "4021"},
      {"code du portail : 4021", "4021"}};
  devices.secrets = lock_codes;
  devices.secrets.push_back({"PIN pad code: 4021", "4021"});
  layouts.push_back(devices);
  Layout calls{"a number to call beside a lock's word",
               {"Gate call IT on @", "gate: call IT on @", "Türcode: ruf die IT unter @ an", "code du portail : appelez l'accueil au @",
                "código del portón: llame a recepción al @", "door code? ring the office on @"},
               {[](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 3); }},
               lock_codes};
  layouts.push_back(calls);
  // A network's label followed by a sentence about the network, in the
  // table's languages; its key in the same layouts goes.
  Layout network{"a sentence after a network's label",
                 {"Wi-Fi: @", "WLAN: @", "WiFi : @", "Wi-Fi\n@", "WLAN im Büro: @", "réseau Wi-Fi : @", "Wi-Fi del hotel: @"},
                 {},
                 {{"Wi-Fi: Kite*Harbor88", "Kite*Harbor88"},
                  {"WLAN-Passwort: fernhill_42", "fernhill_42"},
                  {"Wi-Fi password\nKite*Harbor88", "Kite*Harbor88"},
                  {"réseau Wi-Fi : Kite*Harbor88", "Kite*Harbor88"}}};
  for (const std::string value : {"free in the lobby", "kostenlos im ganzen Haus", "gratuit dans le hall", "gratis en todo el hotel",
                                  "ask at the front desk", "see the printed sheet", "works only on floor 2", "im Keller kein Empfang",
                                  "down since Monday", "täglich 8-22 Uhr"})
    network.ordinary.push_back([value](Rng&) { return value; });
  layouts.push_back(network);
  Failures f;
  uint64_t index = 61u << 20;
  for (const Layout& layout : layouts) {
    for (const std::string& label : layout.labels)
      for (const Make& make : layout.ordinary)
        for (int round = 0; round < 2; ++round) {
          const uint64_t seed = case_seed(kRunSeed, index++);
          Rng rng(seed);
          const std::string value = make(rng);
          std::string line = label;
          line.replace(line.find('@'), 1, value);
          const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + line + "\n" + prose(rng, between(rng, 0, 2));
          check_stays(f, seed, std::string(layout.name) + " \"" + label + "\"", text, value);
        }
    for (const auto& [said, secret] : layout.secrets) check_secret(f, 0, std::string(layout.name) + ": a secret", said, {secret});
  }
  EXPECT_EQ(f.count, 0);
}

// A look-alike's word shields no secret said beside it: a credential word
// before the word or between it and the value makes the value the secret's.
TEST(SecretGrammarProperty, SecretsBesideLookAlikeWordsAreWithheldOnEveryRoad) {
  struct Form {
    const char* text;  // "@" is the secret
    std::function<std::string(Rng&)> make;
  };
  const auto password = [](Rng& r) { return run(r, kUpper, 1) + run(r, kLower, 4) + run(r, kDigits, 2) + "!" + run(r, kUpper, 1) + run(r, kLower, 2); };
  const auto hex = [](size_t n) { return [n](Rng& r) { return run(r, kHex, n); }; };
  const auto digits = [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 3); };
  const std::vector<Form> forms = {
      {"sha256 of the backup, password: @", password},
      // A real card's digits beside the words of a test mode.
      {"sandbox account, card @", [](Rng&) { return std::string("4539 1488 0343 6467"); }},
      {"customer service PIN: @", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 7); }},
      {"Büro Türcode @", [](Rng& r) { return run(r, "123456789", 1) + run(r, kDigits, 7); }},
      {"md5 of the vault key: @", hex(32)},
      {"the SHA1 of the archive and its password @", hex(40)},
      {"checksum of the export, password @", password},
      {"public address for the wallet, private key: 0x@", hex(64)},
      {"public key for the server; private key 0x@", hex(64)},
      {"öffentliche Adresse der Wallet, privater Schlüssel: 0x@", hex(64)},
      {"the PIN for the build: @", digits},
      {"the code for the parcel tracking: @", digits},
      {"PIN zur Sendung: @", digits},
      {"password for the build number: @", password},
      {"the code for tracking number 1Z999AA10123456784: @", digits},
      // A credential word beside an order's word, a key of a public
      // network: the value is the secret's.
      {"the PIN for order @", digits},
      {"PIN für die Bestellung: @", digits},
      {"Abholcode zur Bestellung @", digits},
      {"the public wifi key is @", password},
      {"clave del wifi público: @", password},
      {"my key (private): 0x@", hex(64)},
      {"the password @ is not needed elsewhere", password},
      // Beside the look-alikes that sit on the line below or after a
      // sentence, the secret in the same layout.
      {"Private key\n@", hex(64)},
      {"my public address is above, my private key:\n0x@", hex(64)},
      {"trace_id=a5f9712cd551e79ab8d9a253e30981b1 api_key=@", hex(32)},
      {"trace: a5f9712cd551e79ab8d9a253e30981b1 token: @", hex(32)},
      {"trace token: @", hex(32)},
      {"Rappel : le code de la route. Code d'accès du local : @", digits},
      {"Gläubiger-ID und Passwort: @", password},
      {"Barcode der Geschenkkarte, PIN: @", digits},
      {"Lieferzeit: 3 Tage. Türcode der Packstation: @", digits},
      // A table's row is one line: a credential's column governs the rest.
      {"Türcode  Modell: @", digits},
  };
  Failures f;
  uint64_t index = 7u << 20;
  for (const Form& form : forms)
    for (int round = 0; round < 4; ++round) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string secret = form.make(rng);
      std::string said = form.text;
      said.replace(said.find('@'), 1, secret);
      const std::string text = prose(rng, between(rng, 0, 3)) + " " + said + one_of(rng, std::vector<std::string>{"", ".", "\n" + prose(rng, 2)});
      check_secret(f, seed, form.text, text, {secret});
    }
  // A document's word between a business's word and a number: the number
  // is the document's, masked where numbers are (a listing puts the
  // question and its answer on one line).
  for (const std::string text : {"区役所の窓口で「マイナンバーは？」と聞かれた 3218 4470 9156",
                                 "customer service asked for my CPF 529 982 247 25"}) {
    const std::string out = export_::apply_policy(text, export_::ExportPolicy::standard);
    if (out.find("9156") != std::string::npos || out.find("247 25") != std::string::npos)
      f.add(0, "document word", "AI tool, standard", text, out, "kept the number");
  }
  EXPECT_EQ(f.count, 0);
}

}  // namespace

// A code a service sends once (to sign in, to confirm a payment), named by
// each language's own words: every word, after each join and on the line
// below its label, in each shape a code is written in, is withheld on
// every road; what a code names that is no secret (a postal code, a shop's
// code, an order, an error, a booking, the time a code was asked for)
// stays in the same layouts.
struct OneTimeWords {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::string> is;  // the language's "is" between word and code
  // What the code is for or whose it is, in the language's own words,
  // after the word or (with `purpose_first`) before it.
  std::string purpose;
  bool glued = false;
  bool purpose_first = false;
};

const std::vector<OneTimeWords>& one_time_words() {
  static const std::vector<OneTimeWords> v = {
      {"en", {"verification code", "one-time code", "OTP", "TAN"}, {"is"}, "for your login"},
      {"de", {"Bestätigungscode", "Einmalcode", "SMS-Code", "mTAN"}, {"ist", "lautet"}, "für die Anmeldung"},
      {"fr", {"code de vérification", "code à usage unique", "code SMS"}, {"est"}, "pour la connexion"},
      {"es", {"código de verificación", "código de un solo uso"}, {"es"}, "para iniciar sesión"},
      {"pt", {"código de verificação", "código de confirmação"}, {"é"}, "da sua conta"},
      {"it", {"codice di verifica", "codice monouso"}, {"è"}, "per l'accesso"},
      {"nl", {"verificatiecode", "eenmalige code"}, {"is"}, "voor het inloggen"},
      {"sv", {"verifieringskod", "engångskod"}, {"är"}, "för inloggning"},
      {"da", {"engangskode", "bekræftelseskode"}, {"er"}, "til login"},
      {"fi", {"vahvistuskoodi", "kertakäyttökoodi"}, {"on"}, "kirjautumista varten"},
      {"pl", {"kod weryfikacyjny", "kod jednorazowy", "kod SMS"}, {"to", "jest"}, "do logowania"},
      {"cs", {"ověřovací kód", "jednorázový kód"}, {"je"}, "pro přihlášení"},
      {"ru", {"код подтверждения", "одноразовый код", "код из смс"}, {"это"}, "для входа"},
      {"uk", {"код підтвердження", "одноразовий код"}, {"це"}, "для входу"},
      {"el", {"κωδικός επαλήθευσης", "κωδικός μιας χρήσης"}, {"είναι"}, "για τη σύνδεση"},
      {"tr", {"onay kodu", "doğrulama kodu", "SMS kodu", "tek kullanımlık kod"}, {}, "giriş için"},
      {"hu", {"ellenőrző kód", "egyszer használatos kód"}, {}, "a belépéshez"},
      {"ro", {"cod de verificare", "cod unic"}, {"este"}, "pentru autentificare"},
      {"id", {"kode verifikasi", "kode OTP"}, {"adalah"}, "Anda"},
      {"ms", {"kod pengesahan"}, {"ialah"}, "untuk log masuk"},
      {"sw", {"kodi ya uthibitisho", "kodi yako ya uthibitisho"}, {"ni"}, "ya kuingia"},
      {"vi", {"mã xác thực", "mã xác nhận"}, {"là"}, "để đăng nhập"},
      {"ar", {"رمز التحقق", "رمز لمرة واحدة"}, {"هو"}, "لتسجيل الدخول"},
      {"fa", {"کد تایید", "رمز یکبار مصرف"}, {}, "برای ورود"},
      {"he", {"קוד אימות", "קוד חד פעמי"}, {"הוא"}, "שלך"},
      {"hi", {"सत्यापन कोड", "ओटीपी"}, {"है"}, "लॉगिन के लिए"},
      {"th", {"รหัสยืนยัน", "รหัส OTP"}, {"คือ"}, "สำหรับเข้าสู่ระบบ", true},
      {"ja", {"確認コード", "ワンタイムコード", "認証コード"}, {"は", "です"}, "ログイン用の", true, true},
      {"zh", {"验证码", "动态码"}, {"是", "为"}, "登录", true, true},
      {"ko", {"인증번호", "인증 코드"}, {"는", "은"}, "로그인", true, true},
  };
  return v;
}

// A code's six digits as a service writes them: in one run, in two threes,
// in two threes joined by a hyphen, or one by one.
std::string code_in_shape(const std::string& d, int shape) {
  switch (shape) {
    case 0: return d;
    case 1: return d.substr(0, 3) + " " + d.substr(3);
    case 2: return d.substr(0, 3) + "-" + d.substr(3);
    default: {
      std::string out;
      for (char c : d) out += (out.empty() ? "" : " ") + std::string(1, c);
      return out;
    }
  }
}
constexpr const char* kCodeShapeNames[] = {"run", "threes", "hyphened", "one by one"};

TEST(SecretGrammarProperty, OneTimeCodesAreWithheldInEveryLanguageJoinShapeAndLayout) {
  Failures f;
  uint64_t index = 41u << 20;
  for (const OneTimeWords& lang : one_time_words())
    for (const std::string& word : lang.words) {
      const std::string sp = lang.glued ? "" : " ";
      std::vector<std::pair<std::string, std::string>> joins = {
          {"colon", lang.glued ? "：" : ": "}, {"space", " "}, {"next line", ":\n"}, {"label line", "\n"}};
      if (!lang.glued) joins.emplace_back("dash", " — ");
      for (const std::string& is : lang.is) joins.emplace_back("is", sp + is + " ");
      // What the code is for between its word and the join, as the
      // language puts it.
      const std::string before = lang.purpose_first ? lang.purpose + sp : "";
      const std::string after = lang.purpose_first ? "" : " " + lang.purpose;
      for (const auto& [name, join] : std::vector(joins)) {
        if (name == "label line" && lang.glued) continue;
        joins.emplace_back("for " + name, join);
      }
      for (const auto& [join_name, join] : joins)
        for (int shape = 0; shape < 4; ++shape) {
          const uint64_t seed = case_seed(kRunSeed, index++);
          Rng rng(seed);
          const std::string digits = run(rng, "123456789", 1) + run(rng, kDigits, 5);
          const std::string code = code_in_shape(digits, shape);
          const bool for_it = join_name.starts_with("for ");
          const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + (for_it ? before : "") + word +
                                   (for_it ? after : "") + join + code +
                                   one_of(rng, std::vector<std::string>{"", "\n", "\n\n" + prose(rng, 3), ". " + prose(rng, 2)});
          check_secret(f, seed,
                       std::string(lang.name) + " \"" + word + "\" × " + join_name + " × " + kCodeShapeNames[shape], text,
                       {code});
        }
    }
  // The code said first, then the language's "is" or its ending and the
  // code's word.
  for (const std::string sentence :
       {"@ ist Ihr Bestätigungscode", "@ est votre code de vérification", "@ es tu código de verificación",
        "@ é o seu código de verificação", "@ è il tuo codice di verifica", "@ is je verificatiecode", "@ är din engångskod",
        "@ to Twój kod weryfikacyjny", "@ je váš ověřovací kód", "@ — ваш код подтверждения",
        "@ είναι ο κωδικός επαλήθευσης", "@ doğrulama kodunuzdur", "@ este codul de verificare",
        "@ adalah kode verifikasi Anda", "@ là mã xác thực của bạn", "@ هو رمز التحقق", "@ הוא קוד האימות שלך",
        "@ คือรหัสยืนยันของคุณ", "@是您的验证码", "@は確認コードです", "@은 인증번호입니다", "@ ni kodi ya uthibitisho"})
    for (int shape = 0; shape < 4; ++shape) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = code_in_shape(run(rng, "123456789", 1) + run(rng, kDigits, 5), shape);
      std::string text = sentence;
      text.replace(text.find('@'), 1, code);
      check_secret(f, seed, "code first × " + std::string(kCodeShapeNames[shape]), prose(rng, 2) + "\n" + text, {code});
    }
  // A payment's payee and amount between the word and its join, as a
  // bank's message gives them; an account's number after them, with no
  // join, stays.
  for (const std::string sentence :
       {"Ihre TAN für die Lastschrift an Gaswerk Ulm über 112,30 EUR lautet: @",
        "Ihre mTAN zur Zahlung an Bäckerei Horn GmbH über 9,95 EUR: @",
        "Ihre TAN für die Überweisung an die Hausverwaltung Nord lautet @",
        "Your OTP for the payment to Northwind of £42.10: @",
        "Votre code de vérification pour le paiement de 64,90 EUR chez Boulanger : @"})
    for (int shape = 0; shape < 4; ++shape) {
      const uint64_t seed = case_seed(kRunSeed, index++);
      Rng rng(seed);
      const std::string code = code_in_shape(run(rng, "123456789", 1) + run(rng, kDigits, 5), shape);
      std::string text = sentence;
      text.replace(text.find('@'), 1, code);
      check_secret(f, seed, "payee and amount × " + std::string(kCodeShapeNames[shape]), prose(rng, 2) + "\n" + text, {code});
    }
  for (const std::string keep : {"Ihre TAN für die Überweisung über 86,40 EUR an Konto 44810273",
                                 "Ihre mTAN für die Überweisung über 86,40 EUR an Konto 44810273"})
    check_stays(f, 0, "stays", keep, keep, true);
  // The same layouts naming what is no secret.
  for (const std::string keep : {"code postal 75001", "Code postal:\n69003", "Kode promo SUMMER24", "kod pocztowy 00-950",
                                 "error code 504", "kod błędu 504", "código de error: 504", "booking code K7QX2M",
                                 "Buchungscode: 739204", "código de reserva 739204", "código de reserva del hotel: QX7M2P",
                                 "code de réservation : 7QXM2P", "kod rezerwacji: KR7Q2M", "order number 739204",
                                 "numéro de commande:\n739204", "номер заказа 739204", "sipariş numarası 739204",
                                 "tracking number 1Z999AA10123456784", "SMS-Code angefordert um 10:14",
                                 "код из смс пришёл в 10:14", "onay kodu 10:14 gönderildi", "確認コードは10:14に送信",
                                 "验证码已于10:14发送", "mã xác thực gửi lúc 10:14", "TAN-Liste 3 von 5"})
    check_stays(f, 0, "stays", keep, keep, true);
  EXPECT_EQ(f.count, 0);
}

// ---------------------------------------------------------------------------
// A word and its value with a few ordinary words between, as notes and
// chats write them: a clause that says which secret it is before the
// colon, a change said and then the language's "now", an exclamation or
// an emoji, a pointer to the line below, a "#" glued to the word, a slash.

enum class Between { which_one, changed_now, emphasis, see_below, hash, slash };
constexpr const char* kBetweenNames[] = {"which one", "changed, now", "emphasis", "see below", "word#", "slash"};

// How a language writes those layouts ("@" the word), and what it says in
// the same places that is no secret.
struct Sentences {
  const char* lang;  // a name of languages()
  std::string which_one;  // the word, the clause, its colon: the value follows
  std::string changed;    // the word, a change, a comma and "now": the value follows
  std::string fresh;      // "new" and the word: an exclamation or an emoji follows
  std::string below;      // a pointer to the line below
  std::string never;      // said after the colon of which_one instead of a value
  std::string works;      // said after changed's "now"
  std::string finally;    // said after fresh's exclamation
};

const std::vector<Sentences>& sentences() {
  static const std::vector<Sentences> v = {
      {"en", "the @ we agreed on: ", "@ changed yesterday, now ", "new @", "see below", "never write it down", "it works", "finally"},
      {"de", "das @, das wir vereinbart haben: ", "@ gestern geändert, jetzt ", "@ neu", "siehe unten", "nie aufschreiben",
       "geht es wieder", "endlich"},
      {"fr", "le @ convenu : ", "@ changé hier, maintenant ", "nouveau @", "voir ci-dessous", "ne jamais l'écrire", "ça marche",
       "enfin"},
      {"es", "la @ que acordamos: ", "@ cambiada ayer, ahora ", "@ nueva", "ver abajo", "nunca la escribas", "funciona", "por fin"},
      {"ru", "@, который мы выбрали: ", "@ вчера поменял, теперь ", "новый @", "см. ниже", "никому не говори", "всё работает",
       "наконец"},
      {"sv", "@ vi kom överens om: ", "@ ändrat igår, nu ", "nytt @", "se nedan", "skriv aldrig ner det", "det funkar", "äntligen"},
      {"ja", "私たちが決めた@：", "@を昨日変えた、今は ", "新しい@", "下記参照", "書かないで", "大丈夫", "やっと"},
      // Korean says which one before the word, which leaves a bare label
      // before the colon: its words after it are read as a label's are.
      {"ko", "우리가 정한 @: ", "@ 어제 바꿨어, 이제 ", "새 @", "아래 참고", "", "잘 돼", "드디어"},
      {"zh", "我们约定的@：", "@昨天改了，现在是 ", "新@", "见下", "别写下来", "能用了", "终于"},
      {"ar", "@ التي اتفقنا عليها: ", "@ تغيرت أمس، الآن ", "@ الجديدة", "انظر أدناه", "لا تكتبها", "تعمل", "أخيرا"},
      {"he", "@ שסיכמנו עליה: ", "@ שונתה אתמול, עכשיו ", "@ חדשה", "ראה למטה", "אל תכתוב אותה", "עובד", "סוף סוף"},
      {"hi", "जो @ हमने तय किया था: ", "@ कल बदला, अब ", "नया @", "नीचे देखें", "कहीं मत लिखना", "चल रहा है", "आखिरकार"},
  };
  return v;
}

std::string with_word(std::string pattern, const std::string& word) {
  pattern.replace(pattern.find('@'), 1, word);
  return pattern;
}

// The word and its value in `layout`, or, with `value` empty, the same
// layout with the language's words of no secret where the value would go
// ("" where the layout has none of its own).
std::string said_between(const Sentences& s, const std::string& word, Between layout, const std::string& value, Rng& rng) {
  const bool keep = value.empty();
  switch (layout) {
    case Between::which_one:
      if (keep && s.never.empty()) return "";
      return with_word(s.which_one, word) + (keep ? s.never : value + one_of(rng, std::vector<std::string>{"", " 🙂", " (!)"}));
    case Between::changed_now:
      return with_word(s.changed, word) + (keep ? s.works : value);
    case Between::emphasis:
      return with_word(s.fresh, word) + one_of(rng, std::vector<std::string>{"!! ", "! ", " 🎉 ", "!!! 🎉 "}) + (keep ? s.finally : value);
    case Between::see_below:
      return keep ? "" : word + one_of(rng, std::vector<std::string>{": ", " : ", "："}) + s.below + "\n" + value;
    case Between::hash:
      return keep ? "" : word + one_of(rng, std::vector<std::string>{"#: ", "#:", " #: "}) + value;
    case Between::slash:
      return keep ? "" : word + " / " + value;
  }
  return "";
}

// Every password and PIN word of each language, in each of those layouts,
// withheld on every road; the same layouts with no secret stay as written.
TEST(SecretGrammarProperty, WordsBetweenAWordAndItsValueLeaveItWithheldInEveryLanguage) {
  Failures f;
  uint64_t index = 61u << 20;
  for (const Sentences& s : sentences()) {
    const Language& lang = language(s.lang);
    for (int sense = 0; sense < 2; ++sense)
      for (const std::string& word : sense ? lang.pin : lang.password)
        for (int l = 0; l <= static_cast<int>(Between::slash); ++l) {
          const Between layout = static_cast<Between>(l);
          const uint64_t seed = case_seed(kRunSeed, index++);
          Rng rng(seed);
          Value v = make_value(rng, sense ? Shape::digits : Shape::mixed, lang);
          // A number of a year's shape reads as a year among other words.
          if (v.text.size() == 4 && (v.text.starts_with("19") || v.text.starts_with("20"))) v.text[0] = '7';
          const std::string axes = std::string(s.lang) + " \"" + word + "\" × " + kBetweenNames[l];
          const std::string text = prose(rng, between(rng, 0, 3)) + "\n" + said_between(s, word, layout, v.text, rng) +
                                   one_of(rng, std::vector<std::string>{"", "\n", "\n\n" + prose(rng, 3)});
          check_secret(f, seed, axes, text, {v.text});
          if (const std::string keep = said_between(s, word, layout, "", rng); !keep.empty())
            check_stays(f, seed, axes + " (no secret)", keep, keep);
        }
  }
  // What points below, or stands after a "#" or a slash, yet is no value.
  for (const std::string keep : {"PIN: see below for the rules", "PIN#: see the back of the card", "door code / alarm code: ask Anna",
                                 "Password policy: 12 characters", "Passwort: siehe unten", "пароль: см. ниже", "password / username",
                                 "PIN changed yesterday, now 12 digits", "new PIN!! 2 weeks late", "password#: unknown",
                                 "Reset password / https://id.example.org/forgot",
                                 "la contraseña que acordamos: nunca la escribas"})
    check_stays(f, 0, "stays", keep, keep);
  // A plain word after what the secret is for is still the secret, a
  // remark after it or not; so is a value after a longer clause.
  for (const auto& [text, piece] : std::vector<std::pair<std::string, std::string>>{
           {"the password for the bank: sunshine please don't share", "sunshine"},
           {"WLAN-Passwort für das Büro: sonnenblume bitte nicht weitergeben", "sonnenblume"},
           {"la contraseña que acordamos: girasol, no la compartas", "girasol"},
           // A clause's word that is another language's "is" ("on") joins nothing.
           {"the password we agreed on last week: Qx7#mRv2t", "Qx7#mRv2t"},
           {"the PIN you sent me on Monday: 5830", "5830"}})
    check_secret(f, 0, "plain word or clause", text, {piece});
  EXPECT_EQ(f.count, 0);
}
