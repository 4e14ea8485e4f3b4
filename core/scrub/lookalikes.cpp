// What only looks like a secret and must stay readable on every road: a
// commit id, a digest named by its algorithm, a build's counts, a GPIO pin,
// an HTTP status, an ISBN, an invoice, order or tracking number, an address
// or key called public, a version, an issue number, the numbers of a
// password policy, "no password".
#include <algorithm>

#include "core/scrub/parts.h"
#include "core/text.h"

namespace scrub {

namespace parts {

namespace {

// The words of an invoice, an order, a receipt or a booking, and the words
// for "number" that may follow or precede them.
constexpr char kOrderWords[] =
    "(?<![\\p{L}\\p{N}])(?:invoice|inv|order|receipt|bill|purchase\\h+order|po|quote|quotation|booking|reservation|"
    "rechnung|rechnungsnummer|bestellung|bestellnummer|auftrag|auftragsnummer|beleg|belegnummer|quittung|buchung|"
    "buchungsnummer|commande|facture|reçu|réservation|factura|pedido|recibo|reserva|fatura|fattura|ordine|ricevuta|"
    "prenotazione|factuur|factuurnummer|bestelling|bestelnummer|ordernummer|boeking|zamówienia|zamówienie|faktury|"
    "faktura|fakturanummer|ordrenummer|rezerwacji|objednávky|objednávka|заказа|заказ|счёта|счета|счёт|счет|sipariş|"
    "rendelés|rendelésszám|számla|számlaszám|comanda|pesanan|faktur|đơn\\h+hàng|hóa\\h+đơn|طلب|فاتورة|הזמנה|"
    "חשבונית|ऑर्डर|चालान)|(?:注文|ご注文|請求書|領収書|予約|订单|訂單|发票|發票|預約|预约|주문|송장|예약)";
constexpr char kNumberWords[] =
    "number|no\\.?|nr\\.?|num\\.?|n\\h?°|nº|n\\.|#|id|ref(?:erence)?|nummer|numéro|numero|número|núm\\.?|numer|"
    "номер|№|numara(?:sı)?|szám|số|رقم|מספר|संख्या|番号|号码|號碼|编号|編號|号|번호";
// The number itself: perhaps a prefix of capitals ("FA-", "INV/"), then
// digits and capitals in groups.
constexpr char kOrderNumber[] = R"(((?:[A-Z]{1,5}[-/])?\d[\dA-Z]{0,19}(?:[-/][\dA-Z]{1,20}){0,4})\b)";

struct LookAlikes {
  // Each pattern's groups (or the whole match when it has none) are kept.
  // These name what they are (a commit, a digest, an ISBN, a version, a
  // key called public): nothing read out of them is a secret.
  std::vector<rx::Regex> named = {
      // A commit id after its word, or opening a line of a git log.
      rx::Regex::must(
          R"((?i)\b(?:commit|revision|rev|changeset|cherry[- ]picked\h+from\h+commit)(?:\h+(?:id|hash|sha))?\h*[:#]?\h*\b([0-9a-f]{7,40})\b)"),
      rx::Regex::must(
          R"((?m)^\h*(?:[*|\\/]\h*)*(?=[0-9a-f]{0,39}[a-f])([0-9a-f]{7,12}|[0-9a-f]{40})\h+(?:\([^)\n]{1,80}\)\h+)?(?=[\p{L}\[(])[^\n]{3})"),
      rx::Regex::must(R"((?im)^\h*merge:\h+([0-9a-f]{7,40}\h+[0-9a-f]{7,40})\b)"),
      // A digest named by its algorithm ("sha256:…", "MD5 (file) = …").
      rx::Regex::must(
          R"((?i)\b(?:sha-?(?:1|224|256|384|512)|sha3-?(?:256|512)|md5|blake2[bs]?|blake3|crc32c?|xxh(?:32|64|128)|checksum|digest)(?:sum)?(?:\h*\([^)\n]{1,80}\))?\h*(?:[:=-]|\h)\h*([0-9a-fA-F]{8,128}\b|[A-Za-z0-9+/]{20,}={0,2}))"),
      // An ISBN.
      rx::Regex::must(R"((?i)\bISBN(?:-?1[03])?\h*[:#]?\h*((?:\d[\h-]?){9}[\dX](?:[\h-]?\d){0,3})\b)"),
      // An address or a key called public, and public keys by their format.
      rx::Regex::must(
          R"((?i)\b(?:(?:public|pub)\h+(?:wallet\h+)?(?:address|addr|key)|(?:receiving|deposit|wallet)\h+(?:address|addr))(?:\h*\([^)\n]{0,20}\))?\h*(?:[:=]|is|->)?\h*((?:0x)?[A-Za-z0-9+/=]{20,200}))"),
      rx::Regex::must(R"((?:ssh-(?:rsa|ed25519|dss)|ecdsa-sha2-nistp\d{3}|sk-ssh-ed25519@openssh\.com)\h+(AAAA[A-Za-z0-9+/]+={0,3}))"),
      rx::Regex::must(R"((-----BEGIN (?:RSA |EC )?PUBLIC KEY-----[\s\S]{0,8000}?-----END (?:RSA |EC )?PUBLIC KEY-----))"),
      rx::Regex::must(R"(\b((?:xpub|ypub|zpub|tpub)[1-9A-HJ-NP-Za-km-z]{60,120}|npub1[02-9ac-hj-np-z]{50,70})\b)"),
      // A version.
      rx::Regex::must(
          R"((?i)\b(?:v(?=\d)|(?:version|ver\.?|release|build|firmware|kernel|update|rev|os)(?![\p{L}\p{N}]))\h*[:#]?\h*(\d+(?:\.\d+){1,4}(?:[-+][0-9A-Za-z.]+)?)\b)"),
      rx::Regex::must(R"((?<![\d.])\b((?:v\d{1,4}\.\d{1,4}\.\d{1,6}(?:\.\d{1,6})?|\d{1,4}\.\d{1,4}\.\d{1,6})(?:-[A-Za-z][0-9A-Za-z.]*)?)\b(?![-.]\d))"),
  };
  // These name a number that is no card or account: a judged secret that
  // overlaps one goes, a card number or an IBAN (known by their checks)
  // stays taken.
  std::vector<rx::Regex> numbers = {
      // A GPIO pin.
      rx::Regex::must(
          R"((?i)\b(?:gpio|bcm|wiringpi|board|header|physical|digital|analog(?:ue)?|arduino|esp32|output|input)\h*(?:pins?\h*)?[:#]?\h*(\d{1,3})\b)"),
      rx::Regex::must(
          R"((?i)\bpins?\h*[:#]?\h*(\d{1,3})\b(?=\h*(?:\(\h*gpio|,?\h*(?:gpio|high|low|as\h+(?:an\h+)?(?:input|output)|to\h+(?:high|low|gnd|ground|vcc|3v3|3\.3v|5v)|on\h+the\h+(?:board|header|breadboard|pi|arduino))\b)))"),
      // An HTTP status.
      rx::Regex::must(
          R"((?i)\b(?:http(?:/\d(?:\.\d)?)?|status(?:\h+code)?|response(?:\h+code)?|returned|returns|got\h+an?|error)\h*[:=]?\h*([1-5]\d\d)\b)"),
      rx::Regex::must(
          R"(\b([1-5]\d\d)\h+(?:OK|Created|Accepted|No Content|Moved Permanently|Found|See Other|Not Modified|Temporary Redirect|Permanent Redirect|Bad Request|Unauthori[sz]ed|Payment Required|Forbidden|Not Found|Method Not Allowed|Not Acceptable|Request Timeout|Conflict|Gone|Payload Too Large|Unsupported Media Type|Unprocessable (?:Entity|Content)|Too Many Requests|Internal Server Error|Not Implemented|Bad Gateway|Service Unavailable|Gateway Timeout)\b)"),
      // An invoice, order, receipt or booking number: its word, perhaps
      // the language's word for "number" ("n°", "番号", "Nr."), the number;
      // or the word for "number" first ("numéro de commande", "номер
      // заказа").
      rx::Regex::must(std::string(R"((?i)(?:)") + kOrderWords + R"()(?:(?![\p{L}\p{N}])|(?=番号|号码|號碼|编号|編號|号|번호))(?:\h*(?:)" +
                      kNumberWords + R"()(?![\p{L}\p{N}]))?\h*[:#：]?\h*#?\h*)" + kOrderNumber),
      rx::Regex::must(std::string(R"((?i)(?<![\p{L}\p{N}])(?:number|numéro|numero|número|numer|nummer|номер|n\h?°|nº|№|رقم|מספר|số)\h+(?:(?:de|of|d'|di|del|della|do|da|van|des|du)\h*(?:(?:la|le|the|l')\h*)?)?(?:)") + kOrderWords +
                      R"()(?![\p{L}\p{N}])\h*[:#：]?\h*#?\h*)" + kOrderNumber),
      // A meeting's id, which a passcode is often written beside.
      rx::Regex::must(
          R"((?i)(?:(?<![\p{L}\p{N}])(?:meeting|webinar|conference|konferenz|besprechungs|vergadering|会議|会议|회의)[\h-]*(?:id|number|no\.?|nr\.?|nummer|番号|号|번호)|(?<![\p{L}\p{N}])(?:id|numéro|número|numero|номер|numer|identificativo)\h+(?:(?:de|da|del|della|di)\h+(?:la\h+|l['’])?)?(?:réunion|reunión|reunião|riunione|spotkania|встречи|конференции|webinar|conférence|conferencia))\h*[:#：]?\h*(\d{3,4}(?:[\h-]?\d{3,4}){1,3})\b)"),
      // A parcel's tracking number, and the shapes carriers print.
      rx::Regex::must(
          R"((?i)\b(?:tracking|track(?:ing)?\h*(?:no|number|#|id)|waybill|air\h*waybill|awb|consignment|shipment|parcel|package|sendung(?:snummer)?|colis|suivi|seguimiento|rastreamento|spedizione|zending|трек)(?![\p{L}\p{N}])(?:\h*(?:number|no\.?|nr\.?|#|id|nummer|numéro|número|номер))?\h*[:#]?\h*((?-i:[A-Z0-9]{2,}(?:[\h-][A-Z0-9]{2,}){0,7}))\b)"),
      rx::Regex::must(R"(\b(1Z[0-9A-Z]{16})\b)"),
      // An issue, a pull request or a ticket.
      rx::Regex::must(
          R"((?i)\b(?:issue|bug|ticket|pr|pull\h+request|merge\h+request|mr|case|incident|story|task|jira|gh|fixes|closes|resolves|see)(?![\p{L}\p{N}])(?:\h*(?:number|no\.?|#|id))?\h*[:#]?\h*(#?\d{1,9}|(?-i:[A-Z][A-Z0-9]{1,9}-\d{1,7}))\b(?![-/]\d))"),
      rx::Regex::must(R"((?<![-/])\b(?!(?:PIN|PUK|CVV|CVC|OTP|TAN|KEY|CODE|PW|PWD|PASS)-)([A-Z][A-Z0-9]{1,9}-\d{1,7})\b(?![-/]\d))"),
      // The numbers of a password policy.
      rx::Regex::must(
          R"((?i)\b(?:passwords?|passcodes?|pins?|passphrases?|passwörter|passwort|mots?\h+de\h+passe|contraseñas?|senhas?)\b[^\n.!?]{0,50}?\b(?:must|should|needs?|has\h+to|have\h+to|requires?|required|at\h+least|minimum|min\.?|maximum|max\.?|between|up\h+to|no\h+(?:more|less|fewer)\h+than|length|muss|müssen|doit|doivent|debe|deben|deve)\b[^\n.!?]{0,40}?\b(\d{1,3}(?:\h*(?:-|to|and|bis|à|a)\h*\d{1,3})?)\b(?=\h*(?:\+\h*)?(?:characters?|chars?|digits?|letters?|symbols?|numbers?|zeichen|caract[eè]res|caracteres|stellen|ziffern|long|in\s+length|or\s+more)\b))"),
      // "no password", "without a PIN".
      rx::Regex::must(
          R"((?i)\b((?:no|without|sans|ohne|kein(?:e|en)?|sin|sem|senza|geen|zonder|bez|без|utan)\h+(?:a\h+|an\h+|le\h+|el\h+)?(?:password|passcode|passphrase|pin|passwort|kennwort|mot\h+de\h+passe|contraseña|senha|wachtwoord|hasła|пароля|lösenord)s?)\b)"),
  };
  // A count of a build or a test run; a line with two of them is a result.
  rx::Regex count = rx::Regex::must(
      R"((?i)\b(?:pass(?:ed|es|ing)?|fail(?:ed|s|ures?)?|skip(?:ped|s)?|errors?|total|tests?|xfail|todo|pending|flaky|warnings?|ok)\h*[:=]\h*(\d{1,7})\b)");
};

const LookAlikes& looks() {
  static const LookAlikes l;
  return l;
}

}  // namespace


LookAlikeSpans look_alikes(std::string_view text) {
  LookAlikeSpans found;
  std::vector<Range>& out = found.all;
  const auto& L = looks();
  for (const auto* list : {&L.named, &L.numbers}) {
    if (list == &L.numbers) {
      found.named = out;
      std::sort(found.named.begin(), found.named.end());
    }
    for (const auto& re : *list)
      for (const auto& m : re.find_all(text)) {
        bool grouped = false;
        for (size_t g = 1; g < m.groups.size(); ++g)
          if (m.groups[g]) {
            out.push_back(*m.groups[g]);
            grouped = true;
          }
        if (!grouped) out.emplace_back(m.begin, m.end);
      }
  }
  // Counts stand for a result only two or more to a line.
  const auto counts = L.count.find_all(text);
  // The line of each count, counted once from the start.
  std::vector<size_t> line(counts.size());
  size_t at = 0, n = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    n += static_cast<size_t>(std::count(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(counts[i].begin), '\n'));
    at = counts[i].begin;
    line[i] = n;
  }
  for (size_t i = 0; i < counts.size(); ++i) {
    const bool with_prev = i > 0 && line[i - 1] == line[i];
    const bool with_next = i + 1 < counts.size() && line[i + 1] == line[i];
    if (with_prev || with_next) out.push_back(*counts[i].groups[1]);
  }
  std::sort(out.begin(), out.end());
  return found;
}

}  // namespace parts

std::vector<Range> look_alike_spans(std::string_view text) { return parts::look_alikes(text).all; }


}  // namespace scrub
