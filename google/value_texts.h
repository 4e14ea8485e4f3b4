#pragma once
// The texts of a People API list of {"value": ...} objects (a contact's
// addresses and numbers).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace google_sync {

// Each element's "value" when it is an object holding a JSON string;
// other elements are skipped; order kept.
std::vector<std::string> value_texts(const nlohmann::json& list);

}  // namespace google_sync
