#pragma once
// Secrets as people write them, and ordinary text that only looks like
// them. Every road that sends text out of the app is tested against both:
// none of a secret's pieces may leave, and the ordinary lines stay whole.
#include <string>
#include <string_view>
#include <vector>

namespace secret_forms {

struct Form {
  std::string text;
  // Pieces of the secret, each of which must be gone as a whole word.
  std::vector<std::string> pieces;
};

inline const std::vector<Form>& secrets() {
  static const std::vector<Form> v = {
      {"pay the rent to DE89 3704 0044 0532 0130 00 by Friday", {"3704", "0044", "0532", "0130"}},
      {"pay the rent to DE89-3704-0044-0532-0130-00 by Friday", {"3704", "0044", "0532", "0130"}},
      {"IBAN: GB82 WEST 1234 5698 7654 32", {"WEST", "1234", "5698", "7654"}},
      // One's own account stays withheld beside a bill's words.
      {"Rechnung 42: bitte überweisen an mich, meine IBAN DE89 3704 0044 0532 0130 00", {"3704", "0044", "0532", "0130"}},
      {"Invoice attached. Pay to my account, IBAN GB82 WEST 1234 5698 7654 32", {"WEST", "1234", "5698", "7654"}},
      {"Rechnung bezahlt.\nMeine Bankverbindung für Erstattungen:\nIBAN DE89 3704 0044 0532 0130 00", {"3704", "0044", "0532", "0130"}},
      {"DB_PASSWORD=hunter2", {"hunter2"}},
      {"api_token: ab", {"ab"}},
      {"SECRET_KEY=x", {"x"}},
      {"SMTP_PASS='m41l'", {"m41l"}},
      {"config {\"dbPassword\": \"s3same\"}", {"s3same"}},
      {"my password is hunter2", {"hunter2"}},
      {"the wifi password is bluebird.", {"bluebird"}},
      {"the pin is 4821", {"4821"}},
      {"passcode: 7731", {"7731"}},
      {"pw: hunter2", {"hunter2"}},
      {"pass: Blue-Heron-88", {"Blue", "Heron", "88"}},
      {"my pass is sunshine", {"sunshine"}},
      {"password - hunter2", {"hunter2"}},
      {"PWD=t0ps3cret", {"t0ps3cret"}},
      {"the password for the router is bluebird", {"bluebird"}},
      {"the password for the router is Tr0ub4dor&3 ok?", {"Tr0ub4dor"}},
      {"hunter2 is the password", {"hunter2"}},
      {"marigold is the wifi password for guests", {"marigold"}},
      {"creds: ann / s3cret", {"ann", "s3cret"}},
      {"credentials: ann.lee / Winter2024", {"ann.lee", "Winter2024"}},
      {"wifi: bluebird", {"bluebird"}},
      {"Wi-Fi password: orchard7", {"orchard7"}},
      {"the wifi password is sunshine and the door is open", {"sunshine"}},
      {"pin is 4821, thanks", {"4821"}},
      {"Your code: 551907", {"551907"}},
      {"use 739164 to sign in", {"739164"}},
      {"482913 is your verification code", {"482913"}},
      {"card 4111 1111 1111 1111 cvv 123", {"4111", "1111", "123"}},
      {"slack xox" "b-2741889012-8843021577-q8ZkR2mNvT4sXw9LpB7cYd3HfJ6uEa1Ko5Gi", {"q8ZkR2mNvT4sXw9LpB7cYd3HfJ6uEa1Ko5Gi"}},
      // Password words of other languages, joined as "password" is.
      {"Passwort: Sonnenschein", {"Sonnenschein"}},
      {"das WLAN-Passwort ist blaubeere7", {"blaubeere7"}},
      {"mot de passe : soleil42", {"soleil42"}},
      {"le mot de passe du wifi est papillon", {"papillon"}},
      {"contraseña: girasol", {"girasol"}},
      {"senha = Carioca2024", {"Carioca2024"}},
      {"wachtwoord is tulpen99", {"tulpen99"}},
      {"hasło: Kasztan1", {"Kasztan1"}},
      {"пароль — qwerty123", {"qwerty123"}},
      {"パスワード：sakura2024", {"sakura2024"}},
      {"密码是abc12345", {"abc12345"}},
      {"كلمة السر: Falcon77", {"Falcon77"}},
      {"PIN-Code 4932", {"4932"}},
      // A PIN or a code with nothing between it and its word.
      {"voicemail pin 8642", {"8642"}},
      {"the code to the gate is 1357#", {"1357"}},
      {"safe combination 36-47-58", {"36", "47", "58"}},
      {"door code 7391", {"7391"}},
      // An item of a list of codes by its number.
      {"TAN-Liste Nr. 7: 551902", {"551902"}},
      {"backup code #4: 66120953", {"66120953"}},
      {"código de respaldo n° 5: 48213907", {"48213907"}},
      {"pushTAN: 730418", {"730418"}},
      // What the code opens with its case's ending, a capital among the digits.
      {"Курьеру: код домофона 31Б7402, подъезд 2", {"31Б7402"}},
      {"код сейфа 4821", {"4821"}},
      {"Kod domofonu 12B405, piętro 2", {"12B405"}},
      {"door code 4B7291 then #", {"4B7291"}},
      {"my pin is four eight two one", {"four eight two one"}},
      {"passphrase: correct horse battery staple", {"correct", "horse", "battery", "staple"}},
      // Command lines and web addresses.
      {"curl -u admin:Sup3rS3cret https://api.example.com/v1", {"Sup3rS3cret"}},
      {"sshpass -p 'hunter22' ssh deploy@10.0.0.5", {"hunter22"}},
      {"mysql -u root -pRootPw99 shop", {"RootPw99"}},
      {"PGPASSWORD=pgS3cret psql -h db -U app", {"pgS3cret"}},
      {"postgres://admin:Pg4dmin@db.internal:5432/app", {"Pg4dmin"}},
      {"mongodb+srv://app:M0ngoPw@cluster0.example.net/test", {"M0ngoPw"}},
      {"login for the portal: ann.lee / Tulip-2024", {"ann.lee", "Tulip-2024"}},
      // Identity numbers beside their words.
      {"SSN 078051120", {"078051120"}},
      {"social security number: 219 09 9999", {"219", "09", "9999"}},
      {"National Insurance number: QQ 71 83 95 C", {"QQ", "71", "83", "95"}},
      {"DNI 12345678Z", {"12345678Z"}},
      {"passport no. 533380006", {"533380006"}},
      {"Reisepass: C01X00T47", {"C01X00T47"}},
      // After a colon, the word for the document's number and what it is.
      {"Passport: current number K8830217, expires 04/2030", {"K8830217"}},
      {"Reisepass: aktuelle Nummer C47X19T02, gültig bis 2031", {"C47X19T02"}},
      {"pasaporte: número nuevo PAB482917", {"PAB482917"}},
      {"card four one one one one one one one one one one one one one one one", {"four one", "one one"}},
      {"recovery phrase: abandon ability able about above absent absorb abstract absurd abuse access accident",
       {"abandon", "ability", "absurd", "accident"}},
      {"Security question: first pet? Answer: Biscuit", {"Biscuit"}},
      {"mother's maiden name: Okonkwo", {"Okonkwo"}},
      // The question in brackets after its word, then the answer.
      {"Sicherheitsfrage (Name des ersten Haustiers): Bello", {"Bello"}},
      // The answer after the question on its line, after the answer's word
      // or an "=".
      {"Sicherheitsfrage: Geburtsort des Vaters, Antwort: Quenbrückel", {"Quenbrückel"}},
      {"контрольный вопрос: кличка питомца, ответ: Шмырдик", {"Шмырдик"}},
      {"Kennwortfrage: Geburtsort der Mutter = Velmarsk", {"Velmarsk"}},
      {"秘密の質問（母の旧姓）：タナカ", {"タナカ"}},
      // A watchword or an answer under a word of its own, in words.
      {"ネットバンキングの合言葉：くろねこのしっぽ", {"くろねこのしっぽ"}},
      {"银行密保答案：外婆家的小黄狗", {"外婆家的小黄狗"}},
      {"은행 보안 답변: 할머니댁 강아지", {"할머니댁 강아지"}},
      {"pregunta de seguridad (ciudad natal): Rosario", {"Rosario"}},
      {"Network CasaLuna, key 7hG4kP2q9", {"7hG4kP2q9"}},
      // Words of more languages, joined by their own "is" or by a space.
      {"Passwort für das WLAN: Sonne123", {"Sonne123"}},
      {"salasana on kissa123", {"kissa123"}},
      {"hasło do wifi to Kwiatek7", {"Kwiatek7"}},
      {"mi contraseña es gatito99", {"gatito99"}},
      {"password hunter2x", {"hunter2x"}},
      {"SIM PUK 12345678", {"12345678"}},
      {"memorable word is Paddington", {"Paddington"}},
      {"the 3 digits on the back: 123", {"123"}},
      {"PIN: vier acht zwei eins", {"vier acht zwei eins"}},
      // Settings, client files, command lines and hook addresses.
      {"psk=MyHomeWifi2024", {"MyHomeWifi2024"}},
      {"db.example.com:5432:app:ops:Pg4ssw0rd", {"Pg4ssw0rd"}},
      {"machine api.example.com login ops password hunter22", {"hunter22"}},
      {"smbclient //nas/share -U ops%Winter2024", {"Winter2024"}},
      {"echo 'Hunter2!' | sudo -S apt update", {"Hunter2"}},
      {"backup --db-password=abc12345 --verbose", {"abc12345"}},
      {"https://hooks.slack.com/services/T0ABCDEFG/B0ABCDEFG/Xk9dK2mPq8sLz3vN7bWc1YhR", {"Xk9dK2mPq8sLz3vN7bWc1YhR"}},
      {"das Passwort WLAN Café ist Lm82tqZv9", {"Lm82tqZv9"}},
      {"รหัสผ่าน wifi ร้านกาแฟ คือ Hq73mzTw4 นะ", {"Hq73mzTw4"}},
      {"باب العمارة يفتح بالرقم 58213 ثم زر الجرس", {"58213"}},
      {"…a končí Wr5Kx8", {"Wr5Kx8"}},
      {"second half of it is 0826", {"0826"}},
      {"Authenticator setup key c4v2 r7bn e3cl vi6j 47fo 4skq tynt jr7m", {"c4v2", "r7bn", "e3cl", "vi6j", "tynt", "jr7m"}},
      {"product key XKTQ9-BRWF3-HM7CV-2PD8G-YJ4R6 on the box", {"XKTQ9", "BRWF3", "HM7CV", "2PD8G", "YJ4R6"}},
      {"wallet 0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318",
       {"4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"}},
      // What it is for as a prefix of its word, a part of a password, a
      // code named by what it opens, digits said in other scripts.
      {"كلمة السر للراوتر هي Zr8mQ2vLx", {"Zr8mQ2vLx"}},
      {"first half of the VPN password: Qm7xK2", {"Qm7xK2"}},
      {"la clave del wifi, segunda parte: Pz4wLm", {"Pz4wLm"}},
      {"the side gate opens with 5820", {"5820"}},
      {"die Kellertür geht mit 4417 auf", {"4417"}},
      {"el candado se abre con siete tres uno cinco", {"siete tres uno cinco"}},
      {"暗証番号は五八二〇です", {"五八二〇"}},
      {"Entsperrschlüssel der SIM-Karte: 38201947", {"38201947"}},
      {"Krankenversichertennummer: K207481935", {"K207481935"}},
      {"driver license TX 30482917", {"30482917"}},
      // "is called" after the thing, a part named alone, a plain argument,
      // a lock's noun, where a card's code is printed, a recovery key, a
      // passport in its script (each on one line, as a settings file's
      // values are).
      {"passordet til hytta heter Fjell#Bris9", {"Fjell#Bris9"}},
      {"second half: Tz8#wQ2m", {"Tz8#wQ2m"}},
      {"net use Y: \\\\nas02\\fotos Lq7!zPw3Rv /user:HOME\\ines", {"Lq7!zPw3Rv"}},
      {"Vorhängeschloss am Keller: drei neun eins vier", {"drei neun eins vier"}},
      {"Visa, the three digits behind the signature strip: 417", {"417"}},
      {"BitLocker recovery key for the desktop 112233-445566-778899-001122-334455-667788-990011-223344",
       {"112233", "445566", "990011"}},
      {"パスポート番号 MZ5580214", {"MZ5580214"}},
      // A slang word with a copula after the value, a chat answer alone,
      // how a secret ends, a code opened in the passive or the
      // infinitive, numbers from ten up said as words, a code of letters
      // "called" what it is.
      {"집 와이파이 비번 Tx7pLm29qZ 이고 손님용은 따로", {"Tx7pLm29qZ"}},
      {"Me: Lantern-6623-moss", {"Lantern-6623-moss"}},
      {"και τελειώνει σε Qv83Lm", {"Qv83Lm"}},
      {"sehemu ya mwisho: 93Kobe", {"93Kobe"}},
      {"Förrådet öppnas med 4 9 2 6", {"4 9 2 6"}},
      {"Para abrir la puerta del trastero: 5173 y luego #", {"5173"}},
      {"Code du portail : soixante-douze quarante et un", {"soixante-douze quarante et un"}},
      {"Türcode: siebenundneunzig dreiundzwanzig", {"siebenundneunzig dreiundzwanzig"}},
      {"koden till förrådet heter xR#m4k", {"xR#m4k"}},
      // Identity numbers with whose they are between the word and the
      // number, the word for "number" abbreviated, and each country's
      // shape; a parcel's pickup code.
      {"codice fiscale di zio Carlo: RSSMRA85T10A562S", {"RSSMRA85T10A562S"}},
      {"CPF do Rui pra nota fiscal 529.982.247-25", {"529.982.247-25"}},
      {"numéro de sécu de Chloé : 2 84 12 69 123 456 78", {"2 84 12 69 123 456 78"}},
      {"DVLA licence no. MORGA753116SM9IJ, renew in 2030", {"MORGA753116SM9IJ"}},
      {"Führerschein-Nr. B072RRE2I55 liegt im Handschuhfach", {"B072RRE2I55"}},
      {"AHV-Nr. 756.9217.0769.85", {"756.9217.0769.85"}},
      {"Abholcode 739215 für die Packstation", {"739215"}},
      {"X4821937L – mi NIE para el contrato", {"X4821937L"}},
      // A lock's code in digits joined by hyphens, dots or spaces with
      // words after it, a card's code after an aside and a dash, an
      // unlock key with an aside before its colon.
      {"Shed keypad: 6-2-9-4-1 then the green button", {"6-2-9-4-1"}},
      {"Tresor: 3.7.0.5 dann Griff drehen", {"3.7.0.5"}},
      {"Visa (carte pro) : les 3 chiffres au dos – 528", {"528"}},
      {"ключ разблокировки SIM (на пластиковой карте): 57201938", {"57201938"}},
      {"Upplåsningskod för SIM-kortet (står på plastkortet): 50291846", {"50291846"}},
      {"пароль от почты СинийДом_42 не забыть", {"СинийДом_42"}},
      {"Het wachtwoord van de printer heet tegenwoordig Kaasbel7730", {"Kaasbel7730"}},
      {"Hasło do poczty brzmi teraz Żółw$Kamień19, od marca", {"Żółw$Kamień19"}},
      {"كلمة المرور الخاصة بالبريد هي Zaitun4471# احفظها", {"Zaitun4471"}},
      {"der Zugang: das Passwort, das ich für die Kamera nutze, ist Fuchs&Bau71", {"Fuchs&Bau71"}},
      {"mosquitto_sub -h hub.lan -u panel -P Qe4tY8wLz -t alarms", {"Qe4tY8wLz"}},
      {"    Authentifizierung      : WPA2-Personal\n    Schlüsselinhalt        : Mondlicht2041", {"Mondlicht2041"}},
      // A preposition and its article written as one word, a verb of how
      // it reads, a part with an aside before its colon, a plain word a
      // password begins with.
      {"Das Passwort fürs NAS lautet Tr4-Belo9-qx", {"Tr4-Belo9-qx"}},
      {"la password nel router è Pz5-Lund8-ka", {"Pz5-Lund8-ka"}},
      {"the wifi password goes Hm3-Fjord7-le", {"Hm3-Fjord7-le"}},
      {"Teil 2 (hinten anhängen): qR58!w", {"qR58!w"}},
      {"la password della banca comincia con Pesca", {"Pesca"}},
      // Settings in markup named by their element or attribute, secrets a
      // script sets from a literal.
      {"<MSM><security><sharedKey><keyType>passPhrase</keyType><protected>false</protected><keyMaterial>Wq73zpLm48x</keyMaterial></sharedKey></security></MSM>",
       {"Wq73zpLm48x"}},
      {"<add key=\"ClearTextPassword\" value=\"Nu8!feed42\" />", {"Nu8!feed42"}},
      {"$pw = ConvertTo-SecureString \"Rb47mqTz9k\" -AsPlainText -Force", {"Rb47mqTz9k"}},
      {"ENV[\"DB_PASSWORD\"] = \"Vx62pLq8rn\"", {"Vx62pLq8rn"}},
      {"keyring.set_password(\"smtp\", \"mia\", \"Hq58zNw3ke\")", {"Hq58zNw3ke"}},
      // A login and its password given as a pair under the password's word.
      {"mk gmail cũ: lan.tran88 / Senbien#2026 – nhớ đổi", {"lan.tran88", "Senbien#2026"}},
      {"Passwort Mail: k.meier / Sommer!2025 bitte ändern", {"k.meier", "Sommer!2025"}},
      {"contraseña correo: lucia.perez / Girasol#77", {"lucia.perez", "Girasol#77"}},
      // A bank's memorable word after a dash, an identity number after an
      // aside in brackets.
      {"Barclays memorable word – heliotrope (lower case)", {"heliotrope"}},
      {"Número de licencia de manejo (Jalisco): B12093847", {"B12093847"}},
      {"ויזה: שלוש הספרות בגב הכרטיס ליד החתימה הן 627", {"627"}},
      {"beim Gehen die Alarmanlage mit 6204 ausschalten", {"6204"}},
      {"Hoftor geht mit 81736 und dann die Raute", {"81736"}},
      {"press 39174 to open the bike shed", {"39174"}},
      // A code said before its word in another language, and a code's word
      // as far before it in a script of longer letters as in English.
      // An element named for a credential in any case, whatever its
      // attributes.
      {"<Pass>Hx7!qLm2</Pass>", {"Hx7"}},
      {"<Secret encoding=\"base64\">SGVsbG8gV29ybGQ=</Secret>", {"SGVsbG8gV29ybGQ"}},
      {"<AdministratorPassword><Value>UABhAHMAcwB3AG8AcgBkAA==</Value></AdministratorPassword>",
       {"UABhAHMAcwB3AG8AcgBkAA"}},
      // A compound that ends in a code's word, an English term in another
      // script.
      {"portkoden är 2958", {"2958"}},
      {"Der Haustürcode lautet 7316", {"7316"}},
      {"ovikoodi on 3719", {"3719"}},
      {"मेरा एमपिन 5147 है", {"5147"}},
      {"мой мПИН: 8264", {"8264"}},
      {"เอ็มพิน คือ 6390", {"6390"}},
      // The secret pair of a connection string.
      {"Server=db.lan;Database=shop;User ID=app;Password=Qw7pLm2zR;Encrypt=true", {"Qw7pLm2zR"}},
      {"482913 é o seu código", {"482913"}},
      {"482913 ist Ihr Code", {"482913"}},
      {"482913 — ваш код подтверждения", {"482913"}},
      {"รหัส OTP สำหรับเข้าสู่ระบบบัญชีธนาคารออนไลน์ของคุณ: 482913", {"482913"}},
      // What a secret is for glued to its word in a script without spaces,
      // perhaps a clause after it, then its value; a network's key by the
      // name a router's label gives it.
      {"รหัสผ่านแอปธนาคาร 920641", {"920641"}},
      {"รหัสผ่านอีเมลที่ทำงาน Kx7mPq29", {"Kx7mPq29"}},
      {"网银登录密码和支付的不同，是 Qz83kd71", {"Qz83kd71"}},
      {"门禁密码换了新的，是 508317", {"508317"}},
      {"暗証番号はカードと違う、 4471", {"4471"}},
      {"Wi-Fi\nSSID: Casa-2G\n暗号化キー: 4b7e2d9a1c3f5", {"4b7e2d9a1c3f5"}},
      {"ネットワークキー：Rt9kx2LmQ", {"Rt9kx2LmQ"}},
      {"网络密钥：g7h2k9m4p1", {"g7h2k9m4p1"}},
      {"네트워크 키: Qw7rt9Zx22", {"Qw7rt9Zx22"}},
      // The word an alarm's monitoring company asks for, in quotes.
      {"If it goes off the safe word for the monitoring company is 'marmalade'.", {"marmalade"}},
      {"If the alarm company calls, our safe word is \"heronfield\".", {"heronfield"}},
      {"Das Sicherheitswort der Wachfirma lautet \"Zitronenbaum\".", {"Zitronenbaum"}},
      {"La palabra de seguridad para la central de alarmas es 'girasol'.", {"girasol"}},
      // The code a bank has payments signed with, and Catalan's code words.
      {"Codi de signatura del banc: 7H2K9P", {"7H2K9P"}},
      {"Código de firma del banco: 4K9P2Q", {"4K9P2Q"}},
      {"signing code for the bank app is 7Q2K9H", {"7Q2K9H"}},
      {"Codi secret de la targeta: 5821", {"5821"}},
      // The secret a new one replaced, in an aside after it.
      {"clave de acceso: Lince_2025!  (la antigua era Lince_2024!)", {"Lince_2025!", "Lince_2024!"}},
      {"Passwort: Kx9!mPq2 (das alte war Lm4#tZ81)", {"Kx9!mPq2", "Lm4#tZ81"}},
      {"mot de passe : Tr0mb0ne! (l'ancien était Ba5son?)", {"Tr0mb0ne!", "Ba5son?"}},
      {"PIN 4821, vorher 1397", {"4821", "1397"}},
      // A one-time code with a hyphen between its halves, before its words.
      {"514-307 — это код из СМС, не говори никому", {"514", "307"}},
      {"482-913 es el código del SMS del banco", {"482", "913"}},
      {"730-619 is the code from the bank's text", {"730", "619"}},
      // The rest of a secret given in parts, said with where it goes.
      {"und der Rest kommt direkt dahinter: Rv8c-Qm41", {"Rv8c-Qm41"}},
      {"le reste vient juste après : Qz7k-Pw42", {"Qz7k-Pw42"}},
      {"el resto va justo detrás: Hb3n-Tx81", {"Hb3n-Tx81"}},
      // A chat's reply with words around the code its question asks for.
      {"Léa : tu peux me redonner le code de la porte de l'immeuble ?\nMoi : oui c'est 5C8302, et l'interphone est au nom de Roux",
       {"5C8302"}},
      {"Ann: what's the gate code again?\nMe: sure, it's 3K8150 and then press the bell", {"3K8150"}},
      {"지수: 현관 비밀번호 뭐였지?\n나: 별표 누르고 5820 그다음 샵", {"5820"}},
      {"Tom: Was war nochmal das Passwort vom Tablet?\nIch: erst 5802 eingeben, dann OK", {"5802"}},
      // An identity card by its everyday word, its number with its series.
      {"W portfelu mam dowód KTW 618302 i kartę", {"KTW", "618302"}},
      {"Ο αριθμός μου: ταυτότητα ΑΜ 736041, ΑΦΜ στο συρτάρι", {"736041"}},
      // A Wi-Fi's or a password's label glued to what it is for, then a colon.
      {"รหัสไวไฟห้องประชุม: meetRoom88", {"meetRoom88"}},
      {"รหัสผ่านเน็ตบ้านแม่: baanmae2031", {"baanmae2031"}},
      // A lock's digits right after its noun, and a code to disarm with.
      {"Side gate keypad 5831, then push the handle", {"5831"}},
      {"Кодовый замок 6473, потом кнопка", {"6473"}},
      {"Alarm panel by the stairs – disarm with 3-8-1-5 within 20 seconds.", {"3-8-1-5"}},
      {"Alarmanlage im Flur: ausschalten mit 9-2-7-4 innerhalb von 30 Sekunden", {"9-2-7-4"}},
      // A code in two halves before the words that name it.
      {"6627-0918 — that's the garage keypad code now", {"6627-0918"}},
      // A lock's code keyed with a keypad's separators, what it is for
      // between its word and its join, what to key next after it.
      {"Alarmcode Ferienhaus: 8 - 0 - 6 - 2 und dann Enter", {"8 - 0 - 6 - 2"}},
      {"el código del portón de la abuela es 7.0.5.9", {"7.0.5.9"}},
      {"so 4 1 9 3 is the alarm code at the cabin", {"4 1 9 3"}},
      {"6158-3047 — ese es el código del portón nuevo", {"6158-3047"}},
      // A password keyed digit by digit.
      {"Kartın şifresi 2 7 4 6, unutma", {"2 7 4 6"}},
      // A card's PIN with no sign: its password's word, a PIN's word in
      // Greek capitals, digits in groups after what it is for.
      {"kartın şifresi 5284", {"5284"}},
      {"ΠΙΝ κάρτας: 5170", {"5170"}},
      {"PIN kartu 648 853", {"648", "853"}},
      {"Das Passwort 5 0 9 2 nicht vergessen", {"5 0 9 2"}},
      {"mot de passe : 8-1-6-3", {"8-1-6-3"}},
      // A code's label alone on its line, the code below it.
      {"Codice allarme\n9051", {"9051"}},
      // Six words of what the secret is for between its word and "is".
      {"رمز الدخول الخاص بتطبيق البنك على هاتفك الجديد هو 583017", {"583017"}},
      {"הקוד לכניסה לחשבון הבנק שלך באפליקציה החדשה הוא 361947", {"361947"}},
      {"Das Passwort für das WLAN in der neuen Wohnung oben ist Kiesel-Barke-58", {"Kiesel-Barke-58"}},
      // A PIN or a password told at the end of its sentence, after the
      // teller's words and a colon.
      {"Der PIN-Brief auch, ich hab ihn aufgemacht: 6149\nZettel hab ich weggeworfen", {"6149"}},
      {"mi ha mandato il PIN della carta nuova, eccolo: 8357", {"8357"}},
      {"Zettel: das WLAN-Passwort, hab ich aufgeschrieben: Regen4Feld!", {"Regen4Feld"}},
      // A code said digit by digit with dashes, before its word.
      {"5-3-7-1 – код від домофона, набирати одразу", {"5-3-7-1"}},
      {"6-0-4-8 ist der Code vom Tor hinten", {"6-0-4-8"}},
      // A family register's number under its own label.
      {"NIK 3273016508990004, No. KK: 3273012608140007", {"3273016508990004", "3273012608140007"}},
      {"Nomor Kartu Keluarga 3578014411160009 untuk pendaftaran sekolah", {"3578014411160009"}},
      // A password joined by "_" that ends in a currency's sign, on the
      // line below its label: no amount of money.
      {"كلمة السر للحساب\nZahra_5862$", {"Zahra_5862"}},
      {"Mot de passe du compte\nCorbeau_9517£", {"Corbeau_9517"}},
      {"Passwort vom Server\nmax_power_3194$", {"max_power_3194"}},
      // A chat's answer to a question that names the code with a suffix
      // of its language ("kodenya", "the code").
      {"A: kodenya udah masuk belum?\nB: iya, 538 946 — cepetan", {"538", "946"}},
      {"A: kodnya dah sampai?\nB: dah, 6074 29", {"6074"}},
      // A code set off by a dash before what it opens or disarms, with no
      // code word.
      {"3857 — tak się rozbraja alarm w biurze, potem czerwony guzik", {"3857"}},
      {"6392 – ouvre la porte du garage", {"6392"}},
      // One part of a recovery phrase in a note of its own, its label
      // naming the phrase and the part's number.
      {"seed deel 1: fabric wisdom margin blossom frozen atom", {"fabric", "wisdom", "margin", "blossom", "frozen", "atom"}},
      {"Teil 2/2 der Wiederherstellungsphrase: atom frozen fabric margin wisdom blossom orbit lemon", {"atom", "frozen", "fabric", "margin"}},      // A key's part by its number, in capitals and digits, alone in a note.
      {"deel 2: K7VQ3XM9 — plak ze achter elkaar", {"K7VQ3XM9"}},
      {"Teil 2: QX7M4KZP9T", {"QX7M4KZP9T"}},
      // A network's key after its word put first, as the Romance languages
      // do, and what it is the key of.
      {"Clé WPA de la box : 3d8e-ac17-f5b2-69ee-4c0b", {"3d8e-ac17-f5b2-69ee-4c0b"}},
      {"chiave WPA2 del router = 9f1c-52de-a807-3b64", {"9f1c-52de-a807-3b64"}},
      {"La clave del wifi de casa: Lince!Roble58", {"Lince!Roble58"}},
      // A recovery phrase split over notes, each part numbered after "seed".
      {"seed part 1: quiver walnut glacier tundra", {"quiver", "walnut", "tundra"}},
      {"Seed Teil 2: lantern copper falcon meadow", {"lantern", "falcon", "meadow"}},
      // The other codes of a line keyed with the keypad's mark, after the
      // first one's word.
      {"Türcode 6157#, dann an der Gegensprechanlage *7208 drücken", {"6157", "7208"}},
      {"Code porte 2963#, interphone *8574 puis la clé", {"2963", "8574"}},
      // A code said digit by digit before its "is" and its word; a page's
      // password field named by its type; a secret's rest after words of
      // what it belongs to and an aside.
      {"9 4 0 6 2 7 ist dein Bestätigungscode, gilt zehn Minuten", {"9 4 0 6 2 7"}},
      {"<input type=\"password\" id=\"f7\" value=\"Qm8#vT3zLk\">", {"Qm8#vT3zLk"}},
      {"rest of the wifi one (after the dash): Jw5!tP9v", {"Jw5!tP9v"}},
      // A code's word, then what it opens as one word with a prefixed "for".
      {"الرقم السري للخزانة 61-58-39", {"61-58-39"}},
      // Digits the glued "is" of a script without spaces follows.
      {"5741是保险柜的密码，别外传", {"5741"}},
      // A password described piece by piece, then given after an arrow.
      {"hasło do tabletu: słowo „Kirsch”, potem 82, potem krzyżyk → Kirsch82#", {"Kirsch82"}},
      // A later part named on its own, its joining dash opening it.
      {"andra halvan skickar jag separat: -Fjord&Vik", {"Fjord&Vik"}},
      // A document's number after the number's word cut to "n.".
      {"Passaporto n. QW6082915, scad. 2031", {"QW6082915"}},
      // When it holds and a colon after what it is for; a part after a
      // weak word's sign; a Hebrew construct form; a card glued to its
      // word; a shared sign-in's name; a use glued to a Thai word; a
      // second secret named for its use.
      {"Das neue WLAN-Passwort im Keller ist jetzt: Wz4!Kp8q-Tn6", {"Wz4!Kp8q-Tn6"}},
      {"pass: first half is Pindakaas", {"Pindakaas"}},
      {"סיסמת הראוטר: Yarden-Lod-x94", {"Yarden-Lod-x94"}},
      {"卡号5593518190937865，有效期 08/29", {"5593518190937865"}},
      {"Mijn DigiD is nu: Hagelslag!86", {"Hagelslag!86"}},
      {"ส่วนรหัสแอป K PLUS คือ 602974", {"602974"}},
      {"暗証番号(4桁) 8053 ・署名用 Sendai2033pq", {"8053", "Sendai2033pq"}},
      // A one-time code after what it is for, in the language's own words
      // and order, or after a particle its script writes onto the word.
      {"Bestätigungscode für die Anmeldung lautet 861 407", {"861 407"}},
      {"doğrulama kodu giriş için 3 9 5 1 7 2", {"3 9 5 1 7 2"}},
      {"ellenőrző kód a belépéshez: 624-083", {"624-083"}},
      {"ログイン用の確認コードです：917365", {"917365"}},
      {"인증 코드는 208 594입니다", {"208 594"}},
      {"رمز لمرة واحدة لتسجيل الدخول 730 651", {"730 651"}},
      // The later note of a split secret: a card's digit groups after an
      // arrow, a code keyed after a part's number, a key after its rest.
      {"the rest → 7361 9057", {"7361", "9057"}},
      {"Teil 2: 8 4 0 6 2", {"8 4 0 6 2"}},
      {"el resto: 2903 5017 4729", {"2903", "5017", "4729"}},
      // A few words between a word and its value: which one it is before
      // the colon, a change and "now", an exclamation, a "#", a slash.
      {"the password we agreed on: Brezo-Lark-6073 (don't share)", {"Brezo-Lark-6073"}},
      {"la contraseña que acordamos: Brezo#5186", {"Brezo#5186"}},
      {"PIN changed yesterday, now 7042", {"7042"}},
      {"пароль вчера поменял, теперь Kedr*8154", {"Kedr*8154"}},
      {"كلمة المرور تغيرت أمس، الآن Heide-6295", {"Heide-6295"}},
      {"new password!! Vesla-Quay-2817", {"Vesla-Quay-2817"}},
      {"新密码！！Lan9352qiao", {"Lan9352qiao"}},
      {"PIN#: 6094", {"6094"}},
      {"door code / 3168", {"3168"}},
      {"recovery code / 8JQ4-T6WZ", {"8JQ4-T6WZ"}},
      // An identity number that answers a question naming its document,
      // stands before its word, follows an aside and a dash, a request to
      // change it or a slash; one whose check holds in a looser sentence.
      {"seu CPF? 083.016.613-05", {"083.016.613-05"}},
      {"81037877894 to mój PESEL", {"81037877894"}},
      {"ΧΡ 418265 είναι η ταυτότητα μου", {"418265"}},
      {"PPS (mine) — 7306418KA", {"7306418KA"}},
      {"update my BSN to 935181908 please", {"935181908"}},
      {"الهوية / 2076193845", {"2076193845"}},
      {"JT 48 21 93 B is my NI number", {"JT 48 21 93 B"}},
      {"his SIN? if I remember, 274 974 658", {"274 974 658"}},
  };
  return v;
}

// Secrets that run over several lines, for the roads that carry a whole
// text (a settings file's lines are read one by one).
inline const std::vector<Form>& blocks() {
  static const std::vector<Form> v = {
      // A section of a note written as a settings file, naming no host:
      // its locks' codes stay withheld.
      {"[huis]\npoort = 5839\nalarm = 2671", {"5839", "2671"}},
      // A question that names only a second lock, after the first one's
      // code was given.
      {"Ann: what's the alarm code?\nBob: 6604, then the bell\nAnn: and the garage?\nBob: 3586, same as the shed",
       {"6604", "3586"}},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\nQyNTUxOQAAACDk\n"
       "-----END OPENSSH PRIVATE KEY-----\nkeep this line",
       {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ", "QyNTUxOQAAACDk", "END"}},
      {"key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo\n4lgOEePzNm0tRgeLezV6", {"MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo", "4lgOEePzNm0tRgeLezV6"}},
      {"Card for the trip:\n5500 0055\n5555 5559\nexp 11/29", {"5500", "0055", "5555", "5559"}},
      {"Karte fürs Parkhaus:\n5500 0055\n5555 5559\nPrüfziffer hinten 417", {"5500", "0055", "5555", "5559", "417"}},
      // A backup code given among the words of a reply or of the line below its label.
      {"> Could you send me one of the backup codes?\nSure, use 7731-2048-5519. It only works once.\n> Thanks",
       {"7731", "2048", "5519"}},
      {"Codes de secours :\nprends 6072-2291-8830, il ne marche qu'une fois", {"6072", "2291", "8830"}},
      {"Códigos de respaldo:\nusa el 5521-0937-4473, solo sirve una vez", {"5521", "0937", "4473"}},
      {"Password:\n  Tulip-Lamp-88", {"Tulip", "Lamp"}},
      {"what's the wifi password?\nDana: bluebird7", {"bluebird7"}},
      {"wifi:\n  psk: |\n    CorrectHorse42\n  ssid: Home", {"CorrectHorse42"}},
      {"site,username,password\nbank,ops,Maple#2024", {"Maple#2024"}},
      {"| site | user | password |\n|------|------|----------|\n| bank | joss | Maple#2024 |\n| mail | joss.k | birch55 |",
       {"Maple#2024", "birch55"}},
      {"Seed phrase:\n1. zebra 2. guitar 3. lunar 4. orbit\n5. velvet 6. canyon 7. maple 8. ember\n"
       "9. quartz 10. harbor 11. saddle 12. tundra",
       {"zebra", "guitar", "velvet", "tundra"}},
      {"Security question: What was the name of your first school?\nAnswer: Hillcrest", {"Hillcrest"}},
      {"סיסמה לוויפי:\nHt4kP9wQz", {"Ht4kP9wQz"}},
      {"अमित: ऑफिस का पासवर्ड क्या है?\nनेहा: dosa7788idli", {"dosa7788idli"}},
      {"Ana: qual é a senha do wifi da casa da praia?\nRui: Mar7eSol!", {"Mar7eSol"}},
      {"root pw part one: Hx4!kP\nsecond half: Tz8#wQ2m", {"Hx4!kP", "Tz8#wQ2m"}},
      {"Recovery kit for the laptop:\nK2PX 7QMA 4TZR W9LE 3HNV", {"K2PX", "7QMA", "4TZR", "W9LE", "3HNV"}},
      {"Wiederherstellungscodes für das Konto:\nR7KQ-2MXA 9PTV-H3LE", {"R7KQ-2MXA", "9PTV-H3LE"}},
      {"BitLocker recovery key for the desktop:\n112233-445566-778899-001122-334455-667788-990011-223344",
       {"112233", "445566", "990011"}},
      {"Sandi baru untuk wifi rumah:\n  Kenanga-4417-pagi\n(ganti bulan depan)", {"Kenanga-4417-pagi"}},
      {"Пароль от почты на работе —\nHq7mZp24Lx", {"Hq7mZp24Lx"}},
      {"Password for the NAS is\n  Tq4mVx82Lp", {"Tq4mVx82Lp"}},
      {"12/03/2024, 10:02 - Ana: what's the door code?\n12/03/2024, 10:03 - Rui: 4471", {"4471"}},
      {"[10:14] Lea: wifi?\n[10:15] Me: it's Cedar-7719-fjord 🙂", {"Cedar-7719-fjord"}},
      {"Steuer-ID:\n  47 036 892 815", {"47 036 892 815"}},
      // An answer led by a dash, a value after a blank line.
      {"¿cuál es la clave del NAS de casa?\n— girasol.Verde41", {"girasol.Verde41"}},
      {"Passord til hytta:\n\n   Fjell#4471vk", {"Fjell#4471vk"}},
      // A label with no colon above its value, each item of a list under
      // a label, a reply with words around the value, a card block, an
      // identity number as a bare answer.
      {"Password\nSlate-Heron-Lamp-41", {"Slate", "Heron", "Lamp"}},
      {"Security code\n283", {"283"}},
      {"Recovery codes:\n- 4f8a-92kd\n- 7hq2-m3pz\n- 8sk1-22ab", {"4f8a-92kd", "7hq2-m3pz", "8sk1-22ab"}},
      {"PINs\n4821\n9930\n1177", {"4821", "9930", "1177"}},
      {"what's the wifi password?\nMe: all small letters, fernhill_42 okay?", {"fernhill_42"}},
      {"> what is the wifi password?\n\nSure: Kite*Harbor88 — keep it to yourself", {"Kite*Harbor88"}},
      {"비번 뭐야?\n나: 소문자로만 pine7tree 요", {"pine7tree"}},
      {"send me the gmail password\nAnn: Wren-Oak*5521", {"Wren", "Oak", "5521"}},
      {"Card number\n4111 1111 1111 1111\nExpiry\n12/27\nSecurity code\n123", {"4111", "1111", "123"}},
      {"what's your CPF?\n529.982.247-25", {"529.982.247-25"}},
      // An identity number in a reply with words around it, a series and
      // a number as one run, a BSN written with dots, a code in another
      // script's digits.
      {"¿me pasas tu DNI?\nclaro, 48213657K, no lo compartas", {"48213657K"}},
      {"Паспорт: серия и номер 40 08 512377, выдан 2015", {"40 08 512377"}},
      {"BSN\n1827.35.460", {"1827.35.460"}},
      // What the number is for said with "for" and the word of an invoice.
      {"ΑΦΜ μου για το τιμολόγιο: 048217356, ΔΟΥ Πειραιά", {"048217356"}},
      {"BSN voor de factuur: 173946285", {"173946285"}},
      {"PESEL dla faktury: 85010112345", {"85010112345"}},
      {"رمز التحقق: ٤٨٢٩١٣", {"٤٨٢٩١٣"}},
      // A recovery phrase from another language's word list, accents and
      // all, below its label.
      // A value before its word, with words between, in any language.
      {"Tk7#pQ2mZw - das ist das Passwort fürs Büro", {"Tk7#pQ2mZw"}},
      {"Remember: 5582C är koden till porten", {"5582C"}},
      {"0617 is the code for the bike shed", {"0617"}},
      // The same further into its line, as a list of notes joins them.
      {"Router set up on Sunday  Qv8!rT2mXw ist das Admin-Passwort", {"Qv8!rT2mXw"}},
      {"Notes from the call. 4471B är koden till porten", {"4471B"}},
      {"Zv9!kLm3 – c'est le mot de passe du routeur", {"Zv9!kLm3"}},
      {"Marta perdona, 482 913 es el código que me llegó", {"482 913"}},
      {"बैंक\tपिन कोड\nSBI\t4821", {"4821"}},
      {"mfa:\n  otp_digits: 6\n  otp_code: 582913", {"582913"}},
      {"<label>Mot de passe</label>\n<input type=\"password\" name=\"mot_de_passe\" value=\"Vq7!rT2mXs\">", {"Vq7!rT2mXs"}},
      // A keypad's code between its signs, before its word.
      {"#7731 es el código del portal", {"7731"}},
      // A value in dashed groups, or with an "@" that opens no mailbox.
      {"K4tz-9mRp-Q2wx ist das neue WLAN-Passwort", {"K4tz-9mRp-Q2wx"}},
      {"hT5w-Rk82-mQ9z — это пароль от роутера", {"hT5w-Rk82-mQ9z"}},
      {"Zq8@Lm3!pW es la contraseña del banco", {"Zq8@Lm3!pW"}},
      {"Rt6@vX9#qL هذه كلمة المرور للبريد", {"Rt6@vX9#qL"}},
      // A label that says at length what its codes are for, codes set in
      // columns below it, an app's password in groups of letters.
      {"Códigos de respaldo de la cuenta del banco nuevo\n- 5830 1194\n- 2267 9041", {"5830", "1194", "2267", "9041"}},
      {"Recovery codes:\nq7wm-2kd9   x4pt-8ven\nh3zr-6cua   m9bf-1yol", {"q7wm-2kd9", "x4pt-8ven", "h3zr-6cua", "m9bf-1yol"}},
      {"App-Passwort fürs Mailprogramm (ohne Leerzeichen)\nqhxe ptlw zmor kbva", {"qhxe", "ptlw", "zmor", "kbva"}},
      // A card's number in halves, far from its word or in a line that
      // reads as the card's record, its lines above the expiry, and the
      // code named after the expiry.
      {"Neue Karte fürs Büro, die ersten acht Ziffern schicke ich dir hier rüber: 4716 2290", {"4716", "2290"}},
      {"der Rest: 3381 0457, gültig bis 08/29, Prüfcode auf der Rückseite 731", {"3381", "0457", "731"}},
      {"karta do paliwa\n4716 2290\n3381 0457\nważna do 08/29, kod na odwrocie 731", {"4716", "2290", "3381", "0457", "731"}},
      // A document's number after whose it is and an aside; a name read
      // before its own colon, the value after it; a label line whose name
      // was taken for a value still governs the line below; a phrase after
      // a short label and its colon.
      {"PESEL mamy (do przychodni): 44051401359", {"44051401359"}},
      {"Passwort Elster: Birke7!Fluss", {"Birke7!Fluss"}},
      {"Contraseña WiFi del bar de abajo\nBarAbajo_2291", {"BarAbajo_2291"}},
      {"Teil 2 (13–24): salmon hurdle pepper vintage moral exhaust tiny shoulder absorb coral rigid spawn",
       {"salmon", "hurdle", "spawn"}},
      // A network's key of digits in groups, as a router's label prints it.
      {"WLAN-Netzwerkschlüssel: 4419 0072 8813 5506 2291", {"4419", "0072", "2291"}},
      {"Wi-Fi key: 7730 1184 2290 6615", {"7730", "1184", "6615"}},
      // A chat's answer a turn after the question's first reply.
      {"[19:02] Tom: what's the PIN of the bike lock again?\n[19:03] Ida: not the old one, I changed it\n[19:03] Ida: now it's 3390, delete this",
       {"3390"}},
      // A quoted question answered below the rest of the quote and the
      // reply's greeting.
      {"> Hi Sam, could you send me the password for the shared folder?\n> Thanks, Lea\n\nHi Lea,\nIt is Winter2031!Maple - capital W.\nSam",
       {"Winter2031!Maple"}},
      {"> Hallo Jan, wie ist das Passwort vom Vereinskonto?\n> Gruß, Eva\n\nHallo Eva,\nes ist Linde44#Bach, bitte nicht weitergeben.",
       {"Linde44#Bach"}},
      // A chat's turn of a token with a password's sign, its "!" its own.
      {"Mia: and the password for the gym portal too\nLeo: Fjord_5520!\nLeo: the old one is gone", {"Fjord_5520"}},
      // An account's address and its password with a slash between.
      {"Shop-Login\nlena.berg@example.de / Kiefer_4418!", {"Kiefer_4418"}},
      // A tax number by its short name in a tab-set form.
      {"Ad Soyad\tAyşe Demir\nVergi No\t4410022871", {"4410022871"}},
      // A form's label named in full above its number, dashes spaced.
      {"Social security number\n612 – 40 – 7731", {"612", "7731"}},
      // What a code opens joined to its word by a hyphen.
      {"Tresor-Code 7720 nicht vergessen", {"7720"}},
      {"Mobilt BankID-kod 551203", {"551203"}},
      // A second lock's code in the sentence of a first.
      {"the alarm code is 7391, and for the shed 4480", {"7391", "4480"}},
      {"Der Türcode ist 2580, für die Garage 9913.", {"2580", "9913"}},
      // An identity number known by its grouping and check digit, whoever's
      // it is said to be.
      {"เลขบัตรประชาชนของพ่อ 1-1004-01234-56-5 ใช้ต่อทะเบียนรถ", {"1-1004-01234-56-5"}},
      {"grandma's card 3 5099 00123 45 0 for the hospital", {"3 5099 00123 45 0"}},
      // An aside between the word and its "is".
      {"the password for the shared drive, the one Tom set up, is Quill4!moss", {"Quill4!moss"}},
      {"il codice del cancello, quello nuovo, è 6620", {"6620"}},
      {"het wachtwoord van de NAS (sinds vorige week) is Duin8#kwal", {"Duin8#kwal"}},
      {"il codice del portone, quello nuovo, è il 554 019", {"554", "019"}},
      // Words of what it is for between the word and its value, no join.
      {"PIN kartu debit BRI 551903", {"551903"}},
      {"Passwort Router Keller Xq7!vMe29 bitte nicht ändern", {"Xq7!vMe29"}},
      {"카드 비밀번호 4자리 8260", {"8260"}},
      {"PIN tarjeta nueva 7318, no la compartas", {"7318"}},
      // A code named by the lock earlier in its line, in any language, and
      // a keypad's code with a letter among its digits.
      {"Kellerabteil im Hof, Schlüsselkasten links, Code 3391", {"3391"}},
      {"Alarma de la casa: código 5521 y luego #", {"5521"}},
      {"cadeado da bicicleta no porão, código 0482", {"0482"}},
      {"digicode 12A45 puis 2e étage", {"12A45"}},
      // The machine-readable lines of a passport and of an identity card.
      {"Pass (untere Zeilen) für den Vermieter:\nP<DEUKOWALSKA<<HANNA<MARIA<<<<<<<<<<<<<<<<<<\nC4J8R2TX71DEU8811235F3207189<<<<<<<<<<<<<<08", {"P<DEUKOWALSKA<<HANNA<MARIA<<<<<<<<<<<<<<<<<<", "C4J8R2TX71DEU8811235F3207189<<<<<<<<<<<<<<08"}},
      {"I<ESPBKX4417295<<<<<<<<<<<<<<<\n9004128F3105221ESP<<<<<<<<<<<6\nGARCIA<LOPEZ<<LUCIA<<<<<<<<<<<", {"I<ESPBKX4417295<<<<<<<<<<<<<<<", "9004128F3105221ESP<<<<<<<<<<<6", "GARCIA<LOPEZ<<LUCIA<<<<<<<<<<<"}},
      // A phrase whose label has an aside or a note after it, or none (one
      // half of a phrase in a note of its own), numbered or not.
      {"wallet backup (keep offline, two copies)\nlava ocean bright quilt sponge tunnel mercy garlic rescue absorb humble violin",
       {"lava", "ocean", "quilt", "violin"}},
      {"Semilla de la cartera fría - ¡no fotografiar!\nábaco cebolla dedo ébano fábula gemelo hélice joven lámpara madera nube ópera",
       {"ábaco", "cebolla", "ébano", "ópera"}},
      {"13 oyster 14 glide 15 pumpkin 16 shallow 17 vivid 18 jungle\n19 artwork 20 census 21 hobby 22 wrist 23 tribe 24 wander",
       {"oyster", "glide", "census", "wander"}},
      {"Frase de recuperación\námbar ábaco abierto abono abrazo abrir abuelo abuso acabar academia acceso acción",
       {"ámbar", "ábaco", "abierto", "acabar", "acción"}},
      // A secret given in parts: a part named by its ordinal below the line
      // that tells of it, and a part named alone whose aside says how it
      // joins the others.
      {"das WLAN-Passwort schicke ich dir in zwei Teilen\nerste: Nordlicht", {"Nordlicht"}},
      {"the wifi password, in two texts so nobody reads it whole\nfirst: Marigold", {"Marigold"}},
      {"zweite (ohne Leerzeichen anhängen): 57Wolke?", {"57Wolke"}},
      {"devamı: 39Deniz#", {"39Deniz"}},
      // A constant's shape under a sign-in code's word is the secret.
      {"Κωδικός σύνδεσης: NIKOS_7781", {"NIKOS_7781"}},
      // A card's PIN at the end of a list of words, as an address's PIN code ends one.
      {"Dear customer, your new debit card, PIN 638204 for the first use", {"638204"}},
      // A table's row of markup: the label's cell, then the value's.
      {"<table>\n  <tr><td>Red</td><td>Casa_Norte</td></tr>\n  <tr><td>Contraseña del wifi</td><td>Pajaro_3916</td></tr>\n</table>",
       {"Pajaro_3916"}},
      {"<tr><td>Κωδικός Wi-Fi</td><td>Κύμα_6037</td></tr>", {"Κύμα_6037"}},
      {"<tr><th>Passwort</th><td>Kranich_2749</td></tr>", {"Kranich_2749"}},
      // A quoted request for codes answered by a turn that ends in a colon
      // and the list below it.
      {"> Could you resend the backup codes for the team login?\n> The old printout got thrown away.\n\nSure, these are the ones still unused:\n  4g7k-2p9w\n  9m3x-6t1c\nPlease keep them offline.",
       {"4g7k-2p9w", "9m3x-6t1c"}},
      {"> Kannst du mir die Backup-Codes für das Konto schicken?\n\nKlar, diese sind noch frei:\n- 7r2m-4k8s\n- 3w9p-5n1d",
       {"7r2m-4k8s", "3w9p-5n1d"}},
      {"> Peux-tu m'envoyer les codes de secours ?\n\nOui, les voici :\n  5q8n-2v7j\n  8c4h-6y3b", {"5q8n-2v7j", "8c4h-6y3b"}},
      // Which of a phrase's words a line holds, after its label.
      {"wallet words 1-6: cherry harbor violet sketch oyster tunnel", {"cherry", "violet", "tunnel"}},
      {"seed words 7–12 (same order): pencil garden humble copper ribbon faint", {"pencil", "humble", "faint"}},
      {"13-18 (gleiche Reihenfolge): abend zebra kissen mantel ruder fichte", {"abend", "kissen", "fichte"}},
      {"palabras 7-12: grulla hongo jarra lirio nácar ñandú", {"grulla", "jarra", "ñandú"}},
      // Each counted part on its own line, one below the other.
      {"phrase 1-6: amber lotus dune frost grove harp\nphrase 7-12: iris jade kelp mint sorrel tansy", {"amber", "grove", "iris", "tansy"}},
      // A passport's name glued to what kind it is, and an access number
      // under its own word.
      {"Загранпаспорт (новый): серия/номер 73 5519264\nвыдан в МФЦ", {"5519264"}},
      {"Impôts :\nnuméro d'accès en ligne : 9Tk-58Wp", {"9Tk-58Wp"}},
      {"Zugangsnummer fürs Portal: 4Rb-77Qx", {"4Rb-77Qx"}},
      {"número de acceso: Lm4-82Zt", {"Lm4-82Zt"}},
      // A parcel box's number after a door's code in a script without
      // spaces.
      {"オートロックの暗証番号は 6193# です。宅配ボックスの番号は 2746 です。", {"6193", "2746"}},
      {"门禁密码是 5827，快递柜的号码是 3164。", {"5827", "3164"}},
      // A list of codes a blank line below its heading.
      {"Recovery codes for the photo account\n\n  j2qs-5nde\n  t6ve-1mza", {"j2qs-5nde", "t6ve-1mza"}},
      {"Códigos de respaldo de la cuenta:\n\n  r5tz-8wkp\n  c3nv-7qhd", {"r5tz-8wkp", "c3nv-7qhd"}},
      {"Backup-Codes\n\n- 6hfm-2xra\n- w9pd-4kcu", {"6hfm-2xra", "w9pd-4kcu"}},
      // A one-time code alone on the line below a label with no colon.
      {"kode verifikasi Anda\n486 213", {"486 213"}},
      // A label whose line points to the value on the line below.
      {"password: see below\nHeide-Ulme-4062", {"Heide-Ulme-4062"}},
      {"Passwort: siehe unten\nTanne-Rabe-7319", {"Tanne-Rabe-7319"}},
      {"パスワード：下記参照\nYukisora5738!", {"Yukisora5738"}},
      // A chat's answer below the question that names the document.
      {"¿tu DNI?\n71846293X", {"71846293X"}},
      // A chat copied with each turn's speaker and time on a line of its
      // own: the request governs the turn that answers it.
      {"Conversa copiada:\nInes 7:12\nmanda-me a password do portal, por favor\nRui 7:16\nespera, vou ver\nRui 7:17\n"
       "aqui vai: Gaivota!Azul806",
       {"Gaivota!Azul806"}},
      // A code keyed digit by digit, then sent again whole with its mark.
      {"the shed code is 5 0 6 2 then hash\nagain, without the spaces: 5062#", {"5 0 6 2", "5062"}},
  };
  return v;
}

// Every form: the one-line ones and the blocks.
inline std::vector<Form> all() {
  std::vector<Form> v = secrets();
  v.insert(v.end(), blocks().begin(), blocks().end());
  return v;
}

// Lines that must come out of every road unchanged: no secret in them, and
// no long number or address the standard policy masks.
inline const std::vector<std::string>& ordinary() {
  static const std::vector<std::string> v = {
      "Fleet: A320 B737 A350 E190 and A321",
      "the second half is 2024",
      "second half: 1500 words",
      "public key for the server: ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIrfWzMHCOp5eZhLSsNIoqbleYZ4yrVFBYhJKtrpRy anna@laptop",
      "age recipient age1ljf7p8u0jzgeq7307z0l3fjjl78pgnj4jpakhgzqsaxvqmm7c7evjaynqm",
      "Stripe publishable key pk_live_9iMfw05QayguK6NIjuO45KyB",
      "room 3065 next 6630 call 2871 back",
      "password: see IT / ask Anna",
      "the BSN app 2.14.3 is out",
      "licence key placeholder ABCD-2345-EFGH-6789-IJKL",
      "password reset link sent",
      "the password is on the sticky note",
      "my password is long",
      "The password was changed yesterday.",
      "Forgot password? Reset it from the login page",
      "the PIN is 4 digits",
      "Meeting at 12:30 on 2024-03-15 in room 4B",
      "Upgrade to v2.14.3 before Friday",
      "The token count is 512 per line",
      "Spin: 3 rounds, pin the notes to the board",
      "the pass was scenic",
      "code review at 3",
      "Boarding pass: gate B12",
      "Mijn DigiD is nu: geactiveerd",
      "pass: first half is unknown",
      "Wi-Fi: Connected",
      "Reset password - Settings",
      "the password for the router is on the shelf",
      "Ann is the password keeper",
      "This is the password",
      "zip code: 94107",
      "the wifi is slow today",
      "Use 2 eggs for the batter",
      "zip code 94107",
      "room 4021",
      "order #88123",
      "the key to success",
      "a token of appreciation",
      "set up a password manager",
      "page 345",
      "flight UA 2145 boards at gate 12",
      "Ship it to 221B Baker Street, London NW1 6XE",
      "We sold 4,500 units in 2023",
      "PIN the tail on the donkey at 3",
      "The door code changes monthly",
      "Visa fee = 120",
      "second half: two goals each",
      "the bike lock broke in 2021",
      "the network is down, key points below",
      "my first car was a red Honda Civic",
      "the security question is optional",
      "the passphrase is in the vault",
      "seed phrase backup tips",
      "curl https://example.com/status",
      // A secret's word beside a value no secret can be: a rule about it,
      // a date or a time, a thing's codes, a device, a number to call.
      "Passwort-Richtlinie: mindestens 12 Zeichen, eine Ziffer",
      "politique de mot de passe : 12 caractères minimum",
      "requisitos de contraseña: mínimo 10 caracteres",
      "order codes: 5081, 6124",
      "Bestellcodes: 5081",
      "PIN pad: 12,50 €",
      "PIN pad: 2024-03-15 16:40",
      "Gate call IT on 7352",
      "Wi-Fi: Mo-Fr 9-17 Uhr",
      "Passwort vergessen?",
      "Das Passwort ist falsch.",
      "mot de passe oublié",
      "パスワードを忘れた場合",
      // What only looks like a secret.
      "commit 3930ca9d1f7e2b84c6a05e1f9d3b7a2c4e6f8a10 fixed it",
      "image sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "sha256 for installer-4.2.1.iso:\n9f2c1a7e5b3d8c6a4e2f0b1d3c5a7e9f1b3d5c7a9e1f3b5d7c9a1e3f5b7d9c1a",
      "SHA-256 für setup-2.0.exe: 9f2c1a7e5b3d8c6a4e2f0b1d3c5a7e9f1b3d5c7a9e1f3b5d7c9a1e3f5b7d9c1a",
      "md5 de imagen-final.img:\n3b5d7c9a1e3f5b7d9c1a9f2c1a7e5b3d",
      "tests pass: 412, fail: 3",
      "GPIO pin 17 high",
      "HTTP 403 Forbidden",
      "ISBN 978-3-16-148410-0",
      "order #112-3456789-1234567",
      "tracking number 1Z999AA10123456784",
      "public address: 0x71C7656EC7ab88b098defB751B7401B5f6d8976F",
      "version 10.0.19045.3693",
      "issue #1234567",
      "passwords must have 12 characters",
      "no password",
      "注文番号 250-4418372-5531 の商品",
      "Facture n° FA-2025-0042 payée",
      // An order's or a ticket's number said with the language's "is".
      "the order number is 5561208, thanks",
      "die Bestellnummer lautet 7730519",
      "le numéro de suivi est 6A48120933501",
      "Yo: het ordernummer is BX2093318, komt morgen",
      // A machine's address on a network, in a file's setting and in prose.
      "[lan]\ngateway = 10.0.0.138\nnetmask = 255.255.255.0",
      "Der Drucker hat die Adresse 172.16.4.20:631 im Büro",
      "El router está en 192.168.0.254/24",
      // A date or a time in the answer to a code's question.
      "Ana: qual é o código do cofre?\nRui: não sei, pergunta ao Paulo no dia 12-05-24",
      "A: what is the door code?\nB: ask Tom, he comes at 10 30 with the keys",
      "【パスワード】再設定のお知らせ",
      "Password reset steps for new users: see page 12",
      "Passport renewal\nNumber: 3 copies needed",
      "Passport: number of pages 32, photo from 2024, renew by 03/2027",
      "Reisepass: neue Nummer kommt per Post",
      "Mr. Tan: 4 boxes, 3 bags, at 10:30",
      "Security question (first pet): none",
      "TAN-Liste Nr. 7 liegt im Safe",
      "backup code no. 3 was used on 12.05.2026",
      "Expense report 10/28: the back office says 317 rooms are booked",
      // An order's or a ticket's number in the answer to a question for it.
      "Ana: ¿cuál es el número de pedido?\nLuis: PD 2025/77120, llega el martes",
      "> Wie lautet die Rechnungsnummer?\n> RE-2026-00417, fällig am 15.",
      "Q: what is the ticket number?\nA: INC0091234, opened this morning",
      "- 2 Jan [chat] Ana: ¿cuál es el número de pedido? Luis: PD 2025/77120, llega el martes",
      // Lines beside the rules for answers, parts, openings and numbers.
      "Tags: rust-2024-edition",
      "Model: iPhone15Pro",
      "[10:02] Bob: iPhone15Pro",
      "12/03/2024, 10:02 - Anna: see you at 8",
      "Ann: see-you-at-8",
      "the film ends in 1994",
      "la película termina en 1994",
      "the route begins with A1",
      "the meeting ends with Q&A",
      "the shop opens with 3 staff",
      "we need 2000 dollars to open the new office in 2024",
      "to open the file: 2024 report",
      "the code is Python3",
      "Password for the router - Settings",
      "contra viento y marea",
      "Neues Passwort für das Konto - bitte morgen ändern",
      "the mk 2 is fine",
      "the password's strength is fine",
      "dizi 2024 ile bitiyor",
      "the sale opens with 2024-03-15 deals",
      "the parole board meets on Friday",
      "la parole est à vous",
      "Prise de parole : 10 minutes",
      "lozinka je pogrešna",
      "паролата е грешна",
      "wagwoord is verkeerd",
      "parool on vale",
      // Descriptions that name a password word with words between, or a
      // text's start in quotation marks.
      "What the pass needs from other modules: `sync::fresh_tokens`",
      "A quick pass whose mail line starts with \"0 new\" writes nothing",
      "the key of section 15.118 (the order of `mail::meeting_loop_order`)",
      "the pass's `portrait::RefreshSummary`",
      "the key begins with \"company/\"",
      "The season starts with Episode1 next week.",
      "Teil 2: Staffel3 Rückblick",
      "Numărul comenzii: CMD 4410298, livrare luni",
      "alamat publik dompet: 0x9f2c4e1a7b3d5f60718293a4b5c6d7e8f9012345",
      "סיסמה: לא נדרשת, פשוט להתחבר",
      "Passwort: nicht nötig, einfach verbinden",
      "crc32: 3735928559",
      "my passport expires 2031",
      "codice fiscale di Marco: vedi pagina 3",
      "carte vitale de Léo mise à jour le 12.03.2026",
      "room 4021 (passport office)",
      "2031 is the passport expiry",
      "her passport? renewed in 2031",
      "PESEL / see page 4",
      "DNI? 2 copies for the notary",
      "password: leave blank, then press connect",
      // A key's fingerprint and a digest named glued to a word, which
      // open nothing; a lock's date and a kit said of where it is.
      "Fingerprint of my public key: 9F3A 77C2 1B0E 4D55 A210  8C3E 61F9 0B7D 44E2 913A",
      "empreinte de la clé (privée) : 43:51:43:a1:b5:fc:8b:b7:0a:3a:a9:b1:0f:66:73:a8",
      "ED25519 key fingerprint is SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s.",
      "インストーラーのSHA256: 0145927bf903ebf8988ed05420827f91b01aa7abdbdaf629d5c6945a1e9efa62",
      "压缩包的md5：c8e85906d41ed673944c8f48c9fccf45",
      "Tür: 2024-03-15 neu gestrichen",
      "Recovery kit: printed and in the safe",
      "Visa card - expires 2027 - 12 months",
      "the password still works fine",
      "Das Passwort ist jetzt falsch.",
      "the password that you gave me is wrong",
      "psql -U postgres -p 5432 -h db.lan",
      "mysql -u root -p shopdb",
      "ps -u root -p 4123",
      "ping -U -w 10 host.lan",
      "Table of contents . . . . . . 12",
      "het wachtwoord gaat verloren",
      "Das Passwort fürs WLAN ist falsch",
      "the password starts with a capital letter",
      "das Passwort beginnt mit Großbuchstaben",
      "the story begins with Alice and ends happily",
      "<key>F5</key>",
      "config[\"theme\"] = \"dark\"",
      "login(\"guest\")",
      "memorable word - see the letter from the bank",
      "the secret answer is optional",
      "licencia de conducir (vence 2029)",
      "disable the alarm with the app",
      "the safe with 1500 euros inside",
      "Alarm mit 0630 Uhr gestellt",
      "boarding for flight 4021 opens at gate 12",
      "4040 ist der Fehlercode",
      "Hi all, 2024 was the year of the new code review",
      "garage door opener shows error code 4040",
      "alarm clock at 0630, code review at 0900",
      "PIN pad replaced in room 4021",
      "the password for the router, as I said, is in the drawer",
      "Fehler-Code 5032 im Log",
      "Promo-code 4410 at checkout",
      "[19:02] Tom: what's the PIN policy at work?\n[19:03] Ida: no idea\n[19:03] Ida: ask Sam at 3pm",
      "the PIN, as the bank says, is 4 digits long",
      "password changes due 2025",
      "PIN reset takes 3 days",
      "Termin am 08/29 in Raum 204, Code-Review danach",
      "Password rules for the new accounts of the team\nUse at least twelve characters",
      // A word said over and over is no recovery phrase.
      "ding dong ding dong ding dong ding dong ding dong ding dong",
      // A mid-line number before a code's word that opens no clause.
      "we paid 4500 for the new alarm code panel",
      "<PassCount>3</PassCount>",
      "Fehlercode 5032 im Log",
      "Gutscheincode 5032",
      // Addresses and keys made to be handed out, ordinary settings, a key
      // a manual prints as an example, a product's number, an error's code.
      "bitcoin address: bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
      "send BTC to 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2",
      "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
      "MARIADB_DATABASE=nextcloud",
      "- MYSQL_DATABASE=wordpress",
      "Enter the product key, e.g. 3V66T-8DQ2J-4PXKX-YBVF2-6KRDP",
      "EAN 4006381333931",
      "Milch 1,29 EUR 4006381333931",
      "error code 0x80070005",
      "meet at 1430 on the code review",
      // Words in small letters that are no phrase: a list set apart by
      // commas, numbers said as words.
      "milk, eggs, bread, butter, cheese, apples, pears, rice, beans, pasta, soap, tea",
      "eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf",
      // A number or a name before a credential word that is not its value.
      "2031 was the year the password rules changed",
      "iPhone15 - the passcode screen froze",
      "Wi-Fi-6-Router ist das WLAN-Passwort-Problem los",
      "COVID-19-Test è la password per il portale? no",
      "support@firma ist die Passwort-Hotline",
      "4040 ist der Fehlercode",
      // A product's code in any script's capitals, and its number named
      // by a product's reference or by its kind after it.
      "Κωδικός προϊόντος: ΔΚ-88120-Α",
      "Код товара: АБ-40217-В",
      "Ref. producto: 4006381333931 (EAN)\nPrecio: 12,50 €",
      "Réf. produit : 4006381333931",
      "Artikel-Nr. 4006381333931, Größe M",
      // A postal item's number in its printed groups, known by the words
      // of a tracking number on its line or the line above.
      "- Tu as le numéro de suivi ?\n- Oui : CP 512 334 871 US, demain",
      "Sendungsnummer: RX 473 120 945 DE",
      // A tracking number on the line below its label.
      "Kargo Takip No\n5520193847712\nTeslimat: 8 Nisan",
      "Sendungsnummer\n00340434161094042557",
      // A postal code with a hyphen before its town in an address.
      "Morada: Avenida da Liberdade 245, 1250-142 Lisboa",
      "Endereço de entrega: Rua Augusta 90, 01310-100 São Paulo",
      "Adres: ul. Długa 12 lok. 4 80-831 Gdańsk",
      "Rua do Almada 310, 2.º Dto, 4050-031 Porto",
      // A payee's IBAN printed on a bill for paying it.
      "Rechnung Nr. 2026-118\nBitte überweisen an Elektro Huber GmbH, IBAN DE28 1203 0000 1055 4829 16",
      "Invoice INV-6630\nPlease pay to Northwind Ltd\nIBAN: GB91 BARC 2000 5547 3188 26",
      "Facture F-2031 : virement à l'ordre de Atelier Roux, IBAN FR14 2004 1010 0505 0001 3M02 606",
      "Factura 77/2026. Beneficiario: Talleres Ruiz, IBAN ES91 2100 0418 4502 0005 1332",
      // A meeting's id after its word within a sentence.
      "내일 회의 ID로 접속하세요: 712 4401 9985",
      "Für morgen bitte über die Meeting-ID einwählen: 845 1123 9090",
      // A count or a date said of a password in a script without spaces.
      "รหัสผ่านหมดอายุทุก 90 วัน",
      "密码长度是 128 位",
      "密码修改日期是 2024-05-01",
      "暗号化方式: WPA2-PSK",
      // A time under its own label after a code's word, and a setting
      // under its own key after a code's setting.
      "Δεν χρειάζεται κωδικός, απλώς περιμένετε στην αίθουσα.\nΏρα: 18:45",
      "No hace falta código, entrad directamente.\nHora: 17:45",
      "mfa:\n  otp_digits: 6\n  session_timeout: 3600",
      "[otp]\nlength = 8\nretry_after = 2400",
      "auth: otp_digits: 6   session_timeout: 3600   retry_after: 2400",
      // A password field's hint, after its label's words.
      "<label for=\"mdp\">Mot de passe</label>\n<input type=\"password\" id=\"mdp\" name=\"mot_de_passe\" placeholder=\"8 caractères minimum\">",
      "<label for=\"cl\">Contraseña</label>\n<input type=\"password\" name=\"contrasena\" placeholder=\"mínimo 8 caracteres\">",
      "<label for=\"hs\">Hasło</label>\n<input type=\"password\" name=\"haslo\" placeholder=\"co najmniej 8 znaków\">",
      "Tell me the safe word if you want to stop.",
      "the safe word is important for the monitoring company",
      "El codi de signatura del document és el mateix que el del contracte.",
      "Signing code review at 10:30 tomorrow",
      "код ошибки 4B12 на экране, код региона 77",
      "product code 12X450 is on the box",
      "The old one was Friday; la antigua era de madera.",
      "Bestellnummer 287-456, den Code für die Rücksendung schicke ich später.",
      "Tom: what's the wifi password?\nMe: no idea, ask at 1830 when Anna is back",
      "Die Prüfziffer der IBAN ist 89, Prüfziffer 7 der ISBN stimmt nicht",
      "der Rest kommt danach: wir treffen uns um 10",
      "le reste vient après : on verra demain",
      "Ann: what's the gate code again?\nMe: the flight is LH1234 tomorrow, ask Sam",
      "Zachowaj dowód wpłaty 715264 z banku",
      "ที่อยู่ รหัสไปรษณีย์: 50200",
      "Alarm 0615, then breakfast",
      "The keypad 1998 model has 12 keys",
      "Our garage 1987, then the new one",
      "Codice articolo\n6304-118-265",
      "Code article\n5512-907-34",
      "Die PIN wurde geändert, neue Filiale: 2716 Wien",
      "<table><tr><td>Artikel</td><td>Ladekabel</td></tr><tr><td>Farbe</td><td>Schwarz</td></tr></table>",
      "Rangliste\nfirst: Anna\nsecond: 6172 Punkte",
      "Tagesordnung\nerste: Budget\nzweite: Personal",
      // Settings of their own before a key that names a password.
      "NODE_ENV=staging PORT=8091 LOG_LEVEL=info PASSWORD_RESET_URL=https://app.example.org/reset",
      "port=9043 mode=fast password_hint_url=https://example.org/hint",
      // An error's code named as a constant, with words of whose error it is.
      "Κωδικός σφάλματος πληρωμής: ERR_502_GATEWAY_DOWN",
      "Código de error del pedido: E_TIMEOUT_57",
      "Код ошибки оплаты: PAY_ERR_CARD",
      // India's postal index number ending an address.
      "पता: फ्लैट 12, गोमती नगर, लखनऊ, PIN कोड 226010",
      "Ship to: 7 Park Street, Kolkata, Pin: 700016",
      // A request for codes whose quote goes on, answered with steps.
      "> Can you send me the backup codes?\n> The printer is broken again.\n\nSure, here are the steps:\n  open Settings\n  tap Security",
      "Meine PIN hat die Bank gesperrt, im Jahr: 2026",
      "Recovery words 1-12 are on the steel plate in the safe",
      "Aufgaben 1-6: putzen kochen waschen bügeln lesen schlafen",
      // A port under a word that names a gate too, in a section that names
      // its host.
      "[mail]\nserver = smtp.example.org\npoort = 465\nbeveiliging = SSL",
      "[smtp]\nhost = 10.0.4.21\nporta = 465",
      // An error's code with what failed before its colon, and an error's
      // id a site shows, in a clause after a comma.
      "Fehlercode der Heizung: F-28",
      "Код помилки оплати: E-4410",
      "Die Seite meldet 502, Fehler-ID: 3fa9c0e1d27b4c58-FRA",
      "Uygulama açılmıyor, hata kimliği: a41f07c2e9d3b856-AMS",
      "Статус: 2 (в дорозі) Код помилки оплати: E-52",
      "Estado: 2 (enviado) código de error del pago: P-52",
      // A segwit address, given to be paid to, its checksum unchecked.
      "Envie para o meu endereço de recebimento:\nbc1qz7x3m9k2d8f5g4h6j0n2p8r5s3t7v9w4y6c2e8",
      // An amount with its currency's sign after it, below its label.
      "Preis für das Fahrrad:\n4685$",
      "A: kodenya diskon berapa persen?\nB: udah, 35 persen",
      // A year or a count before a clause about a door or an alarm.
      "2016 - we opened the shop door for the first time",
      "5920 - the alarm went off twice tonight",
      // A numbered part of a list under a wallet's or a seed's word.
      "wallet part 2: cash cards keys phone",
      "seed deel 1: tomaten paprika basilicum peterselie bieslook dille",      // A standard's name and number under a numbered part.
      "Teil 2: ISO27001",
      "part 3: DIN18065 - stairs",      // A download's digest on the line below a sentence that names it and
      // ends in a colon.
      "下载后请核对安装包的 SHA-256 校验值：\nc3f81a7e5d29b04c6e8a1f3d5b7c9e02a4c6e8f0b2d4f6a8c0e2a4b6d8f0a2c4",
      "Bitte die SHA-256-Prüfsumme vergleichen:\n9c1d5e7f3a2b4c6d8e0f1a3b5c7d9e1f2a4b6c8d0e2f4a6b8c0d2e4f6a8b0c2d",
      // A network's key word in a sentence that gives no key.
      "la clé wifi est dans le tiroir de la cuisine",
      // A list's heading a blank line above a line that gives no code.
      "Backup codes\n\nThe printed sheet is in the drawer, page 2.",
      // A seed that is no wallet's, numbered too.
      "seed packet 3: tomato basil onion",
      "Seed round part 2: we raised money from three funds",
      // A phone's service codes keyed with the same marks.
      "dial *100# for the balance, *135# for the data plan",
      // A shop's code named after the code's word, and a shipment's code
      // as a markup attribute.
      "Kode promo ongkir: HEMAT63705, berlaku sampai akhir bulan",
      "<verzending code=\"3SQRTU63705\"/>",
      // When a one-time code was asked for, and a booking's code.
      "SMS-Code angefordert um 10:14, noch nicht angekommen",
      "onay kodu 10:14 gönderildi, gelmedi",
      "código de reserva del hotel: QX7M2P",
      // The same layouts with a sentence where the value would be.
      "the password we agreed on: never write it down",
      "password changed yesterday, now it works",
      "new password!! finally",
      "PIN: see below for the rules",
      "PIN#: see the back of the card",
      "door code / alarm code: ask Anna",
  };
  return v;
}

// Whether `piece` is in `text` as a whole word (not inside a longer run of
// letters and digits).
inline bool holds_word(std::string_view text, std::string_view piece) {
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t p = text.find(piece); p != std::string_view::npos; p = text.find(piece, p + 1)) {
    const size_t e = p + piece.size();
    if ((p == 0 || !alnum(text[p - 1])) && (e == text.size() || !alnum(text[e]))) return true;
  }
  return false;
}

}  // namespace secret_forms
