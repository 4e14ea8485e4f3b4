// The remote-memory sync: one pass reads new and changed documents of the
// user's spaces into the local store (sweeping deleted ones away on one
// pass in four), refreshes the profile text, checks the copy's permission;
// the loop runs a pass 45 s after start and then every 15 minutes.
#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "connectors/supermemory.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/clock_sleep.h"
#include "core/fatal.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "core/timeref.h"
#include "storage/remote_memory/remote_memory.h"
#include "storage/storage.h"

namespace supermemory {

std::atomic<bool> SYNC_RUNNING{false};
std::atomic<uint64_t> PASS_COUNT{0};

namespace {

using jsonx::json;

int64_t now_ms() { return vclock::get().now_ms(); }

Hooks& hooks() {
  static Hooks h;
  return h;
}

void set_setting(const storage::Storage& db, std::string_view key, std::string_view value) {
  try {
    db.set_string_setting(key, value);
  } catch (const std::exception& e) {
    vlog::info("supermemory", "could not save {}: {}", key, e.what());
  }
}

bool has_more(const json& page) {
  return page.is_object() && page.contains("pagination") && page["pagination"].is_object() &&
         page["pagination"].contains("hasMore") && page["pagination"]["hasMore"] == json(true);
}

const json& documents_of(const json& page) {
  static const json none = json::array();
  if (page.is_object() && page.contains("documents") && page["documents"].is_array()) return page["documents"];
  return none;
}

int64_t updated_ms_of(const json& doc) {
  const json system = doc.contains("system") && doc["system"].is_object() ? doc["system"] : json::object();
  for (const char* k : {"updatedAt", "createdAt"})
    if (auto text = jsonx::string_member(system, k))
      if (auto ms = timeref::parse_rfc3339(*text)) return *ms;
  return 0;
}

std::string trimmed_member(const json& doc, const char* key) { return text::trim(jsonx::string_member(doc, key).value_or("")); }

// Reads one space's changed documents, newest first, up to the first page
// that holds an unchanged one; the number stored.
Result<int64_t> read_space(const storage::Storage& db, const std::string& space, int64_t now) {
  int64_t stored = 0;
  for (int page = 1; page <= 200; ++page) {
    auto body = TRY(list_documents(space, page, true));
    bool met_unchanged = false;
    for (const auto& doc : documents_of(body)) {
      if (!doc.is_object()) continue;
      const json system = doc.contains("system") && doc["system"].is_object() ? doc["system"] : json::object();
      if (auto status = jsonx::string_member(system, "status"); status && *status != "done") continue;
      auto id = jsonx::string_member(doc, "id");
      if (!id) continue;
      const int64_t updated = updated_ms_of(doc);
      if (storage::supermemory_doc_updated(db, space, *id) == updated) {
        storage::touch_supermemory_doc(db, space, *id, now);
        met_unchanged = true;
        continue;
      }
      std::string title = trimmed_member(doc, "title");
      std::string body_text = trimmed_member(doc, "content");
      if (body_text.empty()) body_text = trimmed_member(doc, "summary");
      if (body_text.empty()) continue;
      if (guard::sensitive_kind(title, body_text)) continue;
      storage::SupermemoryDoc d;
      d.namespace_ = space;
      d.doc_id = *id;
      d.title = std::move(title);
      d.kind = jsonx::string_member(doc, "type").value_or("");
      d.text = scrub::scrub(body_text).text;
      if (auto url = jsonx::string_member(doc, "url"); url && url->starts_with("http")) d.url = *url;
      d.updated_ms = updated;
      storage::upsert_supermemory_doc(db, d, now);
      ++stored;
    }
    if (met_unchanged || !has_more(body)) break;
  }
  return stored;
}

// Marks every document of the space seen; when the listing came to its end,
// drops the ones not seen. The removed part ids are added to `gone`.
Result<void> sweep_space(const storage::Storage& db, const std::string& space, int64_t now,
                         std::vector<std::string>& gone) {
  bool complete = false;
  for (int page = 1; page <= 200; ++page) {
    auto body = TRY(list_documents(space, page, false));
    for (const auto& doc : documents_of(body))
      if (auto id = jsonx::string_member(doc, "id")) storage::touch_supermemory_doc(db, space, *id, now);
    if (!has_more(body)) {
      complete = true;
      break;
    }
  }
  if (complete)
    for (auto& id : storage::drop_unseen_supermemory_docs(db, space, now)) gone.push_back(std::move(id));
  return {};
}

// A pass after taking the running flag: the count, or the error that ends
// it. Writes of the login only happen while no disconnect came since the
// pass began (`generation`).
Result<int64_t> run_pass(shell::App& app, const storage::Storage& db, uint64_t generation) {
  Tokens t = TRY(fresh_tokens(false));
  if (t.email.empty()) {
    if (auto who = who_am_i(t.access_token)) {
      apply_who(t, *who);
      Result<void> saved;
      if (!while_current(generation, [&] { saved = save(t); })) return fail("Supermemory isn't connected.");
      TRY(saved);
    }
  }
  const int64_t now = now_ms();
  const bool sweep = PASS_COUNT.fetch_add(1) % 4 == 0;
  auto spaces = TRY(list_spaces(t));
  int64_t stored = 0;
  std::vector<std::string> gone;
  for (size_t i = 0; i < spaces.names.size() && i < 25; ++i) {
    const std::string& space = spaces.names[i];
    stored += TRY(read_space(db, space, now));
    if (sweep) TRY(sweep_space(db, space, now, gone));
  }
  if (spaces.complete)
    for (const auto& known : storage::supermemory_namespaces(db))
      if (std::find(spaces.names.begin(), spaces.names.end(), known) == spaces.names.end())
        for (auto& id : storage::drop_unseen_supermemory_docs(db, known, INT64_MAX)) gone.push_back(std::move(id));
  if (!gone.empty()) {
    if (hooks().drop_parts) hooks().drop_parts(app, gone);
    vlog::info("supermemory", "{} part(s) gone from their Supermemory, dropped", gone.size());
  }
  vlog::info("supermemory", "read {} document(s) from {} space(s){}", stored, spaces.names.size(),
             sweep ? ", swept" : "");
  READING.store(false);
  set_setting(db, "supermemory_last_sync", std::to_string(now_ms()));
  set_setting(db, "supermemory_trouble", "");
  (void)app.emit("supermemory-synced");

  if (hooks().index_parts) hooks().index_parts(app);
  refresh_profile(db, t);

  std::optional<std::string> message;
  if (copy_on(db)) {
    if (t.permission == "write") {
      if (hooks().write_copy) message = hooks().write_copy(app, t, generation);
    } else {
      set_setting(db, "supermemory_copy", "off");
      message = std::string(kReadOnly);
    }
  }
  if (hooks().learn) hooks().learn(app);
  if (message && (*message == kReadOnly || *message == kReconnect)) return fail("{}", *message);
  if (message) vlog::info("supermemory", "copy: {}", *message);
  return stored;
}

}  // namespace

void set_hooks(Hooks h) { hooks() = std::move(h); }

Result<json> list_documents(std::string_view space, int page, bool with_content) {
  std::string path =
      fmt::format("{}/list/documents?limit=100&page={}&sort=updatedAt&order=desc", space_path(space), page);
  json body = with_content ? json{{"include", {{"content", true}}}} : json::object();
  auto answer = TRY(api("POST", path, body, std::chrono::seconds(30)));
  return api_json(path, answer);
}

void refresh_profile(const storage::Storage& db, const Tokens& t) {
  std::vector<json> answers;
  for (const auto& space : search_spaces(t)) {
    auto answer = api("POST", space_path(space) + "/profile", json{{"filter", not_ours_filter()}},
                      std::chrono::seconds(30));
    if (answer && answer->status == 200) answers.push_back(std::move(answer->body));
  }
  // When no space answered, the profile stays as it was: an outage must
  // not wipe it and force the portrait to be rewritten.
  if (answers.empty()) return;
  std::vector<std::string> lasting, lately;
  auto add = [](std::vector<std::string>& list, const json& facts) {
    if (!facts.is_array()) return;
    for (const auto& f : facts) {
      std::string fact = text::trim(jsonx::string_member(f, "memory").value_or(""));
      if (fact.empty() || is_sensitive(fact)) continue;
      fact = scrub::scrub(fact).text;
      // Only ASCII letters are folded: "Ärger" and "ärger" are two facts.
      bool seen = false;
      for (const auto& have : list) seen = seen || text::ascii_iequal(have, fact);
      if (!seen) list.push_back(std::move(fact));
    }
  };
  for (const auto& a : answers) {
    const json profile = a.is_object() && a.contains("profile") ? a["profile"] : json::object();
    if (!profile.is_object()) continue;
    add(lasting, profile.value("static", json::array()));
    add(lately, profile.value("dynamic", json::array()));
  }
  std::string out;
  size_t lines = 0;
  auto block = [&](const char* head, const std::vector<std::string>& list) {
    if (list.empty()) return;
    out += head;
    ++lines;
    for (size_t i = 0; i < list.size() && i < 25; ++i, ++lines) out += "  - " + list[i] + "\n";
  };
  block("Lasting:\n", lasting);
  block("Lately:\n", lately);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (db.get_string_setting("supermemory_profile").value_or("") == out) return;
  set_setting(db, "supermemory_profile", out);
  set_setting(db, "profile_generated_at", "0");
  vlog::info("supermemory", "their profile changed ({} line(s)); Nimbo's will be rewritten", lines);
}

Result<int64_t> sync(shell::App& app) {
  if (SYNC_RUNNING.exchange(true)) return 0;
  const uint64_t generation = LOGIN_GENERATION.load();
  READING.store(true);
  (void)app.emit("supermemory-synced");
  Result<int64_t> result = fail("Supermemory isn't connected.");
  if (auto db = app.registry().try_state<storage::Storage>()) {
    try {
      result = run_pass(app, *db, generation);
    } catch (const std::exception& e) {
      result = fail("the Supermemory pass stopped: {}", e.what());
    }
    READING.store(false);
    if (!result) {
      vlog::info("supermemory", "{}", result.error());
      // A disconnect since the pass began already forgot the login and
      // cleared the trouble; the pass leaves both as they are.
      if (LOGIN_GENERATION.load() == generation) {
        if (result.error() == kReconnect) forget_login();
        set_setting(*db, "supermemory_trouble", plain(result.error()));
      }
    }
  }
  READING.store(false);
  SYNC_RUNNING.store(false, std::memory_order_release);
  (void)app.emit("supermemory-synced");
  return result;
}

void start_one_pass(shell::App& app) {
  try {
    std::thread([&app] {
      try {
        (void)sync(app);
      } catch (const std::exception& e) {
        vlog::info("supermemory", "pass failed: {}", e.what());
      }
    }).detach();
  } catch (const std::system_error&) {
    vfatal::fatal("failed to spawn thread");
  }
}

void start(shell::App& app) {
  try {
    std::thread([&app] {
      vclock::sleep_ms(45'000);
      for (;;) {
        try {
          if (connected()) (void)sync(app);
        } catch (const std::exception& e) {
          vlog::info("supermemory", "pass failed: {}", e.what());
        }
        vclock::sleep_ms(900'000);
      }
    }).detach();
  } catch (const std::system_error&) {
    vfatal::fatal("failed to spawn thread");
  }
}

}  // namespace supermemory
