// The voice store: voice drafts from recording to their outcome, and the
// voice lessons learned from the user's edits.
#include "storage/writing/writing.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace your_voice {
namespace {

using storage::sql::Stmt;

std::optional<int64_t> score_value(const Percent& p) {
  if (!p) return std::nullopt;
  return static_cast<int64_t>(*p);
}

// Runs one statement on the held connection; failures are dropped.
void run(sqlite3* conn, std::string_view statement, const std::function<void(Stmt&)>& bind) {
  storage::held::run_ignoring(conn, statement, bind);
}

}  // namespace

std::string normalise_phrase(std::string_view text) {
  std::string lowered = text::to_lower(text);
  std::string out;
  out.reserve(lowered.size());
  for (size_t i = 0; i < lowered.size();) {
    if (lowered.compare(i, 3, "\xE2\x80\x99") == 0) {  // U+2019 RIGHT SINGLE QUOTATION MARK
      out += '\'';
      i += 3;
    } else {
      out += lowered[i++];
    }
  }
  return out;
}

std::optional<std::string> record_drafts(const storage::Storage& store, std::string_view purpose,
                                         std::string_view app, std::string_view thread,
                                         const std::vector<DraftEntry>& drafts, const std::optional<FirstTry>& first) {
  if (drafts.empty() || app.empty()) return std::nullopt;
  if (store.get_int_setting("your_voice_on", 1) == 0) return std::nullopt;
  NewDrafts rows{uuid::v4(), vclock::get().now_ms(), std::string(purpose), std::string(app), std::string(thread),
                 drafts, std::nullopt};
  if (first && text::trim(first->text) != text::trim(drafts.front().text)) rows.first = first;
  auto guard = db_lock::lock(store.db());
  insert_draft(guard.conn(), rows);
  return rows.batch;
}

std::optional<std::string> record_draft(const storage::Storage& store, std::string_view purpose,
                                        std::string_view app, std::string_view thread, std::string_view typed,
                                        Percent score, std::string_view first, Percent first_score) {
  return record_drafts(store, purpose, app, thread, {DraftEntry{std::string(typed), score}},
                       FirstTry{std::string(first), first_score});
}

void insert_draft(sqlite3* held, const NewDrafts& rows) {
  for (const auto& d : rows.drafts) {
    run(held,
        "INSERT INTO voice_drafts (id, batch, at, purpose, app, thread, text, score, first_try, first_score) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        [&](Stmt& st) {
          st.bind(1, uuid::v4());
          st.bind(2, rows.batch);
          st.bind(3, rows.at);
          st.bind(4, rows.purpose);
          st.bind(5, rows.app);
          st.bind(6, rows.thread);
          st.bind(7, d.text);
          st.bind(8, score_value(d.score).value_or(0));
          storage::bind_opt(st, 9, rows.first ? std::optional<std::string_view>(rows.first->text) : std::nullopt);
          storage::bind_opt(st, 10, rows.first ? score_value(rows.first->score) : std::nullopt);
        });
  }
}

std::optional<std::pair<std::string, std::string>> waiting_email_draft(const storage::Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = storage::sql::prepare(guard.conn(),
                                  "SELECT id, text FROM voice_drafts WHERE purpose = 'email' AND outcome = 'waiting' "
                                  "AND at >= ?1 ORDER BY at DESC, rowid DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, since);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto id = storage::text_col(*st, 0), text = storage::text_col(*st, 1);
  if (!id || !text) return std::nullopt;
  return std::pair{std::move(*id), std::move(*text)};
}

void set_draft_outcome(const storage::Storage& store, const DraftOutcome& outcome) {
  auto guard = db_lock::lock(store.db());
  run(guard.conn(), "UPDATE voice_drafts SET outcome = ?2, sent_text = ?3 WHERE id = ?1", [&](Stmt& st) {
    st.bind(1, outcome.id);
    st.bind(2, std::string_view(outcome.same_words ? "sent_as_is" : "edited"));
    st.bind(3, outcome.sent_text);
  });
}

void expire_waiting_email_drafts(const storage::Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  run(guard.conn(),
      "UPDATE voice_drafts SET outcome = 'not_sent' WHERE purpose = 'email' AND outcome = 'waiting' AND at < ?1",
      [&](Stmt& st) { st.bind(1, storage::saturating_add(now, -kDraftDayMs)); });
}

std::vector<Waiting> waiting_drafts_due(const storage::Storage& store, int64_t now) {
  struct Row {
    std::string id, batch, app, thread, text;
    int64_t at;
  };
  std::vector<Row> rows;
  {
    auto guard = db_lock::lock(store.db());
    rows = storage::collect(
               guard.conn(),
               "SELECT id, batch, app, thread, text, at FROM voice_drafts WHERE outcome = 'waiting' "
               "AND purpose NOT IN ('email', 'piece') AND at <= ?1 ORDER BY at, rowid",
               [&](Stmt& st) { st.bind(1, storage::saturating_add(now, -kDraftDueMs)); },
               [](const Stmt& st) -> std::optional<Row> {
                 storage::RowReader r{st};
                 Row row{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.integer(5)};
                 if (!r.ok) return std::nullopt;
                 return row;
               },
               "", "")
               .value_or(std::vector<Row>{});
  }
  std::vector<Waiting> out;
  for (auto& r : rows) {
    auto it = std::find_if(out.begin(), out.end(), [&](const Waiting& w) { return w.batch == r.batch; });
    if (it == out.end()) {
      out.push_back(Waiting{r.batch, std::move(r.app), std::move(r.thread), {}, r.at});
      it = out.end() - 1;
    }
    it->drafts.emplace_back(std::move(r.id), std::move(r.text));
  }
  return out;
}

void set_batch_outcome(const storage::Storage& store, const BatchOutcome& outcome) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // One transaction, so no reader sees the batch half settled.
  storage::sql::Transaction tx(conn);
  if (!outcome.chosen) {
    run(conn, "UPDATE voice_drafts SET outcome = ?2 WHERE batch = ?1", [&](Stmt& st) {
      st.bind(1, outcome.batch);
      st.bind(2, outcome.outcome);
    });
  } else {
    run(conn, "UPDATE voice_drafts SET outcome = 'offered' WHERE batch = ?1",
        [&](Stmt& st) { st.bind(1, outcome.batch); });
    if (outcome.sent)
      run(conn, "UPDATE voice_drafts SET outcome = ?3, sent_text = ?4, sent_score = ?5 WHERE batch = ?1 AND id = ?2",
          [&](Stmt& st) {
            st.bind(1, outcome.batch);
            st.bind(2, *outcome.chosen);
            st.bind(3, outcome.outcome);
            st.bind(4, outcome.sent->text);
            storage::bind_opt(st, 5, score_value(outcome.sent->score));
          });
  }
  tx.commit();
}

std::vector<EditedPiece> edited_piece_drafts(const storage::Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  return storage::collect(
             guard.conn(),
             "SELECT d.id, d.batch, d.app, d.thread, d.text, n.body FROM voice_drafts d "
             "JOIN nimbo_notes n ON n.id = d.note_id WHERE d.purpose = 'piece' AND d.outcome = 'waiting' "
             "AND n.edited_at IS NOT NULL AND n.edited_at <= ?1 ORDER BY d.at, d.rowid LIMIT 3",
             [&](Stmt& st) { st.bind(1, storage::saturating_add(now, -kDraftDueMs)); },
             [](const Stmt& st) -> std::optional<EditedPiece> {
               storage::RowReader r{st};
               EditedPiece p{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5)};
               if (!r.ok) return std::nullopt;
               return p;
             },
             "", "")
      .value_or(std::vector<EditedPiece>{});
}

std::optional<std::string> draft_note_id(const storage::Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = storage::sql::prepare(guard.conn(), "SELECT note_id FROM voice_drafts WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return storage::text_col(*st, 0);
}

bool note_has_draft(const storage::Storage& store, std::string_view note_id) {
  auto guard = db_lock::lock(store.db());
  auto st = storage::sql::prepare(guard.conn(), "SELECT 1 FROM voice_drafts WHERE note_id = ?1 LIMIT 1");
  if (!st) return false;
  st->bind(1, note_id);
  return st->step() == SQLITE_ROW;
}

void label_batch(const storage::Storage& store, std::string_view batch, std::string_view kind, std::string_view title,
                 std::string_view note_id) {
  auto guard = db_lock::lock(store.db());
  run(guard.conn(), "UPDATE voice_drafts SET kind = ?2, title = ?3, note_id = ?4 WHERE batch = ?1", [&](Stmt& st) {
    st.bind(1, batch);
    st.bind(2, kind);
    st.bind(3, title);
    st.bind(4, note_id);
  });
}

std::optional<std::string> last_opened_thread(const storage::Storage& store, std::string_view app, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = storage::sql::prepare(guard.conn(),
                                  "SELECT title FROM conversations WHERE app_name = ?1 AND last_opened_at >= ?2 "
                                  "ORDER BY last_opened_at DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, app);
  st->bind(2, since);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return storage::text_col(*st, 0);
}

std::pair<int64_t, int64_t> draft_counts(sqlite3* held, int64_t from, int64_t to) {
  auto st = storage::sql::prepare(held,
                                  "SELECT COUNT(DISTINCT batch), COALESCE(SUM(outcome = 'sent_as_is'), 0) "
                                  "FROM voice_drafts WHERE at >= ?1 AND at < ?2 "
                                  "AND outcome IN ('sent_as_is', 'edited') AND purpose != 'piece'");
  if (!st) return {0, 0};
  st->bind(1, from);
  st->bind(2, to);
  if (st->step() != SQLITE_ROW) return {0, 0};
  return {st->int64(0), st->int64(1)};
}

}  // namespace your_voice

namespace storage {
namespace {

using sql::Stmt;

enum class RuleScopes { message, piece };

// Where a learned rule is kept: "chat" binds it to the thread; a message's
// "everywhere" binds it to nothing; anything else binds it to the app.
std::pair<std::string_view, std::string_view> rule_place(const LearnedLessons& l, std::string_view scope,
                                                         RuleScopes scopes) {
  if (scope == "chat") return {l.app, l.thread};
  if (scopes == RuleScopes::message && scope == "everywhere") return {"", ""};
  return {l.app, ""};
}

void store_lessons(const Storage& store, const LearnedLessons& l, RuleScopes scopes) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto learned = jsonx::json::array();
  for (const auto& r : l.rules) learned.push_back(r.rule);
  std::string mark = jsonx::dump_checked(learned).value_or("[]");
  held::run_ignoring(conn, "UPDATE voice_drafts SET learned = ?2 WHERE id = ?1", [&](Stmt& st) {
    st.bind(1, l.draft_id);
    st.bind(2, mark);
  });
  for (const auto& r : l.rules) {
    auto [app, thread] = rule_place(l, r.scope, scopes);
    count_voice_lesson(conn, "rule", r.rule, app, thread, l.now);
  }
  // Only a phrase the user really cut: in the draft, gone from what was sent.
  const std::string draft = your_voice::normalise_phrase(l.draft_text);
  const std::string sent = your_voice::normalise_phrase(l.sent_text);
  for (const auto& phrase : l.cut) {
    const std::string p = your_voice::normalise_phrase(phrase);
    if (draft.find(p) != std::string::npos && sent.find(p) == std::string::npos)
      count_voice_lesson(conn, "avoid", phrase, "", "", l.now);
  }
}

std::vector<std::string> lesson_texts(const Storage& store, std::string_view statement,
                                      const std::function<void(Stmt&)>& bind) {
  auto guard = db_lock::lock(store.db());
  return held::column_texts(guard.conn(), statement, bind);
}

constexpr std::string_view kLessonOrder = " ORDER BY (thread != '') DESC, count DESC, last_at DESC LIMIT ?9";

}  // namespace

void count_voice_lesson(sqlite3* held, std::string_view kind, std::string_view text, std::string_view app,
                        std::string_view thread, int64_t now) {
  const std::string t = text::trim(text);
  if (t.empty() || text::char_count(t) > your_voice::kLessonMaxChars) return;
  auto bind = [&](Stmt& st) {
    st.bind(1, kind);
    st.bind(2, t);
    st.bind(3, app);
    st.bind(4, thread);
    st.bind(5, now);
  };
  int64_t changed = held::run_ignoring(held,
                                       "UPDATE voice_lessons SET count = count + 1, last_at = ?5 WHERE kind = ?1 "
                                       "AND lower(text) = lower(?2) AND lower(app) = lower(?3) "
                                       "AND lower(thread) = lower(?4) AND state = 'on'",
                                       bind);
  if (changed > 0) return;
  // An off lesson keeps its key, so this adds nothing for it.
  held::run_ignoring(held,
                     "INSERT OR IGNORE INTO voice_lessons (id, kind, text, app, thread, count, state, created_at, "
                     "last_at) VALUES (?6, ?1, ?2, ?3, ?4, 1, 'on', ?5, ?5)",
                     [&](Stmt& st) {
                       bind(st);
                       st.bind(6, uuid::v4());
                     });
}

void store_message_lessons(const Storage& store, const LearnedLessons& lessons) {
  store_lessons(store, lessons, RuleScopes::message);
}

void store_piece_lessons(const Storage& store, const LearnedLessons& lessons) {
  store_lessons(store, lessons, RuleScopes::piece);
}

void avoid_phrase(const Storage& store, std::string_view phrase, int64_t now) {
  if (text::trim(phrase).empty()) return;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto bind = [&](Stmt& st) { st.bind(1, phrase); };
  held::run_ignoring(conn, "DELETE FROM voice_lessons WHERE kind = 'allow' AND lower(text) = lower(?1)", bind);
  held::run_ignoring(conn, "UPDATE voice_lessons SET state = 'on' WHERE kind = 'avoid' AND lower(text) = lower(?1)",
                     bind);
  count_voice_lesson(conn, "avoid", phrase, "", "", now);
}

void switch_off_voice_lesson(const Storage& store, std::string_view id, int64_t now) {
  constexpr std::string_view kStarter = "starter:";
  auto guard = db_lock::lock(store.db());
  if (id.starts_with(kStarter)) {
    count_voice_lesson(guard.conn(), "allow", id.substr(kStarter.size()), "", "", now);
    return;
  }
  held::run_ignoring(guard.conn(), "UPDATE voice_lessons SET state = 'off' WHERE id = ?1",
                     [&](Stmt& st) { st.bind(1, id); });
}

std::vector<std::string> voice_rules_for_app(const Storage& store, std::string_view app, std::string_view thread,
                                             size_t limit) {
  return lesson_texts(store,
                      std::string("SELECT text FROM voice_lessons WHERE kind = 'rule' AND state = 'on' AND app != '' "
                                  "AND lower(app) = lower(?1) AND (thread = '' OR lower(thread) = lower(?2))") +
                          std::string(kLessonOrder),
                      [&](Stmt& st) {
                        st.bind(1, app);
                        st.bind(2, thread);
                        st.bind(9, static_cast<int64_t>(limit));
                      });
}

std::vector<std::string> voice_lessons_of_kind(const Storage& store, std::string_view kind, std::string_view app,
                                               std::string_view thread, size_t limit) {
  return lesson_texts(store,
                      std::string("SELECT text FROM voice_lessons WHERE kind = ?3 AND state = 'on' "
                                  "AND (app = '' OR lower(app) = lower(?1)) "
                                  "AND (thread = '' OR lower(thread) = lower(?2))") +
                          std::string(kLessonOrder),
                      [&](Stmt& st) {
                        st.bind(1, app);
                        st.bind(2, thread);
                        st.bind(3, kind);
                        st.bind(9, static_cast<int64_t>(limit));
                      });
}

your_voice::OwnWritingPool own_writing_pool(const Storage& store) {
  constexpr int64_t kPostMinChars = 60, kPosts = 200;
  constexpr int64_t kMessageMinChars = 120, kMessageMaxChars = 4000, kMessages = 400;
  your_voice::OwnWritingPool pool;
  auto guard = db_lock::lock(store.db());
  // Each list is read whole or not at all.
  auto read = [&](std::string_view statement, const std::function<void(Stmt&)>& bind,
                  const std::function<bool(Stmt&)>& row) {
    auto st = sql::prepare(guard.conn(), statement);
    if (!st) return false;
    bind(*st);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW)
      if (!row(*st)) return false;
    return rc == SQLITE_DONE;
  };
  const bool posts = read(
      "SELECT platform, text FROM social_posts WHERE is_mine = 1 AND replying_to IS NULL AND length(text) >= ?1 "
      "ORDER BY COALESCE(posted_at, first_seen_at) DESC LIMIT ?2",
      [&](Stmt& st) {
        st.bind(1, kPostMinChars);
        st.bind(2, kPosts);
      },
      [&](Stmt& st) {
        auto platform = st.text(0), text = st.text(1);
        if (!platform || !text) return false;
        pool.posts.push_back({std::move(*platform), std::move(*text)});
        return true;
      });
  if (!posts) pool.posts.clear();
  const bool messages = read(
      "SELECT m.text, c.app_name, c.url, COALESCE(c.title, '') FROM messages m "
      "JOIN conversations c ON c.id = m.conversation_id WHERE m.direction = 'outgoing' "
      "AND length(m.text) BETWEEN ?1 AND ?2 ORDER BY m.ts_utc DESC LIMIT ?3",
      [&](Stmt& st) {
        st.bind(1, kMessageMinChars);
        st.bind(2, kMessageMaxChars);
        st.bind(3, kMessages);
      },
      [&](Stmt& st) {
        auto text = st.text(0), app = st.text(1), title = st.text(3);
        if (!text || !app || !title) return false;
        pool.messages.push_back({std::move(*text), std::move(*app), st.text(2), std::move(*title)});
        return true;
      });
  if (!messages) pool.messages.clear();
  return pool;
}

}  // namespace storage

namespace storage::held {

std::vector<VoiceDraftRow> latest_voice_drafts(sqlite3* conn, size_t limit) {
  return collect(
             conn,
             "SELECT id, batch, at, app, thread, purpose, first_try, first_score, text, score, sent_text, outcome, "
             "COALESCE(learned, '[]'), kind, title, note_id, sent_score FROM voice_drafts "
             "ORDER BY at DESC, score DESC LIMIT ?1",
             [&](sql::Stmt& st) { st.bind(1, static_cast<int64_t>(limit)); },
             [](const sql::Stmt& st) -> std::optional<VoiceDraftRow> {
               RowReader r{st};
               VoiceDraftRow row;
               row.id = r.text(0);
               row.batch = r.text(1);
               row.at = r.integer(2);
               row.app = r.text(3);
               row.thread = r.text(4);
               row.purpose = r.text(5);
               row.first_try = r.opt_text(6);
               row.first_score = r.opt_integer(7);
               row.text = r.text(8);
               row.score = r.integer(9);
               row.sent_text = r.opt_text(10);
               row.outcome = r.text(11);
               row.learned = r.text(12);
               row.kind = r.opt_text(13);
               row.title = r.opt_text(14);
               row.note_id = r.opt_text(15);
               row.sent_score = r.opt_integer(16);
               if (!r.ok) return std::nullopt;
               return row;
             },
             "", "")
      .value_or(std::vector<VoiceDraftRow>{});
}

std::optional<double> average_voice_score(sqlite3* conn, int64_t since) {
  auto st = sql::prepare(conn, "SELECT AVG(score) FROM voice_drafts WHERE at >= ?1 AND score > 0");
  if (!st) return std::nullopt;
  st->bind(1, since);
  if (st->step() != SQLITE_ROW || st->is_null(0)) return std::nullopt;
  return sqlite3_column_double(st->raw(), 0);
}

std::vector<VoiceLessonRow> voice_lesson_rows(sqlite3* conn, std::string_view kind, size_t limit) {
  return collect(
             conn,
             "SELECT id, kind, text, app, thread, count FROM voice_lessons WHERE kind = ?1 AND state = 'on' "
             "ORDER BY count DESC, last_at DESC LIMIT ?2",
             [&](sql::Stmt& st) {
               st.bind(1, kind);
               st.bind(2, static_cast<int64_t>(limit));
             },
             [](const sql::Stmt& st) -> std::optional<VoiceLessonRow> {
               RowReader r{st};
               VoiceLessonRow row{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.integer(5)};
               if (!r.ok) return std::nullopt;
               return row;
             },
             "", "")
      .value_or(std::vector<VoiceLessonRow>{});
}

std::optional<std::string> voice_on_value(sqlite3* conn) {
  auto st = sql::prepare(conn, "SELECT value FROM settings WHERE key = 'your_voice_on'");
  if (!st) return std::nullopt;
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return st->text(0);
}

}  // namespace storage::held
