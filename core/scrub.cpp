#include "core/scrub.h"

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

namespace scrub {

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

struct SecretRow {
  std::string_view kind;
  int cls;
  rx::Regex re;
};

struct Patterns {
  std::vector<SecretRow> secrets;
  rx::Regex card = rx::Regex::must(R"(\b(?:\d[ -]?){13,19}\b)");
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
      R"()+(?:pass|pw))["']?(?:\h+(?:is|was))?\h*(?::=|=>|[:=])\h*("[^"\n]+"|'[^'\n]+'|(?:[!#-;=-~]|[^\s\p{P}])+))");
  // A credential as people type it in a note or a chat: "pw: hunter2",
  // "password - hunter2", "my pass is sunshine", "the password for the
  // router is x", "wifi: bluebird", "creds: ann / s3cret". Group 1 is the
  // word, group 2 what joins it to the value, group 3 the value; whether
  // the value is the secret is judged in code (spoken_secret).
  rx::Regex credential_spoken = rx::Regex::must(
      R"re((?i)(?<![A-Za-z0-9])(?<!boarding )(?<!bus )(wi-?fi\h+password|wi-?fi|password|passwd|passphrase|passcode|pwd|pass|pw|pin|mpin|creds|credentials)(?:\h+(?:for|to|of|on)\h+[^\n:=.!?;]{1,40}?)?(\h*[:=]\h*|\h+-\h*|\h*-\h+|\h+(?:is|was)\h+)("[^"\n]+"|'[^'\n]+'|\S+))re");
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
      R"re((?i)(?<![A-Za-z])(?<!zip )(?<!area )(?<!sort )(?<!postal )(?<!post )(?<!country )(?<!dial )(?<!promo )(?<!discount )(?<!coupon )(?<!error )(?<!status )(?<!exit )(?<!return )(?<!source )(?<!tax )(?<!product )code(?:\h*[:=#]|\h+is)\h*(\d{4,8})(?!\d))re");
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
  if (value.empty() || listed(kSaidAbout, value) || listed(kNotAValue, value)) return false;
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
  const bool weak = word == "pass" || (word.starts_with("wi") && word.find("password") == std::string::npos);
  const std::string sep(text::trim(m.group(text, 2)));
  const std::string_view raw = m.group(text, 3);
  const size_t after = m.groups[3]->second;
  if (sep == ":" || sep == "=") return !weak || looks_like_secret(raw) || plain_value(text, raw, after);
  if (sep == "-") return looks_like_secret(raw);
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
      while (i < m->end && text[i] != ' ' && text[i] != '-') ++i;
      if (i > g) groups.emplace_back(g, i);
      while (i < m->end && (text[i] == ' ' || text[i] == '-')) ++i;
    }
    bool found = false;
    for (size_t k = groups.size(); k > 0; --k) {
      size_t s = groups.front().first, e = groups[k - 1].second;
      std::string digits = digits_of(text.substr(s, e - s));
      if (digits.size() < 13) break;
      if (digits.size() <= 19 && luhn_valid(digits) && !overlaps(ids, s, e)) {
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
  for (const auto& m : P.credential_spoken.find_all(text)) {
    if (!spoken_secret(text, m)) continue;
    const std::string_view value = said_core(m.group(text, 3));
    const auto s = static_cast<size_t>(value.data() - text.data());
    if (marker_at(text, s) || std::find(code_starts.begin(), code_starts.end(), s) != code_starts.end()) continue;
    size_t e = s + value.size();
    // "creds: ann / s3cret": the name and the secret both go.
    const std::string_view rest = text.substr(m.groups[3]->second);
    if (auto more = P.second_value.find(rest)) {
      const std::string_view second = said_core(more->group(rest, 1));
      if (!second.empty()) e = static_cast<size_t>(second.data() - text.data()) + second.size();
    }
    if (e > s) spans.push_back({"credential_assignment", s, e, 0});
  }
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

}  // namespace scrub
