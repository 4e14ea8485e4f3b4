// Writing and reading next-step offers.
#include "core/offer.h"

#include "core/json.h"

namespace offers {
namespace {

using ojson = nlohmann::ordered_json;

template <class T>
ojson or_null(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// A member read into `out`: false when present with the wrong type; a
// missing member leaves `out` as it is and tells `present`.
bool read_text(const nlohmann::json& j, const char* key, std::string& out, bool* present = nullptr) {
  auto it = j.find(key);
  if (present) *present = it != j.end();
  if (it == j.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
bool read_opt_text(const nlohmann::json& j, const char* key, std::optional<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<OfferChoice> choice_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  OfferChoice c;
  bool has_label = false;
  if (!read_text(j, "label", c.label, &has_label) || !has_label) return std::nullopt;
  if (!read_opt_text(j, "ask", c.ask) || !read_opt_text(j, "open_chat", c.open_chat) ||
      !read_opt_text(j, "ready_later", c.ready_later))
    return std::nullopt;
  if (auto it = j.find("later_until"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    c.later_until = it->get<int64_t>();
  }
  if (auto it = j.find("agent"); it != j.end() && !it->is_null()) {
    dream::AgentStart a;
    bool has_text = false, has_kind = false;
    if (!it->is_object() || !read_text(*it, "text", a.text, &has_text) || !read_text(*it, "kind", a.kind, &has_kind) ||
        !has_text || !has_kind)
      return std::nullopt;
    c.agent = std::move(a);
  }
  return c;
}

}  // namespace

nlohmann::ordered_json offer_to_json(const Offer& o) {
  ojson choices = ojson::array();
  for (const auto& c : o.choices) {
    ojson cj{{"label", c.label}, {"ask", or_null(c.ask)}};
    if (c.open_chat) cj["open_chat"] = *c.open_chat;
    if (c.ready_later) cj["ready_later"] = *c.ready_later;
    if (c.later_until) cj["later_until"] = *c.later_until;
    if (c.agent) cj["agent"] = ojson{{"text", c.agent->text}, {"kind", c.agent->kind}};
    choices.push_back(std::move(cj));
  }
  return ojson{{"id", o.id},         {"kind", o.kind},         {"person", or_null(o.person)},
               {"moment", o.moment}, {"why", o.why},           {"question", o.question},
               {"choices", std::move(choices)}};
}

std::string offer_text(const Offer& offer) { return jsonx::dump(offer_to_json(offer)); }

std::optional<Offer> offer_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  Offer o;
  bool has_why = false, has_question = false;
  if (!read_text(v, "id", o.id) || !read_text(v, "kind", o.kind) || !read_text(v, "moment", o.moment) ||
      !read_opt_text(v, "person", o.person) || !read_text(v, "why", o.why, &has_why) ||
      !read_text(v, "question", o.question, &has_question) || !has_why || !has_question)
    return std::nullopt;
  auto ch = v.find("choices");
  if (ch == v.end() || !ch->is_array()) return std::nullopt;
  for (const auto& c : *ch) {
    auto choice = choice_from_json(c);
    if (!choice) return std::nullopt;
    o.choices.push_back(std::move(*choice));
  }
  return o;
}

std::optional<Offer> read_offer(std::string_view text) {
  auto j = jsonx::parse_strict(text);
  if (!j) return std::nullopt;
  return offer_from_json(*j);
}

}  // namespace offers
