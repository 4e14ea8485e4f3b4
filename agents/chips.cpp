// Reading and writing an agent turn's chips.
#include "agents/chips.h"

#include "core/decode.h"

namespace agents {

namespace {

constexpr std::string_view kFields[] = {"label", "value"};

Result<Chip> read_fields(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, "Chip", kFields));
  Chip c;
  c.label = TRY(r.field<std::string>("label"));
  c.value = TRY(r.field<std::string>("value"));
  return c;
}

}  // namespace

Result<Chip> read_chip(const nlohmann::json& v) {
  // A longer array is refused for its length only once its first two
  // elements read, as a reader going through it in order would.
  if (v.is_array() && v.size() > 2) {
    TRY(read_fields(nlohmann::json::array({v[0], v[1]})));
    return fail("invalid length {}, expected fewer elements in array", v.size());
  }
  return read_fields(v);
}

Result<std::vector<Chip>> read_chips(const nlohmann::json& v) {
  if (!v.is_array()) return Unexpected(commands::invalid_type(v, "a sequence"));
  std::vector<Chip> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(TRY(read_chip(item)));
  return out;
}

std::optional<std::vector<Chip>> turn_chips(const nlohmann::json& turn) {
  if (!turn.is_object()) return std::nullopt;
  auto it = turn.find("chips");
  if (it == turn.end() || !it->is_array()) return std::nullopt;
  auto chips = read_chips(*it);
  if (!chips) return std::nullopt;
  return std::move(*chips);
}

Result<std::vector<Chip>> record_chips(const nlohmann::json& member) {
  if (member.is_null()) return std::vector<Chip>{};
  return read_chips(member);
}

nlohmann::ordered_json to_json(const Chip& c) { return {{"label", c.label}, {"value", c.value}}; }

}  // namespace agents
