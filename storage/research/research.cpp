// Research per person key and per meeting, and the briefs kept per meeting
// loop. Each operation holds the connection for its one statement.
#include "storage/research/research.h"

#include <fmt/format.h>

#include "core/json.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

std::optional<PersonResearch> person_research(const Storage& store, std::string_view key) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT summary, sources, researched_at FROM person_research WHERE key = ?1");
  if (!st) return std::nullopt;
  st->bind(1, key);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  PersonResearch out;
  out.summary = r.text(0);
  std::string sources = r.text(1);
  out.researched_at = r.integer(2);
  if (!r.ok) return std::nullopt;
  out.sources = text_pairs(sources);
  return out;
}

void save_person_research(const Storage& store, std::string_view key, std::string_view name,
                          std::optional<std::string_view> email, std::string_view summary,
                          const std::vector<ResearchSource>& sources, int64_t researched_at) {
  const std::string sources_text = text_pairs_json(sources);
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO person_research (key, name, email, summary, sources, researched_at)\n"
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                     "ON CONFLICT(key) DO UPDATE SET name = ?2, email = ?3, summary = ?4, sources = ?5, "
                     "researched_at = ?6",
                     [&](sql::Stmt& st) {
                       st.bind(1, key);
                       st.bind(2, name);
                       bind_opt(st, 3, email);
                       st.bind(4, summary);
                       st.bind(5, std::string_view(sources_text));
                       st.bind(6, researched_at);
                     });
}

std::vector<ResearchSummary> research_with_prefix(const Storage& store, std::string_view prefix, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  // A comparison of the key's first characters, not LIKE: a "%" or "_" in
  // the prefix is an ordinary character.
  auto rows = collect(
      guard.conn(),
      "SELECT key, summary, researched_at FROM person_research WHERE substr(key, 1, length(?1)) = ?1 "
      "ORDER BY researched_at DESC LIMIT ?2",
      [&](sql::Stmt& st) {
        st.bind(1, prefix);
        st.bind(2, limit);
      },
      [](const sql::Stmt& st) -> std::optional<ResearchSummary> {
        RowReader r{st};
        ResearchSummary row{r.text(0), r.text(1), r.integer(2)};
        if (!r.ok) return std::nullopt;
        return row;
      },
      "", "");
  return rows.value_or(std::vector<ResearchSummary>{});
}

std::optional<KeptMeetingBrief> meeting_brief_kept(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT task_id, message, chat_id, created_at, seen_at FROM meeting_briefs WHERE task_id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, task_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  KeptMeetingBrief out;
  out.task_id = r.text(0);
  out.message = r.text(1);
  out.chat_id = r.opt_text(2);
  out.created_at = r.integer(3);
  out.seen_at = r.opt_integer(4);
  if (!r.ok) return std::nullopt;
  return out;
}

nlohmann::ordered_json meeting_brief_json(const KeptMeetingBrief& b) {
  return {{"task_id", b.task_id},
          {"message", b.message},
          {"chat_id", jsonx::or_null(b.chat_id)},
          {"created_at", b.created_at},
          {"seen_at", jsonx::or_null(b.seen_at)}};
}

void save_meeting_brief(const Storage& store, std::string_view task_id, std::string_view message,
                        std::optional<std::string_view> chat_id, int64_t created_at) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO meeting_briefs (task_id, message, chat_id, created_at, seen_at) "
                     "VALUES (?1, ?2, ?3, ?4, NULL)\n"
                     "ON CONFLICT(task_id) DO UPDATE SET message = ?2, chat_id = COALESCE(?3, chat_id), "
                     "created_at = ?4, seen_at = NULL",
                     [&](sql::Stmt& st) {
                       st.bind(1, task_id);
                       st.bind(2, message);
                       bind_opt(st, 3, chat_id);
                       st.bind(4, created_at);
                     });
}

void delete_meeting_brief(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "DELETE FROM meeting_briefs WHERE task_id = ?1",
                     [&](sql::Stmt& st) { st.bind(1, task_id); });
}

int64_t unseen_meeting_briefs(const Storage& store, const std::vector<std::string>& task_ids) {
  if (task_ids.empty()) return 0;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT 1 FROM meeting_briefs WHERE task_id = ?1 AND seen_at IS NULL");
  if (!st) return 0;
  int64_t count = 0;
  for (const auto& id : task_ids) {
    sqlite3_reset(st->raw());
    st->bind(1, std::string_view(id));
    if (st->step() == SQLITE_ROW) ++count;
  }
  return count;
}

namespace {

// The direct-message pages of X (and its former name) and of LinkedIn.
constexpr std::string_view kDmPages[] = {"x.com/i/chat", "x.com/messages", "twitter.com/i/chat", "twitter.com/messages",
                                         "linkedin.com/messaging"};

// A line "URL: " whose address, without its scheme and "www.", is one of
// those pages. The LIKE patterns also match a page that only mentions such
// an address further down its text.
bool has_dm_page_address(std::string_view content) {
  for (auto line : held::lines_of(content)) {
    if (!line.starts_with("URL: ")) continue;
    std::string_view address = line.substr(5);
    if (size_t scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    while (address.starts_with("www.")) address.remove_prefix(4);
    for (auto page : kDmPages)
      if (address.starts_with(page)) return true;
  }
  return false;
}

}  // namespace

std::vector<int64_t> dm_page_event_ids(const Storage& store, int64_t since) {
  std::string where;
  for (size_t i = 0; i < std::size(kDmPages); ++i)
    where += fmt::format("{}content LIKE ?{} ESCAPE '\\'", i ? " OR " : "", i + 2);
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), fmt::format("SELECT id, content FROM events WHERE ts_utc >= ?1 AND ({}) "
                                                   "ORDER BY ts_utc ASC, id ASC",
                                                   where));
  if (!st) return {};
  st->bind(1, since);
  for (size_t i = 0; i < std::size(kDmPages); ++i)
    st->bind(static_cast<int>(i + 2), "URL: %" + like_escape(kDmPages[i]) + "%");
  std::vector<int64_t> out;
  while (st->step() == SQLITE_ROW) {
    auto id = int_col(*st, 0);
    auto content = text_col(*st, 1);
    if (id && content && has_dm_page_address(*content)) out.push_back(*id);
  }
  return out;
}

std::vector<ConversationLine> messages_containing(const Storage& store, std::string_view text, int64_t from,
                                                  int64_t to, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return held::lines_containing(guard.conn(), text, from, to, limit);
}

void set_task_description(const Storage& store, std::string_view task_id, std::string_view description) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "UPDATE tasks SET description = ?2 WHERE id = ?1", [&](sql::Stmt& st) {
    st.bind(1, task_id);
    st.bind(2, description);
  });
}

}  // namespace storage
