// What only looks like a secret and must stay readable on every road: a
// commit id, a digest named by its algorithm, a build's counts, a GPIO pin,
// an HTTP status, an ISBN, an invoice, order or tracking number, an address
// or key called public, a version or a build number, an issue number, the
// numbers of a password policy, "no password"; and a value under the label
// of its kind in any layout (a postal or an error code, a version, a
// meeting's id, a serial number, an order's number: on the label's line,
// in its cell or on the line below).
#include <algorithm>
#include <cctype>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include <openssl/sha.h>

#include "core/export_policy.h"
#include "core/scrub/parts.h"
#include "core/scrub/words.h"
#include "core/text.h"

namespace scrub {

namespace parts {

namespace {

// An alternation of patterns with those that begin with the same letter
// gathered behind it ("order|ordine|ordre" as "o(?:rder|rdine|rdre)"), so
// that a search tries only the entries that begin where it stands: the
// tables below are tried at every word of a text.
std::string by_first(std::string_view alternation) {
  std::vector<std::string_view> entries;
  int depth = 0;
  bool in_class = false;
  size_t from = 0;
  for (size_t i = 0; i < alternation.size(); ++i) {
    const char c = alternation[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      entries.push_back(alternation.substr(from, i - from));
      from = i + 1;
    }
  }
  entries.push_back(alternation.substr(from));
  std::vector<std::pair<std::string, std::string>> groups;
  std::string loose;
  for (std::string_view e : entries) {
    size_t n = 1;
    while (n < e.size() && is_cont(e[n])) ++n;
    // An entry that opens with a sign of the pattern, or whose first
    // letter is optional or repeated, stays as it is.
    const bool literal = !e.empty() && std::string_view("\\()[].^$|?*+{").find(e[0]) == std::string_view::npos &&
                         (n == e.size() || std::string_view("?*+{").find(e[n]) == std::string_view::npos);
    if (!literal) {
      if (!loose.empty()) loose += '|';
      loose += e;
      continue;
    }
    const std::string first = text::to_lower(e.substr(0, n));
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == first; });
    if (it == groups.end()) it = groups.insert(groups.end(), {first, ""});
    if (!it->second.empty()) it->second += '|';
    it->second += e.substr(n);
  }
  std::string out = loose;
  for (const auto& [first, rests] : groups) out += (out.empty() ? "" : "|") + first + "(?:" + rests + ")";
  return out;
}

// The words of an invoice, an order, a receipt or a booking, and the words
// for "number" that may follow or precede them.
constexpr char kOrderWordList[] =
    "invoice|inv|order|receipt|bill|purchase\\h+order|po|quote|quotation|booking|reservation|"
    "rechnung|rechnungsnummer|bestellung|bestellnummer|auftrag|auftragsnummer|beleg|belegnummer|quittung|buchung|"
    "buchungsnummer|commande|facture|reçu|réservation|factura|pedido|recibo|reserva|fatura|fattura|ordine|ricevuta|"
    "prenotazione|factuur|factuurnummer|bestelling|bestelnummer|ordernummer|boeking|zamówienia|zamówienie|faktury|"
    "faktura|fakturanummer|ordrenummer|rezerwacji|objednávky|objednávka|заказа|заказ|счёта|счета|счёт|счет|sipariş|"
    "rendelés|rendelésszám|számla|számlaszám|comanda|pesanan|faktur|đơn\\h+hàng|hóa\\h+đơn|طلب|فاتورة|הזמנה|"
    "חשבונית|ऑर्डर|चालान|"
    // Their inflections and more languages' words.
    "invoices|orders|bookings|rechnungs|bestell|commandes|factures|facturas|pedidos|faturas|fatture|ordini|comenzii|"
    "comenzi|comandă|comandă|comandei|factura|facturii|facturi|chitanța|chitanței|rezervării|rezervarea|zamówień|"
    "rachunku|rachunek|paragonu|rezerwacja|faktura|fakturu|objednávku|objednávce|rezervace|rezervaci|заказу|замовлення|"
    "рахунку|рахунок|квитанции|квитанція|бронирования|бронювання|παραγγελία|παραγγελίας|τιμολόγιο|τιμολογίου|"
    "απόδειξη|απόδειξης|κράτηση|κράτησης|siparişi|siparişin|fatura|faturası|rezervasyon|rendelésének|rendelés|"
    "számlája|foglalás|foglalási|tilaus|tilauksen|tilausnumero|lasku|laskun|laskunumero|varaus|varauksen|beställning|"
    "beställningen|beställningsnummer|fakturan|fakturanummer|bokning|bokningsnummer|ordre|ordren|bestilling|"
    "bestillingen|bestillingsnummer|regningen|fakturaen|nomor\\h+pesanan|invois|tempahan|ankara|"
    "risiti|hóa\\h+đơn|biên\\h+lai|الطلب|الفاتورة|سفارش|فاکتور|رسید|آرڈر|انوائس|ההזמנה|החשבונית|קבלה|"
    "ऑर्डर|इनवॉइस|बिल|অর্ডার|চালান|ஆர்டர்|ఆర్డర్|คำสั่งซื้อ|ใบแจ้งหนี้|ใบเสร็จ|"
    // A ticket, a case, a complaint or a claim, and an article's number.
    "ticket|case|claim|complaint|article|artikel|artikelnummer|art\\.-?nr\\.?|sku|vorgang|vorgangsnummer|reklamation|"
    "dossier|réclamation|caso|reclamación|expediente|reclamação|protocolo|pratica|reclamo|melding|zgłoszenia|zgłoszenie|"
    "reklamacji|обращения|заявки|претензии|артикул|артикула|звернення|αιτήματος|αίτησης|şikayet|ärende|ärendenummer|"
    "tapaus|sag|sagsnummer|sak|saksnummer|požadavku|reklamace|bejelentés|tiket|pengaduan|البلاغ|بلاغ|الشكوى|شكوى|פנייה|"
    "תלונה|शिकायत|"
    // A receipt, a ticket of travel or a show, a transaction.
    "kvitto|kvittot|kvittering|kvitteringen|kuitti|kuitin|paragon|чек|чека|fiş|fişi|scontrino|bon|kassenbon|kassenzettel|"
    "παραστατικό|παραστατικού|makbuz|makbuzu|účtenka|účtenky|nyugta|nyugtá|bonnetje|kassabon|comprovante|comprobante|"
    "boleta|cupom|квитанция|إيصال|الإيصال|रसीद|রসিদ|struk|kuitansi|"
    "billet|billete|boleto|bilhete|biglietto|kaartje|bilet|biletu|билет|билета|квиток|εισιτήριο|εισιτηρίου|"
    "bileti|jegy|lippu|lipun|biljett|biljetten|billett|billetten|vé|tiketi|تذكرة|כרטיס|टिकट|"
    "transaction|transaktion|transaktions|transacción|transação|transazione|transactie|transakcja|transakcji|"
    "транзакции|транзакция|транзакції|συναλλαγή|συναλλαγής|işlem|tranzakció|tranzacție|tranzacției|transaksi|"
    "giao\\h+dịch|muamala|معاملة|المعاملة|עסקה|लेनदेन|लेन-देन|booking\\h+reference|reservierung|reservierungs|"
    "rezervace|бронь|брони|rezervasyonu|reservasjon|reservación|الحجز|حجز|رزرو|بکنگ|בוקינג|बुकिंग|বুকিং";
constexpr char kOrderGlued[] = "商品|产品|產品|货号|貨號|品番|상품|제품|注文|ご注文|請求書|領収書|予約|订单|訂單|发票|發票|預約|预约|주문|송장|예약|受付|工单|工單|投诉|投訴|접수|문의|"
    // A receipt, a ticket, a transaction.
    "レシート|取引|小票|收据|收據|交易|票号|票號|チケット|영수증|거래|티켓|승차권|ใบเสร็จรับเงิน|ตั๋ว|ธุรกรรม";
std::string order_words() {
  return R"((?<![\p{L}\p{N}])(?:)" + by_first(kOrderWordList) + ")|(?:" + kOrderGlued + ")";
}
constexpr char kNumberWords[] =
    "number|no\\.?|nr\\.?|num\\.?|n\\h?°|nº|n\\.|#|id|ref(?:erence)?|nummer|numéro|numero|número|núm\\.?|numer|"
    "номер|№|numara(?:sı)?|מס['׳]|szám|száma|số|رقم|מספר|संख्या|番号|号码|號碼|编号|編號|号|번호|număr|numărul|numarul|nomor|"
    "αριθμός|číslo|numero|numeroa|nambari|شماره|نمبر|नंबर|নম্বর|எண்|నంబర్|หมายเลข|เลขที่|"
    // "ID" written in other scripts.
    "आईडी|आइडी|আইডি|ஐடி|ఐడి|айди|ид|아이디|ไอดี|آئی\\h+ڈی|آیدی";
// The words for "number" said before the order's word ("numéro de
// commande", "Numărul comenzii", "nomor pesanan").
constexpr char kNumberFirst[] =
    "number|numéro|numero|número|numer|nummer|номер|n\\h?°|nº|№|رقم|מספר|số|număr|numărul|numarul|nomor|αριθμός|"
    "číslo|nambari|شماره|mã\\h+số|mã";
// The number itself: perhaps a prefix of capitals ("FA-", "INV/", the
// "FT" of "FT27003918452"), then digits and capitals in groups.
// A prefix set apart by a space is written in capitals and names no
// credential ("CMD 7730512", not "PIN 4821").
constexpr char kOrderNumber[] =
    R"(((?:[A-Z]{1,5}[-/](?-i:[A-Z]{1,4}(?=\d))?|(?!(?:PIN|PUK|CVV|CVC|OTP|TAN|KEY|CODE|PW|PWD|PASS)(?:\h|\d))(?-i:[A-Z]{1,5})\h?)?\d[\dA-Z]{0,19}(?:[-/][\dA-Z]{1,20}){0,4})\b)";

// What may stand between a look-alike's word and its value: words of the
// same clause (a full stop only inside a name, "file.iso").
constexpr char kBetween[] = R"((?:[^\n.!?;。！？]|\.(?=\S)))";

// A digest's algorithm, and the lengths in hexadecimal its digests take;
// the words for a checksum or a hash take any digest's length.
struct Algorithm {
  std::string_view prefix;
  std::initializer_list<size_t> lengths;
};
constexpr size_t kAnyDigest = 0;
const Algorithm kAlgorithms[] = {
    {"md4", {32}},       {"md5", {32}},       {"ripemd", {40}},     {"sha1", {40}},      {"sha-1", {40}},
    {"sha224", {56}},    {"sha-224", {56}},   {"sha256", {64}},     {"sha-256", {64}},   {"sha384", {96}},
    {"sha-384", {96}},   {"sha512", {128}},   {"sha-512", {128}},   {"sha3", {56, 64, 96, 128}},
    {"sha2", {56, 64, 96, 128}}, {"blake2s", {64}}, {"blake2b", {128}}, {"blake2", {64, 128}}, {"blake3", {64}},
    {"sm3", {64}},       {"crc64", {16}},     {"crc32", {8}},       {"crc", {8, 16}},    {"adler", {8}},
    {"cksum", {8}},      {"xxh32", {8}},      {"xxh64", {16}},     {"xxh128", {32}},     {"xxh3", {16, 32}},  {"xxhash", {8, 16, 32}},
    {"whirlpool", {128}}};

// The lengths of a digest named by `word` (lower-cased), kAnyDigest for a
// word that names no algorithm.
std::vector<size_t> digest_lengths(std::string_view word) {
  for (const Algorithm& a : kAlgorithms)
    if (word.starts_with(a.prefix)) return a.lengths;
  return {kAnyDigest};
}

// The largest value of a checksum named by `word` (lower-cased) when it is
// written in decimal, or 0 for a digest only written in hex.
uint64_t decimal_max(std::string_view word) {
  if (word.starts_with("crc64") || word.starts_with("crc-64")) return UINT64_MAX;
  if (word.starts_with("crc16") || word.starts_with("crc-16")) return 0xFFFF;
  if (word.starts_with("crc") || word.starts_with("adler") || word.starts_with("cksum")) return 0xFFFFFFFFull;
  return 0;
}

bool digest_length(size_t n) {
  for (size_t l : {8, 16, 32, 40, 56, 64, 96, 128})
    if (n == l) return true;
  return false;
}

// The words of a tracking or a waybill number and carriers' names, in
// scripts written with spaces and without.
constexpr char kTrackingWordList[] =
    R"(tracking(?:\h*(?:number|no\.?|code|id|#))?|track(?:ing)?\h*(?:no\.?|number|#|id)|track\h*(?:&|and)\h*trace|waybill|air\h*waybill|awb|consignment(?:\h*note)?|shipment|parcel|package|sendungs?(?:nummer|verfolgung)?|paketnummer|paket-?nr\.?|trackingnummer|tracking-?nummer|sendungsverfolgungsnummer|colis|(?:numéro|n°|no)\h+de\h+suivi|suivi|(?:número|n°|nº)\h+de\h+(?:seguimiento|rastreo|guía|rastreio|rastreamento|envío)|seguimiento|rastreo|guía|c[oó]digo\h+de\h+(?:rastreio|rastreamento|seguimiento|rastreo)|rastreio|rastreamento|spedizione|tracciamento|numero\h+di\h+(?:tracciamento|spedizione|tracking)|zending(?:nummer)?|trackingcode|track-?en-?tracecode|przesyłki|numer\h+(?:przesyłki|śledzenia|nadania|listu\h+przewozowego)|трек(?:-?(?:номер|код))?|номер\h+(?:отслеживания|отправления|накладной|відстеження|відправлення|накладної)|ттн|експрес-?накладн(?:а|ої)|трекинг|sändningsnummer|kollinummer|kolli-?id|forsendelsesnummer|pakkenummer|sporingsnummer|lähetystunnus|seurantakoodi|seurantanumero|takip\h+(?:numarası|no|kodu)|kargo\h+takip(?:\h+(?:numarası|no|kodu))?|gönderi\h+(?:numarası|no)|sledovací\h+číslo|číslo\h+(?:zásilky|balíku)|nyomkövetési\h+szám|küldeményazonosító|număr(?:ul)?\h+de\h+urmărire|awb-?ul|αριθμός\h+(?:αποστολής|παρακολούθησης)|nomor\h+resi|no\.?\h+resi|resi|mã\h+(?:vận\h+đơn|theo\h+dõi|đơn\h+hàng)|vận\h+đơn|رقم\h+(?:التتبع|الشحنة|البوليصة)|מספר\h+(?:מעקב|משלוח)|ट्रैकिंग\h+(?:नंबर|आईडी|संख्या)|(?:dhl|ups|fedex|usps|dpd|gls|hermes|postnl|colissimo|chronopost|correos|ems|tnt|royal\h+mail|canada\h+post|australia\h+post|poste\h+italiane|inpost|cdek|почта\h+россии|yamato|sagawa))";
std::string tracking_words() {
  return R"((?<![\p{L}\p{N}])(?:)" + by_first(kTrackingWordList) + R"()(?![\p{L}\p{N}]))";
}
constexpr char kTrackingGlued[] = R"((?:หมายเลขพัสดุ|เลขติดตามพัสดุ|เลขพัสดุ|พัสดุ|快递单号|快遞單號|快递号|快遞號|运单号|運單號|运单编号|物流单号|物流單號|追踪号|追蹤號|跟踪号|追跡番号|お問い合わせ番号|お問合せ番号|問い合わせ番号|伝票番号|送り状番号|配送番号|송장\h*번호|운송장\h*번호|추적\h*번호|배송\h*번호|택배|顺丰|順豐|中通|圆通|申通|韵达|京东物流|ヤマト運輸|佐川急便|日本郵便|우체국|cj대한통운))";

// The words of a business's or an office's line (a shop, a customer
// service, a toll-free number, a meeting's dial-in) in the table's
// languages: a number such a word names reaches no person. A practice's
// word says so only beside its address (`practice` below).
constexpr char kBusinessLineList[] =
    R"(office|business|company|shop|store|reception|front\h+desk|switchboard|main\h+line|)"
    R"(headquarters|hq|customer\h+(?:service|care|support)|support|help\h?desk|hotline|helpline|toll[- ]free|freephone|)"
    R"(appointments?|bookings|dial[- ]in|call[- ]in|fax|)"
    R"(büro|büros|zentrale|kundenservice|kundendienst|telefonzentrale|empfang|termine|terminvereinbarung|einwahl|)"
    R"(gebührenfrei|servicenummer|bureau|standard|accueil|service\h+client(?:s|èle)?|rendez-vous|num[ée]ro\h+vert|)"
    R"(oficina|citas?|atenci[óo]n\h+al\h+cliente|centralita|recepci[óo]n|l[íi]nea\h+gratuita|)"
    R"(n[úu]mero\h+gratuito|escrit[óo]rio|atendimento|central|recep[çc][ãa]o|marca[çc][õo]es|)"
    R"(ufficio|centralino|assistenza\h+clienti|numero\h+verde|prenotazioni|kantoor|klantenservice|receptie|)"
    R"(afspraken|biura|biuro|sekretariat|infolinia|recepcja|centrala|obsługa\h+klienta|rejestracja|офис|офиса|)"
    R"(приёмная|приемная|горячая\h+линия|справочная|колл-центр|регистратура|офісу|офіс|гаряча\h+лінія|κέντρου|κέντρο|)"
    R"(γραφείου|γραφείο|γραμματεία|εξυπηρέτηση\h+πελατών|ofis|müşteri\h+hizmetleri|çağrı\h+merkezi|santral|randevu|)"
    R"(kontor|kontoret|växel|växeln|kundtjänst|mottagning|toimisto|asiakaspalvelu|vaihde|kundeservice|sentralbord|kancelář|)"
    R"(ústředna|zákaznická\h+linka|ügyfélszolgálat|iroda|kantor|layanan\h+pelanggan|văn\h+phòng|tổng\h+đài(?:\h+hỗ\h+trợ)?|)"
    R"(đường\h+dây\h+nóng|линия\h+поддержки|служба\h+поддержки|support\h+line|l[íi]nea\h+de\h+(?:soporte|ayuda)|)"
    R"(ligne\h+d['’]assistance|servicio\h+de\h+asistencia|خدمة\h+العملاء|)"
    R"(الرقم\h+الموحد|مركز\h+الاتصال|الاستقبال|المكتب|משרד|שירות\h+לקוחות|מוקד|टोल-फ्री|टोल\h+फ्री|कार्यालय|)"
    R"(ग्राहक\h+सेवा|हेल्पलाइन)";
constexpr char kBusinessLineGlued[] =
    R"((?:代表番号|代表|受付|窓口|フリーダイヤル|予約|客服|热线|熱線|总机|總機|前台|办公室|辦公室|预约|預約|고객센터|대표번호|사무실|예약|)"
    R"(นัด|สำนักงาน|บริษัท|คอลเซ็นเตอร์|ศูนย์บริการ))";
std::string business_line_words() {
  return R"((?:(?<![\p{L}\p{N}])(?:)" + by_first(kBusinessLineList) + R"()(?![\p{L}\p{N}])|)" + kBusinessLineGlued + ")";
}

// The words calling something public, and those of an address or a
// wallet and of a key, in the table's languages: either may come first
// ("public address", "alamat publik", "adresse publique"). A word or two
// may stand between the public word and an address ("public ETH
// address"); only the kind of a key between it and a key ("public PGP
// key"), so that "the public wifi key" stays the wifi's password. A noun
// first takes no English or German noun ("key for the public API").
constexpr char kPublicAdjectives[] =
    "public|pub|öffentliche[rns]?|öffentlich|publieke?|publiek|publiczn(?:y|a|e|o|ego)|публичн(?:ый|ая|ое|ого|ой|ую)|"
    "публічн(?:ий|а|е|ого|ої|у)|открыт(?:ый|ого|ая|ое)|veřejn(?:ý|á|é|ou)|offentlig[ae]?|publik[ae]?|julkinen|julkisen|genel|"
    "açık|nyilvános|δημόσι(?:ο|α|ε|ος|ας)|सार्वजनिक|publique|publica|pública|público|publico|pubblic[oa]|publică|"
    "công\\h+khai|العام|العامة|عمومی|ציבורי|ציבורית|awam|ya\\h+umma|পাবলিক|பொது|పబ్లిక్|สาธารณะ|عوامی|پبلک";
constexpr char kPublicAddressNouns[] =
    "address|addr|wallet|wallet-?adresse|adresse|adres|adresu|adresa|adresă|adress|adressen|адрес|адреса|osoite|adresi|"
    "cím|címe|διεύθυνση|πορτοφόλι|पता|वॉलेट|dirección|endereço|indirizzo|địa\\h+chỉ|ví|العنوان|عنوان|محفظة|כתובת|ארנק|"
    "alamat|dompet|anwani|pochi|آدرس|کیف\\h+پول|پتہ|ঠিকানা|முகவரி|అడ్రస్|చిరునామా|ที่อยู่|portefeuille|cartera|billetera|"
    "carteira|portafoglio|portemonnee|portfel|кошелёк|кошелек|гаманець|peněženka|plånbok|lompakko|cüzdan|tárca|portofel";
constexpr char kPublicKeyNouns[] =
    "key|schlüssel|sleutel|klucz|ключ|klíč|nøkkel|nøgle|nyckel|nyckeln|avain|anahtar(?:ı)?|kulcs|κλειδί|कुंजी|clé|cle|"
    "clave|chave|chiave|cheie|khóa|المفتاح|مفتاح|מפתח|kunci|ufunguo|کلید|กุญแจ|คีย์";
std::string public_words() {
  const std::string address = "(?:" + by_first(kPublicAddressNouns) + ")";
  const std::string key = "(?:" + by_first(kPublicKeyNouns) + ")";
  const std::string adjective = "(?:" + by_first(kPublicAdjectives) + ")";
  const std::string word = R"((?:\h+[\p{L}\p{N}]{2,12}))";
  const std::string not_english = R"((?!(?:address|addr|wallet|key|schlüssel)(?![\p{L}\p{N}])))";
  return R"((?<![\p{L}\p{N}])(?:)" + adjective + "(?:" + word + R"({0,2}?\h+(?:[\p{L}\p{N}]{2,12}-)?)" + address +
         R"(|(?:\h+(?:pgp|gpg|ssh|rsa|ed25519|ecdsa|signing|encryption|age|wallet|node|validator|account|eth|btc))?\h+)" +
         key + ")|" + not_english + address + word + R"(?\h+\(?)" + adjective + R"(\)?|)" + not_english + key +
         R"(\h+\(?)" + adjective + R"(\)?|(?:address|wallet|key)\h*\(\h*)" + adjective + R"(\h*\))(?![\p{L}\p{N}]))";
}
constexpr char kPublicGlued[] = R"((?:公開鍵|公開アドレス|公钥|公鑰|公开地址|公開地址|公开密钥|公開金鑰|공개\h*키|공개\h*주소|ที่อยู่สาธารณะ|กุญแจสาธารณะ|ที่อยู่กระเป๋าสาธารณะ))";

// "No password" in the table's languages, the word for none before or
// after the password's word, and in scripts written without spaces.
constexpr char kNoPassword[] =
    "(?:no|without|sans|pas\\h+de|aucun|ohne|kein(?:e|en)?|sin|sem|senza|nessuna|geen|zonder|bez|без|utan|uden|uten|"
    "ilman|fără|tanpa|tiada|không\\h+có|không|hakuna|bila|ללא|אין|بدون|بلا|χωρίς|nincs|बिना|कोई)\\h+"
    "(?:a\\h+|an\\h+|le\\h+|el\\h+|la\\h+)?(?:passwords?|passcodes?|passphrases?|pins?|pin\\h+code|passwort|kennwort|"
    "mot\\h+de\\h+passe|contraseña|clave|senha|password|wachtwoord|hasła|hasło|hesla|heslo|пароля|паролю|пароль|"
    "lösenord|adgangskode|passord|salasanaa|parolă|parola|kata\\h+sandi|sandi|kata\\h+laluan|mật\\h+khẩu|nenosiri|"
    "סיסמה|סיסמא|كلمة\\h+(?:مرور|السر|المرور|سر)|رمز(?:\\h+عبور)?|پسورد|κωδικό|κωδικού|jelszó|पासवर्ड)|"
    "(?:şifresiz|şifre\\h+yok|parolasız|jelszó\\h+nélkül|salasanaton|passwortlos|kennwortlos|пароля\\h+нет|"
    "пароль\\h+не\\h+нужен|पासवर्ड\\h+नहीं|পাসওয়ার্ড\\h+ছাড়া|পাসওয়ার্ড\\h+নেই|கடவுச்சொல்\\h+இல்லை|"
    "పాస్‌వర్డ్\\h+లేదు|پاس\\h+ورڈ\\h+نہیں)";
constexpr char kNoPasswordGlued[] =
    "パスワードなし|パスワード無し|パスワード不要|暗証番号なし|无密码|無密碼|无需密码|無需密碼|不需要密码|不需要密碼|没有密码|"
    "沒有密碼|免密码|免密碼|비밀번호\\h*없음|비밀번호\\h*없이|비밀번호\\h*없어요|ไม่มีรหัสผ่าน|ไม่ต้องใช้รหัสผ่าน";
// What a language says for a value that is not needed: none, not
// needed, not required.
constexpr char kNoneNeeded[] =
    "none|nothing|not\\h+needed|not\\h+required|not\\h+set|not\\h+necessary|no\\h+password|no\\h+need|n/a|keins|keines|keine|"
    "nicht\\h+nötig|nicht\\h+erforderlich|nicht\\h+benötigt|entfällt|aucun|aucune|pas\\h+besoin|pas\\h+nécessaire|"
    "non\\h+requis|non\\h+nécessaire|néant|ninguna|ninguno|no\\h+hace\\h+falta|no\\h+necesaria|no\\h+necesita|"
    "no\\h+requerida|no\\h+es\\h+necesaria|nenhuma|nenhum|não\\h+precisa|não\\h+é\\h+necessária|"
    "não\\h+necessária|dispensada|nessuna|nessuno|non\\h+serve|non\\h+richiesta|non\\h+necessaria|geen|"
    "niet\\h+nodig|niet\\h+vereist|ingen|behövs\\h+inte|krävs\\h+inte|inte\\h+nödvändigt|ikke\\h+nødvendig|"
    "kræves\\h+ikke|trengs\\h+ikke|ei\\h+ole|ei\\h+tarvita|ei\\h+vaadita|ei\\h+mitään|brak|nie\\h+trzeba|"
    "niewymagane|nie\\h+jest\\h+wymagane|żadne|žádné|žádné\\h+není|není\\h+potřeba|nevyžaduje\\h+se|нет|"
    "не\\h+нужен|не\\h+требуется|отсутствует|немає|не\\h+потрібен|не\\h+потрібно|κανένας|κανένα|"
    "δεν\\h+χρειάζεται|δεν\\h+απαιτείται|yok|gerekmiyor|gerek\\h+yok|nincs|nem\\h+kell|nem\\h+szükséges|"
    "niciuna|nu\\h+e\\h+nevoie|nu\\h+este\\h+necesară|nu\\h+trebuie|tidak\\h+ada|tidak\\h+perlu|tiada|"
    "tak\\h+perlu|không\\h+có|không\\h+cần|hakuna|haihitajiki|لا\\h+يوجد|لا\\h+توجد|غير\\h+مطلوبة|"
    "غير\\h+مطلوب|لا\\h+حاجة|ندارد|لازم\\h+نیست|نیاز\\h+نیست|ضرورت\\h+نہیں|نہیں|אין|לא\\h+נדרשת|לא\\h+נדרש|"
    "לא\\h+צריך|ללא|नहीं|कोई\\h+नहीं|ज़रूरत\\h+नहीं|जरूरत\\h+नहीं|নেই|দরকার\\h+নেই|লাগবে\\h+না|இல்லை|"
    "தேவையில்லை|లేదు|అవసరం\\h+లేదు|ไม่มี|ไม่ต้อง|ไม่จำเป็น|"
    // "Leave it blank".
    "leave\\h+(?:it\\h+)?(?:blank|empty)|leer\\h+lassen|laisser\\h+vide|dejar\\h+(?:en\\h+blanco|vacío|vacía)|"
    "deixar\\h+em\\h+branco|deixar\\h+vazio|lasciare\\h+vuoto|leeg\\h+laten|lämna\\h+tom|lämna\\h+tomt|"
    "la\\h+stå\\h+tom|lad\\h+stå\\h+tom|jätä\\h+tyhjäksi|zostaw\\h+puste|nechte\\h+prázdné|"
    "оставить\\h+пустым|оставьте\\h+пустым|залишити\\h+порожнім|boş\\h+bırakın|boş\\h+bırak|hagyja\\h+üresen|"
    "lăsați\\h+gol|kosongkan|biarkan\\h+kosong|để\\h+trống|acha\\h+wazi|اتركه\\h+فارغا|اتركها\\h+فارغة|"
    "خالی\\h+بگذارید|להשאיר\\h+ריק|खाली\\h+छोड़ें|ফাঁকা\\h+রাখুন";
constexpr char kNoneNeededGlued[] = "无|無|没有|沒有|不需要|无需|無需|免|なし|無し|不要|ありません|없음|없어요|필요\\h*없음|ไม่มี|ไม่ต้อง";

// The words of a meeting's id, in the table's languages.
constexpr char kMeetingIdWords[] =
    R"(meeting[\h-]*(?:id|number)|webinar[\h-]*id|konferenz-?id|besprechungs-?id|vergadering-?id|mötes-?id|)"
    R"(id\h+(?:de\h+(?:la\h+)?|da\h+)?(?:r[ée]union|reuni[óo]n|reuni[ãa]o)|id\h+(?:della\h+)?riunione|id\h+spotkania|)"
    R"((?:идентификатор|id|номер)\h+(?:конференции|встречи)|ідентифікатор\h+конференції|id\h+σύσκεψης|)"
    R"(toplantı\h+(?:kimliği|numarası|id)|معرف\h+الاجتماع|מזהה\h+(?:ה)?פגישה|मीटिंग\h+आईडी|ミーティング\h*id|)"
    R"(会議\h*id|会议\h*(?:id|号)|会议号|회의\h*id|화상\h*회의\h*(?:id|번호)|회의\h*번호|id\h+(?:de\h+)?videoconferencia|)"
    R"(id\h+видеоконференции|video-?konferenz-?id|รหัสการประชุม|id\h+การประชุม)";
constexpr char kMeetingId[] = R"(\d{3,4}(?:[\h-]?\d{3,4}){1,3})";

struct LookAlikes {
  // Each pattern's groups (or the whole match when it has none) are kept.
  // These name what they are (a commit, a digest, an ISBN, a version, a
  // key called public): nothing read out of them is a secret.
  std::vector<rx::Regex> named = {
      // A commit id after its word, or opening a line of a git log (where
      // a short one has a digit: "abeceda" opening a line is a word).
      rx::Regex::must(
          R"((?i)\b(?:commit|revision|rev|changeset|cherry[- ]picked\h+from\h+commit)(?:\h+(?:id|hash|sha))?\h*[:#]?\h*\b([0-9a-f]{7,40})\b)"),
      rx::Regex::must(
          R"((?m)^\h*(?:[*|\\/]\h*)*(?=[0-9a-f]{0,39}[a-f])((?=[a-f]{0,11}[0-9])[0-9a-f]{7,12}|[0-9a-f]{40})\h+(?:\([^)\n]{1,80}\)\h+)?(?=[\p{L}\[(])[^\n]{3})"),
      rx::Regex::must(R"((?im)^\h*merge:\h+([0-9a-f]{7,40}\h+[0-9a-f]{7,40})\b)"),
      // A digest named by its algorithm ("sha256:…", "MD5 (file) = …"), the
      // name glued to a word of a script written without spaces too; the
      // file it is of, named with its extension, may follow the name
      // ("sha256 for setup.iso:", not "md5 of the vault key:"), and
      // the digest stand alone on the line below.
      rx::Regex::must(
          R"((?i)(?:(?<![\p{L}\p{N}_])|(?<=[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}\p{Thai}]))(?:sha-?(?:1|224|256|384|512)|sha3-?(?:256|512)|md5|blake2[bs]?|blake3|crc32c?|xxh(?:32|64|128)|checksum|digest)(?:sum)?(?:\h*\([^)\n]{1,80}\)|\h+(?:for|of|für|von|pour|de|para|per|di|voor|van)\h+[^\s:=：]{0,80}\.[A-Za-z0-9]{1,5})?\h*(?:[:=：＝-]\h*\R?|\h)\h*([0-9a-fA-F]{8,128}\b|[A-Za-z0-9+/]{20,}={0,2}))"),
      // A key's fingerprint, which is a digest of the key (public or
      // private) and opens nothing: groups of four hex, pairs joined by
      // colons, the "SHA256:" form, or forty or sixty-four hex.
      rx::Regex::must(
          R"((?i)(?:(?<![\p{L}\p{N}])(?:fingerprints?|fpr|fingerabdruck|empreinte|huella(?:\h+digital)?|impronta(?:\h+digitale)?|impressão\h+digital|vingerafdruk|fingeravtryck|fingeraftryk|fingeravtrykk|sormenjälki|odcisk(?:\h+palca)?|otisk|отпечат(?:ок|ка)|відбиток|αποτύπωμα|parmak\h+izi|ujjlenyomat|amprent[aă]|sidik\h+jari|dấu\h+vân\h+tay|بصمة|טביעת\h+אצבע|फ़िंगरप्रिंट|फिंगरप्रिंट)(?![\p{L}])|指纹|指紋|フィンガープリント|지문|ลายนิ้วมือ))" +
          std::string(R"((?:\h+[\p{L}\p{M}'’.-]{1,24}){0,4}?(?:\h*\([^)\n]{1,40}\))?\h*(?:[:=：]|\h(?:is|ist|est|es|é|è|är|er|jest|je|это))?\h*((?:SHA256:[A-Za-z0-9+/]{43}=?|MD5:(?:[0-9a-f]{2}:){15}[0-9a-f]{2}|(?:[0-9a-f]{2}:){15,31}[0-9a-f]{2}|[0-9a-f]{4}(?:\h{1,2}[0-9a-f]{4}){4,15}|[0-9a-f]{40}|[0-9a-f]{64})(?![0-9a-z+/])))")),
      // A phone's build as its maker names it ("TQ3A.230901.001") after the
      // word for its build, its version or its baseband, anywhere in a line.
      rx::Regex::must(
          R"((?i)(?:(?<![\p{L}\p{N}])(?:baseband|basisband|banda\h+base|bande\h+de\h+base|build|build-?nummer|versi[oó]n|)"
          R"(version|versão|versione|wersja|версия|sürüm)(?![\p{L}\p{N}])|基带版本|基頻版本|版本号|版本號|ベースバンド|ビルド番号|)"
          R"(베이스밴드|빌드\h*번호)[^\n\d]{0,16}?[:：]?\h*((?-i:[A-Z][A-Z0-9]{2,4}\.\d{6}\.\d{3}(?:\.[A-Z0-9]{1,6})?))(?![\p{L}\p{N}]|\.\d))"),
      // An ISBN.
      rx::Regex::must(R"((?i)\bISBN(?:-?1[03])?\h*[:#]?\h*((?:\d[\h-]?){9}[\dX](?:[\h-]?\d){0,3})\b)"),
      // An address or a key called public, and public keys by their format.
      rx::Regex::must(
          R"((?i)\b(?:(?:public|pub)\h+(?:wallet\h+)?(?:address|addr|key)|(?:receiving|deposit|wallet)\h+(?:address|addr))(?:\h*\([^)\n]{0,20}\))?\h*(?:[:=]|is|->)?\h*((?:0x)?[A-Za-z0-9+/=]{20,200}))"),
      // A public key line keeps its type too, which a key word before it
      // ("public key for the server: ssh-ed25519 …") would otherwise take.
      rx::Regex::must(R"(((?:ssh-(?:rsa|ed25519|dss)|ecdsa-sha2-nistp\d{3}|sk-ssh-ed25519@openssh\.com)\h+AAAA[A-Za-z0-9+/]+={0,3}))"),
      rx::Regex::must(R"((-----BEGIN (?:RSA |EC )?PUBLIC KEY-----[\s\S]{0,8000}?-----END (?:RSA |EC )?PUBLIC KEY-----))"),
      // Keys made to be given out: extended public keys, a Nostr public
      // key, an age recipient, a payment service's publishable key.
      rx::Regex::must(R"(\b((?:xpub|ypub|zpub|tpub)[1-9A-HJ-NP-Za-km-z]{60,120}|npub1[02-9ac-hj-np-z]{50,70}|age1[02-9ac-hj-np-z]{58}|pk_(?:live|test)_[A-Za-z0-9]{24,99})\b)"),
      // A key a configuration calls public (a WireGuard peer's
      // "PublicKey = …"), which is handed out to be known.
      rx::Regex::must(R"((?im)^\h*(?:[-*]\h+)?(?:public[_-]?key|pub[_-]?key)\h*[:=]\h*["']?([A-Za-z0-9+/]{42,44}={0,2}))"),
      // A key a manual prints as an example ("e.g. 3V66T-8DQ2J-…"): groups
      // of five letters and digits after the language's "for example", in
      // its clause (a card's or an account's groups of four are no key).
      rx::Regex::must(
          R"((?i)(?:(?<![\p{L}])(?:e\.\h?g\.|z\.\h?b\.|p\.\h?ex\.|bijv\.|t\.\h?ex\.|f\.\h?eks\.|np\.|např\.)|(?<![\p{L}\p{N}./@_-])(?:for\h+example|for\h+instance|zum\h+beispiel|par\h+exemple|por\h+ejemplo|por\h+exemplo|per\h+esempio|bijvoorbeeld|till\h+exempel|for\h+eksempel|esimerkiksi|na\h+przykład|například|например|örneğin|(?:example|beispiel|exemple|ejemplo|exemplo|esempio|voorbeeld|exempel|eksempel|esimerkki|przykład|příklad|пример|örnek)\h*:)(?![\p{L}\p{N}]))[^\n;!?]{0,40}?((?-i:(?=[A-Z0-9-]*[A-Z])[A-Z0-9]{5}(?:-[A-Z0-9]{5}){3,5}))(?![A-Za-z0-9-]))"),
      // An input's placeholder, the hint a form shows until one types
      // (placeholder="es. RSSMRA85M01H501Z"): an example, no one's own.
      rx::Regex::must(R"re((?i)(?<![\p{L}\p{N}_-])placeholder\h*=\h*(?|"([^"\n<>]{1,200})"|'([^'\n<>]{1,200})'))re"),
      // A tax code built from a name and a birth date that a text gives
      // as its example ("es. RSSMRA85M01H501Z", "z.B. …"), in its clause.
      rx::Regex::must(
          R"((?i)(?:(?<![\p{L}])(?:e\.\h?g\.|z\.\h?b\.|p\.\h?ex\.|bijv\.|es\.|ej\.|ex\.)|(?<![\p{L}\p{N}./@_-])(?:for\h+example|zum\h+beispiel|par\h+exemple|por\h+ejemplo|per\h+esempio|ad\h+esempio|esempio\h*:|example\h*:)(?![\p{L}\p{N}]))[^\n;!?]{0,40}?((?-i:[A-Z]{6}\d{2}[A-EHLMPR-T]\d{2}[A-Z]\d{3}[A-Z]))(?![A-Za-z0-9]))"),
      // A key documentation marks as its example in capitals
      // ("AKIAIOSFODNN7EXAMPLE", "…/bPxRfiCYEXAMPLEKEY"): no one's own key
      // says so.
      rx::Regex::must(
          std::string(R"((?<![A-Za-z0-9+/_-])((?=[A-Za-z0-9+/_-]{0,120}(?:)") + kExampleMarks +
          R"())(?=[A-Za-z0-9+/_-]{0,120}[0-9a-z])[A-Za-z0-9+/_-]{12,128}={0,2})(?![A-Za-z0-9+/_-]))"),
      // A colour written in hexadecimal ("#1F6FEB", "#0a84ff"): six or
      // eight digits of one case, letters and digits both, opens nothing.
      rx::Regex::must(
          R"((?<![\p{L}\p{N}&#/_-])(#(?=[0-9A-Fa-f]{0,7}[A-Fa-f])(?=[0-9A-Fa-f]{0,7}[0-9])(?:[0-9A-F]{6}(?:[0-9A-F]{2})?|[0-9a-f]{6}(?:[0-9a-f]{2})?))(?![\p{L}\p{N}_-]))"),
      // A version.
      rx::Regex::must(
          R"((?i)\b(?:v(?=\d)|(?:version|ver\.?|release|build|firmware|kernel|update|rev|os)(?![\p{L}\p{N}]))\h*[:#]?\h*(\d+(?:\.\d+){1,4}(?:[-+][0-9A-Za-z.]+)?)\b)"),
      // A version in the table's languages, perhaps of the build or the
      // system ("версия сборки 22631.4602", "versión de compilación 4.2").
      rx::Regex::must(
          R"((?i)(?<![\p{L}\p{N}])(?:version|versión|versão|versione|versie|wersja|verze|версия|версія|έκδοση|sürüm|)"
          R"(verzió|versiunea|phiên\h+bản|الإصدار|إصدار|גרסה|גרסת|संस्करण|バージョン|版本|버전)(?:\h+(?:сборки|збірки|)"
          R"(системы|de\h+(?:la\h+)?compilación|de\h+compilação|da\h+compilação|della\h+build|du\h+build|build|)"
          R"(kompilacji|sestavení|του\h+build|ОС))?(?![\p{L}\p{N}])\h*[:#]?\h*(\d{1,6}(?:\.\d{1,6}){1,4})(?![\p{N}]|\.\d))"),
      // A code's or a password's word before the word for what the code
      // belongs to (a product, an article, an order, an error, a postal
      // area) names that thing's code: "Κωδικός προϊόντος: 4005-2281",
      // "código del artículo 77-120", "код товара 12345".
      rx::Regex::must(
          R"((?i)(?<![\p{L}\p{N}])(?:code|kod|kód|kodu|код|κωδικός|κωδικό|κωδ\.|código|codice|koodi|kode|kodi))"
          R"(\h+(?:(?:du|de\h+la|de|del|do|da|dell['’]|della|of\h+the|of)\h+)?(?:product|produit|producto|produto|prodotto|)"
          R"(produktu|produkt|výrobku|zboží|tovaru|товара|продукта|изделия|товару|προϊόντος|είδους|ürün|article|)"
          R"(artículo|artigo|articolo|artykułu|artikla|артикула|item|order|commande|pedido|ordine|zamówienia|заказа|)"
          R"(замовлення|παραγγελίας|error|erreur|errore|erro|błędu|chyby|ошибки|помилки|σφάλματος|postal|postale|)"
          R"(pocztowy|почтовый|поштовий|περιοχής|région|región|regione|района|району)(?![\p{L}\p{N}]))"
          R"(\h*[:#№]?\h*((?-i:(?=[A-Z0-9./-]*\d)[A-Z0-9][A-Z0-9./-]{1,30}[A-Z0-9]))(?![\p{L}\p{N}]))"),
  };
  // A version with no word: three or four dotted parts. Not digits
  // grouped in thousands ("12.345.678", a dotted identity number), nor
  // dotted digits a document's word beside names (a BSN written
  // "1234.56.782"): looked at in look_alikes.
  rx::Regex dotted_version = rx::Regex::must(R"((?=[v\d])(?<![\d.])\b(?!\d{1,3}(?:\.\d{3}){2,}(?![\d.]))((?:v\d{1,4}\.\d{1,4}\.\d{1,6}(?:\.\d{1,6})?|\d{1,4}\.\d{1,4}\.\d{1,6})(?:-[A-Za-z][0-9A-Za-z.]*)?)\b(?![-./]\d))");
  // These name a number that is no card or account: a judged secret that
  // overlaps one goes, a card number or an IBAN (known by their checks)
  // stays taken.
  std::vector<rx::Regex> numbers = {
      // A machine's address on a network (four numbers of 0 to 255 joined
      // by dots, perhaps a port or a prefix length after it): it locates a
      // device and opens nothing. One of its numbers has three digits: groups
      // of one or two are a lock's code written with dots ("9.63.20.1").
      rx::Regex::must(
          R"((?<![\p{L}\p{N}.])(?=(?:\d{1,3}\.){0,3}[12]\d\d(?!\d))(?:(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(?::\d{1,5}|/\d{1,2})?(?![\p{L}\p{N}]|\.\d))"),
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
      // A meeting's id, which a passcode is often written beside.
      rx::Regex::must(
          R"((?i)(?:(?<![\p{L}\p{N}])(?:meeting|webinar|conference|konferenz|besprechungs|vergadering|video-?konferenz|video\h+(?:meeting|call)|zoom|会議|会议|회의)[\h-]*(?:id|number|no\.?|nr\.?|nummer|番号|号|번호)|(?:화상|ビデオ|视频|視訊)\h*(?:회의|会議|会议|會議)\h*(?:id|번호|番号|号)|(?<![\p{L}\p{N}])(?:(?:معرف|رقم)\h+الاجتماع|מזהה\h+(?:ה)?פגישה|मीटिंग\h+(?:आईडी|आइडी)|toplantı\h+(?:kimliği|numarası|id))|(?<![\p{L}\p{N}])(?:id|numéro|número|numero|номер|numer|identificativo)\h+(?:(?:de|da|del|della|di)\h+(?:la\h+|l['’])?)?(?:réunion|reunión|reunião|riunione|spotkania|встречи|конференции|видеоконференции|відеоконференції|webinar|conférence|conferencia|videoconferencia|visioconférence|videoconferenza|wideokonferencji))\h*[:#：]?\h*(\d{3,4}(?:[\h-]?\d{3,4}){1,3})\b)"),
      // A meeting's id said before its word ("843 2291 0057 is the meeting
      // ID for Thursday's call").
      rx::Regex::must(
          R"((?i)(?<![\p{N}+])(\d{3,4}(?:[\h-]?\d{3,4}){1,3})\h+(?:is|ist|est|es|é|è|är|er|jest|is\h+de)\h+(?:(?:the|our|your|die|der|unsere|la|le|notre|el|nuestro|a|o|il|de|het)\h+)?(?:(?:meeting|webinar|conference|zoom|teams|konferenz|réunion|reunión|reunião|riunione|vergadering|spotkania)[\h-]*(?:id|number|no\.?|nummer|numéro|número|numero|numer)|(?:id|numéro|número|numero|numer)\h+(?:(?:de|da|del|della|di)\h+(?:la\h+|l['’])?)?(?:réunion|reunión|reunião|riunione|spotkania|conférence|conferencia|webinar))(?![\p{L}]))"),
      // A number said before the word of the order, the case or the ticket
      // it is ("536-80-4398 is the case number", "48213 to numer
      // zamówienia"): whatever its shape, it names no person.
      rx::Regex::must(
          R"((?i)(?<![\p{L}\p{N}+./-])(\d++(?:[\h./-]\d++){0,5}+)\h+(?:is|ist|est|es|é|è|är|er|jest|je|to|это|είναι)\h+(?:(?:the|our|your|its|this|die|der|das|unsere|la|le|notre|el|nuestro|a|o|il|de|het|den|det)\h+)?(?:(?:number|numer|numéro|número|numero|nummer|номер|αριθμός)\h+(?:(?:de|of|do|da|del|di|du|d')\h*)?)?(?:)" +
          order_words() + R"()(?![\p{L}\p{M}\p{N}]))"),
      // The shapes carriers print.
      rx::Regex::must(R"(\b(1Z(?:\h?[0-9A-Z]){16}|SF\d{12,13}|JD[A-Z]{0,2}\d{11,18})\b)"),
      // An issue, a pull request or a ticket ("see" only before "#": "see
      // 59 11 084997" is no issue).
      rx::Regex::must(
          R"((?i)\b(?:issue|bug|ticket|pr|pull\h+request|merge\h+request|mr|case|incident|story|task|jira|gh|fixes|closes|resolves|see(?=\h*#))(?![\p{L}\p{N}])(?:\h*(?:number|no\.?|#|id))?\h*[:#]?\h*(#?\d{1,9}|(?-i:[A-Z][A-Z0-9]{1,9}-\d{1,7}))\b(?![-/]\d))"),
      // One that goes on in parts of both cases ("PF-2291-Zeta-k8"), or
      // that goes on from a line broken at a hyphen, is a key of its own,
      // no reference.
      rx::Regex::must(R"((?<![-/])(?<!-\n)(?<!-\r\n)\b(?!(?:PIN|PUK|CVV|CVC|OTP|TAN|KEY|CODE|PW|PWD|PASS)-)([A-Z][A-Z0-9]{1,9}-\d{1,7})\b(?![-/](?:\d|[A-Za-z0-9]*[a-z])))"),
      // "no password", "without a PIN", "şifresiz", "パスワードなし".
      rx::Regex::must(std::string(R"((?i)(?<![\p{L}\p{M}\p{N}])()") + kNoPassword + R"()(?![\p{L}\p{M}\p{N}]))"),
      rx::Regex::must(std::string("(?:") + kNoPasswordGlued + ")"),
      // A password word whose value says none is needed in scripts
      // written without spaces ("密码：无"); those with spaces below.
      rx::Regex::must(std::string("(?:") + glued_credential_words_pattern() + R"()\h*[:：=]?\h*()" + kNoneNeededGlued +
                      R"()(?![\p{L}\p{M}\p{N}]))"),
  };
  // The numbers of a password policy, kept as the numbers above are. A
  // policy says how long or of what its secret must be: a text with none
  // of those words (looked for without case, in ASCII: the "s" and "k"
  // that other letters fold to are left out of them) is not searched,
  // which for a text of many "PIN"s and no policy would try every word
  // after each.
  rx::Regex policy = rx::Regex::must(
      R"((?i)\b(?:passwords?|passcodes?|pins?|passphrases?|passwörter|passwort|mots?\h+de\h+passe|contraseñas?|senhas?)\b[^\n.!?]{0,50}?\b(?:must|should|needs?|has\h+to|have\h+to|requires?|required|at\h+least|minimum|min\.?|maximum|max\.?|between|up\h+to|no\h+(?:more|less|fewer)\h+than|length|muss|müssen|doit|doivent|debe|deben|deve)\b[^\n.!?]{0,40}?\b(\d{1,3}(?:\h*(?:-|to|and|bis|à|a)\h*\d{1,3})?)\b(?=\h*(?:\+\h*)?(?:characters?|chars?|digits?|letters?|symbols?|numbers?|zeichen|caract[eè]res|caracteres|stellen|ziffern|long|in\s+length|or\s+more)\b))");
  static constexpr std::string_view kPolicyParts[] = {"mu",  "hould", "need", "ha",     "require", "at",  "min", "max",
                                                      "between", "up", "no",   "length", "en",      "doi", "deb", "deve"};
  // A sum of money in thousands, beside its currency's sign or code (group
  // 1): kept unless a credential word comes before it in its part of the
  // sentence ("the PIN 1.234.567 €" keeps no PIN).
  std::vector<rx::Regex> sums = {
      rx::Regex::must(
          R"((?<![\p{L}\p{N}.,])(\d{1,3}(?:[.,\x{A0}\x{202F} ]\d{3})+(?:[.,]\d{1,2})?)(?=\h?(?:VND|EUR|USD|GBP|JPY|CNY|INR|RUB|TRY|PLN|CHF|SEK|NOK|DKK|KRW|THB|IDR|BRL|MXN|AUD|CAD|HUF|CZK|RON|UAH|ILS|AED|SAR|ZAR|TL|zł|kr|Kč|Ft|lei|руб|грн|₫|€|\$|£|¥|₹|₽|₺|₩|฿|₴|₪|원|円|元|đ)(?![\p{L}])))"),
      rx::Regex::must(
          R"((?:(?<![\p{L}])(?:R\$|US\$|USD|EUR|GBP|INR|Rs\.?)|€|\$|£|¥|₹|₽|₩|₫|₺)\h?(\d{1,3}(?:[.,]\d{3})+(?:[.,]\d{1,2})?)(?![\p{N}]|[.,]\d))")};
  // These name a look-alike by a word (group 1), perhaps with words of the
  // clause (group 2) before its value (group 3): kept only when no
  // credential word is among them or just before the word ("the PIN for
  // the build: 4821").
  std::vector<rx::Regex> guarded = {
      // A meeting's id after its word anywhere in a sentence, the word
      // perhaps taking its language's ending ("회의 ID로 들어오세요: …").
      rx::Regex::must(std::string(R"((?i)((?<![\p{L}\p{N}])(?:)") + kMeetingIdWords + R"())(?![\p{Latin}\p{N}])()" + kBetween +
                      R"({0,40}?(?:[:：]\h*|\h+))()" + kMeetingId + R"()(?![\p{L}\p{M}\p{N}_+/@-]|[.:]\p{N}))"),
      // An invoice, order, receipt or booking number: its word, perhaps
      // the language's word for "number" ("n°", "番号", "Nr."), the number;
      // or the word for "number" first ("numéro de commande", "номер
      // заказа"), perhaps with a word or two before a colon ("رقم البلاغ
      // السابق:"). Guarded, so that "the PIN for order 4821" keeps no PIN.
      rx::Regex::must(std::string(R"((?i)((?:)") + order_words() + R"()(?:s?-?(?:nummer|numero|numer|nr\.?)|)(?:(?![\p{L}\p{N}])|(?=番号|号码|號碼|编号|編號|号|번호)))((?:\h*(?:)" +
                      kNumberWords + R"()(?![\p{L}\p{N}]))?(?:\h+(?:)" + is_words_pattern() + R"()\h+|\h*[:#：]?\h*(?:\R\h*)?)#?\h*))" + kOrderNumber),
      rx::Regex::must(std::string(R"((?i)((?<![\p{L}\p{N}])(?:)") + kNumberFirst + std::string(R"()\h+(?:(?:de|of|d'|di|del|della|do|da|van|des|du|ya|ng|της|του)\h*(?:(?:la|le|the|l')\h*)?)?(?:)") + order_words() +
                      R"()(?![\p{L}\p{N}]))((?:(?:\h+[\p{L}\p{M}]{2,20}){1,2}\h*[:：]|\h+(?:)" + is_words_pattern() + R"()\h+|\h*[:#：]?)\h*(?:\R\h*)?#?\h*))" + kOrderNumber),
      // A build number, perhaps date-like, beside a version or alone.
      rx::Regex::must(
          R"((?i)(?<![\p{L}\p{N}])(build(?:\h*(?:number|no\.?|nr\.?|num\.?|id|#))?|build-?(?:nr\.?|nummer|no\.?)|buildnummer|compilación|compilação|compilazione|compilation|kompilacja|derleme|сборка|сборки|збірка|빌드|ビルド|内部版本|构建|構建)(\h*[:#：]?\h*)(\d{1,12}(?:[.-]\d{1,8}){0,3})(?![\p{L}\p{N}]|[.-]\d))"),
      // A software update's id, the number of the article that describes
      // it ("KB5034441"), whatever language is written around it.
      rx::Regex::must(R"((?<![\p{L}\p{N}_-])((?i:kb))(\h?)(\d{6,8})(?![\p{L}\p{N}_]|[.,]\d))"),
      // A parcel's tracking number after the words of a tracking or a
      // waybill number in the languages of the table, or a carrier's name
      // (scripts written without spaces in a pattern of their own, which
      // keeps both quick).
      rx::Regex::must(std::string(R"((?i)()") + tracking_words() + R"()((?:\h*(?:number|no\.?|nr\.?|#|id|nummer|numéro|número|номер|번호|番号|号码|號碼|编号|号))?(?:\h+(?:)" + is_words_pattern() + R"()\h+|\h*[:#：]?\h*(?:\R\h*)?))((?-i:(?=[A-Z]{0,4}\d)[A-Z0-9]{2,}(?:[\h-][A-Z0-9]{2,}){0,7}))(?![\p{L}\p{N}]))"),
      rx::Regex::must(std::string(R"((?i)()") + kTrackingGlued + R"()((?:\h*(?:number|no\.?|nr\.?|#|id|nummer|numéro|número|номер|번호|番号|号码|號碼|编号|号))?(?:\h+(?:)" + is_words_pattern() + R"()\h+|\h*[:#：]?\h*(?:\R\h*)?))((?-i:(?=[A-Z]{0,4}\d)[A-Z0-9]{2,}(?:[\h-][A-Z0-9]{2,}){0,7}))(?![\p{L}\p{N}]))"),
      // A direct debit's creditor identifier after its word: it names the
      // company that collects, printed on every statement. Groups as above.
      rx::Regex::must(
          R"((?i)((?<![\p{L}\p{N}])(?:gläubiger[\h-]*(?:id|identifikationsnummer|kennung)|creditor[\h-]*(?:id|identifier)|)"
          R"(identifiant\h+(?:du\h+)?créancier(?:\h+sepa)?|ics|id\.?\h+(?:del\h+)?acreedor|identificador\h+(?:del\h+)?acreedor|)"
          R"(identificativo\h+(?:del\h+)?creditore|incassant[\h-]*id|identificador\h+(?:do\h+)?credor|)"
          R"(identyfikator\h+wierzyciela|borgenärs-?id|идентификатор\h+кредитора))(\.?\h*[:#：]?\h*))"
          R"(((?-i:[A-Z]{2}\d{2}[A-Z0-9]{3}[A-Z0-9]{4,28}))(?![\p{L}\p{N}]))"),
      // An address, a key or a wallet called public in the table's
      // languages, perhaps with what it is for before its sign.
      rx::Regex::must(std::string(R"((?i)()") + public_words() + R"()())" +
          kBetween + R"({0,48}?(?:\h*[:=：]\h*(?:\R\h*)?|\h*->\h*|\h+|(?<=[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}]))((?:0x)?[A-Za-z0-9+/=]{20,200})(?![A-Za-z0-9+/=]))"),
      rx::Regex::must(std::string(R"((?i)()") + kPublicGlued + R"()())" +
          kBetween + R"({0,48}?(?:\h*[:=：]\h*(?:\R\h*)?|\h*->\h*|\h+|(?<=[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}]))((?:0x)?[A-Za-z0-9+/=]{20,200})(?![A-Za-z0-9+/=]))"),
  };
  // A trace's or a span's id in a log line, and the header that carries
  // both: they name a request's path through services, not a person. A log
  // may name them without "id" ("trace: 4bf9… span 00f0…"), or in its
  // language ("ID de traza", "ID трассировки", "トレースID").
  std::vector<rx::Regex> traces = {rx::Regex::must(
      R"((?i)(?:(?<![\p{L}\p{N}])(?:x-b3-)?(?:trace|span|parent(?:[_-]?span)?|correlation)(?:[_ -]?id)?|)"
      R"((?<![\p{L}\p{N}])(?:id|identifiant|identificador|identificativo|identyfikator|идентификатор)\h+(?:de\h+(?:la\h+)?|del\h+|della\h+)?)"
      R"((?:traza|trace|rastreo|traccia|śledzenia|трассировки)|(?:トレース|追踪|跟踪|追蹤|트레이스)\h*id)["']?(?:\h*[:=：]\h*|\h+)["']?)"
      R"(((?-i:[0-9a-f]{32}|[0-9a-f]{16}))(?![\p{L}\p{N}]))"),
      rx::Regex::must(R"((?i)(?<![\p{L}\p{N}])traceparent["']?\h*[:=]\h*["']?((?-i:[0-9a-f]{2}-[0-9a-f]{32}-[0-9a-f]{16}-[0-9a-f]{2}))(?![\p{L}\p{N}]))")};
  // A digest's algorithm or the word for a checksum, in the table's
  // languages.
  std::vector<rx::Regex> digest = {rx::Regex::must(R"((?i)(?<![\p{L}\p{N}])(?:md[45]|sha-?(?:1|2|224|256|384|512)|sha3(?:-?(?:224|256|384|512))?|blake(?:2[bs]?|3)|ripemd-?160|sm3|crc-?(?:16|32c?|64)|crc|cksum|adler-?32|xxh(?:32|64|128|3)|xxhash(?:32|64|128)?|whirlpool|checksum|check\h+sum|hash|digest|prüfsumme|hashwert|somme\h+de\h+contrôle|empreinte|suma\h+de\h+(?:comprobación|verificación|control)|soma\h+de\h+verificação|somma\h+di\h+controllo|controlesom|kontrollsumma|kontrolsum|tarkistussumma|suma\h+kontrolna|kontrolní\h+součet|sağlama\h+toplamı|ellenőrzőösszeg|sumă\h+de\h+control|контрольн(?:ая|ой|ую)\h+сумм(?:а|ы|у)|хеш|хэш|хеш-сумма|хэш-сумма|άθροισμα\h+ελέγχου|mã\h+băm)(?:sums?)?(?![\p{L}\p{N}]))"),
                                    rx::Regex::must(R"((?:校验和|校驗和|校验码|校驗碼|校验值|校驗值|哈希值|哈希|散列值|摘要|チェックサム|ハッシュ値|ハッシュ|체크섬|해시))")};
  // A password word's value that says none is needed ("password: not
  // needed", "סיסמה: לא נדרשת", "PIN not required"), ending its clause; and what must stand
  // right before it, a credential word and its join. The value is looked
  // for first, being rare, and the word only before it.
  rx::Regex none_needed = rx::Regex::must(std::string(R"((?i)(?<![\p{L}\p{M}\p{N}])(?:)") + by_first(kNoneNeeded) +
                                          R"()(?![\p{L}\p{M}\p{N}])(?=\h*(?:[,.;!?)\]。、，！？(]|[-–—]|\R|\z)))");
  WordLed said_none{R"((?:\h+[^\n:：=]{1,30}?)?(?:\h*[:：=]\h*|\h+[-–—]\h+|\h+(?:is|ist|est|es|é|è|är|er|on|je|jest|to|это|είναι|היא|هي|adalah|ialah|là|ni|olup)\h+|\h+)\z)", Led::credential};
  // A postal item's number, compact or in the groups it is printed in
  // ("LX 482 913 605 FR"), and the words that name one.
  rx::Regex postal = rx::Regex::must(R"(\b[A-Z]{2}(?:\d{9}|\h\d{3}\h\d{3}\h\d{3}\h)[A-Z]{2}\b)");
  rx::Regex tracking = rx::Regex::must(std::string("(?i)") + tracking_words() + "|" + kTrackingGlued);
  // India's postal index number, which its languages call a "PIN code":
  // six digits after the words, on their line or the next, or after a
  // bare "PIN" that ends an address's list ("Bengaluru, Pin: 560038").
  // Group 1.
  rx::Regex postal_pin = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}])(?:pin\h*(?:code|कोड|কোড)|(?<=, )pin|(?<=,)pin|pincode|postal\h+pin|पिन\h*कोड|पिनकोड|পিন\h*কোড|பின்\h*கோடு|పిన్\h*కోడ్|પિન\h*કોડ|ಪಿನ್\h*ಕೋಡ್|പിൻ\h*കോഡ്)(?![\p{L}\p{M}])\h*(?:no\.?|number|नंबर)?\h*[:：=\-–]?\h*(?:\R\h*)?([1-9]\d{2}\h?\d{3})(?!\d))");
  // What makes a PIN code a card's or a phone's after all.
  rx::Regex pin_of_a_card = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}])(?:card|atm|debit|credit|bank|upi|sim|phone|mobile|कार्ड|एटीएम|बैंक|डेबिट|क्रेडिट|यूपीआई|मोबाइल|ফোন|কার্ড)(?![\p{L}\p{M}]))");
  // The words of an address in India's languages and English, which make
  // a PIN code a place's.
  rx::Regex address_word = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}])(?:address|addr|city|town|state|district|village|post\h+office|delivery|shipping|billing|landmark|street|road|nagar|colony|)"
      // What a parcel is sent to, and the parts of a locality ("3rd
      // Cross", "4th Block", "Sector 62", "MG Marg").
      R"(ship\h+to|deliver\h+to|send\h+to|cross|block|sector|phase|layout|lane|marg|chowk|bazaar|taluk|tehsil|mandal|)"
      R"(flat|apartments?|house|society|फ्लैट|अपार्टमेंट|मकान|)"
      R"(पता|पत्ता|शहर|राज्य|ज़िला|जिला|नगर|गाँव|गांव|डाकघर|मोहल्ला|ঠিকানা|শহর|முகவரி|நகரம்|చిరునామా|సరనామું|સરનામું|ವಿಳಾಸ|വിലാസം)(?![\p{L}\p{M}]))");
  // A table's heading that names an order's, an invoice's or a ticket's
  // number ("Bestellnr.", "Order #", "Rechnungsnummer").
  rx::Regex order_heading = rx::Regex::must(
      std::string(R"((?i)^\W*(?:(?:)") + by_first(kOrderWordList) + "|" + kOrderGlued + R"()[\h.-]*(?:(?:)" + kNumberWords +
      R"()\.?)?|(?:)" + kNumberFirst + R"()\h+(?:(?:de|of|d'|di|del|della|do|da|van|des|du)\h*(?:(?:la|le|the|l')\h*)?)?(?:)" +
      by_first(kOrderWordList) + R"())\W*$)");
  // A label that is only a word for a record's number, perhaps after an
  // order's word ("ID", "Ref.", "Nr.", "Transaction ID", "Pedido nº").
  rx::Regex number_label = rx::Regex::must(std::string(R"((?i)^\W*(?:(?:)") + by_first(kOrderWordList) + "|" + kOrderGlued +
                                           R"()[\h.-]*)?(?:)" + kNumberWords + R"()\.?\W*$)");
  rx::Regex order_cell = rx::Regex::must(R"(^(?=[A-Z0-9/-]*\d)[A-Z0-9][A-Z0-9/-]{3,30}$)");
  // A run of decimal digits standing alone.
  rx::Regex decimal_run = rx::Regex::must(R"((?<![\p{L}\p{N}_.,])[0-9]{1,20}(?![\p{L}\p{N}_]|[.,]\d))");
  // A run of hexadecimal digits standing alone.
  rx::Regex hex_run = rx::Regex::must(R"((?<![0-9A-Za-z_])[0-9a-fA-F]{8,128}(?![\p{L}\p{N}_]))");
  // A document's word of the table, to guard them too.
  rx::Regex identity = rx::Regex::must("(?i)(?<![\\p{L}\\p{M}\\p{N}])(?:" + identity_words_pattern() + R"()(?![\p{L}\p{M}\p{N}])|マイナンバー|身份证|주민등록번호)");
  // "For" and perhaps an article right before a look-alike's word: "ΑΦΜ
  // μου για το τιμολόγιο:", "Steuer-ID für die Rechnung:" say what a
  // document's number is for.
  rx::Regex for_before = rx::Regex::must("(?i)(?<![\\p{L}\\p{M}\\p{N}])(?:" + for_words_pattern() +
                                         R"()\h+(?:[\p{L}']{1,4}\h+)?\z)");
  // A count of a build or a test run; a line with two of them is a result.
  // A bitcoin address, known by its checksum (bech32 or base58check).
  rx::Regex btc_bech32 = rx::Regex::must(R"((?<![\p{L}\p{N}])((?:bc1|BC1)[02-9ac-hj-np-zAC-HJ-NP-Z]{11,87})(?![\p{L}\p{N}]))");
  rx::Regex btc_base58 = rx::Regex::must(R"((?<![\p{L}\p{N}])([13][1-9A-HJ-NP-Za-km-z]{25,34})(?![\p{L}\p{N}]))");
  // A product's number on a receipt or a label: 8, 12, 13 or 14 digits
  // (its check digit is looked at in code), after the word for it, or on
  // a line with a price.
  rx::Regex gtin = rx::Regex::must(R"((?<![\p{L}\p{N}.,/-])(\d{8}|\d{12,14})(?![\p{L}\p{N}]|[.,/-]\d))");
  rx::Regex gtin_word = rx::Regex::must(
      R"((?i)(?<![\p{L}])(?:r[eé]f(?:erencia|erência|érence|erenz|erentie)?\.?\h+(?:(?:del?|do|du|dello?)\h+)?(?:producto|produto|produit|prodotto|product|artikel|art[íi]culo|article)|art(?:ikel)?\.?-?(?:nr|nummer|no)\.?|ean(?:-?1[38])?|gtin(?:-?1[234])?|upc(?:-a)?|jan|barcode|bar\h+code|strichcode|streckkod|stregkode|strekkode|viivakoodi|code-barres|code\h+barre|código\h+de\h+barras|codice\h+a\h+barre|kod\h+kreskowy|čárový\h+kód|штрих-?код|barkod|vonalkód|streepjescode|mã\h+vạch|kode\h+batang|γραμμωτός\h+κώδικας|باركود|ברקוד|बारकोड)(?![\p{L}])[^\n\d]{0,12}\z|)"
      // The same words of scripts written without spaces.
      R"((?:条码|条形码|條碼|條形碼|商品条码|バーコード|JANコード|바코드|บาร์โค้ด)[^\n\d]{0,12}\z)");
  // Or the kind's name right after the number ("8412345067891 (EAN)").
  rx::Regex gtin_after = rx::Regex::must(R"((?i)\G\h*[(\[]?\h*(?:ean|gtin|upc|jan)(?:-?(?:8|1[2348]))?(?![\p{L}\p{N}]))");
  rx::Regex price = rx::Regex::must(
      R"((?i)(?:[€$£¥₽]\h?\d{1,6}[.,]\d{2}(?!\d)|(?<![\d.,])\d{1,6}[.,]\d{2}(?!\d)\h?(?:[€$£¥₽]|eur|usd|gbp|chf|sek|nok|dkk|pln|zł|kr|kč|ft|lei|tl)(?![\p{L}])))");
  // What a business publishes its number under, in the table's
  // languages: a service desk, an office, a practice or a shop's own
  // words, and its opening hours.
  rx::Regex business = rx::Regex::must(
      R"((?i)(?:(?<![\p{L}\p{M}])(?:customer\h+(?:service|care|support)|client\h+services?|help\h?desk|hotline|helpline|service\h+line|support\h+line|switchboard|front\h+desk|reception|office|opening\h+hours|business\h+hours|kundenservice|kundendienst|kundenhotline|servicenummer|büro|rezeption|öffnungszeiten|sprechzeiten|service\h+client(?:s|èle)?|bureau|accueil|horaires|atenci[oó]n\h+al\h+cliente|servicio\h+al\h+cliente|oficina|recepci[oó]n|horario|atendimento(?:\h+ao\h+cliente)?|escrit[oó]rio|servizio\h+clienti|assistenza\h+clienti|ufficio|orari|klantenservice|klantendienst|kantoor|openingstijden|kundtjänst|kundservice|kundeservice|kontor|kontoret|öppettider|åbningstider|åpningstider|asiakaspalvelu|toimisto|aukioloajat|obsługa\h+klienta|infolinia|biuro|godziny\h+otwarcia|zákaznick[aá]\h+linka|kancel[aá]ř|otevírací\h+doba|служба\h+поддержки|горячая\h+линия|колл-центр|офис|офиса|приёмная|приемная|часы\h+работы|гаряча\h+лінія|müşteri\h+hizmetleri|çağrı\h+merkezi|ofis|çalışma\h+saatleri|ügyfélszolgálat|iroda|nyitvatartás|serviciul\h+clienți|birou|cabinet|program|layanan\h+pelanggan|kantor|klinik|apotek|jam\h+buka|chăm\h+sóc\h+khách\h+hàng|tổng\h+đài|văn\h+phòng|phòng\h+khám|nhà\h+thuốc|giờ\h+mở\h+cửa|γραφείο|εξυπηρέτηση\h+πελατών|ωράριο|خدمة\h+العملاء|مركز\h+الاتصال|المكتب|مكتب|ساعات\h+العمل|שירות\h+(?:ה)?לקוחות|מוקד|המשרד|משרד|בית\h+מרקחת|שעות\h+(?:ה)?פתיחה|חנות|החנות|ग्राहक\h+सेवा|कार्यालय|दफ़्तर|क्लिनिक)(?![\p{L}\p{M}])|客服|客户服务|客戶服務|服务热线|服務熱線|办公室|辦公室|营业时间|營業時間|カスタマーセンター|カスタマーサービス|お客様センター|お問い合わせ窓口|事務所|受付|営業時間|고객센터|사무실|영업시간|ฝ่ายบริการลูกค้า|คอลเซ็นเตอร์|สำนักงาน|เวลาทำการ|ร้าน))");
  // A practice or a shop, whose number is its own only beside its postal
  // address ("tandarts, Kerkstraat 112, 1017 GP Amsterdam, tel. …"): "the
  // dentist, phone …" may be a person's own dentist's line as well.
  rx::Regex business_line = rx::Regex::must(std::string("(?i)") + business_line_words());
  // The same word in brackets right after the number ("02-555-0134
  // (사무실)", "(Büro)").
  rx::Regex business_after = rx::Regex::must(std::string(R"((?i)\G\h*[(（]\h*(?:)") + business_line_words() + R"()\h*[)）])");
  rx::Regex practice = rx::Regex::must(
      R"((?i)(?:(?<![\p{L}\p{M}])(?:dentist|clinic|practice|pharmacy|hospital|surgery|praxis|zahnarzt|zahnarztpraxis|apotheke|klinik|cabinet|dentiste|pharmacie|clinique|consulta|cl[ií]nica|dentista|farmacia|consult[oó]rio|farm[aá]cia|studio|ambulatorio|praktijk|tandarts|huisarts|apotheek|tandläkare|tandlæge|tannlege|apotek|hammaslääkäri|apteekki|gabinet|dentysta|apteka|przychodnia|ordinace|lékárna|стоматолог(?:ия)?|клиника|аптека|klinik|eczane|rendelő|gyógyszertár|farmacie|phòng\\h+khám|nhà\\h+thuốc|ιατρείο|φαρμακείο|العيادة|عيادة|الصيدلية|صيدلية|מרפאה|המרפאה|בית\\h+מרקחת|क्लिनिक)(?![\p{L}\p{M}])|诊所|診所|药店|藥局|歯科|クリニック|薬局|치과|병원|약국|คลินิก|ร้านขายยา))");
  // A postal address: a postcode before its town ("1017 GP Amsterdam",
  // "10115 Berlin", "SW1A 1AA"), or a street's word and its number.
  rx::Regex postal_address = rx::Regex::must(
      R"((?:(?<![\p{L}\p{N}])(?:\d{4}\h?[A-Z]{2}|\d{2}-?\d{3}|\d{5}|[A-Z]{1,2}\d[A-Z\d]?\h\d[A-Z]{2})\h+\p{Lu}\p{Ll}+|(?i:(?<=\p{Ll})(?:straat|weg|laan|plein|gracht|straße|strasse|str\.|gasse|allee|platz|gatan|vägen|gade|vej|gate|veien|katu|tie)|(?<![\p{L}])(?:street|st\.|road|rd\.|avenue|ave\.|lane|rue|avenue|boulevard|calle|avenida|rua|via|viale|piazza|ulica|ul\.|улица|ул\.|проспект|caddesi|sokak|utca|strada))\h+\d{1,4}[a-z]?(?![\p{N}])))");
  // What makes a number on such a line an account's, a card's or a
  // person's document's rather than the business's phone.
  rx::Regex not_phone = rx::Regex::must(
      "(?i)(?<![\\p{L}\\p{M}])(?:account|acct|iban|konto|compte|cuenta|conta|rekening|rachunek|счёт|счет|рахунок|hesap|számla|cont|card|karte|carte|tarjeta|cart[aã]o|kaart|karta|карт[аы]|customer\\h+(?:id|number|no)|kundennummer|policy|" +
      identity_words_pattern() + ")(?![\\p{L}\\p{M}])|" + glued_identity_words_pattern());
  // A range of opening hours ("9:00-21:00", "08:00–16:00").
  // Or hours written with their unit, the minutes perhaps after it, after
  // a range of days or after "open until" ("10am–7pm", "7h-19h30",
  // "Mo–Fr 9–18", "geöffnet bis 22:00").
  rx::Regex hours = rx::Regex::must(
      R"((?<!\d)\d{1,2}[:.]\d{2}\h?[-–—]\h?\d{1,2}[:.]\d{2}(?!\d)|(?i)(?<![\p{L}\p{N}])\d{1,2}(?:[:.]\d{2}|h\d{2})?\h?(?:am|pm|uhr|h)?(?:\h?[-–—]\h?|\h+(?:à|a|às|al|to|till|until|bis|tot)\h+)\d{1,2}(?:(?:[:.]\d{2})?\h?(?:am|pm|uhr|h)|h\d{2})(?![\p{L}\p{N}])|(?i)(?<![\p{L}])(?:open\h+(?:until|till|to)|geöffnet\h+bis|ouvert\h+jusqu['’]à|abierto\h+hasta|aberto\h+até|aperto\h+fino\h+alle|open\h+tot|öppet\h+till|работа(?:ют|ет)\h+до|открыт[оы]?\h+до|açık\h+(?:saat\h+)?)\h*\d{1,2}[:.]\d{2}|(?i)(?<![\p{L}])(?:mo|mon|lu|lun|l|di|ma|пн|月)\.?\h?[-–—]\h?(?:fr|fri|sa|sat|so|sun|vi|ven|v|sáb|sab|пт|сб|金|土)\.?,?\h+\d{1,2}(?:[:.]\d{2})?\h?[-–—]\h?\d{1,2}(?![\d]))");
  // An amount of money: a number, perhaps in thousands of any convention
  // ("1,234.56", "1.234,56", "1 234,56", "1'234.50", "1,23,456"), with a
  // currency's sign or code before or after it (a code before it apart by
  // a space: "TL8993384" is a passport's number); never the tail of a
  // word joined by "_" ("Nakhla_2023$" is a password's).
  rx::Regex amount = rx::Regex::must(
      R"((?<![\p{L}\p{N}_.,'’])(?:(?:(?:[$€£¥₽₹₩฿₺₫₪₴₦₱₸]|R\$|S\$|HK\$|A\$|C\$)\h?|(?:Rp|RM|Kč|zł|Ft|USD|EUR|GBP|JPY|CNY|RMB|INR|RUB|KRW|THB|TRY|VND|IDR|MYR|SGD|HKD|AUD|CAD|NZD|CHF|SEK|NOK|DKK|PLN|CZK|HUF|RON|BRL|MXN|ZAR|AED|SAR|ILS|UAH|KZT|PHP|EGP|NGN|TL)\h))"
      R"((\d{1,3}(?:([,.'’\h])\d{3})(?:\2\d{3})*(?:[.,]\d{1,2})?|\d{1,2}(?:,\d{2})+,\d{3}(?:\.\d{1,2})?|\d{1,12}(?:[.,]\d{1,2})?)(?![\p{N}]|[.,]\p{N})|)"
      R"((?<![\p{L}\p{N}_.,'’])(\d{1,3}(?:([,.'’\h])\d{3})(?:\4\d{3})*(?:[.,]\d{1,2})?|\d{1,2}(?:,\d{2})+,\d{3}(?:\.\d{1,2})?|\d{1,12}(?:[.,]\d{1,2})?)(?![\p{N}]|[.,]\p{N}))"
      R"(\h?(?:[$€£¥₽₹₩฿₺₫₪₴₦₱₸円元원]|(?:Kč|zł|Ft|kr|lei|đ|руб|грн|บาท|ر\.س|د\.إ|USD|EUR|GBP|JPY|CNY|RMB|INR|RUB|KRW|THB|TRY|VND|IDR|MYR|SGD|HKD|AUD|CAD|NZD|CHF|SEK|NOK|DKK|PLN|CZK|HUF|RON|BRL|MXN|ZAR|AED|SAR|ILS|UAH|KZT|PHP|EGP|NGN|TL)(?![\p{L}]))))");
  // A postal code after its town, as many countries write it ("Ramat Gan
  // 5252117", "Springfield, IL 62704-1234"), within reach of an address's
  // word; not after the word of a phone, a number or a flat.
  // A postal code before its town in the forms written with a hyphen
  // ("4050-262 Porto", "01310-100 São Paulo", "00-514 Warszawa").
  rx::Regex code_before_town = rx::Regex::must(
      R"((?<![\p{L}\p{N}.,/-])(\d{4}-\d{3}|\d{5}-\d{3}|\d{2}-\d{3})(?=\h+\p{Lu}\p{L}+(?![\p{N}])))");
  // A street's word, its name and its number ("Rua das Flores 128", "ul.
  // Marszałkowska 84/92").
  rx::Regex street_named = rx::Regex::must(
      R"((?i)(?<![\p{L}])(?:rua|avenida|av\.|travessa|largo|praça|estrada|alameda|ul\.|ulica|aleja|al\.|os\.|osiedle|pl\.|plac|rue|calle|carrer|paseo|via|viale|strada|street|road|avenue)\h+[^\n\d]{1,40}\d{1,4})");
  // A bill's words, and the words asking to pay its payee by transfer
  // ("Bitte überweisen an …", "payable to", "bénéficiaire"), in the
  // table's languages; and one's own account ("my IBAN"), which stays
  // withheld.
  rx::Regex bill = rx::Regex::must(
      R"((?i)(?<![\p{L}])(?:invoice|rechnung|facture|factura|fatura|fattura|factuur|faktura|lasku|számla|счёт|счет|рахунок|τιμολόγιο|hóa\h+đơn|فاتورة|חשבונית|चालान)(?![\p{L}])|請求書|发票|發票|청구서|ใบแจ้งหนี้)");
  rx::Regex pay_to = rx::Regex::must(
      R"((?i)(?<![\p{L}])(?:pay(?:able)?\h+to|payee|beneficiary|remit\h+to|transfer\h+to|bank\h+details|(?:zu\h+)?überweisen\h+(?:an|auf)|zahlbar\h+an|zahlungsempfänger|empfänger|kontoinhaber|bankverbindung|virement\h+(?:à|au\h+profit\h+de)|bénéficiaire|coordonnées\h+bancaires|à\h+l['’]ordre\h+de|transferir\h+(?:a|para)|transferencia\h+a|beneficiario|datos\h+bancarios|pagar\h+a|favorecido|dados\h+bancários|bonifico\h+a|coordinate\h+bancarie|intestato\h+a|overmaken\h+(?:aan|naar|op)|begunstigde|t\.?n\.?v\.?|przelew\h+na|odbiorca|dane\h+do\h+przelewu|получатель|реквизиты|отримувач|alıcı|δικαιούχος|người\h+thụ\h+hưởng|المستفيد|מוטב)(?![\p{L}])|收款人|受取人|振込先|수취인|ผู้รับเงิน)");
  rx::Regex own_account = rx::Regex::must(
      R"((?i)(?<![\p{L}])(?:my|mine|mein|meine|meiner|meinem|meinen|mon|ma|mes|mi|mis|mío|mía|mio|mia|meu|minha|mijn|mój|moja|moje|mojego|мой|моя|мои|мого|мій|benim|το\h+μου|của\h+tôi|حسابي|שלי|मेरा|मेरी)(?![\p{L}])|私の|我的|제\h+|내\h+)");
  rx::Regex code_after_town = rx::Regex::must(R"((?<=\p{L}\h)(\d{5,7}|\d{5}-\d{4})(?![\p{N}]|[-./]\p{N}))");
  rx::Regex address_label = rx::Regex::must(
      R"((?i)(?:(?<![\p{L}\p{M}])(?:address|addr|ship\h+to|deliver\h+to|adresse|anschrift|lieferadresse|adres|adress|dirección|direccion|endereço|morada|indirizzo|адрес|адреса|διεύθυνση|adresi|cím|כתובת|העיר|العنوان|عنوان|पता)(?![\p{L}\p{M}])|住所|地址|주소|ที่อยู่))");
  rx::Regex not_town = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}])(?:tel|phone|mobile|cell|fax|handy|telefon|téléphone|teléfono|telefone|телефон|τηλέφωνο|טלפון|נייד|هاتف|جوال|电话|電話|전화|โทร|फ़ोन|no|nr|number|num|apt|flat|suite|unit|דירה|кв|box|pin|code|id)\.?:?\h+$)");
  // The words of opening hours, in the table's languages.
  rx::Regex opening = rx::Regex::must(
      R"((?i)(?:(?<![\p{L}\p{M}])(?:opening\h+hours|business\h+hours|öffnungszeiten|horaires|horario|orari|openingstijden|öppettider|åbningstider|åpningstider|aukioloajat|godziny\h+otwarcia|otevírací\h+doba|часы\h+работы|режим\h+работы|çalışma\h+saatleri|nyitvatartás|jam\h+buka|giờ\h+mở\h+cửa|ωράριο|ساعات\h+العمل|שעות\h+(?:ה)?פתיחה|खुलने\h+का\h+समय)(?![\p{L}\p{M}])|营业时间|營業時間|営業時間|영업시간|เวลาทำการ|เวลาเปิด))");
  // Asked to call the number that follows, in the table's languages ("call
  // us on", "llame al", "rufen Sie … an", "gọi"): beside a code's word
  // that gives no code, the notice a bank or a service sends.
  rx::Regex call_before = rx::Regex::must(
      R"((?i)(?<![\p{L}\p{M}])(?:call(?:\h+us)?|ring(?:\h+us)?|dial|contact\h+us|llam[ea](?:nos)?|llamar|appel(?:ez|er)(?:-nous)?|rufen\h+sie(?:\h+uns)?|anrufen|ligue(?:-nos)?|chiam(?:a|i|ateci)|bel(?:\h+ons)?|ring|zadzwoń|позвоните(?:\h+нам)?|звоните|зателефонуйте|arayın|hubungi(?:\h+kami)?|gọi(?:\h+(?:cho|đến|tới|ngay))?|התקשרו|اتصل(?:\h+بنا)?|कॉल\h+करें)(?:\h+(?:on|at|al|au|le|an|unter|para|o|il|op|pod|по|numaralı|ke|số|ל|على|पर))?\h*:?\h*$)");
  // A one-time code named, in the table's languages.
  rx::Regex code_named = rx::Regex::must(
      R"((?i)(?:(?<![\p{L}\p{M}])(?:otp|tan|m?tan-?(?:liste|list|nummer)|2fa|mfa|sms[- ]?(?:code|kod|koodi|код)|one[- ]time\h+(?:code|password|passcode|pin)|verification\h+code|confirmation\h+code|best[äa]tigungscode|einmal(?:code|passwort)|code\h+de\h+(?:v[ée]rification|confirmation)|c[óo]digo\h+de\h+(?:verificaci[óo]n|confirmaci[óo]n|verifica[çc][ãa]o|seguran[çc]a)|codice\h+di\h+verifica|verificatiecode|engångskod|kod\h+(?:weryfikacyjny|sms)|код\h+(?:подтверждения|из\h+смс)|mã\h+(?:xác\h+(?:thực|nhận)|otp)|קוד\h+(?:אימות|חד[- ]פעמי)|رمز\h+التحقق|ओटीपी)(?![\p{L}\p{M}])|验证码|驗證碼|認証コード|確認コード|인증번호|รหัส\h*OTP))");
  // A phone's number: seven to fifteen digits, perhaps in groups.
  rx::Regex phone = rx::Regex::must(R"((?<![\p{L}\p{N}.,/:-])(\+?\(?\d[\d\h().-]{5,20}\d)(?![\p{L}\p{N}]|[.,/:-]\d))");
  rx::Regex count = rx::Regex::must(
      R"((?i)\b(?:pass(?:ed|es|ing)?|fail(?:ed|s|ures?)?|skip(?:ped|s)?|errors?|total|tests?|xfail|todo|pending|flaky|warnings?|ok)\h*[:=]\h*(\d{1,7})\b)");
};

const LookAlikes& looks() {
  static const LookAlikes l;
  return l;
}

// The words that label a look-alike's value in a form, a table, a receipt,
// a config file or a reply, by kind, in the table's languages; and the
// shape the kind's value takes. A label governs the value after its sign,
// its bar, its tab or its column's spaces, or, when nothing follows it on
// its line, the line below (a chat's answer after its speaker).
struct LabelledKind {
  std::string_view words;
  std::string_view value;
  // Whether a few words may stand between the label and its colon
  // ("Code postal du stage : 69003"): only where the value's shape is too
  // short to be a card's or an account's.
  bool words_before_colon = false;
};

constexpr LabelledKind kLabelledKinds[] = {
    // A postal code.
    {R"(postcode|post\h*code|postal\h*code|zip(?:\h*code)?|plz|postleitzahl|code\h+postal|c[oó]digo\h+postal|cep|)"
     R"(codice\h+postale|cap|kod\h+pocztowy|psč|почтовый\h+индекс|поштовий\h+індекс|индекс|індекс|)"
     R"(ταχυδρομικός\h+κώδικας|τ\.?κ\.?|posta\h+kodu|irányítószám|cod\h+poștal|kode\h+pos|mã\h+bưu\h+chính|)"
     R"(الرمز\h+البريدي|رمز\h+بريدي|מיקוד|postnummer|postinumero|郵便番号|邮政编码|邮编|郵遞區號|우편번호|รหัสไปรษณีย์)",
     R"(\d{3,7}|\d{2,3}[-\h]\d{2,4}|[A-Z]{1,2}\d[A-Z\d]?\h?\d[A-Z]{2}|[A-Z]\d[A-Z]\h?\d[A-Z]\d)", true},
    // India's postal index number under its name.
    {R"(पिन\h*कोड|पिनकोड|পিন\h*কোড)", R"([1-9]\d{2}\h?\d{3})", true},
    // An error's or a status's code, perhaps with what failed between its
    // word and its colon ("Код помилки доставки: E-217").
    {R"(error(?:\h+(?:code|number|no\.?))?|fehler(?:code|nummer)?|code\h+d['’]erreur|erreur|c[oó]digo\h+de\h+erro[r]?|)"
     R"(codice\h+(?:di\h+)?errore|foutcode|felkod|fejlkode|feilkode|virhekoodi|kod\h+błędu|kód\h+chyby|код\h+ошибки|)"
     R"(код\h+помилки|κωδικός\h+σφάλματος|hata\h+kodu|hibakód|cod\h+de\h+eroare|kode\h+(?:kesalahan|galat)|mã\h+lỗi|)"
     R"(رمز\h+الخطأ|كود\h+الخطأ|קוד\h+שגיאה|त्रुटि\h+कोड|एरर\h+कोड|エラーコード|エラー番号|错误代码|错误码|錯誤代碼|)"
     R"(오류\h*코드|에러\h*코드|รหัสข้อผิดพลาด|stop\h+code|exit\h+code|return\h+code|status\h+code)",
     // Or a constant's name of capitals and digits joined by underscores
     // ("ERR_403_CARD_DECLINED"); a few words may say whose error it is
     // ("Código de error del pago:").
     R"(0x[0-9A-Fa-f]{4,8}|[A-Z][A-Z0-9]{0,11}(?:_[A-Z0-9]{1,12}){1,6}|[A-Z]{1,5}[-_]?\d{2,6}|\d{2,6})", true},
    // A version.
    {R"(version|ver\.?|versión|versão|versione|wersja|verze|versiyon|sürüm|verzió|versiunea|versi|phiên\h+bản|)"
     R"(версия|версія|έκδοση|الإصدار|إصدار|גרסה|גרסא|संस्करण|वर्ज़न|वर्जन|バージョン|版本|버전|เวอร์ชัน|เวอร์ชั่น|)"
     R"(release|firmware|kernel)",
     R"(v?\d{1,6}(?:\.\d{1,6}){1,4}(?:[-+][0-9A-Za-z][0-9A-Za-z.-]*)?)"},
    // A phone's baseband (its modem's firmware), a kind of its own: the
    // word for a version opens some of its names.
    {R"(baseband(?:\h+version)?|basisband(?:-?version)?|version\h+(?:de\h+)?(?:la\h+)?bande\h+de\h+base|)"
     R"(versi[óo]n\h+de\h+banda\h+base|vers[ãa]o\h+(?:da\h+)?banda\h+base|versione\h+banda\h+base|)"
     R"(wersja\h+pasma\h+podstawowego|версия\h+(?:модуля\h+связи|прошивки\h+модема|baseband)|)"
     R"(phiên\h+bản\h+băng\h+tần\h+cơ\h+sở|基带版本|基頻版本|基带|ベースバンド(?:バージョン)?|베이스밴드(?:\h*버전)?)",
     // Or a phone's build as its maker names it ("TQ3A.230901.001").
     R"(v?\d{1,6}(?:\.\d{1,6}){1,4}(?:[-+][0-9A-Za-z][0-9A-Za-z.-]*)?|[A-Z][A-Z0-9]{2,4}\.\d{6}\.\d{3}(?:\.[A-Z0-9]{1,6})?)"},
    // A build's number.
    {R"(build(?:\h*(?:number|no\.?|nr\.?|#|id))?|build-?nr\.?|buildnummer|compilación|compilação|compilazione|)"
     R"(compilation|kompilacja|derleme|сборка|сборки|збірка|збірки|версия\h+сборки|версія\h+збірки|build\h+version|)"
     R"(versión\h+de\h+compilación|versão\h+de\h+compilação|version\h+de\h+build|versione\h+build|έκδοση\h+build|البناء|बिल्ड|ビルド|内部版本(?:号)?|构建|빌드|บิลด์)",
     R"(\d{1,12}(?:[.-]\d{1,8}){0,3}|[A-Z][A-Z0-9]{2,4}\.\d{6}\.\d{3}(?:\.[A-Z0-9]{1,6})?)"},
    // A download's checksum, named by its algorithm or its word, perhaps
    // with the algorithm after it ("Prüfsumme (SHA-256)").
    {R"((?:(?:sha-?(?:1|224|256|384|512)|sha3-?(?:256|512)|md5|blake2[bs]?|blake3)(?:[\h-]*(?:sum|checksum|prüfsumme|hash|)"
     R"(hashwert|digest|somme\h+de\h+contrôle|empreinte|suma\h+de\h+(?:verificación|control)|soma\h+de\h+verificação|)"
     R"(controlegetal|kontrollsumme|suma\h+kontrolna|контрольная\h+сумма|校验和|校驗和|チェックサム|체크섬))?|)"
     R"((?:checksum|prüfsumme|kontrollsumme|hashwert|hash\h+value|somme\h+de\h+contrôle|valeur\h+de\h+hachage|)"
     R"(suma\h+de\h+(?:verificación|control)|soma\h+de\h+verificação|somma\h+di\h+controllo|controlegetal|)"
     R"(suma\h+kontrolna|kontrolní\h+součet|контрольная\h+сумма|контрольна\h+сума|sağlama\h+toplamı|)"
     R"(mã\h+băm|校验和|校驗和|哈希值|チェックサム|ハッシュ値|체크섬|해시\h*값)(?:\h*\(\h*(?:sha-?\d{1,3}|sha3-?\d{3}|md5|blake\d?[bs]?)\h*\))?))",
     R"([0-9a-fA-F]{128}|[0-9a-fA-F]{96}|[0-9a-fA-F]{64}|[0-9a-fA-F]{56}|[0-9a-fA-F]{40}|[0-9a-fA-F]{32})"},
    // A meeting's id, with no passcode.
    {kMeetingIdWords, kMeetingId},
    // A request's id in a log.
    {R"(request[\h_-]?id|anfrage-?id|id\h+de\h+(?:la\h+)?(?:requête|solicitud)|id\h+żądania|id\h+запроса|)"
     R"(id\h+αιτήματος|معرف\h+الطلب|अनुरोध\h+आईडी|リクエスト\h*id|请求\h*id|요청\h*id|รหัสคำขอ|istek\h+kimliği|)"
     R"(trace[\h_-]?id|correlation[\h_-]?id)",
     R"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"},
    // An error's id as a site shows it to quote to its support: hex, perhaps
    // with the place that served it after a dash ("8d3a1b7e9f20c4d1-IST").
    {R"(error[\h_-]?id|error\h+reference|fehler-?id|id\h+(?:de\h+)?(?:l['’])?erreur|id\h+del\h+error|id\h+do\h+erro|)"
     R"(id\h+(?:dell['’])?errore|fout-?id|fel-?id|id\h+błędu|id\h+ошибки|ідентифікатор\h+помилки|id\h+помилки|)"
     R"(hata\h+(?:kimliği|id'si|id)|hiba(?:azonosító|-?id)|id\h+σφάλματος|معرف\h+الخطأ|מזהה\h+שגיאה|)"
     R"(エラー\h*id|错误\h*id|錯誤\h*id|오류\h*id|ray\h+id|incident\h+id)",
     R"((?=[0-9A-Za-z]{0,63}\d)[0-9a-fA-F]{8,64}(?:-[A-Z0-9]{2,8})?|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"},
    // A product's serial or model number.
    {R"(serial(?:\h+(?:number|no\.?|#))?|s/n|seriennummer|num[ée]ro\h+de\h+s[ée]rie|n°\h+de\h+série|n[úu]mero\h+de\h+s[ée]rie|)"
     R"(numero\h+di\h+serie|numer\h+seryjny|серийный\h+номер|серійний\h+номер|σειριακός\h+αριθμός|seri\h+numarası|)"
     R"(الرقم\h+التسلسلي|מספר\h+סידורי|सीरियल\h+नंबर|シリアル番号|製造番号|序列号|序號|일련번호|시리얼\h*번호|หมายเลขซีเรียล|)"
     R"(serienummer|sarjanumero|výrobní\h+číslo|sorozatszám|model(?:\h+(?:number|no\.?))?|modell|modèle|modelo|)"
     R"(modello|модель|μοντέλο|الطراز|דגם|मॉडल|型番|型号|型號|모델|รุ่น|)"
     // A product's or an item's code: its word names the code, not a secret.
     R"(product\h+code|item\h+code|c[oó]digo\h+(?:del?\h+)?(?:producto|produto|art[íi]culo)|code\h+(?:du\h+)?produit|)"
     R"(codice\h+(?:del\h+)?prodotto|codice\h+(?:dell['’]\h*)?articolo|c[oó]digo\h+(?:d[eo]\h+)?artigo|code\h+(?:de\h+l['’]\h*)?article|)"
     R"(kod\h+artykułu|kód\h+(?:výrobku|zboží|tovaru)|produktcode|artikelcode|kod\h+produktu|код\h+(?:товара|продукта)|)"
     R"(κωδικός\h+(?:προϊόντος|είδους)|ürün\h+kodu|商品コード|产品代码|商品编号|상품\h*코드|제품\h*코드|รหัสสินค้า)",
     // Its capitals may be of any script ("ΧΡ-20491-Β", "АБ-1234").
     R"((?=[\p{Lu}0-9-]*\d)[\p{Lu}0-9][\p{Lu}0-9-]{3,24})"},
    // A commit.
    {R"(commit|revision|коммит|коміт|कमिट|コミット|提交|커밋|คอมมิต)", R"((?=[0-9a-f]{0,39}[a-f])[0-9a-f]{7,40})"},
    // An ISBN.
    {R"(isbn(?:-?1[03])?)", R"(97[89][\h-]?(?:\d[\h-]?){9}\d|(?:\d[\h-]?){9}[\dX])"},
    // A key called public, handed out to be known: its line in SSH's form,
    // a WireGuard key, or hex.
    {R"(public\h+key|pubkey|publickey|öffentlicher\h+schlüssel|clé\h+publique|clave\h+pública|chave\h+pública|)"
     R"(chiave\h+pubblica|publieke\h+sleutel|offentlig\h+nyckel|klucz\h+publiczny|veřejný\h+klíč|открытый\h+ключ|)"
     R"(публичный\h+ключ|відкритий\h+ключ|δημόσιο\h+κλειδί|açık\h+anahtar|genel\h+anahtar|nyilvános\h+kulcs|)"
     R"(المفتاح\h+العام|מפתח\h+ציבורי|सार्वजनिक\h+कुंजी|公開鍵|公钥|公鑰|공개\h*키|กุญแจสาธารณะ)",
     R"((?:ssh-(?:rsa|ed25519|dss)|ecdsa-sha2-nistp\d{3})\h+AAAA[A-Za-z0-9+/]+={0,3}|[A-Za-z0-9+/]{42,44}={0,2}|(?:0x)?[0-9a-fA-F]{40,130})"},
    // A key's fingerprint.
    {R"(fingerprint|fingerabdruck|empreinte|huella|impronta|odcisk|отпечаток|αποτύπωμα|parmak\h+izi|البصمة|)"
     R"(फ़िंगरप्रिंट|フィンガープリント|指纹|指紋|지문|ลายนิ้วมือ)",
     R"((?:[0-9a-f]{2}:){15,31}[0-9a-f]{2}|SHA256:[A-Za-z0-9+/]{43}=?)"},
};

struct Labels {
  std::vector<std::pair<rx::Regex, rx::Regex>> kinds;
  std::vector<bool> words_before;  // one per kind
  // What may open a line before its label: a quote's marks, a list's
  // mark, a table's bar, a brace or a quotation mark, indentation.
  rx::Regex lead = rx::Regex::must(R"([\h>|*{"'•-]*)");
  // A chat's speaker before a question or an answer.
  rx::Regex speaker = rx::Regex::must(R"(\p{L}[\p{L}.]{0,24}(?:\h\p{L}[\p{L}.]{0,24})?\h?(?::\h+|：\h*))");
  // What joins a label to its value on its line.
  rx::Regex join = rx::Regex::must(R"(["']?\h*(?:[:=：|]|\t|\h{2,}|\h)\h*["']?\h*#?)");
  // A few words between a label and its colon.
  rx::Regex words_join = rx::Regex::must(R"((?:\h+\p{L}[\p{L}\p{M}'’-]{0,14}){1,3}\h*[:：]\h*)");
  // What ends a label's line when the value is below it.
  rx::Regex bare = rx::Regex::must(R"(["']?\h*[:：?？|]?\h*\|?\h*\r?$)");
  Labels() {
    // An order's, an invoice's or a ticket's number, perhaps after the
    // word for "number".
    kinds.emplace_back(rx::Regex::must(std::string(R"((?i)(?:(?:)") + by_first(kOrderWordList) + R"()(?![\p{L}\p{M}\p{N}])|)" +
                                       kOrderGlued + R"()(?:\h*(?:)" + kNumberWords + R"(|आईडी|आई\h?डी|айди|ид)(?![\p{L}\p{M}\p{N}]))?)"),
                       // Its prefix of capitals may be glued to its digits
                       // ("OD4291…"), but names no credential.
                       rx::Regex::must(std::string(R"(#?(?:(?!PIN|PUK|TAN|OTP|CVV|CVC|PW|KEY|CODE)[A-Z]{1,4}(?=\d))?)") + kOrderNumber));
    words_before.push_back(false);
    for (const LabelledKind& k : kLabelledKinds) words_before.push_back(k.words_before_colon);
    for (const LabelledKind& k : kLabelledKinds)
      kinds.emplace_back(rx::Regex::must(std::string(R"((?i)(?:)") + by_first(k.words) + R"()(?![\p{L}\p{M}\p{N}]))"),
                         rx::Regex::must(std::string("(?:") + std::string(k.value) +
                                         R"()(?![\p{L}\p{M}\p{N}_+/@-]|[.:]\p{N}))"));
  }
};

const Labels& labels() {
  static const Labels l;
  return l;
}

// The lines of a text: the offset each begins at, and its end.
std::pair<size_t, size_t> line_at(std::string_view text, size_t s) {
  size_t e = text.find('\n', s);
  return {s, e == std::string_view::npos ? text.size() : e};
}

// The value a label governs on the line below it: the line's value
// alone, after its quote marks, or a chat's answer after its speaker.
std::optional<rx::Match> value_below(std::string_view text, size_t s, size_t e, const rx::Regex& value) {
  const auto& B = labels();
  const std::string_view upto = view_of(text, 0, e);
  size_t at = s;
  if (auto m = B.lead.find_at(upto, s)) at = m->end;
  if (auto v = value.find_at(upto, at)) return v;
  if (auto sp = B.speaker.find_at(upto, at)) return value.find_at(upto, sp->end);
  return std::nullopt;
}

// A question that asks for an order's, an invoice's or a ticket's number
// anywhere in its line ("Qual é o número da fatura?"), answered by the
// turn below it whose value opens it, after its dash or its speaker
// ("— FT 2026/48213, valor …").
void asked_order_values(std::string_view text, std::vector<Range>& out) {
  if (text.find('?') == std::string_view::npos && text.find("\xef\xbc\x9f") == std::string_view::npos) return;
  static const rx::Regex asked = rx::Regex::must(std::string("(?i)(?:") + order_words() + R"()(?![\p{L}\p{N}]))");
  static const rx::Regex turn_lead = rx::Regex::must(R"([\h>|*•–—-]*)");
  static const rx::Regex value = rx::Regex::must(std::string(R"(#?(?:(?!PIN|PUK|TAN|OTP|CVV|CVC|PW|KEY|CODE)[A-Z]{1,4}(?=\d))?)") +
                                                 kOrderNumber);
  const auto& B = labels();
  for (size_t s = 0; s < text.size();) {
    const auto [ls, le] = line_at(text, s);
    s = le + 1;
    std::string_view line = view_of(text, ls, le);
    while (!line.empty() && (space_or_tab(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    // The question's mark: at the line's end, or before its answer on the
    // same line, as a listing joins a chat's lines.
    size_t mark = std::min(line.find('?'), line.find("\xef\xbc\x9f"));
    if (mark == std::string_view::npos) continue;
    const size_t mark_end = mark + (line[mark] == '?' ? 1 : 3);
    const bool ends = mark_end == line.size();
    if (ends && le >= text.size()) continue;
    const std::string_view question = line.substr(0, mark_end);
    const auto word = asked.find(question);
    if (!word || has_credential_word(question)) continue;
    const auto [ns, ne] = ends ? line_at(text, le + 1) : std::pair<size_t, size_t>{ls + mark_end, le};
    const std::string_view upto = view_of(text, 0, ne);
    size_t at = ns;
    if (const auto m = turn_lead.find_at(upto, at)) at = m->end;
    if (const auto sp = B.speaker.find_at(upto, at)) at = sp->end;
    if (const auto v = value.find_at(upto, at); v && !has_credential_word(view_of(text, ns, ne)))
      out.emplace_back(v->begin, v->end);
  }
}

void labelled_values(std::string_view text, std::vector<Range>& out) {
  const auto& B = labels();
  for (size_t s = 0; s < text.size();) {
    const auto [ls, le] = line_at(text, s);
    s = le + 1;
    const std::string_view upto = view_of(text, 0, le);
    size_t lead = ls;
    if (auto m = B.lead.find_at(upto, ls)) lead = m->end;
    // Where a label may begin: after the line's lead, after a chat's
    // speaker, and at each key of an object written on one line
    // ({"name": "Luna", "Order": "…"}).
    std::vector<size_t> starts = {lead};
    // Where a credential word before the label is looked for: the line,
    // or a later sentence's own words (a code's word said in an ordinary
    // sense earlier in the line governs nothing after its full stop). A
    // column's row is one line, read whole.
    std::vector<bool> own_sentence;
    if (const auto sp = B.speaker.find_at(upto, lead)) starts.push_back(sp->end);
    for (size_t q = upto.find('"', lead); q != std::string_view::npos && starts.size() < 34; q = upto.find('"', q + 1)) {
      size_t b = q;
      while (b > ls && space_or_tab(text[b - 1])) --b;
      if (b > ls && (text[b - 1] == ',' || text[b - 1] == '{')) starts.push_back(q + 1);
    }
    // And at each sentence of the line after its first ("Lieferzeit: 3-5
    // Tage. Produktcode: …"), each clause after a comma or a closing
    // bracket ("… veriyor, hata kimliği: …", "4 (Відправлено) Код помилки:
    // …" where a note's lines run together), read with the line's words
    // before it, and each column set apart by two spaces.
    own_sentence.resize(starts.size(), false);
    // A clause's label governs only its own line.
    std::vector<bool> in_line(starts.size(), false);
    // The next stop and the next two spaces are looked for again only
    // once passed: a line without one is not read to its end at each clause.
    size_t stop = upto.find_first_of(".!?;,)", lead), gap = upto.find("  ", lead);
    for (size_t at = lead; at < le && starts.size() < 40;) {
      if (stop != std::string_view::npos && stop < at) stop = upto.find_first_of(".!?;,)", at);
      if (gap != std::string_view::npos && gap < at) gap = upto.find("  ", at);
      const size_t p = std::min(stop, gap);
      if (p == std::string_view::npos || p >= le) break;
      size_t n = p + 1;
      while (n < le && space_or_tab(text[n])) ++n;
      at = n;
      if (n == p + 1 || n >= le) continue;
      starts.push_back(n);
      own_sentence.push_back(p == stop && text[p] != ',' && text[p] != ')');
      in_line.push_back(p == stop && (text[p] == ',' || text[p] == ')'));
    }
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t from = starts[i];
      bool found = false;
      for (size_t k = 0; k < B.kinds.size(); ++k) {
        const auto& [label, value] = B.kinds[k];
        const auto word = label.find_at(upto, from);
        if (!word) continue;
        // A credential word before the label on its line makes the value
        // the credential's ("PIN for the build: 4821").
        if (has_credential_word(view_of(text, own_sentence[i] ? from : ls, word->begin))) continue;
        std::optional<rx::Match> v;
        if (const auto j = B.join.find_at(upto, word->end)) v = value.find_at(upto, j->end);
        // A few words of what the value is of before its colon ("Code
        // postal du stage : 69003"), none of them a credential's.
        if (!v && B.words_before[k])
          if (const auto j = B.words_join.find_at(upto, word->end);
              j && !has_credential_word(view_of(text, word->end, j->end)))
            v = value.find_at(upto, j->end);
        if (!v && !in_line[i] && B.bare.find_at(upto, word->end) && le < text.size()) {
          const auto [ns, ne] = line_at(text, le + 1);
          if (const auto w = value_below(text, ns, ne, value);
              w && !has_credential_word(view_of(text, w->end, ne)))
            v = w;
        }
        if (v) {
          out.emplace_back(v->begin, v->end);
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
}

// Whether a bech32 or bech32m string's checksum holds (BIP 173, 350).
bool bech32_valid(std::string_view s) {
  static constexpr std::string_view kChars = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  const size_t sep = s.rfind('1');
  if (sep == std::string_view::npos || sep == 0 || sep + 7 > s.size()) return false;
  const bool lower = std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  const bool upper = std::none_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!lower && !upper) return false;
  const std::string l = text::to_lower(s);
  uint32_t chk = 1;
  auto step = [&](uint32_t v) {
    static constexpr uint32_t kGen[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    const uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGen[i];
  };
  for (size_t i = 0; i < sep; ++i) step(static_cast<unsigned char>(l[i]) >> 5);
  step(0);
  for (size_t i = 0; i < sep; ++i) step(static_cast<unsigned char>(l[i]) & 31);
  for (size_t i = sep + 1; i < l.size(); ++i) {
    const size_t v = kChars.find(l[i]);
    if (v == std::string_view::npos) return false;
    step(static_cast<uint32_t>(v));
  }
  return chk == 1 || chk == 0x2bc830a3;
}

// Whether a base58check string decodes to 25 bytes whose last four are
// the start of the double SHA-256 of the rest (a legacy address).
bool base58check_valid(std::string_view s) {
  static constexpr std::string_view kChars = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  unsigned char bytes[25] = {};
  for (char c : s) {
    const size_t v = kChars.find(c);
    if (v == std::string_view::npos) return false;
    uint32_t carry = static_cast<uint32_t>(v);
    for (int i = 24; i >= 0; --i) {
      carry += 58u * bytes[i];
      bytes[i] = static_cast<unsigned char>(carry & 0xff);
      carry >>= 8;
    }
    if (carry) return false;
  }
  unsigned char once[SHA256_DIGEST_LENGTH], twice[SHA256_DIGEST_LENGTH];
  SHA256(bytes, 21, once);
  SHA256(once, sizeof once, twice);
  return std::equal(twice, twice + 4, bytes + 21);
}

// Whether digits are a product number by their check digit (GTIN).
bool gtin_valid(std::string_view digits) {
  int sum = 0;
  for (size_t i = 0; i + 1 < digits.size(); ++i) {
    const int d = digits[digits.size() - 2 - i] - '0';
    sum += i % 2 == 0 ? 3 * d : d;
  }
  return (10 - sum % 10) % 10 == digits.back() - '0';
}

}  // namespace


// The cells of a line of a table written with bars, without padding.
static std::vector<Range> bar_cells(std::string_view text, size_t s, size_t e) {
  std::vector<Range> out;
  while (s < e && space_or_tab(text[s])) ++s;
  if (s < e && text[s] == '|') ++s;
  size_t start = s;
  for (size_t i = s; i <= e; ++i)
    if (i == e || text[i] == '|') {
      size_t a = start, b = i;
      while (a < b && space_or_tab(text[a])) ++a;
      while (b > a && (space_or_tab(text[b - 1]) || text[b - 1] == '\r')) --b;
      if (i < e || a < b) out.emplace_back(a, b);
      start = i + 1;
    }
  return out;
}

static void order_column_cells(std::string_view text, std::vector<Range>& out) {
  if (text.find('|') == std::string_view::npos) return;
  const auto& L = looks();
  // The table's rows: its lines, or the rows of a table a listing wrote on
  // one line ("| a | b | |---|---| | 1 | 2 |"), split where a row's bar
  // meets the next one's.
  std::vector<Range> rows;
  for (size_t s = 0; s < text.size();) {
    size_t e = text.find('\n', s);
    if (e == std::string_view::npos) e = text.size();
    const std::string_view line = view_of(text, s, e);
    if (line.find("|-") != std::string_view::npos && line.find("| |") != std::string_view::npos) {
      size_t from = s + line.find('|');  // words before the table are no cell
      for (size_t at = line.find("| |"); at != std::string_view::npos; at = line.find("| |", at + 2)) {
        rows.emplace_back(from, s + at + 1);
        from = s + at + 2;
      }
      rows.emplace_back(from, e);
    } else {
      rows.emplace_back(s, e);
    }
    s = e + 1;
  }
  for (size_t h = 0; h + 1 < rows.size(); ++h) {
    const std::string_view head = view_of(text, rows[h].first, rows[h].second);
    const std::string_view rule = view_of(text, rows[h + 1].first, rows[h + 1].second);
    const bool is_rule = rule.find('-') != std::string_view::npos &&
                         rule.find_first_not_of("|-: \t\r") == std::string_view::npos;
    if (head.find('|') == std::string_view::npos || !is_rule) continue;
    std::vector<size_t> columns;
    const auto heads = bar_cells(text, rows[h].first, rows[h].second);
    for (size_t c = 0; c < heads.size(); ++c)
      if (L.order_heading.search(view_of(text, heads[c].first, heads[c].second))) columns.push_back(c);
    for (size_t r = h + 2; !columns.empty() && r < rows.size(); ++r) {
      if (view_of(text, rows[r].first, rows[r].second).find('|') == std::string_view::npos) break;
      const auto row = bar_cells(text, rows[r].first, rows[r].second);
      for (size_t c : columns)
        if (c < row.size() && L.order_cell.search(view_of(text, row[c].first, row[c].second))) out.push_back(row[c]);
    }
  }
}

// Whether a card's digits after its first four are of two digits at most
// ("4242 4242 4242 4242", "5555 5555 5555 4444", "4000 0000 0000 0002"):
// the shape of a payment service's test cards.
static bool test_card_digits(std::string_view digits) {
  std::array<bool, 10> seen{};
  size_t distinct = 0;
  for (char c : digits.substr(std::min<size_t>(4, digits.size())))
    if (!seen[static_cast<size_t>(c - '0')]) seen[static_cast<size_t>(c - '0')] = true, ++distinct;
  return distinct <= 2;
}

bool names_a_number(std::string_view label) {
  const auto& L = looks();
  return L.number_label.search(label) || L.order_heading.search(label);
}

std::vector<Range> look_alikes(std::string_view text) {
  std::vector<Range> out;
  const auto& L = looks();
  const bool policy = std::any_of(std::begin(LookAlikes::kPolicyParts), std::end(LookAlikes::kPolicyParts),
                                  [&](std::string_view w) { return text::ascii_icontains(text, w); });
  const std::vector<rx::Regex> policies = policy ? std::vector<rx::Regex>{L.policy} : std::vector<rx::Regex>{};
  // The words a trace's pattern begins with, looked for first: most texts
  // hold none.
  static constexpr std::string_view kTraceWords[] = {"trace", "span", "correlation", "traz", "tracc", "rastreo",
                                                     "śledzenia", "трассиров", "トレース", "追踪", "跟踪", "追蹤", "트레이스"};
  const bool traced = std::any_of(std::begin(kTraceWords), std::end(kTraceWords),
                                  [&](std::string_view w) { return text::ascii_icontains(text, w); });
  const std::vector<rx::Regex> untraced;
  for (const auto* list : {&L.named, &L.numbers, &policies, traced ? &L.traces : &untraced}) {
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
  for (const auto& m : L.dotted_version.find_all(text)) {
    // The word may stand on the line above, as a form's label or a
    // question ("BSN\n1234.56.782"), but not across a blank line.
    size_t from = chars_back(text, m.begin, 48);
    if (const size_t gap = view_of(text, from, m.begin).rfind("\n\n"); gap != std::string_view::npos) from += gap + 2;
    // Or said just after the number in its line ("4831.09.347 (BSN)").
    size_t to = chars_ahead(text, m.end, 32);
    if (const size_t nl = view_of(text, m.end, to).find('\n'); nl != std::string_view::npos) to = m.end + nl;
    if (text[m.begin] != 'v' &&
        (L.identity.search(view_of(text, from, m.begin)) || L.identity.search(view_of(text, m.end, to))))
      continue;
    out.push_back(*m.groups[1]);
  }
  // The guarded ones: kept when neither the words of the clause before
  // the look-alike's word nor those between it and its value hold a
  // credential word.
  auto clear = [&](size_t word_s, size_t word_e, size_t value_s) {
    size_t from = chars_back(text, word_s, 64);
    for (size_t i = word_s; i > from; --i)
      if (text[i - 1] == '\n' || text[i - 1] == ';' ||
          (std::string_view(".!?").find(text[i - 1]) != std::string_view::npos && space_or_tab(text[i]))) {
        from = i;
        break;
      }
    // A number before the word ends what a credential's word before it
    // names ("PIN 5600 Order ID OD4281…", a note's lines run together):
    // that word had its value.
    for (size_t i = word_s; i > from; --i)
      if (ascii_digit(text[i - 1])) {
        from = i;
        break;
      }
    // Nor a document's word between ("窓口で「マイナンバーは？」… 3218 4470
    // 9156"): the number is the document's.
    // Nor a document's word before it in its clause when what the number
    // is for is said with "for" ("ΑΦΜ μου για το τιμολόγιο: 097183524").
    if (L.identity.search(view_of(text, from, word_s)) &&
        L.for_before.search(view_of(text, chars_back(text, word_s, 16), word_s)))
      return false;
    // A one-time code named before the word is the code for that order or
    // transaction ("OTP for the transaction: 381057").
    return !has_credential_word(view_of(text, from, word_s)) && !has_credential_word(view_of(text, word_e, value_s)) &&
           !L.identity.search(view_of(text, word_e, value_s)) && !L.code_named.search(view_of(text, from, word_s));
  };
  for (const auto& re : L.guarded)
    for (const auto& m : re.find_all(text))
      if (clear(m.groups[1]->first, m.groups[1]->second, m.groups[3]->first)) out.push_back(*m.groups[3]);
  for (const auto& re : L.sums)
    for (const auto& m : re.find_all(text)) {
      size_t from = chars_back(text, m.begin, 48);
      for (size_t i = m.begin; i > from; --i)
        if (std::string_view(",;\n").find(text[i - 1]) != std::string_view::npos ||
            (std::string_view(".!?").find(text[i - 1]) != std::string_view::npos && space_or_tab(text[i]))) {
          from = i;
          break;
        }
      if (!has_credential_word(view_of(text, from, m.begin))) out.push_back(*m.groups[1]);
    }
  for (const auto& m : L.none_needed.find_all(text)) {
    size_t from = line_start(text, m.begin);
    from = std::max(from, chars_back(text, m.begin, 96));
    if (L.said_none.search(view_of(text, from, m.begin))) out.emplace_back(m.begin, m.end);
  }
  // An amount of money, unless a credential word comes just before it
  // ("PIN 4821 €" is no price).
  if (text.find_first_of("0123456789") != std::string_view::npos)
    for (const auto& m : L.amount.find_all(text)) {
      // The words of its clause before it, back to a comma or a semicolon.
      size_t from = std::max(line_start(text, m.begin), chars_back(text, m.begin, 32));
      const size_t stop = view_of(text, from, m.begin).find_last_of(",;");
      if (stop != std::string_view::npos) from += stop + 1;
      if (!has_credential_word(view_of(text, from, m.begin))) out.emplace_back(m.begin, m.end);
    }
  // A postal code after its town in an address.
  for (const auto& m : L.code_after_town.find_all(text)) {
    // Its block: its line and the two above it.
    size_t block = line_start(text, m.begin);
    for (int up = 0; up < 2 && block > 0; ++up) block = line_start(text, block - 1);
    const size_t from = std::max(block, chars_back(text, m.begin, 140));
    const std::string_view window = view_of(text, from, m.begin);
    const size_t word = chars_back(text, m.begin, 12);
    if (L.address_label.search(window) && !L.not_town.search(view_of(text, word, m.begin)) && !has_credential_word(window) &&
        !L.not_phone.search(window))
      out.push_back(*m.groups[1]);
  }
  // A postal code before its town, with an address's word or a street's
  // word and number in its block.
  if (text.find('-') != std::string_view::npos)
    for (const auto& m : L.code_before_town.find_all(text)) {
      size_t block = line_start(text, m.begin);
      for (int up = 0; up < 2 && block > 0; ++up) block = line_start(text, block - 1);
      const std::string_view window = view_of(text, std::max(block, chars_back(text, m.begin, 140)), m.begin);
      // A credential's or an account's word makes the number theirs on its
      // own line only: a form's label above governs its own value.
      const std::string_view line = view_of(text, std::max(line_start(text, m.begin), chars_back(text, m.begin, 140)), m.begin);
      if ((L.address_label.search(window) || L.postal_address.search(window) || L.street_named.search(window)) &&
          !has_credential_word(line) && !L.not_phone.search(line))
        out.push_back(*m.groups[1]);
    }
  // The payee's IBAN printed on a bill for paying it, after the words
  // asking to transfer to it on its line or the line above: a bill hands
  // it to whoever pays. One's own account ("meine IBAN") stays withheld.
  if (L.bill.search(text))
    for (auto [is, ie] : iban_spans(text, true)) {
      size_t from = line_start(text, is);
      if (from > 0) from = line_start(text, from - 1);
      const std::string_view before = view_of(text, std::max(from, chars_back(text, is, 160)), is);
      const std::string_view line = view_of(text, std::max(line_start(text, is), chars_back(text, is, 160)), is);
      if (L.pay_to.search(before) && !L.own_account.search(before) && !has_credential_word(line)) out.emplace_back(is, ie);
    }
  // A value under a look-alike's label, in any layout.
  labelled_values(text, out);
  asked_order_values(text, out);
  // The cells of a table's column headed by an order's or a ticket's
  // number.
  order_column_cells(text, out);
  // The memory tools' refs to an item, the program's own text.
  for (const auto& r : export_::ref_spans(text)) out.push_back(r);
  // A card's number after a word that names a ticket too (Hebrew's
  // "כרטיס"), in a record that gives the card's expiry or its code, is the
  // card's, whatever else read it as a ticket's or an order's.
  auto card_in_record = [&](size_t s, size_t e) {
    const size_t digits = ascii_digits(view_of(text, s, e));
    if (digits < 13 || digits > 19) return false;
    size_t end = chars_ahead(text, e, 300);
    if (const size_t gap = view_of(text, e, end).find("\n\n"); gap != std::string_view::npos) end = e + gap;
    const std::string_view record = view_of(text, s, end);
    return card_record(record) && card_digits(view_of(text, s, e), record);
  };
  out.erase(std::remove_if(out.begin(), out.end(), [&](const Range& r) { return card_in_record(r.first, r.second); }), out.end());
  // A payment service's test card beside the words of its test mode, or
  // below them in its paragraph ("Use the test card 4242 …\nTo simulate a
  // decline, use 4000 0000 0000 0002.").
  const auto test_paragraph = [&](size_t s) {
    size_t from = chars_back(text, s, 240);
    if (const size_t gap = view_of(text, from, s).rfind("\n\n"); gap != std::string_view::npos) from += gap + 2;
    const std::string before = text::to_lower(view_of(text, from, s));
    return std::any_of(std::begin(kTestCardKeywords), std::end(kTestCardKeywords),
                       [&](std::string_view k) { return before.find(k) != std::string::npos; });
  };
  for (auto [s, e] : scrub::card_number_spans(text))
    if (test_card_digits(digits_of(view_of(text, s, e))) && (near_keyword(text, s, e, kTestCardKeywords) || test_paragraph(s)))
      out.emplace_back(s, e);
  // A postal item's number (two letters, eight digits and a check digit,
  // the country's two letters), known by its check digit, or by the words
  // of a tracking number on its line or the line above (a chat's question
  // and its answer).
  for (const auto& m : L.postal.find_all(text)) {
    static constexpr int kWeights[] = {8, 6, 4, 2, 3, 5, 9, 7};
    const std::string digits = digits_of(view_of(text, m.begin, m.end));
    int sum = 0;
    for (size_t i = 0; i < 8; ++i) sum += (digits[i] - '0') * kWeights[i];
    int check = 11 - sum % 11;
    if (check == 10) check = 0;
    if (check == 11) check = 5;
    size_t from = line_start(text, m.begin);
    if (from > 0) from = line_start(text, from - 1);
    from = std::max(from, chars_back(text, m.begin, 160));
    if (digits[8] - '0' == check || L.tracking.search(view_of(text, from, m.begin))) out.emplace_back(m.begin, m.end);
  }
  // A PIN code of six digits with an address's word near it (the lines
  // around it) is a place's.
  for (const auto& m : L.postal_pin.find_all(text)) {
    const size_t from = chars_back(text, m.begin, 160), to = chars_ahead(text, m.end, 80);
    const size_t line = std::max(line_start(text, m.begin), chars_back(text, m.begin, 40));
    if (L.address_word.search(view_of(text, from, to)) && !L.pin_of_a_card.search(view_of(text, line, m.begin)))
      out.push_back(*m.groups[1]);
  }
  // A digest: the first hexadecimal run of a length its algorithm takes,
  // later in the same clause.
  for (const auto& re : L.digest)
    for (const auto& m : re.find_all(text)) {
      const std::vector<size_t> lengths = digest_lengths(text::to_lower(m.group(text, 0)));
      auto fits_length = [&](size_t n) {
        return lengths.front() == kAnyDigest ? digest_length(n) : std::find(lengths.begin(), lengths.end(), n) != lengths.end();
      };
      // A digest before its word in the same clause or at the end of the
      // line above ("…\nis the installer's SHA-256", "… 是安装包的 SHA-256").
      {
        const size_t near = chars_back(text, m.begin, 48);
        const size_t from = near > 130 ? near - 130 : 0;
        std::optional<rx::Match> last;
        for (auto run = L.hex_run.find(text.substr(0, m.begin), from); run; run = L.hex_run.find(text.substr(0, m.begin), run->end))
          if (run->end >= near) last = run;
        if (last) {
          const std::string_view between = view_of(text, last->end, m.begin);
          const std::string_view hex = view_of(text, last->begin, last->end);
          if (fits_length(hex.size()) && !std::all_of(hex.begin(), hex.end(), ascii_digit) &&
              between.find_first_of(".!?;") == std::string_view::npos && std::count(between.begin(), between.end(), '\n') <= 1 &&
              !contains(between, "。") && !contains(between, "！") && !contains(between, "？"))
            out.emplace_back(last->begin, last->end);
        }
      }
      size_t stop = chars_ahead(text, m.end, 96);
      for (size_t i = m.end; i < stop; ++i)
        if (text[i] == '\n' || text[i] == ';' ||
            (std::string_view(".!?").find(text[i]) != std::string_view::npos && (i + 1 == text.size() || space_or_tab(text[i + 1])))) {
          stop = i;
          break;
        }
      // A line that ends in a colon after the word hands its value to the
      // line below ("下载后请核对 SHA-256 校验值：\n4e1b…", "Check the
      // SHA-256 value:\n…").
      if (stop < text.size() && text[stop] == '\n' && stop + 1 < text.size()) {
        std::string_view rest = view_of(text, m.end, stop);
        while (!rest.empty() && (space_or_tab(rest.back()) || rest.back() == '\r')) rest.remove_suffix(1);
        if (rest.ends_with(":") || rest.ends_with("\xef\xbc\x9a")) {
          const size_t below = text.find('\n', stop + 1);
          stop = below == std::string_view::npos ? text.size() : below;
        }
      }
      // The search ends a little past the clause, so that a run that begins
      // in it is read whole.
      const std::string_view window = text.substr(0, std::min(text.size(), stop + 130));
      // A cyclic checksum is printed in decimal as often as in hex
      // ("cksum" prints it so): the first number of the clause that fits
      // its width stays.
      if (const uint64_t most = decimal_max(text::to_lower(m.group(text, 0)))) {
        if (auto run = L.decimal_run.find(window, m.end); run && run->begin < stop) {
          const std::string_view digits = view_of(text, run->begin, run->end);
          // A number past 64 bits is no checksum's (from_chars says so).
          uint64_t value = 0;
          const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), value);
          if (read.ec == std::errc() && value <= most && clear(m.begin, m.end, run->begin)) {
            out.emplace_back(run->begin, run->end);
            continue;
          }
        }
      }
      for (auto run = L.hex_run.find(window, m.end); run && run->begin < stop; run = L.hex_run.find(window, run->end)) {
        const size_t n = run->end - run->begin;
        const bool fits = lengths.front() == kAnyDigest ? digest_length(n)
                                                        : std::find(lengths.begin(), lengths.end(), n) != lengths.end();
        // Digits alone are a number (a card's, an account's), not a digest.
        const std::string_view hex = view_of(text, run->begin, run->end);
        if (!fits || std::all_of(hex.begin(), hex.end(), ascii_digit)) continue;
        if (clear(m.begin, m.end, run->begin)) out.emplace_back(run->begin, run->end);
        break;
      }
    }
  // Addresses a wallet hands out to be paid to: by their checksum, or by
  // the exact length and one case of a segwit address (a version 0 one of
  // 42 or 62 characters, a taproot one of 62), which no key takes.
  if (contains(text, "bc1") || contains(text, "BC1"))
    for (const auto& m : L.btc_bech32.find_all(text)) {
      const std::string_view a = m.group(text, 1);
      const bool one_case = std::none_of(a.begin(), a.end(), [](char c) { return c >= 'a' && c <= 'z'; }) ||
                            std::none_of(a.begin(), a.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      const char version = static_cast<char>(a[3] | 0x20);
      const bool segwit = one_case && ((version == 'q' && (a.size() == 42 || a.size() == 62)) || (version == 'p' && a.size() == 62));
      if (segwit || bech32_valid(a)) out.push_back(*m.groups[1]);
    }
  for (const auto& m : L.btc_base58.find_all(text))
    if (base58check_valid(m.group(text, 1))) out.push_back(*m.groups[1]);
  // A product's number: after its word, or on a line with a price.
  for (const auto& m : L.gtin.find_all(text)) {
    if (!gtin_valid(m.group(text, 1))) continue;
    const size_t ls = line_start(text, m.begin);
    size_t le = m.end;
    while (le < text.size() && le - m.end < 200 && text[le] != '\n') ++le;
    // A line that names an account is a statement's, not a receipt's.
    static constexpr std::string_view kAccountWords[] = {"account", "acct", "konto", "iban", "compte", "cuenta",
                                                         "conta", "rekening", "a/c", "customer", "kunden"};
    const std::string line = text::to_lower(view_of(text, ls, le));
    if (L.gtin_word.search(view_of(text, chars_back(text, m.begin, 24), m.begin)) || L.gtin_after.find_at(text, m.end) ||
        (L.price.search(view_of(text, ls, le)) && !contains_any(line, kAccountWords)))
      out.push_back(*m.groups[1]);
  }
  // A number a business publishes: a phone's number on a line that names
  // its service desk, office or practice before it, or gives its opening
  // hours. It reaches a business, not a person; a credential's word on the
  // line makes it no phone.
  // The numbers are looked for first, then the words in the whole text
  // once: most texts hold neither.
  std::vector<rx::Match> phones = L.phone.find_all(text);
  const bool business_words = !phones.empty() && (L.business.search(text) || L.business_line.search(text) ||
                                                   L.hours.search(text) || L.practice.search(text));
  const bool call_asked = !phones.empty() && L.code_named.search(text);
  if (!business_words && !call_asked) phones.clear();
  for (const auto& m : phones) {
    const std::string_view number = m.group(text, 1);
    const size_t digits = ascii_digits(number);
    if (digits < 7 || digits > 15 || number.find("  ") != std::string_view::npos) continue;
    const size_t ls = std::max(line_start(text, m.begin), chars_back(text, m.begin, 120));
    size_t le = m.end;
    while (le < text.size() && le - m.end < 200 && text[le] != '\n') ++le;
    const std::string_view before = view_of(text, ls, m.begin);
    const std::string_view line = view_of(text, ls, le);
    // Opening hours on the line above or below, in the same block, say so
    // too; of a practice's line (one's own doctor's), only its address.
    const auto hours_beside = [&] {
      if (L.practice.search(line)) return false;
      const size_t above = ls > 0 && text[ls - 1] == '\n' ? line_start(text, ls - 1) : ls;
      size_t below = le < text.size() ? le + 1 : le;
      while (below < text.size() && below - le < 200 && text[below] != '\n') ++below;
      return (above < ls && (L.hours.search(view_of(text, above, ls)) || L.opening.search(view_of(text, above, ls)))) ||
             (le < below && (L.hours.search(view_of(text, le, below)) || L.opening.search(view_of(text, le, below))));
    };
    const bool published = business_words && (L.business.search(before) || L.business_line.search(before) ||
                           L.business_after.find_at(text, m.end).has_value() ||
                           ((L.hours.search(line) || L.opening.search(line)) && !L.practice.search(line)) ||
                           (L.practice.search(before) && L.postal_address.search(line)) || hours_beside());
    // A credential's word makes it no phone within its sentence: a line
    // the listing joined from several ("No passcode needed. Dial-in: …")
    // holds others.
    size_t cs = ls, ce = le;
    for (size_t i = m.begin; i > ls; --i)
      if (std::string_view(".!?;").find(text[i - 1]) != std::string_view::npos && i < text.size() && space_or_tab(text[i])) {
        cs = i;
        break;
      }
    for (size_t i = m.end; i < le; ++i)
      if (std::string_view(".!?;").find(text[i]) != std::string_view::npos && (i + 1 == le || space_or_tab(text[i + 1]))) {
        ce = i;
        break;
      }
    if (published && !has_credential_word(view_of(text, cs, ce)) && !L.not_phone.search(line)) {
      out.push_back(*m.groups[1]);
      continue;
    }
    // Asked to call it where a one-time code is named ("never share your
    // OTP, call …") and none is given: a number of a phone's length there
    // is the sender's line. The code's word on the line or the line above
    // is the notice's.
    if (call_asked && digits >= 9 && L.call_before.search(view_of(text, chars_back(text, m.begin, 40), m.begin)) &&
        !L.not_phone.search(line)) {
      const size_t above = ls > 0 && text[ls - 1] == '\n' ? line_start(text, ls - 1) : ls;
      const std::string_view notice = view_of(text, above, le);
      // A code given there (three digits or more besides the number's)
      // makes the line the code's, not a notice.
      bool gives_code = false;
      for (size_t i = above; i < le && !gives_code; ++i) {
        if (i >= m.begin && i < m.end) continue;
        size_t j = i;
        while (j < le && ascii_digit(text[j]) && !(j >= m.begin && j < m.end)) ++j;
        gives_code = j - i >= 3;
        i = j > i ? j - 1 : i;
      }
      if (!gives_code && L.code_named.search(notice)) out.push_back(*m.groups[1]);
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
  // An example key a manual prints, an alphabet counted out in order.
  for (size_t i = 0; i < text.size();) {
    size_t e = i;
    while (e < text.size() && std::isalnum(static_cast<unsigned char>(text[e]))) ++e;
    if (e > i && counted_alphabet(text.substr(i, e - i))) out.emplace_back(i, e);
    i = e > i ? e : i + 1;
  }
  return out;
}

}  // namespace parts

std::vector<Range> look_alike_spans(std::string_view text) {
  // Its patterns whose words the text lacks are not run over it (a caller
  // may hold no gate of its own for this text).
  const rx::TextGate gate(text);
  return parts::look_alikes(text);
}


}  // namespace scrub
