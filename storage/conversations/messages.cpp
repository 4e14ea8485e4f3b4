// Chat threads and their messages: finding or creating a thread, storing a
// captured message once however often it is re-read, the person link of a
// new incoming message, and the readers of threads and messages.
#include <functional>
#include <limits>
#include <set>

#include "core/hash.h"
#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/conversations/conversations.h"
#include "storage/conversations/inner.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

using namespace conversations_detail;

namespace {

// Two copies further apart than this are different messages.
constexpr int64_t kSameMessageMs = 180'000;

// A stored copy that a new one may be the same message as.
struct StoredCopy {
  int64_t id = 0;
  int64_t ts_utc = 0;
  bool ts_is_real = false;
  std::optional<std::string> reply_to_text;
};

// The rows a copy is looked for among: the thread's, with the same
// direction and sender (absent and empty alike); ?1 to ?3.
constexpr const char* kCopyColumns =
    "SELECT id, ts_utc, ts_is_real, reply_to_text, text FROM messages WHERE conversation_id = ?1 "
    "AND direction = ?2 AND COALESCE(sender,'') = COALESCE(?3,'') ";

std::optional<sql::Stmt> copy_lookup(sqlite3* conn, std::string_view rest, std::string_view conversation_id,
                                     const NewMessage& m) {
  auto st = sql::prepare(conn, std::string(kCopyColumns) + std::string(rest));
  if (!st) return std::nullopt;
  st->bind(1, conversation_id);
  st->bind(2, m.direction);
  bind_opt(*st, 3, m.sender);
  return std::move(*st);
}

StoredCopy read_copy(const sql::Stmt& st) {
  return StoredCopy{st.int64(0), st.int64(1), st.int64(2) != 0, st.text(3)};
}

// The newest such row with exactly this text; a failed lookup finds nothing.
std::optional<StoredCopy> exact_copy(sqlite3* conn, std::string_view conversation_id, const NewMessage& m,
                                     std::string_view text) {
  auto st = copy_lookup(conn, "AND text = ?4 ORDER BY id DESC LIMIT 1", conversation_id, m);
  if (!st) return std::nullopt;
  st->bind(4, text);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return read_copy(*st);
}

// The newest such row within three minutes whose content words and the new
// text's overlap by nine tenths both ways; a failed read finds nothing.
std::optional<StoredCopy> near_copy(sqlite3* conn, std::string_view conversation_id, const NewMessage& m,
                                    const std::set<std::string>& words) {
  auto st = copy_lookup(conn, "AND ts_utc BETWEEN ?4 AND ?5 ORDER BY id DESC", conversation_id, m);
  if (!st) return std::nullopt;
  st->bind(4, saturating_add(m.ts_utc, -kSameMessageMs));
  st->bind(5, saturating_add(m.ts_utc, kSameMessageMs));
  while (st->step() == SQLITE_ROW) {
    auto stored = text_col(*st, 4);
    if (!stored) continue;
    auto theirs = content_words(*stored);
    if (theirs.empty()) continue;
    size_t shared = 0;
    for (const auto& w : words) shared += theirs.count(w);
    double k = static_cast<double>(shared);
    if (k / static_cast<double>(words.size()) >= 0.9 && k / static_cast<double>(theirs.size()) >= 0.9)
      return read_copy(*st);
  }
  return std::nullopt;
}

// Both times real: only equal times are one message; else three minutes.
bool same_message(const NewMessage& m, const StoredCopy& e) {
  if (m.ts_is_real && e.ts_is_real) return m.ts_utc == e.ts_utc;
  return within(m.ts_utc, e.ts_utc, kSameMessageMs);
}

// Upgrades a stored copy with what the new one knows more (a real time, a
// reply text).
Result<void> reconcile(sqlite3* conn, const NewMessage& m, std::string_view text, const StoredCopy& e) {
  bool upgrade = m.ts_is_real && !e.ts_is_real;
  const auto& reply = e.reply_to_text ? e.reply_to_text : m.reply_to_text;
  if (!upgrade && !(!e.reply_to_text && m.reply_to_text)) return {};
  int64_t ts = upgrade ? m.ts_utc : e.ts_utc;
  auto st = sql::prepare(conn,
                         "UPDATE messages SET ts_utc = ?2, ts_is_real = ?3, text_hash = ?4, reply_to_text = ?5 "
                         "WHERE id = ?1");
  if (!st) return fail("failed to reconcile message");
  st->bind(1, e.id);
  st->bind(2, ts);
  st->bind(3, int64_t{m.ts_is_real || e.ts_is_real ? 1 : 0});
  st->bind(4, message_text_hash(text, ts, m.direction, m.sender));
  bind_opt(*st, 5, reply);
  if (!st->run()) return fail("failed to reconcile message");
  return {};
}

// Links a new incoming message's sender to a person; failures leave it
// unlinked.
void link_sender(sqlite3* conn, std::string_view conversation_id, int64_t row_id, const NewMessage& m) {
  if (m.direction == "outgoing" || !m.sender) return;
  if (text::trim(*m.sender).size() < 2 || is_self_label(*m.sender)) return;
  auto app = held::column_texts(conn, "SELECT app_name FROM conversations WHERE id = ?1",
                                [&](sql::Stmt& s) { s.bind(1, conversation_id); });
  if (app.empty()) return;
  auto person = held::resolve_person(conn, app.front(), *m.sender);
  if (!person) return;
  held::run_ignoring(conn, "UPDATE messages SET person_id = ?1 WHERE id = ?2", [&](sql::Stmt& s) {
    s.bind(1, *person);
    s.bind(2, row_id);
  });
}

std::optional<Conversation> read_conversation(const sql::Stmt& st) {
  auto id = text_col(st, 0), app = text_col(st, 1), key = text_col(st, 2), title = text_col(st, 3);
  auto count = int_col(st, 5), last = int_col(st, 6);
  if (!id || !app || !key || !title || !count || !last) return std::nullopt;
  return Conversation{*id, *app, *key, *title, text_col(st, 4), *count, *last, int_col(st, 7)};
}

constexpr const char* kConversationColumns =
    "SELECT id, app_name, thread_key, title, url, message_count, last_message_at, last_opened_at FROM conversations ";

}  // namespace

namespace conversations_detail {

bool within(int64_t a, int64_t b, int64_t limit) {
  uint64_t d = a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                     : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  return d <= static_cast<uint64_t>(limit);
}

std::optional<Message> read_message(const sql::Stmt& st) {
  auto id = int_col(st, 0), ts = int_col(st, 5);
  auto conv = text_col(st, 1), direction = text_col(st, 3), text = text_col(st, 4);
  if (!id || !ts || !conv || !direction || !text) return std::nullopt;
  return Message{*id, *conv, text_col(st, 2), *direction, *text, *ts, int_col(st, 6), text_col(st, 7)};
}

}  // namespace conversations_detail

nlohmann::ordered_json conversation_json(const Conversation& c) {
  nlohmann::ordered_json j;
  j["id"] = c.id;
  j["app_name"] = c.app_name;
  j["thread_key"] = c.thread_key;
  j["title"] = c.title;
  j["url"] = jsonx::or_null(c.url);
  j["message_count"] = c.message_count;
  j["last_message_at"] = c.last_message_at;
  j["last_opened_at"] = jsonx::or_null(c.last_opened_at);
  return j;
}

nlohmann::ordered_json message_json(const Message& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["conversation_id"] = m.conversation_id;
  j["sender"] = jsonx::or_null(m.sender);
  j["direction"] = m.direction;
  j["text"] = m.text;
  j["ts_utc"] = m.ts_utc;
  j["source_event_id"] = jsonx::or_null(m.source_event_id);
  j["reply_to_text"] = jsonx::or_null(m.reply_to_text);
  return j;
}

nlohmann::ordered_json mention_json(const Mention& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["sender"] = jsonx::or_null(m.sender);
  j["text"] = m.text;
  j["ts_utc"] = m.ts_utc;
  j["conversation_title"] = m.conversation_title;
  j["app_name"] = m.app_name;
  j["is_group"] = m.is_group;
  j["site"] = jsonx::or_null(m.site);
  return j;
}

std::string message_text_hash(std::string_view text, int64_t ts_utc, std::string_view direction,
                              std::optional<std::string_view> sender) {
  vhash::SipHasher13 h;
  h.write_str(text::to_lower(text::trim(text)));
  h.write_i64(ts_utc);
  h.write_str(direction);
  h.write_str(text::to_lower(text::trim(sender.value_or(""))));
  return vhash::hex16(h.finish());
}

Result<std::string> upsert_conversation(const Storage& store, std::string_view app_name, std::string_view thread_key,
                                        std::string_view title, std::optional<std::string_view> url, int64_t now) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto found = held::column_texts(conn, "SELECT id FROM conversations WHERE thread_key = ?1",
                                  [&](sql::Stmt& s) { s.bind(1, thread_key); });
  if (!found.empty()) {
    auto st = sql::prepare(conn,
                           "UPDATE conversations SET title = CASE WHEN ?2 = '' THEN title ELSE ?2 END, "
                           "url = COALESCE(?3, url), updated_at = ?4 WHERE id = ?1");
    if (!st) return fail("failed to update conversation");
    st->bind(1, found.front());
    st->bind(2, title);
    bind_opt(*st, 3, url);
    st->bind(4, now);
    if (!st->run()) return fail("failed to update conversation");
    return found.front();
  }
  std::string id = uuid::v4();
  auto st = sql::prepare(conn,
                         "INSERT INTO conversations (id, app_name, thread_key, title, url, message_count, created_at, "
                         "updated_at, last_message_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?6, ?6)");
  if (!st) return fail("failed to insert conversation");
  st->bind(1, id);
  st->bind(2, app_name);
  st->bind(3, thread_key);
  st->bind(4, title);
  bind_opt(*st, 5, url);
  st->bind(6, now);
  if (!st->run()) return fail("failed to insert conversation");
  return id;
}

Result<bool> insert_message_full(const Storage& store, std::string_view conversation_id, const NewMessage& m) {
  const std::string text = text::trim(m.text);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();

  std::optional<StoredCopy> copy = exact_copy(conn, conversation_id, m, text);
  if (!copy) {
    auto words = content_words(text);
    if (words.size() >= 2) copy = near_copy(conn, conversation_id, m, words);
  }
  if (copy && same_message(m, *copy)) {
    if (auto r = reconcile(conn, m, text, *copy); !r) return Unexpected(r.error());
    return false;
  }

  auto st = sql::prepare(conn,
                         "INSERT OR IGNORE INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, "
                         "ts_is_real, source_event_id, mentions_me, reply_to_text) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!st) return fail("failed to insert message");
  st->bind(1, conversation_id);
  bind_opt(*st, 2, m.sender);
  st->bind(3, m.direction);
  st->bind(4, text);
  st->bind(5, message_text_hash(text, m.ts_utc, m.direction, m.sender));
  st->bind(6, m.ts_utc);
  st->bind(7, int64_t{m.ts_is_real ? 1 : 0});
  st->bind(8, m.source_event_id);
  st->bind(9, int64_t{m.mentions_me ? 1 : 0});
  bind_opt(*st, 10, m.reply_to_text);
  if (!st->run()) return fail("failed to insert message");
  if (sqlite3_changes(conn) == 0) return false;
  // Taken before resolution, which may insert people rows of its own.
  const int64_t row_id = sqlite3_last_insert_rowid(conn);
  link_sender(conn, conversation_id, row_id, m);
  return true;
}

std::optional<int64_t> real_ts_for_message(const Storage& store, std::string_view conversation_id,
                                           std::string_view direction, std::optional<std::string_view> sender,
                                           std::string_view text) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT ts_utc FROM messages WHERE conversation_id = ?1 AND direction = ?2 "
                         "AND COALESCE(sender,'') = COALESCE(?3,'') AND text = ?4 AND ts_is_real = 1 "
                         "ORDER BY id DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, conversation_id);
  st->bind(2, direction);
  bind_opt(*st, 3, sender);
  st->bind(4, text::trim(text));
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return int_col(*st, 0);
}

Result<void> touch_conversation(const Storage& store, std::string_view conversation_id, int64_t ts) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "UPDATE conversations SET message_count = (SELECT COUNT(*) FROM messages WHERE "
                         "conversation_id = ?1), last_message_at = MAX(last_message_at, ?2), updated_at = ?2 "
                         "WHERE id = ?1");
  if (!st) return fail("failed to touch conversation");
  st->bind(1, conversation_id);
  st->bind(2, ts);
  if (!st->run()) return fail("failed to touch conversation");
  return {};
}

Result<void> mark_conversation_opened(const Storage& store, std::string_view conversation_id, int64_t ts) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "UPDATE conversations SET last_opened_at = ?2 WHERE id = ?1");
  if (!st) return fail("failed to mark conversation opened");
  st->bind(1, conversation_id);
  st->bind(2, ts);
  if (!st->run()) return fail("failed to mark conversation opened");
  return {};
}

std::optional<Conversation> get_conversation(const Storage& store, std::string_view conversation_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), std::string(kConversationColumns) + "WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, conversation_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return read_conversation(*st);
}

Result<std::vector<Message>> get_conversation_messages(const Storage& store, std::string_view conversation_id) {
  auto guard = db_lock::lock(store.db());
  return collect(guard.conn(),
                 std::string(kMessageColumns) + "WHERE conversation_id = ?1 ORDER BY ts_utc ASC, id ASC",
                 [&](sql::Stmt& s) { s.bind(1, conversation_id); }, read_message, "failed to prepare messages query",
                 "failed to query messages");
}

Result<std::vector<Message>> conversation_messages_after(const Storage& store, std::string_view conversation_id,
                                                         int64_t after, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return collect(guard.conn(),
                 "SELECT * FROM (" + std::string(kMessageColumns) +
                     "WHERE conversation_id = ?1 AND ts_utc > ?2 ORDER BY ts_utc DESC, id DESC LIMIT ?3) "
                     "ORDER BY ts_utc ASC, id ASC",
                 [&](sql::Stmt& s) {
                   s.bind(1, conversation_id);
                   s.bind(2, after);
                   s.bind(3, limit);
                 },
                 read_message, "failed to prepare messages query", "failed to query messages");
}

int64_t count_conversation_messages_after(const Storage& store, std::string_view conversation_id, int64_t after) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT COUNT(*) FROM messages WHERE conversation_id = ?1 AND ts_utc > ?2");
  if (!st) return 0;
  st->bind(1, conversation_id);
  st->bind(2, after);
  return st->step() == SQLITE_ROW ? st->int64(0) : 0;
}

Result<std::vector<Message>> messages_for_thread_between(const Storage& store, std::string_view title, int64_t after,
                                                         int64_t until) {
  auto guard = db_lock::lock(store.db());
  return collect(guard.conn(),
                 "SELECT m.id, m.conversation_id, m.sender, m.direction, m.text, m.ts_utc, m.source_event_id, "
                 "m.reply_to_text FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                 "WHERE c.title = ?1 AND m.ts_utc > ?2 AND m.ts_utc <= ?3 ORDER BY m.ts_utc ASC, m.id ASC",
                 [&](sql::Stmt& s) {
                   s.bind(1, title);
                   s.bind(2, after);
                   s.bind(3, until);
                 },
                 read_message, "failed to prepare thread messages query", "failed to query thread messages");
}

Result<std::vector<Conversation>> list_conversations(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return collect(guard.conn(),
                 std::string(kConversationColumns) + "WHERE message_count > 0 ORDER BY last_message_at DESC LIMIT ?1",
                 [&](sql::Stmt& s) { s.bind(1, limit); }, read_conversation, "failed to prepare conversations query",
                 "failed to query conversations");
}

std::optional<int64_t> conversation_latest_ts(const Storage& store, std::string_view conversation_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT MAX(ts_utc) FROM messages WHERE conversation_id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, conversation_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return int_col(*st, 0);
}

int64_t get_conversation_extraction_ts(const Storage& store, std::string_view conversation_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT last_extraction_ts FROM conversations WHERE id = ?1");
  if (!st) return 0;
  st->bind(1, conversation_id);
  if (st->step() != SQLITE_ROW) return 0;
  return int_col(*st, 0).value_or(0);
}

Result<void> set_conversation_extraction_ts(const Storage& store, std::string_view conversation_id, int64_t ts) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "UPDATE conversations SET last_extraction_ts = MAX(last_extraction_ts, ?2) WHERE id = ?1");
  if (!st) return fail("failed to set extraction ts");
  st->bind(1, conversation_id);
  st->bind(2, ts);
  if (!st->run()) return fail("failed to set extraction ts");
  return {};
}

Result<std::vector<std::string>> conversations_with_pending_extraction(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  return collect(guard.conn(),
                 "SELECT c.id FROM conversations c WHERE EXISTS (SELECT 1 FROM messages m "
                 "WHERE m.conversation_id = c.id AND m.ts_utc > c.last_extraction_ts)",
                 {}, [](const sql::Stmt& s) { return text_col(s, 0); }, "failed to prepare pending-extraction query",
                 "failed to query pending-extraction conversations");
}

}  // namespace storage
