// Thread shape (group, one-to-one, business) and the person behind a
// thread: the flags, the lookups by app and title, the start-up re-check of
// group flags, and the person of a thread or conversation.
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

// Runs `statement`, an update of the one conversation ?1, failing with
// `error`.
Result<void> mark_conversation(const Storage& store, const char* statement, std::string_view conversation_id,
                               const char* error) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), statement);
  if (!st) return fail(std::string(error));
  st->bind(1, conversation_id);
  if (!st->run()) return fail(std::string(error));
  return {};
}

// is_group of the first thread of that app and exact title; none when
// there is none, it is NULL or the lookup fails.
std::optional<int64_t> group_value(sqlite3* conn, std::string_view app_name, std::string_view title) {
  auto st = sql::prepare(conn, "SELECT is_group FROM conversations WHERE app_name = ?1 AND title = ?2");
  if (!st) return std::nullopt;
  st->bind(1, app_name);
  st->bind(2, title);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return int_col(*st, 0);
}

// The conversation's id and title when is_group = 1.
struct FlaggedThread {
  std::string id;
  std::string title;
};

// Whether every incoming sender of the thread is the person the title
// names (true also when there is none).
Result<bool> senders_all_title(sqlite3* conn, const FlaggedThread& t) {
  auto st = sql::prepare(conn,
                         "SELECT DISTINCT sender FROM messages WHERE conversation_id = ?1 AND direction != 'outgoing'");
  if (!st) return fail("failed to prepare sender scan");
  st->bind(1, t.id);
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto sender = text_col(*st, 0);
    if (!sender) continue;
    if (!resolution::same_person(*sender, t.title)) return false;
  }
  if (rc != SQLITE_DONE) return fail("failed to scan senders");
  return true;
}

}  // namespace

Result<void> set_conversation_is_group(const Storage& store, std::string_view conversation_id, bool is_group) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "UPDATE conversations SET is_group = ?2 WHERE id = ?1");
  if (!st) return fail("failed to set conversation shape");
  st->bind(1, conversation_id);
  st->bind(2, int64_t{is_group ? 1 : 0});
  if (!st->run()) return fail("failed to set conversation shape");
  return {};
}

Result<void> set_conversation_is_business(const Storage& store, std::string_view conversation_id) {
  return mark_conversation(store, "UPDATE conversations SET is_business = 1 WHERE id = ?1", conversation_id,
                           "failed to mark conversation as a business account");
}

Result<void> set_conversation_is_mail(const Storage& store, std::string_view conversation_id) {
  return mark_conversation(store, "UPDATE conversations SET is_mail = 1 WHERE id = ?1", conversation_id,
                           "failed to mark conversation as mail");
}

std::optional<bool> thread_is_group(const Storage& store, std::string_view app_name, std::string_view title) {
  auto guard = db_lock::lock(store.db());
  auto v = group_value(guard.conn(), app_name, title);
  if (!v) return std::nullopt;
  return *v != 0;
}

bool thread_is_business(const Storage& store, std::string_view app_name, std::string_view title) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT is_business FROM conversations WHERE app_name = ?1 AND title = ?2");
  if (!st) return false;
  st->bind(1, app_name);
  st->bind(2, title);
  return st->step() == SQLITE_ROW && int_col(*st, 0).value_or(0) != 0;
}

bool thread_filed_as_mail(const Storage& store, std::string_view app_name, std::string_view title) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT 1 FROM conversations WHERE app_name = ?1 AND title = ?2 AND is_mail = 1 LIMIT 1");
  if (!st) return false;
  st->bind(1, app_name);
  st->bind(2, title);
  return st->step() == SQLITE_ROW;
}

bool thread_has_outgoing(const Storage& store, std::string_view app_name, std::string_view title) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT 1 FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                         "WHERE c.app_name = ?1 AND c.title = ?2 AND m.direction = 'outgoing' LIMIT 1");
  if (!st) return false;
  st->bind(1, app_name);
  st->bind(2, title);
  return st->step() == SQLITE_ROW;
}

std::optional<KnownThread> known_thread(const Storage& store, std::string_view app_name, std::string_view title) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, is_group FROM conversations WHERE app_name = ?1 AND title = ?2 "
                         "ORDER BY last_message_at DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, app_name);
  st->bind(2, title);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto id = text_col(*st, 0);
  if (!id) return std::nullopt;
  auto flag = int_col(*st, 1);
  return KnownThread{std::move(*id), flag ? std::optional<bool>(*flag != 0) : std::nullopt};
}

Result<int64_t> revalidate_group_flags(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::vector<FlaggedThread> flagged;
  {
    auto st = sql::prepare(conn, "SELECT id, title FROM conversations WHERE is_group = 1");
    if (!st) return fail("failed to prepare group-flag scan");
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto id = text_col(*st, 0), title = text_col(*st, 1);
      if (id && title) flagged.push_back({std::move(*id), std::move(*title)});
    }
    if (rc != SQLITE_DONE) return fail("failed to scan group-flagged conversations");
  }
  int64_t reset = 0;
  for (const auto& t : flagged) {
    if (!TRY(senders_all_title(conn, t))) continue;
    auto st = sql::prepare(conn, "UPDATE conversations SET is_group = NULL WHERE id = ?1");
    if (!st) return fail("failed to reset group flag");
    st->bind(1, t.id);
    if (!st->run()) return fail("failed to reset group flag");
    ++reset;
  }
  return reset;
}

std::optional<std::string> first_name_token(std::string_view name) {
  auto pieces = text::split_white(clean_name(name));
  if (pieces.empty()) return std::nullopt;
  std::string token = text::trim_non_alnum(pieces.front(), true, true);
  if (text::char_count(token) < 3) return std::nullopt;
  return token;
}

namespace held {

bool thread_group_flag(sqlite3* conn, std::string_view app_name, std::string_view title) {
  return group_value(conn, app_name, clean_name(title)).value_or(0) != 0;
}

std::optional<std::string> person_for_thread(sqlite3* conn, std::string_view app_name,
                                             std::optional<std::string_view> contact,
                                             std::optional<std::string_view> title) {
  if (contact && text::trim(*contact).size() >= 2) return resolve_person(conn, app_name, *contact);
  if (is_browser_app(app_name) || !title) return std::nullopt;
  const std::string t = text::trim(*title);
  if (group_value(conn, app_name, t).value_or(0) != 0) return std::nullopt;
  if (thread_group_flag(conn, app_name, t)) return std::nullopt;
  if (t.empty() || !conversations::title_is_person(t)) return std::nullopt;
  return resolve_person(conn, app_name, t);
}

std::optional<std::string> person_for_conversation(sqlite3* conn, std::string_view name,
                                                   std::string_view conversation_id) {
  auto st = sql::prepare(conn, "SELECT app_name, title, is_group FROM conversations WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, conversation_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto app = text_col(*st, 0), title = text_col(*st, 1);
  if (!app || !title) return std::nullopt;
  if (int_col(*st, 2) == 1 || conversations::is_team_chat_app(*app)) return std::nullopt;
  auto a = first_name_token(name), b = first_name_token(*title);
  if (!a || !b || *a != *b) return std::nullopt;
  return person_id_by_display_name(conn, *title);
}

}  // namespace held

}  // namespace storage
