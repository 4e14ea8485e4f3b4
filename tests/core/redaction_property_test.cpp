// Redaction as a property over generated text: every kind of secret the two
// passes know, in its published shape, placed among words, accents, CJK,
// emoji, line breaks, markup, web addresses and small numbers, never
// survives (neither whole nor any 8-character piece of it), is counted as
// one redaction, and text without a secret comes back unchanged. A failing
// case prints its seed; such seeds join kReplaySeeds once mended.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/scrub.h"

namespace {

using Rng = std::mt19937_64;

const std::string kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kDigits = "0123456789";
const std::string kAlnum = kUpper + "abcdefghijklmnopqrstuvwxyz" + kDigits;
const std::string kUrlSafe = kAlnum + "_-";
const std::string kHexLower = "0123456789abcdef";
const std::string kLower = "abcdefghijklmnopqrstuvwxyz";

// ASCII letters and digits as their full-width forms (U+FF01 onwards).
std::string full_width(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    const unsigned cp = 0xFF01 + static_cast<unsigned>(c - '!');
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

size_t between(Rng& rng, size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); }
template <class C>
const auto& one_of(Rng& rng, const C& c) {
  return c[between(rng, 0, std::size(c) - 1)];
}
std::string run(Rng& rng, const std::string& alphabet, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(alphabet[between(rng, 0, alphabet.size() - 1)]);
  return out;
}
std::string run(Rng& rng, const std::string& alphabet, size_t lo, size_t hi) {
  return run(rng, alphabet, between(rng, lo, hi));
}

// Digits that pass the Luhn check: the last digit is chosen to make it so.
std::string luhn_number(Rng& rng, size_t n) {
  std::string d = std::string(1, "3456"[between(rng, 0, 3)]) + run(rng, kDigits, n - 2);
  int sum = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    int v = d[d.size() - 1 - i] - '0';
    if (i % 2 == 0) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
    sum += v;
  }
  return d + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Twelve digits whose last is the Verhoeff check digit of the first eleven.
std::string verhoeff_number(Rng& rng) {
  static const int d[10][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
                                {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
                                {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
                                {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
                                {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  static const int p[8][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
                               {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
                               {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
                               {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
  static const int inv[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};
  std::string digits = std::string(1, "23456789"[between(rng, 0, 7)]) + run(rng, kDigits, 10);
  int c = 0;
  for (size_t i = 0; i < digits.size(); ++i) c = d[c][p[(i + 1) % 8][digits[digits.size() - 1 - i] - '0']];
  return digits + static_cast<char>('0' + inv[c]);
}

// An IBAN of the published shape with its mod-97 check digits.
std::string iban(Rng& rng) {
  std::string country = run(rng, kUpper, 2);
  std::string bban = run(rng, kUpper + kDigits, 4) + run(rng, kDigits, 7) + run(rng, kUpper + kDigits, 0, 12);
  std::string moved = bban + country + "00";
  int rem = 0;
  for (char ch : moved) {
    std::string part = ch >= 'A' && ch <= 'Z' ? std::to_string(ch - 'A' + 10) : std::string(1, ch);
    for (char digit : part) rem = (rem * 10 + (digit - '0')) % 97;
  }
  int check = 98 - rem;
  return country + static_cast<char>('0' + check / 10) + static_cast<char>('0' + check % 10) + bban;
}

std::string grouped(const std::string& digits, char sep) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && i % 4 == 0) out.push_back(sep);
    out.push_back(digits[i]);
  }
  return out;
}

double entropy(std::string_view s) {
  std::array<int, 256> counts{};
  for (unsigned char c : s) ++counts[c];
  double h = 0;
  for (int c : counts)
    if (c) h -= c / double(s.size()) * std::log2(c / double(s.size()));
  return h;
}

// One generated secret: the phrase as it appears in the text, the part of
// it that must not survive, and the kinds scrub may count it as (empty for
// the kinds only the outgoing pass removes).
struct Secret {
  std::string phrase;
  std::string secret;
  std::set<std::string> kinds;
};

struct Shape {
  const char* name;
  std::function<Secret(Rng&)> make;
};

Secret whole(std::string s, const char* kind) { return {s, s, {kind}}; }

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> v = {
      {"aws_key", [](Rng& r) { return whole(one_of(r, std::array{"AKIA", "ASIA"}) + run(r, kUpper + kDigits, 16), "aws_key"); }},
      {"github_token", [](Rng& r) {
         return whole("gh" + std::string(1, "pousr"[between(r, 0, 4)]) + "_" + run(r, kAlnum, 36, 44), "github_token");
       }},
      {"github_fine_grained_pat",
       [](Rng& r) { return whole("github_pat_" + run(r, kAlnum + "_", 82), "github_fine_grained_pat"); }},
      {"stripe_key", [](Rng& r) { return whole("sk_live_" + run(r, kAlnum, 24, 40), "stripe_key"); }},
      {"stripe_restricted_key",
       [](Rng& r) { return whole("rk_live_" + run(r, kAlnum, 24, 40), "stripe_restricted_key"); }},
      {"anthropic_key", [](Rng& r) { return whole("sk-ant-" + run(r, kUrlSafe, 20, 90), "anthropic_key"); }},
      {"openai_project_key",
       [](Rng& r) { return whole("sk-proj-" + run(r, kUrlSafe, 20, 90), "openai_project_key"); }},
      {"openai_key", [](Rng& r) { return whole("sk-" + run(r, kAlnum, 20, 48), "openai_key"); }},
      {"google_key", [](Rng& r) { return whole("AIza" + run(r, kUrlSafe, 35), "google_key"); }},
      {"google_oauth_secret",
       [](Rng& r) { return whole("GOCSPX-" + run(r, kUrlSafe, 20, 32), "google_oauth_secret"); }},
      {"google_oauth_token", [](Rng& r) { return whole("ya29." + run(r, kUrlSafe, 20, 80), "google_oauth_token"); }},
      {"google_refresh_token",
       [](Rng& r) { return whole("1//0" + run(r, kUrlSafe, 30, 90), "google_refresh_token"); }},
      {"gitlab_pat", [](Rng& r) { return whole("glpat-" + run(r, kUrlSafe, 20), "gitlab_pat"); }},
      {"npm_token", [](Rng& r) { return whole("npm_" + run(r, kAlnum, 36), "npm_token"); }},
      {"slack_token", [](Rng& r) {
         return whole("xox" + std::string(1, "baprs"[between(r, 0, 4)]) + "-" + run(r, kAlnum + "-", 10, 48),
                      "slack_token");
       }},
      {"sendgrid_key",
       [](Rng& r) { return whole("SG." + run(r, kUrlSafe, 22) + "." + run(r, kUrlSafe, 43), "sendgrid_key"); }},
      {"notion_key", [](Rng& r) { return whole("secret_" + run(r, kAlnum, 43), "notion_key"); }},
      {"supabase_key", [](Rng& r) { return whole("sbp_" + run(r, kAlnum, 40), "supabase_key"); }},
      {"digitalocean_token", [](Rng& r) { return whole("dop_v1_" + run(r, kHexLower, 64), "digitalocean_token"); }},
      {"huggingface_token", [](Rng& r) { return whole("hf_" + run(r, kAlnum, 34), "huggingface_token"); }},
      {"posthog_key", [](Rng& r) { return whole("phc_" + run(r, kAlnum, 43), "posthog_key"); }},
      {"dockerhub_pat", [](Rng& r) { return whole("dckr_pat_" + run(r, kUrlSafe, 27, 40), "dockerhub_pat"); }},
      {"private_key_block", [](Rng& r) {
         std::string type = one_of(r, std::array{"", "RSA ", "EC ", "OPENSSH ", "ENCRYPTED ", "DSA "});
         std::string marker = "-----BEGIN " + type + "PRIVATE KEY-----";
         return Secret{marker, marker, {"private_key_block"}};
       }},
      {"jwt", [](Rng& r) {
         return whole("eyJ" + run(r, kUrlSafe, 10, 40) + "." + run(r, kUrlSafe, 10, 80) + "." + run(r, kUrlSafe, 10, 43),
                      "jwt");
       }},
      {"auth_bearer_header", [](Rng& r) {
         std::string token = run(r, kUrlSafe + ".", 16, 60);
         return Secret{one_of(r, std::array{"Authorization: Bearer ", "authorization:bearer ", "AUTHORIZATION:  BEARER\t"}) +
                           token,
                       token,
                       {"auth_bearer_header"}};
       }},
      {"credential_assignment", [](Rng& r) {
         std::string value = run(r, kAlnum + "+/_-", 12, 40);
         std::string quote = one_of(r, std::array{"", "'", "\""});
         std::string word = one_of(r, std::array{"key", "token", "Secret", "PASSWORD", "api_key", "apikey",
                                                 "access_token", "client_secret"});
         return Secret{word + one_of(r, std::array{"=", ": ", " = ", ":"}) + quote + value + quote, value,
                       {"credential_assignment"}};
       }},
      {"ssn", [](Rng& r) {
         return whole(run(r, kDigits, 3) + "-" + run(r, kDigits, 2) + "-" + run(r, kDigits, 4), "ssn");
       }},
      {"card_number", [](Rng& r) {
         std::string digits = luhn_number(r, between(r, 13, 19));
         std::string shown = digits.size() == 16 && between(r, 0, 1) ? grouped(digits, " -"[between(r, 0, 1)]) : digits;
         return whole(shown, "card_number");
       }},
      {"aadhaar_number", [](Rng& r) {
         std::string n = verhoeff_number(r);
         std::string shown = between(r, 0, 1) ? grouped(n, " -"[between(r, 0, 1)]) : n;
         return Secret{one_of(r, std::array{"Aadhaar ", "aadhar no. ", "UIDAI number: ", "UID no "}) + shown, shown,
                       {"aadhaar_number"}};
       }},
      {"one_time_code", [](Rng& r) {
         std::string code = run(r, kDigits, 4, 8);
         return Secret{one_of(r, std::array{"Your verification code is ", "OTP: ", "passcode ", "Use login code ",
                                            "your pin ", "2FA code "}) +
                           code,
                       code,
                       {"one_time_code"}};
       }},
      {"account_reference", [](Rng& r) {
         std::string n = between(r, 0, 3) ? run(r, kDigits, 9, 12) : "XXXX" + run(r, kDigits, 3, 6);
         return Secret{one_of(r, std::array{"Account number ", "a/c no ", "Customer ID: ", "policy number "}) + n, n,
                       {"account_reference"}};
       }},
      {"high_entropy", [](Rng& r) {
         std::string s;
         do s = run(r, kAlnum + "+/", 24, 64);
         while (entropy(s) < 4.0);
         return whole(s, "high_entropy");
       }},
      {"credential_value", [](Rng& r) {
         std::string value = run(r, kAlnum, 4) + one_of(r, std::array{"!", "#", "%", "&", "*", "?"}) + run(r, kAlnum, 4, 10);
         std::string word = one_of(r, std::array{"password", "Passwd", "pwd", "PIN", "mpin", "cvv", "api key",
                                                 "secret key", "access token", "refresh token", "auth token",
                                                 "client secret", "private key"});
         return Secret{word + one_of(r, std::array{": ", " is: ", "=", " was = "}) + value, value,
                       {"credential_assignment"}};
       }},
      {"credential_said", [](Rng& r) {
         // A value someone typed or said after "is" or "was": it has a digit.
         std::string value = run(r, kAlnum, 2, 6) + run(r, kDigits, 1, 2) + run(r, kAlnum + "&#!", 1, 8);
         std::string word = one_of(r, std::array{"password", "My password", "PIN", "passcode", "passphrase",
                                                 "the secret", "Token", "api key"});
         return Secret{word + one_of(r, std::array{" is ", " was ", " IS "}) + value, value,
                       {"credential_assignment"}};
       }},
      {"credential_key", [](Rng& r) {
         // A setting whose key ends in a credential word, with a short value.
         std::string key = one_of(r, std::array{"DB_PASSWORD", "smtp.pass", "app-token", "mainDbPassword", "AWS_SECRET",
                                                "client_Secret", "SMTP_PASS", "apiToken"});
         std::string value = run(r, kAlnum, 5, 11);
         std::string quote = one_of(r, std::array{"", "'", "\""});
         return Secret{key + one_of(r, std::array{"=", ": ", " = "}) + quote + value + quote, value,
                       {"credential_assignment"}};
       }},
      {"email_wide", [](Rng& r) {
         // An address with a full-width or small at sign, the whole of it
         // full-width as some input methods type it.
         std::string local = run(r, kLower, 3, 10), domain = run(r, kLower, 3, 10);
         std::string tld = one_of(r, std::array{"org", "com", "co.uk", "io"});
         std::string at = one_of(r, std::array{"＠", "﹫", " ＠ "});
         std::string address = local + at + domain + "." + tld;
         if (between(r, 0, 2) == 0) address = full_width(local) + "＠" + full_width(domain) + "．" + full_width("com");
         return Secret{address, address, {}};
       }},
      {"email_spelled", [](Rng& r) {
         std::string local = run(r, kLower, 5, 10), domain = run(r, kLower + kDigits, 5, 10);
         std::string at = one_of(r, std::array{" at ", " AT ", "[at]", " (at) "});
         std::string dot = one_of(r, std::array{" dot ", " DOT ", "[dot]", " (dot) "});
         std::string tld = between(r, 0, 3) ? std::string(one_of(r, std::array{"org", "com", "io", "net"}))
                                            : "co" + dot + "uk";
         std::string address = local + at + domain + dot + tld;
         return Secret{address, address, {}};
       }},
      {"iban", [](Rng& r) {
         // Compact, or printed in groups of four.
         std::string s = iban(r);
         if (between(r, 0, 1)) s = grouped(s, " -"[between(r, 0, 1)]);
         return Secret{s, s, {"account_reference"}};
       }},
      // Removed by the outgoing pass only.
      {"hex32", [](Rng& r) { std::string s = run(r, "0123456789ABCDEF", 32, 47); return Secret{s, s, {}}; }},
      {"pan_number", [](Rng& r) {
         std::string s = run(r, kUpper, 5) + run(r, kDigits, 4) + run(r, kUpper, 1);
         return Secret{s, s, {}};
       }},
  };
  return v;
}

// Text around a secret. The numbers are short and never next to each
// other or to a secret, so the filler alone never looks like a code.
std::string filler(Rng& rng, size_t words) {
  static const std::array<const char*, 48> kPieces = {
      "the", "meeting", "notes", "Friday", "invoice", "Martin", "draft", "review", "budget", "thanks",
      "café", "naïve", "Zürich", "São Paulo", "résumé", "Ångström", "jalapeño", "Œuvre",
      "会議", "東京", "資料を確認", "我们明天见", "회의록", "ありがとう",
      "🙂", "🎉", "👩‍💻", "🇮🇳", "❤️",
      "<p>", "</p>", "<b>", "</b>", "<br/>", "&amp;", "**", "`", "<a href=\"https://example.org/a/b\">", "</a>",
      "https://example.com/docs/page", "http://intranet.local/wiki/Home", "https://example.org/search?q=notes",
      "7", "42", "3.5", "12:30", "v2", "#9"};
  static const std::array<const char*, 5> kGaps = {" ", " ", "\n", ", ", "\r\n"};
  std::string out;
  bool last_number = true;
  for (size_t i = 0; i < words; ++i) {
    std::string_view w = one_of(rng, kPieces);
    bool number = std::isdigit(static_cast<unsigned char>(w.back())) != 0;
    if (number && last_number) w = "notes";
    if (!out.empty()) out += one_of(rng, kGaps);
    out += w;
    last_number = number && w != "notes";
  }
  return out;
}

// What stands between the filler and a secret: never a word character.
const std::array<std::pair<const char*, const char*>, 9> kSeparators = {{
    {" ", " "}, {"\n", "\n"}, {" (", ") "}, {" \"", "\" "}, {" <b>", "</b> "}, {"：", "。"}, {"「", "」"},
    {"\t", "\t"}, {"\n\n", " "}}};

// A whole case from one seed: the text, its secret and the filler alone.
struct Case {
  std::string text;
  Secret secret;
  std::string shape;
};

Case make_case(uint64_t seed) {
  Rng rng(seed);
  const Shape& shape = one_of(rng, shapes());
  Secret s = shape.make(rng);
  auto [open, close] = one_of(rng, kSeparators);
  std::string left = filler(rng, between(rng, 0, 8));
  std::string right = filler(rng, between(rng, 0, 8));
  // A number right after "invoice" is the invoice's number, which stays
  // readable: the filler never names the secret that follows it.
  if (left.ends_with("invoice")) left += " paid";
  // A web address runs to the next white space, and a random-looking run
  // inside one is the address's own: such a run is set apart by a space.
  std::string gap = open;
  if (std::string_view(shape.name) == "high_entropy" && gap.find_first_of(" \t\n") == std::string::npos)
    gap = " " + gap;
  return {left + gap + s.phrase + close + right, s, shape.name};
}

// The first piece of `secret` (the whole of it, then every 8-character
// window) that `out` still holds.
std::optional<std::string> survivor(const std::string& out, const std::string& secret) {
  if (out.find(secret) != std::string::npos) return secret;
  for (size_t i = 0; i + 8 <= secret.size(); ++i) {
    std::string piece = secret.substr(i, 8);
    if (out.find(piece) != std::string::npos) return piece;
  }
  return std::nullopt;
}

// Seeds that once failed, replayed first: tokens ending in a hyphen, kept
// whole or counted as random text (42108, 42758, 43639, 66415, 24847,
// 29199), and random runs glued to a web address (26192, 27144).
constexpr uint64_t kReplaySeeds[] = {42108, 42758, 43639, 66415, 24847, 29199, 26192, 27144};
constexpr uint64_t kFirstSeed = 0x5eed;
constexpr int kCases = 20000;

std::vector<uint64_t> seeds() {
  std::vector<uint64_t> out(std::begin(kReplaySeeds), std::end(kReplaySeeds));
  for (int i = 0; i < kCases; ++i) out.push_back(kFirstSeed + i);
  return out;
}

TEST(RedactionProperty, NoGeneratedSecretSurvivesAndEachIsCounted) {
  std::set<std::string> seen_shapes;
  int failures = 0;
  for (uint64_t seed : seeds()) {
    Case c = make_case(seed);
    seen_shapes.insert(c.shape);
    auto report = [&](const std::string& what) {
      if (++failures <= 20) ADD_FAILURE() << "seed " << seed << " (" << c.shape << "): " << what << "\n  text: " << c.text;
    };
    scrub::Redacted stored = scrub::scrub(c.text);
    std::string outgoing = scrub::scrub_outgoing(c.text);
    if (!c.secret.kinds.empty()) {
      if (auto left = survivor(stored.text, c.secret.secret))
        report("scrub kept \"" + *left + "\": " + stored.text);
      if (stored.kinds.size() != 1 || !c.secret.kinds.contains(stored.kinds[0])) {
        std::string kinds;
        for (const auto& k : stored.kinds) kinds += k + " ";
        report("scrub counted [" + kinds + "]");
      }
    }
    if (auto left = survivor(outgoing, c.secret.secret)) report("scrub_outgoing kept \"" + *left + "\": " + outgoing);
  }
  EXPECT_EQ(seen_shapes.size(), shapes().size()) << "some shapes were never generated";
  EXPECT_EQ(failures, 0);
}

TEST(RedactionProperty, TextWithoutASecretComesBackUnchanged) {
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + 3000; ++seed) {
    Rng rng(seed);
    std::string text = filler(rng, between(rng, 1, 24));
    scrub::Redacted stored = scrub::scrub(text);
    ASSERT_EQ(stored.text, text) << "seed " << seed;
    ASSERT_TRUE(stored.kinds.empty()) << "seed " << seed;
    ASSERT_EQ(scrub::scrub_outgoing(text), text) << "seed " << seed;
  }
}

}  // namespace
