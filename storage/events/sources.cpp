// Where captured text came from: browsers, web applications by address,
// site words in titles, and the summaries of the most read apps and sites.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/app_names.h"
#include "core/capture_rules.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/events/rows.h"
#include "storage/privacy/privacy.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

constexpr std::array<std::string_view, 13> kSystemNames = {
    "Finder",        "System Settings",     "System Preferences", "loginwindow", "Dock",
    "Spotlight",     "Control Center",      "Notification Center", "ScreenSaverEngine", "Quillet",
    "Quillet Staging", "Nimbo",             "Vellory AI"};

constexpr const char* kStopLabels[] = {"com", "bing", "yahoo", "google", "github", "duckduckgo"};

constexpr int64_t kSuggestionWindowMs = 1'209'600'000;  // 14 days
constexpr int64_t kRecentHostsWindowMs = 2'592'000'000;  // 30 days

// The text after the first "://" (all of it without one), cut before the
// first of `stops`.
std::string_view host_part(std::string_view url, std::string_view stops) {
  if (auto at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
  return url.substr(0, url.find_first_of(stops));
}

bool is_ip_address(const std::string& host) {
  if (!host.empty() && host.front() == '[') return true;  // bracketed IPv6
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool is_char_boundary(std::string_view s, size_t at) {
  return at == 0 || at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

struct HostPages {
  int64_t count = 0;
  int64_t latest = 0;
  std::vector<std::string> titles;
};

}  // namespace

bool title_matches_sites(std::string_view title, const std::vector<std::string>& sites) {
  if (sites.empty()) return false;
  std::string lower = text::to_lower(title);
  for (const auto& s : sites)
    if (lower.find(text::to_lower(s)) != std::string::npos) return true;
  return false;
}

bool conversation_matches_app(std::optional<std::string_view> wanted_site, std::string_view wanted_app_lower,
                              std::optional<std::string_view> page_url, std::optional<std::string_view> title,
                              std::string_view app_name) {
  std::optional<std::string> site;
  if (page_url) site = web_app_name(*page_url);
  if (!site) site = conversations::messaging_app_name(title.value_or(""));
  if (wanted_site) return site && *site == *wanted_site;
  if (site) return false;
  return text::to_lower(app_name) == wanted_app_lower;
}

nlohmann::ordered_json source_suggestions_json(const SourceSuggestionLists& lists) {
  auto list = [](const std::vector<SourceSuggestion>& v) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& s : v) {
      nlohmann::ordered_json j;
      j["name"] = s.name;
      j["host"] = jsonx::or_null(s.host);
      j["captures"] = s.captures;
      j["last_seen"] = s.last_seen;
      arr.push_back(std::move(j));
    }
    return arr;
  };
  nlohmann::ordered_json j;
  j["apps"] = list(lists.apps);
  j["sites"] = list(lists.sites);
  return j;
}

SourceSuggestionLists source_suggestions(const Storage& store, int64_t now) {
  int64_t since = now - kSuggestionWindowMs;
  auto excluded = excluded_apps(store);
  SourceSuggestionLists out;
  struct Page {
    std::string url, title;
    int64_t ts;
  };
  std::vector<Page> pages;
  {
    auto guard = db_lock::lock(store.db());
    if (auto st = sql::prepare(guard.conn(),
                               "SELECT app_name, COUNT(*) AS n, MAX(ts_utc) FROM events "
                               "WHERE ts_utc > ?1 AND app_name IS NOT NULL AND app_name != '' "
                               "GROUP BY app_name ORDER BY n DESC LIMIT 60")) {
      st->bind(1, since);
      while (st->step() == SQLITE_ROW) {
        auto name = text_col(*st, 0);
        auto n = int_col(*st, 1);
        auto last = int_col(*st, 2);
        if (name && n && last) out.apps.push_back({std::move(*name), std::nullopt, *n, *last});
      }
    }
    if (auto st = sql::prepare(guard.conn(),
                               "SELECT page_url, COALESCE(window_title, ''), ts_utc FROM events "
                               "WHERE ts_utc > ?1 AND page_url IS NOT NULL AND page_url != '' "
                               "ORDER BY ts_utc DESC LIMIT 20000")) {
      st->bind(1, since);
      while (st->step() == SQLITE_ROW) {
        auto url = text_col(*st, 0);
        auto title = text_col(*st, 1);
        auto ts = int_col(*st, 2);
        if (url && title && ts) pages.push_back({std::move(*url), std::move(*title), *ts});
      }
    }
  }

  std::erase_if(out.apps, [&](const SourceSuggestion& s) {
    if (is_browser_app(s.name)) return true;
    if (app_names::among(s.name, kSystemNames)) return true;
    for (const auto& ex : excluded)
      if (text::ascii_iequal(s.name, ex)) return true;
    return false;
  });
  if (out.apps.size() > 12) out.apps.resize(12);

  std::unordered_map<std::string, HostPages> hosts;
  for (const auto& p : pages) {
    if (!p.url.starts_with("http") || p.url.find("://") == std::string::npos) continue;
    std::string host = text::to_lower(host_part(p.url, "/?:#"));
    if (host.empty() || host == "localhost" || is_ip_address(host)) continue;
    auto& h = hosts[host];
    ++h.count;
    h.latest = std::max(h.latest, p.ts);
    if (h.titles.size() < 30 && !text::trim(p.title).empty()) h.titles.push_back(p.title);
  }

  for (const auto& [host, h] : hosts) {
    std::string name;
    if (auto app = web_app_name("https://" + host + "/")) {
      if (text::char_count(*app) < 2) continue;  // X's one-letter name
      name = *app;
    } else {
      std::vector<std::string_view> parts;
      for (std::string_view rest = host;;) {
        auto dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
      }
      if (parts.size() < 2) continue;
      std::string label(parts[parts.size() - 2]);
      if (text::char_count(label) < 3 || h.titles.empty()) continue;
      if (std::find(std::begin(kStopLabels), std::end(kStopLabels), label) != std::end(kStopLabels)) continue;
      size_t naming = 0;
      for (const auto& t : h.titles)
        if (text::to_lower(t).find(label) != std::string::npos) ++naming;
      if (naming * 3 < h.titles.size()) continue;
      for (const auto& t : h.titles) {
        size_t at = text::to_lower(t).find(label);
        if (at == std::string::npos || at + label.size() > t.size()) continue;
        if (!is_char_boundary(t, at) || !is_char_boundary(t, at + label.size())) continue;
        name = t.substr(at, label.size());
        break;
      }
      if (name.empty()) continue;
    }
    auto same = std::find_if(out.sites.begin(), out.sites.end(),
                             [&](const SourceSuggestion& s) { return text::ascii_iequal(s.name, name); });
    if (same != out.sites.end()) {
      same->captures += h.count;
      same->last_seen = std::max(same->last_seen, h.latest);
    } else {
      out.sites.push_back({name, host, h.count, h.latest});
    }
  }
  std::stable_sort(out.sites.begin(), out.sites.end(),
                   [](const SourceSuggestion& a, const SourceSuggestion& b) { return a.captures > b.captures; });
  if (out.sites.size() > 12) out.sites.resize(12);
  return out;
}

std::vector<std::string> recent_page_hosts(const Storage& store, int64_t n) {
  int64_t since = vclock::get().now_ms() - kRecentHostsWindowMs;
  std::map<std::string, int64_t> counts;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT page_url FROM events WHERE page_url IS NOT NULL AND ts_utc >= ?1");
  if (!st) return {};
  st->bind(1, since);
  while (st->step() == SQLITE_ROW) {
    auto url = text_col(*st, 0);
    if (!url) continue;
    std::string host = capture::host_of(*url);
    if (!host.empty()) ++counts[host];
  }
  std::vector<std::pair<std::string, int64_t>> sorted(counts.begin(), counts.end());
  // The map gives ascending hosts; a stable sort by count keeps them so.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (size_t i = 0; i < sorted.size() && static_cast<int64_t>(i) < n; ++i) out.push_back(sorted[i].first);
  return out;
}

}  // namespace storage
