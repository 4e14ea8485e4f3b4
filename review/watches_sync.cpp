// The watches' routines on the Morning report agent, the read-back of their
// results, and the housekeeping step that times both.
//
// The network calls run outside the list lock; each task then merges only
// its own fields into the list as it stands, so a sync and a fetch that
// overlap keep each other's changes.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "agents/client.h"
#include "core/app.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/log.h"
#include "core/rt_blocking.h"
#include "core/url_encode.h"
#include "jobs/worker.h"
#include "models/backend.h"
#include "relay/mail_classify.h"
#include "review/watches.h"
#include "storage/storage.h"

namespace watches {

namespace {

using json = nlohmann::json;

constexpr const char* kAgentName = "Morning report";
constexpr const char* kAgentBrief =
    "Every morning before the brief, check the numbers Quillet watches for this person (their posts, their "
    "product, what came in), each on its own page, signed in, and report them. Only read; never post, change or "
    "buy anything.";
constexpr int64_t kSinceMs = 93'600'000;  // 26 hours

std::mutex g_sync_mu;  // one sync at a time

std::mutex g_tasks_mu;
TickTasks g_tasks;

std::optional<std::tm> local_tm(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

std::string utc_offset_stamp(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  char out[40];
  if (std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S+00:00", &tm) == 0) return "";
  return out;
}

// The Morning report agent's id: the stored one, else the one of that
// name, else a new agent.
Result<std::string> morning_agent(shell::App& app, const storage::Storage& db) {
  const std::string stored = db.get_string_setting("watches_agent_id").value_or("");
  auto listed = agents::fetch_agents(app).value_or(std::vector<agents::Agent>{});
  for (const auto& a : listed)
    if ((!stored.empty() && a.id == stored) || a.name == kAgentName) {
      db.set_string_setting("watches_agent_id", a.id);
      return a.id;
    }
  agents::NewAgent agent;
  agent.name = kAgentName;
  agent.mark = agents::tint_for(listed.size());
  agent.brief = kAgentBrief;
  agent.may_memory = true;
  auto made = TRY(agents::create_agent(app, agent));
  db.set_string_setting("watches_agent_id", made.id);
  vlog::info("watches", "made the {} agent", kAgentName);
  return made.id;
}

// What the sync found out about one watch.
struct RoutineChange {
  std::string url;  // the page the routine was made for
  std::optional<std::string> routine_id;
  std::optional<std::string> no_routine;
};

// Writes the sync's findings into the list as it stands now: a watch that
// went, was switched off or moved to another page meanwhile takes none of
// them, and a routine made for it is remembered so the next sync deletes it.
void record(const storage::Storage& db, const std::map<std::string, RoutineChange>& changes) {
  std::vector<std::string> stray;
  auto saved = change(db, [&](std::vector<Watch>& current) {
    std::set<std::string> taken;
    for (auto& w : current) {
      auto it = changes.find(w.id);
      if (it == changes.end() || !taken.insert(w.id).second) continue;
      if (!w.enabled || w.url != it->second.url || w.routine_id) continue;
      w.routine_id = it->second.routine_id;
      w.no_routine = it->second.no_routine;
    }
    for (const auto& entry : changes) {
      const std::optional<std::string>& made = entry.second.routine_id;
      if (!made) continue;
      bool held = std::any_of(current.begin(), current.end(), [&](const Watch& w) { return w.routine_id == made; });
      if (!held) stray.push_back(*made);
    }
  });
  remember_routines(db, saved, stray);
}

Result<void> sync_locked(shell::App& app, const storage::Storage& db) {
  auto token = backend::session_token();
  if (!token || token->empty()) return fail("not signed in");

  const auto items = list(db);
  std::map<std::string, RoutineChange> changes;
  std::vector<const Watch*> wanted;
  std::set<std::string> held;
  for (const auto& w : items) {
    if (!w.enabled) continue;
    if (w.routine_id) {
      held.insert(*w.routine_id);
      continue;
    }
    if (w.no_routine) changes[w.id] = {w.url, std::nullopt, std::nullopt};
    wanted.push_back(&w);
  }
  std::set<std::string> gone;
  for (const auto& id : known_routines(db))
    if (!held.count(id)) gone.insert(id);
  if (wanted.empty() && gone.empty()) return {};

  auto agent = morning_agent(app, db);
  if (!agent) {
    if (!changes.empty()) record(db, changes);
    return fail(agent.error());
  }
  const std::string when = daily_at(db);
  const std::string tz = iana_tz();

  for (const Watch* w : wanted) {
    agents::Call call;
    call.method = "POST";
    auto address = agents::agent_address(*agent, {"routines"});
    if (!address) {
      record(db, changes);
      return fail(address.error());
    }
    call.url = *address;
    call.body = json{{"label", w->label}, {"goal", routine_goal(*w)}, {"url", w->url}, {"daily_at", when},
                     {"tz", tz},          {"run_now", true},         {"mac_only", true}};
    auto sent = agents::send(*token, std::move(call));
    if (!sent) {
      // What was made so far is kept, or the next sync makes it twice.
      record(db, changes);
      return fail(sent.error());
    }
    auto reply = agents::body_json(*sent).value_or(json());
    if (sent->status >= 200 && sent->status <= 299) {
      std::optional<std::string> id;
      if (reply.is_object()) id = jsonx::string_member(reply, "id");
      changes[w->id] = {w->url, id, std::nullopt};
      vlog::info("watches", "routine for {} at {} {}", w->id, when, tz);
    } else {
      // A refusal keeps the back end's reason for the card.
      if (sent->status == 403) {
        std::optional<std::string> why;
        if (reply.is_object()) why = jsonx::string_member(reply, "error");
        changes[w->id] = {w->url, std::nullopt, why};
      }
      vlog::info("watches", "routine for {} not made yet ({})", w->id, http::status_text(sent->status));
    }
  }
  for (const auto& id : gone) (void)agents::delete_routine(*agent, id);
  record(db, changes);
  return {};
}

struct Row {
  std::string routine_id, state, text, at;
};

Result<std::vector<Row>> read_rows(const std::string& body) {
  auto v = TRY(jsonx::parse_strict(body));
  TRY(commands::object_of(v, "results"));
  std::vector<Row> rows;
  auto results = v.find("results");
  if (results == v.end()) return rows;
  if (!results->is_array()) return fail("invalid type: expected a sequence for `results`");
  for (const auto& item : *results) {
    TRY(commands::object_of(item, "Row"));
    commands::RecordReader r(item);
    Row row;
    row.routine_id = TRY(r.field<std::string>("routine_id"));
    row.state = TRY(r.field<std::optional<std::string>>("state")).value_or("");
    row.text = TRY(r.field<std::optional<std::string>>("text")).value_or("");
    row.at = TRY(r.field<std::optional<std::string>>("at")).value_or("");
    rows.push_back(std::move(row));
  }
  return rows;
}

TickTasks tasks() {
  std::lock_guard lock(g_tasks_mu);
  return g_tasks;
}

void start_fetch(shell::App& app, std::string day) {
  if (auto t = tasks(); t.fetch) return t.fetch(app, std::move(day));
  boost::asio::post(rt::blocking().executor(), [&app, day = std::move(day)] {
    try {
      fetch_results(app, day);
    } catch (const std::exception& e) {
      vlog::info("watches", "reading back: {}", e.what());
    }
  });
}

void start_sync(shell::App& app, bool emit) {
  if (auto t = tasks(); t.sync) return t.sync(app, emit);
  boost::asio::post(rt::blocking().executor(), [&app, emit] {
    try {
      if (auto done = sync_routines(app); !done) vlog::info("watches", "routines: {}", done.error());
    } catch (const std::exception& e) {
      vlog::info("watches", "routines: {}", e.what());
    }
    if (emit) (void)app.emit("watches-changed");
  });
}

}  // namespace

Result<void> sync_routines(shell::App& app) {
  auto db = app.state<storage::Storage>();
  if (!db) return fail("not signed in");
  std::lock_guard lock(g_sync_mu);
  return sync_locked(app, **db);
}

void fetch_results(shell::App& app, const std::string& day) {
  auto store = app.state<storage::Storage>();
  if (!store) return;
  const storage::Storage& db = **store;
  auto token = backend::session_token();
  const std::string agent = db.get_string_setting("watches_agent_id").value_or("");
  if (!token || token->empty() || agent.empty()) return;

  const int64_t now = jobs::now_ms();
  auto address = agents::agent_address(agent, {"results"});
  if (!address) return vlog::info("watches", "reading back: {}", address.error());
  agents::Call call;
  // Encoded: a bare "+" in a query reads as a space, which would turn
  // "+00:00" into a time the back end cannot read.
  call.url = *address + "?since=" + line::url_encode(utc_offset_stamp(now - kSinceMs));
  auto sent = agents::send(*token, std::move(call));
  if (!sent) return vlog::info("watches", "reading back: {}", sent.error());
  if (sent->status < 200 || sent->status > 299)
    return vlog::info("watches", "reading back: results: {}", http::status_text(sent->status));
  auto rows = read_rows(sent->body);
  if (!rows) return vlog::info("watches", "reading back: {}", rows.error());

  size_t count = 0;
  change(db, [&](std::vector<Watch>& current) {
    for (auto& w : current) {
      if (!w.routine_id) continue;
      auto row = std::find_if(rows->begin(), rows->end(), [&](const Row& r) { return r.routine_id == *w.routine_id; });
      if (row == rows->end()) continue;
      int64_t at = now;
      if (auto t = mail::parse_rfc3339(row->at)) at = t->epoch_ms;
      apply_run(w, row->state, row->text, at);
      ++count;
    }
  });
  if (count > 0) {
    db.set_string_setting("watches_fetched_day", day);
    vlog::info("watches", "{} reading(s) for the brief", count);
  }
}

bool in_fetch_window(int64_t brief_hour_value, int minute_of_day) {
  const int64_t h = std::clamp<int64_t>(brief_hour_value, 5, 12);
  return h * 60 - 15 <= minute_of_day && minute_of_day <= h * 60 + 120;
}

void set_tick_tasks_for_tests(TickTasks t) {
  std::lock_guard lock(g_tasks_mu);
  g_tasks = std::move(t);
}

void tick(shell::App& app, const storage::Storage& db, int64_t now_ms) {
  if (db.get_string_setting("watches_mac_only_v1").value_or("") != "done") {
    change(db, [](std::vector<Watch>& current) {
      for (auto& w : current) {
        w.routine_id = std::nullopt;
        w.no_routine = std::nullopt;
      }
    });
    db.set_string_setting("watches_mac_only_v1", "done");
    db.set_string_setting("watches_sync_hour", "");
  }
  auto tm = local_tm(now_ms);
  if (!tm) return;
  const std::string day = fmt::format("{:04}-{:02}-{:02}", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);

  if (db.get_string_setting("watches_fetched_day").value_or("") != day &&
      !db.get_string_setting("watches_agent_id").value_or("").empty() &&
      in_fetch_window(db.get_int_setting("briefing_hour", 8), tm->tm_hour * 60 + tm->tm_min))
    start_fetch(app, day);

  const std::string pick_key = day + "#2";
  if (db.get_string_setting("watches_picked_day").value_or("") != pick_key) {
    db.set_string_setting("watches_picked_day", pick_key);
    if (auto picked = pick(db, now_ms); picked)
      start_sync(app, true);
    else
      vlog::info("watches", "pick failed: {}", picked.error());
    return;
  }

  const std::string hour_key = fmt::format("{} {:02}", day, tm->tm_hour);
  const auto items = list(db);
  bool waiting = std::any_of(items.begin(), items.end(),
                             [](const Watch& w) { return w.enabled && !w.routine_id && !w.no_routine; });
  if (waiting && db.get_string_setting("watches_sync_hour").value_or("") != hour_key) {
    db.set_string_setting("watches_sync_hour", hour_key);
    start_sync(app, false);
  }
}

}  // namespace watches
