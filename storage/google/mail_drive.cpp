// The Gmail and Drive mirror: which Gmail messages the sync read and the
// events they became, the Drive files with their text, the per-source
// counts, and forgetting everything taken from Google.
#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "storage/google/google.h"
#include "storage/google/inner.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

using namespace google_detail;

namespace {

constexpr int64_t kGmailRecentIds = 2'000;
constexpr size_t kGmailRecentSlice = 200;
constexpr size_t kForgetSlice = 500;

constexpr std::string_view kForgetFailed = "failed to forget Google data";

// Runs one statement; the engine's error when it fails.
Result<void> run(sqlite3* conn, std::string_view text) {
  auto st = sql::prepare(conn, text);
  if (!st) return fail(st.error());
  return st->run();
}

}  // namespace

namespace google_detail {

std::optional<google::GdriveFile> read_gdrive_file(const sql::Stmt& st) {
  auto id = text_col(st, 0), name = text_col(st, 1), mime = text_col(st, 2), owners = text_col(st, 4),
       body = text_col(st, 6);
  auto modified = int_col(st, 3);
  if (!id || !name || !mime || !owners || !body || !modified) return std::nullopt;
  std::optional<std::string> link;
  if (!st.is_null(5)) {
    link = text_col(st, 5);
    if (!link) return std::nullopt;
  }
  return google::GdriveFile{std::move(*id), std::move(*name), std::move(*mime), *modified,
                            std::move(*owners), std::move(link), std::move(*body)};
}

}  // namespace google_detail

std::string google::GdriveFile::kind_label() const {
  if (mime.ends_with("spreadsheet")) return "Google Sheet";
  if (mime.ends_with("presentation")) return "Google Slides";
  return "Google Doc";
}

// ---- Gmail ----

std::string google::header_value(std::string_view text, std::string_view header) {
  for (auto line : held::lines_of(text))
    if (line.starts_with(header)) return text::trim(line.substr(header.size()));
  return {};
}

void mark_gmail_seen(const Storage& store, std::string_view message_id, std::string_view thread_id,
                     std::optional<int64_t> event_id, int64_t ts) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT OR IGNORE INTO google_gmail_seen (message_id, thread_id, event_id, ts) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     [&](sql::Stmt& st) {
                       st.bind(1, message_id);
                       st.bind(2, thread_id);
                       bind_opt(st, 3, event_id);
                       st.bind(4, ts);
                     });
}

bool gmail_seen(const Storage& store, std::string_view message_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT 1 FROM google_gmail_seen WHERE message_id = ?1");
  if (!st) return false;
  st->bind(1, message_id);
  return st->step() == SQLITE_ROW;
}

std::optional<int64_t> newest_gmail_ts(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  return read_int(guard.conn(), "SELECT MAX(e.ts_utc) FROM events e JOIN google_gmail_seen g ON g.event_id = e.id");
}

std::vector<Event> gmail_recent(const Storage& store, int64_t since_ms, std::optional<std::string_view> query,
                                int64_t limit) {
  std::vector<int64_t> ids;
  {
    auto guard = db_lock::lock(store.db());
    ids = read_rows(guard.conn(),
                    "SELECT e.id FROM events e JOIN google_gmail_seen g ON g.event_id = e.id "
                    "WHERE e.ts_utc >= ?1 ORDER BY e.ts_utc DESC LIMIT ?2",
                    [&](sql::Stmt& st) {
                      st.bind(1, since_ms);
                      st.bind(2, kGmailRecentIds);
                    },
                    [](const sql::Stmt& st) { return int_col(st, 0); });
  }
  std::string needle = query ? text::to_lower(text::trim(*query)) : std::string();
  std::vector<Event> out;
  for (size_t at = 0; at < ids.size() && static_cast<int64_t>(out.size()) < limit; at += kGmailRecentSlice) {
    std::vector<int64_t> slice(ids.begin() + static_cast<ptrdiff_t>(at),
                               ids.begin() + static_cast<ptrdiff_t>(std::min(ids.size(), at + kGmailRecentSlice)));
    auto events = get_events_by_ids(store, slice);
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.ts_utc > b.ts_utc; });
    for (auto& e : events) {
      if (static_cast<int64_t>(out.size()) >= limit) break;
      if (needle.empty() || text::to_lower(e.content).find(needle) != std::string::npos) out.push_back(std::move(e));
    }
  }
  return out;
}

std::optional<std::string> gmail_thread_for_event(const Storage& store, int64_t event_id) {
  auto rows = read_rows(
      store, "SELECT thread_id FROM google_gmail_seen WHERE event_id = ?1 AND thread_id IS NOT NULL LIMIT 1",
      [&](sql::Stmt& st) { st.bind(1, event_id); }, [](const sql::Stmt& st) { return text_col(st, 0); });
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

bool mail_item_via_gmail_api(const Storage& store, std::string_view mail_item_id) {
  auto guard = db_lock::lock(store.db());
  return read_int(guard.conn(),
                  "SELECT EXISTS(SELECT 1 FROM mail_items m JOIN google_gmail_seen g ON g.event_id = "
                  "m.source_event_id WHERE m.id = ?1)",
                  [&](sql::Stmt& st) { st.bind(1, mail_item_id); })
             .value_or(0) != 0;
}

// ---- Drive ----

void upsert_gdrive_file(const Storage& store, const google::GdriveFile& f) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO google_drive_files (id, name, mime, modified_ms, owners, link, text) "
                     "VALUES (?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                     "mime = excluded.mime, modified_ms = excluded.modified_ms, owners = excluded.owners, "
                     "link = excluded.link, text = excluded.text",
                     [&](sql::Stmt& st) {
                       st.bind(1, f.id);
                       st.bind(2, f.name);
                       st.bind(3, f.mime);
                       st.bind(4, f.modified_ms);
                       st.bind(5, f.owners);
                       bind_opt(st, 6, f.link);
                       st.bind(7, f.text);
                     });
}

std::optional<google::GdriveFile> gdrive_file(const Storage& store, std::string_view id) {
  auto rows = read_rows(store,
                        "SELECT id, name, mime, modified_ms, owners, link, text FROM google_drive_files WHERE id = ?1",
                        [&](sql::Stmt& st) { st.bind(1, id); }, read_gdrive_file);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<int64_t> gdrive_modified_ms(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  return read_int(guard.conn(), "SELECT modified_ms FROM google_drive_files WHERE id = ?1",
                  [&](sql::Stmt& st) { st.bind(1, id); });
}

std::pair<int64_t, std::vector<google::GdriveFile>> gdrive_list(const Storage& store,
                                                                std::optional<std::string_view> mime,
                                                                std::optional<std::string_view> name, int64_t limit) {
  // The arguments come from the assistant's tools: matched literally, so a
  // "_" or "%" in a name is that character and no wildcard.
  std::string kind = mime ? fmt::format("%{}", like_escape(*mime)) : std::string("%");
  std::string named = fmt::format("%{}%", like_escape(text::trim(name.value_or(""))));
  auto bind = [&](sql::Stmt& st) {
    st.bind(1, kind);
    st.bind(2, named);
    st.bind(3, limit);
  };
  auto guard = db_lock::lock(store.db());
  int64_t total = read_int(guard.conn(),
                           "SELECT COUNT(*) FROM google_drive_files WHERE mime LIKE ?1 ESCAPE '\\' "
                           "AND name LIKE ?2 ESCAPE '\\'",
                           bind)
                      .value_or(0);
  auto files = read_rows(guard.conn(),
                         fmt::format("SELECT {} FROM google_drive_files WHERE mime LIKE ?1 ESCAPE '\\' "
                                     "AND name LIKE ?2 ESCAPE '\\' ORDER BY modified_ms DESC LIMIT ?3",
                                     kGdriveColumnsNoText),
                         bind, read_gdrive_file);
  return {total, std::move(files)};
}

std::vector<google::GdriveFile> gdrive_recent(const Storage& store, int64_t since_ms, int64_t limit) {
  return read_rows(store,
                   fmt::format("SELECT {} FROM google_drive_files WHERE modified_ms >= ?1 "
                               "ORDER BY modified_ms DESC LIMIT ?2",
                               kGdriveColumnsNoText),
                   [&](sql::Stmt& st) {
                     st.bind(1, since_ms);
                     st.bind(2, limit);
                   },
                   read_gdrive_file);
}

// ---- Counts and forgetting ----

nlohmann::ordered_json google_counts(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto count = [&](std::string_view text) { return read_int(guard.conn(), text).value_or(0); };
  nlohmann::ordered_json out;
  out["gmail"] = count("SELECT COUNT(*) FROM google_gmail_seen WHERE event_id IS NOT NULL");
  out["calendar"] = count("SELECT COUNT(*) FROM google_calendar_events");
  out["contacts"] = count("SELECT COUNT(*) FROM google_contacts");
  out["drive"] = count("SELECT COUNT(*) FROM google_drive_files");
  return out;
}

Result<ForgottenGoogleData> forget_google_data(const Storage& store) {
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // All or nothing: the user is told their Google data is gone only when
  // it is.
  auto failed = [&](std::string_view error) {
    vlog::info("google", "could not forget the Google data: {}", vlog::one_line(error));
    return fail(std::string(kForgetFailed));
  };
  sql::Transaction tx(conn);
  if (!tx.began()) return failed(sql::errmsg(conn));

  auto first_text = [](const sql::Stmt& st) { return text_col(st, 0); };
  auto ids = try_read_rows(conn, "SELECT event_id FROM google_gmail_seen WHERE event_id IS NOT NULL", {},
                           [](const sql::Stmt& st) { return int_col(st, 0); });
  auto calendar = try_read_rows(conn, "SELECT id FROM google_calendar_events", {}, first_text);
  auto drive = try_read_rows(conn, "SELECT id FROM google_drive_files", {}, first_text);
  if (!ids || !calendar || !drive) return failed(sql::errmsg(conn));

  // What names the events goes first: their messages, the mail items filed
  // from them, and the loops' links to them (the loops themselves stay).
  for (size_t at = 0; at < ids->size(); at += kForgetSlice) {
    std::string list = id_list(std::span<const int64_t>(*ids).subspan(at, std::min(kForgetSlice, ids->size() - at)));
    for (const char* statement : {"DELETE FROM messages WHERE source_event_id IN ({})",
                                  "DELETE FROM mail_items WHERE source_event_id IN ({})",
                                  "UPDATE tasks SET source_event_id = NULL WHERE source_event_id IN ({})"})
      if (auto r = run(conn, fmt::format(fmt::runtime(statement), list)); !r) return failed(r.error());
  }
  auto deleted = held::delete_events_by_ids(conn, *ids, dictionary);
  if (!deleted) return failed(deleted.error());
  if (auto r = run(conn,
                   "DELETE FROM conversations WHERE app_name = 'Gmail' AND NOT EXISTS "
                   "(SELECT 1 FROM messages m WHERE m.conversation_id = conversations.id)");
      !r)
    return failed(r.error());
  if (auto r = sql::exec(conn,
                         "DELETE FROM google_calendar_events; DELETE FROM google_drive_files; "
                         "DELETE FROM google_contacts; DELETE FROM google_gmail_seen;");
      !r)
    return failed(r.error());
  if (!tx.commit()) return failed(sql::errmsg(conn));
  return ForgottenGoogleData{std::move(*ids), std::move(*calendar), std::move(*drive)};
}

}  // namespace storage
