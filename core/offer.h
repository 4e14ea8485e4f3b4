#pragma once
// A next-step offer as the offer log keeps it and the pages receive it: a
// reason, one question and its buttons.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dream {

// An agent a button starts for the user.
struct AgentStart {
  std::string text;
  std::string kind;
};

}  // namespace dream

namespace offers {

struct OfferChoice {
  std::string label;
  std::optional<std::string> ask;
  std::optional<std::string> open_chat;
  std::optional<std::string> ready_later;
  std::optional<int64_t> later_until;
  std::optional<dream::AgentStart> agent;
};

struct Offer {
  std::string id;
  std::string kind;
  std::optional<std::string> person;
  std::string moment;
  std::string why;
  std::string question;
  std::vector<OfferChoice> choices;
};

// Keys in their fixed order; person and a choice's ask always written (null
// when absent), the other choice keys only when present.
nlohmann::ordered_json offer_to_json(const Offer& offer);
// The same as compact text.
std::string offer_text(const Offer& offer);
// Keys in any order, unknown keys ignored; nothing when why, question,
// choices or a choice's label is missing, or a value has the wrong type.
std::optional<Offer> offer_from_json(const nlohmann::json& value);
// The strict read of stored text: also nothing for a key given twice.
std::optional<Offer> read_offer(std::string_view text);

}  // namespace offers
