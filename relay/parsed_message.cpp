// The strict JSON reader and writer of one parsed chat message, as it
// travels in "structure_event" payloads.
#include "relay/conversations.h"

#include <array>

#include "core/json.h"

namespace conversations {
namespace {

using json = nlohmann::json;

constexpr std::array<const char*, 7> kFields = {"sender", "direction", "text", "replying_to_me",
                                                 "thread", "ts_utc",    "reply_to_text"};

std::string type_of(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return fmt::format("string {}", jsonx::dump(v));
  if (v.is_array()) return "sequence";
  return "map";
}

Unexpected invalid(const json& v, std::string_view expected) {
  return fail("invalid type: {}, expected {}", type_of(v), expected);
}

Result<std::optional<std::string>> opt_text(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return invalid(v, "a string");
  return v.get<std::string>();
}

Result<std::string> req_text(const json& v) {
  if (!v.is_string()) return invalid(v, "a string");
  return v.get<std::string>();
}

// Field i of the record from its value.
Result<void> set_field(ParsedMessage& m, size_t i, const json& v) {
  switch (i) {
    case 0: m.sender = TRY(opt_text(v)); break;
    case 1: m.direction = TRY(req_text(v)); break;
    case 2: m.text = TRY(req_text(v)); break;
    case 3:
      if (!v.is_boolean()) return invalid(v, "a boolean");
      m.replying_to_me = v.get<bool>();
      break;
    case 4: m.thread = TRY(opt_text(v)); break;
    case 5:
      if (v.is_null()) {
        m.ts_utc.reset();
      } else if (v.is_number_integer() &&
                 (v.is_number_unsigned() ? v.get<uint64_t>() <= uint64_t(INT64_MAX) : true)) {
        m.ts_utc = v.get<int64_t>();
      } else {
        return invalid(v, "i64");
      }
      break;
    case 6: m.reply_to_text = TRY(opt_text(v)); break;
  }
  return {};
}

}  // namespace

Result<ParsedMessage> parsed_message(const json& value) {
  ParsedMessage m;
  if (value.is_array()) {
    if (value.size() != kFields.size())
      return fail("invalid length {}, expected struct ParsedMessage with 7 elements", value.size());
    for (size_t i = 0; i < kFields.size(); ++i) TRY(set_field(m, i, value[i]));
    return m;
  }
  if (!value.is_object()) return invalid(value, "struct ParsedMessage");
  bool has_direction = false, has_text = false;
  for (size_t i = 0; i < kFields.size(); ++i) {
    auto it = value.find(kFields[i]);
    if (it == value.end()) continue;
    TRY(set_field(m, i, *it));
    has_direction |= i == 1;
    has_text |= i == 2;
  }
  if (!has_direction) return fail("missing field `direction`");
  if (!has_text) return fail("missing field `text`");
  return m;
}

Result<std::vector<ParsedMessage>> parsed_messages(const json& value) {
  if (!value.is_array()) return invalid(value, "a sequence");
  std::vector<ParsedMessage> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(TRY(parsed_message(item)));
  return out;
}

nlohmann::ordered_json to_json(const ParsedMessage& m) {
  nlohmann::ordered_json j;
  j["sender"] = jsonx::or_null(m.sender);
  j["direction"] = m.direction;
  j["text"] = m.text;
  j["replying_to_me"] = m.replying_to_me;
  j["thread"] = jsonx::or_null(m.thread);
  j["ts_utc"] = jsonx::or_null(m.ts_utc);
  j["reply_to_text"] = jsonx::or_null(m.reply_to_text);
  return j;
}

}  // namespace conversations
