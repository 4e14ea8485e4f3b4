#pragma once
// The functions the voice conversation offers its model: the voice tools of
// its own, then the shared tools in the voice function form.
#include <vector>

#include <nlohmann/json.hpp>

namespace agent {

// {name, description, parameters} entries: the 37 voice tools, then every
// shared tool but type_saved_note with shortened descriptions. A new list
// for each call; reads no setting and no clock.
std::vector<nlohmann::json> voice_tools();

}  // namespace agent
