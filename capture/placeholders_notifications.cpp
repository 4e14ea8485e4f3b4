#include "capture/placeholders_notifications.h"

#include <nlohmann/json.hpp>

#include "capture/notifications_queue.h"
#include "capture/reading.h"
#include "storage/storage.h"

namespace notifications {

// placeholder: replaced by the windows-and-tray subsystem; the reading
// gates depend on it, so it already answers as that subsystem will.
bool reads_all_apps(const storage::Storage& db) {
  return db.get_string_setting("reading_opt_in") == "true" || db.get_string_setting("read_all_apps") == "true";
}

// placeholder: replaced by the windows-and-tray subsystem.
std::vector<std::string> list_setting(const storage::Storage& db, std::string_view key) {
  std::vector<std::string> out;
  auto raw = db.get_string_setting(key);
  if (!raw) return out;
  auto j = nlohmann::json::parse(*raw, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& v : j)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// placeholder: replaced by the windows-and-tray subsystem.
bool app_in_list(std::string_view address_or_app, const std::vector<std::string>& list) {
  const std::string host = capture::host_of(address_or_app);
  if (host.empty()) return false;
  for (const auto& entry : list) {
    const std::string e = capture::host_of(entry);
    if (e.empty()) continue;
    if (host == e || (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.'))
      return true;
  }
  return false;
}

// placeholder: replaced by the windows-and-tray subsystem, which also
// learns the user's names and files the messages; the embedding is queued
// already, since a stand-in on this road must not drop it.
void handle_banner(const storage::Storage& db, int64_t event_id, std::string_view, const std::optional<std::string>&,
                   std::string_view, const std::vector<capture::AnnotatedFragment>&, const std::vector<std::string>&,
                   const std::optional<std::string>&, std::optional<bool>, int64_t) {
  queue_embed(db, event_id);
}

}  // namespace notifications
