// Mail items: filing a triaged mail unless it repeats an open item, the
// readers, the life-cycle changes, the retention sweep, the resolution
// watch and its record of compared mails, and the mails never filed.
#include <algorithm>
#include <array>

#include "core/db_lock.h"
#include "core/json.h"
#include "core/uuid.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

constexpr int64_t kDay = 86'400'000;
// A new mail repeats an open item of this many ms before its own time.
constexpr int64_t kRepeatWindowMs = 3 * kDay;

constexpr std::array<std::string_view, 8> kStates = {"pending",  "seen",     "kept",      "remind_pending",
                                                     "resolved", "promoted", "dismissed", "archived"};

// The record's columns, in mapping order.
constexpr const char* kItemColumns =
    "SELECT id, app_name, account_id, category, sender, summary, raw_excerpt, created_at, seen_at, state, "
    "remind_at, resolved_at, resolved_reason, promoted_task_id, event_ts, site, from_person FROM mail_items ";

// A nullable column into `out`; false when it holds another type.
bool nullable_text(const sql::Stmt& row, int col, std::optional<std::string>& out) {
  if (row.is_null(col)) return true;
  out = text_col(row, col);
  return out.has_value();
}
bool nullable_int(const sql::Stmt& row, int col, std::optional<int64_t>& out) {
  if (row.is_null(col)) return true;
  out = int_col(row, col);
  return out.has_value();
}

// One row of kItemColumns; none when a column holds another type.
std::optional<MailItem> read_item(const sql::Stmt& row) {
  MailItem m;
  auto id = text_col(row, 0), app = text_col(row, 1), category = text_col(row, 3), sender = text_col(row, 4),
       summary = text_col(row, 5), excerpt = text_col(row, 6), state = text_col(row, 9);
  auto created = int_col(row, 7), from_person = int_col(row, 16);
  if (!id || !app || !category || !sender || !summary || !excerpt || !state || !created || !from_person)
    return std::nullopt;
  if (!nullable_text(row, 2, m.account_id) || !nullable_int(row, 8, m.seen_at) || !nullable_int(row, 10, m.remind_at) ||
      !nullable_int(row, 11, m.resolved_at) || !nullable_text(row, 12, m.resolved_reason) ||
      !nullable_text(row, 13, m.promoted_task_id) || !nullable_int(row, 14, m.event_ts) ||
      !nullable_text(row, 15, m.site))
    return std::nullopt;
  m.id = std::move(*id);
  m.from_person = *from_person != 0;
  m.app_name = std::move(*app);
  m.category = std::move(*category);
  m.sender = std::move(*sender);
  m.summary = std::move(*summary);
  m.raw_excerpt = std::move(*excerpt);
  m.created_at = *created;
  m.state = std::move(*state);
  return m;
}

// Whether a seen item is due for archiving at now.
bool retention_due(std::string_view category, int64_t seen_at, std::optional<int64_t> event_ts, int64_t now) {
  if (event_ts) return now >= *event_ts;
  int64_t keep = 0;
  if (category == "delivery") keep = kDay;
  else if (category == "work") keep = 3 * kDay;
  else if (category == "billing") keep = 5 * kDay;
  else return false;
  return now >= saturating_add(seen_at, keep);
}

// Runs one write on (id, value) and reports a failure with the message.
template <class Bind>
Result<void> write_item(const Storage& store, const char* statement, std::string_view message, Bind bind) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), statement);
  if (!st) return fail(std::string(message));
  bind(*st);
  if (!st->run()) return fail(std::string(message));
  return {};
}

}  // namespace

nlohmann::ordered_json mail_item_json(const MailItem& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["from_person"] = m.from_person;
  j["app_name"] = m.app_name;
  j["account_id"] = jsonx::or_null(m.account_id);
  j["category"] = m.category;
  j["sender"] = m.sender;
  j["summary"] = m.summary;
  j["raw_excerpt"] = m.raw_excerpt;
  j["created_at"] = m.created_at;
  j["seen_at"] = jsonx::or_null(m.seen_at);
  j["state"] = m.state;
  j["remind_at"] = jsonx::or_null(m.remind_at);
  j["resolved_at"] = jsonx::or_null(m.resolved_at);
  j["resolved_reason"] = jsonx::or_null(m.resolved_reason);
  j["promoted_task_id"] = jsonx::or_null(m.promoted_task_id);
  j["event_ts"] = jsonx::or_null(m.event_ts);
  j["site"] = jsonx::or_null(m.site);
  return j;
}

Result<std::optional<std::string>> insert_mail_item(const Storage& store, const NewMailItem& item) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  {
    auto st = sql::prepare(conn,
                           "SELECT sender, summary FROM mail_items "
                           "WHERE created_at >= ?1 AND state NOT IN ('dismissed', 'archived', 'resolved')");
    if (!st) return fail("failed to prepare mail-item dedup scan");
    if (st->bind(1, saturating_add(item.created_at, -kRepeatWindowMs)) != SQLITE_OK)
      return fail("failed to scan recent mail items");
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto sender = text_col(*st, 0), summary = text_col(*st, 1);
      if (!sender || !summary) continue;
      if (resolution::same_person(*sender, item.sender) && descriptions_similar(item.summary, *summary))
        return std::optional<std::string>();
    }
    if (rc != SQLITE_DONE) return fail("failed to scan recent mail items");
  }
  std::string id = uuid::v4();
  auto st = sql::prepare(conn,
                         "INSERT INTO mail_items (id, source_event_id, app_name, category, sender, summary, "
                         "raw_excerpt, created_at, resolve_watch_sender, resolve_watch_topic, event_ts, account_id, "
                         "site, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 'pending')");
  if (!st) return fail("failed to insert mail item");
  st->bind(1, id);
  st->bind(2, item.source_event_id);
  st->bind(3, item.app_name);
  st->bind(4, item.category);
  st->bind(5, item.sender);
  st->bind(6, item.summary);
  st->bind(7, item.raw_excerpt);
  st->bind(8, item.created_at);
  bind_opt(*st, 9, item.watch_sender);
  bind_opt(*st, 10, item.watch_topic);
  bind_opt(*st, 11, item.event_ts);
  bind_opt(*st, 12, item.account_id);
  bind_opt(*st, 13, item.site);
  if (!st->run()) return fail("failed to insert mail item");
  return std::optional<std::string>(std::move(id));
}

std::optional<MailItem> get_mail_item(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), std::string(kItemColumns) + "WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return read_item(*st);
}

Result<std::vector<MailItem>> list_mail_items(const Storage& store, const std::vector<std::string>& states) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), std::string(kItemColumns) + "WHERE state IN (" + marks(states.size()) +
                                           ") ORDER BY created_at DESC");
  if (!st) return fail("failed to prepare mail item list query");
  if (sqlite3_bind_parameter_count(st->raw()) != static_cast<int>(states.size()))
    return fail("failed to run mail item list query");
  for (size_t i = 0; i < states.size(); ++i)
    if (st->bind(static_cast<int>(i + 1), states[i]) != SQLITE_OK) return fail("failed to run mail item list query");
  std::vector<MailItem> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW)
    if (auto m = read_item(*st)) out.push_back(std::move(*m));
  if (rc != SQLITE_DONE) return fail("failed to run mail item list query");
  return out;
}

Result<void> set_mail_item_state(const Storage& store, std::string_view id, std::string_view state) {
  // Any other text would take the item out of every list for good.
  if (std::find(kStates.begin(), kStates.end(), state) == kStates.end()) return fail("Unknown state.");
  return write_item(store, "UPDATE mail_items SET state = ?2 WHERE id = ?1", "failed to set mail item state",
                    [&](sql::Stmt& st) {
                      st.bind(1, id);
                      st.bind(2, state);
                    });
}

Result<void> mark_mail_items_seen(const Storage& store, const std::vector<std::string>& ids, int64_t now) {
  auto guard = db_lock::lock(store.db());
  for (const auto& id : ids) {
    auto seen = sql::prepare(guard.conn(),
                             "UPDATE mail_items SET seen_at = ?2 WHERE id = ?1 AND state = 'pending' AND seen_at IS NULL");
    if (!seen) return fail("failed to mark mail item seen");
    seen->bind(1, id);
    seen->bind(2, now);
    if (!seen->run()) return fail("failed to mark mail item seen");
    auto advance = sql::prepare(guard.conn(), "UPDATE mail_items SET state = 'seen' WHERE id = ?1 AND state = 'pending'");
    if (!advance) return fail("failed to advance mail item to seen");
    advance->bind(1, id);
    if (!advance->run()) return fail("failed to advance mail item to seen");
  }
  return {};
}

Result<void> set_mail_item_remind_at(const Storage& store, std::string_view id, int64_t remind_at) {
  return write_item(store, "UPDATE mail_items SET state = 'remind_pending', remind_at = ?2 WHERE id = ?1",
                    "failed to set mail item reminder", [&](sql::Stmt& st) {
                      st.bind(1, id);
                      st.bind(2, remind_at);
                    });
}

bool mark_mail_item_resolved(const Storage& store, std::string_view id, int64_t resolved_at, std::string_view reason) {
  auto guard = db_lock::lock(store.db());
  return held::run_ignoring(guard.conn(),
                            "UPDATE mail_items SET state = 'resolved', resolved_at = ?2, resolved_reason = ?3, "
                            "remind_at = NULL WHERE id = ?1 AND state NOT IN ('dismissed', 'archived', 'promoted', "
                            "'resolved')",
                            [&](sql::Stmt& st) {
                              st.bind(1, id);
                              st.bind(2, resolved_at);
                              st.bind(3, reason);
                            }) > 0;
}

void set_mail_item_from_person(const Storage& store, std::string_view id, bool from_person) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "UPDATE mail_items SET from_person = ?2 WHERE id = ?1", [&](sql::Stmt& st) {
    st.bind(1, id);
    st.bind(2, int64_t{from_person ? 1 : 0});
  });
}

Result<int64_t> sweep_mail_item_retention(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  std::vector<std::string> due;
  {
    auto st = sql::prepare(guard.conn(),
                           "SELECT id, category, seen_at, event_ts FROM mail_items "
                           "WHERE state = 'seen' AND seen_at IS NOT NULL");
    if (!st) return fail("failed to prepare retention sweep scan");
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto id = text_col(*st, 0), category = text_col(*st, 1);
      auto seen_at = int_col(*st, 2);
      std::optional<int64_t> event_ts;
      if (!id || !category || !seen_at || !nullable_int(*st, 3, event_ts)) continue;
      if (retention_due(*category, *seen_at, event_ts, now)) due.push_back(std::move(*id));
    }
    if (rc != SQLITE_DONE) return fail("failed to scan seen mail items");
  }
  int64_t archived = 0;
  for (const auto& id : due) {
    auto st = sql::prepare(guard.conn(), "UPDATE mail_items SET state = 'archived' WHERE id = ?1");
    if (!st) return fail("failed to archive mail item");
    st->bind(1, id);
    if (!st->run()) return fail("failed to archive mail item");
    ++archived;
  }
  return archived;
}

std::vector<std::pair<std::string, std::string>> open_watched_mail_items_from(const Storage& store,
                                                                              std::string_view sender) {
  struct Watched {
    std::string id, sender, summary;
    std::optional<std::string> watch_sender, watch_topic;
  };
  std::vector<Watched> rows;
  {
    auto guard = db_lock::lock(store.db());
    auto read = collect(
        guard.conn(),
        "SELECT id, sender, summary, resolve_watch_sender, resolve_watch_topic FROM mail_items "
        "WHERE state NOT IN ('dismissed', 'archived', 'promoted', 'resolved') "
        "AND category IN ('security', 'billing', 'work')",
        {},
        [](const sql::Stmt& st) -> std::optional<Watched> {
          Watched w;
          auto id = text_col(st, 0), from = text_col(st, 1), summary = text_col(st, 2);
          if (!id || !from || !summary || !nullable_text(st, 3, w.watch_sender) || !nullable_text(st, 4, w.watch_topic))
            return std::nullopt;
          w.id = std::move(*id);
          w.sender = std::move(*from);
          w.summary = std::move(*summary);
          return w;
        },
        "", "");
    if (!read) return {};
    rows = std::move(*read);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& w : rows) {
    bool watched = w.watch_sender && resolution::same_person(*w.watch_sender, sender);
    if (!watched && !resolution::same_person(w.sender, sender)) continue;
    out.emplace_back(std::move(w.id), w.watch_topic ? std::move(*w.watch_topic) : std::move(w.summary));
  }
  return out;
}

void remember_mail_resolve_check(const Storage& store, std::string_view item_id, std::string_view mail_key,
                                 bool resolves, int64_t at) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT OR REPLACE INTO mail_resolve_checks (item_id, mail_key, resolves, at) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     [&](sql::Stmt& st) {
                       st.bind(1, item_id);
                       st.bind(2, mail_key);
                       st.bind(3, int64_t{resolves ? 1 : 0});
                       st.bind(4, at);
                     });
}

bool mail_resolve_checked(const Storage& store, std::string_view item_id, std::string_view mail_key) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT 1 FROM mail_resolve_checks WHERE item_id = ?1 AND mail_key = ?2");
  if (!st) return false;
  st->bind(1, item_id);
  st->bind(2, mail_key);
  return st->step() == SQLITE_ROW;
}

std::vector<UnkeptMailRow> mail_rows_never_kept(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto read = collect(
      guard.conn(),
      "SELECT m.source_event_id, c.app_name, c.title, COALESCE(c.url, ''), m.sender, m.text, m.ts_utc, c.is_mail "
      "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
      "WHERE m.direction != 'outgoing' AND m.sender IS NOT NULL AND m.ts_utc >= ?1 "
      "AND NOT EXISTS (SELECT 1 FROM mail_items i WHERE i.sender = m.sender AND i.raw_excerpt = m.text) "
      "ORDER BY m.ts_utc",
      [&](sql::Stmt& st) { st.bind(1, since); },
      [](const sql::Stmt& st) -> std::optional<UnkeptMailRow> {
        auto event = int_col(st, 0), ts = int_col(st, 6);
        auto app = text_col(st, 1), title = text_col(st, 2), url = text_col(st, 3), sender = text_col(st, 4),
             text = text_col(st, 5);
        if (!event || !ts || !app || !title || !url || !sender || !text) return std::nullopt;
        return UnkeptMailRow{*event, std::move(*app), std::move(*title), std::move(*url),
                             int_col(st, 7).value_or(0) != 0, std::move(*sender), std::move(*text), *ts};
      },
      "", "");
  return read ? std::move(*read) : std::vector<UnkeptMailRow>{};
}

}  // namespace storage
