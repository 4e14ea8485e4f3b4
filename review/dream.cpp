#include "review/dream.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include <boost/asio/post.hpp>

#include "core/app.h"
#include "core/clock.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/rt.h"
#include "review/placeholders_overnight.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace dream {

namespace {

using json = nlohmann::json;
using commands::RecordReader;

constexpr size_t kHistoryKeep = 30;
constexpr int64_t kAgentsFreshNs = 20'000'000'000;

// An unsigned whole number of at most `max`, worded as the JSON reader
// words its refusals.
Result<uint64_t> read_unsigned(const json& v, uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > max) return fail("invalid value: integer `{}`, expected {}", u, name);
    return u;
  }
  if (v.is_number_integer()) return fail("invalid value: integer `{}`, expected {}", v.get<int64_t>(), name);
  return Unexpected(commands::invalid_type(v, name));
}

Result<uint64_t> field_unsigned(const json& obj, std::string_view key, uint64_t max, std::string_view name) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return fail("missing field `{}`", key);
  return read_unsigned(*it, max, name);
}

Result<bool> read_bool(const json& v) { return commands::read_value(v, static_cast<bool*>(nullptr)); }

Result<std::vector<json>> array_of(const json& obj, std::string_view key, bool required) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) {
    if (required) return fail("missing field `{}`", key);
    return std::vector<json>{};
  }
  if (!it->is_array()) return Unexpected(commands::invalid_type(*it, "a sequence"));
  return std::vector<json>(it->begin(), it->end());
}

template <class T, class Read>
Result<std::vector<T>> list_of(const json& obj, std::string_view key, bool required, Read read) {
  std::vector<T> out;
  for (const auto& item : TRY(array_of(obj, key, required))) out.push_back(TRY(read(item)));
  return out;
}

Result<Made> read_made(const json& v) {
  TRY(commands::object_of(v, "Made"));
  RecordReader r(v);
  Made m;
  m.task_id = TRY(r.field<std::string>("task_id"));
  m.title = TRY(r.field<std::string>("title"));
  m.kind = TRY(r.field<std::string>("kind"));
  m.state = TRY(r.field<std::string>("state"));
  m.agent_id = TRY(r.field<std::optional<std::string>>("agent_id"));
  m.agent_name = TRY(r.field<std::optional<std::string>>("agent_name"));
  m.what = TRY(r.field<std::string>("what"));
  m.at = TRY(r.field<int64_t>("at"));
  return m;
}

Result<Left> read_left(const json& v) {
  TRY(commands::object_of(v, "Left"));
  RecordReader r(v);
  Left l;
  l.task_id = TRY(r.field<std::string>("task_id"));
  l.title = TRY(r.field<std::string>("title"));
  l.reason = TRY(r.field<std::string>("reason"));
  l.why = TRY(r.field<std::string>("why"));
  l.chat_id = TRY(r.field<std::optional<std::string>>("chat_id"));
  return l;
}

Result<LogLine> read_log_line(const json& v) {
  TRY(commands::object_of(v, "LogLine"));
  RecordReader r(v);
  LogLine l;
  l.at = TRY(r.field<int64_t>("at"));
  l.text = TRY(r.field<std::string>("text"));
  return l;
}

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

Result<Kinds> Kinds::read_record(const json& v) {
  Kinds k;
  if (v.is_array()) {
    if (v.size() < 4) return fail("invalid length {}, expected struct Kinds with 5 elements", v.size());
    if (v.size() > 5) return fail("invalid length {}, expected fewer elements in array", v.size());
    k.code = TRY(read_bool(v[0]));
    k.docs = TRY(read_bool(v[1]));
    k.replies = TRY(read_bool(v[2]));
    k.research = TRY(read_bool(v[3]));
    if (v.size() == 5) k.video = TRY(read_bool(v[4]));
    return k;
  }
  TRY(commands::object_of(v, record_name));
  RecordReader r(v);
  k.code = TRY(r.field<bool>("code"));
  k.docs = TRY(r.field<bool>("docs"));
  k.replies = TRY(r.field<bool>("replies"));
  k.research = TRY(r.field<bool>("research"));
  if (auto it = v.find("video"); it != v.end()) k.video = TRY(read_bool(*it));
  return k;
}

Result<DreamSettings> DreamSettings::read_record(const json& v) {
  DreamSettings s;
  constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();
  if (v.is_array()) {
    if (v.size() < 4) return fail("invalid length {}, expected struct DreamSettings with 4 elements", v.size());
    if (v.size() > 4) return fail("invalid length {}, expected fewer elements in array", v.size());
    s.enabled = TRY(read_bool(v[0]));
    s.kinds = TRY(Kinds::read_record(v[1]));
    s.when = TRY(commands::read_value(v[2], static_cast<std::string*>(nullptr)));
    s.max = static_cast<uint32_t>(TRY(read_unsigned(v[3], kU32, "u32")));
    return s;
  }
  TRY(commands::object_of(v, record_name));
  RecordReader r(v);
  s.enabled = TRY(r.field<bool>("enabled"));
  auto kinds = v.find("kinds");
  if (kinds == v.end()) return fail("missing field `kinds`");
  s.kinds = TRY(Kinds::read_record(*kinds));
  s.when = TRY(r.field<std::string>("when"));
  s.max = static_cast<uint32_t>(TRY(field_unsigned(v, "max", kU32, "u32")));
  return s;
}

Result<Report> Report::read_record(const json& v) {
  TRY(commands::object_of(v, "Report"));
  RecordReader r(v);
  Report rep;
  rep.started_at = TRY(r.field<int64_t>("started_at"));
  rep.ended_at = TRY(r.field<int64_t>("ended_at"));
  rep.made = TRY(list_of<Made>(v, "made", true, read_made));
  rep.left = TRY(list_of<Left>(v, "left", true, read_left));
  rep.seen = TRY(r.field<bool>("seen"));
  if (v.contains("looked"))
    rep.looked = TRY(field_unsigned(v, "looked", std::numeric_limits<uint64_t>::max(), "u64"));
  rep.log = TRY(list_of<LogLine>(v, "log", false, read_log_line));
  if (auto it = v.find("stopped"); it != v.end()) rep.stopped = TRY(read_bool(*it));
  if (auto it = v.find("folders"); it != v.end()) {
    if (!it->is_object()) return Unexpected(commands::invalid_type(*it, "a map"));
    for (const auto& [path, state] : it->items())
      rep.folders[path] = TRY(commands::read_value(state, static_cast<std::string*>(nullptr)));
  }
  return rep;
}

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
  for (const auto& line : r.log) o["log"].push_back(ordered_json{{"text", line.text}, {"at", line.at}});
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
    boost::asio::post(rt::global().executor(), [&app] { refresh_agents(app); });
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

void refresh_finished() { g_refreshing.store(false, std::memory_order_release); }

}  // namespace dream
