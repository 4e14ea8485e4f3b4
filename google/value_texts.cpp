// The texts of a People API value list.
#include "google/value_texts.h"

namespace google_sync {

std::vector<std::string> value_texts(const nlohmann::json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    auto v = e.find("value");
    if (v != e.end() && v->is_string()) out.push_back(v->get<std::string>());
  }
  return out;
}

}  // namespace google_sync
