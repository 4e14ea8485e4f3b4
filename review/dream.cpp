#include "review/dream.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <boost/asio/post.hpp>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/rt.h"
#include "core/rt_blocking.h"
#include "review/dream_inner.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace dream {

namespace {

using json = nlohmann::json;

constexpr size_t kHistoryKeep = 30;
constexpr int64_t kAgentsFreshNs = 20'000'000'000;

ordered_json made_json(const Made& m) {
  ordered_json o;
  o["task_id"] = m.task_id;
  o["title"] = m.title;
  o["kind"] = m.kind;
  o["state"] = m.state;
  o["agent_id"] = jsonx::or_null(m.agent_id);
  o["agent_name"] = jsonx::or_null(m.agent_name);
  o["what"] = m.what;
  o["at"] = m.at;
  return o;
}

ordered_json left_json(const Left& l) {
  ordered_json o;
  o["task_id"] = l.task_id;
  o["title"] = l.title;
  o["reason"] = l.reason;
  o["why"] = l.why;
  o["chat_id"] = jsonx::or_null(l.chat_id);
  return o;
}

// A stored record as JSON: missing, unreadable or repeated keys give none.
std::optional<json> stored_json(const storage::Storage& db, std::string_view key) {
  auto text = db.get_string_setting(key);
  if (!text) return std::nullopt;
  auto v = jsonx::parse_strict(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<std::vector<Report>> read_history(const storage::Storage& db) {
  auto text = db.get_string_setting("dream_history").value_or("[]");
  auto v = jsonx::parse_strict(text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<Report> out;
  for (const auto& item : *v) {
    auto r = Report::read_record(item);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

void write_history(const storage::Storage& db, const std::vector<Report>& list) {
  ordered_json arr = ordered_json::array();
  for (const auto& r : list) arr.push_back(to_json(r));
  db.set_string_setting("dream_history", jsonx::dump(arr));
}

template <class Entry>
void prune(const storage::Storage& db, std::vector<Entry>& entries) {
  std::erase_if(entries, [&](const Entry& e) {
    try {
      auto task = storage::get_task(db, e.task_id);
      return !task || (task->status != "open" && task->status != "snoozed");
    } catch (const std::exception&) {
      return true;  // a failed look-up counts as a missing loop
    }
  });
}

// The agents view and its age, behind its own lock.
struct AgentsCache {
  std::mutex mutex;
  bool filled = false;
  int64_t at_mono_ns = 0;
  AgentsView agents;
};
AgentsCache& agents_cache() {
  static AgentsCache c;
  return c;
}
std::atomic<bool> g_refreshing{false};

}  // namespace

ordered_json to_json(const DreamSettings& s) {
  ordered_json kinds;
  kinds["code"] = s.kinds.code;
  kinds["docs"] = s.kinds.docs;
  kinds["replies"] = s.kinds.replies;
  kinds["research"] = s.kinds.research;
  kinds["video"] = s.kinds.video;
  ordered_json o;
  o["enabled"] = s.enabled;
  o["kinds"] = std::move(kinds);
  o["when"] = s.when;
  o["max"] = s.max;
  return o;
}

ordered_json to_json(const Report& r) {
  ordered_json o;
  o["started_at"] = r.started_at;
  o["ended_at"] = r.ended_at;
  o["made"] = ordered_json::array();
  for (const auto& m : r.made) o["made"].push_back(made_json(m));
  o["left"] = ordered_json::array();
  for (const auto& l : r.left) o["left"].push_back(left_json(l));
  o["seen"] = r.seen;
  o["looked"] = r.looked;
  o["log"] = ordered_json::array();
  for (const auto& line : r.log) {
    ordered_json entry;
    entry["at"] = line.at;
    entry["text"] = line.text;
    o["log"].push_back(std::move(entry));
  }
  o["stopped"] = r.stopped;
  o["folders"] = ordered_json::object();
  for (const auto& [path, state] : r.folders) o["folders"][path] = state;
  return o;
}

ordered_json to_json(const ReportView& v) {
  ordered_json o;
  o["report"] = to_json(v.report);
  o["running"] = v.running;
  if (v.progress) {
    ordered_json p;
    p["stage"] = v.progress->stage;
    p["loops"] = v.progress->loops;
    p["total"] = v.progress->total;
    p["done"] = v.progress->done;
    p["current"] = jsonx::or_null(v.progress->current);
    o["progress"] = std::move(p);
  } else {
    o["progress"] = nullptr;
  }
  o["agents"] = ordered_json::object();
  for (const auto& [id, view] : v.agents)
    o["agents"][id] =
        ordered_json::array({view.first, jsonx::or_null(view.second)});
  o["settings"] = to_json(v.settings);
  return o;
}

DreamSettings load_settings(const storage::Storage& db) {
  auto v = stored_json(db, "dream_settings");
  if (!v) return {};
  return DreamSettings::read_record(*v).value_or(DreamSettings{});
}

DreamSettings save_settings(const storage::Storage& db, DreamSettings settings) {
  settings.max = std::clamp<uint32_t>(settings.max, 1, 20);
  if (settings.when != "any" && settings.when != "idle" && settings.when != "overnight") settings.when = "overnight";
  db.set_string_setting("dream_settings", jsonx::dump(to_json(settings)));
  return settings;
}

std::vector<Left> doing_items(const std::vector<Left>& left) {
  std::vector<Left> out;
  for (const auto& l : left)
    if (l.reason == "doing") out.push_back(l);
  return out;
}

Report report(const storage::Storage& db) {
  auto v = stored_json(db, "dream_report");
  if (!v) return {};
  return Report::read_record(*v).value_or(Report{});
}

void save_report(const storage::Storage& db, const Report& r) {
  db.set_string_setting("dream_report", jsonx::dump(to_json(r)));
  // An unreadable history is started again rather than left unreadable for
  // good.
  auto list = read_history(db).value_or(std::vector<Report>{});
  auto same = std::find_if(list.begin(), list.end(), [&](const Report& h) { return h.started_at == r.started_at; });
  if (same != list.end()) *same = r;
  else list.insert(list.begin(), r);
  if (list.size() > kHistoryKeep) list.resize(kHistoryKeep);
  write_history(db, list);
}

std::vector<Report> history(const storage::Storage& db) { return read_history(db).value_or(std::vector<Report>{}); }

void dismiss(const storage::Storage& db, const std::string& task_id) {
  std::lock_guard lock(report_lock());
  Report r = report(db);
  std::erase_if(r.made, [&](const Made& m) { return m.task_id == task_id; });
  std::erase_if(r.left, [&](const Left& l) { return l.task_id == task_id; });
  db.set_string_setting("dream_report", jsonx::dump(to_json(r)));
}

void prune_settled(const storage::Storage& db, std::vector<Made>& made) { prune(db, made); }
void prune_settled(const storage::Storage& db, std::vector<Left>& left) { prune(db, left); }

ReportView report_view(shell::App& app) {
  auto db = app.state_or_fatal<storage::Storage>();
  ReportView view;
  view.report = report(*db);
  prune_settled(*db, view.report.made);
  prune_settled(*db, view.report.left);
  view.settings = load_settings(*db);
  view.running = running();
  view.progress = progress();

  bool stale = false;
  {
    auto& cache = agents_cache();
    std::lock_guard lock(cache.mutex);
    view.agents = cache.agents;
    stale = !cache.filled || vclock::get().mono_ns() - cache.at_mono_ns >= kAgentsFreshNs;
  }
  if (stale && !g_refreshing.exchange(true, std::memory_order_acq_rel))
    // The listing waits on the network: the blocking pool, not the main one.
    boost::asio::post(rt::blocking().executor(), [&app] { refresh_agents(app); });
  return view;
}

bool store_agents(AgentsView agents) {
  auto& cache = agents_cache();
  std::lock_guard lock(cache.mutex);
  bool changed = !cache.filled || cache.agents != agents;
  cache.agents = std::move(agents);
  cache.filled = true;
  cache.at_mono_ns = vclock::get().mono_ns();
  return changed;
}

void refresh_finished() {
  g_refreshing.store(false, std::memory_order_release);
  g_refreshing.notify_all();
}

void join_refresh() { g_refreshing.wait(true, std::memory_order_acquire); }

void expire_agents() {
  auto& cache = agents_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.filled) cache.at_mono_ns = vclock::get().mono_ns() - kAgentsFreshNs;
}

AgentsView agent_states(const std::vector<agents::Agent>& list) {
  AgentsView view;
  for (const auto& a : list)
    view[a.id] = {a.state, a.last_line};
  return view;
}

void refresh_agents(shell::App& app) {
  try {
    if (auto list = detail::fetch(app)) {
      if (store_agents(agent_states(*list))) (void)app.emit("dream-changed");
    }
  } catch (const std::exception& e) {
    vlog::info("dream", "agents refresh failed: {}", e.what());
  }
  refresh_finished();
}

std::recursive_mutex& report_lock() {
  static std::recursive_mutex m;
  return m;
}

Report update_report(const storage::Storage& db, const std::function<void(Report&)>& change) {
  std::lock_guard lock(report_lock());
  Report r = report(db);
  change(r);
  save_report(db, r);
  return r;
}

std::map<std::string, int64_t> handled(const storage::Storage& db) {
  std::map<std::string, int64_t> out;
  auto v = stored_json(db, "dream_handled");
  if (!v || !v->is_object()) return out;
  for (const auto& [id, at] : v->items()) {
    if (!at.is_number_integer()) return {};
    out[id] = at.get<int64_t>();
  }
  return out;
}

void mark_handled(const storage::Storage& db, const std::map<std::string, int64_t>& marks, int64_t drop_before) {
  std::lock_guard lock(report_lock());
  auto all = handled(db);
  if (drop_before > 0) std::erase_if(all, [&](const auto& e) { return e.second <= drop_before; });
  for (const auto& [id, at] : marks) all[id] = at;
  ordered_json o = ordered_json::object();
  for (const auto& [id, at] : all) o[id] = at;
  db.set_string_setting("dream_handled", jsonx::dump_checked(o).value_or(""));
}

void add_log(const storage::Storage& db, Report& r, std::string_view text) {
  std::lock_guard lock(report_lock());
  Report stored = report(db);
  // Changes made meanwhile to this pass's report (a hand-over on demand)
  // stay; a new pass starts from its own copy.
  Report next = stored.started_at == r.started_at && r.started_at != 0 ? stored : r;
  next.ended_at = r.ended_at;
  next.stopped = r.stopped;
  next.log.push_back({vclock::get().now_ms(), std::string(text)});
  save_report(db, next);
  r = std::move(next);
}

int64_t marker(const storage::Storage& db, std::string_view key) {
  auto text = db.get_string_setting(key);
  if (!text || text->empty()) return 0;
  std::string_view s = *text;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const int d = c - '0';
    if (v > (INT64_MAX - d) / 10) return negative && v == INT64_MAX / 10 && d == 8 ? INT64_MIN : 0;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

void set_marker(const storage::Storage& db, std::string_view key, int64_t value) {
  db.set_string_setting(key, std::to_string(value));
}

// ---- The live state of a pass ----

namespace {
std::atomic<bool> g_running{false};
std::mutex g_progress_mu;
std::optional<Progress> g_progress;
}  // namespace

bool running() { return g_running.load(); }

std::optional<Progress> progress() {
  std::lock_guard lock(g_progress_mu);
  return g_progress;
}

namespace detail {
std::atomic<bool>& running_flag() { return g_running; }
void change_progress(const std::function<void(std::optional<Progress>&)>& change) {
  std::lock_guard lock(g_progress_mu);
  change(g_progress);
}
}  // namespace detail

}  // namespace dream
