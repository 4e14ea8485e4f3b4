// The excluded-apps lists, kept as settings: the apps never read, and when
// each was excluded.
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "storage/events/events.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"

namespace storage {
namespace {
using json = nlohmann::json;
}  // namespace

std::vector<std::string> excluded_apps(const Storage& store) {
  std::vector<std::string> out;
  std::string stored = store.get_string_setting("excluded_apps").value_or("[]");
  json j = json::parse(stored, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& v : j) {
    if (!v.is_string()) return {};
    out.push_back(clean_app_name(v.get<std::string>()));
  }
  return out;
}

void set_excluded_apps(const Storage& store, const std::vector<std::string>& apps) {
  json j = json::array();
  for (const auto& a : apps) {
    auto t = text::trim(a);
    if (!t.empty()) j.push_back(std::move(t));
  }
  store.set_string_setting("excluded_apps", j.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::map<std::string, int64_t> excluded_since(const Storage& store) {
  std::map<std::string, int64_t> out;
  std::string stored = store.get_string_setting("excluded_apps_since").value_or("{}");
  json j = json::parse(stored, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [name, v] : j.items()) {
    if (!v.is_number_integer()) return {};
    out[name] = v.get<int64_t>();
  }
  return out;
}

void set_excluded_since(const Storage& store, const std::map<std::string, int64_t>& since) {
  json j = json::object();
  for (const auto& [name, at] : since) j[name] = at;
  store.set_string_setting("excluded_apps_since", j.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace storage
