#pragma once
// The next-step offer record the offer log keeps, until the loop engine
// arrives with its own.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace offers {

// placeholder: one choice of an offer. The loop engine defines its
// members; until then a choice is kept as the JSON value it was written as.
struct OfferChoice {
  nlohmann::ordered_json value;
};

// placeholder: the loop engine's offer record, with the members the offer
// log stores.
struct Offer {
  std::string id;
  std::string kind;
  std::optional<std::string> person;
  std::string moment;
  std::string why;
  std::string question;
  std::vector<OfferChoice> choices;
};

// {"id", "kind", "person" (null when none), "moment", "why", "question",
// "choices"} in that order.
nlohmann::ordered_json offer_to_json(const Offer& offer);
// The record back from its JSON; nothing when a member is missing or of the
// wrong type.
std::optional<Offer> offer_from_json(const nlohmann::json& value);

}  // namespace offers
