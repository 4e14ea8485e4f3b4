// The clips watch's record of clips already told about.
#include "writing/clips_known.h"

#include <algorithm>

#include "core/json.h"
#include "storage/storage.h"

namespace clips_watch {

std::mutex KNOWN_LOCK;

namespace {

constexpr const char* kSetting = "edits_clips_known";

std::optional<std::vector<std::string>> texts(const nlohmann::json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool add_once(std::vector<std::string>& list, const std::string& entry) {
  if (std::find(list.begin(), list.end(), entry) != list.end()) return false;
  list.push_back(entry);
  return true;
}

}  // namespace

std::string known_json(const Known& known) {
  nlohmann::ordered_json out;
  out["folders"] = known.folders;
  out["loose"] = known.loose;
  return jsonx::dump(out);
}

std::optional<Known> read_known(std::string_view text) {
  auto v = jsonx::parse_strict(text);
  if (!v || !v->is_object() || !v->contains("folders") || !v->contains("loose")) return std::nullopt;
  auto folders = texts((*v)["folders"]);
  auto loose = texts((*v)["loose"]);
  if (!folders || !loose) return std::nullopt;
  return Known{std::move(*folders), std::move(*loose)};
}

std::optional<Known> load_known(const storage::Storage& db) {
  auto saved = db.get_string_setting(kSetting);
  if (!saved) return std::nullopt;
  return read_known(*saved);
}

void save_known(const storage::Storage& db, const Known& known) { db.set_string_setting(kSetting, known_json(known)); }

bool add_to(Known& known, const Set& set) {
  if (!set.folder.empty()) return add_once(known.folders, set.folder);
  bool changed = false;
  for (const auto& name : set.names) changed = add_once(known.loose, name) || changed;
  return changed;
}

void remember(const storage::Storage& db, const Set& set) {
  std::lock_guard lock(KNOWN_LOCK);
  auto known = load_known(db);
  if (!known) return;
  if (add_to(*known, set)) save_known(db, *known);
}

}  // namespace clips_watch
