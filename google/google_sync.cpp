// The Google sync driver, its status records, the status and prompt line,
// and connecting and disconnecting.
#include "google/google_sync.h"

#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/json.h"
#include "core/log.h"
#include "google/gmail.h"
#include "google/google_words.h"
#include "memory/vector_store.h"
#include "models/features.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace google_sync {

std::atomic<bool> SYNCING{false};

namespace {
std::atomic<uint64_t> g_generation{0};
thread_local uint64_t t_pass_generation = 0;

constexpr const char* kSkipLine = "[google] sync skipped: no Google sign-in could be read";
// The admin's switch holds over the user's connection: no sync, no connecting.
constexpr std::string_view kSwitchedOff = "Google apps are switched off for this account.";
const char* const kApps[] = {"gmail", "calendar", "contacts", "drive"};

int64_t now_ms() { return vclock::get().now_ms(); }

void set_setting(const storage::Storage& db, std::string_view key, std::string_view value) {
  try {
    db.set_string_setting(key, value);
  } catch (const std::exception& e) {
    vlog::info("google", "could not save {}: {}", key, e.what());
  }
}

std::optional<int64_t> int_setting(const storage::Storage& db, std::string_view key) {
  auto v = db.get_string_setting(key);
  if (!v) return std::nullopt;
  return storage::parse_setting_int(*v);
}
}  // namespace

SyncingGuard::SyncingGuard() {
  taken_ = !SYNCING.exchange(true, std::memory_order_acq_rel);
  if (taken_) t_pass_generation = g_generation.load();
}
SyncingGuard::~SyncingGuard() { release(); }
void SyncingGuard::release() {
  if (taken_) SYNCING.store(false, std::memory_order_release);
  taken_ = false;
}

uint64_t generation() { return g_generation.load(); }
bool pass_still_current() { return g_generation.load() == t_pass_generation; }

void record_status(const storage::Storage& db, std::string_view app_key, std::optional<std::string> ok,
                   std::optional<std::string> error) {
  if (!pass_still_current()) return;
  auto parsed = jsonx::parse_strict(db.get_string_setting("google_status").value_or("{}"));
  nlohmann::json all = parsed && parsed->is_object() ? *parsed : nlohmann::json::object();
  nlohmann::ordered_json rec;
  rec["at"] = now_ms();
  rec["ok"] = jsonx::or_null(ok);
  rec["error"] = jsonx::or_null(error);
  all[std::string(app_key)] = nlohmann::json::parse(rec.dump());
  set_setting(db, "google_status", jsonx::dump(all));
}

void run_step(const storage::Storage& db, std::vector<std::string>& lines, std::string_view app_key, bool granted,
              const Step& step) {
  if (!granted) return record_status(db, app_key, std::nullopt, std::string("not allowed on Google's screen"));
  Result<std::string> got = fail("the step stopped unexpectedly");
  try {
    got = step();
  } catch (const std::exception& e) {
    got = fail("{}", e.what());
  }
  if (got) {
    std::string line = fmt::format("[google] {}: {}", app_key, *got);
    vlog::raw(line);
    db_lock::note(line);
    record_status(db, app_key, *got, std::nullopt);
    lines.push_back(fmt::format("{}: {}", app_key, *got));
  } else {
    std::string line = fmt::format("[google] {} failed: {}", app_key, got.error());
    vlog::raw(line);
    db_lock::note(line);
    record_status(db, app_key, std::nullopt, got.error());
    lines.push_back(fmt::format("{}: {}", app_key, got.error()));
  }
}

void retire_gone_briefs(shell::App& app, const storage::Storage& db) {
  if (storage::retire_briefs_for_gone_meetings(db, now_ms()) > 0) (void)app.emit("ready-changed");
}

std::vector<std::string> sync_all(shell::App& app) {
  auto db = app.state_or_fatal<storage::Storage>();
  if (!features::enabled(*db, "google_apps")) return {std::string(kSwitchedOff)};
  SyncingGuard guard;
  if (!guard.taken()) return {"A sync is already running."};
  auto tokens = google_auth::load_or_cached();
  if (!tokens) {
    guard.release();
    db_lock::note(kSkipLine);
    return {"Google apps aren't connected."};
  }
  GMAIL_IS_SOURCE = app_enabled(*tokens, "gmail");
  std::vector<std::string> lines;
  const std::string email = tokens->email;
  run_step(*db, lines, "gmail", app_enabled(*tokens, "gmail"), [&] { return sync_gmail(*db, email); });
  run_step(*db, lines, "calendar", app_enabled(*tokens, "calendar"), [&] { return sync_calendar(*db); });
  run_step(*db, lines, "contacts", app_enabled(*tokens, "contacts"), [&] { return sync_contacts(*db); });
  run_step(*db, lines, "drive", app_enabled(*tokens, "drive"), [&] { return sync_drive(*db); });
  if (pass_still_current()) set_setting(*db, "google_last_sync", std::to_string(now_ms()));
  guard.release();
  retire_gone_briefs(app, *db);
  (void)app.emit("google-synced");
  (void)app.emit("tasks-changed");
  return lines;
}

void quick_pass(shell::App& app) {
  auto db = app.state_or_fatal<storage::Storage>();
  if (!features::enabled(*db, "google_apps")) return;
  SyncingGuard guard;
  if (!guard.taken()) return;
  auto tokens = google_auth::load_or_cached();
  if (!tokens) return;
  const bool calendar = app_enabled(*tokens, "calendar");
  if (app_enabled(*tokens, "gmail")) {
    auto got = sync_gmail(*db, tokens->email);
    if (got) {
      if (!got->starts_with("0 new")) db_lock::note(fmt::format("[google] gmail: {}", *got));
      record_status(*db, "gmail", *got, std::nullopt);
    } else {
      db_lock::note(fmt::format("[google] gmail failed: {}", got.error()));
      record_status(*db, "gmail", std::nullopt, got.error());
    }
  }
  if (!calendar) return;
  auto got = sync_calendar(*db);
  if (got) {
    if (db->get_string_setting("google_calendar_last_line").value_or("") != *got) {
      db_lock::note(fmt::format("[google] calendar: {}", *got));
      if (pass_still_current()) set_setting(*db, "google_calendar_last_line", *got);
    }
    record_status(*db, "calendar", *got, std::nullopt);
    guard.release();
    retire_gone_briefs(app, *db);
    (void)app.emit("tasks-changed");
  } else {
    db_lock::note(fmt::format("[google] calendar failed: {}", got.error()));
    record_status(*db, "calendar", std::nullopt, got.error());
  }
}

bool quick_cycle(std::optional<int64_t> last_full_mono_ns, int64_t now_mono_ns) {
  if (!last_full_mono_ns) return false;
  return (now_mono_ns - *last_full_mono_ns) / 1'000'000'000 < 600;
}

void sync_loop(shell::App& app) {
  sleep_ms(20'000);
  std::optional<int64_t> last_full;
  for (;;) {
    try {
      if (!google_auth::connected()) {
        db_lock::note(kSkipLine);
      } else if (quick_cycle(last_full, vclock::get().mono_ns())) {
        quick_pass(app);
      } else {
        (void)sync_all(app);
        last_full = vclock::get().mono_ns();
      }
    } catch (const std::exception& e) {
      vlog::info("google", "sync cycle failed: {}", e.what());
    }
    sleep_ms(120'000);
  }
}

nlohmann::ordered_json status_of(const storage::Storage& db) {
  auto tokens = google_auth::load();
  auto parsed = jsonx::parse_strict(db.get_string_setting("google_status").value_or("{}"));
  nlohmann::ordered_json out;
  out["available"] = google_auth::client(db).has_value();
  out["connected"] = tokens && !tokens->refresh_token.empty();
  out["email"] = tokens ? tokens->email : std::string();
  nlohmann::ordered_json apps = nlohmann::ordered_json::object();
  for (const char* key : kApps) {
    nlohmann::ordered_json a;
    a["granted"] = tokens ? app_enabled(*tokens, key) : false;
    nlohmann::json rec;
    if (parsed && parsed->is_object() && parsed->contains(key) && (*parsed)[key].is_object()) rec = (*parsed)[key];
    for (const char* m : {"ok", "error", "at"})
      a[m] = rec.is_object() && rec.contains(m) ? nlohmann::ordered_json::parse(rec[m].dump()) : nlohmann::ordered_json();
    apps[key] = a;
  }
  out["apps"] = apps;
  out["counts"] = storage::google_counts(db);
  auto last = int_setting(db, "google_last_sync");
  out["last_sync"] = jsonx::or_null(last);
  out["syncing"] = SYNCING.load(std::memory_order_acquire);
  std::string trouble = db.get_string_setting("google_trouble").value_or("");
  out["trouble"] = trouble.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(trouble);
  return out;
}

std::string prompt_line(const storage::Storage& db) {
  auto tokens = google_auth::load();
  if (!tokens || tokens->refresh_token.empty()) return "";
  auto counts = storage::google_counts(db);
  auto count = [&counts](const char* k) -> int64_t {
    return counts.contains(k) && counts[k].is_number_integer() ? counts[k].get<int64_t>() : 0;
  };
  auto newest = storage::newest_gmail_ts(db);
  std::string newest_text = newest ? storage::day_label(*newest) : "none yet";
  std::string last_text = "not yet";
  if (auto last = int_setting(db, "google_last_sync")) {
    int64_t elapsed = now_ms() - *last;
    last_text = elapsed < 60'000 ? "under a minute ago" : fmt::format("{} min ago", elapsed / 60'000);
  }
  return fmt::format(
      "GOOGLE APPS: connected as {} (read into this computer's memory every 10 minutes; last read {}). Gmail {} emails "
      "here, newest {}; Google Calendar {} events; Contacts {}; Drive {} documents. Questions about the user's mail, "
      "calendar, contacts or documents are answered from these, through the mail, calendar, contacts and documents "
      "tools.\n\n",
      tokens->email, last_text, count("gmail"), newest_text, count("calendar"), count("contacts"), count("drive"));
}

void forget_vectors(const vector_store::VectorStore& vectors, const std::vector<int64_t>& event_ids) {
  try {
    vectors.delete_ids(event_ids);
  } catch (const std::exception&) {
  }
  try {
    vectors.delete_kind("gcal");
  } catch (const std::exception&) {
  }
  try {
    vectors.delete_kind("gdoc");
  } catch (const std::exception&) {
  }
}

void disconnect_google(shell::App& app, const storage::Storage& db, bool forget) {
  // A pass still running must not write the mirror back after the reset:
  // raise the generation first, then give the pass up to a minute to see it.
  g_generation.fetch_add(1);
  google_auth::disconnect();
  GMAIL_IS_SOURCE = false;
  for (int waited = 0; SYNCING.load(std::memory_order_acquire) && waited < 600; ++waited) sleep_ms(100);
  for (const char* key :
       {"google_status", "google_last_sync", "google_gmail_history_id", "google_calendar_backfilled", "google_trouble"})
    set_setting(db, key, "");
  if (forget) {
    auto forgotten = storage::forget_google_data(db);
    std::vector<int64_t> ids = forgotten ? forgotten->event_ids : std::vector<int64_t>{};
    if (auto vectors = app.registry().try_state<vector_store::VectorStore>()) forget_vectors(*vectors, ids);
    // Said once, and only when the mirrored data really went.
    if (forgotten)
      vlog::info("google", "forgot {} email(s) and every calendar event, document and contact", ids.size());
    else
      vlog::info("google", "{}", forgotten.error());
  }
  (void)app.emit("google-synced");
  (void)app.emit("tasks-changed");
}

Result<std::string> connect_google(shell::App& app, const storage::Storage& db) {
  if (!features::enabled(db, "google_apps")) return fail("{}", kSwitchedOff);
  auto tokens = run_connect(db);
  if (!tokens) {
    vlog::info("google", "connect failed: {}", tokens.error());
    return fail("{}", google_auth::plain(tokens.error()));
  }
  set_setting(db, "google_trouble", "");
  std::thread([&app] {
    try {
      (void)sync_all(app);
    } catch (const std::exception& e) {
      vlog::info("google", "sync after connecting failed: {}", e.what());
    }
  }).detach();
  return tokens->email;
}

}  // namespace google_sync
