#pragma once
// One watched number that moved overnight, as the morning brief's
// "overnight" list carries it (keys in alphabetical order).
#include <string>

#include <nlohmann/json.hpp>

namespace watches {

struct BriefingLine {
  std::string source, label, value, change;
  bool up = false;
  std::string from, url;
};

nlohmann::json to_json(const BriefingLine& line);

}  // namespace watches
