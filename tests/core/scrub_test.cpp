#include "core/scrub.h"
#include "core/export_policy.h"
#include "core/log.h"
#include "core/regex.h"
#include "core/scrub/parts.h"
#include "core/scrub/words.h"
#include "core/text.h"
#include "support/match_limit.h"
#include "support/scrub_long_pieces.h"
#include "support/secret_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

bool text_is_valid(const std::string& s) { return text::is_valid_utf8(s); }

// Deterministic filler for token bodies, so no real credential is ever
// written into the repository.
std::string body(size_t n, const std::string& alphabet, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(alphabet[pick(rng)]);
  return out;
}

const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kUpperNum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::string kUrlSafe = kAlnum + "_-";
const std::string kHexLower = "0123456789abcdef";

struct Secret {
  std::string text;    // the whole phrase as it would appear
  std::string secret;  // the part that must not survive
  std::string kind;
};

std::vector<Secret> secrets() {
  std::vector<Secret> v;
  auto add = [&](std::string prefix, std::string rest, std::string kind) {
    v.push_back({prefix + rest, prefix + rest, kind});
  };
  add("AKIA", body(16, kUpperNum, 1), "aws_key");
  add("ASIA", body(16, kUpperNum, 2), "aws_key");
  add("ghp_", body(36, kAlnum, 3), "github_token");
  add("github_pat_", body(82, kAlnum + "_", 4), "github_fine_grained_pat");
  add("sk_live_", body(24, kAlnum, 5), "stripe_key");
  add("rk_live_", body(30, kAlnum, 6), "stripe_restricted_key");
  add("sk-ant-", body(40, kUrlSafe, 7), "anthropic_key");
  add("sk-proj-", body(40, kUrlSafe, 8), "openai_project_key");
  add("sk-", body(48, kAlnum, 9), "openai_key");
  add("AIza", body(35, kUrlSafe, 10), "google_key");
  add("GOCSPX-", body(28, kUrlSafe, 11), "google_oauth_secret");
  add("ya29.", body(60, kUrlSafe, 12), "google_oauth_token");
  add("1//0", body(40, kUrlSafe, 13), "google_refresh_token");
  add("glpat-", body(20, kUrlSafe, 14), "gitlab_pat");
  add("npm_", body(36, kAlnum, 15), "npm_token");
  add("xoxb-", body(40, kAlnum + "-", 16), "slack_token");
  add("SG.", body(22, kUrlSafe, 17) + "." + body(43, kUrlSafe, 18), "sendgrid_key");
  add("secret_", body(43, kAlnum, 19), "notion_key");
  add("sbp_", body(40, kAlnum, 20), "supabase_key");
  add("dop_v1_", body(64, kHexLower, 21), "digitalocean_token");
  add("hf_", body(34, kAlnum, 22), "huggingface_token");
  add("phc_", body(43, kAlnum, 23), "posthog_key");
  add("dckr_pat_", body(27, kUrlSafe, 24), "dockerhub_pat");
  add("-----BEGIN RSA PRIVATE KEY-----", "", "private_key_block");
  add("ey", body(20, kUrlSafe, 25) + "." + body(30, kUrlSafe, 26) + "." + body(30, kUrlSafe, 27), "jwt");
  v.push_back({"Authorization: Bearer " + body(30, kAlnum, 28), body(30, kAlnum, 28), "auth_bearer_header"});
  v.push_back({"password = \"tr0ub4dor3horse\"", "tr0ub4dor3horse", "credential_assignment"});
  v.push_back({"api_key: Zq9" + body(20, kAlnum, 29), "Zq9" + body(20, kAlnum, 29), "credential_assignment"});
  v.push_back({"DB_PASSWORD=hunter2", "hunter2", "credential_assignment"});
  v.push_back({"my password is hunter2", "hunter2", "credential_assignment"});
  v.push_back({"IBAN DE89 3704 0044 0532 0130 00", "3704 0044 0532 0130", "account_reference"});
  v.push_back({"SSN 078-05-1120 on file", "078-05-1120", "ssn"});
  v.push_back({"card 4111 1111 1111 1111 exp", "4111 1111 1111 1111", "card_number"});
  v.push_back({"card 5500-0055-5555-5559", "5500-0055-5555-5559", "card_number"});
  // Digits of other scripts in the same groups.
  v.push_back({"کارت بانکی: ۶۱۰۴ ۳۳۷۸ ۱۲۳۴ ۵۶۷۴", "۶۱۰۴ ۳۳۷۸ ۱۲۳۴ ۵۶۷۴", "card_number"});
  v.push_back({"بطاقة ٥٤٥٧-٦٢٣٨-٩٠١٤-٢٢١٥ صالحة", "٥٤٥٧-٦٢٣٨-٩٠١٤-٢٢١٥", "card_number"});
  // Glued to its word in the scripts written without spaces.
  v.push_back({"卡号4111111111111111，有效期 09/28", "4111111111111111", "card_number"});
  v.push_back({"カード番号5500005555555559の期限", "5500005555555559", "card_number"});
  v.push_back({"카드번호5105105105105100입니다", "5105105105105100", "card_number"});
  v.push_back({"aadhaar 2345 6789 0124", "2345 6789 0124", "aadhaar_number"});
  v.push_back({"Your verification code is 482913.", "482913", "one_time_code"});
  v.push_back({"OTP: 7719", "7719", "one_time_code"});
  v.push_back({"account number 000123456789", "000123456789", "account_reference"});
  v.push_back({"a/c no XX4821", "XX4821", "account_reference"});
  v.push_back({"session q8Zp3Lx9Vw2Rt7Ky5Mn4Bc6Hd1Jf0Gs", "q8Zp3Lx9Vw2Rt7Ky5Mn4Bc6Hd1Jf0Gs", "high_entropy"});
  return v;
}

TEST(Scrub, EverySecretIsRedactedUnderItsKind) {
  for (const auto& s : secrets()) {
    auto r = scrub::scrub(s.text);
    EXPECT_EQ(r.text.find(s.secret), std::string::npos) << s.kind << ": " << r.text;
    ASSERT_FALSE(r.kinds.empty()) << s.kind;
    EXPECT_EQ(r.kinds[0], s.kind) << s.text << " -> " << r.text;
    EXPECT_NE(r.text.find("[REDACTED:" + s.kind + "]"), std::string::npos) << r.text;
  }
}

// A token whose characters include the hyphen may end in one; no word
// boundary follows it there, yet the token is the service's all the same.
TEST(Scrub, TokensEndingInAHyphenAreRedactedWhole) {
  const struct {
    std::string token;
    const char* kind;
  } cases[] = {
      {"glpat-I-SpIUAqpLnLl2rxp06-", "gitlab_pat"},
      {"xoxb-YQP6e9JWP-", "slack_token"},
      {"SG." + body(22, kUrlSafe, 7) + "." + body(42, kUrlSafe, 8) + "-", "sendgrid_key"},
      {"AIza" + body(34, kUrlSafe, 9) + "-", "google_key"},
      {"sk-ant-" + body(19, kAlnum, 10) + "-", "anthropic_key"},
      {"dckr_pat_" + body(26, kAlnum, 11) + "--", "dockerhub_pat"},
  };
  for (const auto& c : cases) {
    for (const char* after : {" next", "\n", "", "。", ") "}) {
      const std::string text = "token " + c.token + after;
      auto r = scrub::scrub(text);
      EXPECT_EQ(r.text, "token [REDACTED:" + std::string(c.kind) + "]" + after) << text;
      EXPECT_EQ(scrub::secret_kind(text), c.kind) << text;
    }
  }
  // A hyphen joining the token to more text is no end: the token's form
  // ends at the boundary before it, and what a wider finder reads as the
  // same run of a token's letters goes with it.
  auto r = scrub::scrub("glpat-" + body(20, kAlnum, 12) + "-more");
  EXPECT_EQ(r.text, "[REDACTED:gitlab_pat]");
}

// Where two finders read one secret, one to a boundary the other reads
// past, all of what either read goes: a token in dotted parts after its
// key, whose row ends at the first dot. An HTTP header's credentials go
// and its scheme stays, however long they are.
TEST(Scrub, AllOfASecretGoesWhenTwoFindersReadItToDifferentEnds) {
  const struct {
    std::string text;
    std::vector<std::string> gone;
    std::string stays;
  } cases[] = {
      {"token: MTA4OTQ1NjM3ODkwMTIzNDU2.GhK2lm.Xq9vZ2mK7pL4rT8wN1sY3bH6jD5fG0cXeA",
       {"MTA4OTQ1NjM3ODkwMTIzNDU2", "GhK2lm", "Xq9vZ2mK7pL4rT8wN1sY3bH6jD5fG0cXeA"}, ""},
      {"bot token=NzkyNzE1NDU0MTk2MDg4ODQy.X-hvzA.Ovy4MCQywSkoMRRclStW4xAYK7I", {"NzkyNzE1NDU0MTk2MDg4ODQy", "X-hvzA", "Ovy4MCQywSkoMRRclStW4xAYK7I"}, "bot "},
      {"Authorization: Basic YWRtaW46VnhOOWtxMkxt", {"YWRtaW46VnhOOWtxMkxt"}, "Authorization: Basic "},
      {"Proxy-Authorization: basic dXNlcjpwYXNz", {"dXNlcjpwYXNz"}, "Proxy-Authorization: basic "},
      {"curl -H \"Authorization: Bearer k7Qm2x9\" https://api.example.com/v1", {"k7Qm2x9"}, "\" https://api.example.com/v1"},
      {"authorization: Token 9f8e7d6c5b4a", {"9f8e7d6c5b4a"}, "authorization: Token "},
  };
  for (const auto& c : cases)
    for (const std::string& out : {scrub::scrub(c.text).text, scrub::scrub_outgoing(c.text)}) {
      for (const auto& piece : c.gone) EXPECT_FALSE(secret_forms::holds_word(out, piece)) << c.text << " -> " << out;
      EXPECT_NE(out.find(c.stays), std::string::npos) << c.text << " -> " << out;
    }
  // A header named with no credentials after its scheme, and a sentence
  // about one, stay as written.
  for (const std::string text : {"Authorization header: see the docs", "use Basic auth for the test server"})
    EXPECT_EQ(scrub::scrub(text).text, text);
}

TEST(Scrub, LookAlikesStay) {
  const char* keep[] = {
      "fixed in 3930ca9d1f7e2b84c6a05e1f9d3b7a2c4e6f8a10 yesterday",      // commit id
      "request f47ac10b-58cc-4372-a567-0e02b2c3d479 failed",              // v4 UUID
      // A random id as a setting's value on a log line.
      "level=error request_id=f47ac10b-58cc-4372-a567-0e02b2c3d479 path=/api/v1/orders",
      "ts=2026-05-01T10:00:00Z trace_id=9b2e61d4-7c3a-4f1e-b5d8-2a6c0e9f4b17 status=500",
      "NOTED c22fa5fb-2a7e-4596-b7a8-c589adb8f5f5: at Mon",              // "2fa" and a digit group in one id
      "NOTED d712fadb-6345-4064-9083-3602e0d74ba1 (otp)",                 // digit groups beside a keyword
      "NOTED 20560162-4166-4189-96fa-4d17d71ef18b",                       // Luhn-valid digits across groups
      "due 2024-03-15 or 15/03/2024 at 12:30",                            // dates, a time
      "call me at +1 415 555 0132 tomorrow",                              // phone in prose
      "Order 123456 shipped; 7 items, 3 boxes",                           // a number with no keyword near
      "card 4111 1111 1111 1112 (wrong check digit)",                     // fails Luhn
      "کارت ۶۱۰۴ ۳۳۷۸ ۱۲۳۴ ۵۶۷۵ (wrong check digit)",                     // fails Luhn in Persian digits
      "see 4111111111111111.pdf in the folder",                           // attachment name
      "https://example.com/docs/Ab3dE5gH7jK9mN1pQ3sTuVwX/view",           // run in a path
      "https://example.com/app#/settings/Ab3dE5gH7jK9mN1pQ3sTuVwX/edit",  // route fragment
      "2345 6789 0124 is just a number",                                  // Aadhaar-valid, no keyword
      "version 1.2.3, build 20240315, ticket ABC-1234",
      "Plain prose with ünïcödé, emoji 🙂 and nothing secret.",
      "",
      // Every test card a manual lists, also a line or two below the
      // words of its test mode.
      "Sandbox: the test card 4242 4242 4242 4242 takes any CVC and a future date.\nTo see a declined payment, use "
      "4000 0000 0000 0002.",
      // A date is no document's number, under a document's heading too.
      "Reisepass abholen\n2027-03-09",
      "Passport renewal appointment\nDate: 2027/03/09\nTime: 09:15",
      // A form field's hint, shown in the empty field.
      "<label for=\"tax\">Codice fiscale</label>\n<input id=\"tax\" placeholder=\"es. VRDGPP72C15H501T\">",
  };
  for (const char* t : keep) {
    auto r = scrub::scrub(t);
    EXPECT_EQ(r.text, t);
    EXPECT_TRUE(r.kinds.empty()) << t << " -> " << r.text;
  }
  // Beside them, the real thing in the same layout still goes.
  for (const char* t : {"Passport renewal appointment\nNumber: C4J7R2K9N", "Pay with 4539 1488 0343 6467 in test mode.",
                        "<label for=\"tax\">Codice fiscale</label>\n<input id=\"tax\" value=\"VRDGPP72C15H501T\">"})
    EXPECT_NE(scrub::scrub(t).text, t);
}

// The value goes and the key or the words before it stay, whatever the
// value's length; an IBAN is found in print or compact, and a number after
// it is not taken for one of its groups.
TEST(Scrub, CredentialsAndIbansAsPeopleWriteThem) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"DB_PASSWORD=hunter2", "DB_PASSWORD=[REDACTED:credential_assignment]"},
      {"export SMTP_PASS=\"pw 1\" # mail", "export SMTP_PASS=[REDACTED:credential_assignment] # mail"},
      {"const dbPassword := s3", "const dbPassword := [REDACTED:credential_assignment]"},
      {"SECRET_KEY=x\nDEBUG=true", "SECRET_KEY=[REDACTED:credential_assignment]\nDEBUG=true"},
      // An empty value takes nothing of the next line.
      {"SECRET_KEY=\nDEBUG=true", "SECRET_KEY=\nDEBUG=true"},
      {"the wifi password is bluebird.", "the wifi password is [REDACTED:credential_assignment]."},
      {"her pin was \"0451\", she said", "her pin was \"[REDACTED:credential_assignment]\", she said"},
      {"BE68 5390 0754 7034 2024 rent", "[REDACTED:account_reference] 2024 rent"},
      {"IBAN: GB82-WEST-1234-5698-7654-32.", "IBAN: [REDACTED:account_reference]."},
      {"to GB82WEST12345698765432 today", "to [REDACTED:account_reference] today"},
      // Words that only contain a credential word, and what only describes one.
      {"spin=3, hotkey=ctrl, bypass: yes", "spin=3, hotkey=ctrl, bypass: yes"},
      {"the password was expired and the pin is missing", "the password was expired and the pin is missing"},
      // Shaped like an IBAN, but its check fails or its digits are letters.
      {"ticket AB12 CDEF GHIJ KLMN", "ticket AB12 CDEF GHIJ KLMN"},
      {"ref GB00WEST12345698765432", "ref GB00WEST12345698765432"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
}

// A label with no value on its line governs the block below it: every
// line and list item to a blank line or the next label, or the turn that
// answers a question or a request. What the block holds that is no value
// stays, and nothing below a blank line is reached.
TEST(Scrub, ALabelGovernsTheBlockBelowIt) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Password\nSlate-Heron-Lamp-41", "Password\n[REDACTED:credential_assignment]"},
      {"Security code\n283", "Security code\n[REDACTED:credential_assignment]"},
      {"Tax number\n83 417 592 006", "Tax number\n[REDACTED:identity_number]"},
      // Each item of a list, a plural label, a file named for what it holds.
      {"Recovery codes\n4f8a-92kd\n7hq2-m3pz\n8sk1-22ab\n\nKeep them offline.",
       "Recovery codes\n[REDACTED:credential_assignment]\n[REDACTED:credential_assignment]\n"
       "[REDACTED:credential_assignment]\n\nKeep them offline."},
      {"PIN codes:\n• 4821\n• 9930", "PIN codes:\n• [REDACTED:credential_assignment]\n• [REDACTED:credential_assignment]"},
      {"PINs\n4821\n9930", "PINs\n[REDACTED:credential_assignment]\n[REDACTED:credential_assignment]"},
      // A list numbered down each of its columns.
      {"Backup codes\n  1. k3j9-a8d2      3. 7hq2-m3pz\n  2. 4f8a-92kd      4. 8sk1-22ab",
       "Backup codes\n  1. [REDACTED:credential_assignment]      3. [REDACTED:credential_assignment]\n"
       "  2. [REDACTED:credential_assignment]      4. [REDACTED:credential_assignment]"},
      {"Wiederherstellungscodes\n1) k3j9-a8d2    2) 7hq2-m3pz\n\n1) Anmelden    2) Code eingeben",
       "Wiederherstellungscodes\n1) [REDACTED:credential_assignment]    2) [REDACTED:credential_assignment]\n\n"
       "1) Anmelden    2) Code eingeben"},
      // A grid of codes with its columns' and rows' headings, which stay.
      {"Tarjeta de coordenadas del banco\n     1     2     3\nA  4821  0937  5562\nB  7306  2291  8847",
       "Tarjeta de coordenadas del banco\n     1     2     3\nA  [REDACTED:credential_assignment]  "
       "[REDACTED:credential_assignment]  [REDACTED:credential_assignment]\nB  [REDACTED:credential_assignment]  "
       "[REDACTED:credential_assignment]  [REDACTED:credential_assignment]"},
      {"Grid card\n1\t4821\t0937\n2\t7306\t2291",
       "Grid card\n1\t[REDACTED:credential_assignment]\t[REDACTED:credential_assignment]\n2\t"
       "[REDACTED:credential_assignment]\t[REDACTED:credential_assignment]"},
      {"Horario del banco\nL  0930  1400\nS  1000  1300", "Horario del banco\nL  0930  1400\nS  1000  1300"},
      // A line that says there is none, in a script written without
      // spaces, labels nothing; a wireless network's or a free one's does.
      {"会议号：834 2291 7765\n无需密码，直接点链接进入\n时间：15:00–15:45",
       "会议号：834 2291 7765\n无需密码，直接点链接进入\n时间：15:00–15:45"},
      {"不用密码，扫码进入\n地点：Kx7pq92A", "不用密码，扫码进入\n地点：Kx7pq92A"},
      {"パスワード不要、リンクから参加\n時間：15:00", "パスワード不要、リンクから参加\n時間：15:00"},
      {"无线密码\nKx7pq92A", "无线密码\n[REDACTED:credential_assignment]"},
      {"免费WiFi密码\nKx7pq92A", "免费WiFi密码\n[REDACTED:credential_assignment]"},
      {"github-recovery-codes.txt\nk3j9-a8d2\n7hq2-m3pz",
       "github-recovery-codes.txt\n[REDACTED:credential_assignment]\n[REDACTED:credential_assignment]"},
      // A reply with words around its value, after a question or a request.
      {"what's the wifi password?\nMe: all small letters, fernhill_42 okay?",
       "what's the wifi password?\nMe: all small letters, [REDACTED:credential_assignment] okay?"},
      {"> what is the wifi password?\n\nSure: Kite*Harbor88 — keep it to yourself",
       "> what is the wifi password?\n\nSure: [REDACTED:credential_assignment] — keep it to yourself"},
      {"비번 뭐야?\n나: 소문자로만 pine7tree 요", "비번 뭐야?\n나: 소문자로만 [REDACTED:credential_assignment] 요"},
      {"send me the gmail password\nKite*Harbor88 thanks", "send me the gmail password\n[REDACTED:credential_assignment] thanks"},
      // A code's word in its case ("с кодом"), the code a few turns later.
      {"Мама: пришло смс из банка с кодом, что с ним делать?\nЯ: никому не говори!\nМама: там написано 719 204, вводить?",
       "Мама: пришло смс из банка с кодом, что с ним делать?\nЯ: никому не говори!\nМама: там написано [REDACTED:credential_assignment], вводить?"},
      {"Лена: ты видел ошибку в коде?\nЯ: да, строка 120", "Лена: ты видел ошибку в коде?\nЯ: да, строка 120"},
      // A chat's turn that opens asking which one asks with no question mark.
      {"[09:12] Ana: qual é a senha do wifi mesmo\n[09:14] Rui: é aquela do caderno: Ipê#2291",
       "[09:12] Ana: qual é a senha do wifi mesmo\n[09:14] Rui: é aquela do caderno: [REDACTED:credential_assignment]"},
      {"Lea: welches Passwort hat das WLAN nochmal\nMax: das vom Zettel, Birke!Moos63",
       "Lea: welches Passwort hat das WLAN nochmal\nMax: das vom Zettel, [REDACTED:credential_assignment]"},
      {"Ana: qual é a senha do wifi mesmo\nRui: não sei, pergunta ao Zé", "Ana: qual é a senha do wifi mesmo\nRui: não sei, pergunta ao Zé"},
      // Greek asks with ";", a remark may follow it in a quoted mail.
      {"> Μπορείς να μου στείλεις τον κωδικό του Wi-Fi; Ο Νίκος τον ξέχασε.\nΦυσικά: Kymata_Pyrgos_58 (με κεφαλαία)",
       "> Μπορείς να μου στείλεις τον κωδικό του Wi-Fi; Ο Νίκος τον ξέχασε.\nΦυσικά: [REDACTED:credential_assignment] (με κεφαλαία)"},
      {"> Ποιος είναι ο κωδικός του συναγερμού; Έρχομαι το Σάββατο.\nΝαι: 4417, μετά OFF",
       "> Ποιος είναι ο κωδικός του συναγερμού; Έρχομαι το Σάββατο.\nΝαι: [REDACTED:credential_assignment], μετά OFF"},
      {"> Πού είναι το πάρτι; Ο Νίκος ρωτάει.\nΦυσικά: Agkistri_Beach (δίπλα στο λιμάνι)",
       "> Πού είναι το πάρτι; Ο Νίκος ρωτάει.\nΦυσικά: Agkistri_Beach (δίπλα στο λιμάνι)"},
      // A password typed a character at a time, inline or as the answer.
      {"Tom: send me the router password\nAnn: H e r o n 7 3 # (no spaces)\nTom: ok",
       "Tom: send me the router password\nAnn: [REDACTED:credential_assignment] (no spaces)\nTom: ok"},
      {"Lea: wie ist das WLAN-Passwort?\nMax: K a t z e 9 ?", "Lea: wie ist das WLAN-Passwort?\nMax: [REDACTED:credential_assignment]"},
      {"het wachtwoord is R e i g e r 7 3 !", "het wachtwoord is [REDACTED:credential_assignment]"},
      {"what's the wifi password?\nBob: h a h a, ask Ann", "what's the wifi password?\nBob: h a h a, ask Ann"},
      // Asked with the Dutch of a chat ("mand me", "app me").
      {"Joost: mand me even het wachtwoord van de printer\nSanne: Tulp!e88\nJoost: top",
       "Joost: mand me even het wachtwoord van de printer\nSanne: [REDACTED:credential_assignment]\nJoost: top"},
      {"Joost: app me het wachtwoord van de wifi\nSanne: weet ik niet, vraag Pim",
       "Joost: app me het wachtwoord van de wifi\nSanne: weet ik niet, vraag Pim"},
      // A door's code with a capital letter among its digits, wherever it stands.
      {"[18:02] Ana : c'est quoi le code de l'immeuble ?\n[18:03] Marc : c'est 39C27, au fond à droite",
       "[18:02] Ana : c'est quoi le code de l'immeuble ?\n[18:03] Marc : c'est [REDACTED:credential_assignment], au fond à droite"},
      {"Wie war nochmal der Türcode?\nDas ist 7K391, dann zweiter Stock",
       "Wie war nochmal der Türcode?\nDas ist [REDACTED:credential_assignment], dann zweiter Stock"},
      {"what's the door code?\nwe meet at 10:30 in room 12, bus 4B", "what's the door code?\nwe meet at 10:30 in room 12, bus 4B"},
      // A question for the number of a lock asks for its combination; a
      // number's word glued to the lock's or right after it names which
      // lock, and a lock's number in the answer is which one.
      {"夫：金庫の番号、なんだっけ？\n私：52-17-90 だよ。右から回してね",
       "夫：金庫の番号、なんだっけ？\n私：[REDACTED:credential_assignment] だよ。右から回してね"},
      {"What's the number of the safe upstairs?\nIt's 52-17-90, turn right first",
       "What's the number of the safe upstairs?\nIt's [REDACTED:credential_assignment], turn right first"},
      {"ロッカー番号は？\n私：214 だよ", "ロッカー番号は？\n私：214 だよ"},
      {"What is the locker number?\nJan: 3391", "What is the locker number?\nJan: 3391"},
      {"What is the number of the locker?\nLocker 214, second floor", "What is the number of the locker?\nLocker 214, second floor"},
      // A card's PIN as Mexico and Quebec name it, asked across dashed turns.
      {"—Oye, ¿cuál es el NIP de la tarjeta? Voy al súper\n—El de siempre, el 5930, no lo digas",
       "—Oye, ¿cuál es el NIP de la tarjeta? Voy al súper\n—El de siempre, el [REDACTED:credential_assignment], no lo digas"},
      {"NIP de la carte : 7714", "NIP de la carte : [REDACTED:credential_assignment]"},
      {"a nip of 2024 whisky", "a nip of 2024 whisky"},
      // A card block: the whole number, whatever code phrase is near, and
      // the code below its label; the expiry stays.
      {"Card number\n4111 1111 1111 1111\nExpiry\n12/27\nSecurity code\n123",
       "Card number\n[REDACTED:card_number]\nExpiry\n12/27\nSecurity code\n[REDACTED:credential_assignment]"},
      // An identity number as the bare answer to a question naming it.
      {"Kartennummer\n4111 1111 1111 1111\nGültig bis\n12/27\nPrüfnummer\n123",
       "Kartennummer\n[REDACTED:card_number]\nGültig bis\n12/27\nPrüfnummer\n[REDACTED:credential_assignment]"},
      {"Номер карты\n4111 1111 1111 1111\nСрок действия\n12/27\nCVC\n123",
       "Номер карты\n[REDACTED:card_number]\nСрок действия\n12/27\nCVC\n[REDACTED:credential_assignment]"},
      // A number that fails a card's check is still the card's in a record
      // that gives the card's expiry or names its code: below its label, or
      // in a table's row (with a rule line or none).
      {"Cartão de crédito\n5162 9304 1187 2265\nvalidade 11/28  CVC 402",
       "Cartão de crédito\n[REDACTED:card_number]\nvalidade 11/28  CVC [REDACTED:credential_assignment]"},
      {"Kreditkarte\n4532-7715-3902-8841\ngültig bis 09/2027", "Kreditkarte\n[REDACTED:card_number]\ngültig bis 09/2027"},
      {"Card | Number | Expires\nVisa | 4532 7715 3902 8841 | 09/27",
       "Card | Number | Expires\nVisa | [REDACTED:card_number] | 09/27"},
      {"| Tarjeta | Número | CVV |\n|---|---|---|\n| Visa | 4532 7715 3902 8841 | 613 |",
       "| Tarjeta | Número | CVV |\n|---|---|---|\n| Visa | [REDACTED:card_number] | [REDACTED:credential_assignment] |"},
      // A password of digits alone, however many, below its label.
      {"Router-Passwort (steht hinten auf der Box):\n8231 4476 0935 1182 7764",
       "Router-Passwort (steht hinten auf der Box):\n[REDACTED:credential_assignment]"},
      {"Contraseña del wifi\n82314476093511827764", "Contraseña del wifi\n[REDACTED:credential_assignment]"},
      // A network's line ending in a colon heads its key where another line
      // gives the network's name; a key broken at a hyphen goes whole.
      {"WLAN im Ferienhaus (steht auf dem Router):\nMOEWE-STRAND-\nKIEL-6093\nNetz heißt FRITZ!Box 7530",
       "WLAN im Ferienhaus (steht auf dem Router):\n[REDACTED:credential_assignment]\n[REDACTED:credential_assignment]\n"
       "Netz heißt FRITZ!Box 7530"},
      {"Wifi:\nOffice-5G", "Wifi:\nOffice-5G"},
      {"Passwort:\nnoch nicht-\nvergeben", "Passwort:\nnoch nicht-\nvergeben"},
      {"Release notes-\nJIRA-6093", "Release notes-\nJIRA-6093"},
      // An identity number below its label, or as the bare answer to a
      // question naming it; the label may have an aside or whose it is.
      {"BSN van Sanne (voor de huisarts)\n183947265", "BSN van Sanne (voor de huisarts)\n[REDACTED:identity_number]"},
      {"マイナンバー（通知カード）\n4821 6390 7152", "マイナンバー（通知カード）\n[REDACTED:identity_number]"},
      {"CPF da Maria\n529.982.247-25", "CPF da Maria\n[REDACTED:identity_number]"},
      {"Passport No.\nC01X00T47", "Passport No.\n[REDACTED:passport_number]"},
      {"Codice fiscale\nRSSMRA85T10A562S", "Codice fiscale\n[REDACTED:identity_number]"},
      {"what's your CPF?\n529.982.247-25", "what's your CPF?\n[REDACTED:identity_number]"},
      {"¿cuál es tu DNI?\n12345678Z", "¿cuál es tu DNI?\n[REDACTED:identity_number]"},
      {"Wie lautet deine Steuer-ID?\n47 036 892 815", "Wie lautet deine Steuer-ID?\n[REDACTED:identity_number]"},
      {"Ana: qual é o seu CPF?\nRui: 529.982.247-25", "Ana: qual é o seu CPF?\nRui: [REDACTED:identity_number]"},
      // Each item of a list under a document's heading, keyed by whose it is.
      {"Passport numbers\n- Nils: 71830264\n- Anna: C01X00T47",
       "Passport numbers\n- Nils: [REDACTED:passport_number]\n- Anna: [REDACTED:passport_number]"},
      {"Passports\n- Nils: expires 2031\n- Anna: at home", "Passports\n- Nils: expires 2031\n- Anna: at home"},
      // "Pass" is a passport in the Nordic languages and German, where its
      // block names another document; a bus's or a boarding pass stays.
      {"Resa till Kreta\n- Elsa: pass 71830264, personnummer 150612-3486\n- Nils: pass 62093418",
       "Resa till Kreta\n- Elsa: pass [REDACTED:identity_number], personnummer [REDACTED:identity_number]\n"
       "- Nils: pass [REDACTED:passport_number]"},
      {"Reise nach Rom\n- Anna: Pass C01X00T47 und Personalausweis L01X00T47\n- Max: Pass 62093418",
       "Reise nach Rom\n- Anna: Pass [REDACTED:passport_number] und Personalausweis [REDACTED:identity_number]\n"
       "- Max: Pass [REDACTED:passport_number]"},
      {"Bus pass 62093418\nTicket 55", "Bus pass 62093418\nTicket 55"},
      // An identity card named with "ID-" before the card's word.
      {"ID-картка\n006271934", "ID-картка\n[REDACTED:identity_number]"},
      {"ID-картка Олени: 006271934", "ID-картка Олени: [REDACTED:identity_number]"},
      {"ID-kaart van Sanne: 006271934", "ID-kaart van Sanne: [REDACTED:identity_number]"},
      {"ID-картка\nдійсна до 2031", "ID-картка\nдійсна до 2031"},
      // What stays: a form's own texts, a key of its own below a label, a
      // table's row, a call, a blank line, words with no value's shape.
      {"Password\nForgot your password?", "Password\nForgot your password?"},
      {"Password\nShow\nRemember me", "Password\nShow\nRemember me"},
      {"Password manager\nBitwarden\n1Password\nKeePassXC", "Password manager\nBitwarden\n1Password\nKeePassXC"},
      {"Password\nport: 5432", "Password\nport: 5432"},
      {"Password\nlogin(\"guest\")", "Password\nlogin(\"guest\")"},
      {"Security code\n\n614 people came", "Security code\n\n614 people came"},
      {"Security code\nNOW: Sunday 3 January, 10:14 AM", "Security code\nNOW: Sunday 3 January, 10:14 AM"},
      {"what's the door code?\nAnn: it changed in 2021, ask Bob", "what's the door code?\nAnn: it changed in 2021, ask Bob"},
      {"what's the wifi password?\nAnn: the one on the router, v2.14.3 firmware",
       "what's the wifi password?\nAnn: the one on the router, v2.14.3 firmware"},
      {"Card number\n4111 1111 1111 1112", "Card number\n4111 1111 1111 1112"},
      {"Card | Number\nVisa | 4111 1111 1111 1112", "Card | Number\nVisa | 4111 1111 1111 1112"},
      {"Password\n2024 03 15", "Password\n2024 03 15"},
      {"what's your CPF?\nno idea, ask Rui", "what's your CPF?\nno idea, ask Rui"},
      // A lock's code with the key to press after it, and a short line
      // that names only a lock heading the code below it once a code was
      // withheld above; a lock's line with no code's shape below stays.
      {"Haustür: 6083 + Schlüsseltaste\nPortail : 5517 + touche clé",
       "Haustür: [REDACTED:credential_assignment] + Schlüsseltaste\nPortail : [REDACTED:credential_assignment] + touche clé"},
      {"Haus 7: 6083 + Garten", "Haus 7: 6083 + Garten"},
      // Four digits past the years a note names are a code, no year.
      {"รหัสล็อกเกอร์ที่ยิม: 2081\nTür: 2580", "รหัสล็อกเกอร์ที่ยิม: [REDACTED:credential_assignment]\nTür: [REDACTED:credential_assignment]"},
      {"Garage: 2024 renoviert", "Garage: 2024 renoviert"},
      {"Türcode\n5093\nTresor im Keller\n620418", "Türcode\n[REDACTED:credential_assignment]\nTresor im Keller\n[REDACTED:credential_assignment]"},
      {"Код подъезда\n5093\nСейф (в спальне)\n620418",
       "Код подъезда\n[REDACTED:credential_assignment]\nСейф (в спальне)\n[REDACTED:credential_assignment]"},
      {"Türcode\n5093\nGarage im Hof\n2 Stellplätze", "Türcode\n[REDACTED:credential_assignment]\nGarage im Hof\n2 Stellplätze"},
      {"Garage im Hof\n620418", "Garage im Hof\n620418"},
      // A card's PIN code stays withheld beside an address's words.
      {"Debit card PIN code: 482913\nBilling address: 14 Park Street",
       "Debit card PIN code: [REDACTED:one_time_code]\nBilling address: 14 Park Street"},
      // A chat copied with each turn's speaker and time on a line above
      // it: the request governs the turn that answers it, a turn of no
      // value between; the turns after the answer stay.
      {"Ana - Hoy a las 9:02\noye, ¿me pasas la contraseña del router?\nLuis - Hoy a las 9:05\nespera que la busco\n"
       "Luis - Hoy a las 9:06\nya está: Tortuga!Verde61\nAna - Hoy a las 9:07\ngracias, nos vemos a las 10:30",
       "Ana - Hoy a las 9:02\noye, ¿me pasas la contraseña del router?\nLuis - Hoy a las 9:05\nespera que la busco\n"
       "Luis - Hoy a las 9:06\nya está: [REDACTED:credential_assignment]\nAna - Hoy a las 9:07\ngracias, nos vemos a las 10:30"},
      {"Tom — Heute um 18:01\nschick mir mal das Passwort vom Router\nEva — Heute um 18:03\nmoment, such ich\n"
       "Eva — Heute um 18:04\nhier: Kastanie#Baum42\nTom — Heute um 18:05\ndanke, läuft",
       "Tom — Heute um 18:01\nschick mir mal das Passwort vom Router\nEva — Heute um 18:03\nmoment, such ich\n"
       "Eva — Heute um 18:04\nhier: [REDACTED:credential_assignment]\nTom — Heute um 18:05\ndanke, läuft"},
      {"Ana 9:02\n¿me pasas la contraseña del router?\nLuis 9:05\nno me acuerdo, mañana te digo\nLuis 9:06\nlo siento",
       "Ana 9:02\n¿me pasas la contraseña del router?\nLuis 9:05\nno me acuerdo, mañana te digo\nLuis 9:06\nlo siento"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
    // The full policy sends what is stored: nothing more of a value.
    EXPECT_EQ(scrub::scrub_secrets(c.in), c.out) << c.in;
  }
}

// Each kind takes only the secret: the words around it stay, and the kind
// says what it was.
TEST(Scrub, SecretsInTheOtherFormsPeopleWriteThem) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Kennwort lautet Fr1eden! danach", "Kennwort lautet [REDACTED:credential_assignment] danach"},
      {"contraseña del wifi: girasol, gracias", "contraseña del wifi: [REDACTED:credential_assignment], gracias"},
      {"パスワードは abc123 です", "パスワードは [REDACTED:credential_assignment] です"},
      {"비밀번호: K0rea!pw", "비밀번호: [REDACTED:credential_assignment]"},
      // Digits keyed one by one after a word of a script without spaces.
      {"ATM 비밀번호는 7 3 0 8 이고", "ATM 비밀번호는 [REDACTED:credential_assignment] 이고"},
      {"暗証番号は 7 3 0 8 です", "暗証番号は [REDACTED:credential_assignment] です"},
      {"密码是 7-3-0-8，别忘了", "密码是 [REDACTED:credential_assignment]，别忘了"},
      // A security card's numbered entry, its code after it.
      {"보안카드 22번은 4719, 확인", "보안카드 22번은 [REDACTED:credential_assignment], 확인"},
      {"보안 카드 번호 07: 3391", "보안 카드 번호 07: [REDACTED:credential_assignment]"},
      {"garage door code is 2580 btw", "garage door code is [REDACTED:credential_assignment] btw"},
      // Joined by "it's" after an aside, in digits or in number words;
      // where the lock is kept stays.
      {"the combination for the shed padlock — it's thirty-one, seventeen, nine. Turn right first.",
       "the combination for the shed padlock — it's [REDACTED:credential_assignment]. Turn right first."},
      {"code for the bike lock, it’s 7041", "code for the bike lock, it’s [REDACTED:credential_assignment]"},
      {"the combination for the safe — it's in the drawer", "the combination for the safe — it's in the drawer"},
      {"the code it's broken again", "the code it's broken again"},
      {"the alarm code: 44 55 #", "the alarm code: [REDACTED:credential_assignment] #"},
      {"SIM PIN 0000", "SIM PIN [REDACTED:credential_assignment]"},
      // A cash machine's password is its card's PIN; a password of digits
      // with no card or machine named stays a number.
      {"Bankamatik şifresi 6630 (Vakıf kartı)", "Bankamatik şifresi [REDACTED:credential_assignment] (Vakıf kartı)"},
      {"ATM password 6630", "ATM password [REDACTED:credential_assignment]"},
      {"Wifi şifresi 6630", "Wifi şifresi 6630"},
      // A bank's sign-in key, and a document named in brackets after the
      // login's word.
      {"Clave de acceso: 770194", "Clave de acceso: [REDACTED:credential_assignment]"},
      {"Chave de acesso: Mar.Azul-77", "Chave de acesso: [REDACTED:credential_assignment]"},
      {"Usuario (DNI): 71039584J", "Usuario (DNI): [REDACTED:identity_number]"},
      {"Login (PESEL): 85071203577", "Login (PESEL): [REDACTED:identity_number]"},
      {"Usuario (DNI): pepe.garcia", "Usuario (DNI): pepe.garcia"},
      // A number before its document's word, a dash and "this is" between.
      {"85071203577 — to PESEL Kuby, do szkoły", "[REDACTED:identity_number] — to PESEL Kuby, do szkoły"},
      {"7830196254 — это ИНН Пети", "[REDACTED:identity_number] — это ИНН Пети"},
      {"85071203577 — to numer zamówienia", "85071203577 — to numer zamówienia"},
      // Keyed with a keypad's separators, what it is for before the join,
      // what to key next after it, or below a label line.
      {"Alarmcode vom Ferienhaus ist 6 - 2 - 4 - 8 und dann Enter",
       "Alarmcode vom Ferienhaus ist [REDACTED:credential_assignment] und dann Enter"},
      {"código del portón de la casa es 6·2·4·8", "código del portón de la casa es [REDACTED:credential_assignment]"},
      {"код домофона у бабушки: 62.48", "код домофона у бабушки: [REDACTED:credential_assignment]"},
      {"door code at the lake house\n62 48 then press OFF", "door code at the lake house\n[REDACTED:credential_assignment] then press OFF"},
      {"alarmcode van oma\n6248 — daarna # drukken", "alarmcode van oma\n[REDACTED:credential_assignment] — daarna # drukken"},
      {"the door code is one two three four", "the door code is [REDACTED:credential_assignment]"},
      // Digits said as words joined by commas or hyphens, or with an apostrophe in them.
      {"the door code is four,one,one,two", "the door code is [REDACTED:credential_assignment]"},
      {"alarm code: Seven-Three-Nine-One", "alarm code: [REDACTED:credential_assignment]"},
      {"код від дверей: п'ять сім дев'ять два", "код від дверей: [REDACTED:credential_assignment]"},
      // The lock with its owner after it, as Arabic and Hebrew put it; a
      // code's word before an error's number is none.
      {"أهلاً! رمز باب العمارة 3917 ثم خذ المصعد", "أهلاً! رمز باب العمارة [REDACTED:credential_assignment] ثم خذ المصعد"},
      {"رمز بوابة المبنى هو 5521", "رمز بوابة المبنى هو [REDACTED:credential_assignment]"},
      {"קוד דלת הבניין 3917 ואז", "קוד דלת הבניין [REDACTED:credential_assignment] ואז"},
      {"رمز الخطأ 404 مرة أخرى", "رمز الخطأ 404 مرة أخرى"},
      // A login number in a block that names a password or a PIN; the same
      // number word on an invoice stays.
      {"Bank – logowanie:\nidentyfikator: 73915548\nhasło: Ptak!2024zima",
       "Bank – logowanie:\nidentyfikator: [REDACTED:credential_assignment]\nhasło: [REDACTED:credential_assignment]"},
      {"Online-Banking\nPIN: 48213\nKundennummer 4471 2093",
       "Online-Banking\nPIN: [REDACTED:credential_assignment]\nKundennummer [REDACTED:credential_assignment]"},
      {"Kundennummer: 48812093\nRechnung vom 3.11.\nBetrag: 84,00 EUR", "Kundennummer: 48812093\nRechnung vom 3.11.\nBetrag: 84,00 EUR"},
      // The same as a form's aligned columns, no sign between: a field's
      // label beside its value is no table's heading, so the next field's
      // label stays.
      {"Crédit Mutuel – accès\nIdentifiant client    57302914\nCode confidentiel     290417\nAgence                Nantes Centre",
       "Crédit Mutuel – accès\nIdentifiant client    [REDACTED:credential_assignment]\nCode confidentiel     "
       "[REDACTED:credential_assignment]\nAgence                Nantes Centre"},
      {"Sparkasse\nAnmeldename      70315528\nPIN              51093\nBerater          Herr Kraus",
       "Sparkasse\nAnmeldename      [REDACTED:credential_assignment]\nPIN              [REDACTED:credential_assignment]\n"
       "Berater          Herr Kraus"},
      {"my passphrase is correct horse battery staple.", "my passphrase is [REDACTED:credential_assignment]."},
      {"passphrase: \"open sesame now\" then enter", "passphrase: [REDACTED:credential_assignment] then enter"},
      {"curl --user ann:pa55word -X POST", "curl --user ann:[REDACTED:credential_assignment] -X POST"},
      {"gpg --passphrase 'k3y phrase' -d f", "gpg --passphrase '[REDACTED:credential_assignment]' -d f"},
      {"redis-cli -h cache -a R3disPw ping", "redis-cli -h cache -a [REDACTED:credential_assignment] ping"},
      {"git clone https://ann:tok3n@git.example.com/r.git", "git clone https://ann:[REDACTED:credential_assignment]@git.example.com/r.git"},
      // A password with an at sign of its own: the host begins after the last.
      {"redis://:p@ss@cache:6379", "redis://:[REDACTED:credential_assignment]@cache:6379"},
      {"user/pass: ann / Hunter-22", "user/pass: [REDACTED:credential_assignment]"},
      {"my SSN is 078 05 1120.", "my SSN is [REDACTED:ssn]."},
      {"SSN on file, 078051120, verified", "SSN on file, [REDACTED:ssn], verified"},
      {"NI no AB123456C", "NI no [REDACTED:national_insurance_number]"},
      {"NIE X1234567L", "NIE [REDACTED:identity_number]"},
      {"CPF: 123.456.789-09", "CPF: [REDACTED:identity_number]"},
      {"NHS number 485 777 3456", "NHS number [REDACTED:identity_number]"},
      {"card on two lines 4111 1111\n1111 1111 ok", "card on two lines [REDACTED:card_number] ok"},
      {"visa four one one one one one one one one one one one one one one one!", "visa [REDACTED:card_number]!"},
      {"seed phrase is abandon ability able about above absent absorb abstract absurd abuse access accident",
       "seed phrase is [REDACTED:recovery_phrase]"},
      // Numbered after other words of its line, counting up from any number.
      {"Backup from the old phone 1 abandon 2 ability 3 able 4 about 5 above 6 absent 7 absorb 8 abstract 9 absurd 10 abuse "
       "11 access 12 accident",
       "Backup from the old phone 1 [REDACTED:recovery_phrase]"},
      {"Part two 13 apple 14 pear 15 plum 16 fig 17 kiwi 18 lime 19 date 20 nut 21 pea 22 bean 23 corn 24 rice",
       "Part two 13 [REDACTED:recovery_phrase]"},
      {"What was your first pet's name? Rex", "What was your first pet's name? [REDACTED:security_answer]"},
      {"my mother's maiden name was Okafor, fun fact", "my mother's maiden name was [REDACTED:security_answer], fun fact"},
      {"security answer: blue whale", "security answer: [REDACTED:security_answer]"},
      // A long value after "key:" goes with its key word.
      {"WPA2 key: sunflowerfield", "WPA2 [REDACTED:credential_assignment]"},
      {"WPA2 key: sunflower", "WPA2 key: [REDACTED:credential_assignment]"},
      {"SSID Casa-5G / password orchard77", "SSID Casa-5G / password [REDACTED:credential_assignment]"},
      // A word of another script between a Thai password word and its
      // colon names what it is for: the value after the colon goes, the
      // name stays, and with no value after the colon nothing goes.
      {"รหัสผ่าน Wi-Fi บ้าน: rueanSuan4471", "รหัสผ่าน Wi-Fi บ้าน: [REDACTED:credential_assignment]"},
      {"รหัสผ่าน Netflix ของแม่: Mae#Tv4410", "รหัสผ่าน Netflix ของแม่: [REDACTED:credential_assignment]"},
      {"ข้อมูล\nรหัสผ่าน Gmail งาน: Ngan!8830", "ข้อมูล\nรหัสผ่าน Gmail งาน: [REDACTED:credential_assignment]"},
      {"รหัสผ่าน Wi-Fi บ้าน: ยังไม่ได้ตั้ง", "รหัสผ่าน Wi-Fi บ้าน: ยังไม่ได้ตั้ง"},
      {"รหัสผ่าน Kx7mPq29 ใช้ได้ถึง: พรุ่งนี้", "รหัสผ่าน [REDACTED:credential_assignment] ใช้ได้ถึง: พรุ่งนี้"},
      // A password said to be gone or lost keeps that word; a value of a
      // password's shape after the same words still goes.
      {"Mein Passwort ist weg", "Mein Passwort ist weg"},
      {"Mein Passwort ist weg, ich muss es zurücksetzen", "Mein Passwort ist weg, ich muss es zurücksetzen"},
      {"Mein Passwort ist Weg7!tor", "Mein Passwort ist [REDACTED:credential_assignment]"},
      {"le mot de passe est perdu, il faut le refaire", "le mot de passe est perdu, il faut le refaire"},
      {"mot de passe est Perdu#44x", "mot de passe est [REDACTED:credential_assignment]"},
      {"my password is expired", "my password is expired"},
      {"my password is Gone4ever!", "my password is [REDACTED:credential_assignment]"},
      {"mijn wachtwoord is kwijt", "mijn wachtwoord is kwijt"},
      {"мой пароль потерян", "мой пароль потерян"},
      // A code set off by a dash before a verb split around the lock it
      // opens or switches off; no year, and no thing that is no lock.
      {"8147 - damit schaltet man die Alarmanlage aus", "[REDACTED:credential_assignment] - damit schaltet man die Alarmanlage aus"},
      {"Notiz: 5713 – damit macht man die Haustür auf", "Notiz: [REDACTED:credential_assignment] – damit macht man die Haustür auf"},
      {"7390 - daarmee zet je het alarm uit", "[REDACTED:credential_assignment] - daarmee zet je het alarm uit"},
      {"2019 - damit schaltet man die Alarmanlage aus", "2019 - damit schaltet man die Alarmanlage aus"},
      {"8147 - damit schaltet man das Licht aus", "8147 - damit schaltet man das Licht aus"},
      // Seven or eight words between a code's word and its "is" or colon.
      {"код который мне дал вчера вечером управляющий нашего дома это 6604",
       "код который мне дал вчера вечером управляющий нашего дома это [REDACTED:credential_assignment]"},
      {"код от калитки на старой даче у бабушки Вали: 6604", "код от калитки на старой даче у бабушки Вали: [REDACTED:credential_assignment]"},
      {"ο κωδικός του συναγερμού στο εξοχικό σπίτι της θείας μας είναι 6604",
       "ο κωδικός του συναγερμού στο εξοχικό σπίτι της θείας μας είναι [REDACTED:credential_assignment]"},
      {"das Passwort vom alten Laptop im Büro meiner Schwester ist Ofen!2291",
       "das Passwort vom alten Laptop im Büro meiner Schwester ist [REDACTED:credential_assignment]"},
      // A later part of a secret in a note of its own, after a label that
      // says it goes on from another; the first part of a phrase cut short
      // by an ellipsis under a label naming it. Words of a sentence or a
      // list after such a label stay.
      {"... continua: lemon bridge wagon pixel river mango", "... continua: [REDACTED:recovery_phrase]"},
      {"part 2 -> hollow tiger basket cinema", "part 2 -> [REDACTED:recovery_phrase]"},
      {"and the last four: violin ladder frost pigeon", "and the last four: [REDACTED:recovery_phrase]"},
      {"die letzten sechs: walnut copper magnet rocket sponge eagle",
       "die letzten sechs: [REDACTED:recovery_phrase]"},
      {"продолжение: lemon bridge wagon pixel river mango", "продолжение: [REDACTED:recovery_phrase]"},
      {"Frase di recupero (su due foglietti):\ncactus meadow hammer violin glove fossil ...",
       "Frase di recupero (su due foglietti):\n[REDACTED:recovery_phrase] ..."},
      {"Seed-Phrase: walnut copper magnet rocket sponge eagle …", "Seed-Phrase: [REDACTED:recovery_phrase] …"},
      {"zweiter Teil hinten dran: 61#Qv (ohne Leerzeichen)", "zweiter Teil hinten dran: [REDACTED:credential_assignment] (ohne Leerzeichen)"},
      {"seconde partie : 7kP#qz", "seconde partie : [REDACTED:credential_assignment]"},
      {"part 2 -> install the new drivers", "part 2 -> install the new drivers"},
      {"and the last four: Milk, Eggs, Bread, Butter", "and the last four: Milk, Eggs, Bread, Butter"},
      {"and the last four: proud kitten lobby", "and the last four: proud kitten lobby"},
      {"... continua: domani mattina alle nove", "... continua: domani mattina alle nove"},
      {"part 2 -> v2.1", "part 2 -> v2.1"},
      {"Teil 2: Kapitel drei lesen", "Teil 2: Kapitel drei lesen"},
      {"Shopping list:\napples pears plums grapes ...", "Shopping list:\napples pears plums grapes ..."},
      // A tab table's last row whose empty last cell was trimmed away with
      // the note's end is a row still.
      {"Email\tMật khẩu\tGhi chú\nmai@congty.vn\tSenVang!52k", "Email\tMật khẩu\tGhi chú\nmai@congty.vn\t[REDACTED:credential_assignment]"},
      {"Konto\tPasswort\tNotiz\tStand\nanna@firma.de\tBlau#See88", "Konto\tPasswort\tNotiz\tStand\nanna@firma.de\t[REDACTED:credential_assignment]"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
}

// A value set in a file or on a command line goes, its key and the rest of
// the line stay: the reader still sees which setting it was.
TEST(Scrub, SettingsFilesAndCommandLinesKeepTheirKeys) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"[wifi-security]\npsk=MyHomeWifi2024\n", "[wifi-security]\npsk=[REDACTED:credential_assignment]\n"},
      {"db:\n  password:\n    Tulip-88\n  port: 5432", "db:\n  password:\n    [REDACTED:credential_assignment]\n  port: 5432"},
      {"{\"mot_de_passe\": \"Soleil#42\", \"port\": 5432}", "{\"mot_de_passe\": \"[REDACTED:credential_assignment]\", \"port\": 5432}"},
      {"<password>s3cret99</password>", "<password>[REDACTED:credential_assignment]</password>"},
      {"db.example.com:5432:app:ops:Pg4ssw0rd", "db.example.com:5432:app:ops:[REDACTED:credential_assignment]"},
      {"smbclient //nas/share -U ops%Winter2024", "smbclient //nas/share -U ops%[REDACTED:credential_assignment]"},
      {"echo 'Hunter2!' | sudo -S apt update", "echo '[REDACTED:credential_assignment]' | sudo -S apt update"},
      {"migrate --db-pass=abc12345 --password-file /run/pw up", "migrate --db-pass=[REDACTED:credential_assignment] --password-file /run/pw up"},
      {"site;Kennwort\nrouter;Blau-Himmel-7", "site;Kennwort\nrouter;[REDACTED:credential_assignment]"},
      // Each item's code in a list whose key names codes; a list of a
      // thing's codes stays.
      {"{\"kode_akses\": [\n  {\"nama\": \"Pak Budi\", \"kode\": \"730215\"},\n  {\"nama\": \"Ibu\", \"kode\": \"418306\"}\n]}",
       "{\"kode_akses\": [\n  {\"nama\": \"Pak Budi\", \"kode\": \"[REDACTED:credential_assignment]\"},\n  {\"nama\": \"Ibu\", "
       "\"kode\": \"[REDACTED:credential_assignment]\"}\n]}"},
      {"{\"user_codes\": [{\"name\": \"Ann\", \"code\": 730215}]}", "{\"user_codes\": [{\"name\": \"Ann\", \"code\": [REDACTED:credential_assignment]}]}"},
      {"{\"error_codes\": [{\"code\": \"4040\"}, {\"code\": \"5030\"}]}", "{\"error_codes\": [{\"code\": \"4040\"}, {\"code\": \"5030\"}]}"},
      {"{\"promo_codes\": [{\"code\": \"7302\"}]}", "{\"promo_codes\": [{\"code\": \"7302\"}]}"},
      // A key that is a credential's word of a script other than Latin.
      {"{\"계정\": \"jiwoo.kim\", \"비밀번호\": \"Bomnal!27xq\"}", "{\"계정\": \"jiwoo.kim\", \"비밀번호\": \"[REDACTED:credential_assignment]\"}"},
      {"ユーザー: taro\nパスワード: \"Sakura!82kd\"", "ユーザー: taro\nパスワード: \"[REDACTED:credential_assignment]\""},
      {"{\"κωδικός\": \"Ela!82kd\", \"θύρα\": 8080}", "{\"κωδικός\": \"[REDACTED:credential_assignment]\", \"θύρα\": 8080}"},
      {"<密码>Hua!82kdq</密码>", "<密码>[REDACTED:credential_assignment]</密码>"},
      // About a credential, not one: its value stays.
      {"password_min_length: 12\nmax_tokens: 1024\npassword: none", "password_min_length: 12\nmax_tokens: 1024\npassword: none"},
      {"DB_PASSWORD=${DB_PASSWORD}", "DB_PASSWORD=${DB_PASSWORD}"},
      // How a credential is stored or sent, named after its word; before
      // another part the same word still leads to a secret.
      {"postgres:\n  password_encryption: scram-sha-256\n  port: 5432", "postgres:\n  password_encryption: scram-sha-256\n  port: 5432"},
      {"PIN_ENCODING=iso-9564\napiKeyScheme: hmac-sha256", "PIN_ENCODING=iso-9564\napiKeyScheme: hmac-sha256"},
      {"encryption_key: Zk39vQ2mLp8sWx7T", "encryption_key: [REDACTED:credential_assignment]"},
      // A cache's key of words and a version is a name; a key of a secret's
      // shape in the same place still goes.
      {"cache:\n  key: deps-v3\n  paths: [node_modules]", "cache:\n  key: deps-v3\n  paths: [node_modules]"},
      {"{\"key\": \"node-modules-12\"}", "{\"key\": \"node-modules-12\"}"},
      {"cache:\n  key: Kx7pq92Aab3", "cache:\n  key: [REDACTED:credential_assignment]"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
}

// Forms the grammar carries to without a phrase of their own: a question
// answered on its line or the next, a code named by what it opens, a card's
// code by where it is printed, a table with no rule row, tools whose
// password options no table lists. No piece leaves by any road.
TEST(Scrub, TheGrammarCarriesToFormsNoPhraseNames) {
  const secret_forms::Form forms[] = {
      {"the PIN? 4471", {"4471"}},
      {"Ann: what's the alarm code?\nBob: 4471 then press off", {"4471"}},
      {"the Netflix password? it's Popcorn#7", {"Popcorn#7"}},
      {"the garage opens with 1357", {"1357"}},
      {"to unlock the phone use 2580", {"2580"}},
      {"el código de la puerta es cuatro ocho dos uno", {"cuatro ocho dos uno"}},
      {"Türcode 4821", {"4821"}},
      {"CVC on the back 739", {"739"}},
      {"Sicherheitscode auf der Rückseite: 448", {"448"}},
      {"Steuernummer: 21/815/08150", {"21/815/08150"}},
      {"Zugangsdaten: max / Geheim!99", {"Geheim"}},
      {"Name | Login | Kennwort\nbank | ops | Blau#77", {"Blau#77"}},
      {"net use \\\\srv\\share /user:ops P@ssw0rd1", {"P@ssw0rd1"}},
      {"ssh-keygen -t ed25519 -N 'my key phrase' -f id", {"my key phrase"}},
      {"rclone config create x sftp --pass Rcl0ne!", {"Rcl0ne!"}},
      {"\"password\":\n    \"Hunter2!\"", {"Hunter2!"}},
      {"recovery codes: 4f8a-29bc 7d1e-66af", {"4f8a-29bc", "7d1e-66af"}},
      // A chat's answer giving a code in groups, as a keypad takes it,
      // with words around it.
      {"Oma: wie war der Code vom Tor?\nIch: erst Stern, dann 7 3 1 9, danach Raute", {"7 3 1 9"}},
      {"Ana: qual é o código do cofre?\nRui: 38-07-52, gira primeiro à esquerda", {"38-07-52"}},
      {"지수: 사무실 현관 비밀번호 알려줘?\n나: 샵 누르고 5 9 0 3 눌러", {"5 9 0 3"}},
      {"נועה: מה הקוד של השער?\nאבי: 7 7 4 1 ואז כפתור", {"7 7 4 1"}},
      // What the code opens named after its word, the digits keyed one by one.
      {"Alarmcode schuur: 6 2 0 8 (daarna op # drukken)", {"6 2 0 8"}},
      {"Code Schuppen: 7 0 4 2, Schlüssel liegt unterm Topf", {"7 0 4 2"}},
      {"code cabanon : 2 9 6 1", {"2 9 6 1"}},
      // A key given in numbered parts, the first after the sentence that
      // names the key.
      {"Sovelluksen avain jaetaan kahteen osaan. Osa 1: Qw71-LmZx", {"Qw71-LmZx"}},
      {"Der App-Schlüssel kommt in zwei Teilen. Teil 1: Hv38-TpWq", {"Hv38-TpWq"}},
      {"Το κλειδί της εφαρμογής σε δύο σημειώσεις. Μέρος 1: Rn46-KdWy", {"Rn46-KdWy"}},
      // A second lock's code on the line of a first, where the lock is
      // said between, set off by a dash or a colon.
      {"Код домофона 5530, а от сейфа в кладовке — 8172", {"5530", "8172"}},
      {"The gate code is 6604, and the safe in the attic: 3185", {"6604", "3185"}},
      {"Der Code für das Tor ist 7720, der Tresor im Keller – 9146", {"7720", "9146"}},
      // A message's heading in brackets names the code after it.
      {"【验证码】507318，五分钟内有效", {"507318"}},
      {"【認証コード】882061 を入力してください", {"882061"}},
      {"[認証コード] 530946 はログイン用です", {"530946"}},
      {"[验证码] 618204，十分钟内有效", {"618204"}},
      {"［인증번호］ 774190 타인에게 알리지 마세요", {"774190"}},
      // A form's label that says at length what the password is for.
      {"Mật khẩu wifi tiệm bánh mì: banhmi2025ab", {"banhmi2025ab"}},
      {"Hasło wifi domek letniskowy Mazury: mazury2024kk", {"mazury2024kk"}},
      {"- Passwort WLAN Ferienwohnung Ostsee oben: ostsee2024wl", {"ostsee2024wl"}},
      // A password spelled out, its characters set apart by spaces.
      {"das Passwort ist K a t z e 7 7, alles zusammen", {"K a t z e 7 7"}},
      {"mot de passe : S o l e i l 4 2", {"S o l e i l 4 2"}},
      {"la contraseña del router es  P l a y a 2 4  (todo junto)", {"P l a y a 2 4"}},
      // A card's code by where it is printed, on a line of the card's
      // record that names no card.
      {"Visa für die Kaution: 4539 1488\n0343 6467 gültig bis 09/28, hinten steht 582", {"582"}},
      {"tarjeta: 4539 1488 0343 6467\ncaduca 11/27, por detrás pone 904", {"904"}},
      // A document's number in the field for its number below its heading.
      {"Reisepass\nNummer: C01X00T47\nGültig bis: 2031", {"C01X00T47"}},
      {"Pasaporte de Lucía\nNúmero: PAB482913\nCaduca: 2030", {"PAB482913"}},
      {"Паспорт\nНомер: 4509 235857\nвыдан 2019", {"235857"}},
      // A document named in its definite form or with its owner's ending,
      // or by a list's short name for it.
      {"Skatteverket ville ha personnumret, det är 740218-3391", {"740218-3391"}},
      {"Legen spurte om fødselsnummeret, det er 12037449265", {"12037449265"}},
      {"Hasan: TC kimlik numaranızı gönderir misiniz, başvuru için\nBen: 41926350774", {"41926350774"}},
      {"- Kimlik numaranı yazar mısın, form istiyor\n- tabii: 30517264188", {"30517264188"}},
      {"Документы:\nзагран — 72 5190348\nвнутренний в сейфе", {"5190348"}},
      // A lock's code after its compound and where the lock is, no sign
      // between, or after the compound's case that says "with the code".
      {"Ovikoodi rappuun 3857, hissi vasemmalla", {"3857"}},
      {"portkod gården 6093. Nyckeln under mattan", {"6093"}},
      {"hälytin pois koodilla 5274 ennen kuin lähdet", {"5274"}},
      // A lock's code keyed with spaced dashes after where the lock is.
      {"alarm at the cabin: 6 - 2 - 8 - 5 then press OFF", {"6 - 2 - 8 - 5"}},
      {"Garagentor hinten: 3 - 9 - 0 - 4, danach Raute", {"3 - 9 - 0 - 4"}},
      // The rest of a code or a card's number in a note of its own.
      {"and the rest: 8 3 5 (then the key sign)", {"8 3 5"}},
      {"en de rest is 61730924 (verloopt 03/28)", {"61730924"}},
      {"der Rest: 2 - 7 - 4", {"2 - 7 - 4"}},
      {"le reste : 30958172, expire 04/29", {"30958172"}},
      // A card's later digit groups, a phrase's later words, a code keyed
      // after a part's number, a key after an arrow.
      {"andra halvan: 6147 2093", {"6147 2093"}},
      {"后半部分：613 904 275", {"613 904 275"}},
      {"Teil 2: 6 0 9 3", {"6 0 9 3"}},
      {"la suite → walnut saddle orbit canyon lunar", {"walnut saddle orbit"}},
      {"το υπόλοιπο -> Q4RZ7TK2", {"Q4RZ7TK2"}},
      // A login given as a number in an aligned table's column beside its
      // password's.
      {"site              login            mot de passe\nameli.fr          2940361827465    Glycine*7710",
       {"2940361827465", "Glycine*7710"}},
      {"Bank        Benutzer      Passwort\nSparkasse   74019283      Tanne#4471", {"74019283", "Tanne#4471"}},
      // A recovery phrase with a note of another script below it, and one
      // half of a phrase after a label that ends in a wide colon.
      {"Фраза восстановления кошелька:\nbrave cotton ladder mango summit tiger velvet oyster planet rally honey glide\nхранить в сейфе, не в облаке",
       {"brave cotton ladder mango summit tiger velvet oyster planet rally honey glide"}},
      {"后半部分（接上条）：canyon drift ember fossil gentle harvest island jungle kettle marble noble orchid",
       {"canyon drift ember fossil gentle harvest island jungle kettle marble noble orchid"}},
      {"後半の12語：canyon drift ember fossil gentle harvest island jungle kettle marble noble orchid",
       {"canyon drift ember fossil gentle harvest island jungle kettle marble noble orchid"}},
  };
  for (const auto& form : forms)
    for (const std::string& out : {scrub::scrub(form.text).text, scrub::scrub_secrets(form.text), scrub::scrub_outgoing(form.text)})
      for (const auto& piece : form.pieces) EXPECT_EQ(out.find(piece), std::string::npos) << form.text << " -> " << out;
}

// What was scrubbed once keeps its markers whole when it is scrubbed again
// (the outgoing roads scrub a stored text): no finder reads a marker's
// kind as a value.
TEST(Scrub, AScrubbedTextKeepsItsMarkersWhole) {
  for (const char* in : {"Q: what is the PIN for order 5521?\nA: 8841", "the PIN for order 4821, ok", "Kennwort für Konto 7: Blau#77"}) {
    const std::string once = scrub::scrub(in).text;
    for (const std::string& out : {scrub::scrub(once).text, scrub::scrub_secrets(once)})
      EXPECT_EQ(out.find("[REDACTED:[REDACTED"), std::string::npos) << in << " -> " << out;
  }
}

// A French social security number is known by its grouping and its key
// wherever its words stand, Corsica's departments too; one whose key does
// not hold is no such number.
TEST(Scrub, AFrenchSocialSecurityNumberIsKnownByItsKey) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2 87 03 69 045 123 12 : numéro de sécurité sociale de Léa", "[REDACTED:identity_number] : numéro de sécurité sociale de Léa"},
      {"2 69 05 2A 123 456 88, celui de ma mère", "[REDACTED:identity_number], celui de ma mère"},
      {"Sécu 192117511203493 pour la mutuelle", "Sécu [REDACTED:identity_number] pour la mutuelle"},
      {"ligne 1 92 11 75 112 034 12 du tableau", "ligne 1 92 11 75 112 034 12 du tableau"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
}

// A CPF in its printed shape goes with its word near it, whatever words
// stand between; one whose check digits fail is some other number.
TEST(Scrub, ACpfWithItsCheckDigitsGoesNearItsWord) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"manda teu CPF pra eu emitir a nota: ah já achei, 111.444.777-35",
       "manda teu CPF pra eu emitir a nota: ah já achei, [REDACTED:identity_number]"},
      {"qual teu CPF? ah já sei, 529.184.736-00 né", "qual teu CPF? ah já sei, [REDACTED:identity_number] né"},
      {"CPF da loja: não sei, o protocolo é 123.456.789-00", "CPF da loja: não sei, o protocolo é 123.456.789-00"},
      {"protocolo 111.444.777-35 do pedido", "protocolo 111.444.777-35 do pedido"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub_secrets(c.in), c.out) << c.in;
}

// A number whose document's check holds goes near the document's word in
// a looser sentence than a label's, before it or after it; with a digit
// off, or with another number's word between or after it, it stays.
TEST(Scrub, AnIdentityNumberWhoseCheckHoldsGoesNearItsWordInALooseSentence) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"jej PESEL? chyba 81037877894, sprawdź", "jej PESEL? chyba [REDACTED:identity_number], sprawdź"},
      {"81037877894, jeśli dobrze pamiętam, to jej PESEL", "[REDACTED:identity_number], jeśli dobrze pamiętam, to jej PESEL"},
      {"sein BSN? ich glaube 935181908", "sein BSN? ich glaube [REDACTED:identity_number]"},
      {"NHS number? pretty sure it's 862 527 6016", "NHS number? pretty sure it's [REDACTED:identity_number]"},
      {"jej PESEL? chyba 81037877895, sprawdź", "jej PESEL? chyba 81037877895, sprawdź"},
      {"sein BSN? ich glaube 935181909", "sein BSN? ich glaube 935181909"},
      {"PESEL: see order 81037877894", "PESEL: see order 81037877894"},
      {"NHS 111 first, then 862 527 6016", "NHS 111 first, then 862 527 6016"},
      {"the SIN office said 271 147 100 is the case number", "the SIN office said 271 147 100 is the case number"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub_secrets(c.in), c.out) << c.in;
}

// A value inside the tags that only set how it looks goes as it would in
// plain text, in any language; the tags and the text around them stay.
TEST(Scrub, AValueInsideMarkupGoesAsInPlainText) {
  const struct {
    const char* in;
    const char* piece;
  } cases[] = {
      {"<div>Ihr Bestätigungscode lautet <span style=\"font-weight:bold\">581204</span></div>", "581204"},
      {"<p>Tu código de verificación es <strong>330961</strong></p>", "330961"},
      {"<p>Ваш код подтверждения: <b>774120</b></p>", "774120"},
      {"<li>رمز التحقق هو <em>615503</em></li>", "615503"},
  };
  for (const auto& c : cases)
    for (const std::string& out : {scrub::scrub(c.in).text, scrub::scrub_secrets(c.in), scrub::scrub_outgoing(c.in)}) {
      EXPECT_FALSE(secret_forms::holds_word(out, c.piece)) << c.in << " -> " << out;
      EXPECT_NE(out.find("</"), std::string::npos) << out;
    }
  // What the markup holds that is no secret stays.
  EXPECT_EQ(scrub::scrub("<p>Order <b>48213</b> shipped</p>").text, "<p>Order <b>48213</b> shipped</p>");
}

// A code keyed digit by digit is one of its text's codes: the other runs
// of as many single digits go with the one withheld; runs of another count,
// and such runs in a text that withholds none, stay.
TEST(Scrub, EveryRunOfKeyedDigitsGoesOnceOneIsACode) {
  const struct {
    const char* in;
    std::vector<const char*> gone, kept;
  } cases[] = {
      {"Alarm keypad (garage): 7 3 1 9 then OK.\nUnder duress key 7 3 1 4 instead, it calls the guards.", {"7 3 1 9", "7 3 1 4"}, {}},
      {"Code der Alarmanlage: 4 0 6 2.\nIm Notfall 4 0 6 8 tippen, dann kommt still der Wachdienst.", {"4 0 6 2", "4 0 6 8"}, {}},
      {"Code de l'alarme : 9 1 5 5 puis OK. Sous la contrainte, 9 1 5 7.", {"9 1 5 5", "9 1 5 7"}, {}},
      {"Alarm code: 2 5 8 0. Form rows 1 2 3 4 5 are optional.", {"2 5 8 0"}, {"1 2 3 4 5"}},
      {"Seats 2 5 8 0 and 1 3 5 7 were free.", {}, {"2 5 8 0", "1 3 5 7"}},
  };
  for (const auto& c : cases)
    for (const std::string& out : {scrub::scrub(c.in).text, scrub::scrub_secrets(c.in)}) {
      for (const char* piece : c.gone) EXPECT_EQ(out.find(piece), std::string::npos) << c.in << " -> " << out;
      for (const char* piece : c.kept) EXPECT_NE(out.find(piece), std::string::npos) << c.in << " -> " << out;
    }
}

// India's postal index number under its name ("पिन कोड", a PIN's letters)
// in a table's column stays; a card's PIN of four digits there goes.
TEST(Scrub, APostalIndexNumberInItsColumnStays) {
  for (const std::string keep : {"शाखा\tपता\tपिन कोड\tफ़ोन\nलाजपत नगर\tरिंग रोड, नई दिल्ली\t110024\tकार्यालय",
                                 "शहर,पिन कोड\nपुणे,411001\nजयपुर,302 001", "| शहर | पिनकोड |\n|---|---|\n| पटना | 800001 |"})
    for (const std::string& out : {scrub::scrub(keep).text, scrub::scrub_secrets(keep)}) EXPECT_EQ(out, keep);
  const std::string card = "बैंक\tपिन कोड\nSBI\t4821";
  for (const std::string& out : {scrub::scrub(card).text, scrub::scrub_secrets(card), scrub::scrub_outgoing(card)})
    EXPECT_EQ(out.find("4821"), std::string::npos) << out;
}

// An order's number after a PIN that had its value, as a listing runs a
// note's lines together, is the order's: the PIN goes, the number stays on
// every road that keeps numbers.
TEST(Scrub, AnOrdersNumberAfterAPinWithItsValueStays) {
  for (const std::string in : {"Locker PIN 7306 Order ID OD519274638201946000",
                               "Schließfach PIN 7306 Bestellnummer OD519274638201946000",
                               "PIN कोड 7306 ऑर्डर आईडी OD519274638201946000"})
    for (const std::string& out : {scrub::scrub(in).text, scrub::scrub_secrets(in)}) {
      EXPECT_EQ(out.find("7306"), std::string::npos) << out;
      EXPECT_NE(out.find("OD519274638201946000"), std::string::npos) << out;
    }
}

// A "!" after a password of mixed classes may be its last sign and goes
// with it; after a plain word, and a full stop always, it is the
// sentence's.
TEST(Scrub, AClosingSignGoesWithThePasswordOnlyWhereItMayBeItsOwn) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"the password is Hunter2!", "the password is [REDACTED:credential_assignment]"},
      {"das Passwort lautet Kx4pWq!! ok", "das Passwort lautet [REDACTED:credential_assignment] ok"},
      {"the password is sunshine!", "the password is [REDACTED:credential_assignment]!"},
      {"the password is Hunter2. Then log in", "the password is [REDACTED:credential_assignment]. Then log in"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
}

// A meeting's id written beside its passcode stays on every road; the
// passcode goes.
TEST(Scrub, AMeetingIdStaysBesideItsPasscode) {
  const std::string text = "Zoom: Meeting ID: 845 2291 0043, passcode: 731642";
  for (const std::string& out : {scrub::scrub(text).text, scrub::scrub_secrets(text), scrub::scrub_outgoing(text),
                                 export_::apply_policy(text, export_::ExportPolicy::standard)}) {
    EXPECT_NE(out.find("845 2291 0043"), std::string::npos) << out;
    EXPECT_EQ(out.find("731642"), std::string::npos) << out;
  }
}

// An answer below a password's question keeps a number another word names
// (a meeting's id, a phone, a room), and still loses the code it gives.
TEST(Scrub, AnAnswerKeepsANumberAnotherWordNames) {
  struct Case {
    const char* text;
    const char* kept;
    const char* gone;
  };
  const Case cases[] = {
      {"— tem senha na reunião?\n— não, é só entrar: ID 843 5521 9076, começa 15h", "843 5521 9076", nullptr},
      {"Ann: what is the wifi password?\nMe: call tel. 0612 33 48 90 and ask", "0612 33 48 90", nullptr},
      {"Tom: wie ist das Passwort fürs Meeting?\nIch: einfach rein, Raum 4410 7765", "4410 7765", nullptr},
      {"— qual é a senha do wifi?\n— é 6193 1857, não conta", nullptr, "6193 1857"},
      {"Ann: what is the zoom password?\nMe: meeting ID 812 4410 7765, passcode 663019", "812 4410 7765", "663019"},
  };
  for (const Case& c : cases)
    for (const std::string& out : {scrub::scrub(c.text).text, scrub::scrub_secrets(c.text)}) {
      if (c.kept) {
        EXPECT_NE(out.find(c.kept), std::string::npos) << c.text << " -> " << out;
      }
      if (c.gone) {
        EXPECT_EQ(out.find(c.gone), std::string::npos) << c.text << " -> " << out;
      }
    }
}

// A lock's code is a credential, a code the one-time-code rules see stays
// a one-time code (mail that only carries one is told by that kind), also
// where the code runs on past what those rules take.
TEST(Scrub, LockCodesAndOneTimeCodesKeepTheirKinds) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"the door code is 2580, OTP 5521",
       "the door code is [REDACTED:credential_assignment], OTP [REDACTED:one_time_code]"},
      {"Use security code 7731 to confirm", "Use security code [REDACTED:one_time_code] to confirm"},
      {"sign-in code: 123 456 789", "sign-in code: [REDACTED:one_time_code]"},
      {"Your verification code is 482 913", "Your verification code is [REDACTED:one_time_code]"},
      // A code said digit by digit, in any script's sentence around it.
      {"Your OTP: 4 8 1 7 3 2 (valid for 5 minutes)", "Your OTP: [REDACTED:one_time_code] (valid for 5 minutes)"},
      {"รหัส OTP ของคุณคือ 7 0 3 9 5 1 ใช้ได้ภายใน 5 นาที", "รหัส OTP ของคุณคือ [REDACTED:one_time_code] ใช้ได้ภายใน 5 นาที"},
      {"Mã OTP của bạn: 5 2 8 1 4 0, không chia sẻ", "Mã OTP của bạn: [REDACTED:one_time_code], không chia sẻ"},
      {"Mã OTP: 5 2 8 - 1 4 0, không chia sẻ", "Mã OTP: [REDACTED:one_time_code], không chia sẻ"},
      {"Your OTP: 4 8 1 – 7 3 2 (valid for 5 minutes)", "Your OTP: [REDACTED:one_time_code] (valid for 5 minutes)"},
      // A code named for an order or a transaction is still the code.
      {"OTP for the transaction: 629174", "OTP for the transaction: [REDACTED:one_time_code]"},
      {"OTP cho giao dịch: 629174, không chia sẻ", "OTP cho giao dịch: [REDACTED:one_time_code], không chia sẻ"},
      {"OTP zur Transaktion 629174 eingeben", "OTP zur Transaktion [REDACTED:one_time_code] eingeben"},
      // A second lock's code, but not its year.
      {"the door code is 5521, garage 2019 renovation", "the door code is [REDACTED:credential_assignment], garage 2019 renovation"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
}

// What only looks like those forms stays as written.
TEST(Scrub, TheirLookAlikesStay) {
  const char* keep[] = {
      "Passwortmanager einrichten",          // the word inside a longer one
      "palabra clave: marketing",            // "keyword", not "key"
      "パスワードは忘れました",                  // no password said
      "code 4821 lines changed",             // a bare code names no lock
      "the safe in the attic — 1180 kg, bolted to the floor",  // a lock's weight, no code before it
      "error code 40400, exit code 1",
      "the door code is 2024-03-15",         // a date
      "gate 12 at 10:30, pin 2",             // a time, one digit
      "OTP steps 1 2 3 4 5 6 7 8 9 of the guide",  // single digits running on past a code's length
      "OTP sent. Transaction 629174 completed",    // the code's word in the sentence before
      "OTP guide, steps 4 8 1 - 7 3 2 - 5 9 1",    // groups of single digits running on past a code's
      "비밀번호는 1 2 3 4 5 6 7 8 9 단계로 바꿔요",  // single digits running on past a code's length
      "رمز دوم کارت را فراموش کردم",              // the card's second PIN forgotten, none given
      "보안카드 4719 재발급 신청",                 // a security card's number alone, no entry's code
      "pin at 1530 near the gate",
      "docker run -u 1000:1000 image",       // a user and group, not curl
      "ssh -p 2222 host",                    // a port
      "see https://example.com:8080/x",      // a port in a web address
      "login: ann.lee",                      // a name alone
      "Das Passwort im Büro ist jetzt: geändert",       // when it holds and a colon, then a word of what happened
      "ICカード残高 1200",                                // a card's balance after a space, no place of a code
      "信用卡 额度 5000",
      "la contraseña de la oficina es ahora: la misma de siempre",
      "the seed phrase is written on paper", // after "is", no twelve words
      "my favourite teacher was Mrs Dunn",   // said in a sentence, not asked
      "SSN policy update 2024 rolled out to 123456789 users",  // nine digits, their word far before
      "card 4111 1111\n1111 1112",           // two lines, fails the check
      "totals 4111 1111\n1111 1111",         // two lines, no card word
      "| item | price |\n|---|---|\n| tea | 4.50 |",  // no secret column
      "Network effects, key takeaways follow",
      "one two three four five six seven eight nine ten eleven twelve thirteen",
      // Numbered words after others of the line whose numbers do not count up.
      "Backup from the old phone 1 abandon 3 ability 3 able 4 about 5 above 6 absent 7 absorb 8 abstract 9 absurd 10 abuse "
      "11 access 12 accident",
      "the show opens with 1200 drones",      // an opening verb and a count
      "Das Team kam mit 1234 auf Platz zwei", // "mit ... auf" without a lock's verb
      "the key, second half: open questions", // a part, but no secret's shape
      "Password policy: Abcdefgh1 is an example",  // what is said of passwords
      "ο κωδικός είναι λάθος",                // "the password is wrong"
      "first half of the meeting: budget",
      "which password manager do you use?\nAnn: 1Password",  // asked about what holds it
      "what's the wifi password?\nBob: ask Ann",              // an answer of words
      "second half: 2 goals",                                  // a half with no secret's shape
      "Tor: 9050",                                             // a network's port, no lock
      "garage: 2019 renovation",                               // a year after a lock's noun
      "Alarm: 0630",                                           // an alarm's time
      "Visa fee = 120",                                        // a card word, no digits' place
      "locker 12 is free",                                     // a locker's number
      "smbclient //srv/share -U ann",                          // no password given
      "net use Z: \\\\srv\\share * /user:ann",              // "*" asks for it
      "ref 1-1004-01234-56-4 on the form",                    // the grouping, a wrong check digit
      "write to ann@example.org / ask4help if stuck",         // after a slash, a word and a digit
      // A compound that names no lock before a word and digits, or a time
      // or a year after it; the rest of something that is no code.
      "Fehlercode Drucker 4040.", "Postcode Amsterdam 1012.", "Gartencode um 1830.", "Larm installerat 2019.",
      "the rest: 3 apples and 2 pears", "and the rest: 120 euros", "the rest is 2024",
      "the rest of the team: 12 people", "second half: 45 minutes",
      "der Rest → morgen früh um 9", "la suite : on se voit demain soir", "Teil 2: Kapitel 7 bis 9",
      // A login's number in a column beside no password's.
      "Name        Login         Termin\nAnn         84736251      14:30",
  };
  for (const char* t : keep) {
    auto r = scrub::scrub(t);
    EXPECT_EQ(r.text, t);
    EXPECT_TRUE(r.kinds.empty()) << t << " -> " << r.text;
  }
}

// A network's key beside its name, a list of codes on its label's line
// and a card's code below a line that ends in its name: the value goes,
// the name, the list's label and the card's expiry stay.
TEST(Scrub, ValuesInTheirLayoutsGoAndWhatNamesThemStays) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Rete: Vodafone Casa 4G / Lupo*Grigio42", "Rete: Vodafone Casa 4G / [REDACTED:credential_assignment]"},
      {"Netzwerk Heim 2.4, Schlüssel Ahorn-Baum77", "Netzwerk Heim 2.4, Schlüssel [REDACTED:credential_assignment]"},
      {"sleutel voor Ziggo 5G A1 is tulp8roos!", "sleutel voor Ziggo 5G A1 is [REDACTED:credential_assignment]"},
      {"WLAN Gäste\nHaus 12 EG\nKatze#Maus2024", "WLAN Gäste\nHaus 12 EG\n[REDACTED:credential_assignment]"},
      {"Router: Vodafone Casa 4G", "Router: Vodafone Casa 4G"},
      {"kody zapasowe: K4M2 8RT3, P9X1 4LW7",
       "kody zapasowe: [REDACTED:credential_assignment], [REDACTED:credential_assignment]"},
      {"恢复码：73914826，51820397、62018374",
       "恢复码：[REDACTED:credential_assignment]，[REDACTED:credential_assignment]、[REDACTED:credential_assignment]"},
      {"Versions: 4.2.1, 4.3.0", "Versions: 4.2.1, 4.3.0"},
      {"Mastercard 5412 7534 0981 2265, 11/27, CVC\n902",
       "Mastercard [REDACTED:card_number], 11/27, CVC\n[REDACTED:credential_assignment]"},
      {"los 3 dígitos del reverso\n618", "los 3 dígitos del reverso\n[REDACTED:credential_assignment]"},
      {"安全码 - 618", "安全码 - [REDACTED:credential_assignment]"},
      {"Visa ending 4467, exp 04/29\n0612", "Visa ending 4467, exp 04/29\n0612"},
      // A chat's question for where the card's code is printed, a remark
      // after it, and the answer's turn below; or the place said before
      // the code on its line. A date asked for the same way stays.
      {"Papa 19:02 : les 3 chiffres derrière ta carte ? c'est pour le cinéma\nMoi 19:05 : 731",
       "Papa 19:02 : les 3 chiffres derrière ta carte ? c'est pour le cinéma\nMoi 19:05 : [REDACTED:credential_assignment]"},
      {"Lucía 9:14: ¿los números de atrás de tu tarjeta? es para el hotel\nYo 9:15: 4406",
       "Lucía 9:14: ¿los números de atrás de tu tarjeta? es para el hotel\nYo 9:15: [REDACTED:credential_assignment]"},
      {"la date derrière ta carte ? c'est pour le formulaire\nMoi 10:01 : 1130",
       "la date derrière ta carte ? c'est pour le formulaire\nMoi 10:01 : 1130"},
      {"el codi del darrere: 3318", "el codi del darrere: [REDACTED:credential_assignment]"},
      {"die drei Ziffern hinten auf der Karte 772", "die drei Ziffern hinten auf der Karte [REDACTED:credential_assignment]"},
      {"Notes au dos : 1200 exemplaires", "Notes au dos : 1200 exemplaires"},
      // Half of a card's number sent on its own.
      {"Pau 20:10: la targeta, primera meitat: 5168 4421", "Pau 20:10: la targeta, primera meitat: [REDACTED:credential_assignment]"},
      {"la primera meitat del partit: 45 minuts", "la primera meitat del partit: 45 minuts"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
}

// The forms are found in one pass over long and hostile text without a
// pattern stopping at its limit (which would withhold the whole text).
// "code" after a word that makes it a place's, a status's or a thing's
// names no lock's or account's secret, whichever of those words and
// however written (what a one-time code's rule makes of the digits is its
// own); after any other word the digits are withheld.
TEST(Scrub, ACodeOfAPlaceOrAThingStays) {
  const char* things[] = {"zip",      "area",     "sort",    "postal",   "post",     "country",  "dial",
                          "promo",    "discount", "coupon",  "error",    "status",   "exit",     "return",
                          "source",   "tax",      "product", "qr",       "bar",      "dress",    "morse",
                          "iso",      "airport",  "color",   "colour",   "hex",      "response", "http",
                          "reason",   "course",   "class",   "building", "zone",     "language", "currency",
                          "station",  "sku",      "ZIP",     "Country",  "HTTP"};
  for (const char* w : things)
    for (const char* join : {" code is 4821", " code: 4821", " CODE 4821"}) {
      const std::string t = std::string("the ") + w + join;
      const auto kinds = scrub::scrub(t).kinds;
      EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "credential_assignment"), kinds.end()) << t;
    }
  for (const char* w : {"door", "gate", "alarm"}) {
    const std::string t = std::string("the ") + w + " code is 4821";
    EXPECT_EQ(scrub::scrub(t).kinds, std::vector<std::string>{"credential_assignment"}) << t;
  }
  for (const char* w : {"the", "my", "1", "ab"}) {
    const std::string t = std::string(w) + " code is 4821";
    EXPECT_EQ(scrub::scrub(t).text.find("4821"), std::string::npos) << t;
  }
}

TEST(Scrub, TheOtherFormsStayCheckedOnLongInput) {
  std::vector<std::string> pieces(std::begin(testsupport::kScrubLongPieces), std::end(testsupport::kScrubLongPieces));
  pieces.push_back(body(65536, kAlnum + "+/", 60));
  for (const auto& p : pieces) {
    std::string t;
    while (t.size() < 65536) t += p;
    auto r = scrub::scrub(t);
    EXPECT_TRUE(r.checked) << p.substr(0, 40);
    EXPECT_NE(scrub::scrub_outgoing(t), "[REDACTED:could not be checked]") << p.substr(0, 40);
  }
}

// After a long run of numbers on one line (each a start a finder tries),
// what follows is read as it would be alone: a numbered phrase after
// numbers that count nothing, a label after stops with no space behind
// them, a card after other digit groups.
TEST(Scrub, WhatFollowsALongRunOfNumbersIsReadAsAlone) {
  auto run = [](std::string_view piece) {
    std::string t;
    while (t.size() < 65536) t += piece;
    return t;
  };
  const std::string phrase =
      "1 abandon 2 ability 3 able 4 about 5 above 6 absent 7 absorb 8 abstract 9 absurd 10 abuse 11 access 12 accident";
  for (const std::string& t : {run("1 2 ") + phrase, run("1 2 ") + "\n" + phrase, run("7 ") + "9 " + phrase}) {
    EXPECT_EQ(scrub::scrub(t).text.find("abandon"), std::string::npos) << t.substr(t.size() - phrase.size() - 10);
    EXPECT_EQ(scrub::scrub_outgoing(t).find("accident"), std::string::npos) << t.substr(t.size() - phrase.size() - 10);
  }
  struct Case {
    std::string text, kept;
  } labelled[] = {
      {run("1.2.") + " Fehlercode: 4471", "4471"},
      {run("03.01.2027") + ". Lieferzeit: 3-5 Tage. Fehlercode: 4471", "4471"},
      {run("1.2.") + "  Error code: E-4471", "E-4471"},
  };
  for (const auto& c : labelled) {
    const auto spans = scrub::look_alike_spans(c.text);
    const size_t at = c.text.rfind(c.kept);
    EXPECT_TRUE(std::any_of(spans.begin(), spans.end(), [&](const auto& r) { return r.first <= at && at + c.kept.size() <= r.second; }))
        << c.text.substr(c.text.size() - 40);
  }
  for (const std::string& t : {run("12 34 ") + "card 4111 1111 1111 1111", run("1\r\n") + "4111 1111 1111 1111 end"}) {
    const std::string out = scrub::scrub(t).text;
    EXPECT_EQ(out.find("4111 1111 1111 1111"), std::string::npos) << t.substr(t.size() - 40);
  }
}

// A card's record read as the rest of a line from each of its words in
// turn is judged as the same record read alone: an expiry at its first
// character, one that overlaps another, a code's word cut in two by the
// record's start, a word of another script.
TEST(Scrub, ACardRecordFromEachPlaceInALineIsJudgedAsAlone) {
  const std::string_view bits[] = {"on the back ", "cvv", "CVV2 ", "01 / 10 / 28", "12/28", "1", " ", "/", "-", ".",
                                   "\xc3\xa9", "Pr\xc3\xbc" "fnummer ", "exp ", "card ", "x", "\xc2\xa0", "0", "\n"};
  std::mt19937 rng(5);
  for (int line = 0; line < 300; ++line) {
    std::string t;
    while (t.size() < 60) t += bits[rng() % std::size(bits)];
    scrub::parts::CardRecordTails tails;
    for (const size_t end : {t.size(), t.size() / 2})
      for (size_t from = 0; from <= end; ++from)
        ASSERT_EQ(tails(t, from, end), scrub::parts::card_record(std::string_view(t).substr(from, end - from)))
            << "[" << t.substr(from, end - from) << "]";
  }
}

// After a long run of credential words that lead to nothing, a value
// further on (at the end of the same line, on a later line, said as
// words, in another script's digits, after "is" or a password's own
// shape) still goes on both roads: the words skipped as leading nowhere
// are only those whose line holds nothing a value could begin with.
TEST(Scrub, AValueAfterALongRunOfWordsThatLeadNowhereStillGoes) {
  auto run = [](std::string_view piece) {
    std::string t;
    while (t.size() < 160000) t += piece;
    return t;
  };
  struct Case {
    std::string text, secret;
  } cases[] = {
      {run("pin pin ") + "pin is 4821\nthe end", "4821"},
      {run("PIN for ") + "PIN for the safe: 7391\nthe end", "7391"},
      {run("code to ") + "\nthe door code is one two three four\nthe end", "one two three four"},
      {run("pin is pin ") + "\nPIN for the garage Kx7#mQ2v9\nthe end", "Kx7#mQ2v9"},
      {run("PIN for ") + "\nThe PIN for the alarm ist 4471\nthe end", "4471"},
      {run("pin pin ") + "\nthe code to the gate is 1357#\nthe end", "1357"},
      // The same on the value's own line: each code word is read afresh.
      {run("code to ") + "door code 2580\nthe end", "2580"},
      {run("code to ") + "the alarm code is 9164", "9164"},
      {run("Code für ") + "Garagentor Code 6318", "6318"},
      {run("5804 \u2014 the code for the gate, ") + "\nthe alarm code is 7391\nthe end", "7391"},
      {run("4471 \u2014 \u043a\u043e\u0434 \u043e\u0442 \u0432\u043e\u0440\u043e\u0442, \u0430 ") + "\nPIN: 2846\nthe end", "2846"},
      {"Password for the router Xy7#kLm2qA", "Xy7#kLm2qA"},
      {"PIN for the safe: \u0664\u0668\u0662\u0669", "\u0664\u0668\u0662\u0669"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.substr(c.text.size() > 60 ? c.text.size() - 60 : 0);
    EXPECT_EQ(scrub::scrub(c.text).text.find(c.secret), std::string::npos) << shown;
    EXPECT_EQ(scrub::scrub_outgoing(c.text).find(c.secret), std::string::npos) << shown;
  }
}

// A key's value in a token of many keys is read whole, once: the text is
// checked, the value goes and the lines around it stay, on every road.
TEST(Scrub, AValueInALongTokenGoesAndTheRestStays) {
  const std::string before = "Notes from the deploy\n", after = "\nThe rest stays readable.";
  struct Case {
    std::string piece, key;
  } cases[] = {
      {"?token=", "?token="},
      {"https://example.com/cb?token=&", "https://example.com/cb?token="},
      {"db_password=", "db_password="},
      {"a_b_c_", ""},  // a key's steps and no word: nothing to withhold
  };
  for (const auto& c : cases) {
    std::string run;
    while (run.size() < 40000) run += c.piece;
    const std::string t = before + run + after;
    const auto r = scrub::scrub(t);
    EXPECT_TRUE(r.checked) << c.piece;
    if (c.key.empty()) {
      EXPECT_EQ(r.text, t) << c.piece;
      EXPECT_EQ(scrub::scrub_outgoing(t), t) << c.piece;
      continue;
    }
    EXPECT_EQ(r.text, before + c.key + "[REDACTED:credential_assignment]" + after) << c.piece;
    for (const std::string& out : {scrub::scrub_outgoing(t), scrub::scrub_secrets(t)}) {
      EXPECT_TRUE(out.starts_with(before) && out.ends_with(after)) << out.substr(0, 200);
      EXPECT_LT(out.size(), before.size() + c.key.size() + after.size() + 40) << out.substr(0, 200);
    }
  }
}

TEST(Scrub, ACodeBesideAnIdIsStillRedacted) {
  auto r = scrub::scrub("OTP: 7719 for d712fadb-6345-4064-9083-3602e0d74ba1");
  EXPECT_EQ(r.text, "OTP: [REDACTED:one_time_code] for d712fadb-6345-4064-9083-3602e0d74ba1");
}

TEST(Scrub, OverlapsAreSettledByClassThenStartThenLength) {
  // A key inside a random-looking run: the key's kind wins, the overlapping
  // high-entropy span is dropped.
  std::string key = "ghp_" + body(36, kAlnum, 40);
  auto r = scrub::scrub("token " + key + " end");
  EXPECT_EQ(r.text, "token [REDACTED:github_token] end");
  EXPECT_EQ(r.kinds, std::vector<std::string>{"github_token"});

  // Both a code keyword and an account keyword near: the one-time code wins.
  r = scrub::scrub("account number ref, verification code 123456");
  EXPECT_EQ(r.kinds, std::vector<std::string>{"one_time_code"});
  // Only the account keyword: an account reference.
  r = scrub::scrub("account number ref 123456");
  EXPECT_EQ(r.kinds, std::vector<std::string>{"account_reference"});
  // No keyword within 48 bytes: stays.
  r = scrub::scrub("verification code" + std::string(60, ' ') + "123456");
  EXPECT_TRUE(r.kinds.empty());

  // Kinds come back in text order, whatever their class.
  r = scrub::scrub("SSN 078-05-1120 and AKIA4Q7ZKX2MRTB3WJ5N");
  EXPECT_EQ(r.kinds, (std::vector<std::string>{"ssn", "aws_key"}));
}

TEST(Scrub, PrivateKeyPastedWhole) {
  std::string b1 = body(64, kAlnum + "+/", 50), b2 = body(64, kAlnum + "+/", 51);
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + b1 + "\n" + b2 + "\nAbC=\n-----END OPENSSH PRIVATE KEY-----";
  // The block goes from BEGIN to END, its short last line with it; a
  // block cut before its END goes to the end of the text.
  EXPECT_EQ(scrub::scrub(text + "\nafter").text, "[REDACTED:private_key_block]\nafter");
  EXPECT_EQ(scrub::scrub("key: " + text.substr(0, text.size() - 40)).text, "key: [REDACTED:private_key_block]");
  EXPECT_EQ(scrub::scrub(text.substr(0, 120) + "\nthat is all for now").text,
            "[REDACTED:private_key_block]\nthat is all for now");
}

TEST(Scrub, WebAddressQueryAndFragments) {
  std::string run = "Ab3dE5gH7jK9mN1pQ3sTuVwX";
  auto r = scrub::scrub("https://example.com/reset?q=" + run);
  EXPECT_EQ(r.kinds, std::vector<std::string>{"high_entropy"});
  // A credential word in the query is a credential assignment (class 0).
  r = scrub::scrub("https://example.com/reset?token=" + run);
  EXPECT_EQ(r.kinds, std::vector<std::string>{"credential_assignment"});
  r = scrub::scrub("https://example.com/login#token/" + run);
  EXPECT_EQ(r.kinds, std::vector<std::string>{"high_entropy"});
  r = scrub::scrub("http://example.com/login#/a/" + run);
  EXPECT_TRUE(r.kinds.empty()) << r.text;
}

TEST(Scrub, CardNextToAnotherNumberIsStillFound) {
  for (std::string t : {"exp 12 4111 1111 1111 1111", "4111 1111 1111 1111 12 units", "ref 7 3 4111-1111-1111-1111"}) {
    auto r = scrub::scrub(t);
    EXPECT_EQ(r.text.find("4111 1111 1111 1111"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("4111-1111-1111-1111"), std::string::npos) << r.text;
    EXPECT_EQ(r.kinds, std::vector<std::string>{"card_number"}) << t;
  }
  // The span ends at the last digit, so the following space stays.
  EXPECT_EQ(scrub::scrub("4111 1111 1111 1111 x").text, "[REDACTED:card_number] x");
}

// A card's number after a word that names a ticket too (Hebrew's
// "כרטיס"), its record giving the card's expiry or naming its code, goes
// whole on every road; the same word before a ticket's number with no
// card's record keeps it.
TEST(Scrub, ACardsNumberAfterAWordForATicketTooIsWithheldInItsRecord) {
  for (const auto& [t, number] : std::vector<std::pair<std::string, std::string>>{
           {"לתשלום:\nכרטיס 4539-5787-6362-1486\nתוקף 11/29", "4539-5787-6362-1486"},
           {"כרטיס 5520 6173 9014 8279 תוקף 03/30", "5520 6173 9014 8279"},
           {"כרטיס 4539578763621486\nCVV 305", "4539578763621486"}})
    for (const std::string& out : {scrub::scrub(t).text, scrub::scrub_secrets(t), scrub::scrub_outgoing(t)}) {
      EXPECT_EQ(out.find(number), std::string::npos) << out;
      EXPECT_EQ(out.find(number.substr(number.size() - 4)), std::string::npos) << out;
    }
  const std::string ticket = "כרטיס 4539578763621486 להופעה בשבת";
  EXPECT_EQ(scrub::scrub_secrets(ticket), ticket);
}

// A form's placeholder and a tax code a text gives as its example stay on
// every road; the person's own code in the same form is withheld.
TEST(Scrub, AnExampleAFormOrATextGivesStays) {
  for (const std::string keep :
       {"<input type=\"text\" name=\"cf\" placeholder=\"es. VRDLGU80A41F205K\" maxlength=\"16\">",
        "<input name='pin' placeholder='4 cifre, es. 1234'>", "Il codice fiscale (es. VRDLGU80A41F205K) va in maiuscolo",
        "Steuercode z.B. VRDLGU80A41F205K eingeben"})
    for (const std::string& out : {scrub::scrub(keep).text, scrub::scrub_secrets(keep), scrub::scrub_outgoing(keep)})
      EXPECT_EQ(out, keep);
  // A payment service's test card named on a later line of the paragraph
  // that says it speaks of test cards; the same number after a blank line
  // and far from those words is a card.
  for (const std::string keep :
       {"Payments in the sandbox\nUse the test card 4242 4242 4242 4242 with any future date and any CVC.\nTo see a decline, use "
        "4000 0000 0000 0077.",
        "Testmodus der Kasse\nErfolgreiche Zahlung mit der Testkarte 4242 4242 4242 4242 und beliebigem Ablaufdatum.\n"
        "Für eine Ablehnung gib 4000 0000 0000 0077 ein."})
    for (const std::string& out : {scrub::scrub(keep).text, scrub::scrub_secrets(keep), scrub::scrub_outgoing(keep)})
      EXPECT_EQ(out, keep);
  const std::string far = "Use the test card 4242 4242 4242 4242 in the sandbox, with any future expiry date and CVC.\n\n"
                          "Notes from the call with the accountant about the next quarter.\nMy own card: 4000 0000 0000 0077";
  EXPECT_EQ(scrub::scrub_secrets(far).find("4000 0000 0000 0077"), std::string::npos) << scrub::scrub_secrets(far);
  const std::string own = "<input name=\"cf\" value=\"VRDLGU80A41F205K\" placeholder=\"codice fiscale\">";
  EXPECT_EQ(scrub::scrub_secrets(own).find("VRDLGU80A41F205K"), std::string::npos) << scrub::scrub_secrets(own);
}

TEST(Scrub, InvalidUtf8AndMultiByteWindows) {
  auto r = scrub::scrub(std::string("bad \xC3\x28 \xFF byte AKIA4Q7ZKX2MRTB3WJ5N \xE2\x82"));
  EXPECT_NE(r.text.find("[REDACTED:aws_key]"), std::string::npos);
  EXPECT_TRUE(text_is_valid(r.text));

  // A keyword window whose 48-byte edge falls inside a multi-byte character
  // is widened to whole characters, and the keyword is still seen.
  for (int pad = 0; pad < 6; ++pad) {
    std::string before = "otp" + std::string(pad, ' ') + "é€🙂";
    std::string t = before + std::string(48 - before.size() + 2, ' ') + "12345678";
    // Some offsets put the keyword just outside 48 bytes; none may crash or
    // leave the text ill-formed.
    auto out = scrub::scrub(t);
    EXPECT_TRUE(text_is_valid(out.text));
  }
  std::string t = "otp" + std::string(40, ' ') + "é" + "123456";
  EXPECT_TRUE(scrub::near_keyword(t, t.size() - 6, t.size(), std::vector<std::string_view>{"otp"}));
  // Start offset inside "é": moved back to its first byte, never split.
  std::string u = std::string(47, 'a') + "é" + "1234";
  EXPECT_FALSE(scrub::near_keyword(u, u.size() - 4, u.size(), std::vector<std::string_view>{"otp"}));
  // A keyword that begins with a digit is a word of its own: a random id
  // in a note's ref ("42fa", "-2fa9-") is no "2fa", on either side of it.
  for (const std::string listed : {
           "- Plain  (ref: note:219f493b-b13e-42fa-9019-59be8cba4314)\n  We sold 4,500 units in 2023",
           "- Plain  (ref: note:fabfa6ed-2fa9-44f3-1e6c-6028ace8cb1b)\n  ps -u root -p 4123",
       }) {
    EXPECT_EQ(scrub::scrub(listed).text, listed);
    EXPECT_EQ(scrub::scrub_outgoing(listed), listed);
  }
  EXPECT_EQ(scrub::scrub("2fa 4821").text, "2fa [REDACTED:one_time_code]");
}

// A keyword is seen however the letters around it are cased, in any
// script, and where a letter outside ASCII lowers to the keyword's.
TEST(Scrub, AKeywordNearANumberIsSeenWhateverTheCaseAroundIt) {
  const struct {
    std::string text;
    std::vector<std::string_view> keywords;
    bool near;
  } cases[] = {
      {"ПРИВЕТ, OTP: 482913", {"otp"}, true},
      {"ÉLÈVE ΣΟΦΊΑ 482913", {"otp"}, false},
      // The Kelvin sign lowers to "k".
      {"\xe2\x84\xaaOD 4821", {"kod"}, true},
      {"код 4821", {"код"}, true},
      // "İ" lowers to "i" and a combining dot: no "id" is written.
      {"\xc4\xb0" "D 4821", {"id"}, false},
      // A keyword led by a digit, after a capital that lowers to fewer
      // bytes, and glued to a word before it.
      {"\xe1\xba\x9e 2FA 482913", {"2fa"}, true},
      {"x2FA 482913", {"2fa"}, false},
  };
  for (const auto& c : cases) {
    const size_t at = c.text.rfind(' ') + 1;
    EXPECT_EQ(scrub::near_keyword(c.text, at, c.text.size(), c.keywords), c.near) << c.text;
  }
}

TEST(Scrub, LongDigitRunsAndAdversarialInput) {
  std::string digits(65536, '7');
  auto r = scrub::scrub(digits);
  EXPECT_EQ(r.text, digits);  // one run: no card, no code, entropy too low

  std::string groups;
  std::mt19937 rng(7);
  while (groups.size() < 65536) groups += std::to_string(rng() % 100000) + (rng() % 2 ? " " : "-");
  r = scrub::scrub(groups);
  for (const auto& k : r.kinds) EXPECT_TRUE(k == "card_number" || k == "ssn") << k;

  std::string keyworded;
  while (keyworded.size() < 65536) keyworded += "otp 123456 account no 98765432 ";
  r = scrub::scrub(keyworded);
  EXPECT_EQ(r.text.find("123456"), std::string::npos);
  EXPECT_EQ(r.text.find("98765432"), std::string::npos);

  // A checksum's word before a number too long for any checksum, or in
  // another script's digits, is read as a number, on every road.
  for (const std::string line : {"crc64: 99999999999999999999 bytes", "crc32: ٣٧٣٥٩٢٨٥٥٩", "cksum 18446744073709551616"}) {
    EXPECT_NO_THROW(scrub::scrub(line)) << line;
    EXPECT_NO_THROW(scrub::scrub_outgoing(line)) << line;
  }
  EXPECT_EQ(scrub::scrub("crc64: 18446744073709551615").text, "crc64: 18446744073709551615");
}

TEST(Scrub, PropertySecretsNeverSurviveInRandomText) {
  // Random prose of letters, punctuation and non-ASCII words; a secret is
  // placed between two words at a random position.
  const std::vector<std::string> words = {"the",   "Quarterly", "résumé", "naïve", "встреча", "会议",  "ok,",
                                          "(see",  "notes)",    "—",      "and",   "Ünïcode", "plan.", "\"q\"",
                                          "line\n", "tab\t",    "x",      "üben",  "π",       "hello!"};
  std::mt19937 rng(20240601);
  auto all = secrets();
  for (int round = 0; round < 400; ++round) {
    const Secret& s = all[rng() % all.size()];
    std::string text;
    size_t n = 5 + rng() % 60, at = rng() % (n + 1);
    for (size_t i = 0; i <= n; ++i) {
      if (i == at) text += s.text + " ";
      if (i < n) text += words[rng() % words.size()] + " ";
    }
    auto r = scrub::scrub(text);
    ASSERT_EQ(r.text.find(s.secret), std::string::npos) << s.kind << " survived in: " << r.text;
  }
}

TEST(SecretKind, AnswersForKeysCardsAndEntropy) {
  EXPECT_EQ(scrub::secret_kind("key AKIA4Q7ZKX2MRTB3WJ5N"), "aws_key");
  EXPECT_EQ(scrub::secret_kind("SSN 078-05-1120"), std::nullopt);  // ssn is not a screen secret
  // A valid card inside an attachment name still counts here.
  EXPECT_EQ(scrub::secret_kind("4111111111111111.pdf"), "card_number");
  EXPECT_EQ(scrub::scrub("4111111111111111.pdf").kinds.size(), 0u);
  EXPECT_EQ(scrub::secret_kind("x " + body(40, kAlnum, 60)), "high_entropy");
  EXPECT_EQ(scrub::secret_kind("short " + body(24, kAlnum, 61)), std::nullopt);
  EXPECT_EQ(scrub::secret_kind("a " + body(24, kAlnum, 62) + " b " + body(24, kAlnum, 63)), "high_entropy");
  EXPECT_EQ(scrub::secret_kind(body(48, "0123456789abcdef", 64)), "hex_secret");
  EXPECT_EQ(scrub::secret_kind("nothing here"), std::nullopt);
}

TEST(SensitiveDocumentKind, Rules) {
  struct Case {
    std::string text;
    std::optional<std::string> kind;
  } cases[] = {
      {"Aadhaar 2345 6789 0124", "aadhaar_card"},
      {"UIDAI xxxx xxxx 1234", "aadhaar_card"},
      {"Permanent Account Number ABCPE1234F", "pan_or_tax_document"},
      {"P<INDDOE<<JOHN<<<<<<<<", "passport"},
      {"Social Security 078-05-1120", "social_security_number"},
      {"ssn", std::nullopt},
      {"078-05-1120", std::nullopt},
      {"Election Commission of India ABC1234567", "voter_id"},
      {"Driving Licence, DOB 01/01/1990", "driving_licence"},
      {"IFSC HDFC0001234 account no 1234", "bank_statement"},
      {"Opening balance 10, closing balance 20", "bank_statement"},
      {"Net pay 100, deductions 10, gross 110", "payslip"},
      {"a note about lunch", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::sensitive_document_kind(c.text), c.kind) << c.text;
}

TEST(Checksums, LuhnAndVerhoeff) {
  EXPECT_TRUE(scrub::luhn_valid("4111111111111111"));
  EXPECT_FALSE(scrub::luhn_valid("4111111111111112"));
  EXPECT_TRUE(scrub::verhoeff_valid("234567890124"));
  EXPECT_FALSE(scrub::verhoeff_valid("234567890125"));
}

TEST(Scrub, ATextThatCouldNotBeCheckedIsWithheldWhole) {
  const std::string text = "staging key AKIA4Q7ZKX2MRTB3WJ5N, card 4111 1111 1111 1111 -- ask Priya";
  const std::string marker = "[REDACTED:could not be checked]";
  vlog::Capture log;
  {
    testsupport::MatchLimit limit;
    for (const std::string& t : {text, std::string("nothing secret here at all")}) {
      auto r = scrub::scrub(t);
      EXPECT_FALSE(r.checked) << t;
      EXPECT_EQ(r.text, marker);
      EXPECT_EQ(r.kinds, std::vector<std::string>{"could not be checked"});
      EXPECT_EQ(scrub::scrub_outgoing(t), marker);
    }
  }
  const std::string out = log.text();
  EXPECT_NE(out.find("[scrub] a text could not be checked: the pattern \\b(?:AKIA|ASIA)"), std::string::npos) << out;
  for (const char* part : {"AKIA4Q7ZKX2MRTB3WJ5N", "4111", "Priya", "nothing secret"})
    EXPECT_EQ(out.find(part), std::string::npos) << part << " reached the log: " << out;
  // Within PCRE2's own limit the same text is redacted as usual.
  auto r = scrub::scrub(text);
  EXPECT_TRUE(r.checked);
  EXPECT_EQ(r.kinds, (std::vector<std::string>{"aws_key", "card_number"}));
  EXPECT_EQ(r.text, "staging key [REDACTED:aws_key], card [REDACTED:card_number] -- ask Priya");
}

TEST(ScrubOutgoing, StricterPass) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"my password is: hunter2 ok", "my password: [redacted] ok"},
      {"PIN=1234", "PIN: [redacted]"},
      {"pin: AKIA4Q7ZKX2MRTB3WJ5N", "pin: [redacted]"},
      {"your code is below: 5512", "your code is below: [redacted]"},
      {"mail me at jane.doe+x@example.co.uk today", "mail me at [email] today"},
      {"id deadbeefdeadbeefdeadbeefdeadbeef", "id [redacted]"},
      {"ABCPE1234F on file", "[redacted] on file"},
      {"IBAN GB82WEST12345698765432", "IBAN [REDACTED:account_reference]"},
      // IBAN-shaped with a failing check: still withheld from a model.
      {"IBAN GB00WEST12345698765432", "IBAN [redacted]"},
      {"IBAN GB00 WEST 1234 5698 7654 32 due", "IBAN [redacted] due"},
      {"call 555 0132 7", "call [phone ending 27]"},
      {"ring +44 20 7946 0958 now", "ring [phone ending 58] now"},
      {"ref 1234567890123456789", "ref [long number ending 89]"},
      {"nothing to remove here", "nothing to remove here"},
      // A loop's id is sent back to the model and must survive whole.
      {"- [1f0e2c34-5678-4abc-9def-0123456789ab] Send Ann the deck",
       "- [1f0e2c34-5678-4abc-9def-0123456789ab] Send Ann the deck"},
      // Even when a group of it is all digits, as about one id in three hundred has.
      {"- [403e792b-9926-4666-b3bb-729902199512] Send Ann the deck",
       "- [403e792b-9926-4666-b3bb-729902199512] Send Ann the deck"},
      {"- [403e792b-9926-4666-b3bb-729902199512]", "- [403e792b-9926-4666-b3bb-729902199512]"},
      {"call 555-0132-777 or tel-5550132777", "call [phone ending 77] or tel-[phone ending 77]"},
      {"Mobile-+91 98765 43210", "Mobile-[phone ending 10]"},
      {"build v2.1234567 and x5550132777", "build v2.1234567 and x5550132777"},
      // Credentials and addresses as people write or say them, beside the
      // sentences that only look like them and reach the model whole. A
      // value after a plain "is" or "was":
      {"my password is Tr0ub4dor&3x", "my password: [redacted]"},
      {"my password is Tr0ub4dor&3x.", "my password: [redacted]"},
      {"The wifi passphrase is CorrectHorse42, thanks", "The wifi passphrase: [redacted] thanks"},
      {"her PIN was 4821 all along", "her PIN: [redacted] all along"},
      {"the passcode is 770913", "the passcode: [redacted]"},
      {"the secret is hunter2 ok", "the secret: [redacted] ok"},
      {"the token was xK9-pQ2", "the token: [redacted]"},
      {"api key is sEcReTvAlUe", "api key: [redacted]"},
      {"the password is \"g0ldfish\"", "the password: [redacted]"},
      {"my wifi password is sunshine.", "my wifi password: [redacted]"},
      {"the cvv is 123", "the cvv: [redacted]"},
      {"DB_PASSWORD=hunter2", "DB_PASSWORD=[REDACTED:credential_assignment]"},
      // The colon and equals forms still go, a passphrase with all its words.
      {"passphrase: open sesame", "passphrase: [redacted]"},
      {"token = abc", "token: [redacted]"},
      // Prose keeps its words.
      {"the secret is out", "the secret is out"},
      {"the token was accepted.", "the token was accepted."},
      {"my password is long", "my password is long"},
      {"The password is case-sensitive", "The password is case-sensitive"},
      {"the password was Secret", "the password was Secret"},
      {"the PIN is 12 digits", "the PIN is 12 digits"},
      {"the password is on the sticky note", "the password is on the sticky note"},
      {"Password is\nRequired", "Password is\nRequired"},
      // Addresses with a full-width or small at sign.
      {"mail jane.doe＠example.org today", "mail [email] today"},
      {"ｊａｎｅ＠ｅｘａｍｐｌｅ．ｃｏｍ です", "[email] です"},
      {"jane ﹫ example.co.uk", "[email]"},
      // Spelled addresses.
      {"write to jane at example dot org please", "write to [email] please"},
      {"JANE.DOE AT EXAMPLE DOT CO DOT UK", "[email]"},
      {"jane[at]example[dot]com", "[email]"},
      {"jane (at) mail (dot) example (dot) io", "[email]"},
      // Sentences with "at" and "dot" that are not addresses.
      {"we met at home dot", "we met at home dot"},
      {"stared at the dot com bubble", "stared at the dot com bubble"},
      {"look at red dot on the map", "look at red dot on the map"},
      {"meet at noon dot com", "meet at noon dot com"},
      {"arrive at five dot thirty", "arrive at five dot thirty"},
      {"I work at acme dot com", "I work at acme dot com"},
      {"email me at jane at example dot com", "email me at [email]"},
      // What already went keeps going.
      {"card 4111 1111 1111 1111 exp", "card [REDACTED:card_number] exp"},
      {"card 4111-1111-1111-1111", "card [REDACTED:card_number]"},
      {"card 4111111111111111", "card [REDACTED:card_number]"},
      {"key AKIA4Q7ZKX2MRTB3WJ5N", "key [REDACTED:aws_key]"},
      {"SSN 078-05-1120", "SSN [REDACTED:ssn]"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub_outgoing(c.in), c.out) << c.in;
}

// A one-time code said before its word, in any language, goes as its
// English twin does; a number before a word that names a status, a year
// said of code, and a code review stay.
TEST(Scrub, ACodeBeforeItsWordInAnyLanguage) {
  const char* secrets[] = {
      "482913 is your verification code", "482913 é o seu código", "482913 ist Ihr Code",
      "482913 est votre code de vérification", "482913 — ваш код", "482913 είναι ο κωδικός σας",
      "482913是您的验证码", "482913 ist Ihr Bestätigungscode",
      // "Is" said as the code word's own ending.
      "482913 doğrulama kodunuzdur", "482913 tek kullanımlık şifrenizdir, kimseyle paylaşmayın",
  };
  for (const char* t : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find("482913"), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_outgoing(t).find("482913"), std::string::npos) << t;
  }
  const char* stay[] = {"4040 ist der Fehlercode", "2023 was the year of code", "meet at 1430 on the code review",
                        "4711 ist der Farbcode der Tür", "2019 yılı kodudur", "3 adet kod"};
  for (const char* t : stay) EXPECT_EQ(scrub::scrub_outgoing(t), t);
}

// A code said digit by digit, single spaces between, before a dash or its
// language's "is" and its word, goes on every road as its digits run
// together do; digits so set before a clause that names no code stay.
TEST(Scrub, ACodeSaidDigitByDigitBeforeItsWord) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"5 0 7 3 6 1 — das ist der Bestätigungscode aus der SMS, gleich eingeben", "5 0 7 3 6 1"},
      {"5 0 7 3 6 1 – votre code de vérification, valable 10 minutes", "5 0 7 3 6 1"},
      {"5 0 7 3 es tu código de acceso", "5 0 7 3"},
      {"5 0 7 3 6 1 — ваш код подтверждения", "5 0 7 3 6 1"},
      {"Oggi: 5 0 7 3 6 1 è il codice di verifica", "5 0 7 3 6 1"},
  };
  for (const auto& [t, piece] : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_outgoing(t).find(piece), std::string::npos) << t;
  }
  const char* stay[] = {"5 0 7 3 — die Zimmer im zweiten Stock", "1 2 3 4 5 — so zählt man bis fünf",
                        "5 0 7 — ist der Code zu kurz?"};
  for (const char* t : stay) EXPECT_EQ(scrub::scrub_outgoing(t), t);
  // Nine digits are too many for a code: none of their runs is taken for
  // one (the export masks a number that long on its own).
  const std::string long_run = "5 0 7 3 6 1 9 8 2 — ist der Code zu lang?";
  EXPECT_EQ(scrub::scrub(long_run).text, long_run);
  EXPECT_EQ(scrub::scrub_secrets(long_run), long_run);
}

// An identity number that opens its clause before its word in a script
// without spaces, the particle and its owner's word between, goes on every
// road.
TEST(Scrub, AnIdentityNumberBeforeItsWordInAScriptWithoutSpaces) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"7092 3318 5846 が私のマイナンバーです。年末調整で使う", "7092 3318 5846"},
      {"メモ：6601 2749 3385 は私のマイナンバー", "6601 2749 3385"},
      {"350583197008296634 是我的身份证号，别外传", "350583197008296634"},
  };
  for (const auto& [t, piece] : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_secrets(t).find(piece), std::string::npos) << t;
  }
}

// A document's number on the line below its word, after the number's own
// word ("Nr.", "No.", "nº"), goes as one beside the word does, an aside
// after the word too; a count after "Nr." that is no number's shape stays.
TEST(Scrub, ADocumentsNumberBelowItsWordAfterANumbersWordGoes) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"Passport\nNo. K7M2P9Q4", "K7M2P9Q4"},
      {"Paspoort (nieuw)\nNr. NX8RT4K21\ngeldig tot 2033", "NX8RT4K21"},
      {"pasaporte (renovado)\nnº PAB482913", "PAB482913"},
      {"Reisepass der Kinder\nNummer: F2H8L4M6P", "F2H8L4M6P"},
  };
  for (const auto& [t, piece] : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_secrets(t).find(piece), std::string::npos) << t;
  }
  for (const std::string t : {"Reisepass\nNr. 3 im Schrank", "Passport photos\nNo. of copies: 2"})
    EXPECT_EQ(scrub::scrub_secrets(t), t);
}

// A lock's code keyed digit by digit with spaced dashes between goes as
// one joined by bare signs does; the same run after no code's word stays.
TEST(Scrub, ALockCodeKeyedWithSpacedDashesGoes) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"Code der Alarmanlage: 4 - 8 - 0 - 2, danach AUS drücken", "4 - 8 - 0 - 2"},
      {"code du portail : 5 - 1 - 6 - 8 puis #", "5 - 1 - 6 - 8"},
      {"gate code: 2 - 9 - 4 - 7 - 1", "2 - 9 - 4 - 7 - 1"},
  };
  for (const auto& [t, piece] : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_secrets(t).find(piece), std::string::npos) << t;
  }
  for (const std::string t : {"the game ended 7 - 3 - 9 - 1 after overtime", "Ergebnis: 2 - 1 nach Verlängerung"})
    EXPECT_EQ(scrub::scrub_secrets(t), t);
}

// A code keyed a digit at a time after its word and words of what it is
// for goes as its digits in one run do; a run too long for a code, or one
// after a status's code word, stays.
TEST(Scrub, ACodeKeyedDigitByDigitAfterWhatItIsForGoes) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"Alarmcode zomerhuis: 5 8 1 4 — dan op # drukken", "5 8 1 4"},
      {"Alarmcode huis oma: 2-7-4-9, daarna UIT", "2-7-4-9"},
      {"Larmkod stugan: 1 6 2 7", "1 6 2 7"},
      {"Hälytyskoodi mökki: 3 9 0 6", "3 9 0 6"},
      {"Alarmkode hytta: 6-0-3-8", "6-0-3-8"},
      {"Alarmanlagencode Ferienhaus: 3 9 0 6 1", "3 9 0 6 1"},
      {"código de la alarma casa playa: 6 0 3 8 5 1", "6 0 3 8 5 1"},
  };
  for (const auto& [t, piece] : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_secrets(t).find(piece), std::string::npos) << t;
  }
  for (const std::string t : {"Foutcode ketel zolder: 9 3 1 7", "Fehlercode Heizung Keller: 4-0-1-7",
                              "Alarmcode huis: 0 6 1 2 3 4 5 6 7 8 (bel eerst)"})
    EXPECT_EQ(scrub::scrub_secrets(t), t);
}

// A personal tax code is known by its shape alone: withheld whatever words
// stand between it and its name, or with none; a code of another shape, or
// one inside a longer token, stays.
TEST(Scrub, APersonalTaxCodeGoesByItsShape) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"Mi serve il codice fiscale, va bene così? RSSMRC81T22H501K", "RSSMRC81T22H501K"},
      {"- ecco il mio: VRDGLI77A41L219Q\n- grazie", "VRDGLI77A41L219Q"},
      {"For the lease form (Italy): FRNLCU64D09F839W", "FRNLCU64D09F839W"},
      {"Steuerkennung der Tante in Mailand\nPLTNNA58S63F205Z", "PLTNNA58S63F205Z"},
  };
  for (const auto& [t, piece] : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_secrets(t).find(piece), std::string::npos) << t;
  }
  for (const std::string t : {"Artikel ABCDEF12G34H567 im Lager", "Ordine XRSSMRC81T22H501K9 spedito",
                              "batch MODELX99Z99Z999Z ready", "Lotto RSSMRC81T22H501 in arrivo"}) {
    EXPECT_EQ(scrub::scrub_secrets(t), t);
  }
}

// A bank's transaction number after "TAN" in capitals goes on every road,
// in a reply below a request for it too; "Tan" as a name, and numbers after
// it, stay.
TEST(Scrub, ABanksTanIsWithheldAndTheNameTanStays) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"TAN: 583027", "583027"},
      {"> Schick mir bitte die TAN für die Miete\n\nTAN ist 583 027, gilt nur 5 Minuten!", "583 027"},
      {"Ihre mTAN lautet 918264. Geben Sie sie nicht weiter.", "918264"},
      {"pushTAN = 7720415", "7720415"},
      {"the TAN is 640 371", "640 371"},
  };
  for (const auto& [t, piece] : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_secrets(t).find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_outgoing(t).find(piece), std::string::npos) << t;
  }
  for (const char* t : {"Amy Tan: 1989", "Tan is 42 years old", "Dr. Tan: room 40321", "TAN: 12.03.2026"})
    EXPECT_EQ(scrub::scrub_secrets(t), t);
}

// A safe's or a door's code that opens its line, its words after it: a
// word of one case after its digits and a dash, or a key's word that
// names the lock it opens, in the table's languages; the same layout with
// no lock, a size or an order's number, stays.
TEST(Scrub, ASafesCodeBeforeItsWordsInAnyLanguage) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"4820-nord ist der Code vom Tresor im Keller", "4820-nord"},
      {"2580-BRAVO is the code for the gun safe, don't lose it", "2580-BRAVO"},
      {"Zimmer 12\n4418-SOL é a chave do cofre do quarto", "4418-SOL"},
      {"2291 è la chiave della cassaforte in ufficio", "2291"},
      {"6604 es la clave de la puerta del garaje", "6604"},
      {"5517-ZULU c'est le code du coffre", "5517-ZULU"},
      // A keypad's code between its signs, at the start of its line.
      {"#8416* 是小区大门的密码，别告诉快递员", "8416"},
      {"*5290# ist der Code fürs Hoftor", "5290"},
      // After other words of its line, a language's "is" right after it.
      {"Okay so 3916 es la clave del portal", "3916"},
      {"Notes from the call then 7308-KILO is the code for the gun safe", "7308-KILO"},
      {"Und nicht vergessen *6172# ist der Code fürs Hoftor", "6172"},
      {"ну и ещё 8053 это код от сейфа на даче", "8053"},
      {"快递员来了的话 #6390* 是小区大门的密码", "6390"},
      {"참고로 *2715# 는 현관 비밀번호야", "2715"},
      {"Pamiętaj, że #9046* to kod do bramy", "9046"},
      // After a clause's sign of a script without spaces.
      {"お願い、#2718* は玄関の暗証番号です", "2718"},
      {"对了，5093 是车库的密码", "5093"},
      // Keyed digit by digit and set off by a dash from its words.
      {"Notiz vom Anruf mit dem Hausmeister 7-2-9-4 – код від домофона", "7-2-9-4"},
      {"as promised the new one 3-8-0-6 \xe2\x80\x94 the alarm code for the shop", "3-8-0-6"},
      // Set off by a dash before what it opens or disarms, after other words.
      {"Zapisałam w notesie 4926 \xe2\x80\x94 tak się rozbraja alarm w domu", "4926"},
      {"rappel pour jeudi 7153 \xe2\x80\x93 ouvre la porte du garage", "7153"},
      // In groups, the next sentence right after the clause's full stop.
      {"615 824 が認証コードです。有効期限は10分。", "615 824"},
      {"309 716 是你的验证码，5分钟内有效。", "309 716"},
      // A key in groups of letters and digits before its word.
      {"9QX4-73KD-PW2M è il codice di recupero del conto", "9QX4-73KD-PW2M"},
      {"H7RT-4KX9-2MWD is the recovery code for my old mail, keep it safe", "H7RT-4KX9-2MWD"},
      {"W2NB-8FQ3-K7LT es el código de recuperación de la cuenta", "W2NB-8FQ3-K7LT"},
      // The next code of its line, set off by the same dash from what it opens.
      {"6042 — код домофона, а 3318 — от подвала", "3318"},
      {"5804 — the code for the gate, and 7163 — for the shed", "7163"},
      {"2297 – Code fürs Tor, und 6630 – für die Garage", "6630"},
      // The "is" of a script without spaces glued to the digits, the
      // secret's word ending the clause.
      {"6137是保险柜的密码，别告诉别人", "6137"},
      {"メモ：2946は金庫の暗証番号です", "2946"},
      {"7204은 금고 비밀번호야", "7204"},
      {"搬家的时候记得 3058是保险柜的密码", "3058"},
      // The number of a safe said after it is its combination.
      {"6251 ده رقم الخزنة في المكتب", "6251"},
      {"6251 — номер сейфа в спальне", "6251"},
      {"و 7730 ده كود البوابة", "7730"},
  };
  for (const auto& [t, piece] : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_secrets(t).find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_outgoing(t).find(piece), std::string::npos) << t;
  }
  const char* stay[] = {"2024 es la clave del éxito", "2031-ABC es el número del pedido",
                        "5583-XL es la talla de la camiseta", "1998-GTI was the best car",
                        "3 es la clave de la caja fuerte", "we sold 4021 units and the code is ready",
                        "my bus 4412 is the one after the gym", "ok, 50 es la clave del éxito",
                        "the order 5583-XL es la talla de la camiseta", "我们 2024 是很好的一年", "今日は、2024 年です",
                        "press #21# to check the balance", "the score went 2-1-0-4 in the code league",
                        "2016 \xe2\x80\x94 we opened the shop door for the first time", "5920 \xe2\x80\x94 the alarm went off twice tonight",
                        "back in the day 2019 \xe2\x80\x94 we opened the shop door at last",
                        "TBL-4471-OAK è il codice dell'articolo", "XK7P-22QA-M9TZ is the product code on the box",
                        "2016 \xe2\x80\x94 we opened the shop door, and 2018 \xe2\x80\x94 we closed it",
                        "2024 年は忙しかった。コードを書く。", "2019是我改密码的那一年", "8812是保险箱的价格",
                        "我们公司 2021是换密码的那一年", "214 — the number of the locker", "5830 is the safe number",
                        "2019 — رقم الخزنة"};
  for (const char* t : stay) EXPECT_EQ(scrub::scrub_outgoing(t), t);
  // A year set off by the same dash as a code on its line is no code.
  EXPECT_NE(scrub::scrub_outgoing("5804 \xe2\x80\x94 the gate's code, and 2020 \xe2\x80\x94 the year it was fitted").find("2020"),
            std::string::npos);
}

// Every window is counted in characters: a sentence in Greek, Cyrillic or
// Thai, whose letters take two or three bytes each, reaches as far as its
// English twin.
TEST(Scrub, WindowsReachAsFarInEveryScript) {
  const std::vector<std::vector<std::string>> twins = {
      // A code's keyword some forty characters before the code.
      {"OTP for signing in to your online bank account: 482913",
       "รหัส OTP สำหรับเข้าสู่ระบบบัญชีธนาคารออนไลน์ของคุณ: 482913",
       "Κωδικός OTP για σύνδεση στον λογαριασμό της τράπεζας: 482913",
       "Код OTP для входа в ваш онлайн-банк и кабинет: 482913"},
      // What a code opens at the start of a long clause, the code after
      // the language's "with".
      {"The gate of the garden behind the old house at the end of our road, only with 48291",
       "Η καγκελόπορτα του κήπου πίσω από το παλιό σπίτι στο τέλος του δρόμου μας, μόνο με 48291",
       "Калитка сада за старым домом в самом конце нашей улицы, только с 48291"},
  };
  for (const auto& set : twins)
    for (const auto& t : set) {
      EXPECT_EQ(scrub::scrub(t).text.find("4829"), std::string::npos) << t;
      EXPECT_EQ(scrub::scrub_outgoing(t).find("4829"), std::string::npos) << t;
    }
}

// A code's word ending a compound of the Nordic and Germanic languages
// names what the code opens, and an English term written in another
// script is the term; a compound that names a place, a status or a thing
// keeps its number, and so does a word that only begins like a term.
TEST(Scrub, CompoundsAndTermsInOtherScripts) {
  const char* secrets[] = {
      "portkod 6153", "portkoden är 6153", "ovikoodi on 6153", "Der Haustürcode lautet 6153",
      "garagedeurcode: 6153", "hoveddørkode 6153", "मेरा एमपिन 6153 है", "बैंक का ओटीपी 6153 है",
      "мой мПИН: 6153", "пассворд от вайфая Kx6153mPq", "เอ็มพิน คือ 6153", "รหัสพิน 6153",
      "kode keamanannya 6153 ya", "pinnya 6153", "סיסמת הוויי-פיי: Kx6153mPq", "ססמת הבנק היא Kx6153mPq",
      // What it is for glued to the word, then named in Latin letters.
      "ส่วนรหัสแอป K PLUS คือ 6153", "รหัสผ่านเว็บ Lazada Shop คือ Kx6153mPq", "รหัสพินแอป Krungthai NEXT คือ 6153",
      // A shared sign-in's name written for its password.
      "Mijn DigiD is nu: Kx6153mPq", "min MitID er Kx6153mPq",
  };
  for (const char* t : secrets) {
    EXPECT_EQ(scrub::scrub(t).text.find("6153"), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_outgoing(t).find("6153"), std::string::npos) << t;
  }
  const char* stay[] = {"Fehlercode 5032 im Log", "felkod 5032", "Postcode 3011 AB", "decode 4096 bytes",
                        "Gutscheincode 5032", "virhekoodi 5032", "พินัยกรรม 5032", "סיסמת המנהל: לא נדרשת",
                        "รหัสสินค้า SKU A คือ 5032", "รหัสไปรษณีย์ Bang Rak คือ 5032",
                        "Mijn DigiD is nu: geactiveerd", "Inloggen met DigiD: via de app"};
  for (const char* t : stay) EXPECT_EQ(scrub::scrub_outgoing(t), t);
}

// An element named for a credential, in any case and whatever its
// attributes, loses its text; its attributes say how the text is written
// and stay. An element that only names a credential's count or policy
// stays whole.
TEST(Scrub, MarkupNamedForACredentialLosesItsText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<Pass>Hx7!qLm2</Pass>", "<Pass>[REDACTED:credential_assignment]</Pass>"},
      {"<pwd>Hx7qLm2zz</pwd>", "<pwd>[REDACTED:credential_assignment]</pwd>"},
      {"<Secret encoding=\"base64\">SGVsbG8gV29ybGQ=</Secret>",
       "<Secret encoding=\"base64\">[REDACTED:credential_assignment]</Secret>"},
      {"<db:password xmlns:db=\"urn:x\">hunter22</db:password>",
       "<db:password xmlns:db=\"urn:x\">[REDACTED:credential_assignment]</db:password>"},
      {"<AdministratorPassword><Value>UABhAHMAcwB3AG8AcgBkAA==</Value><PlainText>false</PlainText></AdministratorPassword>",
       "<AdministratorPassword><Value>[REDACTED:credential_assignment]</Value><PlainText>false</PlainText></AdministratorPassword>"},
      {"<PassCount>3</PassCount>", "<PassCount>3</PassCount>"},
      {"<password-policy>strict</password-policy>", "<password-policy>strict</password-policy>"},
      {"<Bypass>true</Bypass>", "<Bypass>true</Bypass>"},
      {"<key>F5</key>", "<key>F5</key>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
    EXPECT_EQ(scrub::scrub_outgoing(c.in), c.out) << c.in;
  }
}

// A label or a table's heading that names a code that opens nothing (an
// error's, a booking's, an order's), before the code's word or after it,
// governs no secret below it; a lock's code in the same layouts is still
// withheld.
TEST(Scrub, ALabelOrAColumnOfAThingsCodeKeepsItsValues) {
  const char* layouts[] = {"{l}\n{v}", "| {l} | Datum |\n|---|---|\n| {v} | 03.01.2027 |", "{l}\tDatum\n{v}\t03.01.2027"};
  const char* things[] = {"Error code", "Code erreur", "Code d'erreur", "Codice errore", "Código de error",
                          "Buchungscode", "Code de réservation", "Код бронирования", "Reservierungscode",
                          // Or their codes in the plural.
                          "Order codes", "Bestellcodes", "Códigos de pedido", "Коды заказов", "Codes de commande"};
  const char* values[] = {"E-4012", "PX7Q2K", "8841"};
  for (const char* layout : layouts)
    for (const char* l : things)
      for (const char* v : values) {
        std::string t = layout;
        t.replace(t.find("{l}"), 3, l);
        t.replace(t.find("{v}"), 3, v);
        EXPECT_EQ(scrub::scrub_secrets(t), t) << t;
      }
  for (const char* layout : layouts)
    for (const char* l : {"Door code", "Türcode", "Code du portail"}) {
      std::string t = layout;
      t.replace(t.find("{l}"), 3, l);
      t.replace(t.find("{v}"), 3, "8841");
      EXPECT_EQ(scrub::scrub_secrets(t).find("8841"), std::string::npos) << t;
    }
}

// A password of letters and digits said before its word, with the
// language's "is", a dash, a glued particle, an "=" or a bracket, is
// withheld in every language as English "is the password" is; a word that
// only a sentence about passwords follows stays.
TEST(Scrub, APasswordSaidBeforeItsWordInAnyLanguage) {
  const char* said[] = {"{} ist das WLAN-Passwort",      "{} est le mot de passe du wifi", "{} es la contraseña del wifi",
                        "{} é a senha do wifi",          "{} è la password del wifi",      "{} is het wifi-wachtwoord",
                        "{} — пароль от вайфая",          "{} to hasło do wifi",            "{} är lösenordet till wifi",
                        "{} on wifin salasana",          "{}是wifi密码",                   "{}がWi-Fiのパスワード",
                        "{}는 와이파이 비번",            "{} είναι ο κωδικός του wifi",    "{} je heslo k wifi",
                        "{} = wifi pw",                  "{} (router password)",           "{} <- wifi pw",
                        "ok, {} is my wifi password"};
  const char* values[] = {"fernhill_42", "pine7tree", "Slate-Heron-Lamp-41"};
  for (const char* form : said)
    for (const char* v : values) {
      std::string t = form;
      t.replace(t.find("{}"), 2, v);
      EXPECT_EQ(scrub::scrub(t).text.find(v), std::string::npos) << t;
      EXPECT_EQ(scrub::scrub_outgoing(t).find(v), std::string::npos) << t;
    }
  const char* stay[] = {"Windows11 ist das Problem mit dem Passwort", "iPhone15 — пароль не нужен",
                        "Room101 (no password needed)",               "abc123 is a terrible password",
                        "B737 ist das Flugzeug, kein Passwort",       "Step3 = change the password",
                        "Build42 (password reset flow)",              "mp4 — пароль к архиву не подходит",
                        "Seite 12 ist das Passwort-Kapitel",          "x86_64 — архитектура, пароль не тот"};
  for (const char* t : stay) EXPECT_EQ(scrub::scrub_outgoing(t), t) << t;
}

// An element or a table column named for an identity document, its words
// joined as a setting's key or after "N°", holds the person's number on
// every road; one named for an order, a date or an expiry stays whole.
TEST(Scrub, MarkupAndColumnsNamedForADocumentLoseTheirNumber) {
  const struct {
    const char* in;
    const char* number;
  } gone[] = {
      {"<PassportNumber>C4J7R2K9N</PassportNumber>", "C4J7R2K9N"},
      {"<passportNumber>75 3318842</passportNumber>", "3318842"},
      {"<sokande><Personnummer>890623-4177</Personnummer></sokande>", "890623-4177"},
      {"<tax_id>12 345 678 903</tax_id>", "678 903"},
      {"<Reisepass>C01X00T47</Reisepass>", "C01X00T47"},
      {"<cliente><nome>Ana</nome><codiceFiscale>RSSMRA85T10A562S</codiceFiscale></cliente>", "RSSMRA85T10A562S"},
      {"Nom\tN° passeport\nAnna Berg\t18AB12345", "18AB12345"},
      {"| Nome | Nº do passaporte |\n|---|---|\n| Ana Lima | FZ4471902 |", "FZ4471902"},
  };
  for (const auto& c : gone) {
    EXPECT_EQ(scrub::scrub(c.in).text.find(c.number), std::string::npos) << c.in;
    EXPECT_EQ(scrub::scrub_outgoing(c.in).find(c.number), std::string::npos) << c.in;
    EXPECT_EQ(scrub::scrub_secrets(c.in).find(c.number), std::string::npos) << c.in;
  }
  const char* stay[] = {
      "<passportExpiry>2031-05-12</passportExpiry>",
      "<orderNumber>A-4471902</orderNumber>",
      "<passportCountry>PT</passportCountry>",
      "Artikel\tN° de commande\nChaise\t18AB12345",
      "| Produit | N° de série |\n|---|---|\n| Lampe | SN4471902 |",
  };
  for (const char* t : stay) EXPECT_EQ(scrub::scrub_secrets(t), t) << t;
}

// A date, a time or both reach the model as written, in every common
// layout and on every line of a log; a phone beside one is still masked,
// and so is a long number that a date only precedes.
TEST(ScrubOutgoing, DatesAndTimesAreNoPhoneNumbers) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2027-01-03 09:00:01 started", "2027-01-03 09:00:01 started"},
      {"2027-01-03 09:00:01 started\n2027-01-03 09:00:02 stopped",
       "2027-01-03 09:00:01 started\n2027-01-03 09:00:02 stopped"},
      {"Ana, 2027-01-03 09:30: see you", "Ana, 2027-01-03 09:30: see you"},
      {"2027-01-03T09:00:01Z up", "2027-01-03T09:00:01Z up"},
      {"2027-01-03T09:00:01.123+01:00 up", "2027-01-03T09:00:01.123+01:00 up"},
      {"2027-01-03 09:00:01,123 INFO", "2027-01-03 09:00:01,123 INFO"},
      {"at 2027/01/03 09:30", "at 2027/01/03 09:30"},
      {"am 03.01.2027 09:30 Uhr", "am 03.01.2027 09:30 Uhr"},
      {"on 1/3/2027 9:30 AM", "on 1/3/2027 9:30 AM"},
      {"on 03/01/27 09:30", "on 03/01/27 09:30"},
      {"09:30 2027-01-03 back", "09:30 2027-01-03 back"},
      {"10:14 2027-01-03 09:30:00", "10:14 2027-01-03 09:30:00"},
      // A phone beside a date or a time is still a phone.
      {"2027-01-03 09:30 call +44 20 7946 0958", "2027-01-03 09:30 call [phone ending 58]"},
      {"2027-01-03 555 0132 777", "2027-01-03 [phone ending 77]"},
      {"call 555-0132-779 2027-01-03", "call [phone ending 79] 2027-01-03"},
      {"at 09:30 call 555 0132 777", "at 09:30 call [phone ending 77]"},
      {"06.12.34.56.78 is her number", "[phone ending 78] is her number"},
      // A business's number beside its opening hours stays; a person's
      // beside a time, or a customer's number on a service line, does not.
      {"Support: call +31 20 624 1187 (Mo-Fr 9:00-17:00)", "Support: call +31 20 624 1187 (Mo-Fr 9:00-17:00)"},
      {"Mum mobile 06 1234 5678, free after 18:00", "Mum mobile [phone ending 78], free after 18:00"},
      {"Hotline, Kundennummer 123456789", "Hotline, Kundennummer [long number ending 89]"},
      // A practice's number beside its postal address stays; "the
      // dentist, phone …" alone may be one's own dentist's line.
      {"Praxis Dr. Weber, Hauptstraße 12, 10115 Berlin, Tel. 030 1234567",
       "Praxis Dr. Weber, Hauptstraße 12, 10115 Berlin, Tel. 030 1234567"},
      {"Book the dentist on Friday, phone 020 7946 0958", "Book the dentist on Friday, phone [phone ending 58]"},
      // Hours on its line make a shop's number published, not a practice's.
      {"Boulangerie Roux 01 45 22 61 08, ouverte du lundi au samedi 6h30-20h",
       "Boulangerie Roux 01 45 22 61 08, ouverte du lundi au samedi 6h30-20h"},
      {"Padaria Sol 21 346 2290, aberta das 7h às 19h30", "Padaria Sol 21 346 2290, aberta das 7h às 19h30"},
      {"Zahnarzt Dr. Weber: 030 5558 2211, Mo-Fr 8:00-12:00", "Zahnarzt Dr. Weber: [phone ending 11], Mo-Fr 8:00-12:00"},
      {"dentiste Dr Caron 01 42 77 30 19, 9h-18h", "dentiste Dr Caron [phone ending 19], 9h-18h"},
      // A notice that names a one-time code and gives none asks to call
      // its sender's line; a code given, or another code's word, leaves a
      // number to call a person's.
      {"Never give anyone your OTP. Call us on 0345 734 5345", "Never give anyone your OTP. Call us on 0345 734 5345"},
      {"Nunca compartas tu código de verificación. Llame al 900 123 456",
       "Nunca compartas tu código de verificación. Llame al 900 123 456"},
      {"Ihre TAN geben wir nie telefonisch ab.\nFragen? Rufen Sie uns an: 0800 1234 567",
       "Ihre TAN geben wir nie telefonisch ab.\nFragen? Rufen Sie uns an: 0800 1234 567"},
      {"Mã OTP không bao giờ được chia sẻ, gọi 1900 545 415", "Mã OTP không bao giờ được chia sẻ, gọi 1900 545 415"},
      {"your code is 482913, call 06 12 34 56 78 if it fails",
       "your code is [REDACTED:one_time_code], call [phone ending 78] if it fails"},
      {"the door code is on the fridge, call 06 12 34 56 78", "the door code is on the fridge, call [phone ending 78]"},
      {"2027-01-03 09:00:01 id 12345678901234567", "2027-01-03 09:00:01 id [long number ending 67]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub::scrub_outgoing(c.in), c.out) << c.in;
    // Exports mask long numbers, never a date or a time.
    if (std::string_view(c.in) == c.out) {
      EXPECT_EQ(export_::mask_numbers(c.in, false), c.out) << c.in;
    }
  }
}

// What only looks like a secret stays, and a secret among ordinary values
// takes none of them with it; a look-alike's shape without its checksum or
// its context is judged as any other text.
TEST(ScrubOutgoing, LookAlikesAndTheValuesBesideASecretStay) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Server=db;Database=shop;User ID=app;Password=Hx8qLm2z;Encrypt=true;TrustServerCertificate=false",
       "Server=db;Database=shop;User ID=app;Password: [redacted];Encrypt=true;TrustServerCertificate=false"},
      {"Host=db;Port=5432;Username=app;Password=Hx8qLm2z;SSL Mode=Require",
       "Host=db;Port=5432;Username=app;Password: [redacted];SSL Mode=Require"},
      {"MARIADB_USER=nextcloud\nMARIADB_PASSWORD=Hx8qLm2z",
       "MARIADB_USER=nextcloud\nMARIADB_PASSWORD=[REDACTED:credential_assignment]"},
      // A random value beside an ordinary name is still judged alone.
      {"SESSION_X=q8Zp3Lx9Vw2Rt7Ky5Mn4Bc6Hd1Jf0Gs", "SESSION_X=[REDACTED:high_entropy]"},
      // The same shapes without a valid checksum, or outside an example.
      {"send BTC to 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3", "send BTC to [REDACTED:high_entropy]"},
      {"product key 3V66T-8DQ2J-4PXKX-YBVF2-6KRDP", "product key [REDACTED:credential_assignment]"},
      {"e.g. my card 4111-1111-1111-1111", "e.g. my card [REDACTED:card_number]"},
      {"see https://example.com/help DE89-3704-0044-0532-0130-00", "see https://example.com/help [REDACTED:account_reference]"},
      {"account 4006381333931", "account [long number ending 31]"},
      {"Konto 4006381333931: 1,29 EUR", "Konto [long number ending 31]: 1,29 EUR"},
      {"PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "PrivateKey: [redacted]"},
      // A peer's public key and a compose file's settings, in their blocks.
      {"[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = vpn.example.net:51820",
       "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = vpn.example.net:51820"},
      {"services:\n  db:\n    environment:\n      - MYSQL_DATABASE=wordpress\n      - MYSQL_USER=wordpress",
       "services:\n  db:\n    environment:\n      - MYSQL_DATABASE=wordpress\n      - MYSQL_USER=wordpress"},
      // A manual's gap for the value, in any language, stays; a value that
      // only begins like one is still judged.
      {"В примере конфигурации: password=YOUR_PASSWORD_HERE — заменить на свой",
       "В примере конфигурации: password=YOUR_PASSWORD_HERE — заменить на свой"},
      {"token: YOUR_TOKEN_HERE", "token: YOUR_TOKEN_HERE"},
      {"passwort=DEIN_PASSWORT_HIER", "passwort=DEIN_PASSWORT_HIER"},
      {"mot_de_passe: VOTRE_MOT_DE_PASSE", "mot_de_passe: VOTRE_MOT_DE_PASSE"},
      {"password=ВАШ_ПАРОЛЬ", "password=ВАШ_ПАРОЛЬ"},
      {"password: CHANGE_ME", "password: CHANGE_ME"},
      {"password=DEIN_HUND_BELLO77", "[REDACTED:credential_assignment]"},
      // A gap written as joined words, bare or in angle brackets; a
      // passphrase of joined words, or a value glued to a gap's verb, is
      // still judged.
      {"# .env.example\nAPI_TOKEN=<jouw-token-hier>\nSECRET_KEY=replace-with-your-own\nLOG_LEVEL=info",
       "# .env.example\nAPI_TOKEN=<jouw-token-hier>\nSECRET_KEY=replace-with-your-own\nLOG_LEVEL=info"},
      {"3. Set token: <paste-your-token>", "3. Set token: <paste-your-token>"},
      {"clave: <pega-tu-clave-aquí>", "clave: <pega-tu-clave-aquí>"},
      {"Passwort=hier-einfügen", "Passwort=hier-einfügen"},
      {"mot_de_passe=remplacer_par_le_votre", "mot_de_passe=remplacer_par_le_votre"},
      {"password: enter-the-dragon", "[REDACTED:credential_assignment]"},
      {"API_TOKEN=tu-casa-azul", "API_TOKEN=[REDACTED:credential_assignment]"},
      {"SECRET_KEY=replace7Xk2Lq", "SECRET_KEY: [redacted]"},
      // A key documentation marks as its example, in capitals; a password
      // that only has the word in it is still judged.
      {"export STRIPE_KEY=rk9QwErTy7UiOp2EXAMPLE", "export STRIPE_KEY=rk9QwErTy7UiOp2EXAMPLE"},
      {"Beispiel: token=A7f9Kq2LmZ0BEISPIEL", "Beispiel: token=A7f9Kq2LmZ0BEISPIEL"},
      {"mot_de_passe=Zx81qPqW_EXEMPLE", "mot_de_passe=Zx81qPqW_EXEMPLE"},
      {"password=Example2024!Harbor", "password: [redacted]"},
      // The access key id and secret a cloud's documentation prints as
      // their example; an id of the same form without the word is a key.
      {"aws_access_key_id = AKIAJ3VQ7XW2BEXAMPLE\naws_secret_access_key = Qm7bT2nLx9Vr4Kp8Zc3Hs6Wd1Fj5Gy0NEXAMPLEKEY",
       "aws_access_key_id = AKIAJ3VQ7XW2BEXAMPLE\naws_secret_access_key = Qm7bT2nLx9Vr4Kp8Zc3Hs6Wd1Fj5Gy0NEXAMPLEKEY"},
      {"aws_access_key_id = AKIAJ3VQ7XW2B5R8Q2TN", "aws_access_key_id = [REDACTED:aws_key]"},
      // An alphabet counted out in order is a manual's example key, in any
      // setting's syntax; one character out of order and it is a key.
      {"export WEATHER_API_KEY=abcdef0123456789abcdef0123456789", "export WEATHER_API_KEY=abcdef0123456789abcdef0123456789"},
      {"api_key: \"0123456789ABCDEF0123456789ABCDEF\"", "api_key: \"0123456789ABCDEF0123456789ABCDEF\""},
      {"Clé d'API : abcdefghijklmnopqrstuvwxyz012345", "Clé d'API : abcdefghijklmnopqrstuvwxyz012345"},
      {"export WEATHER_API_KEY=abcdef0123456789abcdef0123456780", "export WEATHER_API_KEY=[REDACTED:credential_assignment]"},
      {"export WEATHER_API_KEY=9f2ad81c3e7b4a6d9f2ad81c3e7b4a6d", "export WEATHER_API_KEY=[REDACTED:credential_assignment]"},
      // A colour in hexadecimal answers a question or stands beside a
      // code's word; a password of mixed case after its word still goes.
      {"Ποιο χρώμα για το εξώφυλλο;\n#D94F2A, και ο κωδικός του χαρτιού είναι PAP-5521",
       "Ποιο χρώμα για το εξώφυλλο;\n#D94F2A, και ο κωδικός του χαρτιού είναι PAP-5521"},
      {"Welche Farbe fürs Logo?\n#2E8B57, und der Code fürs Banner ist BNR-2231",
       "Welche Farbe fürs Logo?\n#2E8B57, und der Code fürs Banner ist BNR-2231"},
      {"color del código: #a1b2c3d4", "color del código: #a1b2c3d4"},
      {"Wi-Fi password: #Ab12cD", "Wi-Fi password: [redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub_outgoing(c.in), c.out) << c.in;
}

// A prompt's pieces are scrubbed each on its own: a code's word at the end
// of a note reaches neither the clock line after it nor the next note,
// while each note's own secrets still go.
TEST(ScrubOutgoing, EachPieceIsScrubbedOnItsOwn) {
  const std::string note = "[Note] Shed, 3 January\nSecurity code\n614\n\n";
  const std::string now = "NOW: Sunday 3 January 2027, 10:14 AM (UTC+00:00).\n\n";
  // Scrubbed as one text, the note's label takes the clock line's year.
  EXPECT_EQ(scrub::scrub_outgoing(note + now).find("2027"), std::string::npos);
  const std::string sent = scrub::scrub_pieces({note, now, "QUESTION: what is the code?"}).text();
  EXPECT_NE(sent.find(now), std::string::npos) << sent;
  EXPECT_TRUE(sent.starts_with("[Note] Shed, 3 January\nSecurity code\n")) << sent;
  const std::string secret = scrub::scrub_pieces({"[Note] Wifi\nmy password is Tr0ub4dor&3x\n\n", now}).text();
  EXPECT_EQ(secret.find("Tr0ub4dor"), std::string::npos) << secret;
  EXPECT_NE(secret.find(now), std::string::npos) << secret;
}

// Every road that sends text out of the app: what capture stores, what our
// own model is sent, and what another AI tool is handed under the standard
// and the full sharing level. No piece of a secret leaves by any of them,
// and ordinary lines leave whole.
TEST(SecretForms, NoRoadLetsOneOut) {
  using export_::ExportPolicy;
  const struct {
    const char* road;
    std::function<std::string(const std::string&)> out;
  } roads[] = {
      {"capture", [](const std::string& t) { return scrub::scrub(t).text; }},
      {"our model", [](const std::string& t) { return scrub::scrub_outgoing(t); }},
      {"AI tool, standard", [](const std::string& t) { return export_::apply_policy(t, ExportPolicy::standard); }},
      {"AI tool, full", [](const std::string& t) { return export_::apply_policy(t, ExportPolicy::full); }},
  };
  for (const auto& form : secret_forms::all()) {
    for (const auto& r : roads) {
      const std::string out = r.out(form.text);
      for (const auto& piece : form.pieces)
        EXPECT_FALSE(secret_forms::holds_word(out, piece)) << r.road << ": " << form.text << " -> " << out;
    }
  }
  for (const auto& line : secret_forms::ordinary())
    for (const auto& r : roads) EXPECT_EQ(r.out(line), line) << r.road;
}

}  // namespace

// The patterns whose words a text lacks are skipped: on every form and
// ordinary line, alone and all in one text, none of them would have found
// anything there, on either road.
// A code given again a few turns after the answer goes too, however many
// spans a long chat already gave (each one added may move the others).
TEST(Scrub, ACodeSentAgainInALongChatIsWithheldEachTime) {
  std::string chat;
  for (int i = 0; i < 300; ++i)
    chat += "Anna: what is the door code?\nBen: 4821\nAnna: it does not work\nBen: sorry, new one 7306\n";
  for (const std::string& out : {scrub::scrub(chat).text, scrub::scrub_outgoing(chat)}) {
    EXPECT_EQ(out.find("4821"), std::string::npos);
    EXPECT_EQ(out.find("7306"), std::string::npos);
    EXPECT_NE(out.find("Ben: sorry, new one [REDACTED:credential_assignment]"), std::string::npos);
  }
}

// A secret sent again, in pieces or spaced out so that a preview or a
// scanner passes it by, goes each time; a neighbour that only resembles it
// stays.
TEST(Scrub, ASecretSentAgainOrInPiecesGoesEachTime) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Tor-Code ist 5 8 2 6, dann Raute\nnochmal zum Mitschreiben: 5826#\nRechnung 5827 bezahlt",
       "Tor-Code ist [REDACTED:credential_assignment], dann Raute\nnochmal zum Mitschreiben: [REDACTED:credential_assignment]\n"
       "Rechnung 5827 bezahlt"},
      {"Код домофона 4 7 1 9, потом вызов\nещё раз: 4719\nкв. 4718",
       "Код домофона [REDACTED:credential_assignment], потом вызов\nещё раз: [REDACTED:credential_assignment]\nкв. 4718"},
      // The password mended by one character after a typo; a name of
      // another length stays.
      {"> mot de passe du wifi : Gr4nd!Soleil7\n> pardon, dernier caractère 8 : Gr4nd!Soleil8\nle réseau Gr4nd-Soleil",
       "> mot de passe du wifi : [REDACTED:credential_assignment]\n> pardon, dernier caractère 8 : "
       "[REDACTED:credential_assignment]\nle réseau Gr4nd-Soleil"},
      // A live key's first part on its own; a placeholder stays.
      {"primera parte: sk_live_72KfQm9\nsegunda: rk_live_4Tq81Zp\ndocs: sk_live_xxxxxxxxxx",
       "primera parte: [REDACTED:stripe_key]\nsegunda: [REDACTED:stripe_key]\ndocs: sk_live_xxxxxxxxxx"},
      {"bot → xoxp - 8814 2203 - Tz9Wq4Lm (ohne Leerzeichen)\nxoxb - see the docs",
       "bot → [REDACTED:slack_token] (ohne Leerzeichen)\nxoxb - see the docs"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub::scrub(c.in).text, c.out) << c.in;
}

TEST(Scrub, NoPatternSkippedForLackingItsWordsWouldHaveFoundAnything) {
  struct Check {
    Check() { rx::check_gates_for_tests(true); }
    ~Check() { rx::check_gates_for_tests(false); }
  } check;
  const size_t before = rx::hidden_by_gates_for_tests();
  std::string all;
  for (const auto& f : secret_forms::all()) all += f.text + "\n\n";
  for (const auto& line : secret_forms::ordinary()) all += line + "\n";
  // The ordinary lines, long enough for the text to be indexed, are
  // searched only where the words of a pattern stand, each search checked
  // against the matcher's own.
  std::string lines;
  while (lines.size() < 64 * 1024)
    for (const auto& line : secret_forms::ordinary()) lines += line + "\n";
  std::vector<std::string> texts = {all, lines, all + lines};
  for (const auto& f : secret_forms::all()) texts.push_back(f.text);
  for (const auto& line : secret_forms::ordinary()) texts.push_back(line);
  const size_t led = rx::led_searches_for_tests();
  for (const std::string& t : texts) {
    scrub::scrub(t);
    scrub::scrub_outgoing(t);
  }
  EXPECT_EQ(rx::hidden_by_gates_for_tests(), before);
  EXPECT_GT(rx::led_searches_for_tests(), led);
}

// Where the table's words begin is walked once per text while its runs
// are remembered: every place reads the same ends as a walk of its own,
// in every kind, at a word's start, inside a word and at the text's end.
TEST(Scrub, WordsWalkedOnceEndWhereAWalkOfTheirOwnEnds) {
  std::string all;
  for (const auto& f : secret_forms::all()) all += f.text + "\n\n";
  for (const auto& line : secret_forms::ordinary()) all += line + "\n";
  all += "portkod 4821 Haustürcode ovikoodi PIN-Code";
  using scrub::parts::Led;
  for (const Led led : {Led::credential, Led::credential_or_compound, Led::code}) {
    std::vector<std::vector<size_t>> alone;
    for (size_t at = 0; at <= all.size(); ++at) alone.push_back(scrub::parts::credential_word_ends(all, at, led));
    const scrub::parts::RememberRuns runs(all);
    size_t words = 0;
    for (size_t at = 0; at <= all.size(); ++at) {
      const auto ends = scrub::parts::credential_word_ends(all, at, led);
      words += !ends.empty();
      ASSERT_EQ(ends, alone[at]) << static_cast<int>(led) << " at " << at;
    }
    EXPECT_GT(words, 100u);
  }
}

// A part's name is asked for before a word only where its last word may
// end there: wherever a part's name followed by up to two words (or an
// elided article) ends a window, on every form and ordinary line and in
// the names written out, the cheap reading says it may.
// A second secret on the line of a first, named for its use with the
// suffix of the scripts written without spaces, goes; such a name on a
// line that withheld nothing, or before a value of no secret's shape,
// stays.
TEST(Scrub, ASecondSecretNamedForItsUseOnAFirstsLineGoes) {
  const std::pair<const char*, std::vector<std::string>> secrets[] = {
      {"マイナンバーカード\n暗証番号(4桁) 5831 ・署名用 Nagoya2031xy", {"5831", "Nagoya2031xy"}},
      {"暗証番号 5831 / 署名用: Nagoya2031xy", {"5831", "Nagoya2031xy"}},
      {"支付密码 583190，签名用 Wuhan2031xy", {"583190", "Wuhan2031xy"}},
  };
  for (const auto& [t, pieces] : secrets)
    for (const auto& piece : pieces) {
      EXPECT_EQ(scrub::scrub_outgoing(t).find(piece), std::string::npos) << t;
      EXPECT_EQ(scrub::scrub_secrets(t).find(piece), std::string::npos) << t;
    }
  for (const char* t : {"会議室 4821 ・業務用 Abc12345", "営業用 Nagoya2031xy"})
    EXPECT_EQ(scrub::scrub_outgoing(t), t);
  EXPECT_NE(scrub::scrub_outgoing("暗証番号 5831 ・署名用 ABC").find("ABC"), std::string::npos);
}

// A part of a password named right after its word's sign is a piece of
// the password, though the word names other things too; a word in small
// letters there says how the part is.
TEST(Scrub, APartNamedAfterAPasswordsSignIsAPieceOfIt) {
  const std::pair<const char*, const char*> secrets[] = {
      {"login for the vet portal\nuser: karen.h\npass: first half is Brezel", "Brezel"},
      {"pw: zweite Hälfte ist Keksdose", "Keksdose"},
      {"psw: segunda parte es Galleta", "Galleta"},
      {"pass: first half is Brezel, the rest I send you later", "Brezel"},
  };
  for (const auto& [t, piece] : secrets) {
    EXPECT_EQ(scrub::scrub_outgoing(t).find(piece), std::string::npos) << t;
    EXPECT_EQ(scrub::scrub_secrets(t).find(piece), std::string::npos) << t;
  }
  for (const char* t : {"pass: first half is unknown", "pass: the first half is easy to remember", "code: second half is Later"})
    EXPECT_EQ(scrub::scrub_outgoing(t), t);
}

TEST(Scrub, PartNamesAreNeverRuledOutWhereTheyEnd) {
  const rx::Regex ended = rx::Regex::must("(?i)(?<![\\p{L}\\p{M}\\p{N}])(?:" + scrub::parts::part_words_pattern() +
                                          ")\\h+(?:\\S+\\h+)?(?:\\S+\\h+|\\S*['’])?\\z");
  std::vector<std::string> texts = {
      "first half of the ", "the second half of my ", "la première partie de l'", "Teil 2 von 3 des ",
      "part 1/2 of the ", "part 123 of the ", "Teil 2 von 3 ", "die zweite\u00a0Hälfte des ", "दूसरा हिस्सा ", "the rest\tof the ", "remainder: no, the remainder ",
  };
  for (const auto& f : secret_forms::all()) texts.push_back(f.text);
  for (const auto& line : secret_forms::ordinary()) texts.push_back(line);
  size_t found = 0;
  for (const std::string& t : texts) {
    for (size_t at = 1; at <= t.size(); ++at) {
      if (at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) continue;
      size_t from = at > 64 ? at - 64 : 0;
      while (from > 0 && (static_cast<unsigned char>(t[from]) & 0xC0) == 0x80) --from;
      const std::string_view window = std::string_view(t).substr(from, at - from);
      if (!ended.search(window)) continue;
      ++found;
      EXPECT_TRUE(scrub::parts::part_words_may_end(window)) << window;
    }
  }
  EXPECT_GE(found, 9u);
  // No part's name ends before a lock's code or a question's answer.
  for (std::string_view window : {"the gate code ", "— the gate code code ", "Q: code?\nA: ", "gate, 5804 - the "})
    EXPECT_FALSE(scrub::parts::part_words_may_end(window)) << window;
}
