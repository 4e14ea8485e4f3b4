// Read-side queries over threads and messages: digests quoted into
// prompts, samples of the user's own writing, word and title searches,
// recent incoming messages, mentions and their re-check, and whether a
// thread was ever read from the app itself.
#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/conversations/inner.h"
#include "storage/events/events.h"
#include "storage/notes/notes.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace conversations_detail;

namespace {

// Own messages of this length (in characters) show how the user writes.
constexpr int64_t kSampleMinChars = 12;
constexpr int64_t kSampleMaxChars = 280;

// "You" for the user's own line, else the sender as stored, else "Them".
std::string speaker_label(std::string_view direction, const std::optional<std::string>& sender) {
  if (direction == "outgoing") return "You";
  return sender ? *sender : "Them";
}

struct DigestRow {
  std::optional<std::string> sender;
  std::string direction;
  std::string text;
  std::optional<int64_t> ts_utc;
};

std::optional<ConversationDigest> digest(const Storage& store, std::string_view conversation_id, int64_t limit,
                                         bool dated) {
  ConversationDigest out;
  std::vector<DigestRow> rows;
  {
    ReadConn reader(store);
    sqlite3* conn = reader.conn();
    auto head = sql::prepare(conn, "SELECT app_name, title FROM conversations WHERE id = ?1");
    if (!head) return std::nullopt;
    head->bind(1, conversation_id);
    if (head->step() != SQLITE_ROW) return std::nullopt;
    auto app = text_col(*head, 0), title = text_col(*head, 1);
    if (!app || !title) return std::nullopt;
    out.app_name = std::move(*app);
    out.title = std::move(*title);
    auto read = collect(
        conn, "SELECT sender, direction, text, ts_utc FROM messages WHERE conversation_id = ?1 "
              "ORDER BY ts_utc DESC LIMIT ?2",
        [&](sql::Stmt& s) {
          s.bind(1, conversation_id);
          s.bind(2, limit);
        },
        [&](const sql::Stmt& s) -> std::optional<DigestRow> {
          auto direction = text_col(s, 1), text = text_col(s, 2);
          auto ts = int_col(s, 3);
          if (!direction || !text || (dated && !ts)) return std::nullopt;
          return DigestRow{text_col(s, 0), std::move(*direction), std::move(*text), ts};
        },
        "", "");
    if (!read) return std::nullopt;
    rows = std::move(*read);
  }
  if (rows.empty()) return std::nullopt;
  std::reverse(rows.begin(), rows.end());
  std::vector<std::string> lines;
  std::string last_day;
  for (const auto& r : rows) {
    if (dated) {
      std::string day = day_label(*r.ts_utc);
      if (!day.empty() && day != last_day) {
        lines.push_back(fmt::format("({})", day));
        last_day = std::move(day);
      }
    }
    lines.push_back(fmt::format("{}: {}", speaker_label(r.direction, r.sender), r.text));
  }
  out.text = fmt::format("{}", fmt::join(lines, "\n"));
  return out;
}

bool sample_length(std::string_view text) {
  auto n = static_cast<int64_t>(text::char_count(text));
  return n >= kSampleMinChars && n <= kSampleMaxChars;
}

std::optional<IncomingMessage> read_incoming(const sql::Stmt& s) {
  auto app = text_col(s, 0), title = text_col(s, 1), text = text_col(s, 3);
  if (!app || !title || !text) return std::nullopt;
  return IncomingMessage{std::move(*app), std::move(*title), text_col(s, 2), std::move(*text)};
}

// The messaging app a message was written in: the web app of the page, else
// the one the title names.
std::optional<std::string> messaging_app_of(const std::optional<std::string>& url, const std::string& title) {
  if (url)
    if (auto web = web_app_name(*url)) return web;
  return conversations::messaging_app_name(title);
}

}  // namespace

std::optional<ConversationDigest> conversation_digest(const Storage& store, std::string_view conversation_id,
                                                      int64_t limit) {
  return digest(store, conversation_id, limit, false);
}

std::optional<ConversationDigest> conversation_digest_dated(const Storage& store, std::string_view conversation_id,
                                                            int64_t limit) {
  return digest(store, conversation_id, limit, true);
}

std::vector<std::string> own_writing_samples(const Storage& store, std::string_view app_name,
                                             std::optional<std::string_view> messaging_app, int64_t limit) {
  const std::string app = text::to_lower(text::trim(app_name));
  if (!messaging_app && app.empty()) return {};
  struct Row {
    std::string text;
    std::string app_name;
    std::optional<std::string> url;
    std::string title;
  };
  std::vector<Row> rows;
  {
    auto guard = db_lock::lock(store.db());
    rows = collect(
               guard.conn(),
               fmt::format("SELECT m.text, c.app_name, c.url, c.title FROM messages m "
                           "JOIN conversations c ON c.id = m.conversation_id "
                           "WHERE m.direction = 'outgoing' AND length(m.text) BETWEEN {} AND {} "
                           "ORDER BY m.ts_utc DESC LIMIT 2000",
                           kSampleMinChars, kSampleMaxChars),
               {},
               [](const sql::Stmt& s) -> std::optional<Row> {
                 auto text = text_col(s, 0), app = text_col(s, 1);
                 if (!text || !app) return std::nullopt;
                 return Row{std::move(*text), std::move(*app), text_col(s, 2), text_col(s, 3).value_or("")};
               },
               "", "")
               .value_or(std::vector<Row>{});
  }
  const size_t wanted = static_cast<size_t>(std::max<int64_t>(limit, 1));
  std::vector<std::string> out;
  for (auto& r : rows) {
    if (out.size() >= wanted) break;
    if (conversation_matches_app(messaging_app, app, r.url, r.title, r.app_name)) out.push_back(std::move(r.text));
  }
  return out;
}

std::vector<OwnMessage> own_messages_since(const Storage& store, int64_t since, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return collect(
             guard.conn(),
             "SELECT m.text, c.app_name FROM messages m JOIN conversations c ON c.id = m.conversation_id "
             "WHERE m.direction = 'outgoing' AND m.ts_utc >= ?1 ORDER BY m.ts_utc DESC LIMIT ?2",
             [&](sql::Stmt& s) {
               s.bind(1, since);
               s.bind(2, limit);
             },
             [](const sql::Stmt& s) -> std::optional<OwnMessage> {
               auto text = text_col(s, 0), app = text_col(s, 1);
               if (!text || !app) return std::nullopt;
               return OwnMessage{std::move(*text), std::move(*app)};
             },
             "", "")
      .value_or(std::vector<OwnMessage>{});
}

std::vector<std::string> own_messages_in_thread(const Storage& store, std::string_view app_name,
                                                std::string_view title, int64_t limit) {
  auto thread = known_thread(store, app_name, title);
  if (!thread) return {};
  auto messages = get_conversation_messages(store, thread->id);
  if (!messages) return {};
  std::vector<std::string> out;
  for (auto& m : *messages)
    if (m.direction == "outgoing" && sample_length(m.text)) out.push_back(std::move(m.text));
  const size_t keep = static_cast<size_t>(std::max<int64_t>(limit, 0));
  if (out.size() > keep) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(keep));
  return out;
}

std::vector<IncomingMessage> messages_matching(const Storage& store, const std::vector<std::string>& words,
                                               int64_t limit) {
  if (words.empty()) return {};
  const size_t used = std::min<size_t>(words.size(), 5);
  // Only parameter numbers go into the statement; the words are bound, and
  // escaped so that % and _ in a word match themselves.
  std::string clauses;
  for (size_t i = 0; i < used; ++i)
    clauses += fmt::format("{}m.text LIKE ?{} ESCAPE '\\'", i ? " OR " : "", i + 2);
  auto guard = db_lock::lock(store.db());
  return collect(guard.conn(),
                 "SELECT c.app_name, c.title, m.sender, m.text FROM messages m "
                 "JOIN conversations c ON c.id = m.conversation_id WHERE m.direction != 'outgoing' AND (" +
                     clauses + ") ORDER BY m.ts_utc DESC LIMIT ?1",
                 [&](sql::Stmt& s) {
                   s.bind(1, limit);
                   for (size_t i = 0; i < used; ++i)
                     s.bind(static_cast<int>(i + 2), fmt::format("%{}%", like_escape(words[i])));
                 },
                 read_incoming, "", "")
      .value_or(std::vector<IncomingMessage>{});
}

std::vector<IncomingMessage> recent_messages(const Storage& store, std::optional<std::string_view> app_name,
                                             int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return collect(guard.conn(),
                 "SELECT c.app_name, c.title, m.sender, m.text FROM messages m "
                 "JOIN conversations c ON c.id = m.conversation_id WHERE m.direction != 'outgoing' "
                 "AND (?1 IS NULL OR LOWER(c.app_name) = LOWER(?1)) ORDER BY m.ts_utc DESC LIMIT ?2",
                 [&](sql::Stmt& s) {
                   bind_opt(s, 1, app_name);
                   s.bind(2, limit);
                 },
                 read_incoming, "", "")
      .value_or(std::vector<IncomingMessage>{});
}

Result<std::vector<Message>> recent_messages_for_person(const Storage& store, std::string_view person_id,
                                                        int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return collect(guard.conn(), std::string(kMessageColumns) + "WHERE person_id = ?1 ORDER BY ts_utc DESC LIMIT ?2",
                 [&](sql::Stmt& s) {
                   s.bind(1, person_id);
                   s.bind(2, limit);
                 },
                 read_message, "failed to prepare person messages query", "failed to query person messages");
}

std::vector<TitledMessage> thread_messages_titled(const Storage& store, std::string_view title, int64_t limit) {
  const std::string t = text::trim(title);
  if (text::char_count(t) < 8) return {};
  auto guard = db_lock::lock(store.db());
  return collect(
             guard.conn(),
             "SELECT c.title, m.sender, m.direction, m.text, m.ts_utc FROM messages m "
             "JOIN conversations c ON c.id = m.conversation_id WHERE instr(lower(c.title), lower(?1)) > 0 "
             "ORDER BY m.ts_utc DESC LIMIT ?2",
             [&](sql::Stmt& s) {
               s.bind(1, t);
               s.bind(2, limit);
             },
             [](const sql::Stmt& s) -> std::optional<TitledMessage> {
               auto title = text_col(s, 0), direction = text_col(s, 2), text = text_col(s, 3);
               auto ts = int_col(s, 4);
               if (!title || !direction || !text || !ts) return std::nullopt;
               return TitledMessage{std::move(*title), text_col(s, 1), std::move(*direction), std::move(*text), *ts};
             },
             "", "")
      .value_or(std::vector<TitledMessage>{});
}

Result<std::vector<Mention>> list_mentions(const Storage& store, int64_t limit) {
  // Each mention with its thread's url, for the site once the lock is released.
  using Found = std::pair<Mention, std::optional<std::string>>;
  std::vector<Found> found;
  {
    auto guard = db_lock::lock(store.db());
    found = TRY(collect(guard.conn(),
                        "SELECT m.id, m.sender, m.text, m.ts_utc, c.title, c.app_name, c.is_group, c.url "
                        "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                        "WHERE m.mentions_me = 1 AND m.direction != 'outgoing' ORDER BY m.ts_utc DESC LIMIT ?1",
                        [&](sql::Stmt& s) { s.bind(1, limit); },
                        [](const sql::Stmt& s) -> std::optional<Found> {
                          auto id = int_col(s, 0), ts = int_col(s, 3);
                          auto text = text_col(s, 2), title = text_col(s, 4), app = text_col(s, 5);
                          if (!id || !ts || !text || !title || !app) return std::nullopt;
                          Mention m{*id,  text_col(s, 1), std::move(*text), *ts, std::move(*title), std::move(*app),
                                    int_col(s, 6).value_or(0) != 0, std::nullopt};
                          return Found{std::move(m), text_col(s, 7)};
                        },
                        "failed to prepare mentions query", "failed to query mentions"));
  }
  std::vector<Mention> out;
  out.reserve(found.size());
  for (auto& [m, url] : found) {
    if (is_browser_app(m.app_name)) m.site = messaging_app_of(url, m.conversation_title);
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<FlaggedMention>> flagged_mentions(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  return collect(guard.conn(),
                 "SELECT m.id, m.text, c.app_name, c.title, c.is_mail FROM messages m "
                 "JOIN conversations c ON c.id = m.conversation_id WHERE m.mentions_me = 1",
                 {},
                 [](const sql::Stmt& s) -> std::optional<FlaggedMention> {
                   auto id = int_col(s, 0);
                   auto text = text_col(s, 1), app = text_col(s, 2), title = text_col(s, 3);
                   if (!id || !text || !app || !title) return std::nullopt;
                   return FlaggedMention{*id, std::move(*text), std::move(*app), std::move(*title),
                                         int_col(s, 4).value_or(0) != 0};
                 },
                 "failed to prepare mention recheck query", "failed to query flagged mentions");
}

Result<void> clear_message_mention(const Storage& store, int64_t message_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "UPDATE messages SET mentions_me = 0 WHERE id = ?1");
  if (!st) return fail("failed to clear mention flag");
  st->bind(1, message_id);
  if (!st->run()) return fail("failed to clear mention flag");
  return {};
}

bool conversation_has_app_capture(const Storage& store, std::string_view conversation_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT EXISTS (SELECT 1 FROM messages m JOIN events e ON e.id = m.source_event_id "
                         "WHERE m.conversation_id = ?1 AND e.source_type != 'notification')");
  if (!st) return false;
  st->bind(1, conversation_id);
  return st->step() == SQLITE_ROW && st->int64(0) != 0;
}

}  // namespace storage
