#pragma once
// The brief split for the overlay: the greeting, the points and the closing
// offer of help.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace briefing_text {

struct Parts {
  std::string greeting;
  std::vector<std::string> points;
  std::string closing;
};

Parts for_speech(std::string_view text);
// {"greeting":...,"points":[...],"closing":...}
nlohmann::ordered_json to_json(const Parts& p);

}  // namespace briefing_text
