// The access summary the line's agent reads.
#include "models/features_access.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "models/features.h"

namespace features {

namespace {
std::mutex g_access_mutex;
AccessHooks& access_slot() {
  static AccessHooks h;
  return h;
}

struct GoogleApp {
  std::string_view id;
  std::string_view shown;
};
constexpr GoogleApp kGoogleApps[] = {{"gmail", "Gmail"}, {"calendar", "Calendar"}, {"contacts", "Contacts"}, {"drive", "Drive"}};
}  // namespace

void set_access_hooks(AccessHooks hooks) {
  std::lock_guard lock(g_access_mutex);
  access_slot() = std::move(hooks);
}

std::string google_sentence(const storage::Storage& store, const std::optional<GoogleLink>& link) {
  if (!link)
    return "Google: not connected on this computer. Their mail, calendar, contacts and Drive are only in memory, as "
           "far as Quillet saw them on screen.";
  if (!enabled(store, "google_apps"))
    return "Google: not switched on for this person. Their mail, calendar, contacts and Drive are only in memory.";
  std::string apps;
  for (const auto& app : kGoogleApps) {
    if (std::find(link->apps.begin(), link->apps.end(), app.id) == link->apps.end()) continue;
    if (!apps.empty()) apps += ", ";
    apps += app.shown;
  }
  if (apps.empty()) apps = "no apps allowed";
  return "Google: connected as " + link->email + " (" + apps +
         "), read live with the google tool. Any other Google account is not connected here; in the browser it may "
         "be signed in (authuser).";
}

std::string access_summary(const storage::Storage& store) {
  AccessHooks h;
  {
    std::lock_guard lock(g_access_mutex);
    h = access_slot();
  }
  std::string out = google_sentence(store, h.google ? h.google() : std::nullopt);
  for (const auto* part : {&h.coding, &h.editor, &h.connectors}) {
    if (!*part) continue;
    std::string sentence = (*part)(store);
    if (sentence.empty()) continue;
    out += ' ';
    out += sentence;
  }
  return out;
}

}  // namespace features
