// The banner watcher's rules: reading one Notify call as a banner, the
// messaging apps, the sender and thread of a banner, the reading choice,
// and filing a new banner as a "notification" event.
#include "capture/banners.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/capture_log.h"
#include "capture/notifications_queue.h"
#include "capture/text.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/capture_rules.h"
#include "core/content_hash.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "platform/notify_monitor.h"
#include "relay/conversations.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/mail/mail.h"
#include "storage/storage.h"

namespace notifications {
namespace {

constexpr size_t kSeenMax = 64;
constexpr int64_t kSeenMs = 120'000;

// Tags apps put in a body (the notification spec's markup) and entities.
std::string strip_markup(std::string_view s) {
  static constexpr std::string_view kTags[] = {"b", "i", "u", "a", "img"};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '<') {
      size_t close = s.find('>', i);
      if (close != std::string_view::npos) {
        std::string_view inner = s.substr(i + 1, close - i - 1);
        if (inner.starts_with('/')) inner.remove_prefix(1);
        std::string name = text::to_lower(inner.substr(0, inner.find_first_of(" \t\n/")));
        if (std::find(std::begin(kTags), std::end(kTags), name) != std::end(kTags)) {
          i = close + 1;
          continue;
        }
      }
    } else if (s[i] == '&') {
      static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}};
      bool done = false;
      for (const auto& [from, to] : kEntities)
        if (s.substr(i).starts_with(from)) {
          out += to;
          i += from.size();
          done = true;
          break;
        }
      if (done) continue;
    }
    out += s[i++];
  }
  return out;
}

bool is_bare_host(std::string_view line) {
  const std::string t = text::trim(line);
  if (t.empty() || t.find('.') == std::string::npos || t.front() == '.' || t.back() == '.') return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// The web client of a display name, as the reading choice stores it.
std::optional<std::string_view> web_client(std::string_view display_name) {
  static constexpr std::pair<std::string_view, std::string_view> kHosts[] = {
      {"whatsapp", "web.whatsapp.com"}, {"slack", "app.slack.com"},         {"teams", "teams.microsoft.com"},
      {"microsoft teams", "teams.microsoft.com"}, {"discord", "discord.com"}, {"telegram", "web.telegram.org"},
      {"linkedin", "linkedin.com"},      {"messenger", "messenger.com"},    {"mail", "mail.google.com"},
      {"gmail", "mail.google.com"},      {"x", "x.com"}};
  const std::string name = text::to_lower(display_name);
  for (const auto& [n, host] : kHosts)
    if (name == n) return host;
  return std::nullopt;
}

bool ascii_same(std::string_view a, std::string_view b) { return text::ascii_iequal(a, b); }

}  // namespace

Banner banner_from_notify(std::string_view app_name, std::string_view summary, std::string_view body_in,
                          std::string_view desktop_entry) {
  Banner b;
  b.app = std::string(app_name.empty() ? desktop_entry : app_name);
  b.title = std::string(summary);
  std::string body = std::string(body_in);
  if (storage::is_browser_app(b.app)) {
    const size_t nl = body.find('\n');
    if (nl != std::string::npos && is_bare_host(body.substr(0, nl))) {
      b.subtitle = text::trim(body.substr(0, nl));
      body = body.substr(nl + 1);
    }
  }
  b.body = strip_markup(body);
  b.subtitle = strip_markup(b.subtitle);
  b.has_body_part = !b.body.empty();
  b.key = capture::content_hash(fmt::format("{}|{}|{}|{}", b.app, b.title, b.subtitle, b.body));
  return b;
}

std::optional<std::string> messaging_app(std::string_view text_in) {
  struct Row {
    std::vector<std::string_view> needles;
    std::string_view name;
  };
  static const Row kApps[] = {{{"whatsapp"}, "WhatsApp"},       {{"slack"}, "Slack"},
                              {{"discord"}, "Discord"},         {{"messages", "imessage"}, "Messages"},
                              {{"mail", "gmail", "outlook"}, "Mail"}, {{"teams"}, "Microsoft Teams"},
                              {{"telegram"}, "Telegram"},       {{"messenger"}, "Messenger"},
                              {{"linkedin"}, "LinkedIn"},       {{"google chat"}, "Google Chat"}};
  const std::string t = text::to_lower(text_in);
  for (const auto& row : kApps)
    for (auto n : row.needles)
      if (t.find(n) != std::string::npos) return std::string(row.name);
  return std::nullopt;
}

std::string sender_line(const Banner& b) {
  const std::string title = text::trim(b.title);
  const std::string bare = text::trim_non_alnum(title, false, true);
  const auto app = messaging_app(title);
  const bool title_is_app = app && ascii_same(bare, *app);
  if (title.empty() || title_is_app) {
    const std::string sub = text::trim(b.subtitle);
    if (!sub.empty()) return sub;
  }
  return title;
}

std::string strip_reply_prefix(std::string_view t) {
  if (t.size() <= 12) return std::string(t);
  for (std::string_view prefix : {std::string_view("Mentioned you"), std::string_view("Replied to you")}) {
    if (!t.starts_with(prefix)) continue;
    std::string_view rest = t.substr(prefix.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n')) rest.remove_prefix(1);
    if (rest.starts_with("–")) return text::trim(rest.substr(std::string_view("–").size()));
    if (rest.starts_with("-")) return text::trim(rest.substr(1));
  }
  return std::string(t);
}

std::string letters_only(std::string_view t) {
  std::string kept;
  for (size_t i = 0; i < t.size();) {
    const size_t at = i;
    const int32_t c = text::decode_next(t, i);
    if (text::is_alpha(c) || text::is_numeric(c)) kept.append(t.substr(at, i - at));
  }
  return text::to_lower(kept);
}

std::vector<std::string> list_setting(const storage::Storage& db, std::string_view key) {
  std::vector<std::string> out;
  auto raw = db.get_string_setting(key);
  if (!raw) return out;
  auto j = nlohmann::json::parse(*raw, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& v : j) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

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

bool reads_all_apps(const storage::Storage& db) {
  return db.get_string_setting("reading_opt_in") == "true" || db.get_string_setting("read_all_apps") == "true";
}

bool app_is_read(const storage::Storage& db, std::string_view name) {
  if (db.get_string_setting("read_all_apps") == "true") return true;
  for (const auto& a : list_setting(db, "read_apps"))
    if (ascii_same(a, name)) return true;
  if (auto host = web_client(name)) return app_in_list(*host, list_setting(db, "read_sites"));
  return false;
}

bool SeenList::seen(const std::string& key, int64_t now) {
  std::erase_if(entries_, [&](const auto& e) { return now - e.second >= kSeenMs; });
  if (std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; })) return true;
  entries_.emplace_back(key, now);
  if (entries_.size() > kSeenMax) entries_.pop_front();
  return false;
}

std::optional<int64_t> file_banner(shell::App& app, const storage::Storage& db, const Banner& b, SeenList& seen,
                                   int64_t now) {
  if (seen.seen(b.key, now)) return std::nullopt;
  auto name = messaging_app(b.app);
  if (!name) name = messaging_app(b.subtitle);
  if (!name) name = messaging_app(b.title);
  if (!name) return std::nullopt;
  if (reads_all_apps(db) && !app_is_read(db, *name)) return std::nullopt;

  const std::string line = sender_line(b);
  std::string sender = text::trim(line);
  std::optional<std::string> channel;
  if (*name == "Slack") {
    if (size_t at = line.find(" in #"); at != std::string::npos) {
      sender = text::trim(line.substr(0, at));
      channel = text::trim(line.substr(at + 4));
    }
  } else if (*name == "Discord") {
    if (size_t at = line.find(" (#"); at != std::string::npos) {
      sender = text::trim(line.substr(0, at));
      std::string c = line.substr(at + 2);
      while (c.ends_with(')')) c.pop_back();
      while (c.ends_with("...")) c.resize(c.size() - 3);
      channel = text::trim(c);
    }
  }
  const std::string title = text::trim(b.title);
  const std::string candidate = strip_reply_prefix(text::trim(title == line ? b.subtitle : b.title));
  std::optional<storage::KnownThread> known;
  const bool names_thread = !candidate.empty() && candidate != sender;
  if (names_thread) known = storage::known_thread(db, *name, candidate);
  std::optional<std::string> group;
  if (!known && messaging_app(b.app) == "WhatsApp" && b.has_body_part) {
    const std::string g = strip_reply_prefix(text::trim(b.subtitle));
    const std::string gl = letters_only(g);
    if (!g.empty() && g.find('\n') == std::string::npos && text::char_count(g) <= 100 && !messaging_app(g) &&
        g != title && !gl.empty() && letters_only(b.body).find(gl) == std::string::npos)
      group = g;
  }
  if (names_thread) {
    std::string reason = "not a thread Nimbo has seen; left as the sender";
    if (known)
      reason = fmt::format("known thread (group={})", known->is_group ? (*known->is_group ? "Some(true)" : "Some(false)")
                                                                       : "None");
    else if (group)
      reason = "a group, named on its own line";
    vlog::info("notifications", "{}: banner names {} in a thread called {} -- {}", *name, vlog::content(sender),
               vlog::content(candidate), reason);
  }
  if (guard::password_app(*name) || guard::sensitive_file(sender)) return std::nullopt;
  const std::string body = capture::clean_text(b.body);
  if (body.empty()) return std::nullopt;
  const auto red = scrub::scrub(sender + ": " + body);
  if (!red.checked) return std::nullopt;
  const std::string hash = capture::content_hash(red.text);
  const auto simhash = static_cast<int64_t>(storage::text_simhash(red.text));
  const auto length = static_cast<int64_t>(red.text.size());
  const auto redactions = static_cast<int64_t>(red.kinds.size());
  vlog::info("notifications", "{}: banner from {} via {} ({} chars, {} redactions)", *name, vlog::content(sender),
             b.app, length, redactions);
  std::optional<std::string> thread_title = channel ? channel : known ? std::optional(candidate) : group;
  (void)app.emit_ordered("capture-log",
                         capture::capture_log_json({now, *name, "notification", 0, 1, length, redactions, std::nullopt,
                                                    {text::first_chars(red.text, 140)}, red.text,
                                                    thread_title.value_or(sender)}));
  auto [recaptured, id] = storage::insert_event(db, *name, std::nullopt, sender, "notification", red.text, hash, length,
                                                redactions, simhash, 1.0);
  if (recaptured) return std::nullopt;
  queue_embed(db, id);
  std::optional<std::string> thread;
  std::optional<bool> group_flag;
  if (channel) thread = channel, group_flag = true;
  else if (known) thread = candidate, group_flag = known->is_group;
  else if (group) thread = group, group_flag = true;
  conversations::file_notification(db, id, *name, sender, "notification", {},
                                   thread ? std::optional<std::string_view>(*thread) : std::nullopt, group_flag);
  return id;
}

void poll_banners(shell::App& app, const std::vector<Banner>& banners, SeenList& seen, int64_t now) {
  auto db = app.registry().try_state<storage::Storage>();
  auto g = app.registry().try_state<guard::PrivacyGuard>();
  if (!db || !g || g->state() != guard::GuardState::Active) return;
  if (auto on = db->get_string_setting("notification_capture_enabled"); on && *on != "true") return;
  for (const auto& b : banners) (void)file_banner(app, *db, b, seen, now);
}

void watch_banners(shell::App& app, std::shared_ptr<std::atomic<bool>> running) {
  constexpr int kReopenPolls = 30;
  std::unique_ptr<notify_monitor::Monitor> monitor;
  auto open_monitor = [&](bool first) {
    auto opened = notify_monitor::Monitor::open();
    if (opened) monitor = std::move(*opened);
    else if (first) vlog::info("notifications", "banners cannot be read yet: {}", opened.error());
  };
  // Listening starts before the line, so a banner posted after it is heard.
  open_monitor(true);
  vlog::info("notifications", "watcher started");
  SeenList seen;
  for (int poll = 1; running->load(); ++poll) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    try {
      if (!monitor && poll % kReopenPolls == 0) open_monitor(false);
      std::vector<Banner> banners;
      if (monitor)
        for (const auto& c : monitor->take()) {
          auto entry = c.hints.find("desktop-entry");
          banners.push_back(
              banner_from_notify(c.app_name, c.summary, c.body, entry == c.hints.end() ? "" : entry->second));
        }
      poll_banners(app, banners, seen, vclock::get().now_ms());
    } catch (const std::exception& e) {
      vlog::info("notifications", "banner poll failed: {}", e.what());
    }
  }
  vlog::info("notifications", "watcher stopped");
}

}  // namespace notifications
