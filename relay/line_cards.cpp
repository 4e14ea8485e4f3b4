// Payment cards: the checks, the sealed secret record and the requests.
#include "relay/line_cards.h"

#include <cctype>
#include <ctime>

#include <openssl/crypto.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "models/backend.h"

namespace line {

namespace {

SecretText digits_of(std::string_view s) {
  SecretText out;
  out.text.reserve(s.size());
  for (char c : s)
    if (c >= '0' && c <= '9') out.text += c;
  return out;
}

bool luhn_ok(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

int prefix(std::string_view digits, size_t n) { return std::stoi(std::string(digits.substr(0, n))); }

// "MM/YY", or none when the expiry is not a month and year from now to 20
// years ahead.
std::optional<std::string> expiry_of(std::string_view typed, int64_t now_ms) {
  SecretText d = digits_of(typed);
  if (d.text.size() == 3 || d.text.size() == 5) d.text.insert(d.text.begin(), '0');
  std::string mm, yy;
  if (d.text.size() == 4) {
    mm = d.text.substr(0, 2);
    yy = d.text.substr(2, 2);
  } else if (d.text.size() == 6) {
    mm = d.text.substr(0, 2);
    yy = d.text.substr(4, 2);
  } else {
    return std::nullopt;
  }
  const int month = std::stoi(mm), year = std::stoi(yy);
  if (month < 1 || month > 12) return std::nullopt;
  const time_t secs = static_cast<time_t>(now_ms / 1000);
  std::tm utc{};
  if (!gmtime_r(&secs, &utc)) return std::nullopt;
  const int this_year = (utc.tm_year + 1900) % 100, this_month = utc.tm_mon + 1;
  if (year < this_year || year > this_year + 20) return std::nullopt;
  if (year == this_year && month < this_month) return std::nullopt;
  return mm + "/" + yy;
}

}  // namespace

std::string card_brand(std::string_view digits) {
  if (digits.size() >= 1 && digits[0] == '4') return "visa";
  if (digits.size() >= 2) {
    const int two = prefix(digits, 2);
    if (two >= 51 && two <= 55) return "mastercard";
    if (digits.size() >= 4) {
      const int four = prefix(digits, 4);
      if (four >= 2221 && four <= 2720) return "mastercard";
    }
    if (two == 60 || two == 65 || two == 81 || two == 82) return "rupay";
    if (two == 34 || two == 37) return "amex";
    if (digits.size() >= 6) {
      const int six = prefix(digits, 6);
      if (six >= 508500 && six <= 508999) return "rupay";
    }
  }
  return "card";
}

Result<ordered_json> prepare_card(const Key& key, const CardForm& form, int64_t now_ms) {
  SecretText number = digits_of(form.number);
  if (number.text.size() < 13 || number.text.size() > 19 || !luhn_ok(number.text))
    return fail("That card number does not check out; look for a typo.");
  auto exp = expiry_of(form.expiry, now_ms);
  if (!exp) return fail("The expiry should be a month and year in the future, like 08/29.");
  SecretText expiry(std::move(*exp));
  SecretText cvv = digits_of(form.cvv);
  if (cvv.text.size() != 3 && cvv.text.size() != 4) return fail("The CVV is the 3 or 4 digits on the back.");
  SecretText name(text::trim(form.name));
  if (name.text.empty()) return fail("The name on the card is needed.");
  if (form.cap_purchase < 1 || form.cap_purchase > 100'000)
    return fail("The per-purchase limit should be between ₹1 and ₹1,00,000.");
  if (form.cap_month < form.cap_purchase || form.cap_month > 1'000'000)
    return fail("The monthly limit should be at least the per-purchase limit, up to ₹10,00,000.");
  SecretText address(text::trim(form.address));

  ordered_json secret;
  secret["address"] = address.text;
  secret["cvv"] = cvv.text;
  secret["exp"] = expiry.text;
  secret["name"] = name.text;
  secret["number"] = number.text;
  std::string blob = seal(key, secret);
  for (auto& [k, v] : secret.items()) {
    auto& s = v.get_ref<std::string&>();
    OPENSSL_cleanse(s.data(), s.size());
  }

  ordered_json body;
  body["blob"] = std::move(blob);
  body["brand"] = card_brand(number.text);
  body["cap_month"] = form.cap_month * 100;
  body["cap_purchase"] = form.cap_purchase * 100;
  body["currency"] = "INR";
  body["last4"] = number.text.substr(number.text.size() - 4);
  return body;
}

Result<LineStatus> add_card(shell::App& app, CardForm form) {
  struct Wipe {
    CardForm& f;
    ~Wipe() {
      for (std::string* s : {&f.number, &f.expiry, &f.cvv, &f.name, &f.address}) OPENSSL_cleanse(s->data(), s->size());
    }
  } wipe{form};
  auto token = backend::session_token();
  if (!token) return fail("Sign in first.");
  HeldKey key;
  key.key = TRY(data_key());
  const ordered_json body = TRY(prepare_card(*key.key, form, vclock::get().now_ms()));
  auto response = TRY(request("POST", "/v1/line/card", *token, body));
  TRY(plain_check(response));
  vlog::info("line", "card added (sealed on this computer)");
  return fetch_status(app);
}

Result<LineStatus> remove_card(shell::App& app, std::string_view id) {
  auto token = backend::session_token();
  if (!token) return fail("Sign in first.");
  // An empty id would name the whole collection.
  bool ok = !id.empty();
  for (char c : id) ok = ok && (std::isxdigit(static_cast<unsigned char>(c)) || c == '-');
  if (!ok) return fail("not a card");
  auto response = TRY(request("DELETE", "/v1/line/card/" + std::string(id), *token));
  TRY(plain_check(response));
  return fetch_status(app);
}

}  // namespace line
