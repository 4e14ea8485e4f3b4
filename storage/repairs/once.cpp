// One-time repairs of what earlier capture and extraction versions left in
// the stores. Each runs once per database (a settings marker) on the live
// database, from the capture loop's maintenance pass.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/repairs/repairs.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

using held::run_ignoring;

std::vector<std::string> ids(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind = {}) {
  return held::column_texts(conn, text, bind);
}

bool marker_set(const Storage& s, std::string_view key) { return s.get_int_setting(key, 0) != 0; }

// X chats and bot chats, on either of the service's host names.
constexpr std::string_view kXChat =
    "(url LIKE '%://x.com/i/chat/%' OR url LIKE '%://x.com/messages/%' OR url LIKE '%://twitter.com/i/chat/%' OR url "
    "LIKE '%://twitter.com/messages/%')";
constexpr std::string_view kXChatContent =
    "(content LIKE 'URL: %://x.com/i/chat/%' OR content LIKE 'URL: %://x.com/messages/%' OR content LIKE 'URL: "
    "%://twitter.com/i/chat/%' OR content LIKE 'URL: %://twitter.com/messages/%')";
constexpr std::string_view kOwnApp = "(app_name LIKE 'Quillet%' OR app_name LIKE 'Vellory%' OR app_name LIKE 'Nimbo AI%')";
constexpr std::string_view kBotChat = "(url LIKE '%://x.com/%/chat/bots/%' OR url LIKE '%://twitter.com/%/chat/bots/%')";

int64_t dismiss(sqlite3* conn, std::string_view id, int64_t now) {
  return run_ignoring(conn, "UPDATE tasks SET status = 'dismissed', updated_at = ?2 WHERE id = ?1", [&](sql::Stmt& s) {
    s.bind(1, id);
    s.bind(2, now);
  });
}

// The loop and its pending ready item.
int64_t dismiss_with_ready_item(sqlite3* conn, std::string_view id, int64_t now) {
  int64_t n = dismiss(conn, id, now);
  run_ignoring(conn,
               "UPDATE ready_items SET state = 'dismissed', updated_at = ?2 WHERE state = 'ready' AND ref_key LIKE '%' "
               "|| ?1",
               [&](sql::Stmt& s) {
                 s.bind(1, id);
                 s.bind(2, now);
               });
  return n;
}

struct SituationLoop {
  std::string id;
  std::string line;  // comparable form
};

std::vector<SituationLoop> situation_loops(sqlite3* conn) {
  std::vector<SituationLoop> out;
  auto st = sql::prepare(conn,
                         "SELECT id, source_line FROM tasks WHERE status IN ('open','snoozed') AND origin = 'situation' "
                         "AND source_event_id IS NULL AND source_line IS NOT NULL");
  if (!st) return out;
  while (st->step() == SQLITE_ROW) {
    auto id = st->text(0);
    if (id) out.push_back({*id, comparable_text(st->text(1).value_or(""))});
  }
  return out;
}

void add_once(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// Deletes a conversation with its messages; the error of the conversation's
// own deletion, which the caller logs in its words.
Result<void> delete_conversation(sqlite3* conn, std::string_view id) {
  run_ignoring(conn, "DELETE FROM messages WHERE conversation_id = ?1", [&](sql::Stmt& s) { s.bind(1, id); });
  auto st = sql::prepare(conn, "DELETE FROM conversations WHERE id = ?1");
  return st ? (st->bind(1, id), st->run()) : Result<void>(Unexpected(st.error()));
}

}  // namespace

std::pair<int64_t, int64_t> reread_x_chats_once(const Storage& store, int64_t now) {
  constexpr std::string_view kMarker = "reread_x_chats_with_their_senders";
  if (marker_set(store, kMarker)) return {0, 0};
  store.set_int_setting(kMarker, 1);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::string chats = fmt::format("SELECT id FROM conversations WHERE {}", kXChat);
  int64_t loops = run_ignoring(conn,
                               fmt::format("UPDATE tasks SET status = 'dismissed', updated_at = ?1 WHERE status = 'open' "
                                           "AND source_event_id IN (SELECT id FROM events WHERE {})",
                                           kXChatContent),
                               [&](sql::Stmt& s) { s.bind(1, now); });
  loops += run_ignoring(conn,
                        fmt::format("UPDATE tasks SET status = 'dismissed', updated_at = ?1 WHERE status = 'open' AND "
                                    "kind IN ('reply', 'followup') AND contact IN (SELECT DISTINCT sender FROM messages "
                                    "WHERE sender IS NOT NULL AND conversation_id IN ({}))",
                                    chats),
                        [&](sql::Stmt& s) { s.bind(1, now); });
  int64_t messages = run_ignoring(conn, fmt::format("DELETE FROM messages WHERE conversation_id IN ({})", chats));
  run_ignoring(conn, fmt::format("UPDATE conversations SET message_count = 0, last_extraction_ts = 0 WHERE {}", kXChat));
  return {messages, loops};
}

std::pair<int64_t, int64_t> forget_own_app_reads_once(const Storage& store, int64_t now) {
  constexpr std::string_view kMarker = "forgot_own_app_reads_v2";
  if (marker_set(store, kMarker)) return {0, 0};
  int64_t deleted = 0, dismissed = 0;
  {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    auto loops = ids(conn, fmt::format("SELECT id FROM tasks WHERE status IN ('open','snoozed') AND source_event_id IN "
                                       "(SELECT id FROM events WHERE {})",
                                       kOwnApp));
    std::string chats = fmt::format("SELECT id FROM conversations WHERE {} OR {}", kOwnApp, kBotChat);
    std::vector<std::string> lines;
    for (const auto& t : ids(conn, fmt::format("SELECT text FROM messages WHERE conversation_id IN ({})", chats)))
      lines.push_back(comparable_text(t));
    if (!lines.empty()) {
      for (const auto& loop : situation_loops(conn)) {
        if (loop.line.size() < 15) continue;
        for (const auto& l : lines)
          if (l.find(loop.line) != std::string::npos) {
            add_once(loops, loop.id);
            break;
          }
      }
    }
    for (const auto& id : loops) dismissed += dismiss_with_ready_item(conn, id, now);
    for (const auto& id : ids(conn, chats)) {
      if (auto r = delete_conversation(conn, id); r) ++deleted;
      else vlog::info("storage", "could not remove a conversation read off Quillet ({}): {}", id, r.error());
    }
  }
  store.set_int_setting(kMarker, 1);
  return {deleted, dismissed};
}

int64_t dismiss_page_titled_reply_loops_once(const Storage& store, int64_t now) {
  constexpr std::string_view kMarker = "dismissed_page_titled_reply_loops";
  if (marker_set(store, kMarker)) return 0;
  store.set_int_setting(kMarker, 1);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::vector<std::string> pages;
  if (auto st = sql::prepare(conn,
                             "SELECT id, source_app_name, contact FROM tasks WHERE status = 'open' AND kind IN ('reply', "
                             "'followup') AND contact IS NOT NULL")) {
    while (st->step() == SQLITE_ROW) {
      auto id = st->text(0);
      if (id && looks_like_page_title(st->text(1).value_or(""), st->text(2).value_or(""))) pages.push_back(*id);
    }
  }
  int64_t n = 0;
  for (const auto& id : pages) n += dismiss(conn, id, now);
  return n;
}

int64_t reopen_wrongly_retired_meetings_once(const Storage& store, int64_t now) {
  constexpr std::string_view kMarker = "reopened_untitled_retired_meetings";
  if (marker_set(store, kMarker)) return 0;
  store.set_int_setting(kMarker, 1);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  struct Meeting {
    std::string id, name;
    int64_t at = 0;
  };
  std::vector<Meeting> candidates;
  if (auto st = sql::prepare(conn,
                             "SELECT id, lower(IFNULL(contact, description)), deadline_ts FROM tasks WHERE status = "
                             "'stale' AND kind = 'meeting' AND deadline_ts > ?1 ORDER BY created_at DESC")) {
    st->bind(1, now);
    while (st->step() == SQLITE_ROW) candidates.push_back({st->text(0).value_or(""), st->text(1).value_or(""), st->int64(2)});
  }
  std::vector<std::pair<std::string, int64_t>> open;
  if (auto st = sql::prepare(conn,
                             "SELECT lower(IFNULL(contact, description)), deadline_ts FROM tasks WHERE status = 'open' "
                             "AND kind = 'meeting' AND deadline_ts IS NOT NULL")) {
    while (st->step() == SQLITE_ROW) open.emplace_back(st->text(0).value_or(""), st->int64(1));
  }
  int64_t reopened = 0;
  for (const auto& c : candidates) {
    bool booked = std::any_of(open.begin(), open.end(), [&](const auto& o) {
      int64_t d = o.second > c.at ? o.second - c.at : c.at - o.second;
      return o.first == c.name && d < 3'600'001;
    });
    if (booked) continue;
    int64_t n = run_ignoring(conn, "UPDATE tasks SET status = 'open', updated_at = ?2 WHERE id = ?1", [&](sql::Stmt& s) {
      s.bind(1, c.id);
      s.bind(2, now);
    });
    if (n > 0) {
      open.emplace_back(c.name, c.at);
      ++reopened;
    }
  }
  return reopened;
}

std::pair<int64_t, int64_t> forget_label_and_assistant_chats_once(const Storage& store, int64_t now) {
  constexpr std::string_view kMarker = "forgot_label_and_assistant_chats_v1";
  if (marker_set(store, kMarker)) return {0, 0};
  int64_t deleted = 0, dismissed = 0;
  {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    std::vector<std::string> chosen;
    if (auto st = sql::prepare(conn, "SELECT id, app_name, title, url FROM conversations")) {
      while (st->step() == SQLITE_ROW) {
        auto id = st->text(0);
        auto url = st->text(3);
        if (!id) continue;
        bool assistant = url && conversations::is_assistant_chat_url(*url);
        bool label = is_browser_app(st->text(1).value_or("")) && is_bare_message_label(st->text(2).value_or(""));
        if (assistant || label) chosen.push_back(*id);
      }
    }
    std::vector<std::string> loops;
    for (const auto& conv : chosen) {
      auto found = ids(conn,
                       "SELECT id FROM tasks WHERE status IN ('open','snoozed') AND source_event_id IN (SELECT "
                       "source_event_id FROM messages WHERE conversation_id = ?1 AND source_event_id IS NOT NULL)",
                       [&](sql::Stmt& s) { s.bind(1, conv); });
      loops.insert(loops.end(), found.begin(), found.end());
    }
    if (auto st = sql::prepare(conn,
                               "SELECT id, source_app_name, contact FROM tasks WHERE status IN ('open','snoozed') AND kind "
                               "IN ('reply', 'followup') AND contact IS NOT NULL")) {
      while (st->step() == SQLITE_ROW) {
        auto id = st->text(0);
        if (id && is_browser_app(st->text(1).value_or("")) && is_bare_message_label(st->text(2).value_or("")))
          loops.push_back(*id);
      }
    }
    std::sort(loops.begin(), loops.end());
    loops.erase(std::unique(loops.begin(), loops.end()), loops.end());
    for (const auto& id : loops) dismissed += dismiss_with_ready_item(conn, id, now);
    for (const auto& id : chosen) {
      if (auto r = delete_conversation(conn, id); r) ++deleted;
      else vlog::info("storage", "could not remove a chat that was not with a person ({}): {}", id, r.error());
    }
  }
  store.set_int_setting(kMarker, 1);
  return {deleted, dismissed};
}

std::pair<int64_t, std::vector<std::string>> forget_banner_copies_of_group_lines_once(const Storage& store,
                                                                                      int64_t now) {
  constexpr std::string_view kMarker = "forgot_banner_copies_of_group_lines";
  if (marker_set(store, kMarker)) return {0, {}};
  int64_t deleted = 0;
  std::vector<std::string> dismissed;
  {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    std::vector<std::pair<std::string, bool>> chats;
    if (auto st = sql::prepare(conn, "SELECT id, COALESCE(is_group, 0) FROM conversations WHERE app_name = 'WhatsApp'")) {
      while (st->step() == SQLITE_ROW)
        if (auto id = st->text(0)) chats.emplace_back(*id, st->int64(1) == 1);
    }
    std::map<std::pair<std::string, std::string>, std::vector<int64_t>> group_lines;
    for (const auto& [id, group] : chats) {
      if (!group) continue;
      for (const auto& m : held::conversation_message_rows(conn, id))
        group_lines[{m.sender, m.text}].push_back(m.ts_utc);
    }
    std::vector<held::MessageRow> copies;
    for (const auto& [id, group] : chats) {
      if (group) continue;
      for (auto& m : held::conversation_message_rows(conn, id)) {
        if (!m.source_event_id) continue;
        auto it = group_lines.find({m.sender, m.text});
        if (it == group_lines.end()) continue;
        bool near = std::any_of(it->second.begin(), it->second.end(), [&](int64_t t) {
          int64_t d = t > m.ts_utc ? t - m.ts_utc : m.ts_utc - t;
          return d < 900'001;
        });
        if (!near) continue;
        auto st = sql::prepare(conn, "SELECT source_type FROM events WHERE id = ?1");
        if (!st) continue;
        st->bind(1, *m.source_event_id);
        if (st->step() == SQLITE_ROW && st->text(0) == "notification") copies.push_back(std::move(m));
      }
    }
    std::vector<std::string> loops;
    for (const auto& c : copies)
      for (const auto& id : ids(conn, "SELECT id FROM tasks WHERE status IN ('open','snoozed') AND source_event_id = ?1",
                                [&](sql::Stmt& s) { s.bind(1, *c.source_event_id); }))
        add_once(loops, id);
    if (!copies.empty()) {
      std::vector<std::string> texts;
      for (const auto& c : copies) texts.push_back(comparable_text(c.text));
      for (const auto& loop : situation_loops(conn)) {
        if (loop.line.size() < 15) continue;
        for (const auto& t : texts)
          if (t.find(loop.line) != std::string::npos || loop.line.find(t) != std::string::npos) {
            add_once(loops, loop.id);
            break;
          }
      }
    }
    for (const auto& id : loops)
      if (dismiss_with_ready_item(conn, id, now) > 0) dismissed.push_back(id);
    for (const auto& c : copies)
      deleted += run_ignoring(conn, "DELETE FROM messages WHERE id = ?1", [&](sql::Stmt& s) { s.bind(1, c.id); });
  }
  store.set_int_setting(kMarker, 1);
  return {deleted, dismissed};
}

int64_t name_call_loops_once(const Storage& store, std::optional<std::string_view> user_first_name) {
  constexpr std::string_view kMarker = "call_loops_named_v1";
  if (marker_set(store, kMarker)) return 0;
  struct Named {
    std::string id, contact, kind;
  };
  std::vector<Named> named;
  {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    struct Loop {
      std::string id, app, kind;
      int64_t created_at;
    };
    std::vector<Loop> loops;
    if (auto st = sql::prepare(conn,
                               "SELECT id, source_app_name, created_at, kind FROM tasks WHERE origin = 'call' AND "
                               "(contact IS NULL OR trim(contact) = '') AND status IN ('open', 'snoozed')")) {
      // One unreadable row fails the whole list: the repair runs on all or none.
      while (st->step() == SQLITE_ROW) {
        auto id = text_col(*st, 0), app = text_col(*st, 1), kind = text_col(*st, 3);
        auto created = int_col(*st, 2);
        if (!id || !app || !kind || !created) {
          loops.clear();
          break;
        }
        loops.push_back({*id, *app, *kind, *created});
      }
    }
    for (const auto& l : loops) {
      auto st = sql::prepare(conn,
                             "SELECT COALESCE(participants, '') FROM meeting_notes WHERE service = ?1 AND ended_at IS NOT "
                             "NULL AND ended_at BETWEEN ?2 AND ?3 ORDER BY ended_at DESC LIMIT 1");
      if (!st) continue;
      st->bind(1, l.app);
      st->bind(2, l.created_at - 10'800'000);
      st->bind(3, l.created_at);
      if (st->step() != SQLITE_ROW) continue;
      std::vector<std::string> roster;
      std::string participants = st->text(0).value_or("");
      for (auto line : held::lines_of(participants)) {
        // An empty line names nobody.
        if (auto name = text::trim(line); !name.empty()) roster.push_back(std::move(name));
      }
      auto others = meeting_notes::other_attendees(roster, user_first_name.value_or(""));
      if (others.size() == 1) named.push_back({l.id, others.front(), l.kind});
    }
  }
  for (const auto& n : named) {
    set_task_contact_and_kind(store, n.id, n.contact, n.kind);
    auto guard = db_lock::lock(store.db());
    run_ignoring(guard.conn(), "DELETE FROM checkins WHERE task_id = ?1 AND state IN ('waiting', 'checking', 'ready')",
                 [&](sql::Stmt& s) { s.bind(1, n.id); });
  }
  store.set_int_setting(kMarker, 1);
  return static_cast<int64_t>(named.size());
}

std::vector<std::pair<std::string, std::string>> fix_meeting_rosters_once(const Storage& store) {
  constexpr std::string_view kMarker = "meeting_rosters_merged_v1";
  std::vector<std::pair<std::string, std::string>> changed;
  if (marker_set(store, kMarker)) return changed;
  {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    std::vector<std::pair<std::string, std::string>> notes;
    if (auto st = sql::prepare(conn,
                               "SELECT id, participants FROM meeting_notes WHERE participants IS NOT NULL AND "
                               "trim(participants) != ''")) {
      // One unreadable row fails the whole list: the repair runs on all or none.
      while (st->step() == SQLITE_ROW) {
        auto id = text_col(*st, 0), participants = text_col(*st, 1);
        if (!id || !participants) {
          notes.clear();
          break;
        }
        notes.emplace_back(*id, *participants);
      }
    }
    for (const auto& [id, participants] : notes) {
      std::vector<std::string> names;
      for (auto line : held::lines_of(participants)) names.emplace_back(line);
      std::string joined;
      for (const auto& n : merge_names(std::move(names))) joined += (joined.empty() ? "" : "\n") + n;
      if (joined == text::trim(participants)) continue;
      if (run_ignoring(conn, "UPDATE meeting_notes SET participants = ?1 WHERE id = ?2", [&, &id = id](sql::Stmt& s) {
            s.bind(1, joined);
            s.bind(2, id);
          }) > 0)
        changed.emplace_back(id, joined);
    }
  }
  store.set_int_setting(kMarker, 1);
  return changed;
}

}  // namespace storage
