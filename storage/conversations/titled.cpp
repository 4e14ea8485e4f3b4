// The conversations whose title names a person, the latest lines of one
// conversation, as the drafts addressed to a person read them, and the
// messages that hold a text.
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

std::vector<TitledConversation> conversations_titled(const Storage& store, std::string_view name) {
  std::vector<TitledConversation> all;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT id, app_name, title, url, COALESCE(is_group, 0), last_message_at, is_mail FROM conversations "
                           "ORDER BY last_message_at DESC LIMIT 2000");
    if (!st) return {};
    while (st->step() == SQLITE_ROW) {
      RowReader r{*st};
      TitledConversation c;
      c.id = r.text(0);
      c.app_name = r.text(1);
      c.title = r.text(2);
      c.url = r.opt_text(3);
      c.is_group = r.integer(4) != 0;
      c.last_message_at = r.integer(5);
      c.filed_as_mail = r.integer(6) != 0;
      if (r.ok) all.push_back(std::move(c));
    }
  }
  // Judged outside the lock: the name rule needs no database.
  std::vector<TitledConversation> out;
  const resolution::SamePersonMatcher person(name);
  for (auto& c : all)
    if (person.matches(c.title)) out.push_back(std::move(c));
  return out;
}

namespace {

constexpr const char* kLineColumns =
    "SELECT m.conversation_id, c.app_name, c.title, m.direction, m.sender, m.text, m.ts_utc\n"
    "FROM messages m JOIN conversations c ON c.id = m.conversation_id\n";

std::vector<ConversationLine> read_lines(sql::Stmt& st) {
  std::vector<ConversationLine> out;
  while (st.step() == SQLITE_ROW) {
    RowReader r{st};
    ConversationLine l;
    l.conversation_id = r.text(0);
    l.app_name = r.text(1);
    l.title = r.text(2);
    l.direction = r.text(3);
    l.sender = r.opt_text(4);
    l.text = r.text(5);
    l.ts_utc = r.integer(6);
    if (r.ok) out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

std::vector<ConversationLine> conversation_lines(const Storage& store, std::string_view conversation_id,
                                                 int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         std::string(kLineColumns) + "WHERE m.conversation_id = ?1 ORDER BY m.ts_utc DESC LIMIT ?2");
  if (!st) return {};
  st->bind(1, conversation_id);
  st->bind(2, limit);
  return read_lines(*st);
}

namespace held {

std::vector<ConversationLine> lines_containing(sqlite3* conn, std::string_view text, int64_t from, int64_t to,
                                               int64_t limit) {
  auto st = sql::prepare(conn, std::string(kLineColumns) +
                                   "WHERE m.text LIKE '%' || ?1 || '%' ESCAPE '\\' AND m.ts_utc BETWEEN ?2 AND ?3\n"
                                   "ORDER BY m.ts_utc DESC LIMIT ?4");
  if (!st) return {};
  // Escaped, so a "%" or "_" the caller looks for is an ordinary character.
  const std::string literal = like_escape(text);
  st->bind(1, std::string_view(literal));
  st->bind(2, from);
  st->bind(3, to);
  st->bind(4, limit);
  return read_lines(*st);
}

}  // namespace held

}  // namespace storage
