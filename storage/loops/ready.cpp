// Ready items: what Nimbo prepared on its own initiative, held once per
// key for ever, listed, put off, marked and renamed.
#include <array>

#include <fmt/format.h>

#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

namespace {

constexpr std::array<std::string_view, 5> kReadyStateNames = {"ready", "done", "dismissed", "replaced", "skipped"};

constexpr const char* kItemColumns =
    "SELECT id, kind, title, why, source, contact, chat_id, quotes, state, later_until, created_at FROM ready_items ";

std::vector<ReadyQuote> parse_quotes(std::string_view text) {
  std::vector<ReadyQuote> out;
  auto j = jsonx::parse_strict(text);
  if (!j || !j->is_array()) return out;
  for (const auto& e : *j) {
    if (e.is_object()) {
      auto who = e.find("who");
      auto said = e.find("text");
      if (who != e.end() && said != e.end() && who->is_string() && said->is_string())
        out.push_back({who->get<std::string>(), said->get<std::string>()});
    } else if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string()) {
      out.push_back({e[0].get<std::string>(), e[1].get<std::string>()});
    }
  }
  return out;
}

std::string quotes_json(const std::vector<ReadyQuote>& quotes) {
  try {
    jsonx::ordered_json arr = jsonx::ordered_json::array();
    for (const auto& q : quotes) {
      jsonx::ordered_json o;
      o["who"] = q.who;
      o["text"] = q.text;
      arr.push_back(std::move(o));
    }
    return jsonx::dump(arr);
  } catch (const std::exception&) {
    return "[]";
  }
}

std::optional<ReadyItem> map_item(RowReader& r) {
  ReadyItem it;
  it.id = r.text(0);
  it.kind = r.text(1);
  it.title = r.text(2);
  it.why = r.text(3);
  it.source = r.text(4);
  it.contact = r.opt_text(5);
  it.chat_id = r.opt_text(6);
  it.quotes = parse_quotes(r.text(7));
  auto state = parse_ready_state(r.text(8));
  it.later_until = r.opt_integer(9);
  it.created_at = r.integer(10);
  if (!state) return std::nullopt;
  it.state = *state;
  return it;
}

std::vector<ReadyItem> read_items(sqlite3* conn, const std::string& where, const std::function<void(sql::Stmt&)>& bind) {
  auto st = sql::prepare(conn, kItemColumns + where);
  if (!st) return {};
  if (bind) bind(*st);
  return collect_rows<ReadyItem>(*st, map_item);
}

std::optional<nlohmann::json> parse_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto j = jsonx::parse_strict(*text);
  if (!j) return std::nullopt;
  return std::move(*j);
}

// The first word of a name (Unicode white space), or the name itself.
std::string first_word(std::string_view name) {
  size_t i = 0;
  std::string word;
  bool started = false;
  while (i < name.size()) {
    size_t at = i;
    int32_t c = text::decode_next(name, i);
    if (text::is_white_space(c)) {
      if (started) break;
      continue;
    }
    started = true;
    word.append(name, at, i - at);
  }
  return word.empty() ? std::string(name) : word;
}

}  // namespace

std::string_view ready_state_name(ReadyState state) { return kReadyStateNames[static_cast<size_t>(state)]; }

std::optional<ReadyState> parse_ready_state(std::string_view text) {
  for (size_t i = 0; i < kReadyStateNames.size(); ++i)
    if (kReadyStateNames[i] == text) return static_cast<ReadyState>(i);
  return std::nullopt;
}

std::string ready_item_json(const ReadyItem& it) {
  using oj = jsonx::ordered_json;
  oj quotes = oj::array();
  for (const auto& q : it.quotes) {
    oj o;
    o["who"] = q.who;
    o["text"] = q.text;
    quotes.push_back(std::move(o));
  }
  oj j;
  j["id"] = it.id;
  j["kind"] = it.kind;
  j["title"] = it.title;
  j["why"] = it.why;
  j["source"] = it.source;
  j["contact"] = it.contact ? oj(*it.contact) : oj(nullptr);
  j["chat_id"] = it.chat_id ? oj(*it.chat_id) : oj(nullptr);
  j["quotes"] = std::move(quotes);
  j["state"] = ready_state_name(it.state);
  j["later_until"] = it.later_until ? oj(*it.later_until) : oj(nullptr);
  j["created_at"] = it.created_at;
  return jsonx::dump(j);
}

std::optional<std::string> insert_ready(const Storage& store, const NewReadyItem& item, int64_t now) {
  std::string id = uuid::v4();
  std::string quotes = quotes_json(item.quotes);
  std::optional<std::string> action;
  if (item.action) action = jsonx::dump(*item.action);
  auto guard = db_lock::lock(store.db());
  auto changed = run_quiet(guard.conn(),
                           "INSERT OR IGNORE INTO ready_items (id, kind, ref_key, title, why, source, contact, chat_id, "
                           "action, quotes, state, created_at, updated_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'ready', ?11, ?11)",
                           [&](sql::Stmt& st) {
                             st.bind(1, id);
                             st.bind(2, item.kind);
                             st.bind(3, item.ref_key);
                             st.bind(4, item.title);
                             st.bind(5, item.why);
                             st.bind(6, item.source);
                             bind_opt(st, 7, item.contact);
                             bind_opt(st, 8, item.chat_id);
                             bind_opt(st, 9, action);
                             st.bind(10, quotes);
                             st.bind(11, now);
                           });
  if (changed.value_or(0) == 0) return std::nullopt;
  return id;
}

bool ready_exists(const Storage& store, std::string_view ref_key) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT 1 FROM ready_items WHERE ref_key = ?1");
  if (!st) return false;
  st->bind(1, ref_key);
  return st->step() == SQLITE_ROW;
}

std::optional<ReadyItem> ready_by_key(const Storage& store, std::string_view ref_key) {
  auto guard = db_lock::lock(store.db());
  auto items = read_items(guard.conn(), "WHERE ref_key = ?1", [&](sql::Stmt& st) { st.bind(1, ref_key); });
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

void mark_ready_skipped(const Storage& store, std::string_view kind, std::string_view ref_key, int64_t now) {
  std::string id = uuid::v4();
  auto guard = db_lock::lock(store.db());
  run_quiet(guard.conn(),
            "INSERT OR IGNORE INTO ready_items (id, kind, ref_key, title, why, source, state, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, '', '', '', 'skipped', ?4, ?4)",
            [&](sql::Stmt& st) {
              st.bind(1, id);
              st.bind(2, kind);
              st.bind(3, ref_key);
              st.bind(4, now);
            });
}

std::vector<ReadyItem> ready_waiting(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  return read_items(guard.conn(),
                    "WHERE state = 'ready' AND (later_until IS NULL OR later_until <= ?1) "
                    "ORDER BY created_at DESC LIMIT 8",
                    [&](sql::Stmt& st) { st.bind(1, now); });
}

std::optional<ReadyItem> ready_for_chat(const Storage& store, std::string_view chat_id) {
  auto guard = db_lock::lock(store.db());
  auto items = read_items(guard.conn(), "WHERE chat_id = ?1 ORDER BY created_at DESC LIMIT 1",
                          [&](sql::Stmt& st) { st.bind(1, chat_id); });
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

std::vector<ReadyItem> ready_due_again(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  auto items = read_items(guard.conn(), "WHERE state = 'ready' AND later_until IS NOT NULL AND later_until <= ?1",
                          [&](sql::Stmt& st) { st.bind(1, now); });
  for (const auto& it : items)
    run_quiet(guard.conn(), "UPDATE ready_items SET later_until = NULL WHERE id = ?1",
              [&](sql::Stmt& st) { st.bind(1, it.id); });
  return items;
}

bool set_ready_later(const Storage& store, std::string_view id, int64_t until, int64_t now) {
  auto guard = db_lock::lock(store.db());
  return run_quiet(guard.conn(),
                   "UPDATE ready_items SET later_until = ?1, updated_at = ?2 WHERE id = ?3 AND state = 'ready'",
                   [&](sql::Stmt& st) {
                     st.bind(1, until);
                     st.bind(2, now);
                     st.bind(3, id);
                   })
             .value_or(0) > 0;
}

bool set_ready_state(const Storage& store, std::string_view id, ReadyState state, int64_t now) {
  auto guard = db_lock::lock(store.db());
  return run_quiet(guard.conn(), "UPDATE ready_items SET state = ?1, updated_at = ?2 WHERE id = ?3",
                   [&](sql::Stmt& st) {
                     st.bind(1, ready_state_name(state));
                     st.bind(2, now);
                     st.bind(3, id);
                   })
             .value_or(0) > 0;
}

bool ready_seen_chat(const Storage& store, std::string_view chat_id, int64_t now) {
  auto guard = db_lock::lock(store.db());
  return run_quiet(guard.conn(),
                   "UPDATE ready_items SET state = 'done', updated_at = ?1 WHERE chat_id = ?2 AND kind = 'brief' "
                   "AND state = 'ready'",
                   [&](sql::Stmt& st) {
                     st.bind(1, now);
                     st.bind(2, chat_id);
                   })
             .value_or(0) > 0;
}

int64_t ready_dismissals(const Storage& store, std::string_view kind, std::string_view contact, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT COUNT(*) FROM ready_items WHERE kind = ?1 "
                                       "AND lower(contact) = lower(?2) AND state = 'dismissed' AND updated_at >= ?3");
  if (!st) return 0;
  st->bind(1, kind);
  st->bind(2, contact);
  st->bind(3, since);
  if (st->step() != SQLITE_ROW) return 0;
  return st->int64(0);
}

std::vector<ReadyItem> ready_for_contact(const Storage& store, std::string_view name, int64_t since) {
  std::vector<ReadyItem> items;
  {
    auto guard = db_lock::lock(store.db());
    items = read_items(guard.conn(),
                       "WHERE state != 'skipped' AND contact IS NOT NULL AND created_at >= ?1 "
                       "ORDER BY created_at DESC LIMIT 200",
                       [&](sql::Stmt& st) { st.bind(1, since); });
  }
  std::vector<ReadyItem> out;
  for (auto& it : items)
    if (it.contact && resolution::same_person(*it.contact, name)) out.push_back(std::move(it));
  return out;
}

std::optional<std::string> ready_action_id(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT json_extract(action, '$.id') FROM ready_items WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW || sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT) return std::nullopt;
  return st->text(0);
}

bool ready_mirror_action(const Storage& store, std::string_view action_id, const nlohmann::ordered_json& action,
                                  std::optional<ReadyState> state, int64_t now) {
  std::string text = jsonx::dump(action);
  auto guard = db_lock::lock(store.db());
  return run_quiet(guard.conn(),
                   "UPDATE ready_items SET action = ?1, state = COALESCE(?2, state), updated_at = ?3 "
                   "WHERE json_valid(action) AND json_extract(action, '$.id') = ?4",
                   [&](sql::Stmt& st) {
                     st.bind(1, text);
                     if (state) st.bind(2, ready_state_name(*state));
                     else st.bind_null(2);
                     st.bind(3, now);
                     st.bind(4, action_id);
                   })
             .value_or(0) > 0;
}

std::vector<std::pair<std::string, nlohmann::json>> ready_without_address(const Storage& store, std::string_view contact) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, action FROM ready_items WHERE contact = ?1 AND state = 'ready' "
                         "AND json_valid(action) AND json_extract(action, '$.kind') = 'email' "
                         "AND json_array_length(json_extract(action, '$.payload.to')) = 0");
  if (!st) return out;
  st->bind(1, contact);
  while (st->step() == SQLITE_ROW) {
    RowReader r{*st};
    std::string id = r.text(0);
    auto action = parse_json(r.opt_text(1));
    if (r.ok && action) out.emplace_back(std::move(id), std::move(*action));
  }
  return out;
}

std::vector<nlohmann::json> ready_actions_for_chat(const Storage& store, std::string_view chat_id) {
  std::vector<nlohmann::json> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT action FROM ready_items WHERE chat_id = ?1 AND action IS NOT NULL "
                                       "ORDER BY created_at");
  if (!st) return out;
  st->bind(1, chat_id);
  while (st->step() == SQLITE_ROW)
    if (auto action = parse_json(st->text(0))) out.push_back(std::move(*action));
  return out;
}

namespace {

// Every whole-word occurrence of `from` replaced by `to`: "Ann" never
// matches inside "Annual" or "Joann".
std::string replace_words(std::string_view subject, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(subject);
  auto re = rx::Regex::compile(rx::whole_word(rx::escape(from)));
  if (!re) return std::string(subject);
  return re->replace_all(subject, [&](const rx::Match&) { return std::string(to); });
}

}  // namespace

std::vector<std::string> ready_rename_contact(const Storage& store, std::string_view old_name, std::string_view new_name,
                                                       int64_t now) {
  std::string old_first = first_word(old_name);
  std::string new_first = first_word(new_name);
  auto both = [&](std::string_view s) {
    return replace_words(replace_words(s, old_name, new_name), old_first, new_first);
  };
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();

  std::vector<std::string> chats;
  if (auto st = sql::prepare(conn, "SELECT chat_id FROM ready_items WHERE contact = ?1 AND chat_id IS NOT NULL")) {
    st->bind(1, old_name);
    while (st->step() == SQLITE_ROW)
      if (auto c = st->text(0)) chats.push_back(*c);
  }

  // Each text is rewritten here rather than by the database's replace(),
  // which cannot keep to whole words.
  struct Item {
    std::string id;
    std::string title;
    std::string why;
  };
  std::vector<Item> items;
  if (auto st = sql::prepare(conn, "SELECT id, title, why FROM ready_items WHERE contact = ?1")) {
    st->bind(1, old_name);
    items = collect_rows<Item>(*st, [](RowReader& r) -> std::optional<Item> {
      return Item{r.text(0), r.text(1), r.text(2)};
    });
  }
  for (const auto& it : items)
    run_quiet(conn, "UPDATE ready_items SET title = ?2, why = ?3, contact = ?4, updated_at = ?5 WHERE id = ?1",
              [&](sql::Stmt& st) {
                st.bind(1, it.id);
                st.bind(2, replace_words(it.title, old_name, new_name));
                st.bind(3, both(it.why));
                st.bind(4, new_name);
                st.bind(5, now);
              });
  for (const auto& chat : chats) {
    if (auto st = sql::prepare(conn, "SELECT title FROM sessions WHERE id = ?1")) {
      st->bind(1, chat);
      if (st->step() == SQLITE_ROW)
        if (auto title = st->text(0))
          run_quiet(conn, "UPDATE sessions SET title = ?2 WHERE id = ?1", [&](sql::Stmt& up) {
            up.bind(1, chat);
            up.bind(2, both(*title));
          });
    }
    std::vector<std::pair<int64_t, std::string>> turns;
    if (auto st = sql::prepare(conn, "SELECT id, text FROM session_turns WHERE session_id = ?1 "
                                     "AND speaker = 'nimbo'")) {
      st->bind(1, chat);
      turns = collect_rows<std::pair<int64_t, std::string>>(
          *st, [](RowReader& r) -> std::optional<std::pair<int64_t, std::string>> {
            return std::make_pair(r.integer(0), r.text(1));
          });
    }
    for (const auto& [id, said] : turns)
      run_quiet(conn, "UPDATE session_turns SET text = ?2 WHERE id = ?1", [&, &id = id, &said = said](sql::Stmt& st) {
        st.bind(1, id);
        st.bind(2, both(said));
      });
  }
  return chats;
}

}  // namespace storage
