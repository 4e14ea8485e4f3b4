#include "storage/placeholders_offers.h"

namespace offers {

nlohmann::ordered_json offer_to_json(const Offer& o) {
  nlohmann::ordered_json choices = nlohmann::ordered_json::array();
  for (const auto& c : o.choices) choices.push_back(c.value);
  nlohmann::ordered_json j;
  j["id"] = o.id;
  j["kind"] = o.kind;
  j["person"] = o.person ? nlohmann::ordered_json(*o.person) : nlohmann::ordered_json(nullptr);
  j["moment"] = o.moment;
  j["why"] = o.why;
  j["question"] = o.question;
  j["choices"] = std::move(choices);
  return j;
}

// placeholder: replaced by the loop engine's reader, which also checks the
// members of each choice.
std::optional<Offer> offer_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto str = [&](const char* key) -> const std::string* {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  Offer o;
  const std::string* id = str("id");
  const std::string* kind = str("kind");
  const std::string* moment = str("moment");
  const std::string* why = str("why");
  const std::string* question = str("question");
  if (!id || !kind || !moment || !why || !question) return std::nullopt;
  o.id = *id;
  o.kind = *kind;
  o.moment = *moment;
  o.why = *why;
  o.question = *question;
  if (auto it = v.find("person"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    o.person = it->get<std::string>();
  }
  auto ch = v.find("choices");
  if (ch == v.end() || !ch->is_array()) return std::nullopt;
  for (const auto& c : *ch) o.choices.push_back({nlohmann::ordered_json::parse(c.dump())});
  return o;
}

}  // namespace offers
