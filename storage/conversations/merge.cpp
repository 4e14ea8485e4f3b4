// The start-up merge of duplicate threads: threads of one app whose titles
// are equal once cleaned become one, every thread gets its canonical title
// and key, and copies of one message left in a thread collapse into one row.
// One transaction: a failure leaves the database as it was.
#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/conversations/inner.h"
#include "storage/events/events.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

// Copies further apart than this, from one thread, are separate messages
// unless both carry the same real time.
constexpr int64_t kSameThreadCopyMs = 180'000;

struct Member {
  std::string id;
  std::string clean_title;
  int64_t created_at = 0;
  int64_t last_extraction_ts = 0;
  std::string thread_key;  // as stored before the pass
};

struct Row {
  int64_t id = 0;
  int64_t ts_utc = 0;
  bool ts_is_real = false;
  std::optional<std::string> reply_to_text;
  std::optional<std::string> sender;
  std::string text;
  std::string direction;
  std::string origin;  // the thread the row was in before the pass
};

// Rolls the transaction back unless it was committed.
class MergeTransaction {
 public:
  explicit MergeTransaction(sqlite3* conn) : conn_(conn) {}
  MergeTransaction(const MergeTransaction&) = delete;
  MergeTransaction& operator=(const MergeTransaction&) = delete;
  ~MergeTransaction() {
    if (!sqlite3_get_autocommit(conn_)) (void)sql::exec(conn_, "ROLLBACK");
  }
  Result<void> begin() {
    if (!sql::exec(conn_, "BEGIN")) return fail("failed to open merge transaction");
    return {};
  }
  Result<void> commit() {
    if (!sql::exec(conn_, "COMMIT")) {
      if (!sqlite3_get_autocommit(conn_)) (void)sql::exec(conn_, "ROLLBACK");
      return fail("failed to commit merge");
    }
    return {};
  }

 private:
  sqlite3* conn_;
};

// The key that makes two threads one: app, "|", and the clean title, with
// the web app's name before the title when the address names one.
std::string group_key(std::string_view app, std::string_view clean_title, const std::optional<std::string>& url) {
  std::optional<std::string> web = url ? web_app_name(*url) : std::nullopt;
  if (web) return fmt::format("{}|{}:{}", app, *web, clean_title);
  return fmt::format("{}|{}", app, clean_title);
}

Result<int64_t> run_statement(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind,
                              std::string_view message) {
  auto st = sql::prepare(conn, text);
  if (!st) return fail(std::string(message));
  bind(*st);
  if (!st->run()) return fail(std::string(message));
  return sqlite3_changes(conn);
}

// Records which rows a thread holds before they move.
Result<void> note_origin(sqlite3* conn, const std::string& conversation_id, std::map<int64_t, std::string>& origin) {
  auto st = sql::prepare(conn, "SELECT id FROM messages WHERE conversation_id = ?1");
  if (!st) return fail("failed to move messages");
  st->bind(1, conversation_id);
  int rc;
  while ((rc = st->step()) == SQLITE_ROW)
    if (auto id = int_col(*st, 0)) origin[*id] = conversation_id;
  if (rc != SQLITE_DONE) return fail("failed to move messages");
  return {};
}

// Moves a duplicate's messages into the survivor (those whose hash the
// survivor holds stay and go with it) and deletes the duplicate.
Result<void> fold_into(sqlite3* conn, const std::string& survivor, const std::string& duplicate) {
  auto bind_pair = [&](sql::Stmt& s) {
    s.bind(1, survivor);
    s.bind(2, duplicate);
  };
  auto bind_dup = [&](sql::Stmt& s) { s.bind(1, duplicate); };
  TRY(run_statement(conn, "UPDATE OR IGNORE messages SET conversation_id = ?1 WHERE conversation_id = ?2", bind_pair,
                    "failed to move messages"));
  TRY(run_statement(conn, "DELETE FROM messages WHERE conversation_id = ?1", bind_dup,
                    "failed to drop duplicate messages"));
  // A mail moved in keeps its thread known as mail.
  TRY(run_statement(conn,
                    "UPDATE conversations SET is_mail = 1 WHERE id = ?1 "
                    "AND EXISTS (SELECT 1 FROM conversations WHERE id = ?2 AND is_mail = 1)",
                    bind_pair, "failed to move messages"));
  TRY(run_statement(conn, "DELETE FROM conversations WHERE id = ?1", bind_dup, "failed to drop duplicate conversation"));
  return {};
}

// Two copies are one message: equal real times; otherwise any distance
// across two former threads (their times are often capture times hours
// apart), and three minutes within one.
bool copies_match(const Row& a, const Row& b) {
  if (a.ts_is_real && b.ts_is_real) return a.ts_utc == b.ts_utc;
  if (a.origin != b.origin) return true;
  return conversations_detail::within(a.ts_utc, b.ts_utc, kSameThreadCopyMs);
}

// Keeps the first row of a cluster with the first real time, the first
// reply text and the first sender (cleaned), and deletes the others.
Result<int64_t> reconcile_cluster(sqlite3* conn, const std::vector<const Row*>& cluster) {
  const Row& kept = *cluster.front();
  int64_t ts = kept.ts_utc;
  bool real = false;
  std::optional<std::string> reply;
  std::optional<std::string> sender;
  bool sender_seen = false;
  for (const Row* r : cluster) {
    if (!real && r->ts_is_real) {
      ts = r->ts_utc;
      real = true;
    }
    if (!reply && r->reply_to_text) reply = r->reply_to_text;
    if (!sender_seen && r->sender) {
      sender_seen = true;
      std::string cleaned = clean_sender_label(*r->sender);
      if (!text::trim(cleaned).empty()) sender = std::move(cleaned);
    }
  }
  int64_t dropped = 0;
  for (size_t i = 1; i < cluster.size(); ++i) {
    TRY(run_statement(conn, "DELETE FROM messages WHERE id = ?1", [&](sql::Stmt& s) { s.bind(1, cluster[i]->id); },
                      "failed to drop a duplicate message"));
    ++dropped;
  }
  TRY(run_statement(
      conn,
      "UPDATE messages SET ts_utc = ?2, ts_is_real = ?3, reply_to_text = ?4, sender = ?5, text_hash = ?6 WHERE id = ?1",
      [&](sql::Stmt& s) {
        s.bind(1, kept.id);
        s.bind(2, ts);
        s.bind(3, int64_t{real ? 1 : 0});
        bind_opt(s, 4, reply);
        bind_opt(s, 5, sender);
        s.bind(6, message_text_hash(kept.text, ts, kept.direction, sender));
      },
      "failed to reconcile a merged message"));
  return dropped;
}

// Collapses the survivor's copies of one message; how many rows went.
Result<int64_t> collapse_copies(sqlite3* conn, const std::string& survivor,
                                const std::map<int64_t, std::string>& origin) {
  auto st = sql::prepare(conn,
                         "SELECT id, ts_utc, ts_is_real, reply_to_text, sender, text, direction "
                         "FROM messages WHERE conversation_id = ?1 ORDER BY id");
  if (!st) return fail("failed to prepare message scan");
  st->bind(1, survivor);
  std::vector<Row> rows;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto id = int_col(*st, 0), ts = int_col(*st, 1), real = int_col(*st, 2);
    auto text = text_col(*st, 5), direction = text_col(*st, 6);
    if (!id || !ts || !real || !text || !direction) continue;
    auto from = origin.find(*id);
    rows.push_back(Row{*id, *ts, *real != 0, text_col(*st, 3), text_col(*st, 4), std::move(*text),
                       std::move(*direction), from == origin.end() ? survivor : from->second});
  }
  if (rc != SQLITE_DONE) return fail("failed to scan messages");

  // Direction, cleaned sender and text, ignoring case and surrounding space;
  // the rows of each key in id order.
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<const Row*>> groups;
  for (const auto& r : rows)
    groups[{r.direction, text::to_lower(text::trim(clean_sender_label(r.sender.value_or("")))),
            text::to_lower(text::trim(r.text))}]
        .push_back(&r);

  int64_t dropped = 0;
  for (const auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    std::vector<std::vector<const Row*>> clusters;
    for (const Row* r : members) {
      auto home = std::find_if(clusters.begin(), clusters.end(), [&](const std::vector<const Row*>& c) {
        return std::any_of(c.begin(), c.end(), [&](const Row* q) { return copies_match(*q, *r); });
      });
      if (home == clusters.end()) clusters.push_back({r});
      else home->push_back(r);
    }
    for (const auto& c : clusters)
      if (c.size() >= 2) dropped += TRY(reconcile_cluster(conn, c));
  }
  return dropped;
}

}  // namespace

Result<int64_t> merge_duplicate_conversations(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  MergeTransaction tx(conn);
  TRY(tx.begin());

  // Group key to its members, in the order read.
  std::map<std::string, std::vector<Member>> groups;
  {
    auto st = sql::prepare(conn,
                           "SELECT id, app_name, title, created_at, last_extraction_ts, url, thread_key "
                           "FROM conversations");
    if (!st) return fail("failed to prepare conversation scan");
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto id = text_col(*st, 0), app = text_col(*st, 1), title = text_col(*st, 2);
      auto created = int_col(*st, 3), extracted = int_col(*st, 4);
      if (!id || !app || !title || !created || !extracted) continue;
      std::string clean = conversations::clean_title(*title);
      groups[group_key(*app, clean, text_col(*st, 5))].push_back(
          {*id, clean, *created, *extracted, text_col(*st, 6).value_or("")});
    }
    if (rc != SQLITE_DONE) return fail("failed to scan conversations");
  }
  // A thread keyed before its address or title changed may hold the key
  // another group is given: it joins that group and takes in its members,
  // so the key stays unique and nothing is lost.
  std::map<std::string, std::string> holder;  // group key -> the thread holding it
  for (auto& [key, members] : groups) {
    for (auto it = members.begin(); it != members.end();) {
      auto target = groups.find(it->thread_key);
      if (target == groups.end() || it->thread_key == key) {
        ++it;
        continue;
      }
      holder[target->first] = it->id;
      target->second.push_back(std::move(*it));
      it = members.erase(it);
    }
  }

  int64_t merged = 0, collapsed = 0;
  for (auto& [key, members] : groups) {
    if (members.empty()) continue;
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.created_at < b.created_at; });
    // The thread holding the key survives, with its own title (the newer
    // one); a later pass gives it the key of that title.
    if (auto h = holder.find(key); h != holder.end()) {
      auto held = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.id == h->second; });
      if (held != members.end()) std::rotate(members.begin(), held, held + 1);
    }
    const Member& survivor = members.front();
    int64_t watermark = 0;
    for (const auto& m : members) watermark = std::max(watermark, m.last_extraction_ts);
    std::map<int64_t, std::string> origin;
    for (size_t i = 1; i < members.size(); ++i) {
      TRY(note_origin(conn, members[i].id, origin));
      TRY(fold_into(conn, survivor.id, members[i].id));
      ++merged;
    }
    collapsed += TRY(collapse_copies(conn, survivor.id, origin));
    TRY(run_statement(conn,
                      "UPDATE conversations SET title = ?2, thread_key = ?3, "
                      "last_extraction_ts = MAX(last_extraction_ts, ?4), "
                      "message_count = (SELECT COUNT(*) FROM messages WHERE conversation_id = ?1), "
                      "last_message_at = COALESCE((SELECT MAX(ts_utc) FROM messages WHERE conversation_id = ?1), "
                      "last_message_at) WHERE id = ?1",
                      [&, &key = key](sql::Stmt& s) {
                        s.bind(1, survivor.id);
                        s.bind(2, survivor.clean_title);
                        s.bind(3, key);
                        s.bind(4, watermark);
                      },
                      "failed to canonicalise conversation"));
  }

  TRY(tx.commit());
  if (collapsed > 0) vlog::info("repair", "collapsed {} duplicate message rows while merging threads", collapsed);
  return merged;
}

}  // namespace storage
