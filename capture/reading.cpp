#include "capture/reading.h"
#include "capture/text.h"

#include <array>
#include <mutex>

#include "capture/banners.h"
#include "core/app_names.h"
#include "core/guard.h"
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"

namespace capture {

namespace {

// The work apps read while only listed apps are watched; their Linux twins
// come through the app-name table.
constexpr std::array<std::string_view, 12> kListedApps = {
    "Mail",    "Messages",        "WhatsApp",          "Telegram", "Slack",  "Discord",
    "zoom.us", "Microsoft Teams", "Microsoft Outlook", "Notion",   "Linear", "Figma"};

}  // namespace

bool is_own_app_name(std::string_view app_name) {
  const std::string n = text::trim(app_name);
  return n.starts_with("Quillet") || n.starts_with("Vellory") || n.starts_with("Nimbo AI");
}

bool is_listed_app(std::string_view app_name) {
  return app_names::among(app_name, kListedApps).has_value() || storage::is_browser_app(app_name);
}

bool choice_allows(const storage::Storage& db, std::string_view app_name, const std::optional<std::string>& page) {
  if (storage::is_browser_app(app_name)) {
    if (!page) return false;
    if (guard::banking_url(*page) || guard::crypto_url(*page) || guard::identity_url(*page)) return false;
    if (notifications::app_in_list(*page, notifications::list_setting(db, "read_sites"))) return true;
    auto new_sites = db.get_string_setting("read_new_sites");
    if (new_sites && *new_sites != "true") return false;
    return !notifications::app_in_list(*page, notifications::list_setting(db, "off_sites"));
  }
  if (is_system_app(app_name)) return false;
  if (guard::password_app(app_name)) return false;
  if (db.get_string_setting("read_all_apps") == "true") return true;
  for (const auto& a : notifications::list_setting(db, "read_apps"))
    if (app_names::is(app_name, a)) return true;
  return false;
}

bool can_offer_reading(std::string_view app_name, const std::optional<std::string>& site_host) {
  if (is_own_app_name(app_name) || is_system_app(app_name)) return false;
  if (site_host) return !site_host->empty() && !guard::never_read_url(*site_host);
  if (storage::is_browser_app(app_name)) return false;
  return !guard::password_app(app_name);
}

Decision decide(const storage::Storage& db, std::string_view app_name, bool browser,
                const std::optional<std::string>& page) {
  Decision d;
  std::optional<std::string> host;
  if (browser && page) host = host_of(*page);
  d.source_key = host && !host->empty() ? *host : std::string(app_name);

  const bool choices = notifications::reads_all_apps(db);
  const bool not_chosen = choices && !choice_allows(db, app_name, page);
  bool excluded = false;
  for (const auto& e : storage::excluded_apps(db))
    if (app_names::is(app_name, e)) excluded = true;  // its Linux twins with it
  const bool unlisted = !choices && db.get_string_setting("observe_only_listed") == "true" && !is_listed_app(app_name);
  if (!not_chosen && !excluded && !unlisted) return d;
  if (reading::allowed_once(d.source_key)) return d;
  const bool r = can_offer_reading(app_name, browser ? host : std::nullopt);
  d.refused = true;
  if (unlisted || !r) {
    d.can_read = r;
    d.can_always = false;
  } else {
    d.can_read = true;
    d.can_always = excluded || notifications::reads_all_apps(db);
  }
  return d;
}

}  // namespace capture

namespace reading {

namespace {
std::mutex g_mu;
std::optional<std::string> g_key;
}  // namespace

void allow_once(std::string_view key) {
  std::lock_guard lock(g_mu);
  g_key = text::to_lower(key);
}

// The allowance stays for the run, so the source is read whenever it is in
// front again; only the next request replaces it.
bool allowed_once(std::string_view key) {
  std::lock_guard lock(g_mu);
  return g_key && *g_key == text::to_lower(key);
}

}  // namespace reading
