// Captured events: storing a text (or counting it as a recapture), reading
// rows back into events, and the reading operations over the table.
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_names.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/events/page_text.h"
#include "storage/events/rows.h"
#include "storage/events/work_surface.h"
#include "storage/jobs/jobs.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

constexpr size_t kMaxContentBytes = 65'536;
constexpr int64_t kRecaptureWindowMs = 3'600'000;
// One statement binds at most this many ids; longer lists run in chunks.
constexpr size_t kIdChunk = 500;


}  // namespace

Result<Event> row_to_event(const sql::Stmt& row, std::optional<std::string_view> dictionary) {
  auto id = int_col(row, 0);
  auto ts = int_col(row, 1);
  auto app = text_col(row, 2);
  auto source = text_col(row, 5);
  auto content = text_col(row, 6);
  auto chars = int_col(row, 7);
  auto redactions = int_col(row, 8);
  auto recaptures = int_col(row, 10);
  if (!id || !ts || !app || !source || !content || !chars || !redactions || !recaptures)
    return fail("unreadable event row");
  auto optional_text = [&](int col) -> Result<std::optional<std::string>> {
    if (row.is_null(col)) return std::optional<std::string>();
    auto t = text_col(row, col);
    if (!t) return fail("unreadable event row");
    return t;
  };
  Event e;
  e.id = *id;
  e.ts_utc = *ts;
  e.app_name = std::move(*app);
  e.bundle_id = TRY(optional_text(3));
  e.window_title = TRY(optional_text(4));
  e.source_type = std::move(*source);
  e.char_count = *chars;
  e.redaction_count = *redactions;
  e.recapture_count = *recaptures;
  int salience_type = sqlite3_column_type(row.raw(), 9);
  if (salience_type == SQLITE_FLOAT || salience_type == SQLITE_INTEGER)
    e.salience_score = sqlite3_column_double(row.raw(), 9);
  else if (salience_type != SQLITE_NULL)
    return fail("unreadable event row");
  auto z = blob_col(row, 11);
  e.content = inflate_event_content(std::move(*content), std::move(z), dictionary);
  if (is_browser_app(e.app_name) && e.window_title)
    e.site = conversations::messaging_app_name(*e.window_title);
  return e;
}

int collect_events(sql::Stmt& stmt, std::optional<std::string_view> dictionary, std::vector<Event>& out) {
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    if (auto e = row_to_event(stmt, dictionary)) out.push_back(std::move(*e));
  }
  return rc;
}

nlohmann::ordered_json event_json(const Event& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["ts_utc"] = e.ts_utc;
  j["app_name"] = e.app_name;
  j["bundle_id"] = jsonx::or_null(e.bundle_id);
  j["window_title"] = jsonx::or_null(e.window_title);
  j["source_type"] = e.source_type;
  j["content"] = e.content;
  j["char_count"] = e.char_count;
  j["redaction_count"] = e.redaction_count;
  j["salience_score"] = e.salience_score && std::isfinite(*e.salience_score)
                            ? nlohmann::ordered_json(*e.salience_score)
                            : nlohmann::ordered_json(nullptr);
  j["recapture_count"] = e.recapture_count;
  j["site"] = jsonx::or_null(e.site);
  return j;
}

namespace {

// What a window title puts between a page's or file's name and the app's.
constexpr std::string_view kSeparators[] = {" - ", " \u2014 ", " \u2013 ", " | "};

// Whether `title` is the window's bare title `stored` (no title, or an app
// name such as "Mozilla Firefox") with a page's name put in front of it
// ("Offsite plan — Mozilla Firefox").
bool names_a_page_of(std::string_view title, std::string_view stored) {
  const std::string bare = text::trim(stored);
  if (bare.empty()) return true;
  for (auto sep : kSeparators)
    if (bare.find(sep) != std::string::npos) return false;
  for (auto sep : kSeparators) {
    const std::string tail = std::string(sep) + bare;
    if (title.size() > tail.size() && title.ends_with(tail)) return true;
  }
  return false;
}

// Whether `title` is the page's own title `stored` with the app's name put
// after it, as a browser names its window a moment after the page
// ("Team chat" -> "Team chat — Mozilla Firefox").
bool extends_page_title(std::string_view title, std::string_view stored) {
  const std::string own = text::trim(stored);
  if (own.empty()) return false;
  for (auto sep : kSeparators) {
    const std::string head = own + std::string(sep);
    if (title.size() > head.size() && title.starts_with(head)) return true;
  }
  return false;
}

}  // namespace

std::pair<bool, int64_t> insert_event(const Storage& store, std::string_view app_name, std::optional<std::string_view> bundle_id,
                                               std::optional<std::string_view> window_title,
                                               std::string_view source_type, std::string_view content,
                                               std::string_view content_hash, int64_t char_count,
                                               int64_t redaction_count, int64_t simhash,
                                               double salience_score, std::optional<std::string_view> page_url) {
  std::string kept;
  if (content.size() > kMaxContentBytes) {
    kept = text::cut_bytes(content, kMaxContentBytes);
    vlog::info("capture", "truncated a {} KB capture from {} to {} KB", content.size() / 1024, app_name,
               kept.size() / 1024);
    content = kept;
  }
  std::string app = clean_app_name(app_name);

  const FtsWriteNote note(store);  // ends after the hold
  std::optional<db_lock::DbGuard> guard;
  guard.emplace(db_lock::lock(store.db()));
  int64_t now = now_ms_checked();
  std::optional<int64_t> earlier;
  if (auto st = sql::prepare(guard->conn(),
                             "SELECT id FROM events WHERE content_hash = ?1 AND ts_utc > ?2 "
                             "ORDER BY ts_utc DESC LIMIT 1")) {
    st->bind(1, content_hash);
    st->bind(2, now - kRecaptureWindowMs);
    if (st->step() == SQLITE_ROW) earlier = int_col(*st, 0);
  }
  if (earlier) {
    // A page whose title came after its text was stored under the app's
    // bare title or the page's own title, or is the same address again:
    // seen again in the same app under a title that names it, it takes that
    // title. Any other title is another window showing the same text (a
    // copy in another file, another page, another app) and leaves the
    // stored one alone. A compressed row keeps its title: the word index
    // holds the old one.
    std::optional<std::string> retitle;
    bool embedded = false;
    if (window_title && !text::trim(*window_title).empty()) {
      auto st = sql::prepare(guard->conn(),
                             "SELECT window_title, embedded_at IS NOT NULL, page_url FROM events "
                             "WHERE id = ?1 AND app_name = ?2 AND content_z IS NULL");
      if (st) {
        st->bind(1, *earlier);
        st->bind(2, app);
      }
      if (st && st->step() == SQLITE_ROW) {
        const std::string stored = text_col(*st, 0).value_or("");
        const std::optional<std::string> stored_url = text_col(*st, 2);
        const bool same_page = page_url && !page_url->empty() && stored_url && *stored_url == *page_url;
        if (stored != *window_title &&
            (names_a_page_of(*window_title, stored) || extends_page_title(*window_title, stored) || same_page))
          retitle = std::string(*window_title);
        embedded = int_col(*st, 1).value_or(0) != 0;
      }
    }
    if (auto st = sql::prepare(guard->conn(),
                               "UPDATE events SET recapture_count = recapture_count + 1, last_recaptured_at = ?1, "
                               "window_title = coalesce(?3, window_title) WHERE id = ?2")) {
      st->bind(1, now);
      st->bind(2, *earlier);
      retitle ? st->bind(3, *retitle) : st->bind_null(3);
      (void)st->run();  // a lost count is not worth failing the capture
    }
    // Embedded under its old title, it is embedded again under the new one:
    // a page's late title is what a search by its name finds.
    if (retitle && embedded) {
      guard.reset();
      enqueue_embed_for_events(store, {*earlier}, now);
    }
    return {true, *earlier};
  }
  auto st = sql::prepare(guard->conn(),
                         "INSERT INTO events (ts_utc, app_name, bundle_id, window_title, source_type, content, "
                         "content_hash, char_count, redaction_count, simhash, salience_score, recapture_count) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1)");
  if (!st) unrecoverable("failed to insert event", st.error());
  st->bind(1, now);
  st->bind(2, app);
  bundle_id ? st->bind(3, *bundle_id) : st->bind_null(3);
  window_title ? st->bind(4, *window_title) : st->bind_null(4);
  st->bind(5, source_type);
  st->bind(6, content);
  st->bind(7, content_hash);
  st->bind(8, char_count);
  st->bind(9, redaction_count);
  st->bind(10, simhash);
  // The engine stores NaN as NULL; salience is optional on the way out.
  sqlite3_bind_double(st->raw(), 11, salience_score);
  if (auto r = st->run(); !r) unrecoverable("failed to insert event", r.error());
  return {false, sqlite3_last_insert_rowid(guard->conn())};
}

void set_event_time(const Storage& store, int64_t id, int64_t ts_utc) {
  auto guard = db_lock::lock(store.db());
  if (auto st = sql::prepare(guard.conn(), "UPDATE events SET ts_utc = ?1 WHERE id = ?2")) {
    st->bind(1, ts_utc);
    st->bind(2, id);
    (void)st->run();
  }
}

// ---- reading operations ----

std::vector<Event> list_events(const Storage& store, int64_t limit) {
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         fmt::format("SELECT {} FROM events ORDER BY ts_utc DESC LIMIT ?1", kEventColumns));
  if (!st) unrecoverable("failed to prepare events query", st.error());
  st->bind(1, limit);
  std::vector<Event> out;
  int rc = collect_events(*st, dictionary, out);
  if (rc != SQLITE_DONE) unrecoverable("failed to query events", st->error());
  return out;
}

void events_by_ids_held(sqlite3* conn, std::span<const int64_t> ids, std::optional<std::string_view> dictionary,
                        std::vector<Event>& out) {
  // The engine binds at most 32,766 values per statement: long lists go in
  // chunks under the same hold of the lock.
  for (size_t at = 0; at < ids.size(); at += kIdChunk) {
    size_t n = std::min(kIdChunk, ids.size() - at);
    auto st = sql::prepare_kept(conn, fmt::format("SELECT {} FROM events WHERE id IN ({})", kEventColumns, marks(n)));
    if (!st) unrecoverable("failed to prepare get_events_by_ids query", st.error());
    for (size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 1), ids[at + i]);
    int rc = collect_events(*st, dictionary, out);
    if (rc != SQLITE_DONE) unrecoverable("failed to run get_events_by_ids query", st->error());
  }
}

std::vector<Event> get_events_by_ids(const Storage& store, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  auto dictionary = dict(store);
  // On a read connection: searches side by side, and the writers, do not
  // wait for one another's reads. Chunks read one moment of the file.
  ReadConn reader(store);
  std::optional<sql::Savepoint> snapshot;
  if (ids.size() > kIdChunk) snapshot.emplace(reader.conn());
  std::vector<Event> out;
  events_by_ids_held(reader.conn(), ids, dictionary, out);
  return out;
}

std::vector<Event> get_events_since_for_apps(const Storage& store, int64_t since, const std::vector<std::string>& apps,
                                                      const std::vector<std::string>& title_words,
                                                      int64_t limit) {
  if (apps.empty() && title_words.empty()) return {};
  std::vector<std::string> conditions;
  std::vector<std::string> values;
  if (!apps.empty()) {
    conditions.push_back(fmt::format("app_name COLLATE NOCASE IN ({})", marks(apps.size())));
    values.insert(values.end(), apps.begin(), apps.end());
  }
  if (!title_words.empty()) {
    std::string likes;
    for (size_t i = 0; i < title_words.size(); ++i) likes += i ? " OR window_title LIKE ?" : "window_title LIKE ?";
    // The browsers, whose titles the promise extraction also reads.
    const auto browsers = app_names::names_of_kind(app_names::Kind::Browser);
    conditions.push_back(fmt::format("(app_name COLLATE NOCASE IN ({}) AND ({}))", marks(browsers.size()), likes));
    for (auto b : browsers) values.emplace_back(b);
    // The words act as LIKE patterns: callers pass plain words.
    for (const auto& w : title_words) values.push_back("%" + w + "%");
  }
  std::string joined;
  for (size_t i = 0; i < conditions.size(); ++i) joined += (i ? " OR " : "") + conditions[i];
  std::string statement = fmt::format(
      "SELECT {} FROM events WHERE ts_utc > ? AND ({})\nAND structured = 0\nORDER BY ts_utc ASC LIMIT {}",
      kEventColumns, joined, limit);

  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), statement);
  if (!st) unrecoverable("failed to prepare task-extraction events query", st.error());
  st->bind(1, since);
  for (size_t i = 0; i < values.size(); ++i) st->bind(static_cast<int>(i + 2), values[i]);
  std::vector<Event> out;
  if (collect_events(*st, dictionary, out) != SQLITE_DONE)
    unrecoverable("failed to query events for task extraction", st->error());
  return out;
}

std::vector<TitledCapture> captures_titled(const Storage& store, std::string_view phrase, int64_t limit) {
  std::string trimmed = text::trim(phrase);
  if (text::char_count(trimmed) < 8) return {};
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  // The group's text is read from the row holding its latest time, and a
  // compressed row gives its decompressed text like every other reader.
  auto st = sql::prepare(guard.conn(),
                         "SELECT window_title, content, MAX(ts_utc), content_z FROM events "
                         "WHERE window_title IS NOT NULL AND instr(lower(window_title), lower(?1)) > 0 "
                         "GROUP BY content_hash ORDER BY MAX(ts_utc) DESC LIMIT ?2");
  if (!st) return {};
  st->bind(1, trimmed);
  st->bind(2, limit);
  std::vector<TitledCapture> out;
  while (st->step() == SQLITE_ROW) {
    auto title = text_col(*st, 0);
    auto content = text_col(*st, 1);
    auto ts = int_col(*st, 2);
    if (!title || !content || !ts) continue;
    auto z = blob_col(*st, 3);
    out.push_back({std::move(*title), inflate_event_content(std::move(*content), std::move(z), dictionary), *ts});
  }
  return out;
}

SpanSignals span_signals(const Storage& store, int64_t from, int64_t to) {
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  SpanSignals out;
  {
    auto st = sql::prepare(guard.conn(),
                           "SELECT DISTINCT window_title, page_url FROM events WHERE ts_utc BETWEEN ?1 AND ?2 LIMIT 40");
    if (!st) unrecoverable("failed to prepare span signals query", st.error());
    st->bind(1, from);
    st->bind(2, to);
    auto add = [](std::vector<std::string>& list, std::optional<std::string> v) {
      if (!v || text::trim(*v).empty()) return;
      if (std::find(list.begin(), list.end(), *v) == list.end()) list.push_back(std::move(*v));
    };
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      add(out.titles, text_col(*st, 0));
      add(out.page_urls, text_col(*st, 1));
    }
    if (rc != SQLITE_DONE) unrecoverable("failed to query span signals", st->error());
  }
  auto st = sql::prepare(guard.conn(),
                         "SELECT content, content_z FROM events WHERE ts_utc BETWEEN ?1 AND ?2 ORDER BY ts_utc LIMIT 4");
  if (!st) unrecoverable("failed to prepare span sample query", st.error());
  st->bind(1, from);
  st->bind(2, to);
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto content = text_col(*st, 0);
    if (!content) continue;
    auto z = blob_col(*st, 1);
    std::string sample = text::first_chars(inflate_event_content(std::move(*content), std::move(z), dictionary), 600);
    if (!text::trim(sample).empty()) out.samples.push_back(std::move(sample));
  }
  if (rc != SQLITE_DONE) unrecoverable("failed to query span sample", st->error());
  return out;
}

std::vector<VideoWorkEvent> video_work_events(const Storage& store, int64_t since, int64_t limit) {
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  // A compressed event's text length is only known once it is decompressed,
  // so the length test and the limit apply to the decompressed texts.
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, ts_utc, content, content_z FROM events WHERE app_name = 'Edits' AND ts_utc > ?1 "
                         "AND content IS NOT NULL AND (length(content) > 40 OR content_z IS NOT NULL) "
                         "ORDER BY ts_utc DESC");
  if (!st) return {};
  st->bind(1, since);
  std::vector<VideoWorkEvent> out;
  while ((limit < 0 || static_cast<int64_t>(out.size()) < limit) && st->step() == SQLITE_ROW) {
    auto id = int_col(*st, 0);
    auto ts = int_col(*st, 1);
    auto content = text_col(*st, 2);
    if (!id || !ts || !content) continue;
    std::string text = inflate_event_content(std::move(*content), blob_col(*st, 3), dictionary);
    if (text::char_count(text) > 40) out.push_back({*id, *ts, std::move(text)});
  }
  return out;
}

std::vector<ScreenPage> screen_pages_between(const Storage& store, int64_t from, int64_t to, int64_t limit) {
  if (limit <= 0) return {};
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  // Each page once, with its latest capture in the range: newest first
  // through the index of page events by time, a page's first row is its
  // latest (rows of one page at that same time all count). A look-up of
  // each row's page for its latest time read every capture of the page,
  // of all time, for every row of the range.
  auto st = sql::prepare(guard.conn(),
                         "SELECT ts_utc, page_url, app_name, COALESCE(window_title, ''), content, content_z FROM events "
                         "WHERE ts_utc > ?1 AND ts_utc <= ?2 AND page_url IS NOT NULL AND page_url LIKE 'http%' "
                         "ORDER BY ts_utc DESC");
  if (!st) return {};
  st->bind(1, from);
  st->bind(2, to);
  const int64_t rows_at_most = limit > INT64_MAX / 2 ? INT64_MAX : limit * 2;
  std::unordered_map<std::string, int64_t> latest;
  int64_t rows = 0;
  std::vector<ScreenPage> out;
  while (static_cast<int64_t>(out.size()) < limit && rows < rows_at_most && st->step() == SQLITE_ROW) {
    auto ts = int_col(*st, 0);
    auto url = text_col(*st, 1);
    if (!ts || !url) continue;
    auto [at, first] = latest.try_emplace(*url, *ts);
    if (!first && at->second != *ts) continue;
    ++rows;
    auto app = text_col(*st, 2);
    auto title = text_col(*st, 3);
    auto content = text_col(*st, 4);
    if (!app || !title || !content) continue;
    if (is_work_surface_page(*url, *title)) continue;
    auto z = blob_col(*st, 5);
    std::string cleaned = page_excerpt(inflate_event_content(std::move(*content), std::move(z), dictionary));
    if (cleaned.empty()) continue;
    out.push_back({*ts, std::move(*app), std::move(*title), std::move(*url), std::move(cleaned)});
  }
  return out;
}

std::vector<PageVisit> pages_since(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT page_url, COALESCE(window_title, ''), ts_utc FROM events "
                         "WHERE ts_utc >= ?1 AND page_url IS NOT NULL AND page_url != ''");
  if (!st) return {};
  st->bind(1, since);
  std::vector<PageVisit> out;
  while (st->step() == SQLITE_ROW) {
    auto url = text_col(*st, 0);
    auto title = text_col(*st, 1);
    auto ts = int_col(*st, 2);
    if (url && title && ts) out.push_back({std::move(*url), std::move(*title), *ts});
  }
  return out;
}

EventWalk select_events(const Storage& store, int64_t after_id, const std::function<bool(const Event&)>& test,
                        const std::function<bool()>& go_on) {
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), fmt::format("SELECT {} FROM events WHERE id > ?1 ORDER BY id", kEventColumns));
  EventWalk walk;
  walk.last_id = after_id;
  if (!st) return walk;
  st->bind(1, after_id);
  for (;;) {
    if (st->step() != SQLITE_ROW) {
      walk.done = true;
      break;
    }
    auto e = row_to_event(*st, dictionary);
    if (auto id = int_col(*st, 0)) walk.last_id = *id;
    if (e && test(*e)) walk.flagged.push_back(e->id);
    if (!go_on()) break;
  }
  return walk;
}


std::vector<std::string> known_app_names(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT DISTINCT source_app_name FROM tasks UNION SELECT DISTINCT app_name FROM conversations");
  if (!st) return {};
  std::vector<std::string> out;
  while (st->step() == SQLITE_ROW)
    if (auto name = text_col(*st, 0)) out.push_back(std::move(*name));
  return out;
}

}  // namespace storage
