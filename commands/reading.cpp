#include "commands/reading.h"

#include <algorithm>
#include <array>
#include <optional>

#include "capture/capture.h"
#include "capture/banners.h"
#include "capture/reading.h"
#include "commands/privacy.h"
#include "commands/reading_store.h"
#include "commands/registry.h"
#include "commands/setting_pair.h"
#include "core/app_names.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/permissions.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"

namespace commands {

namespace {

using jsonx::ordered_json;

struct KnownSite {
  std::string_view host;
  std::string_view label;
};

constexpr std::array<KnownSite, 10> kKnownSites = {{
    {"mail.google.com", "Gmail"},
    {"calendar.google.com", "Google Calendar"},
    {"web.whatsapp.com", "WhatsApp Web"},
    {"app.slack.com", "Slack"},
    {"linkedin.com", "LinkedIn"},
    {"x.com", "X"},
    {"meet.google.com", "Google Meet"},
    {"zoom.us", "Zoom"},
    {"teams.microsoft.com", "Microsoft Teams"},
    {"teams.live.com", "Microsoft Teams"},
}};

// The Zoom client's process is named after Zoom's web domain.
constexpr std::string_view kZoomApp = "zoom.us";

bool has_name(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::ascii_iequal(e, name); });
}

// What the rows are marked against, read once per listing.
struct Context {
  const storage::Storage& db;
  bool chosen;
  bool read_new_sites;
  std::vector<std::string> read_apps;
  std::vector<std::string> excluded;
  std::vector<std::string> read_sites;
  std::vector<std::string> off_sites;
  std::vector<std::string> recent_hosts;
  std::vector<std::string> captured_apps;
};

void add_app(std::vector<ReadingItem>& rows, const Context& c, const std::string& raw) {
  const std::string name = text::trim(raw);
  // The system's own processes are never read, so never offered.
  if (name.empty() || capture::is_system_app(name)) return;
  if (std::any_of(rows.begin(), rows.end(), [&](const ReadingItem& r) { return text::ascii_iequal(r.id, name); }))
    return;
  ReadingItem item;
  item.id = name;
  item.label = name == kZoomApp ? "Zoom" : name;
  // An app the user never has read is not read by any other choice: it is
  // never shown as read here.
  const bool excluded = std::any_of(c.excluded.begin(), c.excluded.end(),
                                    [&](const std::string& e) { return app_names::is(name, e); });
  item.on = !excluded && (!c.chosen || has_name(c.read_apps, name));
  item.used = has_name(c.captured_apps, name);
  item.scanned = storage::is_task_source_app(c.db, name);
  if (app_names::messages_unreadable(name))
    item.note = fmt::format("Nimbo cannot read {}'s messages: its message view gives no text to assistive tools. "
                            "Its channels, topics and names are read.",
                            app_names::canonical(name).value_or(name));
  rows.push_back(std::move(item));
}

void add_site(std::vector<ReadingItem>& rows, const Context& c, std::string_view site, std::string_view label) {
  const std::string host = capture::host_of(site);
  if (host.empty()) return;
  if (guard::never_read_url(fmt::format("https://{}/", host))) return;
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  if (notifications::app_in_list(host, ids)) return;
  ReadingItem item;
  item.id = host;
  item.label = label.empty() ? host : std::string(label);
  item.used = notifications::app_in_list(host, c.recent_hosts);
  // Until a choice is made every site is read.
  item.on = !c.chosen || notifications::app_in_list(host, c.read_sites) ||
            (c.read_new_sites && !notifications::app_in_list(host, c.off_sites));
  item.scanned = notifications::is_chat_site(host);
  rows.push_back(std::move(item));
}

ordered_json item_json(const ReadingItem& i) {
  ordered_json j{{"id", i.id}, {"label", i.label}, {"on", i.on}, {"used", i.used}, {"scanned", i.scanned}};
  if (i.note) j["note"] = *i.note;
  return j;
}

}  // namespace

ReadingChoice reading_choice_body(const storage::Storage& db) {
  ReadingChoice out;
  out.chosen = notifications::reads_all_apps(db);
  out.read_new_sites = db.get_bool_setting("read_new_sites", true);
  out.read_all_apps = db.get_bool_setting("read_all_apps", false);

  Context c{db,
            out.chosen,
            out.read_new_sites,
            notifications::list_setting(db, "read_apps"),
            storage::excluded_apps(db),
            notifications::list_setting(db, "read_sites"),
            notifications::list_setting(db, "off_sites"),
            storage::recent_page_hosts(db, 12),
            {}};
  const auto share = storage::capture_share_by_app(db, 40);
  for (const auto& a : share) c.captured_apps.push_back(a.app_name);

  for (const auto& a : known_apps_body(db))
    if (!a.browser) add_app(out.apps, c, a.name);
  for (const auto& a : c.captured_apps) add_app(out.apps, c, a);
  for (const auto& a : c.read_apps) add_app(out.apps, c, a);

  for (const auto& s : kKnownSites) add_site(out.sites, c, s.host, s.label);
  for (const auto& s : c.read_sites) add_site(out.sites, c, s, "");
  for (const auto& s : c.recent_hosts) add_site(out.sites, c, s, "");
  return out;
}

ordered_json reading_choice_json(const ReadingChoice& c) {
  ordered_json apps = ordered_json::array();
  for (const auto& a : c.apps) apps.push_back(item_json(a));
  ordered_json sites = ordered_json::array();
  for (const auto& s : c.sites) sites.push_back(item_json(s));
  return ordered_json{{"chosen", c.chosen},
                      {"read_new_sites", c.read_new_sites},
                      {"read_all_apps", c.read_all_apps},
                      {"apps", std::move(apps)},
                      {"sites", std::move(sites)},
                      {"not_on_bus", capture::apps_off_bus()},
                      // Whether quitting and starting one of those again is
                      // enough, whatever started it.
                      {"restart_reads", permissions::programs_started_now_are_read()}};
}

void set_reading_choice_body(const storage::Storage& db, const std::vector<std::string>& apps,
                             const std::vector<std::string>& sites) {
  std::vector<std::string> offered;
  for (const auto& s : reading_choice_body(db).sites) offered.push_back(s.id);
  notifications::save_reading_choice(db, apps, sites);
  notifications::save_off_sites(db, offered, notifications::list_setting(db, "read_sites"));
  vlog::info("reading", "{} apps and {} websites chosen", apps.size(), sites.size());
}

ordered_json reading_now_body() {
  auto now = capture::now_watching();
  if (!now) return nullptr;
  return ordered_json{{"app", now->app},
                      {"reading", now->reading},
                      {"can_read", now->can_read},
                      {"can_always", now->can_always},
                      {"why", jsonx::or_null(now->why)}};
}

Result<void> read_this_now_body() {
  auto now = capture::now_watching();
  if (!now) return fail("nothing in front yet");
  if (!now->can_read) return fail("{} can't be read", now->app);
  // The capture loop looks the allowance up by the site of a page, else by
  // the app's name as the reading lists keep it.
  const std::string key = now->site ? *now->site : now->source_app.empty() ? now->app : now->source_app;
  reading::allow_once(key);
  vlog::info("reading", "read now: {}", now->app);
  return {};
}

Result<void> read_this_always_body(const storage::Storage& db) {
  auto now = capture::now_watching();
  if (!now) return fail("nothing in front yet");
  if (!now->can_always) return fail("{} can't be added to what Quillet reads", now->app);
  // The app and the page together: a browser the user once kept out must
  // leave the excluded list too, or the site just added is never read.
  notifications::read_always(db, now->source_app.empty() ? now->app : now->source_app, now->site);
  vlog::info("reading", "always read: {}", now->app);
  return {};
}

void register_reading(Registry& r) {
  using Storage = storage::Storage;
  auto storage = [] { return state_param<Storage>("storage"); };
  r.add(
      "reading_choice", Exec::pool,
      [](std::shared_ptr<Storage> db) { return reading_choice_json(reading_choice_body(*db)); }, storage());
  r.add(
      "set_reading_choice", Exec::pool,
      [](std::shared_ptr<Storage> db, std::vector<std::string> apps, std::vector<std::string> sites) {
        set_reading_choice_body(*db, apps, sites);
      },
      storage(), arg<std::vector<std::string>>("apps"), arg<std::vector<std::string>>("sites"));
  add_bool_setting_setter(r, "set_read_all_apps", "read_all_apps");
  add_bool_setting_setter(r, "set_read_new_sites", "read_new_sites");
  r.add("reading_now", Exec::pool, [] { return reading_now_body(); });
  r.add("read_this_now", Exec::pool, [] { return read_this_now_body(); });
  r.add(
      "read_this_always", Exec::pool, [](std::shared_ptr<Storage> db) { return read_this_always_body(*db); },
      storage());
}

}  // namespace commands
