// Workstreams: the same piece of work seen across days, found or made by
// title, touched as work is filed under it, aged when idle, and shown with
// the people, meetings and loops linked to it by memory edges.
#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/edges/edges.h"
#include "storage/episodes/episodes.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

nlohmann::ordered_json link_json(const WorkstreamLink& l) {
  nlohmann::ordered_json o;
  o["id"] = l.id;
  o["label"] = l.label;
  o["strength"] = l.strength;
  o["reinforced"] = l.reinforced;
  o["last_seen_at"] = l.last_seen_at;
  return o;
}

// A meeting note's title (its service when it has none); none without a note.
std::optional<std::string> meeting_label(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT title, service FROM meeting_notes WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  if (auto title = text_col(*st, 0)) return title;
  return text_col(*st, 1);
}

}  // namespace

nlohmann::ordered_json workstream_json(const Workstream& w) {
  nlohmann::ordered_json o;
  o["id"] = w.id;
  o["title"] = w.title;
  o["status"] = w.status;
  o["summary"] = jsonx::or_null(w.summary);
  o["first_seen_at"] = w.first_seen_at;
  o["last_seen_at"] = w.last_seen_at;
  o["minutes"] = w.minutes;
  return o;
}

nlohmann::ordered_json workstream_detail_json(const WorkstreamDetail& d) {
  auto links = [](const std::vector<WorkstreamLink>& v) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& l : v) a.push_back(link_json(l));
    return a;
  };
  nlohmann::ordered_json o;
  o["stream"] = workstream_json(d.stream);
  o["people"] = links(d.people);
  o["meetings"] = links(d.meetings);
  o["tasks"] = links(d.tasks);
  o["episodes"] = d.episodes;
  return o;
}

std::string find_or_create_workstream(const Storage& store, std::string_view title, int64_t seen_at) {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto guard = db_lock::lock(store.db());
    if (auto st = sql::prepare(guard.conn(), "SELECT id, title FROM workstreams"))
      while (st->step() == SQLITE_ROW) {
        auto id = text_col(*st, 0);
        auto t = text_col(*st, 1);
        if (id && t) rows.emplace_back(std::move(*id), std::move(*t));
      }
  }
  for (const auto& [id, t] : rows)
    if (text::ascii_iequal(t, title) || descriptions_similar(t, title)) return id;
  std::string id = uuid::v4();
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO workstreams (id, title, status, first_seen_at, last_seen_at, minutes)\n"
                     "             VALUES (?1, ?2, 'active', ?3, ?3, 0)",
                     [&](sql::Stmt& st) {
                       st.bind(1, id);
                       st.bind(2, text::trim(title));
                       st.bind(3, seen_at);
                     });
  return id;
}

void touch_workstream(const Storage& store, std::string_view id, int64_t seen_at, int64_t minutes) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "UPDATE workstreams SET last_seen_at = MAX(last_seen_at, ?2), minutes = minutes + ?3, status = "
                     "'active'\n"
                     "             WHERE id = ?1",
                     [&](sql::Stmt& st) {
                       st.bind(1, id);
                       st.bind(2, seen_at);
                       st.bind(3, std::max<int64_t>(minutes, 0));
                     });
}

int64_t age_workstreams(const Storage& store, int64_t before) {
  auto guard = db_lock::lock(store.db());
  return held::run_ignoring(guard.conn(),
                            "UPDATE workstreams SET status = 'dormant' WHERE status = 'active' AND last_seen_at < ?1",
                            [&](sql::Stmt& st) { st.bind(1, before); });
}

std::vector<Workstream> list_workstreams(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, title, status, summary, first_seen_at, last_seen_at, minutes\n"
                         "             FROM workstreams ORDER BY last_seen_at DESC");
  if (!st) return {};
  std::vector<Workstream> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    RowReader r{*st};
    Workstream w{r.text(0), r.text(1), r.text(2), r.opt_text(3), r.integer(4), r.integer(5), r.integer(6)};
    if (r.ok) out.push_back(std::move(w));
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

std::optional<WorkstreamDetail> workstream_detail(const Storage& store, std::string_view id, int64_t now) {
  for (auto& w : list_workstreams(store))
    if (w.id == id) return workstream_detail_from_edges(store, std::move(w), edges_touching(store, "workstream", id, now));
  return std::nullopt;
}

WorkstreamDetail workstream_detail_from_edges(const Storage& store, Workstream stream,
                                              const std::vector<MemoryEdge>& edges) {
  WorkstreamDetail d;
  d.stream = std::move(stream);
  for (const auto& e : edges) {
    const bool from_here = e.src_kind == "workstream" && e.src_id == d.stream.id;
    const std::string& kind = from_here ? e.dst_kind : e.src_kind;
    const std::string& far = from_here ? e.dst_id : e.src_id;
    WorkstreamLink link{far, far, e.strength, e.reinforced, e.last_seen_at};
    if (kind == "task") {
      // Every loop not dismissed or stale; one that is not listed keeps its id.
      for (const auto& t : list_tasks(store))
        if (t.id == far) {
          link.label = t.description;
          break;
        }
      d.tasks.push_back(std::move(link));
    } else if (kind == "meeting") {
      if (auto label = meeting_label(store, far)) link.label = std::move(*label);
      d.meetings.push_back(std::move(link));
    } else if (kind == "person") {
      if (auto name = person_display_name(store, far)) link.label = std::move(*name);
      d.people.push_back(std::move(link));
    } else if (kind == "episode") {
      ++d.episodes;
    }
  }
  return d;
}

}  // namespace storage

namespace storage::held {

std::string memory_item_title(sqlite3* conn, std::string_view kind, std::string_view id) {
  const char* sql = kind == "person"       ? "SELECT display_name FROM people WHERE id = ?1"
                    : kind == "task"       ? "SELECT description FROM tasks WHERE id = ?1"
                    : kind == "episode"    ? "SELECT title FROM episodes WHERE id = ?1"
                    : kind == "meeting"    ? "SELECT COALESCE(NULLIF(title, ''), service) FROM meeting_notes WHERE id = ?1"
                    : kind == "workstream" ? "SELECT title FROM workstreams WHERE id = ?1"
                                           : nullptr;
  if (!sql) return std::string(id);
  auto st = sql::prepare(conn, sql);
  if (!st) return std::string(id);
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::string(id);
  return text_col(*st, 0).value_or(std::string(id));
}

}  // namespace storage::held

namespace storage {

std::unordered_map<std::string, std::string> workstream_titles_by_episode(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT e.dst_id, w.title FROM memory_edges e JOIN workstreams w ON w.id = e.src_id "
                         "WHERE e.src_kind = 'workstream' AND e.dst_kind = 'episode'");
  if (!st) return {};
  std::unordered_map<std::string, std::string> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto id = st->text(0);
    auto title = st->text(1);
    if (id && title) out[*id] = *title;
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

}  // namespace storage
