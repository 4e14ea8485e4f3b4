#include "commands/reading_store.h"

#include <algorithm>
#include <array>
#include <exception>

#include <nlohmann/json.hpp>

#include "capture/banners.h"
#include "capture/reading.h"
#include "commands/list_cleanup.h"
#include "core/json.h"
#include "core/person_names.h"
#include "core/text.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"

namespace notifications {

namespace {

constexpr std::array<std::string_view, 14> kChatSites = {
    "mail.google.com",       "web.whatsapp.com",   "app.slack.com",       "slack.com",
    "outlook.live.com",      "outlook.office.com", "outlook.office365.com", "teams.microsoft.com",
    "teams.live.com",        "discord.com",        "messenger.com",       "web.telegram.org",
    "linkedin.com",          "chat.google.com"};

// Runs every write even when an earlier one failed; the first failure is
// raised once all were tried, so the caller still hears of it.
class Writes {
 public:
  explicit Writes(const storage::Storage& db) : db_(db) {}
  void list(std::string_view key, const std::vector<std::string>& items) {
    attempt([&] { db_.set_string_setting(key, jsonx::dump(nlohmann::json(items))); });
  }
  void flag(std::string_view key, bool on) {
    attempt([&] { db_.set_bool_setting(key, on); });
  }
  void finish() {
    if (first_) std::rethrow_exception(first_);
  }
  template <class F>
  void attempt(F&& f) {
    try {
      f();
    } catch (const std::exception&) {
      if (!first_) first_ = std::current_exception();
    }
  }

 private:
  const storage::Storage& db_;
  std::exception_ptr first_;
};

// off_sites without the entries that are a chosen host or lie under one.
std::vector<std::string> off_without(const storage::Storage& db, const std::vector<std::string>& chosen) {
  return commands::without_listed_entries(list_setting(db, "off_sites"), chosen);
}

}  // namespace

void save_reading_choice(const storage::Storage& db, const std::vector<std::string>& apps,
                         const std::vector<std::string>& sites) {
  // Repeats are dropped before the reduction to hosts, as the page sent them.
  const std::vector<std::string> hosts = commands::hosts_of(person_names::unique_trimmed_names(sites));
  Writes w(db);
  w.list("read_apps", person_names::unique_trimmed_names(apps));
  w.list("read_sites", hosts);
  w.list("off_sites", off_without(db, hosts));
  w.flag("reading_opt_in", true);
  w.finish();
}

void save_off_sites(const storage::Storage& db, const std::vector<std::string>& offered,
                    const std::vector<std::string>& chosen) {
  std::vector<std::string> off = off_without(db, chosen);
  for (const auto& site : offered) {
    std::string host = capture::host_of(site);
    if (host.empty() || app_in_list(host, chosen)) continue;
    if (std::find(off.begin(), off.end(), host) != off.end()) continue;
    off.push_back(std::move(host));
  }
  Writes w(db);
  w.list("off_sites", off);
  w.finish();
}

void read_always(const storage::Storage& db, const std::optional<std::string>& app,
                 const std::optional<std::string>& site) {
  Writes w(db);
  if (app) {
    const std::vector<std::string> excluded = person_names::without_name(storage::excluded_apps(db), *app);
    w.attempt([&] { storage::set_excluded_apps(db, excluded); });
  }
  if (reads_all_apps(db)) {
    std::vector<std::string> apps = list_setting(db, "read_apps");
    std::vector<std::string> sites = list_setting(db, "read_sites");
    if (app) apps.push_back(*app);
    if (site) sites.push_back(*site);
    w.attempt([&] { save_reading_choice(db, apps, sites); });
  }
  w.finish();
}

bool is_chat_site(std::string_view site) {
  static const std::vector<std::string> sites(kChatSites.begin(), kChatSites.end());
  return app_in_list(site, sites);
}

}  // namespace notifications
