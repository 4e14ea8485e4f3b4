#include "commands/usage.h"

#include <ctime>
#include <cstdlib>
#include <exception>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents/git_watch.h"
#include "commands/config.h"
#include "core/clock.h"
#include "core/egress.h"
#include "core/json.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "models/backend.h"
#include "models/usage_ping.h"
#include "platform/x11.h"
#include "storage/egress/egress.h"
#include "storage/loops/loops.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace commands {

namespace {

using jsonx::ordered_json;
using StoragePtr = std::shared_ptr<storage::Storage>;

constexpr int64_t kEgressListLimit = 200;

ordered_json key_info(const storage::Storage& db, const std::optional<std::string>& key, std::string_view verified_row) {
  if (!key) return nullptr;
  ordered_json o;
  o["masked"] = mask_key(*key);
  const int64_t at = db.get_int_setting(verified_row, 0);
  o["verified_at"] = at >= 1 ? ordered_json(at) : ordered_json(nullptr);
  return o;
}

// The steps both own-key removals share; the item's key is never read.
ordered_json clear_own_key(const storage::Storage& db, std::string_view item, std::string_view service_name,
                           void (*forget)(std::optional<std::string>), std::string_view verified_row,
                           std::string_view removed_line) {
  if (auto r = keychain::delete_item(item); !r)
    vlog::info("keys", "the own {} key could not be removed from the keyring: {}", service_name, r.error());
  forget(std::nullopt);
  db.set_int_setting(verified_row, 0);
  vlog::raw(removed_line);
  return own_keys_now(db);
}

void first_git_sweep(shell::App& app, const storage::Storage& db) {
  auto folders = git_watch::watched_repos(db);
  vlog::info("git", "first sweep over: {}",
             folders.empty() ? std::string("(no folder open in VS Code)") : fmt::format("{}", fmt::join(folders, ", ")));
  const int64_t proposed = git_watch::first_sweep(db);
  vlog::info("git", "first sweep done, {} proposed", proposed);
  if (proposed > 0) (void)app.emit("tasks-changed");
}

ordered_json egress_totals_json(const storage::EgressTotals& t) {
  ordered_json o;
  o["requests"] = t.requests;
  o["chars"] = t.chars;
  o["seconds"] = t.seconds;
  return o;
}

ordered_json egress_entry_json(const storage::EgressRow& row) {
  ordered_json o;
  o["id"] = row.id;
  o["at"] = row.at;
  o["purpose"] = row.purpose;
  o["label"] = row.label;
  o["destination"] = row.destination;
  o["kind"] = row.kind;
  o["chars"] = row.chars;
  o["seconds"] = row.seconds;
  return o;
}

// Epoch ms of today's local midnight, or none when it cannot be computed.
std::optional<int64_t> local_midnight(int64_t now_ms) {
  std::time_t t = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return timeref::local_time_on(
      {tm.tm_year + 1900, static_cast<uint32_t>(tm.tm_mon + 1), static_cast<uint32_t>(tm.tm_mday)}, 0, 0);
}

}  // namespace

std::string mask_key(std::string_view key) {
  const size_t n = text::char_count(key);
  // Seven and four characters of an 11-character key would be all of it.
  if (n < 12) return "••••";
  // The byte offset where the last four characters begin.
  size_t i = 0, tail = 0;
  for (size_t c = 0; c < n - 4; ++c) text::decode_next(key, i);
  tail = i;
  return text::first_chars(key, 7) + "…" + std::string(key.substr(tail));
}

ordered_json own_keys_now(const storage::Storage& db) {
  ordered_json o;
  o["available"] = true;
  o["openai"] = key_info(db, backend::own_openai_key(), "own_openai_verified_at");
  o["deepgram"] = key_info(db, backend::own_deepgram_key(), "own_deepgram_verified_at");
  o["model"] = db.get_string_setting("own_model").value_or("");
  auto refusal = backend::key_refusal();
  o["refused"] = refusal ? ordered_json(fmt::format("{}: {}", refusal->first, refusal->second)) : ordered_json(nullptr);
  o["prefer_relay"] = backend::prefer_relay();
  o["voice_available"] = backend::own_openai_active() ? backend::active_deepgram_key().has_value()
                                                      : backend::session_token().has_value();
  auto problem = backend::voice_problem();
  o["voice_off_reason"] = jsonx::or_null(problem);
  return o;
}

ordered_json set_own_model_body(const storage::Storage& db, std::string_view model) {
  std::string trimmed = text::trim(model);
  db.set_string_setting("own_model", trimmed);
  backend::set_own_model(trimmed);
  return own_keys_now(db);
}

ordered_json get_git_watch_body(const storage::Storage& db) {
  ordered_json o;
  auto state = db.get_string_setting("git_watch");
  o["state"] = state && !state->empty() ? *state : std::string("unasked");
  auto folders = git_watch::watched_repos(db);
  bool guarded = false;
  if (const char* home = std::getenv("HOME"); home && *home) {
    for (const auto& folder : folders)
      for (const char* sub : {"Documents", "Desktop", "Downloads"})
        guarded = guarded || x11::path_within(folder, fmt::format("{}/{}", home, sub));
  }
  o["folders"] = folders;
  o["macos_prompt"] = guarded;
  return o;
}

ordered_json set_git_watch_body(shell::App& app, const StoragePtr& db, bool on) {
  const char* value = on ? "on" : "off";
  db->set_string_setting("git_watch", value);
  vlog::info("git", "watching commits: {}", value);
  if (on) {
    // The sweep reads git history and may ask the model: it runs after the
    // reply, on the pool kept for work that waits.
    rt::asio::post(blocking_pool().executor(), [&app, db] {
      try {
        first_git_sweep(app, *db);
      } catch (const std::exception& e) {
        vlog::info("git", "first sweep failed: {}", e.what());
      }
    });
  }
  return get_git_watch_body(*db);
}

ordered_json usage_ping_preview_body(shell::App&, const storage::Storage& db) {
  usage_ping::Host host;
  host.store = &db;
  host.app_version = shell::AppConfig{}.version;
  auto [start, end] = usage_ping::week_start(vclock::get().now_ms());
  return usage_ping::payload(host, start, end);
}

storage::EgressTotals egress_today_body(const storage::Storage& db) {
  egress::flush(db);
  return storage::egress_since(db, local_midnight(vclock::get().now_ms()).value_or(0));
}

void register_usage(Registry& r) {
  const auto storage = state_param<storage::Storage>("storage");
  r.add(
      "usage_ping_preview", Exec::pool,
      [](shell::App* app, StoragePtr db) { return usage_ping_preview_body(*app, *db); }, app_param(), storage);
  r.add(
      "set_usage_ping", Exec::pool,
      [](StoragePtr db, bool on) {
        db->set_bool_setting("usage_ping", on);
        // The next housekeeping pass sends the week's counts at once.
        if (on) db->set_int_setting("usage_ping_last_sent_daily", 0);
        vlog::info("usage", "weekly counts: {}", on ? "on" : "off");
        return on;
      },
      storage, arg<bool>("on"));
  r.add(
      "get_usage_ping", Exec::pool, [](StoragePtr db) { return db->get_bool_setting("usage_ping", true); }, storage);
  r.add(
      "set_git_watch", Exec::pool, [](shell::App* app, StoragePtr db, bool on) { return set_git_watch_body(*app, db, on); },
      app_param(), storage, arg<bool>("on"));
  r.add(
      "get_git_watch", Exec::pool, [](StoragePtr db) { return get_git_watch_body(*db); }, storage);
  r.add(
      "set_prefer_relay", Exec::pool,
      [](StoragePtr db, bool on) {
        db->set_bool_setting("prefer_relay", on);
        backend::set_prefer_relay(on);
        vlog::info("keys", "prefer the relay: {}", on);
        return own_keys_now(*db);
      },
      storage, arg<bool>("on"));
  r.add(
      "set_own_model", Exec::pool, [](StoragePtr db, std::string model) { return set_own_model_body(*db, model); },
      storage, arg<std::string>("model"));
  r.add(
      "clear_own_openai_key", Exec::pool,
      [](StoragePtr db) {
        return clear_own_key(*db, backend::kOpenAiKeyItem, "OpenAI", backend::set_own_openai_key,
                             "own_openai_verified_at", "[keys] own OpenAI key removed; the relay takes over");
      },
      storage);
  r.add(
      "clear_own_deepgram_key", Exec::pool,
      [](StoragePtr db) {
        return clear_own_key(*db, backend::kDeepgramKeyItem, "Deepgram", backend::set_own_deepgram_key,
                             "own_deepgram_verified_at",
                             "[keys] own Deepgram key removed; the relay takes over for voice");
      },
      storage);
  r.add(
      "own_keys_status", Exec::pool, [](StoragePtr db) { return own_keys_now(*db); }, storage);
  r.add(
      "clear_model_answers", Exec::pool, [](StoragePtr db) { return storage::clear_model_answers(*db); }, storage);
  r.add(
      "model_answers_status", Exec::pool,
      [](StoragePtr) {
        // Answers are not kept for review in this version: the fixed record.
        ordered_json o;
        o["enabled"] = false;
        o["count"] = 0;
        return o;
      },
      storage);
  r.add(
      "egress_today", Exec::pool, [](StoragePtr db) { return egress_totals_json(egress_today_body(*db)); }, storage);
  r.add(
      "list_egress", Exec::pool,
      [](StoragePtr db) {
        egress::flush(*db);
        ordered_json list = ordered_json::array();
        for (const auto& row : storage::list_egress(*db, kEgressListLimit)) list.push_back(egress_entry_json(row));
        return list;
      },
      storage);
  r.add(
      "egress_body", Exec::pool,
      [](StoragePtr db, int64_t id) {
        auto body = storage::egress_body(*db, id);
        return jsonx::or_null(body);
      },
      storage, arg<int64_t>("id"));
}

}  // namespace commands
