// The credential words of the languages most written, with their inflections
// and the compounds they end, what a language says between such a word and
// its value ("is", "is called", "reads", "for the router"), digits said as
// words, and identity-number words: one table of data every finder reads.
#include "core/scrub/words.h"
#include "core/scrub/parts.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unicode/uchar.h>

#include "core/regex.h"
#include "core/scrub/parts.h"
#include "core/text.h"

namespace scrub::parts {

namespace {

using enum Sense;
constexpr unsigned kWeak = 1;   // names other things too: needs a secret's shape
constexpr unsigned kTail = 2;   // may end a compound ("WLAN-Passwort", "routerwachtwoord")
constexpr unsigned kGlued = 4;  // written without spaces: no word boundary after it
constexpr unsigned kAnswer = 8; // a word a bank asks for: its value may be a plain lower-case word
constexpr unsigned kOnce = 16;  // names a code a service sends once, and nothing else

struct Word {
  std::string_view text;
  Sense sense;
  unsigned flags = 0;
};

// Multi-word entries match with any run of spaces, hyphens or underscores
// between their words. Inflected forms are listed as forms of their own.
constexpr Word kWords[] = {
    // English
    {"password", password, kTail}, {"passwords", password, kWeak}, {"passwd", password, kTail}, {"pwd", password},
    {"pw", password}, {"pass", password, kWeak}, {"passcode", pin, kTail}, {"passphrase", phrase, kTail},
    {"pass phrase", phrase}, {"passkey", password}, {"master password", password}, {"login password", password},
    {"pin", pin}, {"pin code", pin}, {"pin number", pin}, {"mpin", pin}, {"puk", pin}, {"puk code", pin},
    {"puk1", pin}, {"puk2", pin}, {"unlock code", pin}, {"unlock key", pin}, {"unblocking key", pin},
    {"unblock code", pin}, {"recovery code", pin}, {"backup code", pin}, {"recovery codes", phrase},
    {"backup codes", phrase}, {"access code", pin}, {"entry code", pin}, {"security code", pin},
    {"code", code, kWeak}, {"combination", code, kWeak}, {"combo", code, kWeak}, {"pin no", pin},
    {"pin no.", pin}, {"key", key, kWeak}, {"secret", secret, kWeak}, {"secret key", secret},
    {"api key", secret}, {"private key", secret}, {"access key", secret}, {"signing key", secret},
    {"encryption key", secret}, {"recovery key", secret}, {"license key", secret}, {"licence key", secret},
    {"product key", secret}, {"serial key", secret}, {"token", token, kWeak}, {"access token", token},
    {"auth token", token}, {"bearer token", token}, {"refresh token", token}, {"api token", token},
    {"memorable word", password, kAnswer}, {"memorable information", password, kAnswer},
    {"memorable answer", password, kAnswer}, {"memorable name", password, kAnswer}, {"memorable date", password},
    {"memorable place", password, kAnswer},
    {"cvv", card_code}, {"cvv2", card_code}, {"cvc", card_code}, {"cvc2", card_code}, {"cid", card_code},
    {"csc", card_code}, {"card security code", card_code}, {"card verification code", card_code},
    {"sec code", card_code}, {"sec. code", card_code}, {"security no", card_code}, {"security no.", card_code},
    {"card verification value", card_code}, {"psk", password}, {"pre-shared key", password},
    {"network key", password}, {"wifi key", password}, {"wi-fi key", password}, {"wpa key", password},
    {"wpa2 key", password}, {"wifi password", password}, {"wi-fi password", password},
    // Short and slang forms of the password word, as people type them in
    // chats and notes, in the languages of the table.
    {"pword", password}, {"p/w", password, kWeak}, {"pswd", password}, {"pswrd", password}, {"passw", password},
    {"passwrd", password}, {"psw", password, kWeak}, {"pwrd", password}, {"ww", password, kWeak},
    {"contra", password, kWeak}, {"pwd.", password}, {"lösen", password, kWeak}, {"hasełko", password},
    {"пасс", password, kWeak}, {"пассворд", password}, {"пасворд", password}, {"парольчик", password},
    {"mk", password, kWeak}, {"paswot", password}, {"pasword", password}, {"paswort", password},
    {"پسورد", password}, {"پاسورڈ", password}, {"باس", password, kWeak}, {"الباس", password, kWeak},
    {"비번", password, kGlued}, {"パスワ", password, kGlued},
    {"κωδ.", password},
    // A SIM's or a phone's unlock key, in the languages of the table.
    {"odblokovací klíč", pin}, {"klíč k odblokování", pin}, {"odemykací kód", pin}, {"kód k odblokování", pin},
    {"odblokovací kľúč", pin}, {"ключ разблокировки", pin}, {"ключ розблокування", pin},
    {"kilit açma anahtarı", pin}, {"feloldó kód", pin}, {"feloldókód", pin, kTail}, {"feloldó kulcs", pin},
    {"cod de deblocare", pin}, {"cheie de deblocare", pin}, {"kode buka blokir", pin}, {"kode buka kunci", pin},
    {"mã mở khóa", pin}, {"upplåsningskod", pin, kTail}, {"upplåsningsnyckel", pin, kTail},
    {"oplåsningskode", pin, kTail}, {"oplåsningsnøgle", pin, kTail}, {"opplåsingskode", pin, kTail},
    {"opplåsingsnøkkel", pin, kTail}, {"avauskoodi", pin, kTail}, {"avausavain", pin, kTail},
    {"κωδικός ξεκλειδώματος", pin}, {"κλειδί ξεκλειδώματος", pin}, {"رمز فتح القفل", pin},
    {"مفتاح فتح القفل", pin}, {"رمز إلغاء القفل", pin}, {"קוד שחרור", pin}, {"מפתח שחרור", pin},
    {"अनलॉक कोड", pin}, {"अनलॉक की", pin}, {"ロック解除キー", pin, kGlued}, {"ロック解除コード", pin, kGlued},
    {"解锁码", pin, kGlued}, {"解锁密钥", pin, kGlued}, {"解鎖碼", pin, kGlued}, {"잠금 해제 키", pin},
    {"잠금 해제 코드", pin}, {"ontgrendelsleutel", pin, kTail},
    // A disk's or an account's recovery key, in the languages of the table.
    {"wiederherstellungsschlüssel", secret}, {"herstelsleutel", secret},
    {"återställningsnyckel", secret}, {"återställningsnyckeln", secret},
    {"gendannelsesnøgle", secret}, {"gjenopprettingsnøkkel", secret}, {"palautusavain", secret},
    {"klucz odzyskiwania", secret}, {"klíč pro obnovení", secret}, {"ключ восстановления", secret},
    {"ключ відновлення", secret}, {"clé de récupération", secret}, {"clave de recuperación", secret},
    {"chave de recuperação", secret}, {"chiave di ripristino", secret}, {"chiave di recupero", secret},
    {"kurtarma anahtarı", secret}, {"helyreállítási kulcs", secret}, {"cheie de recuperare", secret},
    {"kunci pemulihan", secret}, {"khóa khôi phục", secret}, {"مفتاح الاسترداد", secret}, {"מפתח שחזור", secret},
    {"κλειδί ανάκτησης", secret}, {"恢复密钥", secret, kGlued}, {"回復キー", secret, kGlued},
    {"복구 키", secret},
    // A bank's list of numbered one-time codes for transfers, as each
    // language names it.
    {"tan-liste", secret}, {"tan liste", secret}, {"tan list", secret}, {"tan-list", secret}, {"itan-liste", secret},
    {"itan list", secret}, {"tan-nummern", secret}, {"tan-nummer", pin}, {"tan-code", pin}, {"tan-codes", secret},
    {"itan", pin, kOnce}, {"mtan", pin, kOnce}, {"smstan", pin, kOnce}, {"sms-tan", pin, kOnce}, {"transaktionsnummer", pin, kTail},
    {"transaktionsnummern", secret, kTail}, {"tan-bogen", secret}, {"tan-block", secret},
    {"liste de codes à usage unique", secret}, {"codes à usage unique", secret}, {"códigos de un solo uso", secret},
    {"tarjeta de coordenadas", secret}, {"cartão de coordenadas", secret}, {"coordinate card", secret}, {"grid card", secret}, {"códigos de uso único", secret}, {"codici monouso", secret},
    {"eenmalige codes", secret}, {"kody jednorazowe", secret}, {"lista kodów jednorazowych", secret},
    {"tunnuslukulista", secret, kTail}, {"tunnuslukukortti", secret, kTail}, {"tunnusluvut", secret, kTail},
    {"avainlukulista", secret, kTail}, {"avainlukukortti", secret, kTail}, {"avainluvut", secret, kTail},
    {"kertakäyttökoodit", secret}, {"engångskoder", secret}, {"engangskoder", secret}, {"nøglekort", secret},
    {"jednorázové kódy", secret}, {"одноразовые коды", secret}, {"engångskoder", secret}, {"engangskoder", secret},
    // What a service hands out to get an account or a disk back: a kit, a
    // sheet or codes, in the languages of the table.
    {"recovery kit", key, kWeak}, {"emergency kit", key, kWeak}, {"recovery sheet", key, kWeak}, {"recovery password", secret},
    {"rescue code", secret}, {"rescue key", secret}, {"wiederherstellungskit", key, kWeak | kTail},
    {"wiederherstellungscode", secret, kTail}, {"wiederherstellungscodes", secret, kTail}, {"notfallkit", key, kWeak | kTail},
    {"notfall-kit", key, kWeak}, {"kit de récupération", key, kWeak}, {"kit d'urgence", key, kWeak},
    {"code de récupération", secret}, {"codes de récupération", secret}, {"kit de recuperación", key, kWeak},
    {"kit de emergencia", key, kWeak}, {"código de recuperación", secret}, {"códigos de recuperación", secret},
    {"kit de recuperação", key, kWeak}, {"código de recuperação", secret}, {"códigos de recuperação", secret},
    {"kit di recupero", key, kWeak}, {"kit di emergenza", key, kWeak}, {"codice di recupero", secret},
    {"codici di recupero", secret}, {"herstelkit", key, kWeak | kTail}, {"noodkit", key, kWeak | kTail},
    {"herstelcode", secret, kTail}, {"herstelcodes", secret, kTail}, {"återställningskod", secret, kTail},
    {"återställningskoder", secret, kTail}, {"gendannelseskode", secret, kTail}, {"gjenopprettingskode", secret, kTail},
    {"palautuskoodi", secret, kTail}, {"kod odzyskiwania", secret}, {"kody odzyskiwania", secret},
    {"kód pro obnovení", secret}, {"код восстановления", secret}, {"коды восстановления", secret},
    {"код відновлення", secret}, {"kurtarma kodu", secret}, {"kurtarma kodları", secret},
    {"helyreállítási kód", secret}, {"cod de recuperare", secret}, {"kode pemulihan", secret},
    {"mã khôi phục", secret}, {"رمز الاسترداد", secret}, {"קוד שחזור", secret}, {"κωδικός ανάκτησης", secret},
    {"रिकवरी कोड", secret}, {"रिकवरी की", secret}, {"回復コード", secret, kGlued}, {"リカバリーキー", secret, kGlued},
    {"リカバリーコード", secret, kGlued}, {"恢复码", secret, kGlued}, {"恢复代码", secret, kGlued},
    {"復原金鑰", secret, kGlued}, {"복구 코드", secret},
    // The codes a service gives to sign in without the phone, named for
    // what they stand in for ("codici di backup", "códigos de respaldo").
    {"codici di backup", secret}, {"codice di backup", secret}, {"codici di riserva", secret},
    {"codici di emergenza", secret}, {"codes de secours", secret}, {"code de secours", secret},
    {"codes de sauvegarde", secret}, {"códigos de respaldo", secret}, {"código de respaldo", secret},
    {"códigos de backup", secret}, {"código de backup", secret}, {"códigos de reserva", secret},
    {"back-upcodes", secret}, {"reservecodes", secret, kTail}, {"kody zapasowe", secret}, {"kody awaryjne", secret},
    {"záložní kódy", secret}, {"резервные коды", secret}, {"резервные коды доступа", secret}, {"резервні коди", secret},
    {"yedek kodlar", secret}, {"yedek kodları", secret}, {"reservkoder", secret, kTail}, {"backupkoder", secret, kTail},
    {"varakoodit", secret, kTail}, {"εφεδρικοί κωδικοί", secret}, {"κωδικοί ανάκτησης", secret},
    {"coduri de rezervă", secret}, {"kode cadangan", secret}, {"mã dự phòng", secret}, {"رموز احتياطية", secret},
    {"קודי גיבוי", secret}, {"백업 코드", secret}, {"バックアップコード", secret, kGlued}, {"备用码", secret, kGlued},
    {"備用碼", secret, kGlued},
    // A state's or the banks' shared sign-in, whose name people write for
    // its password ("mijn DigiD is nu: …"): names other things too.
    {"digid", password, kWeak}, {"mitid", password, kWeak}, {"nemid", password, kWeak}, {"bankid", password, kWeak},
    {"itsme", password, kWeak}, {"smart-id", password, kWeak},
    // The code a bank has its customer sign payments with.
    {"signing code", pin}, {"signature code", pin}, {"codi de signatura", pin}, {"codi de firma", pin},
    {"código de firma", pin}, {"clave de firma", pin}, {"código de assinatura", pin}, {"code de signature", pin},
    {"codice di firma", pin}, {"signaturcode", pin, kTail}, {"signatur-pin", pin}, {"kod podpisu", pin},
    {"ondertekeningscode", pin, kTail}, {"код подписи", pin},
    // A code a service sends to sign in or to confirm a step, once, as each
    // language names it.
    {"bestätigungscode", pin, kTail | kOnce}, {"verifizierungscode", pin, kTail | kOnce}, {"einmalcode", pin, kTail | kOnce},
    {"einmalpasswort", pin, kTail | kOnce}, {"authentifizierungscode", pin, kTail | kOnce}, {"anmeldecode", pin, kTail | kOnce},
    {"code de vérification", pin, kOnce}, {"code de confirmation", pin, kOnce}, {"code à usage unique", pin, kOnce},
    {"code d'authentification", pin, kOnce}, {"code de connexion", pin, kOnce}, {"code sms", pin, kOnce},
    {"código de verificación", pin, kOnce}, {"código de confirmación", pin, kOnce}, {"código de un solo uso", pin, kOnce},
    {"código de autenticación", pin, kOnce}, {"código sms", pin, kOnce}, {"código de verificação", pin, kOnce},
    {"código de confirmação", pin, kOnce}, {"código de uso único", pin, kOnce}, {"código de autenticação", pin, kOnce},
    {"codice di verifica", pin, kOnce}, {"codice di conferma", pin, kOnce}, {"codice monouso", pin, kOnce}, {"codice otp", pin, kOnce},
    {"codice sms", pin, kOnce}, {"codice di autenticazione", pin, kOnce}, {"verificatiecode", pin, kTail | kOnce},
    {"bevestigingscode", pin, kTail | kOnce}, {"eenmalige code", pin, kOnce}, {"sms-code", pin, kOnce}, {"inlogcode", pin, kTail | kOnce},
    {"verifieringskod", pin, kTail | kOnce}, {"bekräftelsekod", pin, kTail | kOnce}, {"engångskod", pin, kTail | kOnce}, {"sms-kod", pin, kOnce},
    {"engangskode", pin, kTail | kOnce}, {"bekræftelseskode", pin, kTail | kOnce}, {"bekreftelseskode", pin, kTail | kOnce},
    {"verifikationskode", pin, kTail | kOnce}, {"sms-kode", pin, kOnce}, {"vahvistuskoodi", pin, kTail | kOnce},
    {"kertakäyttökoodi", pin, kTail | kOnce}, {"tekstiviestikoodi", pin, kTail | kOnce},
    {"kod weryfikacyjny", pin, kOnce}, {"kod jednorazowy", pin, kOnce}, {"kod sms", pin, kOnce}, {"kod potwierdzający", pin, kOnce},
    {"kod autoryzacyjny", pin, kOnce}, {"ověřovací kód", pin, kOnce}, {"jednorázový kód", pin, kOnce}, {"potvrzovací kód", pin, kOnce},
    {"sms kód", pin, kOnce}, {"overovací kód", pin, kOnce}, {"jednorazový kód", pin, kOnce},
    {"код подтверждения", pin, kOnce}, {"одноразовый код", pin, kOnce}, {"код из смс", pin, kOnce}, {"код из sms", pin, kOnce},
    {"смс-код", pin, kOnce}, {"проверочный код", pin, kOnce}, {"одноразовый пароль", pin, kOnce}, {"код підтвердження", pin, kOnce},
    {"одноразовий код", pin, kOnce}, {"код з смс", pin, kOnce}, {"код із смс", pin, kOnce}, {"одноразовий пароль", pin, kOnce},
    {"κωδικός επαλήθευσης", pin, kOnce}, {"κωδικός επιβεβαίωσης", pin, kOnce}, {"κωδικός μίας χρήσης", pin, kOnce},
    {"κωδικός μιας χρήσης", pin, kOnce}, {"onay kodu", pin, kOnce}, {"doğrulama kodu", pin, kOnce}, {"sms kodu", pin, kOnce},
    {"tek kullanımlık kod", pin, kOnce}, {"tek kullanımlık şifre", pin, kOnce}, {"onay kodunuz", pin, kOnce},
    {"doğrulama kodunuz", pin, kOnce}, {"ellenőrző kód", pin, kOnce}, {"egyszer használatos kód", pin, kOnce},
    {"megerősítő kód", pin, kOnce}, {"egyszeri kód", pin, kOnce}, {"sms kód", pin, kOnce}, {"cod de verificare", pin, kOnce},
    {"cod de confirmare", pin, kOnce}, {"cod unic", pin, kOnce}, {"cod sms", pin, kOnce}, {"cod de unică folosință", pin, kOnce},
    {"codul de verificare", pin, kOnce}, {"codul de confirmare", pin, kOnce}, {"codul unic", pin, kOnce},
    {"codul sms", pin, kOnce},
    {"kode verifikasi", pin, kOnce}, {"kode otp", pin, kOnce}, {"kode konfirmasi", pin, kOnce}, {"kode sekali pakai", pin, kOnce},
    {"kode verifikasinya", pin, kOnce}, {"kod pengesahan", pin, kOnce}, {"kod sekali guna", pin, kOnce},
    {"kodi ya uthibitisho", pin, kOnce}, {"kodi yako ya uthibitisho", pin, kOnce},
    {"nambari yako ya uthibitisho", pin, kOnce}, {"msimbo wako wa uthibitisho", pin, kOnce}, {"nambari ya uthibitisho", pin, kOnce}, {"msimbo wa uthibitisho", pin, kOnce},
    {"mã xác thực", pin, kOnce}, {"mã xác nhận", pin, kOnce}, {"mã otp", pin, kOnce}, {"mã xác minh", pin, kOnce},
    {"رمز لمرة واحدة", pin, kOnce}, {"رمز التأكيد", pin, kOnce}, {"كلمة مرور لمرة واحدة", pin, kOnce}, {"رمز التفعيل", pin, kOnce},
    {"کد تایید", pin, kOnce}, {"کد تأیید", pin, kOnce}, {"رمز یکبار مصرف", pin, kOnce}, {"کد یکبار مصرف", pin, kOnce},
    {"קוד אימות", pin, kOnce}, {"קוד האימות", pin, kOnce}, {"קוד חד פעמי", pin, kOnce}, {"סיסמה חד פעמית", pin, kOnce},
    {"सत्यापन कोड", pin, kOnce}, {"पुष्टिकरण कोड", pin, kOnce}, {"ओटीपी कोड", pin, kOnce}, {"वन टाइम पासवर्ड", pin, kOnce},
    {"รหัสยืนยัน", pin, kGlued | kOnce}, {"รหัสotp", pin, kGlued | kOnce}, {"รหัสผ่านครั้งเดียว", pin, kGlued | kOnce},
    {"確認コード", pin, kGlued | kOnce}, {"ワンタイムコード", pin, kGlued | kOnce}, {"ワンタイムパスワード", pin, kGlued | kOnce},
    {"認証番号", pin, kGlued | kOnce}, {"动态码", pin, kGlued | kOnce}, {"動態碼", pin, kGlued | kOnce}, {"校验码", pin, kGlued | kOnce},
    {"校驗碼", pin, kGlued | kOnce}, {"动态密码", pin, kGlued | kOnce}, {"動態密碼", pin, kGlued | kOnce}, {"一次性密码", pin, kGlued | kOnce},
    // Korean writes its particle onto the word ("인증 코드는").
    {"인증 코드", pin, kGlued | kOnce}, {"인증코드", pin, kGlued | kOnce}, {"확인 코드", pin, kGlued | kOnce}, {"일회용 비밀번호", pin, kGlued | kOnce},
    {"일회용 코드", pin, kGlued | kOnce},
    // A parcel's pickup code, which hands the parcel or opens its locker.
    {"pickup code", pin}, {"pick-up code", pin}, {"collection code", pin}, {"collection pin", pin},
    {"parcel code", pin}, {"locker code", pin}, {"abholcode", pin, kTail}, {"abholpin", pin, kTail},
    {"abhol-pin", pin}, {"code de retrait", pin}, {"code de retrait du colis", pin}, {"código de recogida", pin},
    {"código de retirada", pin}, {"código de retiro", pin}, {"codice di ritiro", pin}, {"ophaalcode", pin, kTail},
    {"afhentningskode", pin, kTail}, {"hämtningskod", pin, kTail}, {"uthentingskode", pin, kTail},
    {"noutokoodi", pin, kTail}, {"kod odbioru", pin}, {"kód pro vyzvednutí", pin}, {"код получения", pin},
    {"код для получения", pin}, {"код отримання", pin}, {"κωδικός παραλαβής", pin}, {"teslim kodu", pin},
    {"teslim alma kodu", pin}, {"átvételi kód", pin}, {"cod de ridicare", pin}, {"kode pengambilan", pin},
    {"mã nhận hàng", pin}, {"رمز الاستلام", pin}, {"קוד איסוף", pin}, {"पिकअप कोड", pin}, {"수령 코드", pin},
    {"取件码", pin, kGlued}, {"取貨碼", pin, kGlued}, {"受取コード", pin, kGlued},
    // What a bank or a service asks for besides a password, in the
    // languages of the table: a memorable or secret word, a security
    // question's answer, a mother's maiden name. Its value is often a
    // plain word ("memorable word — periwinkle").
    {"secret word", password, kAnswer}, {"code word", password, kAnswer}, {"codeword", password, kAnswer},
    // The word an alarm's monitoring company asks for on the phone.
    {"safe word", password, kAnswer}, {"safeword", password, kAnswer}, {"duress word", password, kAnswer},
    {"sicherheitswort", password, kTail | kAnswer}, {"palabra de seguridad", password, kAnswer},
    {"codewoord", password, kTail | kAnswer}, {"mot de code", password, kAnswer},
    {"mot de sécurité", password, kAnswer}, {"palavra de segurança", password, kAnswer},
    {"parola di sicurezza", password, kAnswer},
    {"secret answer", password, kAnswer}, {"security answer", password, kAnswer},
    {"mother's maiden name", password, kAnswer}, {"mother’s maiden name", password, kAnswer},
    {"mothers maiden name", password, kAnswer}, {"sicherheitsantwort", password, kTail | kAnswer},
    {"geheime antwort", password, kAnswer}, {"geheimwort", password, kTail | kAnswer}, {"codewort", password, kTail | kAnswer},
    {"mädchenname der mutter", password, kAnswer}, {"geburtsname der mutter", password, kAnswer},
    {"mot mémorable", password, kAnswer}, {"mot secret", password, kAnswer}, {"réponse secrète", password, kAnswer},
    {"réponse de sécurité", password, kAnswer}, {"nom de jeune fille de la mère", password, kAnswer},
    {"nom de jeune fille de ma mère", password, kAnswer}, {"palabra memorable", password, kAnswer},
    {"palabra secreta", password, kAnswer}, {"respuesta secreta", password, kAnswer},
    {"respuesta de seguridad", password, kAnswer}, {"apellido de soltera de la madre", password, kAnswer},
    {"apellido de soltera de mi madre", password, kAnswer}, {"palavra memorável", password, kAnswer},
    {"palavra secreta", password, kAnswer}, {"resposta secreta", password, kAnswer},
    // A bank's memorable word; a search's keyword too, so it takes a
    // secret's shape ("palavra-chave: marketing" stays).
    {"palavra-chave", password, kWeak | kAnswer}, {"palavra chave", password, kWeak | kAnswer},
    {"resposta de segurança", password, kAnswer}, {"nome de solteira da mãe", password, kAnswer},
    {"parola memorabile", password, kAnswer}, {"parola segreta", password, kAnswer},
    {"risposta segreta", password, kAnswer}, {"risposta di sicurezza", password, kAnswer},
    {"cognome da nubile della madre", password, kAnswer}, {"geheim woord", password, kAnswer},
    {"geheim antwoord", password, kAnswer}, {"beveiligingsantwoord", password, kTail | kAnswer},
    {"meisjesnaam van moeder", password, kAnswer}, {"meisjesnaam van mijn moeder", password, kAnswer},
    {"hemligt ord", password, kAnswer}, {"hemligt svar", password, kAnswer}, {"säkerhetssvar", password, kTail | kAnswer},
    {"kodord", password, kTail | kAnswer}, {"hemmeligt ord", password, kAnswer}, {"sikkerhedssvar", password, kTail | kAnswer},
    {"hemmelig ord", password, kAnswer}, {"sikkerhetssvar", password, kTail | kAnswer}, {"salainen sana", password, kAnswer},
    {"turvavastaus", password, kAnswer}, {"słowo kodowe", password, kAnswer}, {"tajne słowo", password, kAnswer},
    {"odpowiedź bezpieczeństwa", password, kAnswer}, {"tajna odpowiedź", password, kAnswer},
    {"nazwisko panieńskie matki", password, kAnswer}, {"kódové slovo", password, kAnswer},
    {"tajná odpověď", password, kAnswer}, {"bezpečnostní odpověď", password, kAnswer},
    {"rodné příjmení matky", password, kAnswer}, {"секретное слово", password, kAnswer},
    {"секретный ответ", password, kAnswer}, {"контрольный ответ", password, kAnswer},
    {"девичья фамилия матери", password, kAnswer}, {"секретна відповідь", password, kAnswer},
    {"дівоче прізвище матері", password, kAnswer}, {"μυστική λέξη", password, kAnswer},
    {"μυστική απάντηση", password, kAnswer}, {"απάντηση ασφαλείας", password, kAnswer},
    {"gizli kelime", password, kAnswer}, {"gizli cevap", password, kAnswer}, {"güvenlik cevabı", password, kAnswer},
    {"anne kızlık soyadı", password, kAnswer}, {"annenizin kızlık soyadı", password, kAnswer},
    {"titkos szó", password, kAnswer}, {"titkos válasz", password, kAnswer}, {"biztonsági válasz", password, kAnswer},
    {"anyja leánykori neve", password, kAnswer}, {"cuvânt secret", password, kAnswer},
    {"răspuns secret", password, kAnswer}, {"răspuns de securitate", password, kAnswer},
    {"numele de fată al mamei", password, kAnswer}, {"kata rahasia", password, kAnswer},
    {"jawaban rahasia", password, kAnswer}, {"jawaban keamanan", password, kAnswer},
    {"nama gadis ibu", password, kAnswer}, {"nama gadis ibu kandung", password, kAnswer},
    {"từ bí mật", password, kAnswer}, {"câu trả lời bí mật", password, kAnswer},
    {"câu trả lời bảo mật", password, kAnswer}, {"الكلمة السرية", password, kAnswer},
    {"الإجابة السرية", password, kAnswer}, {"إجابة الأمان", password, kAnswer},
    {"اسم الأم قبل الزواج", password, kAnswer}, {"מילה סודית", password, kAnswer},
    {"תשובה סודית", password, kAnswer}, {"תשובת אבטחה", password, kAnswer},
    {"שם הנעורים של האם", password, kAnswer}, {"गुप्त शब्द", password, kAnswer},
    {"गुप्त उत्तर", password, kAnswer}, {"सुरक्षा उत्तर", password, kAnswer},
    {"秘密の答え", password, kGlued | kAnswer}, {"密保答案", password, kGlued | kAnswer},
    {"安全问题答案", password, kGlued | kAnswer}, {"비밀 답변", password, kAnswer}, {"보안 답변", password, kAnswer},
    // German
    {"passwort", password, kTail}, {"passworts", password, kTail}, {"passwortes", password}, {"passwörter", password, kWeak | kTail},
    {"kennwort", password, kTail}, {"kennworts", password, kTail}, {"losungswort", password, kTail},
    {"zugangscode", pin, kTail}, {"zugangsnummer", pin, kTail}, {"geheimzahl", pin, kTail}, {"geheimnummer", pin, kTail},
    {"pin-nummer", pin}, {"geheimcode", pin, kTail}, {"sicherheitscode", pin, kTail},
    {"entsperrcode", pin, kTail}, {"türcode", pin, kTail}, {"torcode", pin, kTail}, {"puk-code", pin}, {"puk-nummer", pin},
    {"entsperrschlüssel", pin, kTail}, {"freischaltcode", pin, kTail}, {"kartenprüfnummer", card_code, kTail},
    {"prüfnummer", card_code, kTail}, {"prüfziffer", card_code, kTail}, {"prüfziffern", card_code, kTail}, {"schlüssel", key, kWeak | kTail}, {"merkwort", password, kTail | kAnswer},
    // A bank's transaction numbers, one a payment, and their lists ("TAN"
    // alone is a family name too).
    {"tan liste", pin}, {"tan list", pin}, {"tan nummer", pin}, {"tan number", pin},
    {"itan", pin, kOnce}, {"mtan", pin, kOnce}, {"smstan", pin, kOnce}, {"sms tan", pin, kOnce}, {"pushtan", pin, kOnce}, {"push tan", pin, kOnce},
    {"chiptan", pin, kOnce}, {"transaktionsnummer", pin, kTail},
    // French
    {"mot de passe", password}, {"mots de passe", password, kWeak}, {"mdp", password}, {"code secret", pin},
    {"code confidentiel", pin}, {"code pin", pin}, {"code d'accès", pin}, {"numéro d'accès", pin}, {"code de sécurité", pin},
    {"code de déverrouillage", pin}, {"clé", key, kWeak}, {"phrase secrète", phrase},
    {"phrase de passe", phrase}, {"cryptogramme", card_code}, {"cryptogramme visuel", card_code},
    {"digicode", pin}, {"code puk", pin}, {"clé de déblocage", pin}, {"code de déblocage", pin},
    {"clé puk", pin}, {"combinaison", code, kWeak},
    // Spanish
    {"contraseña", password}, {"contraseñas", password, kWeak}, {"contrasena", password}, {"clave", key, kWeak},
    {"clave secreta", secret}, {"código", code, kWeak}, {"codigo", code, kWeak}, {"código pin", pin},
    {"código de seguridad", pin}, {"código de acceso", pin}, {"número de acceso", pin}, {"código de desbloqueo", pin},
    {"frase de contraseña", phrase}, {"código puk", pin}, {"clave puk", pin}, {"clave de desbloqueo", pin},
    {"combinación", code, kWeak}, {"combinacion", code, kWeak},
    // A card's PIN as Mexico and Quebec name it ("el NIP de la tarjeta");
    // Poland's "NIP" is a tax number, read by the identity words.
    {"nip", pin, kWeak}, {"número nip", pin}, {"numéro nip", pin},
    // A bank's or a portal's sign-in key, letters or digits.
    {"clave de acceso", password}, {"clave de ingreso", password}, {"clave de internet", password},
    // Portuguese
    {"senha", password}, {"senhas", password, kWeak}, {"palavra-passe", password}, {"palavra passe", password},
    {"chave", key, kWeak}, {"chave de acesso", password}, {"código de segurança", pin}, {"código secreto", pin}, {"chave puk", pin},
    {"código de desbloqueio", pin}, {"chave de desbloqueio", pin}, {"combinação", code, kWeak},
    {"combinacao", code, kWeak},
    // Italian
    {"parola d'ordine", password}, {"codice", code, kWeak}, {"codice segreto", pin},
    {"codice di sicurezza", pin}, {"codice di accesso", pin}, {"numero di accesso", pin}, {"codice pin", pin}, {"codice puk", pin}, {"codice di sblocco", pin},
    {"chiave di sblocco", pin}, {"chiave", key, kWeak}, {"combinazione", code, kWeak},
    // Dutch
    {"wachtwoord", password, kTail}, {"wachtwoorden", password, kWeak | kTail}, {"toegangscode", pin, kTail}, {"toegangsnummer", pin, kTail},
    {"pincode", pin, kTail}, {"beveiligingscode", pin, kTail}, {"pukcode", pin, kTail}, {"ontgrendelcode", pin, kTail},
    {"deblokkeringscode", pin, kTail}, {"sleutel", key, kWeak | kTail},
    // Swedish, Danish, Norwegian
    {"lösenord", password, kTail}, {"lösenordet", password, kTail}, {"pinkod", pin, kTail},
    {"pinkoden", pin, kTail}, {"säkerhetskod", pin, kTail}, {"kod", code, kWeak}, {"nyckel", key, kWeak},
    {"adgangskode", password, kTail}, {"adgangskoden", password, kTail}, {"kodeord", password, kTail},
    {"kodeordet", password, kTail}, {"pinkode", pin, kTail}, {"pinkoden", pin, kTail},
    {"sikkerhedskode", pin, kTail}, {"passord", password, kTail}, {"passordet", password, kTail},
    {"sikkerhetskode", pin, kTail}, {"kode", code, kWeak}, {"nøgle", key, kWeak}, {"nøkkel", key, kWeak},
    {"koden", code, kWeak}, {"nyckeln", key, kWeak}, {"nøglen", key, kWeak}, {"nøkkelen", key, kWeak},
    {"säkerhetskoden", pin}, {"sikkerhedskoden", pin}, {"sikkerhetskoden", pin},
    {"lösenordets", password},
    // Finnish
    {"salasana", password, kTail}, {"salasanan", password, kTail}, {"salasanani", password, kTail},
    {"salasanasi", password, kTail}, {"salasanamme", password, kTail}, {"tunnusluku", pin, kTail},
    {"pin-koodi", pin}, {"turvakoodi", pin, kTail}, {"koodi", code, kWeak}, {"koodilla", code, kWeak}, {"avain", key, kWeak},
    // Polish, Czech, Slovak
    {"hasło", password}, {"hasła", password}, {"hasłem", password}, {"haśle", password}, {"haslo", password},
    {"kod pin", pin}, {"kod dostępu", pin}, {"kod bezpieczeństwa", pin}, {"kod puk", pin}, {"klucz puk", pin},
    {"klucz odblokowujący", pin}, {"klucz odblokowania", pin}, {"kod odblokowujący", pin},
    {"kod odblokowania", pin}, {"kód puk", pin}, {"odblokovací kód", pin}, {"klucz", key, kWeak},
    {"heslo", password}, {"hesla", password}, {"heslem", password}, {"hesle", password}, {"kód", code, kWeak},
    {"bezpečnostní kód", pin}, {"přístupový kód", pin}, {"klíč", key, kWeak},
    // Russian, Ukrainian
    {"пароль", password}, {"пароля", password}, {"паролем", password}, {"паролю", password},
    {"пароле", password}, {"пин", pin}, {"πιν", pin}, {"пин-код", pin}, {"пинкод", pin}, {"пін", pin}, {"пін-код", pin},
    {"код", code, kWeak}, {"кода", code, kWeak}, {"коду", code, kWeak}, {"кодом", code, kWeak},
    {"ключ", key, kWeak}, {"секретный ключ", secret}, {"кодовое слово", password, kAnswer},
    {"кодове слово", password, kAnswer}, {"код безопасности", pin}, {"код доступа", pin}, {"пук", pin}, {"пук-код", pin},
    {"код puk", pin}, {"код разблокировки", pin}, {"код розблокування", pin},
    // "mPIN" and "password" written in Cyrillic letters.
    {"мпин", pin}, {"м-пин", pin}, {"эмпин", pin}, {"пассвод", password}, {"пасвод", password},
    // Greek
    {"κωδικός", password}, {"κωδικό", password}, {"κωδικού", password}, {"συνθηματικό", password},
    {"κλειδί", key, kWeak},
    // Turkish
    {"şifre", password}, {"şifresi", password}, {"şifrem", password}, {"şifreniz", password},
    {"şifreyi", password}, {"sifre", password}, {"şifren", password}, {"şifremiz", password},
    {"şifresini", password}, {"sifresi", password}, {"parolan", password}, {"parola", password}, {"parolası", password},
    {"parolam", password}, {"güvenlik kodu", pin}, {"puk kodu", pin}, {"kilit açma kodu", pin}, {"anahtar", key, kWeak},
    // Hungarian
    {"jelszó", password}, {"jelszava", password}, {"jelszavam", password}, {"jelszavad", password},
    {"jelszót", password}, {"jelszo", password}, {"pin-kód", pin}, {"biztonsági kód", pin},
    {"kulcs", key, kWeak},
    // Romanian
    {"parolă", password}, {"parola", password}, {"cod pin", pin}, {"cod de securitate", pin},
    {"cod", code, kWeak}, {"cheie", key, kWeak},
    // Indonesian, Malay, Tagalog, Swahili
    {"kata sandi", password}, {"kata laluan", password}, {"sandi", password}, {"kata sandinya", password},
    {"sandinya", password}, {"kata laluannya", password}, {"kode", code, kWeak}, {"kodenya", code, kWeak},
    {"kodnya", code, kWeak},
    {"kode keamanan", pin}, {"kode keamanannya", pin}, {"kode pinnya", pin}, {"pinnya", pin}, {"kunci", key, kWeak}, {"nenosiri", password}, {"nambari ya siri", pin},
    // Vietnamese
    {"mật khẩu", password}, {"mat khau", password}, {"mã pin", pin}, {"mã bảo mật", pin},
    {"mã", code, kWeak}, {"khóa", key, kWeak},
    // Arabic, Persian, Urdu, Hebrew
    {"كلمة السر", password}, {"كلمة المرور", password}, {"كلمة سر", password}, {"كلمة مرور", password},
    {"الباسورد", password}, {"باسورد", password}, {"رمز المرور", password}, {"الرقم السري", pin},
    {"الرمز السري", pin}, {"رمز", code, kWeak}, {"كود", code, kWeak}, {"الكود", code, kWeak},
    {"رمز التحقق", pin, kOnce}, {"كود التحقق", pin, kOnce}, {"الكود السري", pin}, {"مفتاح", key, kWeak}, {"رمز عبور", password},
    {"گذرواژه", password}, {"کلمه عبور", password}, {"پاس ورڈ", password}, {"پین", pin}, {"کد پین", pin},
    {"رمز کارت", pin}, {"رمز دوم", pin}, {"رمز اول", pin}, {"رمز اینترنتی", pin}, {"رمز پویا", pin, kOnce}, {"پن کوڈ", pin}, {"پن", pin}, {"סיסמה", password},
    {"סיסמא", password}, {"הסיסמה", password}, {"הסיסמא", password}, {"קוד", code, kWeak}, {"קוד סודי", pin},
    // Its construct form, before what it belongs to ("סיסמת הוויי-פיי"), and
    // the spelling without the first yod.
    {"סיסמת", password}, {"ססמה", password}, {"ססמת", password}, {"הססמה", password},
    // With the article written as its first letter ("הקוד של הכספת").
    {"הקוד", code, kWeak}, {"הקוד הסודי", pin},
    // Hindi, Marathi, Bengali, Tamil, Telugu
    {"पासवर्ड", password}, {"कूटशब्द", password}, {"पिन", pin}, {"पासकोड", pin}, {"পাসওয়ার্ড", password},
    {"পিন", pin}, {"கடவுச்சொல்", password}, {"పాస్‌వర్డ్", password}, {"పాస్వర్డ్", password},
    {"பின்", pin}, {"பின் எண்", pin}, {"పిన్", pin}, {"పిన్ నంబర్", pin},
    // "mPIN", "PIN number", "OTP" and "password" written in Devanagari.
    {"एमपिन", pin}, {"एम-पिन", pin}, {"पिन नंबर", pin}, {"पिन नम्बर", pin}, {"ओटीपी", pin, kOnce}, {"पासवड", password},
    {"पासवार्ड", password}, {"कोड", code, kWeak},
    // Thai
    {"รหัสผ่าน", password, kGlued}, {"รหัส", code, kGlued},
    // "PIN", "mPIN" and "password" written in Thai letters.
    {"รหัสพิน", pin, kGlued}, {"เอ็มพิน", pin, kGlued}, {"พิน", pin, kGlued}, {"พาสเวิร์ด", password, kGlued},
    {"พาสเวิด", password, kGlued},
    // More languages and scripts: Catalan, Galician, Basque, Croatian,
    // Serbian, Bosnian, Slovenian, Bulgarian, Macedonian, Lithuanian,
    // Latvian, Estonian, Icelandic, Albanian, Georgian, Armenian,
    // Azerbaijani, Kazakh, Uzbek, Mongolian, Welsh, Irish, Afrikaans, Zulu,
    // Hausa, Malagasy, Amharic, Sinhala, the scripts of India, and Burmese,
    // Khmer and Lao (written without spaces).
    {"contrasenya", password}, {"codi secret", pin}, {"codi pin", pin}, {"codi d'accés", pin},
    {"codi de seguretat", pin}, {"codi de desbloqueig", pin}, {"clau d'accés", pin}, {"contrasinal", password}, {"pasahitza", password}, {"pasahitz", password},
    {"lozinka", password}, {"lozinku", password}, {"lozinke", password}, {"šifra", password, kWeak},
    {"šifru", password, kWeak}, {"лозинка", password}, {"лозинку", password}, {"шифра", password, kWeak},
    {"geslo", password}, {"gesla", password}, {"парола", password}, {"паролата", password},
    {"slaptažodis", password}, {"slaptažodį", password}, {"slaptažodžio", password}, {"parole", password, kWeak},
    {"paroli", password, kWeak}, {"parool", password}, {"parooli", password}, {"salasõna", password},
    {"lykilorð", password}, {"lykilorðið", password}, {"fjalëkalimi", password}, {"fjalëkalim", password},
    {"fjalëkalimin", password}, {"პაროლი", password}, {"გასაღები", key, kWeak}, {"գաղտնաբառ", password},
    {"գաղտնաբառը", password}, {"şifrə", password}, {"şifrəsi", password}, {"parol", password},
    {"құпия сөз", password}, {"құпиясөз", password}, {"нууц үг", password},
    {"cyfrinair", password}, {"pasfhocal", password}, {"wagwoord", password}, {"iphasiwedi", password},
    {"kalmar sirri", password}, {"tenimiafina", password}, {"የይለፍ ቃል", password}, {"මුරපදය", password},
    {"મુરપદ", password}, {"પાસવર્ડ", password}, {"ਪਾਸਵਰਡ", password}, {"ಪಾಸ್‌ವರ್ಡ್", password},
    {"ಪಾಸ್ವರ್ಡ್", password}, {"പാസ്‌വേഡ്", password}, {"പാസ്വേഡ്", password}, {"संकेतशब्द", password},
    {"စကားဝှက်", password, kGlued}, {"ពាក្យសម្ងាត់", password, kGlued}, {"លេខសម្ងាត់", pin, kGlued},
    {"ລະຫັດຜ່ານ", password, kGlued},
    // Chinese, Japanese, Korean
    {"密码", password, kGlued}, {"密碼", password, kGlued}, {"口令", password, kGlued},
    {"密钥", secret, kGlued}, {"密鑰", secret, kGlued}, {"秘钥", secret, kGlued},
    {"安全码", card_code, kGlued}, {"安全碼", card_code, kGlued},
    {"验证码", pin, kGlued | kOnce}, {"驗證碼", pin, kGlued | kOnce}, {"パスワード", password, kGlued},
    {"暗証番号", pin, kGlued}, {"暗号", password, kGlued}, {"パスコード", pin, kGlued},
    {"合言葉", password, kGlued}, {"セキュリティコード", card_code, kGlued}, {"認証コード", pin, kGlued | kOnce},
    {"비밀번호", password, kGlued}, {"암호", password, kGlued}, {"패스워드", password, kGlued},
    {"핀번호", pin, kGlued}, {"인증번호", pin, kGlued | kOnce}, {"보안코드", card_code, kGlued},
    // A one-time code as a sign-in screen names it.
    {"ログインコード", pin, kGlued | kOnce}, {"일회용코드", pin, kGlued | kOnce},
    // A network's key as a router's label or its settings name it.
    {"暗号化キー", password, kGlued}, {"ネットワークキー", password, kGlued}, {"セキュリティキー", password, kGlued},
    {"パスフレーズ", password, kGlued}, {"网络密钥", password, kGlued}, {"網路金鑰", password, kGlued},
    {"網絡密鑰", password, kGlued}, {"加密密钥", password, kGlued}, {"암호화 키", password}, {"네트워크 키", password},
    {"보안 키", password},
};

// What a language says between the word and its value.
constexpr std::string_view kIs[] = {
    "is", "was", "is now", "is still", "will be", "reads", "is called", "would be", "are", "it's", "it’s", "it is",  // English
    "ist", "lautet", "heißt", "heisst", "war",                                         // German
    "est", "était", "etait", "c'est", "s'appelle", "s’appelle", "sera",                              // French
    "es", "era", "será", "se llama", "se denomina", "és",                                                   // Spanish
    "é", "chama-se", "se chama", "é chamada",                                                        // Portuguese
    "è", "e", "si chiama", "sarà", "è chiamata",                                                      // Italian
    "luidt", "heet", "wordt",                                                                    // Dutch
    "är", "var", "lyder", "er", "heter", "hedder", "heder", "kallas",                   // Nordic
    "on", "oli", "on nimeltään", "nimeltään",                                                                      // Finnish
    "to", "jest", "brzmi", "było", "je", "bylo", "zní", "nazywa się", "se jmenuje", "se nazývá",                                // Polish, Czech
    "это", "был", "будет", "це", "є", "называется", "зовётся", "називається",                                                  // Russian, Ukrainian
    "είναι", "ήταν", "λέγεται",                                                                   // Greek
    "este", "se numește", "se numeste", "adalah", "ialah", "yaitu", "yakni", "namanya", "bernama", "ni", "ay", "là",
    "tên là", "gọi là", "adı", "a neve", "neve", "nevű",                     // Romanian, Malay, ...
    "е", "је", "yra", "ir", "është", "yw", "ydy", "არის", "է",                            // more languages
    "هي", "هو", "ده", "دي", "اسمها", "اسمه", "تسمى", "يسمى", "است", "ہے", "היא", "הוא", "נקראת", "נקרא", "कहलाता है", "है", "था", "হল", "হলো", "คือ",                   // Arabic ... Thai
};

// How a secret reads or what it was set to, said between the word and its
// value ("goes", "is set to", "wurde geändert in", "fica"): these name
// what happens to a password as well ("het wachtwoord gaat verloren"), so
// they take only a value of a secret's shape.
constexpr std::string_view kIsShaped[] = {
    "goes", "goes like", "reads as", "is set to", "was set to", "has been set to", "is now set to",
    "was changed to", "has been changed to", "changed to", "became", "has become", "sounds like",
    "geht so", "wurde geändert in", "wurde geändert auf", "ist gesetzt auf", "wurde auf", "wird",
    "devient", "est devenu", "a été changé en", "se lit", "donne", "dice", "queda", "quedó", "se cambió a",
    "cambió a", "pasa a ser", "diz", "fica", "ficou", "passou a ser", "mudou para", "recita", "diventa",
    "è diventata", "è stata cambiata in", "gaat", "werd", "is veranderd in", "is gewijzigd in", "blir", "blev",
    "ble", "bliver", "ändrades till", "kuuluu", "zmieniono na", "zmienione na", "będzie", "bude", "звучит",
    "звучит как", "стал", "изменён на", "изменили на", "сменили на", "звучить", "буде", "змінено на",
    "θα είναι", "άλλαξε σε", "sună", "va fi", "a devenit", "jadi", "menjadi", "diganti jadi", "diubah menjadi",
    "đổi thành", "giờ là",
    // A language's "is" with the article it takes before a number ("est le
    // 583 920", "es el 4821"): another word after it is what the secret is.
    "est le", "est la", "es el", "es la", "é o", "é a", "è il", "è la",
};

// What a language says before the thing a secret belongs to ("for the
// router", "du wifi", "für das WLAN").
constexpr std::string_view kFor[] = {
    "for", "to", "of", "on", "at", "für", "fuer", "vom", "von", "zum", "zur", "des", "der", "de", "du", "d'",
    "pour", "del", "para", "do", "da", "di", "della", "dello", "per", "van", "voor", "för", "till", "til", "på",
    "dla", "k", "ke", "pro", "od", "z", "ze", "от", "для", "к", "из", "із", "від", "до", "για", "του", "της", "pentru", "la", "untuk",
    "buat", "dari", "của", "cho", "של", "का", "की", "के", "ya", "wa", "için", "auf", "sur", "en", "no", "na", "sul",
    "op", "in", "on the", "from", "برای", "از", "في", "على", "عن", "עבור", "בשביל", "za", "за", "për", "fyrir",
    "vir", "ar gyfer", "per a", "im", "am", "beim", "ins",
    // A preposition and an article written as one word ("fürs NAS", "au
    // bureau", "nel router", "pelo site", "al portátil"), in the languages
    // that contract them.
    "fürs", "für's", "ans", "aufs", "ums", "übers", "vors", "hinters", "unters", "au", "aux", "des",
    "al", "als", "dels", "pel", "pels", "allo", "alla", "ai", "agli", "alle", "dei", "degli", "delle", "nel",
    "nello", "nella", "nei", "negli", "nelle", "sullo", "sulla", "sui", "sugli", "sulle", "dal", "dallo",
    "dalla", "dai", "dagli", "dalle", "col", "coi", "pei", "ao", "aos", "à", "às", "dos", "das", "nos", "nas",
    "pelo", "pela", "pelos", "pelas", "num", "numa", "dum", "duma", "pro", "pra", "pros", "pras", "polo", "pola",
    "á", "ó", "voor de", "voor het", "van de", "van het", "in de", "op de",
    // Whose it is said as belonging or in a relative clause ("belonging to
    // the bank", "that I use for the bank", "الخاصة بالراوتر", "das ich
    // für den Router nutze").
    "belonging to", "that", "which", "das", "die", "que", "qui", "che", "dat", "som", "który", "która",
    "которым", "который", "которую", "الخاصة", "الخاص", "التي", "الذي", "yang", "mà", "जो"};

// What a language says of when a secret holds, beside its "is" or in its
// place ("heet tegenwoordig", "brzmi teraz", "ist jetzt", "теперь",
// "currently", "again", "from today").
constexpr std::string_view kNow[] = {
    "now", "currently", "still", "again", "from today", "from now on", "as of today", "starting today",
    "these days", "nowadays", "right now", "for now", "at the moment", "at present", "presently", "today",
    "jetzt", "nun", "derzeit", "aktuell", "momentan", "gerade", "noch", "immer noch", "wieder", "ab heute",
    "seit heute", "neuerdings", "inzwischen", "mittlerweile", "ab sofort",
    "maintenant", "désormais", "actuellement", "toujours", "encore", "à présent", "dorénavant",
    "depuis aujourd'hui", "à partir d'aujourd'hui", "aujourd'hui",
    "ahora", "actualmente", "todavía", "aún", "de nuevo", "otra vez", "desde hoy", "a partir de hoy", "ya",
    "agora", "atualmente", "ainda", "de novo", "a partir de hoje", "desde hoje", "hoje",
    "ora", "adesso", "attualmente", "ancora", "di nuovo", "da oggi", "ormai", "oggi",
    "nu", "tegenwoordig", "momenteel", "nog steeds", "nog", "weer", "opnieuw", "vanaf vandaag", "sinds kort",
    "voortaan", "inmiddels", "vandaag",
    "fortfarande", "igen", "numera", "från och med idag", "just nu", "idag", "nå", "stadig", "fortsatt",
    "igjen", "fra i dag", "i dag", "nyt", "nykyään", "edelleen", "taas", "tästä lähtien", "tällä hetkellä",
    "teraz", "obecnie", "nadal", "wciąż", "znowu", "ponownie", "od dziś", "od dzisiaj", "aktualnie",
    "teď", "nyní", "momentálně", "stále", "pořád", "znovu", "od dneška", "aktuálně",
    "теперь", "сейчас", "всё ещё", "все еще", "снова", "опять", "отныне", "по-прежнему", "пока",
    "на данный момент", "с сегодняшнего дня", "тепер", "зараз", "досі", "знову", "відтепер",
    "τώρα", "πλέον", "ακόμα", "ακόμη", "ξανά", "πάλι", "από σήμερα",
    "şimdi", "artık", "hâlâ", "hala", "yine", "bugünden itibaren", "most", "jelenleg", "még mindig",
    "ismét", "mostantól", "acum", "în prezent", "încă", "din nou", "de azi", "de astăzi",
    "sekarang", "kini", "masih", "lagi", "mulai hari ini", "bây giờ", "hiện giờ", "hiện nay", "vẫn", "vẫn còn",
    "sasa", "bado", "tena", "sada", "sad", "još uvijek", "ponovo", "сада", "још увек", "zdaj", "še vedno",
    "сега", "все още", "отново", "dabar", "vis dar", "tagad", "joprojām", "nüüd", "ikka veel", "nú", "enn",
    "tani", "ende", "ახლა", "հիմա", "nawr", "yn awr", "nou", "steeds", "ara", "encara", "agora",
    "الآن", "حاليا", "حالياً", "لا تزال", "لا يزال", "مجددا", "من اليوم", "اکنون", "الان", "هنوز",
    "اب", "ابھی", "עכשיו", "כעת", "עדיין", "שוב", "מהיום", "अब", "अभी", "फिर से", "এখন", "ตอนนี้",
    "ยังคง"};

// What a language says to set one thing against another said before it
// ("the PIN is 5519, the gate code instead 1402", "il codice del cancello
// invece"), which may stand between a code's word and its digits.
constexpr std::string_view kContrast[] = {
    "instead", "though", "however", "meanwhile", "on the other hand", "by contrast", "in turn",
    "dagegen", "hingegen", "stattdessen", "wiederum", "jedoch", "dafür",
    "par contre", "en revanche", "quant à lui", "cependant", "toutefois",
    "en cambio", "por su parte", "sin embargo", "por otro lado",
    "por sua vez", "porém", "no entanto", "em compensação", "por outro lado",
    "invece", "però", "tuttavia", "d'altra parte", "a sua volta",
    "daarentegen", "echter", "dan weer",
    "däremot", "dock", "istället", "i stället", "derimot", "derimod", "sen sijaan",
    "natomiast", "zaś", "za to", "z kolei", "jednak",
    "зато", "однако", "в свою очередь", "натомість", "проте",
    "όμως", "αντίθετα", "ise", "buna karşılık", "ellenben", "viszont", "naopak", "zase", "în schimb",
    "sebaliknya", "còn", "thì"};

// What a language says of a secret right after its word, before what it
// is for or its join ("kata sandi baru untuk email", "mot de passe actuel
// du wifi", "contraseña nueva:"): new, old, current, temporary, default.
constexpr std::string_view kAfterWord[] = {
    "new", "old", "current", "temporary", "temp", "default", "actual", "real", "main", "master",
    "neu", "neue", "neues", "neuer", "alt", "alte", "altes", "aktuell", "aktuelle", "aktuelles", "temporäre",
    "nouveau", "nouvel", "nouvelle", "ancien", "ancienne", "actuel", "actuelle", "provisoire", "temporaire",
    "par défaut", "nueva", "nuevo", "actual", "antigua", "antiguo", "vieja", "viejo", "temporal", "provisional",
    "nova", "novo", "atual", "antiga", "antigo", "provisória", "provisório", "temporária", "padrão",
    "nuova", "nuovo", "attuale", "vecchia", "vecchio", "temporanea", "temporaneo", "provvisoria",
    "nieuw", "nieuwe", "oude", "huidige", "tijdelijke", "nya", "nytt", "gamla", "nuvarande", "tillfälliga",
    "nye", "gamle", "nuværende", "nåværende", "midlertidige", "uusi", "vanha", "nykyinen", "väliaikainen",
    "nowe", "nowy", "stare", "aktualne", "tymczasowe", "nové", "nový", "staré", "aktuální", "dočasné",
    "новый", "старый", "текущий", "временный", "новий", "старий", "поточний", "тимчасовий",
    "νέος", "νέο", "παλιός", "παλιό", "τρέχων", "προσωρινός", "yeni", "eski", "geçerli", "mevcut", "geçici",
    "új", "régi", "jelenlegi", "ideiglenes", "nouă", "noua", "vechea", "actuală", "temporară",
    "baru", "baharu", "lama", "sekarang", "sementara", "mới", "cũ", "hiện tại", "tạm thời", "mpya", "jipya",
    "ya zamani",
    "الجديدة", "الجديد", "القديمة", "القديم", "الحالية", "الحالي", "المؤقتة", "جدید", "فعلی", "موقت",
    "החדשה", "החדש", "הישנה", "הנוכחית", "הזמנית", "חדשה", "חדש", "נוכחית", "नया", "नई", "पुराना", "ใหม่", "เดิม"};

// What a language says of the secret a new one replaced, after the new
// one's value ("(the old one was Rioja_2023!)", "vorher: Kx9!"), before
// its join.
constexpr std::string_view kFormer[] = {
    "the old one", "the old", "old one", "old", "the previous one", "the previous", "previous", "the former one",
    "before", "das alte", "der alte", "die alte", "das vorherige", "der vorherige", "vorher", "früher", "bisher",
    "l'ancien", "l'ancienne", "l'ancien code", "l'ancien mot de passe", "le précédent", "la précédente", "avant",
    "la antigua", "el antiguo", "la anterior", "el anterior", "la vieja", "el viejo", "antes",
    "a antiga", "o antigo", "a anterior", "o anterior", "a velha", "la vecchia", "il vecchio", "la precedente",
    "il precedente", "prima", "l'antiga", "l'antic", "abans", "het oude", "de oude", "het vorige", "de vorige",
    "eerder", "den gamla", "det gamla", "den gamle", "det gamle", "tidligere", "tidigare", "vanha", "aiempi",
    "stare", "stary", "stara", "poprzednie", "poprzedni", "poprzednia", "wcześniej", "staré", "původní",
    "старый", "старый был", "прежний", "предыдущий", "раньше", "старий", "попередній", "раніше",
    "ο παλιός", "το παλιό", "eskisi", "eski", "önceki", "a régi", "régi", "cea veche", "vechea", "yang lama",
    "cái cũ", "mật khẩu cũ"};
// Its join: a past "was" or "is", or a sign.
constexpr std::string_view kFormerIs[] = {
    "was", "is", "used to be", "war", "ist", "lautete", "hieß", "était", "c'était", "est", "era", "fue", "es",
    "foi", "é", "è", "var", "oli", "było", "był", "była", "to", "bylo", "byl", "был", "была", "было", "був",
    "було", "ήταν", "idi", "ydi", "volt", "adalah", "là"};
// Prepositions written as a prefix of the thing's word ("للبريد", "לאינטרנט":
// for the mail, for the internet).
constexpr std::string_view kForPrefixes[] = {"لل", "لـ", "ل", "بال", "بـ", "ب", "ל", "ב",
                                             // An article or a preposition elided before a vowel ("dell'ufficio",
                                             // "de l'alarme", "d'accès").
                                             "d'", "d’", "l'", "l’", "dell'", "dell’", "all'", "all’", "nell'",
                                             "nell’", "sull'", "sull’", "dall'", "dall’", "de l'", "de l’", "pel'"};

// What a language says after the word to ask for it ("पासवर्ड क्या है?",
// "şifre nedir?", "mật khẩu là gì?", "密码是什么？"), before the question mark.
constexpr std::string_view kAsked[] = {
    "क्या है", "क्या हैं", "कौन सा है", "बताओ", "کیا ہے", "کیا ہیں", "چیست", "چیه", "কী", "কি", "কী হবে", "என்ன",
    "ఏమిటి", "nedir", "ne", "neydi", "là gì", "là bao nhiêu", "là gì vậy", "apa", "berapa", "apa ya", "ni nini",
    "nini", "ποιος είναι", "ποιο είναι", "mikä", "hangi", "是什么", "是多少", "是啥", "多少",
    "呢", "は何", "は何ですか", "はなに", "って何", "は", "뭐야", "가 뭐야", "는 뭐야", "이 뭐야", "뭐예요", "는요",
    "คืออะไร", "อะไร"};

// The words that name a part of a secret given in parts ("first half of
// the password", "root pw, second half:", "primera parte de la clave"); "<n>"
// stands for a count.
constexpr std::string_view kParts[] = {
    "first half", "second half", "other half", "last half", "1st half", "2nd half", "half", "first part",
    "second part", "last part", "third part", "part <n>", "part one", "part two", "part three", "the rest",
    "rest", "the remainder", "remainder",
    "часть <n>", "deel <n>", "część <n>", "osa <n>", "osio <n>", "μέρος <n>",
    "first <n> characters", "last <n> characters", "first <n> chars", "last <n> chars", "first <n> letters",
    "last <n> letters", "first <n> digits", "last <n> digits",
    "erste hälfte", "zweite hälfte", "andere hälfte", "erster teil", "zweiter teil", "teil <n>",
    "ersten <n> zeichen", "letzten <n> zeichen", "première moitié", "deuxième moitié", "seconde moitié",
    "première partie", "deuxième partie", "seconde partie", "partie <n>",
    "<n> premiers caractères", "<n> derniers caractères", "primera mitad", "segunda mitad", "primera parte",
    "segunda parte", "tercera parte", "parte <n>", "primeros <n> caracteres", "últimos <n> caracteres",
    "primeira metade", "segunda metade", "primeira parte", "prima metà", "seconda metà", "prima parte",
    "seconda parte", "eerste helft", "tweede helft", "eerste deel", "tweede deel", "första halvan",
    "andra halvan", "första delen", "andra delen", "første halvdel", "anden halvdel", "andre halvdel",
    "ensimmäinen puolisko", "toinen puolisko", "pierwsza połowa", "druga połowa", "pierwsza część",
    "druga część", "první polovina", "druhá polovina", "první část", "druhá část", "первая половина",
    "вторая половина", "первая часть", "вторая часть", "перша половина", "друга половина", "перша частина",
    "друга частина", "πρώτο μισό", "δεύτερο μισό", "ilk yarısı", "ikinci yarısı", "ilk kısmı", "ikinci kısmı",
    "első fele", "második fele", "prima jumătate", "a doua jumătate", "bagian pertama", "bagian kedua",
    "separuh pertama", "nửa đầu", "nửa sau", "phần đầu", "phần sau", "الجزء الأول", "الجزء الثاني",
    "النصف الأول", "النصف الثاني", "החצי הראשון", "החצי השני", "पहला हिस्सा", "दूसरा हिस्सा", "पहला भाग",
    "दूसरा भाग", "前半", "後半", "前半部分", "后半", "后半部分", "前一半", "后一半", "앞부분", "뒷부분", "앞자리",
    "뒷자리",
    // The last part, a piece, and the parts of more languages.
    "first piece", "second piece", "last piece", "final part", "end part", "letzter teil", "letzte hälfte",
    "der rest", "le reste", "el resto", "o resto", "il resto", "de rest", "resten", "reszta", "zbytek",
    "остальное", "остаток", "το υπόλοιπο", "geri kalanı", "sisanya", "phần còn lại", "الباقي", "השאר",
    "erstes stück", "zweites stück", "letztes stück", "dernière partie", "dernier morceau", "premier morceau",
    "deuxième morceau", "última parte", "último trozo", "primer trozo", "segundo trozo", "ultima parte",
    "laatste deel", "sista delen", "första del", "andra del", "sista del", "første del", "anden del",
    "andre del", "sidste del", "siste del", "ensimmäinen osa", "toinen osa", "viimeinen osa", "ostatnia część",
    "poslední část", "последняя часть", "остання частина", "πρώτο μέρος", "δεύτερο μέρος", "τελευταίο μέρος",
    "ilk kısım", "ikinci kısım", "son kısım", "son kısmı", "első rész", "második rész", "utolsó rész",
    "a doua parte", "bagian terakhir", "bahagian pertama", "bahagian kedua", "bahagian akhir", "phần cuối",
    "phần một", "phần hai", "meitat", "primera meitat", "segona meitat", "primera part", "segona part", "sehemu ya kwanza", "sehemu ya pili", "sehemu ya tatu", "sehemu ya mwisho",
    "nusu ya kwanza", "nusu ya pili", "unang bahagi", "ikalawang bahagi", "huling bahagi", "الجزء الأخير",
    "النصف الآخر", "بخش اول", "بخش دوم", "قسمت اول", "قسمت دوم", "החלק הראשון", "החלק השני", "החלק האחרון",
    "आखिरी हिस्सा", "अंतिम भाग", "第一部分", "第二部分", "最后部分", "后一部分", "最初の部分", "残り", "첫 부분",
    "두 번째 부분", "나머지", "ส่วนแรก", "ส่วนที่สอง", "ส่วนหลัง",
    // The rest said with where it goes ("der Rest kommt direkt dahinter:",
    // "le reste vient juste après :").
    "der rest kommt dahinter", "der rest kommt direkt dahinter", "der rest kommt danach", "der rest kommt hinten dran",
    "rest kommt dahinter", "rest kommt direkt dahinter", "le reste vient après", "le reste vient juste après",
    "le reste vient ensuite", "el resto va detrás", "el resto va justo detrás", "el resto va después",
    "el resto viene después", "o resto vem depois", "o resto vem logo depois", "il resto viene dopo",
    "il resto va subito dopo", "de rest komt erachter", "de rest komt er direct achter", "de rest komt daarna",
    // The rest, or where the part goes ("Rest:", "hinten anhängen:", "à la
    // fin :").
    "rest", "append", "add at the end", "at the end", "hinten anhängen", "anhängen", "dranhängen", "am ende",
    "à la fin", "à ajouter", "al final", "alla fine", "no final", "aan het eind", "achteraan", "på slutet",
    "på slutten", "til sidst", "na końcu", "на конце", "в конце", "в кінці", "sonuna", "ở cuối"};

// What a language says of the way a secret begins or ends, the part's
// value after it ("begins with Kfq82", "και τελειώνει σε Lmz90").
constexpr std::string_view kBeginsEnds[] = {
    "begins with", "starts with", "ends with", "ends in", "finishes with", "beginnt mit", "fängt mit",
    "endet mit", "endet auf", "hört mit", "commence par", "se termine par", "finit par", "empieza con",
    "empieza por", "comienza con", "comienza por", "termina en", "termina con", "acaba en", "acaba con",
    "começa com", "começa por", "termina com", "termina em", "acaba em", "inizia con", "inizia per",
    "comincia con", "comincia per", "finisce con", "finisce in", "finisce per", "begint met", "eindigt op",
    "eindigt met", "börjar med", "slutar med", "slutar på", "begynder med", "starter med", "slutter med",
    "ender med", "ender på", "begynner med", "zaczyna się od", "zaczyna się na", "kończy się na",
    "začíná na", "začíná", "končí na", "končí", "začína na", "začína", "končí sa na", "alkaa", "loppuu", "päättyy", "начинается с", "начинается на", "заканчивается на", "кончается на",
    "починається з", "починається на", "закінчується на", "αρχίζει με", "ξεκινά με", "ξεκινάει με",
    "αρχίζει από", "τελειώνει σε", "τελειώνει με", "λήγει σε", "începe cu", "se termină cu", "se termină în",
    "diawali dengan", "dimulai dengan", "berawal dengan", "diakhiri dengan", "berakhir dengan", "bermula dengan",
    "bắt đầu bằng", "kết thúc bằng", "inaanza na", "inaishia na", "inamalizika na", "nagsisimula sa",
    "nagtatapos sa", "يبدأ بـ", "يبدأ ب", "تبدأ بـ", "تبدأ ب", "ينتهي بـ", "ينتهي ب", "تنتهي بـ", "تنتهي ب",
    "מתחיל ב", "מתחילה ב", "נגמר ב", "נגמרת ב", "מסתיים ב", "מסתיימת ב",
    // How it goes on after the part given before ("continues with",
    // "geht weiter mit", "prosigue con").
    "continues with", "goes on with", "then comes", "geht weiter mit", "weiter mit", "continue par", "continue avec",
    "se poursuit par", "continúa con", "sigue con", "prosigue con", "continua com", "segue com", "continua con",
    "prosegue con", "gaat verder met", "fortsätter med", "fortsætter med", "fortsetter med", "jatkuu", "dalej jest",
    "pokračuje", "продолжается на", "продолжается", "далее", "продовжується", "συνεχίζει με", "continuă cu",
    "dilanjutkan dengan", "tiếp theo là", "يستمر بـ", "ממשיך ב"};

// Words that tell what a secret's part is like rather than what it is
// ("begins with a capital", "endet auf Sonderzeichen").
constexpr std::string_view kShapeWords[] = {
    "capital", "capitals", "uppercase", "lowercase", "upper", "lower", "letter", "number", "symbol", "special",
    "word", "vowel", "consonant", "space", "hash", "digit", "großbuchstaben", "großbuchstabe", "kleinbuchstaben",
    "kleinbuchstabe", "buchstabe", "buchstaben", "zahl", "zahlen", "ziffer", "sonderzeichen", "majuscule",
    "majuscules", "minuscule", "minuscules", "lettre", "lettres", "chiffre", "symbole", "mayúscula", "mayúsculas",
    "minúscula", "minúsculas", "letra", "letras", "número", "números", "símbolo", "maiúscula", "maiúsculas",
    "minúscula", "maiuscola", "maiuscole", "minuscola", "minuscole", "lettera", "lettere", "numero", "numeri",
    "cifra", "simbolo", "hoofdletter", "hoofdletters", "kleine", "cijfer", "cijfers", "bokstav", "versal",
    "siffra", "siffror", "tal", "wielka", "wielkiej", "litera", "literą", "cyfra", "cyfrą", "cyfry", "заглавной",
    "буква", "буквы", "буквой", "цифра", "цифры", "цифрой", "κεφαλαίο", "γράμμα", "αριθμό", "rakam", "harf"};

// What a language says of a code that opens, unlocks or disarms something,
// with no code word: the words before the code ("opens with", "se abre
// con"), and in some languages after it ("geht mit ... auf", "... で開く").
// "<x>" stands for what is opened ("unlock the phone with").
struct Opens {
  std::string_view before, after;
};
constexpr Opens kOpens[] = {
    // English
    {"opens with", ""}, {"unlocks with", ""}, {"disarms with", ""}, {"opens using", ""}, {"unlocks using", ""},
    {"is opened with", ""}, {"is unlocked with", ""}, {"opens by entering", ""}, {"opens by typing", ""},
    {"open <x> with", ""}, {"unlock <x> with", ""}, {"disarm <x> with", ""}, {"arm <x> with", ""},
    {"open <x> using", ""}, {"unlock <x> using", ""}, {"disarm <x> using", ""}, {"unlock <x> use", ""},
    {"open <x> use", ""}, {"disarm <x> use", ""}, {"unlock <x> enter", ""}, {"open <x> enter", ""},
    {"disarm <x> enter", ""}, {"unlock <x> type", ""}, {"open <x> type", ""}, {"disarm <x> type", ""},
    {"open <x> dial", ""}, {"open <x> punch in", ""}, {"disarm <x> punch in", ""}, {"disarm <x> press", ""},
    {"unlock <x> by entering", ""}, {"open <x> by entering", ""}, {"disarm <x> by entering", ""},
    {"can be opened with", ""}, {"gets opened with", ""}, {"can be unlocked with", ""}, {"open with", ""},
    {"open it with", ""}, {"opens by turning", ""}, {"to open:", ""}, {"to unlock:", ""}, {"to get in:", ""},
    {"para abrir:", ""}, {"para entrar:", ""}, {"pour ouvrir:", ""}, {"pour entrer:", ""}, {"zum öffnen:", ""},
    {"per aprire:", ""}, {"per entrare:", ""}, {"om te openen:", ""}, {"för att öppna:", ""},
    {"чтобы открыть:", ""}, {"чтобы войти:", ""}, {"aby otworzyć:", ""}, {"untuk membuka:", ""},
    {"se abre girando", ""}, {"открывается комбинацией", ""}, {"s'ouvre en tournant", ""},
    // What to do to open it, before a colon and the code ("to open the
    // garage door: 8264", "Para abrir el portón: 8264").
    {"to open <x>:", ""}, {"to unlock <x>:", ""}, {"to disarm <x>:", ""}, {"to get into <x>:", ""},
    {"um <x> zu öffnen:", ""}, {"um <x> aufzuschließen:", ""}, {"um <x> zu entsperren:", ""},
    {"zum öffnen <x>:", ""}, {"pour ouvrir <x>:", ""}, {"pour déverrouiller <x>:", ""},
    {"pour désactiver <x>:", ""}, {"para abrir <x>:", ""}, {"para desbloquear <x>:", ""},
    {"para desactivar <x>:", ""}, {"para destrancar <x>:", ""}, {"para desativar <x>:", ""},
    {"per aprire <x>:", ""}, {"per sbloccare <x>:", ""}, {"per disattivare <x>:", ""},
    {"om <x> te openen:", ""}, {"om <x> te ontgrendelen:", ""}, {"för att öppna <x>:", ""},
    {"för att låsa upp <x>:", ""}, {"for at åbne <x>:", ""}, {"for å åpne <x>:", ""},
    {"for å låse opp <x>:", ""}, {"aby otworzyć <x>:", ""}, {"żeby otworzyć <x>:", ""},
    {"by otworzyć <x>:", ""}, {"pro otevření <x>:", ""}, {"k otevření <x>:", ""},
    {"чтобы открыть <x>:", ""}, {"для открытия <x>:", ""}, {"щоб відкрити <x>:", ""},
    {"для відкриття <x>:", ""}, {"για να ανοίξεις <x>:", ""}, {"για να ανοίξει <x>:", ""},
    {"açmak için:", ""}, {"kinyitásához:", ""}, {"nyitásához:", ""}, {"pentru a deschide <x>:", ""},
    {"untuk membuka <x>:", ""}, {"để mở <x>:", ""}, {"kufungua <x>:", ""}, {"لفتح <x>:", ""},
    {"כדי לפתוח את <x>:", ""}, {"לפתיחת <x>:", ""}, {"खोलने के लिए:", ""},
    // German
    {"geht mit", "auf"}, {"geht nur mit", "auf"}, {"mit", "öffnen"}, {"mit", "aufmachen"}, {"mit", "entsperren"},
    {"wird mit", "geöffnet"}, {"wird mit", "entsperrt"}, {"kann mit", "geöffnet werden"}, {"öffnet man mit", ""},
    {"wird geöffnet mit", ""}, {"lässt sich öffnen mit", ""},
    {"öffnet mit", ""}, {"öffnet sich mit", ""}, {"entsperrt mit", ""}, {"entriegelt mit", ""},
    {"öffnen mit", ""}, {"entsperren mit", ""}, {"lässt sich mit", "öffnen"}, {"lässt sich mit", "entsperren"},
    {"deaktiviert mit", ""}, {"schaltet mit", "ab"}, {"schaltet man mit", "ab"},
    // French
    {"s'ouvre avec", ""}, {"s’ouvre avec", ""}, {"se déverrouille avec", ""}, {"ouvre avec", ""},
    {"ouvrir avec", ""}, {"déverrouiller avec", ""}, {"se désactive avec", ""}, {"désactiver <x> avec", ""},
    {"ouvrir <x> avec", ""}, {"s'ouvre en tapant", ""}, {"s’ouvre en tapant", ""}, {"est ouvert avec", ""},
    {"est ouverte avec", ""}, {"on ouvre avec", ""}, {"on l'ouvre avec", ""}, {"s'ouvre grâce au", ""},
    {"s'ouvre en composant", ""},
    // Spanish
    {"se abre con", ""}, {"abre con", ""}, {"se desbloquea con", ""}, {"desbloquea con", ""},
    {"abrir con", ""}, {"se desactiva con", ""}, {"desactivar <x> con", ""}, {"abrir <x> con", ""},
    {"se abre marcando", ""}, {"se abre tecleando", ""}, {"se abre introduciendo", ""},
    {"se desbloquea marcando", ""}, {"es abierto con", ""}, {"es abierta con", ""},
    // Portuguese
    {"abre com", ""}, {"se abre com", ""}, {"abre-se com", ""}, {"desbloqueia com", ""},
    {"destranca com", ""}, {"desativa com", ""}, {"abrir <x> com", ""}, {"é aberto com", ""},
    {"é aberta com", ""}, {"abre-se digitando", ""}, {"se abre digitando", ""},
    // Italian
    {"si apre con", ""}, {"apre con", ""}, {"si sblocca con", ""}, {"sblocca con", ""},
    {"si disattiva con", ""}, {"aprire <x> con", ""}, {"si apre digitando", ""}, {"viene aperto con", ""},
    {"viene aperta con", ""}, {"si apre inserendo", ""},
    // Dutch
    {"gaat open met", ""}, {"opent met", ""}, {"open met", ""}, {"ontgrendelt met", ""},
    {"ontgrendelen met", ""}, {"gaat met", "open"}, {"wordt geopend met", ""}, {"open je met", ""},
    // Swedish, Danish, Norwegian
    {"öppnas med", ""}, {"låses upp med", ""}, {"öppna med", ""}, {"åbnes med", ""}, {"låses op med", ""},
    {"åpnes med", ""}, {"låses opp med", ""}, {"öppnar man med", ""}, {"går att öppna med", ""},
    {"låser man upp med", ""}, {"åbner man med", ""}, {"kan åbnes med", ""}, {"åpner man med", ""},
    {"kan åpnes med", ""},
    // Finnish
    {"aukeaa koodilla", ""}, {"avautuu koodilla", ""}, {"avataan koodilla", ""}, {"aukeaa", ""},
    {"avautuu", ""},
    // Polish, Czech
    {"otwiera się kodem", ""}, {"otwiera się", ""}, {"otwierasz kodem", ""}, {"odblokowuje się kodem", ""},
    {"otworzysz kodem", ""}, {"otwiera się za pomocą", ""}, {"se otevírá kódem", ""}, {"otevírá se kódem", ""}, {"otevřeš kódem", ""}, {"odemyká se kódem", ""},
    // Russian, Ukrainian
    {"открывается кодом", ""}, {"открывается", ""}, {"открыть кодом", ""}, {"снимается с охраны кодом", ""},
    {"відкривається кодом", ""}, {"открывается с помощью", ""}, {"ανοίγει πληκτρολογώντας", ""},
    {"se deschide tastând", ""}, {"відкривається", ""}, {"открываются кодом", ""}, {"открываются", ""},
    {"відкриваються кодом", ""}, {"відкриваються", ""}, {"відчиняється кодом", ""}, {"відчиняється", ""},
    {"відчиняються кодом", ""}, {"відчиняються", ""}, {"відмикається кодом", ""}, {"відмикається", ""},
    // Greek, Turkish, Romanian
    {"ανοίγει με", ""}, {"ξεκλειδώνει με", ""}, {"", "ile açılır"}, {"", "ile açılıyor"},
    {"", "ile kilidi açılır"}, {"se deschide cu", ""}, {"deschide cu", ""}, {"se deblochează cu", ""},
    // Indonesian, Malay, Vietnamese, Swahili
    {"dibuka dengan", ""}, {"terbuka dengan", ""}, {"buka dengan", ""}, {"buka pakai", ""},
    {"mở bằng", ""}, {"mở khóa bằng", ""}, {"inafunguliwa kwa", ""}, {"fungua kwa", ""},
    // Arabic, Persian, Hebrew
    {"يفتح بـ", ""}, {"يفتح ب", ""}, {"تفتح بـ", ""}, {"تفتح ب", ""}, {"يفتح بالرمز", ""}, {"يفتح بالرقم", ""},
    {"با", "باز"}, {"נפתח עם", ""}, {"נפתחת עם", ""}, {"נפתח בקוד", ""}, {"פותחים עם", ""},
    {"פותחים בקוד", ""},
    // Hindi, Urdu, Bengali
    {"", "से खुलता"}, {"", "से खुलती"}, {"", "से खुलेगा"}, {"", "سے کھلتا"}, {"", "سے کھلتی"},
    {"", "দিয়ে খোলে"},
    // Chinese, Japanese, Korean, Thai
    {"用", "打开"}, {"用", "开"}, {"用", "解锁"}, {"用", "開"}, {"", "で開"}, {"", "で開錠"}, {"", "で解錠"},
    {"", "で解除"}, {"", "で開け"}, {"", "로 열"}, {"", "으로 열"}, {"", "로 잠금"}, {"เปิดด้วย", ""},
    {"開けるには", ""}, {"開けるときは", ""}, {"解錠するには", ""}, {"要打开", ""}, {"열려면", ""}, {"여는 법", ""},
    {"ถ้าจะเปิด", ""},
};

// What a code opens, named with no code word ("the locker at the gym,
// press 6042", "candado de la bici: siete cero cuatro dos"): door, gate,
// locker, safe, padlock, bike lock, alarm, garage, keypad, key box. The
// glued ones are of scripts without spaces.
constexpr std::string_view kLockNouns[] = {
    "door", "front door", "back door", "gate", "locker", "safe", "padlock", "bike lock", "lock", "alarm", "garage",
    "keypad", "key box", "keybox", "lockbox", "key safe", "intercom", "storage unit", "shed",
    // A building's mailbox or parcel box, opened by a code too.
    "mailbox", "letterbox", "parcel box", "parcel locker", "briefkasten", "paketkasten", "paketbox",
    "boîte aux lettres", "boîte à lettres", "buzón", "caixa de correio", "cassetta della posta", "brievenbus",
    "pakketkluis", "postlåda", "postlådan", "postkasse", "postkassen", "skrzynka pocztowa", "skrzynki pocztowej",
    "почтовый ящик", "поштова скринька", "posta kutusu", "صندوق البريد", "תיבת הדואר", "תיבת דואר",
    "tür", "haustür", "wohnungstür", "kellertür", "gartentor", "garagentor", "hoftor", "einfahrt", "pforte", "spind", "schließfach",
    "tresor", "vorhängeschloss", "fahrradschloss", "schloss", "alarmanlage", "garage", "tastenfeld",
    "schlüsselkasten", "schlüsseltresor", "schlüsselbox",
    "porte", "portail", "casier", "coffre", "coffre-fort", "cadenas", "antivol", "alarme", "boîte à clés",
    "puerta", "portal", "portón", "verja", "taquilla", "casillero", "caja fuerte", "candado", "alarma", "garaje", "cerradura",
    "caja de llaves", "caja de seguridad", "cajetín",
    "portão", "armário", "cacifo", "cofre", "cadeado", "alarme", "garagem", "fechadura",
    "portone", "cancello", "armadietto", "cassaforte", "lucchetto", "allarme", "serratura", "tastierino",
    "cassetta", "cassetta delle chiavi", "cassetta di sicurezza", "caixa de chaves",
    "deur", "voordeur", "poort", "hek", "kluisje", "kluis", "hangslot", "fietsslot", "sleutelkastje",
    // A garden's shed, locked or alarmed on its own.
    "schuur", "tuinhuis", "schuppen", "gartenhaus", "cabanon", "cobertizo", "capanno",
    "dörr", "dörren", "porten", "grind", "grinden", "skåp", "skåpet", "kassaskåp", "hänglås", "cykellås", "larm",
    "larmet", "garaget", "förråd", "förrådet", "dør", "døren", "døra", "skab", "skabet", "skap", "skapet",
    "boks", "boksen", "hængelås", "hengelås", "sykkellås", "alarmen", "garasje",
    "ovi", "portti", "kaappi", "kassakaappi", "riippulukko", "lukko", "hälytin", "autotalli",
    "drzwi", "brama", "bramka", "szafka", "sejf", "kłódka", "zamek", "garaż", "dveře", "brána", "skříňka", "trezor",
    "zámek", "garáž", "alarmu", "bramy", "sejfu", "szafki", "domofonu",
    "дверь", "двери", "ворота", "калитка", "калитку", "шкафчик", "сейф", "замок", "сигнализация", "сигнализацию",
    "сигнализации", "гараж", "домофон", "подъезд", "під'їзд", "підʼїзд", "двері", "шафка", "шафку", "сигналізація", "сигналізацію",
    "πόρτα", "καγκελόπορτα", "ντουλάπι", "χρηματοκιβώτιο", "λουκέτο", "συναγερμός", "γκαράζ",
    "πόρτας", "καγκελόπορτας", "ντουλαπιού", "χρηματοκιβωτίου", "λουκέτου", "συναγερμό", "συναγερμού",
    "kapı", "kapısı", "kapının", "dolap", "dolabı", "asma kilit", "kilit", "kilidi", "garaj", "garajı",
    "ajtó", "kapu", "szekrény", "széf", "lakat", "zár", "riasztó", "garázs",
    "ușa", "ușă", "poarta", "poartă", "dulap", "seif", "lacăt", "alarma", "alarmă",
    "pintu", "gerbang", "loker", "brankas", "gembok", "garasi",
    "cửa", "cổng", "tủ đồ", "két sắt", "ổ khóa", "khóa xe", "báo động",
    "الباب", "باب", "البوابة", "بوابة", "الخزنة", "خزنة", "القفل", "قفل", "الخزانة", "الإنذار", "المرآب", "الكراج",
    "הדלת", "דלת", "השער", "שער", "הלוקר", "לוקר", "הכספת", "כספת", "המנעול", "מנעול", "האזעקה",
    "दरवाज़ा", "दरवाजा", "दरवाज़े", "दरवाजे", "गेट", "लॉकर", "तिजोरी", "ताला", "ताले", "अलार्म", "गैरेज", "लॉक",
    "자물쇠", "사물함", "금고", "현관문", "대문", "차고", "도어락"};
constexpr std::string_view kGluedLockNouns[] = {
    "ประตู", "ตู้ล็อกเกอร์", "ล็อกเกอร์", "ตู้เซฟ", "แม่กุญแจ", "กุญแจ", "ตู้",
    "门", "大门", "储物柜", "柜子", "保险箱", "保险柜", "挂锁", "密码锁", "车锁", "门锁",
    "ドア", "門", "ロッカー", "金庫", "南京錠", "ダイヤル錠", "キーボックス", "玄関", "鍵", "ゲート", "オートロック",
    "门禁", "門禁",
    // A building's parcel box, opened by a code its courier is given.
    "宅配ボックス", "宅配ロッカー", "快递柜", "快遞櫃", "택배함"};

// What a language says to press, enter or dial a code.
constexpr std::string_view kPressVerbs[] = {
    "press", "enter", "dial", "punch in", "key in", "input", "type", "type in", "tap", "tap in",
    "drücken", "drück", "drücke", "eingeben", "gib", "tippen", "tippe", "tipp", "wählen", "wähle",
    "appuyer sur", "appuie sur", "appuyez sur", "taper", "tape", "tapez", "composer", "compose", "composez",
    "entrer", "entrez", "saisir", "saisissez",
    "pulsar", "pulsa", "marcar", "marca", "marque", "teclear", "teclea", "introducir", "introduce", "ingresa",
    "ingresar", "digitar", "digite", "digita", "inserir", "insira", "apertar", "aperte",
    // Said to whoever will key it in ("you type 6283 then #").
    "tippst", "drückst", "gibst", "tapes", "composes", "marcas", "pulsas", "tecleas", "digitas", "digiti",
    "premere", "premi", "digitare", "comporre", "componi", "inserire", "inserisci",
    "intoetsen", "toets", "druk", "drukken", "invoeren", "voer", "tryck", "trycka", "slå", "ange", "knappa in",
    "tryk", "tast", "trykk", "indtast", "paina", "näppäile", "syötä",
    "wpisz", "wprowadź", "naciśnij", "wybierz", "zadej", "zadejte", "stiskni", "stiskněte",
    "введите", "введи", "набери", "наберите", "нажми", "нажмите", "введіть", "наберіть", "натисніть",
    "πάτα", "πατήστε", "πληκτρολόγησε", "πληκτρολογήστε", "πληκτρολογείς", "πληκτρολογείτε", "πατάς", "πατάτε",
    "βάζεις", "βάλε", "βάλτε", "tuşla", "tuşlayın", "gir", "bas", "üsd be", "írd be", "nyomd be",
    "tastează", "introdu", "apasă", "tekan", "masukkan", "ketik", "bấm", "nhập", "ấn",
    "اضغط", "أدخل", "ادخل", "הקש", "הקישו", "הזן", "הזינו", "दबाएं", "दबाओ", "डालें", "डालो", "입력", "누르고", "눌러"};
constexpr std::string_view kGluedPressVerbs[] = {"กด", "ใส่", "ป้อน", "按", "输入", "輸入", "を押", "を入力", "押して", "入力"};

// What a language says after a code that opens its lock ("5#2917-tel
// nyílik", "1234 opens it").
constexpr std::string_view kOpensAfter[] = {
    "nyílik", "nyitható", "nyitja", "opens", "öffnet", "s'ouvre", "se abre", "abre", "apre", "si apre", "åpnes",
    "öppnas", "åbnes", "otwiera", "открывает", "открывается", "açılır", "açar", "mở", "deschide", "membuka"};

// What a language says to open, unlock, disarm or switch off what a code
// opens ("het alarm uitschakelen met 7391", "unlock it with 4821"), before
// the word for "with" and the code.
constexpr std::string_view kOpenVerbs[] = {
    "open", "opens", "opened", "opening", "unlock", "unlocks", "unlocked", "disarm", "disarms", "disarmed", "arm",
    "arms", "deactivate", "deactivates", "deactivated", "switch off", "switches off", "turn off", "turns off",
    "shut off", "unlatch", "get in", "get into", "let yourself in",
    "öffnen", "öffnet", "öffne", "öffnest", "aufmachen", "macht auf", "mach auf", "aufschließen", "schließt auf",
    "schließ auf", "aufsperren", "sperrt auf", "entsperren", "entsperrt", "entriegeln", "entriegelt", "ausschalten",
    "schaltet aus", "schalte aus", "abschalten", "deaktivieren", "deaktiviert", "unscharf schalten", "scharf schalten",
    "geht auf", "reinkommen", "kommst rein", "kommt man rein", "reinzukommen", "hineinzukommen", "zu öffnen",
    "aufzumachen", "aufzuschließen", "aufzusperren", "auszuschalten", "abzuschalten", "zu entsperren", "zu deaktivieren",
    "uit te zetten", "uit te schakelen", "open te maken", "te openen", "te ontgrendelen", "binnen te komen",
    "openen", "opent", "ontgrendelen", "ontgrendelt", "uitschakelen", "schakel uit", "schakelt uit", "uitzetten",
    "zet uit", "deactiveren", "openmaken", "maak open", "binnenkomen", "kom je binnen", "gaat open",
    "ouvrir", "ouvre", "ouvrez", "déverrouiller", "déverrouille", "déverrouillez", "désactiver", "désactive",
    "désactivez", "désarmer", "désarme", "désarmez", "couper", "coupe", "coupez", "éteindre", "entrer", "entre",
    "abrir", "abre", "abra", "desbloquear", "desbloquea", "desactivar", "desactiva", "desarmar", "desarma", "apagar",
    "apaga", "entrar", "entra", "destrancar", "destranca", "desbloqueia", "desativar", "desativa", "desligar",
    "desliga", "aprire", "apri", "apre", "sbloccare", "sblocca", "disattivare", "disattiva", "disinserire",
    "disinserisci", "spegnere", "spegni", "entrare", "öppna", "öppnar", "låsa upp", "låser upp", "larma av",
    "larmar av", "stänga av", "stänger av", "avaktivera", "komma in", "kommer in", "åbne", "åbner", "låse op",
    "låser op", "slå fra", "slår fra", "deaktivere", "komme ind", "åpne", "åpner", "låse opp", "låser opp", "skru av",
    "slå av", "komme inn", "otworzyć", "otwórz", "otwiera", "otwierasz", "odblokować", "odblokuj", "wyłączyć",
    "wyłącz", "wyłącza", "rozbroić", "rozbrój", "rozbraja", "rozbrajasz", "rozbroi", "dezaktywować", "wejść", "otevřít", "otevři", "otevírá", "odemknout",
    "odemkni", "vypnout", "vypni", "deaktivovat", "открыть", "открой", "откройте", "открывает", "открывается",
    "разблокировать", "отключить", "отключи", "отключите", "выключить", "выключи", "снять с охраны", "войти",
    "відкрити", "відкрий", "розблокувати", "вимкнути", "вимкни", "зняти з охорони", "ανοίγεις", "ανοίξεις",
    "ανοίγει", "άνοιξε", "ξεκλειδώνεις", "ξεκλείδωσε", "απενεργοποίησε", "απενεργοποιείς", "deschide", "deschizi",
    "deblochează", "dezactivează", "dezarmează", "buka", "membuka", "dibuka", "matikan", "mematikan", "nonaktifkan",
    "menonaktifkan", "mở", "mở khóa", "tắt", "fungua", "kufungua", "zima", "kuzima", "افتح", "فتح", "يفتح", "تفتح",
    "أطفئ", "إيقاف", "تعطيل", "عطل", "לפתוח", "פותחים", "פתח", "לנטרל", "מנטרלים", "לכבות", "מכבים", "खोलें", "खोलो",
    "खोलने", "बंद करें"};

// What a code opens that names other things too ("Tor" is a gate, and a
// network): a lock's only before the word for "with" and a code.
constexpr std::string_view kWithLockNouns[] = {"tor", "tores", "hoftores", "gartentores"};

// What a code does named as a noun after the code's word, as most
// languages name it ("codice disattivazione", "code de désactivation",
// "kod rozbrojenia", "код отключения"): a code that disarms, unlocks or
// opens.
constexpr std::string_view kOpenNouns[] = {
    "disarm", "disarming", "deactivation", "unlock", "unlocking", "opening", "entry", "access", "entrance",
    "deaktivierung", "entschärfung", "entsperrung", "öffnung", "zugang", "eingang",
    "désactivation", "désarmement", "déverrouillage", "ouverture", "accès", "entrée",
    "desactivación", "desarmado", "desbloqueo", "apertura", "acceso", "entrada",
    "desativação", "desarme", "desbloqueio", "abertura", "acesso",
    "disattivazione", "disinserimento", "disinnesco", "sblocco", "accesso", "ingresso",
    "uitschakeling", "ontgrendeling", "opening", "toegang", "ingang",
    "avaktivering", "upplåsning", "öppning", "inpassering", "deaktivering", "oplåsning", "opplåsing", "adgang",
    "rozbrojenia", "rozbrojenie", "wyłączenia", "odblokowania", "otwarcia", "dostępu", "wejścia",
    "deaktivace", "odjištění", "odemčení", "otevření", "přístupu", "vstupu",
    "отключения", "снятия", "разблокировки", "открытия", "доступа", "входа", "вимкнення", "розблокування",
    "відкриття", "доступу", "входу",
    "απενεργοποίησης", "ξεκλειδώματος", "εισόδου", "πρόσβασης",
    "devre dışı", "kilit açma", "giriş", "erişim", "kikapcsoló", "hatástalanító", "nyitó", "belépő",
    "dezactivare", "deblocare", "deschidere", "acces", "intrare",
    "nonaktif", "pembuka", "akses", "masuk", "tắt", "mở khóa", "vào cửa",
    "التعطيل", "الإلغاء", "الفتح", "الدخول", "נטרול", "פתיחה", "כניסה", "गेट", "प्रवेश",
    // A phone payment the code approves, valid for a minute or two.
    "blik", "blika"};

// A language's "with" or "using" before a code that opens ("mit", "met",
// "avec", "con", "com", "med", "z", "с", "με", "dengan", "bằng", "עם").
constexpr std::string_view kWithWords[] = {
    "with", "using", "by entering", "by typing", "mit", "met", "avec", "en tapant", "con", "usando", "com",
    "med", "z", "ze", "с", "со", "з", "із", "με", "cu", "dengan", "pakai", "bằng", "với", "kwa", "עם",
    "באמצעות", "باستخدام", "با"};

// The words of a payment card and its brands, which a card's security
// code is named beside by where it is printed: those of scripts written
// with spaces, those of Hebrew and Arabic (which may take the article or
// a preposition as their prefix), and those written without spaces.
constexpr std::string_view kCardWords[] = {
    "amex", "american express", "visa", "mastercard", "master card", "maestro", "discover", "jcb", "diners",
    "unionpay", "carte bleue", "card", "credit card", "kreditkarte", "ec-karte", "karte", "carte", "tarjeta",
    "cartão", "carta", "kaart", "karta", "kort", "kortet", "kortets", "kortti", "kortin", "korttia", "kart", "kartı",
    "kartın", "kartının", "kartta", "kártya", "kártyán", "karty", "kartě", "kartou", "kartą", "kartu", "kad", "thẻ",
    "карта", "карты", "карте", "картой", "картка", "картки", "карточка", "карточки", "виза", "амекс", "мастеркард",
    "κάρτα", "κάρτας", "कार्ड", "वीज़ा", "वीजा", "บัตร"};
constexpr std::string_view kCardWordsPrefixed[] = {"כרטיס", "אמקס", "אמריקן אקספרס", "ויזה", "מאסטרקארד", "ישראכרט",
                                                   "بطاقة", "فيزا", "ماستركارد", "أمريكان إكسبريس", "امريكان اكسبريس",
                                                   "كارت", "کارت"};
constexpr std::string_view kCardGlued[] = {"カード", "アメックス", "ビザ", "マスターカード", "卡", "카드"};
// The words for a card code's digits, which with where they are printed
// name the code without a card's word ("the 3 digits next to the
// signature are 512").
constexpr std::string_view kCardDigits[] = {
    "digits", "ziffern", "chiffres", "dígitos", "digitos", "cifre", "cijfers", "siffror", "siffrorna", "cifrene",
    "cifrene", "cyfry", "číslice", "čísla", "цифры", "цифр", "ψηφία", "rakam", "rakamlar", "számjegy", "számjegyek",
    "cifrele", "angka", "chữ số", "अंक"};
// What a language says between where a card's code is printed and its
// digits: "is" or "are" (the digits are plural in most languages), a
// particle of scripts without spaces, and the copula said after the
// digits in languages that put it last.
constexpr std::string_view kCardIs[] = {
    "is", "are", "est", "sont", "es", "son", "ist", "sind", "é", "são", "è", "sono", "är", "er", "zijn", "jest", "są",
    "to", "je", "jsou", "este", "sunt", "это", "есть", "είναι", "adalah", "ialah", "là", "ni", "ay", "הן", "הם",
    "היא", "הוא", "هي", "هو", "هم", "هن", "است", "हैं", "है"};
constexpr std::string_view kCardParticles[] = {"は", "是", "为", "為", "는", "은", "이", "가", "คือ"};
constexpr std::string_view kCardIsAfter[] = {"हैं", "है", "hai", "است", "ہے", "ہیں", "です", "でした", "だ", "입니다", "이에요", "예요",
                                             "dır", "dir", "dur", "dür", "tır", "tir"};

// Particles that join a word written without spaces to its value.
constexpr std::string_view kGluedIs[] = {"は", "が", "是", "为", "為", "는", "은", "이", "가", "คือ"};
// What a secret was changed or set to, in scripts without spaces ("密码改成",
// "密碼改為", "รหัสผ่านเปลี่ยนเป็น"): like kIsShaped, they take only a value of a
// secret's shape.
constexpr std::string_view kGluedIsShaped[] = {"改成", "改为", "改為", "换成", "換成", "变成", "變成", "设为", "設為",
                                               "设置为", "設置為", "设置成", "設置成", "更改为", "更改為", "改到",
                                               "已改成", "已改为", "已改為", "เปลี่ยนเป็น",
                                               // The same with the particle of a change done ("改成了").
                                               "改成了", "改为了", "改為了", "换成了", "換成了", "变成了", "變成了",
                                               "设为了", "設為了", "设置为了", "設置為了", "设置成了", "設置成了",
                                               "更改为了", "更改為了", "改到了",
                                               // A comma or the object particle before the value
                                               // ("暗証番号、0628に変えた", "暗証番号を0628に変更").
                                               "、", "，", "を"};
// The words of when a secret holds in scripts without spaces ("密码现在是",
// "パスワードは今", "비밀번호는 이제", "รหัสผ่านตอนนี้คือ").
constexpr std::string_view kGluedNow[] = {"现在", "現在", "目前", "仍然", "还是", "還是", "依然", "今日から", "今は", "今",
                                          "いま", "まだ", "이제", "지금", "현재", "아직", "ตอนนี้", "ขณะนี้", "ยังคง"};

// Digits said as words in the languages of the table.
constexpr std::string_view kDigitWords[] = {
    "zero", "oh", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "double", "triple",
    "null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun",
    "zéro", "un", "deux", "trois", "quatre", "cinq", "sept", "huit", "neuf",
    "cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve",
    "um", "dois", "três", "quatro", "sete", "oito", "nove",
    "due", "tre", "quattro", "cinque", "sei", "sette", "otto",
    "nul", "een", "twee", "drie", "vijf", "zes", "zeven", "negen",
    "noll", "ett", "två", "fyra", "fem", "sex", "sju", "åtta", "nio", "en", "to", "fire", "seks", "syv", "otte", "ni",
    "åtte",
    "jeden", "dwa", "trzy", "cztery", "pięć", "sześć", "siedem", "osiem", "dziewięć",
    "ноль", "один", "два", "три", "четыре", "пять", "шесть", "семь", "восемь", "девять",
    "sıfır", "bir", "iki", "üç", "dört", "beş", "altı", "yedi", "sekiz", "dokuz",
    "nol", "satu", "dua", "tiga", "empat", "lima", "enam", "tujuh", "delapan", "sembilan",
    "nolla", "yksi", "kaksi", "kolme", "neljä", "viisi", "kuusi", "seitsemän", "kahdeksan", "yhdeksän",
    "không", "một", "hai", "ba", "bốn", "năm", "sáu", "bảy", "tám", "chín",
    "nula", "jedna", "jedno", "dva", "tři", "čtyři", "pět", "šest", "sedm", "osm", "devět",
    "нуль", "чотири", "п'ять", "шість", "сім", "вісім", "дев'ять",
    "μηδέν", "ένα", "δύο", "τρία", "τέσσερα", "πέντε", "έξι", "επτά", "εφτά", "οκτώ", "οχτώ", "εννέα", "εννιά",
    "nulla", "egy", "kettő", "három", "négy", "öt", "hat", "hét", "nyolc", "kilenc",
    "unu", "doi", "trei", "patru", "cinci", "șase", "şase", "șapte", "şapte", "opt", "nouă",
    "kosong", "lapan", "sifuri", "moja", "mbili", "tatu", "nne", "tano", "sita", "saba", "nane", "tisa",
    "صفر", "واحد", "اثنان", "اثنين", "ثلاثة", "أربعة", "خمسة", "ستة", "سبعة", "ثمانية", "تسعة",
    "یک", "دو", "سه", "چهار", "پنج", "شش", "هفت", "هشت", "نه",
    "ایک", "تین", "چار", "پانچ", "چھ", "سات", "آٹھ", "نو",
    "אפס", "אחת", "אחד", "שתיים", "שניים", "שלוש", "שלושה", "ארבע", "חמש", "שש", "שבע", "שמונה", "תשע",
    "शून्य", "एक", "दो", "तीन", "चार", "पाँच", "पांच", "छह", "छः", "सात", "आठ", "नौ",
    "শূন্য", "এক", "দুই", "তিন", "চার", "পাঁচ", "ছয়", "সাত", "আট", "নয়",
    "பூஜ்ஜியம்", "ஒன்று", "இரண்டு", "மூன்று", "நான்கு", "ஐந்து", "ஆறு", "ஏழு", "எட்டு", "ஒன்பது",
    "సున్నా", "ఒకటి", "రెండు", "మూడు", "నాలుగు", "ఐదు", "ఆరు", "ఏడు", "ఎనిమిది", "తొమ్మిది",
    "영", "공", "일", "이", "삼", "사", "오", "육", "칠", "팔", "구",
};

// Numbers from ten up said as words, which people say a code in pairs
// with ("quatre-vingt-dix-sept trente-deux", "siebenundneunzig",
// "veintidós", "halvfems"): the tens, the teens and the compounds a
// language writes as one word, and the parts such compounds are glued of
// ("kymmentä" of "kolmekymmentäkaksi").
constexpr std::string_view kNumberWords[] = {
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
    "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred",
    "zehn", "elf", "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn",
    "zwanzig", "dreißig", "dreissig", "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig", "hundert",
    "einund",
    "dix", "onze", "douze", "treize", "quatorze", "quinze", "seize", "vingt", "vingts", "trente", "quarante",
    "cinquante", "soixante", "septante", "huitante", "octante", "nonante", "cent", "cents", "et un", "et une",
    "et onze",
    "diez", "once", "doce", "trece", "catorce", "quince", "dieciséis", "dieciseis", "diecisiete", "dieciocho",
    "diecinueve", "veinte", "veintiuno", "veintiún", "veintidós", "veintidos", "veintitrés", "veintitres",
    "veinticuatro", "veinticinco", "veintiséis", "veintiseis", "veintisiete", "veintiocho", "veintinueve",
    "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa", "cien", "ciento",
    "dez", "doze", "treze", "quatorze", "dezesseis", "dezasseis", "dezessete", "dezassete", "dezoito",
    "dezenove", "dezanove", "vinte", "trinta", "quarenta", "cinquenta", "sessenta", "oitenta", "cem", "cento",
    "dieci", "undici", "dodici", "tredici", "quattordici", "quindici", "sedici", "diciassette", "diciotto",
    "diciannove", "venti", "trenta", "quaranta", "cinquanta", "sessanta", "settanta", "ottanta", "novanta",
    "ventuno", "ventotto", "trentuno", "trentotto", "quarantuno", "quarantotto", "cinquantuno", "cinquantotto",
    "sessantuno", "sessantotto", "settantuno", "settantotto", "ottantuno", "ottantotto", "novantuno", "novantotto",
    "tien", "twaalf", "dertien", "veertien", "vijftien", "zestien", "zeventien", "achttien", "negentien",
    "twintig", "dertig", "veertig", "vijftig", "zestig", "zeventig", "tachtig", "negentig", "honderd",
    "tio", "elva", "tolv", "tretton", "fjorton", "femton", "sexton", "sjutton", "arton", "nitton", "tjugo",
    "tjugu", "trettio", "fyrtio", "femtio", "sextio", "sjuttio", "åttio", "nittio", "hundra",
    "ti", "elleve", "tretten", "fjorten", "femten", "seksten", "sytten", "atten", "nitten", "tyve", "tredive",
    "fyrre", "halvtreds", "tres", "halvfjerds", "firs", "halvfems", "hundrede", "tjue", "tjuge", "tretti",
    "førti", "femti", "seksti", "sytti", "åtti", "nitti", "hundre",
    "kymmenen", "kymmentä", "toista", "sata",
    "dziesięć", "jedenaście", "dwanaście", "trzynaście", "czternaście", "piętnaście", "szesnaście",
    "siedemnaście", "osiemnaście", "dziewiętnaście", "dwadzieścia", "trzydzieści", "czterdzieści",
    "pięćdziesiąt", "sześćdziesiąt", "siedemdziesiąt", "osiemdziesiąt", "dziewięćdziesiąt", "sto",
    "deset", "jedenáct", "dvanáct", "třináct", "čtrnáct", "patnáct", "šestnáct", "sedmnáct", "osmnáct",
    "devatenáct", "dvacet", "třicet", "čtyřicet", "padesát", "šedesát", "sedmdesát", "osmdesát", "devadesát",
    "десять", "одиннадцать", "двенадцать", "тринадцать", "четырнадцать", "пятнадцать", "шестнадцать",
    "семнадцать", "восемнадцать", "девятнадцать", "двадцать", "тридцать", "сорок", "пятьдесят", "шестьдесят",
    "семьдесят", "восемьдесят", "девяносто", "сто", "одинадцять", "дванадцять", "двадцять", "тридцять",
    "п'ятдесят", "шістдесят", "сімдесят", "вісімдесят", "дев'яносто",
    "δέκα", "έντεκα", "ένδεκα", "δώδεκα", "είκοσι", "τριάντα", "σαράντα", "πενήντα", "εξήντα", "εβδομήντα",
    "ογδόντα", "ενενήντα", "εκατό",
    "on", "yirmi", "otuz", "kırk", "elli", "altmış", "yetmiş", "seksen", "doksan", "yüz",
    "tíz", "tizen", "húsz", "huszon", "harminc", "negyven", "ötven", "hatvan", "hetven", "nyolcvan", "kilencven",
    "száz", "zece", "unsprezece", "doisprezece", "douăzeci", "treizeci", "patruzeci", "cincizeci", "șaizeci",
    "șaptezeci", "optzeci", "nouăzeci", "sută",
    "sepuluh", "sebelas", "belas", "puluh", "seratus", "ratus", "mười", "mươi", "trăm",
    "kumi", "ishirini", "thelathini", "arobaini", "hamsini", "sitini", "sabini", "themanini", "tisini", "mia",
    "عشرة", "عشر", "عشرون", "عشرين", "ثلاثون", "ثلاثين", "أربعون", "أربعين", "خمسون", "خمسين", "ستون", "ستين",
    "سبعون", "سبعين", "ثمانون", "ثمانين", "تسعون", "تسعين", "ده", "بیست", "سی", "چهل", "پنجاه", "شصت", "هفتاد",
    "هشتاد", "نود", "صد", "עשר", "עשרה", "עשרים", "שלושים", "ארבעים", "חמישים", "שישים", "שבעים", "שמונים",
    "תשעים", "दस", "बीस", "तीस", "चालीस", "पचास", "साठ", "सत्तर", "अस्सी", "नब्बे", "सौ", "십", "백"};

// Digits said as words in the scripts written without spaces: one sign or
// word each, run together ("七三九二", "หนึ่งสองสาม").
constexpr std::string_view kGluedDigitWords[] = {
    "〇", "零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "两", "壱", "弐", "参",
    "ศูนย์", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า",
    // Tens and hundreds, which these scripts glue into a number ("九十七",
    // "เก้าสิบเจ็ด").
    "十", "百", "拾", "สิบ", "ยี่", "เอ็ด", "ร้อย"};

// The words of identity documents whose numbers identify the person:
// tax, health-insurance, social-insurance and driving-licence numbers of
// several countries, beside the older identity words.
constexpr std::string_view kIdentityWords[] = {
    "dni", "cpf", "bsn", "pesel", "nhs", "nric", "hkid", "curp", "cédula", "cedula", "rut", "cuit", "cuil",
    "national id", "national identity", "national identity card", "national id card", "identity card",
    "id card", "id-картка", "id-карта", "id-kaart", "id-karte", "id-kortti", "id-karta", "id картка", "id карта",
    "personal id", "ausweis", "personalausweis", "ausweisnummer", "personalausweisnummer",
    "carte d'identité", "carte d'identite", "carte vitale", "codice fiscale", "steuer-id", "steuerid",
    "steueridentifikationsnummer", "steuernummer", "sozialversicherungsnummer", "versichertennummer",
    "krankenversicherungsnummer", "krankenkassennummer", "tax id", "tax file", "tax number", "tax code",
    "tin", "tfn", "utr", "pps", "pps number", "ird number", "sin", "social insurance number", "tckn",
    "health insurance number", "health card", "health card number", "insurance number", "medicare",
    "numéro fiscal", "numéro de sécurité sociale", "sécurité sociale", "nir", "nss", "ahv", "avs",
    "número de seguridad social", "número de identificación fiscal", "nie", "nif", "nuss", "cnh",
    "carteira de motorista", "driver's license", "drivers license", "driver license", "driver's licence",
    "driving licence", "driving license", "driving licence number", "licence number", "license number",
    "dl number", "führerschein", "führerscheinnummer", "permis de conduire", "licencia de conducir",
    "carnet de conducir", "patente di guida", "rijbewijs", "rijbewijsnummer", "prawo jazdy",
    "personnummer", "personnummeret", "fødselsnummer", "cpr", "cpr-nummer", "henkilötunnus", "hetu",
    "burgerservicenummer", "nik", "ktp", "kartu keluarga", "nomor kartu keluarga", "no. kk", "no kk", "nomor kk", "身份证", "身份證", "マイナンバー", "주민등록번호", "aadhaar",
    "ssn", "itin", "ein", "social security number",
    // More countries' tax, health-insurance and driving-licence words.
    "krankenversichertennummer", "versichertennummer", "krankenversicherungsnummer", "kvnr", "versicherungsnummer", "rentenversicherungsnummer", "svnr",
    "tessera sanitaria", "numero di tessera sanitaria", "numero patente", "partita iva",
    "número de afiliación", "tarjeta sanitaria", "número de la seguridad social", "permiso de conducir",
    "número de contribuinte", "nif", "número de utente", "cartão de cidadão", "carta de condução",
    "numéro de permis", "numéro d'assurance maladie", "numéro d'assurance sociale", "ramq",
    "zorgverzekeringsnummer", "sofinummer", "sofi-nummer", "rijbewijsnummer", "körkort", "körkortsnummer",
    "kørekort", "kørekortnummer", "førerkort", "ajokortti", "nip", "numer nip", "numer ubezpieczenia",
    "numer prawa jazdy", "rodné číslo", "rodného čísla", "občanský průkaz", "občanského průkazu",
    "číslo občanského průkazu", "číslo op", "občiansky preukaz", "občianskeho preukazu", "číslo občianskeho preukazu",
    "rodné číslo", "číslo pasu", "řidičský průkaz", "инн", "снилс", "водительское удостоверение",
    "номер водительского удостоверения", "полис омс", "полис", "ипн", "рнокпп", "іпн", "ідентифікаційний код", "ідентифікаційний номер", "податковий номер",
    "идентификационный код", "идентификационный номер", "налоговый номер", "αφμ", "αμκα",
    "tc kimlik", "tc kimlik no", "kimlik numarası", "vergi numarası", "vergi no", "vergi kimlik no", "ehliyet", "ehliyet no",
    "sürücü belgesi", "adóazonosító", "adóazonosító jel", "taj", "taj-szám", "jogosítvány", "cnp",
    "permis de conducere", "npwp", "nomor sim", "bpjs", "mykad", "no kp", "cccd", "số cccd",
    "bằng lái", "mã số thuế", "رقم الهوية", "الرقم الوطني", "رخصة القيادة", "کد ملی", "شماره ملی",
    "מספר זהות", "תעודת זהות", "רישיון נהיגה", "תעודת הזהות", "מספר הזהות", "רישיון הנהיגה", "पैन", "पैन कार्ड", "ड्राइविंग लाइसेंस", "आधार",
    "pan card", "pan number", "voter id", "epic number", "ration card", "保険証", "保険者番号", "被保険者番号",
    "運転免許証", "免許証番号", "運転免許証番号", "社会保障番号", "驾驶证", "驾照", "驾驶证号", "社保卡",
    "医保卡", "纳税人识别号", "身份证号", "身分證", "운전면허", "운전면허번호", "건강보험증", "사업자등록번호",
    "medicare number", "medicaid", "health insurance", "insurance id", "member id", "policy id",
    "nhs number", "chi number", "ohip", "health number", "tax identification number", "taxpayer id",
    "steuer-identifikationsnummer", "identifikationsnummer", "führerschein-nr", "licence no", "license no",
    "dl no", "driver's license number", "driver license number", "driving permit",
    // Short and spoken names, and more countries' words.
    "sécu", "numéro de sécu", "n° de sécu", "carte vitale", "cnpj", "個人番号", "マイナンバーカード", "my number card",
    "dvla", "patente", "número de licencia", "numéro de permis de conduire", "rijbewijsnummer", "aadhaar number",
    "aadhaar no", "ahv-nummer", "avs-nummer", "sv-nummer", "tax file number", "social insurance no",
    "rijksregisternummer", "numéro de registre national", "registre national", "cnic", "nid", "nin", "bvn",
    "sss number", "philhealth", "ine", "clave de elector", "cmnd", "số cmnd", "เลขบัตรประชาชน", "บัตรประชาชน",
    "الرقم القومي", "জাতীয় পরিচয়পত্র", "cartão do sus", "cartão sus", "cns", "ehic", "ghic", "e-card",
    "kela-kortti", "krankenkassenkarte", "посвідчення водія", "άδεια οδήγησης", "giấy phép lái xe", "گواهینامه",
    "ড্রাইভিং লাইসেন্স", "ใบขับขี่", "身分證字號", "社保号", "医保号", "健康保険証", "주민번호", "여권번호",
    // The person and tax numbers of Latin America, the Balkans and the
    // Baltic, by their full names and their short ones.
    "cédula de ciudadanía", "cedula de ciudadania", "cédula de identidad", "cedula de identidad",
    "cédula de identidad y electoral", "carnet de identidad", "carné de identidad", "documento de identidad",
    "documento nacional de identidad", "tarjeta de identidad", "registro federal de contribuyentes",
    "clave única de registro de población", "clave unica de registro de poblacion",
    "número de identificación tributaria", "numero de identificacion tributaria",
    "registro único de contribuyentes", "registro unico de contribuyentes", "rol único tributario",
    "rol unico tributario", "rol único nacional", "clave única de identificación tributaria",
    "código único de identificación laboral", "cadastro de pessoas físicas", "cadastro de pessoa física",
    "registro geral", "carteira de identidade", "título de eleitor", "titulo de eleitor", "número do pis",
    "número de seguro social", "numero de seguro social", "seguro social", "imss",
    "licencia de manejo", "licencia de conducción", "licencia de conduccion", "pase de conducir", "brevete",
    "carnet de manejo", "carteira de habilitação", "carteira nacional de habilitação", "oib", "jmbg", "emšo",
    "emso", "егн", "личен номер", "asmens kodas", "personas kods", "isikukood", "kennitala", "umid",
    "philsys", "иин", "пинфл", "c.i.", "c.i", "r.u.t.", "r.f.c.",
    // Short forms and the words with their article.
    "t.c. kimlik", "t.c. kimlik no", "tc kimlik numarası", "t.c. kimlik numarası", "kimlik no", "ת.ז.", "ת.ז", "ת\"ז",
    "תעודת הזהות", "מספר תעודת הזהות", "رقم الهوية الوطنية", "الهوية الوطنية", "بطاقة الهوية", "رقم الإقامة", "رقم السجل المدني",
    "เลขประจำตัวประชาชน", "เลขบัตรประจำตัวประชาชน", "dowód osobisty", "dowodu osobistego", "nr dowodu", "seria i nr dowodu",
    "numer dowodu",
    // The Nordic words with their definite ending ("personnumret",
    // "fødselsnummeret"), and the Turkish number with its owner's ending
    // ("kimlik numaranı yazar mısın").
    "personnumret", "personnumren", "fødselsnummeret", "cpr-nummeret", "cpr-nummret", "henkilötunnukseni",
    "henkilötunnuksesi", "henkilötunnuksen", "kimlik numaram", "kimlik numaran", "kimlik numaranı",
    "kimlik numaranız", "kimlik numaranızı", "kimlik numarasını", "tc kimlik numaranı", "tc kimlik numaranızı",
    // The identity card by its everyday names: the Polish "dowód" (also a
    // receipt's word, so it names the card only before a number with its
    // series' letters) and the Greek "ταυτότητα".
    "dowód", "dowodu", "ταυτότητα", "ταυτότητας", "δελτίο ταυτότητας", "αριθμός ταυτότητας", "αστυνομική ταυτότητα",
    // The Arabic identity card by its own word, with or without its
    // article or its owner's ending ("هويتك": your identity card); the
    // British insurance number by its short names.
    "الهوية", "هوية", "هويتي", "هويتك", "هويته", "هويتها", "national insurance number", "ni number", "nino",
};


// The parts of a setting's key that make its value a credential
// ("DB_PASSWORD", "smtp.pass", "wifiPsk", "client-secret").
constexpr std::string_view kKeyParts[] = {
    "password", "passwd", "pwd", "pass", "pw", "passphrase", "passcode", "passwort", "kennwort", "wachtwoord",
    "contrasena", "contraseña", "senha", "motdepasse", "mdp", "haslo", "hasło", "heslo", "parola", "sifre",
    "şifre", "jelszo", "jelszó", "salasana", "losenord", "lösenord", "passord", "adgangskode", "пароль",
    "secret", "secrets", "token", "psk", "pin", "otp", "cvv", "cvc", "apikey", "privatekey", "clientsecret",
    "accesstoken", "authtoken", "credential", "credentials", "creds", "passkey", "wpa", "sas", "bearer",
    "authorization", "signature", "sig", "hmac", "webhooksecret", "masterkey", "secretkey", "accesskey",
    "cleartextpassword", "plaintextpassword", "keymaterial", "presharedkey",
};

// Parts that make a key with "key" in it a secret's ("api_key", "wep-key0").
constexpr std::string_view kKeyQualifiers[] = {
    "api", "secret", "private", "access", "auth", "master", "encryption", "enc", "signing", "sign", "client",
    "app", "license", "licence", "product", "wifi", "wlan", "wpa", "wpa2", "wep", "network", "sas", "account",
    "storage", "subscription", "service", "ssh", "gpg", "pgp", "deploy", "session", "admin", "root", "shared",
    "crypto", "aes", "hmac", "jwt", "webhook", "recovery", "backup", "material", "unlock", "activation", "serial", "psk",
    "stripe", "aws", "openai", "azure", "gcp", "firebase", "mailgun", "sendgrid", "twilio", "slack", "github"};

// Parts that make a key about a credential rather than one
// ("password_min_length", "max_tokens", "PASSWORD_FILE", "public_key").
constexpr std::string_view kNotCredentialParts[] = {
    "length", "len", "min", "max", "minimum", "maximum", "count", "policy", "policies", "expiry", "expires",
    "expiration", "expire", "age", "history", "hint", "reset", "field", "label", "prompt", "placeholder",
    "manager", "file", "path", "dir", "url", "uri", "endpoint", "command", "cmd", "env", "enabled", "enable",
    "disabled", "required", "type", "format", "rules", "rule", "strength", "complexity", "attempts", "retries",
    "timeout", "ttl", "lifetime", "limit", "size", "chars", "digits", "name", "public", "pub", "usage",
    "budget", "tokens", "mode", "method", "algorithm", "algo", "stdin", "fd", "id", "ids", "hash", "kind",
    "regex", "pattern", "changed", "updated", "created", "at", "date", "time", "forgot", "forgotten", "less",
    "protected", "protection", "mask", "masked", "visible", "show", "hidden", "button", "link", "text",
    "title", "help", "error", "errors", "message", "msg", "generator", "generate", "rotate", "rotation",
    "version", "schema", "sorted", "sort", "primary", "foreign", "board", "stroke", "press", "map", "binding"};

// What a language calls a rule about a secret rather than the secret:
// its policy, its rules, what it requires, its hint, how to reset it.
// Before the secret's word in the languages that put the noun first
// ("règles du mot de passe", "política de contraseñas", "требования к
// паролю"), after it in the others ("Passwort-Richtlinie", "비밀번호
// 정책", "şifre politikası"); either way such a label gives no value.
constexpr std::string_view kRuleWords[] = {
    "policy", "policies", "rules", "rule", "requirements", "requirement", "hint", "reset", "guidelines",
    "richtlinie", "richtlinien", "regeln", "regel", "anforderungen", "vorgaben", "hinweis", "zurücksetzen",
    "zurücksetzung", "wiederherstellung", "règles", "règle", "politique", "exigences", "exigence", "critères",
    "indice", "réinitialisation", "consignes", "política", "políticas", "reglas", "regla", "requisitos",
    "requisito", "pista", "restablecimiento", "normas", "regras", "regra", "dica", "redefinição", "regole",
    "regola", "politica", "requisiti", "criteri", "suggerimento", "reimpostazione", "beleid", "regels",
    "vereisten", "herstel", "regler", "krav", "ledtråd", "återställning", "nulstilling", "tilbakestilling",
    "käytäntö", "säännöt", "vaatimukset", "vihje", "nollaus", "polityka", "zasady", "wymagania", "reguły",
    "podpowiedź", "resetowanie", "zásady", "pravidla", "požadavky", "nápověda", "политика", "правила",
    "требования", "подсказка", "сброс", "політика", "вимоги", "підказка", "скидання", "πολιτική", "κανόνες",
    "απαιτήσεις", "υπόδειξη", "επαναφορά", "politikası", "kuralları", "gereksinimleri", "ipucu", "sıfırlama",
    "szabályzat", "szabályok", "követelmények", "regulile", "cerințele", "indiciu", "kebijakan", "aturan",
    "persyaratan", "petunjuk", "atur ulang", "chính sách", "quy tắc", "yêu cầu", "gợi ý", "đặt lại", "سياسة", "قواعد", "متطلبات", "تلميح", "מדיניות",
    "כללי", "דרישות", "רמז", "איפוס", "정책", "규칙", "요구사항", "요구 사항", "힌트", "재설정",
    "ポリシー", "ルール", "要件", "ヒント", "リセット", "策略", "政策", "规则", "規則", "要求", "提示", "重置"};

// What a language calls a device a code is keyed on or read by, named
// with the code's word ("PIN pad", "PIN-Terminal", "clavier PIN", "пин-пад"):
// such a label names the device, and gives a code only in a code's shape.
constexpr std::string_view kDeviceWords[] = {
    "pad", "pads", "keypad", "terminal", "terminals", "reader", "readers", "device", "machine", "printer",
    "tastatur", "gerät", "lesegerät", "leser", "eingabegerät", "clavier", "pavé", "lecteur", "teclado", "lector",
    "datáfono", "leitor", "maquininha", "tastiera", "lettore", "terminale", "czytnik", "klawiatura", "пад",
    "терминал", "клавиатура", "считыватель", "tuş", "okuyucu", "패드", "단말기", "パッド", "端末", "键盘", "终端"};

// The small words between such a rule's noun and the secret's word
// ("du", "de las", "к", "for the").
constexpr std::string_view kRuleLinks[] = {
    "de", "du", "des", "d", "la", "le", "les", "del", "dos", "das", "do", "da", "della", "delle", "dello", "di",
    "per", "para", "las", "los", "el", "of", "the", "for", "a", "к", "для", "dla", "na", "voor", "van", "pro",
    "για", "το", "τον", "του", "των", "של", "al", "pentru"};

// Words that, ending a key after a credential's, name how the credential
// is stored or sent rather than hold it ("password_encryption",
// "pin_encoding"); before another part they may still lead to a secret
// ("encryption_key").
constexpr std::string_view kHowStoredTails[] = {"encryption", "encoding", "scheme", "hashing", "hasher", "cipher", "kdf"};

// What stands for a value that is not given: nothing, a mask, a name of
// a variable or a template's gap.
constexpr std::string_view kNoValue[] = {
    "none", "n/a", "na", "null", "nil", "empty", "blank", "unset", "tbd", "tba", "yes", "no", "true",
    "false", "on", "off", "required", "optional", "hidden", "redacted", "same", "below", "above",
    "keine", "kein", "aucun", "aucune", "ninguna", "ninguno", "nenhuma", "nessuna", "geen", "ingen",
    "brak", "нет", "minimum", "min", "maximum", "max", "at", "must", "should", "between", "length",
    "needed", "not", "see", "ask", "in", "on", "sent", "via", "from", "if", "when", "for", "with",
    "and", "or", "the", "a", "an", "is", "was", "are", "to", "your", "my", "our", "their", "his", "her",
    "mindestens", "höchstens", "maximal", "au", "al", "pelo", "almeno", "minstens", "minst", "co", "не",
    "минимум", "length", "characters", "chars", "digits",
    // A policy's "at least" and "at most" of other languages ("mínimo 12
    // caracteres", "vähintään 8 merkkiä").
    "mínimo", "mínima", "máximo", "máxima", "minimo", "minima", "massimo", "minimaal", "maximaal", "mindst",
    "højst", "minimalnie", "minimálně", "vähintään", "enintään", "legalább", "legfeljebb", "максимум", "мінімум",
    "ít", "tối", "en", "最少", "至少", "最低", "최소",
    // A pointer to the value given elsewhere ("siehe unten", "voir
    // ci-dessous", "см. ниже", "아래"), in the other languages.
    "siehe", "unten", "oben", "voir", "ci-dessous", "ci-dessus", "ver", "abajo", "arriba", "veja", "abaixo", "acima",
    "vedi", "sotto", "sopra", "zie", "hieronder", "hierboven", "nedan", "ovan", "nedenfor", "ovenfor", "alla",
    "patrz", "poniżej", "powyżej", "viz", "níže", "výše", "см.", "см", "смотри", "ниже", "выше", "див.", "нижче",
    "вище", "παρακάτω", "παραπάνω", "aşağıda", "yukarıda", "lásd", "lent", "fent", "vezi", "lihat", "xem",
    "انظر", "أدناه", "ادناه", "أعلاه", "ראה", "למטה", "להלן", "לעיל", "नीचे", "ऊपर", "下記", "上記", "以下",
    "如下", "见下", "見下", "아래", "위",
    // A lone "no" of other languages, said before what is not needed.
    "nein", "non", "nie", "ne", "nu", "nej", "nei", "ei", "hayır", "nem", "όχι", "לא", "אין", "لا", "نه", "نہیں",
    "không", "tidak", "tak", "hapana", "नहीं", "না", "없음", "无", "なし"};

// Words after a number that show it counts or measures (a policy's
// "12 characters"), not a code.
constexpr std::string_view kUnits[] = {
    "characters", "character", "chars", "char", "digits", "digit", "letters", "letter", "symbols", "numbers",
    "times", "attempts", "tries", "days", "hours", "minutes", "seconds", "weeks", "months", "years", "zeichen",
    "stellen", "ziffern", "caractères", "caracteres", "chiffres", "dígitos", "cifre", "tekens", "cijfers",
    "знаков", "символов", "цифр", "long", "caratteri", "tecken", "tegn", "merkkiä", "znaków", "znaků", "karakter",
    "karakterden", "karaktert", "символів", "χαρακτήρες", "תווים", "أحرف", "文字", "字符", "자", "자리"};

// The code words that end a compound written as one word in the Nordic
// and Germanic languages ("portkod", "ovikoodi", "Haustürcode",
// "garagedeurcode"), and the beginnings of such compounds that name a
// place, a status or a sort of thing rather than what a code opens
// ("Fehlercode", "streckkod", "postcode", "kildekode"): a compound that
// ends in one of these stays.
constexpr std::string_view kCompoundCodeTails[] = {"kod", "koden", "kode", "koodi", "koodin", "koodilla", "code", "kóði", "kóðinn"};
constexpr std::string_view kNotACodeStems[] = {
    "fehler", "error", "status", "bar", "post", "zip", "promo", "promotion", "rabatt", "rabat", "gutschein",
    "voucher", "discount", "coupon", "kupong", "kupon", "kortings", "actie", "aktions", "werbe", "kampanj",
    "kampanje", "kampagne", "kampanja", "alennus", "tarjous", "bonus", "quell", "source", "kilde", "käll",
    "lähde", "bron", "program", "programm", "programma", "maschinen", "machine", "maskin", "kone", "byte",
    "pseudo", "short", "micro", "mikro", "op", "de", "en", "re", "uni", "geo", "trans", "html", "ascii", "qr",
    "ean", "buchung", "booking", "boeking", "bokning", "reservierung", "reservering", "varaus", "bestell",
    "strich", "streck", "strekk", "streg", "viiva", "produkt", "product", "artikel", "artikkel",
    "artikkeli", "varu", "vare", "tuote", "waren", "farb", "färg", "farve", "farge", "väri", "kleur", "hex",
    "color", "colour", "land", "länder", "lande", "maa", "sprach", "språk", "sprog", "kieli", "taal",
    "währungs", "valuta", "vorwahl", "fout", "fel", "fejl", "feil", "virhe", "tila", "antwort", "rückgabe",
    "exit", "return", "bank", "steuer", "tax", "area", "sort", "dress", "morse", "iso", "flughafen",
    "airport", "lufthavn", "flygplats", "lentokenttä", "zahlen", "buchungs", "reservierungs", "boekings", "bestell",
    "bokning", "bestilling", "varaus", "tilaus", "tracking", "ticket"};

bool listed_word(std::span<const std::string_view> words, std::string_view lower) {
  return std::find(words.begin(), words.end(), lower) != words.end();
}

// A long list's words as a set, for the lists asked of once for each word
// or value a finder reads.
class WordSet {
 public:
  explicit WordSet(std::span<const std::string_view> words) : words_(words.begin(), words.end()) {}
  bool has(std::string_view lower) const { return words_.contains(lower); }

 private:
  std::unordered_set<std::string_view> words_;
};

// The parts of a key: split at "_", ".", "-", spaces and lower-to-upper
// steps, lower-cased.
std::vector<std::string> key_parts(std::string_view key) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '_' || c == '.' || c == '-' || c == ' ' || c == ':' || (c >= '0' && c <= '9')) {
      if (!cur.empty()) parts.push_back(text::to_lower(cur));
      cur.clear();
      continue;
    }
    if (c >= 'A' && c <= 'Z' && i > 0 && key[i - 1] >= 'a' && key[i - 1] <= 'z') {
      parts.push_back(text::to_lower(cur));
      cur.clear();
    }
    cur += c;
  }
  if (!cur.empty()) parts.push_back(text::to_lower(cur));
  return parts;
}



bool has(unsigned flags, unsigned f) { return (flags & f) != 0; }

namespace {

// A table's words as a tree of their pieces (a character, a run of
// spaces or hyphens, a number): words that begin alike share the pattern
// of their beginning, which keeps the patterns of tables of hundreds of
// words small enough to compile and quick to try.
struct Trie {
  // Each child behind a pointer: a pair cannot hold the type it is a
  // member of.
  std::vector<std::pair<std::string, std::unique_ptr<Trie>>> next;
  bool ends = false;
  size_t longest = 0;  // the longest word below, in bytes

  void add(std::string_view w) {
    Trie* at = this;
    at->longest = std::max(at->longest, w.size());
    size_t i = 0;
    while (i < w.size()) {
      std::string piece;
      if (w[i] == ' ' || w[i] == '-') {
        piece = R"([\h_-]+)";
        ++i;
      } else if (w.substr(i).starts_with("<n>") && (i == 0 || w[i - 1] == ' ' || w[i - 1] == '-') &&
                 (i + 3 == w.size() || w[i + 3] == ' ' || w[i + 3] == '-')) {
        // Perhaps with how many there are ("part 1/2", "Teil 2 von 3").
        piece = R"(\d{1,3}(?:\h*/\h*\d{1,3}|\h+(?:of|von|de|di|sur|van|из|z)\h+\d{1,3})?)";
        i += 3;
      } else {
        size_t n = 1;
        while (i + n < w.size() && (static_cast<unsigned char>(w[i + n]) & 0xC0) == 0x80) ++n;
        piece = rx::escape(w.substr(i, n));
        i += n;
      }
      auto it = std::find_if(at->next.begin(), at->next.end(), [&](const auto& c) { return c.first == piece; });
      if (it == at->next.end()) it = at->next.insert(at->next.end(), {piece, std::make_unique<Trie>()});
      at = it->second.get();
      at->longest = std::max(at->longest, w.size());
    }
    at->ends = true;
  }

  // The longest word first, as an alternation of whole words tries them.
  std::string alternatives() {
    std::stable_sort(next.begin(), next.end(), [](const auto& a, const auto& b) { return a.second->longest > b.second->longest; });
    std::string alts;
    for (auto& [piece, child] : next) {
      if (!alts.empty()) alts += '|';
      alts += piece + child->pattern();
    }
    return alts;
  }

  // This node's words below it, as a group where there is a choice.
  std::string pattern() {
    const std::string alts = alternatives();
    if (next.empty()) return "";
    if (next.size() == 1 && !ends) return alts;
    return "(?:" + alts + (ends ? ")?" : ")");
  }
};

}  // namespace

std::string alternation(std::vector<std::string_view> words) {
  Trie root;
  for (std::string_view w : words) root.add(w);
  // The alternatives of the root without a group around them: callers put
  // the pattern in groups of their own.
  std::string alts = root.alternatives();
  // Where every word begins with a character of its own, a look ahead at
  // the first character comes first: a matcher tries the alternatives one
  // by one, and at most places of a text none begins.
  std::string first;
  for (const auto& [piece, child] : root.next) {
    if (piece.empty() || piece[0] == '[' || (piece[0] == '\\' && piece.size() > 1 && std::isalnum(static_cast<unsigned char>(piece[1])))) return alts;
    first += piece;
  }
  if (root.ends || root.next.size() < 4) return alts;
  return "(?=[" + first + "])(?:" + alts + ")";
}

template <class Pick>
std::string words_where(Pick pick) {
  std::vector<std::string_view> v;
  for (const Word& w : kWords)
    if (pick(w)) v.push_back(w.text);
  return alternation(v);
}

}  // namespace

std::string glued_credential_words_pattern() {
  return words_where([](const Word& w) { return has(w.flags, kGlued); });
}

std::string compound_code_tails_pattern() {
  return alternation({std::begin(kCompoundCodeTails), std::end(kCompoundCodeTails)});
}

// What the languages that name a thing after its noun say right after
// "code" to make it a shop's, a place's or a status's ("kode promo",
// "code postal", "código de descuento", "كود الخصم", "mã giảm giá"):
// the first word after it, or after its "of".
constexpr std::string_view kNotACodeAfter[] = {
    "promo", "promosi", "promocional", "promocionais", "promozionale", "promotionnel", "promotion", "promocyjny",
    "promoțional", "promotional", "diskon", "potongan", "voucher", "kupon", "cupom", "cupón", "coupon", "referal",
    "referral", "parrainage", "indicação", "invitación", "booking", "resi", "pos", "postal", "postale", "pocztowy",
    "poștal", "réduction", "reduction", "descuento", "desconto", "sconto", "rabatowy", "rabattcode", "reducere",
    "barras", "barre", "barre-barre", "erreur", "error", "erro", "errore", "błędu", "kesalahan", "eroare",
    "suivi", "seguimiento", "rastreio", "rastreamento", "tracciamento", "pelacakan", "produit", "producto", "produto",
    "prodotto", "produk", "article", "artículo", "artigo", "articolo", "país", "pays", "paese", "negara", "área",
    "zone", "región", "region", "source", "fuente", "fonte", "sorgente", "sumber", "giảm", "khuyến", "bưu", "lỗi",
    "vạch", "الخصم", "خصم", "الكوبون", "كوبون", "الترويج", "ترويجي", "بريدي", "البريد", "الخطأ", "خطأ", "הנחה",
    "קופון", "שגיאה", "מבצע", "скидки", "скидочный", "ошибки", "купона", "промо",
    // A booking's or an order's code, which names the booking, not the
    // person ("código de reserva", "code de réservation").
    "reserva", "reservación", "réservation", "reservation", "prenotazione", "rezerwacji", "rezervace",
    "rezervasyon", "rezervare", "reservasi", "бронирования", "брони", "pedido", "commande", "ordine",
    "zamówienia", "заказа", "pesanan", "reservering", "rastreo", "envío", "envio",
    "ticket", "billet", "biglietto", "billete", "bilhete", "бронирование",
    // The same in the plural, after a list's codes ("codes de commande",
    // "códigos de pedidos", "коды заказов").
    "reservas", "réservations", "reservations", "prenotazioni", "rezerwacji", "pedidos", "commandes", "ordini",
    "zamówień", "заказов", "бронирований", "pesanan", "envíos", "billets", "biglietti", "billetes", "bilhetes"};

bool thing_after_code(std::string_view rest) {
  size_t i = 0;
  auto word = [&]() {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '-')) ++i;
    size_t e = i;
    while (e < rest.size() && rest[e] != ' ' && rest[e] != '\t' && rest[e] != ':' && rest[e] != ',' && rest[e] != '\n' &&
           rest[e] != '=' && rest[e] != '.' && e - i < 48)
      ++e;
    const std::string w = text::to_lower(rest.substr(i, e - i));
    i = e;
    return w;
  };
  if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t' && rest[0] != '-')) return false;
  std::string w = word();
  // Past the "of" between ("código de descuento", "code d'erreur").
  if (w == "de" || w == "di" || w == "do" || w == "da" || w == "du" || w == "del" || w == "a") w = word();
  for (std::string_view elided : {"d'", "d’", "di'"})
    if (std::string_view(w).starts_with(elided)) w = w.substr(elided.size());
  return listed_word(kNotACodeAfter, w);
}

// What a code's word glued to the noun after it is of, in the scripts of
// South-East Asia ("รหัสสินค้า", "รหัสไปรษณีย์"): a thing's or a person's
// number, no secret.
constexpr std::string_view kNotACodeGlued[] = {
    "สินค้า", "ไปรษณีย์", "พนักงาน", "นักศึกษา", "นักเรียน", "ลูกค้า", "สั่งซื้อ", "พัสดุ", "การจอง", "สาขา",
    "ข้อผิดพลาด", "ส่วนลด", "คูปอง", "โปรโมชั่น", "ไปรษณีย", "สมาชิก", "บัญชีผู้ใช้", "อ้างอิง", "คำสั่งซื้อ",
    "การประชุม", "คำขอ", "ประเทศ", "จังหวัด", "ไฟล์", "สี"};

bool glued_thing_after_code(std::string_view rest) {
  return std::any_of(std::begin(kNotACodeGlued), std::end(kNotACodeGlued), [&](std::string_view w) { return rest.starts_with(w); });
}

bool compound_code_word(std::string_view word) {
  const std::string lower = text::to_lower(word);
  for (std::string_view tail : kCompoundCodeTails) {
    if (lower.size() <= tail.size() || !std::string_view(lower).ends_with(tail)) continue;
    std::string_view stem = std::string_view(lower).substr(0, lower.size() - tail.size());
    if (stem.ends_with('-')) stem.remove_suffix(1);
    // What it opens has two letters at least ("portkod", not "ekod").
    if (text::char_count(stem) < 2) return false;
    for (std::string_view not_a_code : kNotACodeStems) {
      // A short stem is one only whole ("decode", "opcode"): "Gartencode"
      // ends in "en" and opens a garden gate.
      if (not_a_code.size() <= 3) {
        if (stem == not_a_code) return false;
        continue;
      }
      if (stem.ends_with(not_a_code)) return false;
      // A linking "s" ("Aktionscode", "kampanjskod").
      if (stem.size() > not_a_code.size() && stem.ends_with('s') &&
          stem.substr(0, stem.size() - 1).ends_with(not_a_code))
        return false;
    }
    return true;
  }
  return false;
}

std::string glued_code_words_pattern() {
  return words_where([](const Word& w) { return has(w.flags, kGlued) && (w.sense == pin || w.sense == code); });
}

std::string glued_one_time_words_pattern() {
  return words_where([](const Word& w) { return has(w.flags, kGlued) && has(w.flags, kOnce); });
}

std::string code_words_pattern() {
  return words_where([](const Word& w) { return !has(w.flags, kGlued) && (w.sense == pin || w.sense == code); });
}
std::string is_words_pattern(bool shaped) {
  std::vector<std::string_view> all(std::begin(kIs), std::end(kIs));
  if (shaped) all.insert(all.end(), std::begin(kIsShaped), std::end(kIsShaped));
  return alternation(all);
}

bool shaped_is_word(std::string_view join) {
  // Compared lower-cased, runs of spaces read as one, without a colon
  // after it ("goes:").
  std::string key;
  for (char c : text::to_lower(join)) {
    if (c == ':') continue;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!key.empty() && key.back() != ' ') key += ' ';
      continue;
    }
    key += c;
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return std::find(std::begin(kIsShaped), std::end(kIsShaped), key) != std::end(kIsShaped) ||
         std::find(std::begin(kGluedIsShaped), std::end(kGluedIsShaped), key) != std::end(kGluedIsShaped);
}
std::string glued_is_pattern() {
  std::vector<std::string_view> all(std::begin(kGluedIs), std::end(kGluedIs));
  all.insert(all.end(), std::begin(kGluedIsShaped), std::end(kGluedIsShaped));
  return alternation(all);
}
std::string glued_now_pattern() { return alternation({std::begin(kGluedNow), std::end(kGluedNow)}); }
std::string for_words_pattern() { return alternation({std::begin(kFor), std::end(kFor)}); }
std::string now_words_pattern() { return alternation({std::begin(kNow), std::end(kNow)}); }
std::string contrast_words_pattern() { return alternation({std::begin(kContrast), std::end(kContrast)}); }
namespace {
// The glue between the parts of a number written as one word.
constexpr char kNumberGlue[] = "(?:und|og|en|ën)?";
std::string all_number_words() {
  std::vector<std::string_view> all(std::begin(kDigitWords), std::end(kDigitWords));
  all.insert(all.end(), std::begin(kNumberWords), std::end(kNumberWords));
  return "(?:" + alternation(all) + ")";
}
}  // namespace

std::string digit_words_pattern() { return "(?&digit)"; }
std::string number_word_pattern() { return all_number_words(); }

std::string number_defines() {
  // One number said as a word (`digit`): a digit or a number from ten up,
  // or a compound some languages write as one word ("siebenundneunzig",
  // "syvoghalvfems", "kolmekymmentäkaksi"), ending where the word ends;
  // `big`, one that holds a number from ten up.
  static const std::string defines = [] {
    const std::string tens = alternation({std::begin(kNumberWords), std::end(kNumberWords)});
    return "(?<nw>" + all_number_words() + ")(?<nt>" + tens + ")(?<digit>(?&nw)(?:" + kNumberGlue +
           "(?&nw))*+(?![\\p{L}\\p{M}]))(?<big>(?:(?&nw)" + kNumberGlue + ")*?(?&nt)(?:" + kNumberGlue +
           "(?&nw))*+(?![\\p{L}\\p{M}]))";
  }();
  return defines;
}

std::string said_number_pattern() {
  // Three numbers said as words in a row, or two where one is from ten up
  // ("soixante-douze", "veintidós catorce"); the language's "and" may
  // stand between the words of one number ("treinta y dos").
  const std::string gap = R"((?:[\h,-]+(?:(?:et|y|e|și|si|na|and)[\h-]+)?))";
  const std::string d = "(?&digit)", b = "(?&big)";
  // Two numbers in a row first, which most words that only look like a
  // number ("on", "once", "sto") are not, before the readings that count.
  return "(?=" + d + gap + "(?&nw))(?:" + d + "(?:" + gap + d + "){2,15}+|" + b + "(?:" + gap + d + "){1,15}+|" + d + gap + b + ")";
}

std::string opens_pattern(const std::string& ends, bool code_first) {
  // What is opened: a call, defined once at the pattern's end.
  const std::string thing = "(?&thing)";
  auto words = [&](std::string_view t) {
    std::string out;
    size_t from = 0;
    while (from <= t.size()) {
      const size_t sp = t.find(' ', from);
      std::string_view part = t.substr(from, sp == std::string_view::npos ? std::string_view::npos : sp - from);
      // A phrase's last word may end in the colon it needs ("to open <x>:").
      const bool colon = part.size() > 1 && part.ends_with(':');
      if (colon) part.remove_suffix(1);
      out += part == "<x>" ? thing : rx::escape(part);
      if (colon) out += R"(\h*[:：])";
      if (sp == std::string_view::npos) break;
      out += R"(\h+)";
      from = sp + 1;
    }
    return out;
  };
  // Three readings, each one alternation of the table's phrases so that
  // the search skips to where one may begin: words before the code, words
  // around it, words after it (whose code is written out, not called, for
  // the same reason). Longest first, so that "geht nur mit" is
  // tried before "mit".
  std::vector<Opens> v(std::begin(kOpens), std::end(kOpens));
  std::stable_sort(v.begin(), v.end(), [](const Opens& a, const Opens& b) { return a.before.size() > b.before.size(); });
  std::string before, around, around_unspaced, after;
  // The phrases before a code, grouped by their first letter: the search
  // then tries only those that begin with the letter it stands on.
  std::vector<std::pair<std::string, std::string>> firsts;
  for (const Opens& o : v) {
    if (!o.after.empty() || o.before.empty()) continue;
    size_t n = 1;
    while (n < o.before.size() && (static_cast<unsigned char>(o.before[n]) & 0xC0) == 0x80) ++n;
    const std::string first = text::to_lower(o.before.substr(0, n));
    auto it = std::find_if(firsts.begin(), firsts.end(), [&](const auto& f) { return f.first == first; });
    if (it == firsts.end()) it = firsts.insert(firsts.end(), {first, ""});
    it->second += (it->second.empty() ? "" : "|") + words(o.before.substr(n));
  }
  // A phrase of a script written with spaces begins a word; one of Thai,
  // Chinese, Japanese or Korean may follow any sign ("保险箱用1234打开").
  auto starts = [](std::string_view first) {
    const auto lead = static_cast<unsigned char>(first[0]);
    const bool thai = lead == 0xE0 && first.size() > 1 && (static_cast<unsigned char>(first[1]) & 0xFE) == 0xB8;
    return lead >= 0xE2 || thai ? std::string{} : std::string(R"((?<![\p{L}\p{M}\p{N}]))");
  };
  std::string spaced, unspaced;
  for (const auto& [first, rests] : firsts) {
    std::string& to = starts(first).empty() ? unspaced : spaced;
    to += (to.empty() ? "" : "|") + rx::escape(first) + "(?:" + rests + ")";
  }
  before = R"((?<![\p{L}\p{M}\p{N}])(?:)" + spaced + ")" + (unspaced.empty() ? "" : "|" + unspaced);
  for (const Opens& o : v) {
    if (o.after.empty()) {
      continue;
    } else if (o.before.empty()) {
      after += (after.empty() ? "" : "|") + words(o.after);
    } else {
      std::string& to = starts(o.before).empty() ? around_unspaced : around;
      to += std::string(to.empty() ? "" : "|") + words(o.before) + R"(\h*[:：]?\h*((?&code))\h*)" + words(o.after);
    }
  }
  // The code: digits, or digits said as words, spaced or run together.
  const std::string code = R"([#*]?\d{3,8}[#*]?(?![\d.:/,]\d)|(?!\d{4}-\d\d-\d\d)\d{1,4}(?:[\h-]\d{1,4}){2,7}(?![\d.:/,]\d)|)" +
                           said_number_pattern() + R"((?![\p{L}\p{N}])|(?&glued){3,16})";
  // The readings with words first, or the one with the code first (whose
  // phrases are rare: a caller looks for them before it tries it), each a
  // pattern of its own, which keeps the search's skipping to where one may
  // begin.
  const std::string readings =
      code_first ? R"((?<![\p{N}A-Za-z])(\d{3,8}|(?=(?:)" + alternation({std::begin(kDigitWords), std::end(kDigitWords)}) + "))" +
                       said_number_pattern() + R"(|(?:)" + glued_digit_words_pattern() + R"()(?&glued){2,15})\h*(?:)" + after + ")"
                 : R"((?:)" + before + R"()\h*[:：]?\h*((?&code)))" + ends + R"(|(?<![\p{L}\p{M}\p{N}])(?|)" + around +
                       R"()|(?|)" + around_unspaced + ")";
  return "(?|" + readings + ")(?(DEFINE)(?<code>" + code + ")" + number_defines() +
         R"((?<thing>[\p{L}\p{M}'’-]{1,20}(?:\h+[\p{L}\p{M}'’-]{1,20}){0,3}?))" + "(?<glued>" +
         glued_digit_words_pattern() + "))";
}
std::string card_digits_pattern() {
  return R"((?<![\p{L}\p{N}])(?:)" + alternation({std::begin(kCardDigits), std::end(kCardDigits)}) +
         R"()(?![\p{L}])|(?<![\p{L}\p{N}])(?:[הבלמשו]{0,2}|و?ال)?(?:ספרות|أرقام)(?![\p{L}])|(?:数字|位数|桁|숫자|ตัวเลข))";
}
std::string card_words_pattern() {
  return R"((?<![\p{L}\p{N}])(?:)" + alternation({std::begin(kCardWords), std::end(kCardWords)}) +
         R"()(?![\p{L}])|(?<![\p{L}\p{N}])(?:[הבלמשו]{0,2}|و?(?:ال|بال|لل|ب))?(?:)" +
         alternation({std::begin(kCardWordsPrefixed), std::end(kCardWordsPrefixed)}) + R"()(?![\p{L}])|(?:)" +
         alternation({std::begin(kCardGlued), std::end(kCardGlued)}) + ")";
}
std::string card_is_pattern() { return alternation({std::begin(kCardIs), std::end(kCardIs)}); }
std::string card_particles_pattern() { return alternation({std::begin(kCardParticles), std::end(kCardParticles)}); }
std::string card_is_after_pattern() { return alternation({std::begin(kCardIsAfter), std::end(kCardIsAfter)}); }
std::string lock_nouns_pattern(bool glued) {
  return glued ? alternation({std::begin(kGluedLockNouns), std::end(kGluedLockNouns)})
               : alternation({std::begin(kLockNouns), std::end(kLockNouns)});
}
std::string press_verbs_pattern(bool glued) {
  return glued ? alternation({std::begin(kGluedPressVerbs), std::end(kGluedPressVerbs)})
               : alternation({std::begin(kPressVerbs), std::end(kPressVerbs)});
}
std::string opens_after_pattern() { return alternation({std::begin(kOpensAfter), std::end(kOpensAfter)}); }
std::string opens_code_first_phrases_pattern() {
  std::vector<std::string_view> v;
  for (const Opens& o : kOpens)
    if (o.before.empty()) v.push_back(o.after);
  return alternation(v);
}
std::string open_verbs_pattern() {
  std::vector<std::string_view> v(std::begin(kOpenVerbs), std::end(kOpenVerbs));
  v.insert(v.end(), std::begin(kWithLockNouns), std::end(kWithLockNouns));
  return alternation(v);
}
std::string open_nouns_pattern() { return alternation({std::begin(kOpenNouns), std::end(kOpenNouns)}); }
std::string with_words_pattern() { return alternation({std::begin(kWithWords), std::end(kWithWords)}); }
std::string former_words_pattern() { return alternation({std::begin(kFormer), std::end(kFormer)}); }
std::string former_is_pattern() { return alternation({std::begin(kFormerIs), std::end(kFormerIs)}); }
std::string after_word_pattern() { return alternation({std::begin(kAfterWord), std::end(kAfterWord)}); }
std::string for_prefix_pattern() { return alternation({std::begin(kForPrefixes), std::end(kForPrefixes)}); }
std::string asked_pattern() { return alternation({std::begin(kAsked), std::end(kAsked)}); }
// A part named by its ordinal alone ("primera: …", "second: …") or as
// what goes on from the last ("Devamı: …", "Fortsetzung: …"), before a
// colon.
constexpr std::string_view kOrdinalParts[] = {
    "first", "second", "third", "primera", "segunda", "tercera", "primero", "segundo", "erste", "zweite", "dritte",
    "premier", "première", "deuxième", "prima", "seconda", "primeira", "eerste", "tweede", "första", "andra",
    "første", "anden", "pierwsza", "druga", "первая", "вторая", "перша", "друга", "πρώτο", "δεύτερο", "ilk",
    "ikinci", "pertama", "kedua"};
constexpr std::string_view kGoesOnParts[] = {"devamı", "continuación", "continuação", "continuazione", "fortsetzung",
                                             "la suite", "vervolg", "fortsättning", "продолжение", "продовження",
                                             "continuation"};
std::string part_words_pattern() { return alternation({std::begin(kParts), std::end(kParts)}); }

namespace {

bool horizontal_space(int32_t c) {
  return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point that ends at `end`, and where it begins.
int32_t char_before(std::string_view s, size_t end, size_t& begin) {
  begin = end - 1;
  while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
  size_t i = begin;
  return text::decode_next(s, i);
}

// The last words of the parts' names in ASCII letters, in small letters;
// none at all where a last word could not be judged this way (one with
// another ASCII character in it, or a letter that folds to an ASCII one).
struct PartEnds {
  // Looked up once for each of a few words before every word of the table.
  std::unordered_set<std::string> ascii;
  bool usable = true;
  PartEnds() {
    for (std::string_view w : kParts) {
      const size_t cut = w.find_last_of(" -");
      const std::string_view last = cut == std::string_view::npos ? w : w.substr(cut + 1);
      if (last == "<n>") continue;
      bool all_ascii = true;
      for (size_t i = 0; i < last.size();) {
        const auto c = text::decode_next(last, i);
        if (c < 0x80 && !ascii_alpha(static_cast<char>(c))) usable = false;
        if (c >= 0x80) all_ascii = false;
        if (c == 0x212A || c == 0x017F) usable = false;
      }
      if (last.empty()) usable = false;
      if (all_ascii) ascii.insert(text::to_lower(last));
    }
    // Each name ends in a letter, a mark or a number: a last word ending
    // otherwise is none.
    for (std::string_view w : kParts) {
      if (w.ends_with("<n>")) continue;
      size_t b = 0;
      const int32_t c = char_before(w, w.size(), b);
      if (!(u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK))) usable = false;
    }
  }
};

}  // namespace

bool part_words_may_end(std::string_view window) {
  static const PartEnds ends;
  if (!ends.usable) return true;
  size_t p = window.size();
  for (int run = 0; run < 3; ++run) {
    // The word (an article, a preposition, "l'"), then the spaces before it.
    size_t b = 0;
    while (p > 0 && !horizontal_space(char_before(window, p, b))) p = b;
    if (p == 0) return false;
    while (p > 0 && horizontal_space(char_before(window, p, b))) p = b;
    if (p == 0) return false;
    const int32_t c = char_before(window, p, b);
    if (c >= 0x80) {
      if (u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK)) return true;
      continue;
    }
    if (ascii_digit(static_cast<char>(c))) {
      // A count ends a name in one to three digits: a longer number after
      // a sign or a space ("5804 - the") ends none.
      size_t start = p;
      while (start > 0 && ascii_digit(window[start - 1])) --start;
      if (p - start < 4 || start == 0 || static_cast<unsigned char>(window[start - 1]) >= 0x80) return true;
      continue;
    }
    if (!ascii_alpha(static_cast<char>(c))) continue;
    size_t start = p;
    while (start > 0 && ascii_alpha(window[start - 1])) --start;
    if (start > 0 && static_cast<unsigned char>(window[start - 1]) >= 0x80) return true;
    std::string last(window.substr(start, p - start));
    for (char& ch : last)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ends.ascii.contains(last)) return true;
  }
  return false;
}
std::string ordinal_parts_pattern() {
  std::vector<std::string_view> words(std::begin(kOrdinalParts), std::end(kOrdinalParts));
  words.insert(words.end(), std::begin(kGoesOnParts), std::end(kGoesOnParts));
  return alternation(std::move(words));
}
bool goes_on_part(std::string_view lower) { return listed_word(kGoesOnParts, lower); }
std::string begins_ends_pattern() { return alternation({std::begin(kBeginsEnds), std::end(kBeginsEnds)}); }
std::string glued_digit_words_pattern() {
  return alternation({std::begin(kGluedDigitWords), std::end(kGluedDigitWords)});
}
std::string identity_words_pattern() { return alternation({std::begin(kIdentityWords), std::end(kIdentityWords)}); }

bool unspaced_letter(int32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

std::string glued_identity_words_pattern() {
  auto unspaced = [](std::string_view w) {
    size_t i = 0;
    return unspaced_letter(text::decode_next(w, i));
  };
  std::vector<std::string_view> v;
  for (std::string_view w : kIdentityWords)
    if (unspaced(w)) v.push_back(w);
  return alternation(v);
}

namespace {

// A table's words as a tree of folded characters, walked over a text: an
// edge is a character, a run of spaces, hyphens or underscores, or a
// number of one to three digits ("<n>").
class WordWalk {
 public:
  static constexpr int32_t kGap = -1, kNumber = -2;

  explicit WordWalk(const std::vector<std::string_view>& words) {
    for (std::string_view w : words) add(w);
    for (Node& n : nodes_) std::sort(n.next.begin(), n.next.end());
    std::fill(std::begin(root_ascii_), std::end(root_ascii_), kNone);
    for (const auto& [key, n] : nodes_[0].next) {
      if (key < 0) any_start_ = true;
      else if (key < 128) {
        ascii_start_[static_cast<size_t>(key)] = true;
        root_ascii_[static_cast<size_t>(key)] = n;
      }
    }
  }

  // Whether a word may begin with the folded character `c`: most
  // characters of a text begin none, and are passed over at once.
  bool may_start(int32_t c) const {
    if (any_start_) return true;
    if (c >= 0 && c < 128) return ascii_start_[static_cast<size_t>(c)];
    const auto& root = nodes_[0].next;
    const auto it = std::lower_bound(root.begin(), root.end(), std::pair<int32_t, uint32_t>{c, 0});
    return it != root.end() && it->first == c;
  }

  // Where the words beginning at `at` end, longest first, appended to `out`.
  void ends(std::string_view text, size_t at, std::vector<size_t>& out) const {
    const size_t first = out.size();
    walk(0, text, at, out);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), std::greater<>());
  }

 private:
  struct Node {
    std::vector<std::pair<int32_t, uint32_t>> next;
    bool ends = false;
  };
  std::vector<Node> nodes_{1};
  bool ascii_start_[128] = {};
  bool any_start_ = false;
  // The root's child of each ASCII character: the walk from every place
  // of a text begins there.
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t root_ascii_[128];

  uint32_t child(uint32_t at, int32_t key) {
    for (const auto& [k, n] : nodes_[at].next)
      if (k == key) return n;
    nodes_.emplace_back();
    const auto n = static_cast<uint32_t>(nodes_.size() - 1);
    nodes_[at].next.emplace_back(key, n);
    return n;
  }

  void add(std::string_view w) {
    uint32_t at = 0;
    for (size_t i = 0; i < w.size();) {
      if (w[i] == ' ' || w[i] == '-') {
        at = child(at, kGap);
        ++i;
      } else if (w.substr(i).starts_with("<n>") && (i == 0 || w[i - 1] == ' ' || w[i - 1] == '-') &&
                 (i + 3 == w.size() || w[i + 3] == ' ' || w[i + 3] == '-')) {
        at = child(at, kNumber);
        i += 3;
      } else {
        at = child(at, u_foldCase(text::decode_next(w, i), U_FOLD_CASE_DEFAULT));
      }
    }
    nodes_[at].ends = true;
  }

  static bool gap_char(int32_t c) {
    return c == '_' || c == '-' || c == '\t' || c == ' ' || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
  }

  void walk(uint32_t n, std::string_view text, size_t i, std::vector<size_t>& out) const {
    const Node& node = nodes_[n];
    if (node.ends && !word_char_at(text, i)) out.push_back(i);
    if (i >= text.size() || node.next.empty()) return;
    size_t j = i;
    const int32_t c = fold(step(text, j));
    for (auto it = node.next.begin(); it != node.next.end() && it->first < 0; ++it) {
      if (it->first == kGap) {
        size_t k = i;
        while (k < text.size()) {
          size_t m = k;
          if (!gap_char(step(text, m))) break;
          k = m;
        }
        if (k > i) walk(it->second, text, k, out);
      } else {
        size_t k = i;
        for (int d = 0; d < 3 && k < text.size(); ++d) {
          size_t m = k;
          if (u_charType(step(text, m)) != U_DECIMAL_DIGIT_NUMBER) break;
          k = m;
          walk(it->second, text, k, out);
        }
      }
    }
    if (n == 0 && c >= 0 && c < 128) {
      if (root_ascii_[static_cast<size_t>(c)] != kNone) walk(root_ascii_[static_cast<size_t>(c)], text, j, out);
      return;
    }
    const auto hit = std::lower_bound(node.next.begin(), node.next.end(), std::pair<int32_t, uint32_t>{c, 0});
    if (hit != node.next.end() && hit->first == c) walk(hit->second, text, j, out);
  }

 public:
  // The character at `i`, which it passes: ASCII read here, as nearly
  // every character a walk reads is.
  static int32_t step(std::string_view text, size_t& i) {
    if (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) return static_cast<unsigned char>(text[i++]);
    return text::decode_next(text, i);
  }
  // The character folded as the tree's edges are; ASCII without ICU.
  static int32_t fold(int32_t c) {
    if (c >= 0 && c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return u_foldCase(c, U_FOLD_CASE_DEFAULT);
  }
  // A letter, a mark or a digit, as a pattern's \p{L}, \p{M} and \p{N}.
  static bool word_char(int32_t c) {
    if (c >= 0 && c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK));
  }
  static bool word_char_at(std::string_view text, size_t i) {
    return i < text.size() && word_char(step(text, i));
  }
  static int32_t before(std::string_view text, size_t i) {
    if (i == 0) return -1;
    size_t b = i - 1;
    while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
    return step(text, b);
  }
};

template <class Pick>
std::vector<std::string_view> table_words(Pick pick) {
  std::vector<std::string_view> v;
  for (const Word& w : kWords)
    if (pick(w)) v.push_back(w.text);
  return v;
}

}  // namespace

namespace {

struct Tries {
  WordWalk starting{table_words([](const Word& w) { return !has(w.flags, kGlued) && !has(w.flags, kTail); })};
  WordWalk ending{table_words([](const Word& w) { return !has(w.flags, kGlued) && has(w.flags, kTail); })};
  WordWalk codes{table_words([](const Word& w) { return !has(w.flags, kGlued) && (w.sense == pin || w.sense == code); })};
  WordWalk tails{{std::begin(kCompoundCodeTails), std::end(kCompoundCodeTails)}};
};

const Tries& tries() {
  static const Tries t;
  return t;
}

// Each end once, where it was first found.
void first_of_each(std::vector<size_t>& out) {
  for (size_t i = 0; i < out.size(); ++i)
    out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, out.end(), out[i]), out.end());
}

// The ends of the words of each kind that begin at `at`, by the kind's
// number (Led's order), found in one walk of each table.
// Whether the two characters before `at` are letters (`prev` the one
// right before it): a compound's tail may end a word only there.
bool two_letters_before(std::string_view text, size_t at, int32_t prev) {
  if (prev < 0 || !(U_GET_GC_MASK(prev) & U_GC_L_MASK)) return false;
  size_t b = at;
  while (b > 0 && (static_cast<unsigned char>(text[b - 1]) & 0xC0) == 0x80) --b;
  if (b == 0) return false;
  --b;
  while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
  const int32_t prev2 = WordWalk::before(text, b);
  return prev2 >= 0 && (U_GET_GC_MASK(prev2) & U_GC_L_MASK);
}

void ends_of_each(std::string_view text, size_t at, std::vector<size_t> (&out)[3]) {
  const Tries& T = tries();
  for (auto& o : out) o.clear();
  if (at >= text.size()) return;
  size_t i = at;
  const int32_t c = WordWalk::fold(WordWalk::step(text, i));
  const bool word_start = T.starting.may_start(c) || T.ending.may_start(c);
  const bool tail_start = T.tails.may_start(c);
  const bool code_start = T.codes.may_start(c);
  if (!word_start && !tail_start && !code_start) return;
  const int32_t prev = WordWalk::before(text, at);
  const bool after_word = WordWalk::word_char(prev);
  if (code_start && !after_word) T.codes.ends(text, at, out[static_cast<size_t>(Led::code)]);
  if (!word_start && !tail_start) return;
  std::vector<size_t>& both = out[static_cast<size_t>(Led::credential_or_compound)];
  if (!after_word) T.starting.ends(text, at, both);
  T.ending.ends(text, at, both);
  if (word_start) {
    out[static_cast<size_t>(Led::credential)] = both;
    first_of_each(out[static_cast<size_t>(Led::credential)]);
  }
  if (two_letters_before(text, at, prev)) T.tails.ends(text, at, both);
  first_of_each(both);
}

// Where words of the table begin in a whole text a finder reads many
// times over (each reading led by words walks the table at every
// character): walked once, at every character, for every kind.
struct WordStarts {
  bool usable = false;
  std::vector<uint32_t> at;
  // Kind k's ends of the word at at[i] are ends[k][from[k][i] .. from[k][i + 1]).
  std::vector<uint32_t> from[3];
  std::vector<size_t> ends[3];
};

const WordStarts* word_starts(std::string_view text) {
  RememberRuns* const r = remembered(text);
  if (!r) return nullptr;
  if (!r->words) {
    auto w = std::make_shared<WordStarts>();
    if (text::is_valid_utf8(text) && text.size() < UINT32_MAX) {
      w->usable = true;
      std::vector<size_t> found[3];
      for (size_t at = 0; at < text.size();) {
        ends_of_each(text, at, found);
        if (!found[0].empty() || !found[1].empty() || !found[2].empty()) {
          w->at.push_back(static_cast<uint32_t>(at));
          for (size_t k = 0; k < 3; ++k) {
            w->from[k].push_back(static_cast<uint32_t>(w->ends[k].size()));
            w->ends[k].insert(w->ends[k].end(), found[k].begin(), found[k].end());
          }
        }
        const auto lead = static_cast<unsigned char>(text[at]);
        at += lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      }
      for (size_t k = 0; k < 3; ++k) w->from[k].push_back(static_cast<uint32_t>(w->ends[k].size()));
    }
    r->words = std::move(w);
  }
  const auto* w = static_cast<const WordStarts*>(r->words.get());
  return w->usable ? w : nullptr;
}

}  // namespace

std::vector<size_t> credential_word_ends(std::string_view text, size_t at, Led led) {
  const auto k = static_cast<size_t>(led);
  if (const WordStarts* w = at < text.size() && !is_cont(text[at]) ? word_starts(text) : nullptr) {
    const auto it = std::lower_bound(w->at.begin(), w->at.end(), at);
    if (it == w->at.end() || *it != at) return {};
    const auto i = static_cast<size_t>(it - w->at.begin());
    return {w->ends[k].begin() + w->from[k][i], w->ends[k].begin() + w->from[k][i + 1]};
  }
  const Tries& T = tries();
  std::vector<size_t> out;
  if (at >= text.size()) return out;
  {
    size_t i = at;
    const int32_t c = WordWalk::fold(text::decode_next(text, i));
    if (led == Led::code ? !T.codes.may_start(c)
                         : !T.starting.may_start(c) && !T.ending.may_start(c) &&
                               (led != Led::credential_or_compound || !T.tails.may_start(c)))
      return out;
  }
  const int32_t prev = WordWalk::before(text, at);
  if (led == Led::code) {
    if (!WordWalk::word_char(prev)) T.codes.ends(text, at, out);
    return out;
  }
  if (!WordWalk::word_char(prev)) T.starting.ends(text, at, out);
  T.ending.ends(text, at, out);
  if (led == Led::credential_or_compound && two_letters_before(text, at, prev)) T.tails.ends(text, at, out);
  first_of_each(out);
  return out;
}

WordLed::WordLed(std::string_view rest, Led led)
    : rest_(rx::Regex::must("()" + std::string(rest), true)), led_(led), bare_(rest.empty()) {}

WordLed::WordLed(std::string_view rest, Led led, std::string_view fallback) : WordLed(rest, led) {
  fallback_ = rx::Regex::must("()" + std::string(fallback), true);
}

std::optional<rx::Match> WordLed::find_at(std::string_view text, size_t at) const { return find_at(text, at, nullptr); }

std::optional<rx::Match> WordLed::find_at(std::string_view text, size_t at, const std::function<bool(size_t)>* may_follow) const {
  const std::vector<size_t> ends = credential_word_ends(text, at, led_);
  return match_ends(text, at, ends, may_follow);
}

std::optional<rx::Match> WordLed::match_ends(std::string_view text, size_t at, std::span<const size_t> ends,
                                             const std::function<bool(size_t)>* may_follow) const {
  for (const size_t end : ends) {
    const rx::Regex* rest = &rest_;
    if (may_follow && !(*may_follow)(end)) {
      if (!fallback_) continue;
      rest = &*fallback_;
    }
    if (bare_) {
      rx::Match m;
      m.begin = at;
      m.end = end;
      m.groups = {std::make_pair(at, end), std::make_pair(at, end)};
      return m;
    }
    auto m = rest->find_at(text, end);
    if (!m) continue;
    m->begin = at;
    m->groups[0] = std::make_pair(at, m->end);
    m->groups[1] = std::make_pair(at, end);
    return m;
  }
  return std::nullopt;
}

std::optional<rx::Match> WordLed::first_from(std::string_view text, size_t from, const std::function<bool(size_t)>* may_follow) const {
  // Where the table's words begin in the text is known: only those places
  // are tried.
  if (const WordStarts* w = from >= text.size() || !is_cont(text[from]) ? word_starts(text) : nullptr) {
    const auto k = static_cast<size_t>(led_);
    for (auto it = std::lower_bound(w->at.begin(), w->at.end(), from); it != w->at.end(); ++it) {
      const auto i = static_cast<size_t>(it - w->at.begin());
      if (w->from[k][i] == w->from[k][i + 1]) continue;
      // The word's ends are at hand: not looked up again for each start.
      const std::span<const size_t> ends(w->ends[k].data() + w->from[k][i], w->from[k][i + 1] - w->from[k][i]);
      if (auto m = match_ends(text, *it, ends, may_follow)) return m;
    }
    return std::nullopt;
  }
  for (size_t at = from; at < text.size();) {
    if (auto m = find_at(text, at, may_follow)) return m;
    const auto lead = static_cast<unsigned char>(text[at]);
    at += lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return std::nullopt;
}

std::vector<rx::Match> WordLed::find_all(std::string_view text) const {
  std::vector<rx::Match> out;
  for (size_t at = 0; auto m = first_from(text, at, nullptr);) {
    at = m->end;
    out.push_back(std::move(*m));
  }
  return out;
}

std::vector<rx::Match> WordLed::find_all(std::string_view text, const std::function<bool(size_t)>& may_follow) const {
  std::vector<rx::Match> out;
  for (size_t at = 0; auto m = first_from(text, at, &may_follow);) {
    at = m->end;
    out.push_back(std::move(*m));
  }
  return out;
}

bool WordLed::search(std::string_view text) const { return first_from(text, 0, nullptr).has_value(); }

namespace {
const WordLed& spaced_words() {
  static const WordLed w("", Led::credential);
  return w;
}
const rx::Regex& glued_words() {
  static const rx::Regex r = rx::Regex::must("(" + glued_credential_words_pattern() + ")", true);
  return r;
}
}  // namespace

std::vector<rx::Match> credential_words_in(std::string_view text) {
  // Where both kinds begin at one place, the spaced word is the one read;
  // after a word the reading goes on past it.
  auto spaced = spaced_words().find_all(text);
  const auto glued = glued_words().find_all(text);
  spaced.insert(spaced.end(), glued.begin(), glued.end());
  std::stable_sort(spaced.begin(), spaced.end(), [](const rx::Match& a, const rx::Match& b) { return a.begin < b.begin; });
  std::vector<rx::Match> out;
  for (auto& m : spaced)
    if (out.empty() || m.begin >= out.back().end) out.push_back(std::move(m));
  return out;
}

bool has_credential_word(std::string_view text) { return spaced_words().search(text) || glued_words().search(text); }

std::optional<WordInfo> credential_word(std::string_view said) {
  // Compared lower-cased, with any run of spaces, hyphens or underscores
  // read as one space.
  std::string key;
  bool gap = false;
  for (char c : text::to_lower(said)) {
    if (c == ' ' || c == '\t' || c == '-' || c == '_') {
      gap = !key.empty();
      continue;
    }
    if (gap) key += ' ';
    gap = false;
    key += c;
  }
  // The table by its entries so written, built once: the first entry of a
  // text is the one that counts.
  static const std::unordered_map<std::string, const Word*> entries = [] {
    std::unordered_map<std::string, const Word*> m;
    for (const Word& w : kWords) {
      std::string entry;
      for (char c : w.text) entry += (c == '-') ? ' ' : c;
      m.emplace(std::move(entry), &w);
    }
    return m;
  }();
  const auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  const Word& w = *it->second;
  return WordInfo{w.sense, has(w.flags, kWeak), has(w.flags, kTail), has(w.flags, kAnswer), has(w.flags, kOnce)};
}

bool credential_key(std::string_view key) {
  // A key that is a credential's own word in the table, in any script
  // ("비밀번호", "パスワード"), whatever the parts below know of.
  if (key.size() <= 64)
    if (const auto word = credential_word(key); word && !word->weak) return true;
  const auto parts = key_parts(key);
  if (parts.empty()) return false;
  // A word of several parts written as one key ("mot_de_passe").
  std::string whole;
  for (const auto& p : parts) whole += p;
  if (parts.size() > 1 && listed_word(kKeyParts, whole)) return true;
  if (parts.size() > 1 && listed_word(kHowStoredTails, parts.back())) return false;
  bool credential = false, has_key = false, qualified = false;
  for (const auto& p : parts) {
    if (listed_word(kNotCredentialParts, p) || listed_word(kRuleWords, p)) return false;
    credential = credential || listed_word(kKeyParts, p);
    has_key = has_key || p == "key" || p == "keys";
    qualified = qualified || listed_word(kKeyQualifiers, p);
  }
  // "password" glued into one lower-case word ("dbpassword", "wifipasswort").
  if (!credential && parts.size() == 1) {
    const std::string& w = parts[0];
    for (std::string_view tail : {"password", "passwd", "passwort", "kennwort", "wachtwoord", "secret", "token",
                                   "apikey", "passphrase"})
      credential = credential || (w.size() > tail.size() && w.ends_with(tail));
  }
  return credential || (has_key && (parts.size() == 1 || qualified));
}

// A gap written as words joined by hyphens or underscores, with no digit:
// one that asks for a value ("paste-your-token", "replace_with_your_own",
// "vul-hier-in") or that names the reader's own credential or its place
// ("jouw-token-hier", "votre-cle-ici").
static bool gap_words(std::string_view lower, std::span<const std::string_view> yours) {
  static constexpr std::string_view kAsk[] = {
      "replace", "paste", "insert", "enter", "fill", "put", "add", "type", "set", "change", "ersetzen", "einfügen",
      "eintragen", "hier", "remplacer", "remplacez", "coller", "collez", "insérer", "insérez", "saisir", "saisissez",
      "reemplazar", "reemplaza", "pegar", "pega", "introducir", "introduce", "inserisci", "sostituisci", "incolla",
      "substituir", "substitua", "cole", "insira", "vervang", "vervangen", "plak", "vul", "voeg", "ersätt", "klistra",
      "zastąp", "wklej", "wpisz", "замените", "вставьте", "введите", "değiştir", "yapıştır", "ganti", "tempel",
      "masukkan", "thay", "dán", "nhập"};
  static constexpr std::string_view kPlace[] = {"here", "hier", "ici", "aqui", "aquí", "qui", "здесь", "own", "eigen",
                                                "eigene", "eigenen", "propre", "propio", "propia", "burada", "disini",
                                                "sini", "đây", "value", "wert", "valeur", "valor", "waarde"};
  if (lower.size() > 64 || lower.find_first_of("-_") == std::string_view::npos) return false;
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= lower.size();) {
    const size_t cut = std::min(lower.find_first_of("-_", at), lower.size());
    const std::string_view part = lower.substr(at, cut - at);
    if (part.empty() || std::any_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    parts.push_back(part);
    at = cut + 1;
  }
  if (parts.size() < 2 || parts.size() > 6) return false;
  // A passphrase of words ("enter-the-dragon", "tu-casa-azul") names
  // neither the reader with the gap's verb nor the gap's place or value.
  bool mine = false, named = false;
  for (std::string_view p : parts) {
    mine = mine || listed_word(yours, p) || p == "your" || p == "yours";
    named = named || listed_word(kPlace, p) || credential_word(p);
  }
  return named ? mine || listed_word(kAsk, parts.front()) : mine && listed_word(kAsk, parts.front());
}

bool counted_alphabet(std::string_view value) {
  // Digits alone are a long number's, masked as one.
  if (value.size() < 16 || value.size() > 128 ||
      std::none_of(value.begin(), value.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
    return false;
  size_t run = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    if (i > 0 && (c == value[i - 1] + 1 || (c == '0' && value[i - 1] == '9'))) {
      ++run;
    } else if (c == 'a' || c == 'A' || c == '0' || c == '1') {
      if (i > 0 && run < 3) return false;
      run = 1;
    } else {
      return false;
    }
  }
  return run >= 3;
}

bool no_value(std::string_view value) {
  if (value.empty()) return true;
  // Each step reads no more of the value than it must: a value read from
  // every word of a long token would be lower-cased whole for each. Only a
  // short value can be a listed word (lower-casing makes no character less
  // than a third of its length).
  static const WordSet no_values(kNoValue);
  if (value.size() <= 64 && no_values.has(text::to_lower(value))) return true;
  // A mask ("********", "xxxx", "•••") or a dash: no other character's
  // lower case is one of these.
  if (value.find_first_not_of("-") == std::string::npos) return true;
  if (value.size() >= 3 && value.find_first_not_of("*xX.-_#") == std::string::npos) return true;
  if (value.starts_with("\xe2\x80\xa2") || value.starts_with("\xe2\x97\x8f") || value == "\xe2\x80\x94" ||
      value == "\xe2\x80\x93")
    return true;
  // A variable or a template's gap: "$DB_PASS", "${PASSWORD}", "%PASS%",
  // "{{ secret }}", "<password>", "your_password_here".
  if (value.starts_with("$") || value.starts_with("{{") || value.starts_with("<") ||
      (value.size() > 2 && value.front() == '%' && value.back() == '%'))
    return true;
  if (counted_alphabet(value)) return true;
  // A placeholder is short: what it names is looked for in its first
  // characters only.
  if (value.size() >= 4 && text::ascii_icontains(value.substr(0, 4), "your")) {
    const std::string lower = text::to_lower(text::cut_bytes(value, 256));
    if (lower.find("pass") != std::string::npos || lower.find("token") != std::string::npos ||
        lower.find("key") != std::string::npos || lower.find("secret") != std::string::npos)
      return true;
  }
  // The same gap in another language ("DEIN_PASSWORT", "VOTRE_MOT_DE_PASSE",
  // "ВАШ_ПАРОЛЬ"), or one that asks to be changed ("CHANGE_ME"): a gap is
  // short, so a long value is not lower-cased whole.
  if (value.size() > 64) return false;
  const std::string lower = text::to_lower(value);
  static constexpr std::string_view kYours[] = {"dein", "deine", "ihr", "ihre", "votre", "ton", "ta", "tu", "su", "seu",
                                                "sua", "tuo", "tua", "il_tuo", "la_tua", "jouw", "uw", "ditt", "din",
                                                "twoje", "twój", "ваш", "ваша", "твой", "твоя"};
  static constexpr std::string_view kChangeMe[] = {"changeme", "change_me", "change-me", "replace_me", "replaceme",
                                                   "change_this", "changethis", "placeholder"};
  if (listed_word(kChangeMe, lower)) return true;
  if (gap_words(lower, kYours)) return true;
  for (std::string_view y : kYours)
    if (lower.size() > y.size() + 1 && lower.starts_with(y) && (lower[y.size()] == '_' || lower[y.size()] == '-')) {
      std::string rest = lower.substr(y.size() + 1);
      for (std::string_view here : {"_here", "_hier", "_ici", "_aqui", "_aquí", "_qui", "_hier_einfügen", "_здесь"})
        if (rest.ends_with(here)) rest.resize(rest.size() - here.size());
      std::replace(rest.begin(), rest.end(), '_', ' ');
      std::replace(rest.begin(), rest.end(), '-', ' ');
      if (credential_word(rest)) return true;
    }
  return false;
}

bool unit_word(std::string_view lower) {
  static const WordSet units(kUnits);
  return units.has(lower);
}

// Words of a sentence that no recovery phrase's word list holds: the
// articles, joins, pronouns and verbs of everyday prose, three letters or
// more (shorter words end a phrase's run already).
constexpr std::string_view kProseWords[] = {
    "the", "and", "for", "with", "then", "will", "this", "that", "these", "those", "your", "our", "you", "are",
    "was", "were", "has", "have", "had", "not", "but", "from", "into", "they", "them", "its", "his", "her",
    "she", "who", "what", "which", "when", "where", "there", "here", "some", "more", "very", "just", "also",
    "und", "der", "die", "das", "ist", "mit", "für", "wir", "ich", "ein", "eine", "den", "dem", "des", "auf",
    "nicht", "sind", "war", "wird", "les", "une", "est", "pour", "avec", "nous", "vous", "dans", "sur",
    "pas", "mais", "qui", "los", "las", "con", "para", "por", "que", "una", "del", "muy", "pero", "com", "uma",
    "não", "dos", "per", "che", "non", "sono", "het", "een", "van", "met", "voor", "niet", "och",
    "att", "det", "som", "med", "för", "inte", "oraz", "jest", "nie", "się", "ale", "что", "это", "как",
    "для", "και", "του", "της", "που", "ile", "bir", "için", "ama"};

bool prose_word(std::string_view lower) { return listed_word(kProseWords, lower); }

// The words of when before a time said without its colon ("at 1830").
constexpr std::string_view kAtTime[] = {"at", "um", "à", "a", "las", "alle", "om", "kl", "klo", "в", "o", "saat"};
bool time_word(std::string_view lower) { return listed_word(kAtTime, lower); }

namespace {
// The units and counters of the scripts written without spaces, which
// follow a number glued to it or after a space ("12 位", "90 วัน").
constexpr std::string_view kGluedUnits[] = {"位", "天", "日", "年", "月", "次", "个", "個", "字", "桁", "回", "分", "秒",
                                            "時間", "小时", "วัน", "ครั้ง", "ตัว", "หลัก", "ปี", "เดือน", "นาที", "자리", "번", "일"};
}  // namespace

bool glued_unit_at(std::string_view rest) {
  return std::any_of(std::begin(kGluedUnits), std::end(kGluedUnits), [&](std::string_view u) { return rest.starts_with(u); });
}

bool shape_word(std::string_view lower) { return listed_word(kShapeWords, lower) || listed_word(kUnits, lower); }

bool about_a_credential(std::string_view lower) {
  static const WordSet parts(kNotCredentialParts);
  return parts.has(lower);
}

std::optional<std::string_view> label_before(std::string_view text, size_t at) {
  // The label: the line before the value, up to its colon.
  size_t i = at;
  while (i > 0 && space_or_tab(text[i - 1])) --i;
  // A value that opens its line (a list's item perhaps) under a label line.
  if (i > 0 && (text[i - 1] == '-' || text[i - 1] == '*') && (i == 1 || text[i - 2] == '\n' || space_or_tab(text[i - 2]))) {
    --i;
    while (i > 0 && space_or_tab(text[i - 1])) --i;
  }
  if (i > 0 && text[i - 1] == '\n') {
    size_t e = i - 1;
    if (e > 0 && text[e - 1] == '\r') --e;
    const size_t ls = line_start(text, e);
    if (e - ls > 96) return std::nullopt;
    std::string_view label = text::trim_ends(view_of(text, ls, e), [](int32_t c) { return text::is_white_space(c); });
    if (label.ends_with(":")) label.remove_suffix(1);
    else if (label.ends_with("\xef\xbc\x9a")) label.remove_suffix(3);
    return label;
  }
  size_t colon = 0;
  if (i > 0 && text[i - 1] == ':') colon = i - 1;
  else if (i >= 3 && text.substr(i - 3, 3) == "\xef\xbc\x9a") colon = i - 3;
  else return std::nullopt;
  // A label is a few words: six at most, back to the line break or the
  // sign that ends the clause before it (the walk finds the line's start
  // itself, so no line is read further back than its label).
  const size_t floor = chars_back(text, colon, 64);
  size_t from = colon;
  for (int words = 0; from > floor && words < 6;) {
    const char c = text[from - 1];
    if (c == '.' || c == ',' || c == ';' || c == '!' || c == '?' || c == ':' || c == '=' || c == '\n') break;
    --from;
    if (space_or_tab(c) && from > floor && !space_or_tab(text[from - 1])) ++words;
  }
  return view_of(text, from, colon);
}

namespace {

// Whether every credential word of a label has a word of `nouns` right
// after it, or before it with only `links` between.
bool every_word_names(std::string_view label, std::span<const std::string_view> table, const WordSet& nouns,
                      const WordSet& links) {
  // Most labels hold none of the nouns: each word (and pair of words) is
  // looked up first, and a word of a script without spaces searched for
  // them, before the table's words are read.
  // A word of ASCII letters alone, no hyphen in it, is no compound.
  if (std::all_of(label.begin(), label.end(), [](char c) { return ascii_alpha(c) || ascii_digit(c); })) return false;
  bool named = false;
  std::string last;
  text::each_alnum_word(label, [&](std::string_view x) {
    if (named) return;
    std::string w = text::to_lower(x);
    named = nouns.has(w) || (!last.empty() && nouns.has(last + " " + w));
    if (!named && std::any_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      named = std::any_of(table.begin(), table.end(), [&](std::string_view n) { return w.size() > n.size() && w.find(n) != std::string::npos; });
    last = std::move(w);
  });
  if (!named) return false;
  const auto words = credential_words_in(label);
  if (words.empty()) return false;
  return std::all_of(words.begin(), words.end(), [&](const rx::Match& w) {
    // The word after it, joined by a hyphen or a space ("Passwort-Richtlinie").
    size_t a = w.end;
    if (a < label.size() && (label[a] == '-' || space_or_tab(label[a]))) ++a;
    size_t b = a;
    for (size_t n = b; b < label.size() && text::is_alnum(text::decode_next(label, n)); n = b) b = n;
    if (b > a && nouns.has(text::to_lower(view_of(label, a, b)))) return true;
    if (b > a && b + 1 < label.size() && label[b] == ' ') {
      size_t c = b + 1;
      for (size_t n = c; c < label.size() && text::is_alnum(text::decode_next(label, n)); n = c) c = n;
      if (nouns.has(text::to_lower(view_of(label, a, c)))) return true;
    }
    // The words before it, the small ones between skipped.
    std::vector<std::string> before;
    text::each_alnum_word(view_of(label, 0, w.begin), [&](std::string_view x) { before.push_back(text::to_lower(x)); });
    while (!before.empty() && links.has(before.back())) before.pop_back();
    // A rule's noun of one word or two ("chính sách mật khẩu").
    const size_t n = before.size();
    return (n > 0 && nouns.has(before[n - 1])) || (n > 1 && nouns.has(before[n - 2] + " " + before[n - 1]));
  });
}

}  // namespace

bool rule_label(std::string_view label) {
  static const WordSet rules(kRuleWords);
  static const WordSet links(kRuleLinks);
  return every_word_names(label, kRuleWords, rules, links);
}

bool call_on_before(std::string_view text, size_t at) {
  static const std::string verbs =
      R"((?i)(?<![\p{L}])(?:call|ring|phone|anrufen|ruf|rufen|appelez|appelle|appeler|llam[ae]|llamar|ligue|ligar|chiam[ai]|)"
      R"(chiamare|bel|zadzwoń|позвони(?:те)?|звони(?:те)?|arayın|ara)(?:\h+[^\s\d:]{1,24}){0,3}?\h+)"
      R"((?:on|at|unter|au|al|an|op|na|pod|по|numaralı|no\.?)\h*:?\h*)";
  static const rx::Regex before = rx::Regex::must(verbs + "$");
  static const rx::Regex from = rx::Regex::must(verbs + R"(\d)");
  static constexpr std::string_view kVerbs[] = {"call", "ring", "phone", "anrufen", "ruf", "rufen", "appelez", "appelle",
                                                "appeler", "llame", "llama", "llamar", "ligue", "ligar", "chiama", "chiami",
                                                "chiamare", "bel", "zadzwoń", "позвони", "позвоните", "звони", "звоните",
                                                "arayın", "ara"};
  static constexpr std::string_view kOn[] = {"on", "at", "unter", "au", "al", "an", "op", "na", "pod", "по", "numaralı", "no"};
  // Or the value read is the call's verb itself ("Türcode: call IT on 4021").
  const auto word_at = [&](size_t i) {
    size_t e = i;
    for (size_t n = e; e < text.size() && e - i < 24 && text::is_alnum(text::decode_next(text, n)); n = e) e = n;
    return text::to_lower(view_of(text, i, e));
  };
  if (at < text.size() && (ascii_alpha(text[at]) || static_cast<unsigned char>(text[at]) >= 0xC0) && listed_word(kVerbs, word_at(at))) {
    const std::string_view rest = view_of(text, at, std::min(run_end(text, at, Stop::line), chars_ahead(text, at, 96)));
    if (const auto m = from.find(rest); m && m->begin == 0) return true;
  }
  // Most values follow no "on" of a call: the word before is looked at
  // before the pattern is tried.
  size_t e = at;
  while (e > 0 && (space_or_tab(text[e - 1]) || text[e - 1] == ':')) --e;
  if (e > 0 && text[e - 1] == '.') --e;
  size_t b = e;
  while (b > 0 && (ascii_alpha(text[b - 1]) || static_cast<unsigned char>(text[b - 1]) >= 0x80) && e - b < 16) --b;
  if (b == e || e - b > 15 || (b > 0 && !std::isspace(static_cast<unsigned char>(text[b - 1]))) ||
      !listed_word(kOn, text::to_lower(view_of(text, b, e))))
    return false;
  const size_t start = std::max(line_start(text, at), chars_back(text, at, 64));
  return before.search(view_of(text, start, at));
}

bool device_label(std::string_view label) {
  static const WordSet devices(kDeviceWords);
  static const WordSet links(kRuleLinks);
  return every_word_names(label, kDeviceWords, devices, links);
}

bool said_about_word(std::string_view lower) {
  static const WordSet said(kSaidAbout);
  return said.has(lower);
}

namespace {

// Asking someone to send, tell, read out or give, as a chat writes it.
constexpr std::string_view kRequestWords[] = {
    "send", "text", "tell", "give", "forward", "read", "pass", "share", "dm",
    "schick", "schicke", "schick mir", "gib", "gib mir", "sag", "sag mir", "sende", "nenn", "nenn mir",
    "envoie", "envoie-moi", "envoies", "donne", "donne-moi", "dis", "dis-moi", "file-moi", "redonne", "redonnes",
    "manda", "mándame", "mandame", "envía", "envíame", "enviame", "pásame", "pasame", "dime", "dame",
    "me manda", "me passa", "passa", "envia", "me envia", "diz", "me diz", "fala", "me fala", "me dá", "me da",
    "mandami", "inviami", "dammi", "dimmi", "passami", "stuur", "geef", "zeg", "mand", "app", "skicka", "säg",
    "wyślij", "podaj", "daj", "powiedz", "przyślij", "pošli", "řekni", "dej",
    "скинь", "скиньте", "пришли", "пришлите", "отправь", "отправьте", "скажи", "скажите", "дай", "дайте",
    "продиктуй", "продиктуйте", "напиши", "напишите", "надішли", "надішліть", "скажіть", "дай мені",
    "gönder", "söyle", "ver", "στείλε", "πες", "δώσε", "gửi", "đọc", "đọc giúp", "cho", "kirim", "kirimin",
    "kasih", "bacakan", "kirimkan",
    "أرسل", "ارسل", "أرسلي", "ارسلي", "ابعث", "ابعت", "ابعتلي", "ابعثلي", "قل", "قول", "قولي", "أعطني", "اعطني", "عطني",
    "שלח", "שלחי", "תשלח", "תשלחי", "תגיד", "תגידי", "תן", "תני", "بفرست", "بگو", "بده", "بھیجو", "بتاؤ",
    "भेजो", "भेज", "भेजना", "भेज दो", "बताओ", "बता", "बताना", "बता दो", "bhejo", "batao"};

// Asking which or what, as a chat asks with no question mark ("qual é a
// senha do banco mesmo").
constexpr std::string_view kQuestionWords[] = {
    "what", "what's", "whats", "which", "qual", "quais", "cuál", "cual", "quel", "quelle", "quale", "welche",
    "welcher", "welches", "wie", "wat", "welk", "welke", "vad", "vilken", "vilket", "hvad", "hvilken", "hva", "hvilket",
    "mikä", "jaki", "jaka", "jakie", "jaké", "jaký", "какой", "какая", "какое", "який", "яка", "яке", "ποιος", "ποια",
    "ποιο", "hangi", "apa", "berapa", "melyik"};

}  // namespace

bool request_word(std::string_view lower) { return listed_word(kRequestWords, lower); }
bool question_word(std::string_view lower) { return listed_word(kQuestionWords, lower); }

namespace {

// Locks opened by a number of their own, which has no other number: a
// safe, a padlock, a combination lock ("the number of the safe" is its
// combination, "the locker's number" says which one).
constexpr std::string_view kCombinationLocks[] = {
    "safe", "padlock", "combination lock", "tresor", "zahlenschloss", "vorhängeschloss", "coffre", "coffre-fort",
    "cadenas", "caja fuerte", "candado", "cofre", "cadeado", "cassaforte", "lucchetto", "kluis", "hangslot",
    "kassaskåp", "hänglås", "kodlås", "pengeskab", "kassakaappi", "sejf", "kłódka", "trezor", "сейф", "навесной замок",
    "кодовый замок", "χρηματοκιβώτιο", "λουκέτο", "kasa", "çelik kasa", "asma kilit", "széf", "lakat", "seif",
    "lacăt", "brankas", "gembok", "két sắt", "ổ khóa", "الخزنة", "خزنة", "القفل", "قفل", "الخزينة", "הכספת", "כספת",
    "המנעול", "מנעול", "तिजोरी", "ताला", "금고", "자물쇠", "金庫", "南京錠", "ダイヤル錠", "保险箱", "保险柜", "挂锁",
    "密码锁", "ตู้เซฟ", "แม่กุญแจ"};

// A number's word ("番号", "number", "رقم"), glued or spaced.
constexpr std::string_view kGluedNumberWords[] = {"番号", "号码", "號碼", "번호", "หมายเลข"};
constexpr std::string_view kNumberNames[] = {
    "number", "nummer", "número", "numéro", "numero", "numer", "номер", "αριθμό", "αριθμός", "numara", "numarası",
    "nomor", "số", "رقم", "מספר", "नंबर", "nummeret", "numret", "numeroa", "szám", "száma", "číslo"};

// Where a combination lock's word begins in `lower`, or npos: at a word's
// start, a word of ASCII letters ending there too ("safe", not "safety").
size_t combination_at(std::string_view lower) {
  for (std::string_view w : kCombinationLocks) {
    size_t k = 0;
    // A word of a script without spaces stands among other letters.
    const bool glued = unspaced_letter(text::decode_next(w, k));
    for (size_t p = lower.find(w); p != std::string_view::npos; p = lower.find(w, p + 1)) {
      size_t b = p;
      while (b > 0 && (static_cast<unsigned char>(lower[b - 1]) & 0xC0) == 0x80) --b;
      if (b > 0) --b;
      size_t i = b;
      const bool starts = glued || p == 0 || !text::is_alnum(text::decode_next(lower, i));
      const size_t e = p + w.size();
      const bool ends = glued || e == lower.size() || !ascii_alpha(lower[e]);
      if (starts && ends) return p;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool names_combination(std::string_view line) {
  const std::string lower = text::to_lower(line);
  const size_t lock = combination_at(lower);
  if (lock == std::string_view::npos) return false;
  // A number's word glued to the lock's names which one ("金庫番号"); after
  // a particle or a sign it is the lock's own ("金庫の番号", "金庫、番号").
  for (std::string_view w : kGluedNumberWords)
    for (size_t p = lower.find(w); p != std::string_view::npos; p = lower.find(w, p + w.size())) {
      size_t b = p;
      if (b > 0) --b;
      while (b > 0 && is_cont(lower[b])) --b;
      size_t i = b;
      const int32_t c = p == 0 ? 0 : text::decode_next(lower, i);
      if (c == 0 || c == 0x306E || c == 0xC758 || c == 0x7684 || !text::is_alnum(c)) return true;
    }
  // A spaced number's word right after the lock's names which one ("safe
  // number").
  std::string_view before;
  for (size_t i = 0; i < lower.size();) {
    while (i < lower.size() && (space_or_tab(lower[i]) || lower[i] == ',' || lower[i] == '?')) ++i;
    size_t e = i;
    while (e < lower.size() && !space_or_tab(lower[e]) && lower[e] != ',' && lower[e] != '?') ++e;
    if (e <= i) break;
    std::string_view word = std::string_view(lower).substr(i, e - i);
    while (!word.empty() && (word.back() == '\'' || word.back() == '.' || word.back() == ':')) word.remove_suffix(1);
    if (listed(kNumberNames, word) && (before.empty() || combination_at(before) == std::string_view::npos)) return true;
    before = word;
    i = e;
  }
  return false;
}

namespace {

// The subjects that open such a clause, in the languages that leave its
// relative word out.
constexpr std::string_view kClauseSubjects[] = {"i", "we", "you", "they", "he", "she", "jag", "jeg", "eg", "vi", "du", "ni",
                                                "dere", "hon", "hun", "han", "man"};

}  // namespace

bool clause_subject(std::string_view lower) { return listed_word(kClauseSubjects, lower); }

namespace {

// The words that point to the line below, in the table's languages.
constexpr std::string_view kBelow[] = {
    "see below", "below", "see next line", "next line", "on the next line", "see under", "siehe unten", "unten",
    "s. unten", "siehe nächste zeile", "voir ci-dessous", "ci-dessous", "voir plus bas", "ver abajo", "abajo",
    "ver más abajo", "más abajo", "véase abajo", "veja abaixo", "ver abaixo", "abaixo", "vedi sotto", "sotto",
    "zie hieronder", "hieronder", "zie onder", "se nedan", "nedan", "se nedenfor", "nedenfor", "katso alla", "alla", "patrz poniżej", "poniżej", "viz níže", "níže", "см. ниже", "см ниже", "смотри ниже",
    "ниже", "див. нижче", "нижче", "δείτε παρακάτω", "παρακάτω", "aşağıda", "aşağıya bakın", "lásd lent", "lent",
    "vezi mai jos", "mai jos", "lihat di bawah", "di bawah", "xem bên dưới", "bên dưới", "انظر أدناه", "أدناه",
    "ادناه", "بالأسفل", "در زیر", "زیر", "نیچے دیکھیں", "נא לראות למטה", "ראה למטה", "למטה", "להלן", "नीचे देखें",
    "नीचे", "ดูด้านล่าง", "ด้านล่าง", "下記", "下記参照", "下記の通り", "以下", "以下の通り", "下を参照", "见下", "見下",
    "如下", "见下方", "見下方", "下面", "아래", "아래 참고", "아래 참조", "아래와 같음"};

}  // namespace

bool points_below(std::string_view lower) { return listed_word(kBelow, lower); }

namespace {

// A security question named in the table's languages.
constexpr std::string_view kSecurityQuestions[] = {
    "security question", "secret question", "pergunta de segurança", "pergunta secreta", "pregunta de seguridad",
    "pregunta secreta", "question de sécurité", "question secrète", "sicherheitsfrage", "geheimfrage", "kennwortfrage", "passwortfrage",
    "domanda di sicurezza", "domanda segreta", "beveiligingsvraag", "veiligheidsvraag", "geheime vraag",
    "säkerhetsfråga", "sikkerhedsspørgsmål", "sikkerhetsspørsmål", "turvakysymys", "pytanie bezpieczeństwa",
    "pytanie zabezpieczające", "bezpečnostní otázka", "контрольный вопрос", "секретный вопрос",
    "контрольне питання", "секретне питання", "güvenlik sorusu", "gizli soru", "biztonsági kérdés",
    "întrebare de securitate", "pertanyaan keamanan", "câu hỏi bảo mật", "ερώτηση ασφαλείας", "سؤال الأمان",
    "السؤال السري", "سؤال الأمن", "שאלת אבטחה", "सुरक्षा प्रश्न", "秘密の質問", "安全问题", "密保问题", "安全問題",
    "보안 질문", "คำถามความปลอดภัย", "คำถามรักษาความปลอดภัย"};

// The word for an answer, as a form's label writes it.
constexpr std::string_view kAnswerWords[] = {
    "answer", "your answer", "antwort", "ihre antwort", "réponse", "reponse", "votre réponse", "respuesta",
    "su respuesta", "resposta", "sua resposta", "risposta", "antwoord", "svar", "vastaus", "odpowiedź", "ответ",
    "відповідь", "cevap", "yanıt", "válasz", "răspuns", "jawaban", "câu trả lời", "απάντηση", "إجابة", "الإجابة",
    "الجواب", "תשובה", "उत्तर", "答え", "回答", "答案", "답변", "답", "คำตอบ", "odpověď"};

}  // namespace

std::string security_question_pattern() {
  return alternation({std::begin(kSecurityQuestions), std::end(kSecurityQuestions)});
}

bool names_security_question(std::string_view text) {
  // One search of an alternation whose entries share their first letters.
  static const rx::Regex re = rx::Regex::must(
      "(?i)(?:" + alternation({std::begin(kSecurityQuestions), std::end(kSecurityQuestions)}) + ")");
  return re.search(text);
}

std::string answer_words_pattern() { return alternation({std::begin(kAnswerWords), std::end(kAnswerWords)}); }

bool answer_word(std::string_view lower) {
  return std::find(std::begin(kAnswerWords), std::end(kAnswerWords), lower) != std::end(kAnswerWords);
}

}  // namespace scrub::parts
