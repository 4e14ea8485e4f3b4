#pragma once
// The reply choices offered under an agent's chat turn, read from the turn
// JSON the back end sends and written for the pages.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace agents {

struct Chip {
  std::string label;
  std::string value;

  bool operator==(const Chip&) const = default;
};

// An object with "label" and "value" (other members skipped), or the array
// [label, value]; the failure is the JSON reader's message.
Result<Chip> read_chip(const nlohmann::json& v);
// An array of chips, in order; the first chip that fails fails the list.
Result<std::vector<Chip>> read_chips(const nlohmann::json& v);

// The turn list's reading of a turn's "chips": none when the member is
// missing, not an array or holds a chip that fails (the turn still reads).
std::optional<std::vector<Chip>> turn_chips(const nlohmann::json& turn);
// A whole turn record's reading of its "chips" member: null is none;
// anything but an array of chips fails the record.
Result<std::vector<Chip>> record_chips(const nlohmann::json& member);

nlohmann::ordered_json to_json(const Chip& c);

}  // namespace agents
