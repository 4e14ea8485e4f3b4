#pragma once
// Payment cards for the line's purchases: checked and sealed here, so the
// back end holds only the blob and a few clear facts.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "relay/line_key.h"
#include "relay/line_status.h"

namespace shell {
class App;
}

namespace line {

// What the page typed for a card; the caps in whole rupees.
struct CardForm {
  std::string number;
  std::string expiry;
  std::string cvv;
  std::string name;
  std::string address;
  int64_t cap_purchase = 0;
  int64_t cap_month = 0;
};

// The card body for the back end (blob, brand, caps in paise, currency,
// last four digits), or the first check's sentence. The expiry is checked
// against today's date in UTC from the clock.
Result<ordered_json> prepare_card(const Key& key, const CardForm& form, int64_t now_ms);

// The brand the number's leading digits name: "visa", "mastercard",
// "rupay", "amex" or "card".
std::string card_brand(std::string_view digits);

// Checks, seals and sends the card; the status after.
Result<LineStatus> add_card(shell::App& app, CardForm form);
// Removes one card by its id (hex digits and "-"); the status after.
Result<LineStatus> remove_card(shell::App& app, std::string_view id);

}  // namespace line
