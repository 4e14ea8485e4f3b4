// The names the user goes by in other apps, and what kind of sender each
// person row stands for (a human, a brand, a group, a bare handle).
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/text_helpers/text_helpers.h"

namespace storage {

namespace {

constexpr size_t kMaxSelfNameChars = 40;
constexpr size_t kMaxSelfNames = 16;

}  // namespace

std::vector<std::string> get_self_identities(const Storage& store) {
  return split_trimmed(store.get_string_setting("self_identities").value_or(""), '\n');
}

void learn_self_identities(const Storage& store, const std::vector<std::string>& names) {
  auto list = get_self_identities(store);
  bool appended = false;
  for (const auto& given : names) {
    std::string name = text::trim(given);
    if (name.empty() || text::char_count(name) > kMaxSelfNameChars) continue;
    if (std::ranges::any_of(list, [&](const std::string& known) { return text::ascii_iequal(known, name); })) continue;
    list.push_back(std::move(name));
    appended = true;
  }
  if (!appended) return;
  if (list.size() > kMaxSelfNames) list.resize(kMaxSelfNames);
  std::string shown;
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    shown += fmt::format("{}{:?}", i ? ", " : "", list[i]);
    joined += (i ? "\n" : "") + list[i];
  }
  vlog::info("identity", "known as: [{}]", vlog::content(shown));
  store.set_string_setting("self_identities", joined);
}

bool looks_like_bare_handle(std::string_view label) {
  std::string t = text::trim(label);
  if (t.empty()) return true;
  auto [digits, letters] = digits_and_letters(t);
  return letters == 0 || (digits > 6 && digits > letters);
}

std::vector<std::pair<std::string, std::string>> people_needing_kind(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::vector<std::pair<std::string, std::string>> out;
  auto st = sql::prepare(conn, "SELECT id, display_name FROM people WHERE kind = 'unresolved' ORDER BY created_at LIMIT ?1");
  if (!st) return out;
  st->bind(1, limit);
  std::vector<std::pair<std::string, std::string>> rows;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto id = text_col(*st, 0);
    auto name = text_col(*st, 1);
    if (id && name) rows.emplace_back(std::move(*id), std::move(*name));
  }
  if (rc != SQLITE_DONE) return out;
  for (auto& [id, name] : rows) {
    if (looks_like_bare_handle(name)) {
      held::run_ignoring(conn, "UPDATE people SET kind = 'handle' WHERE id = ?1", [&id = id](sql::Stmt& u) { u.bind(1, id); });
      continue;
    }
    out.emplace_back(std::move(id), std::move(name));
  }
  return out;
}

void set_person_kind(const Storage& store, std::string_view person_id, std::string_view kind) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "UPDATE people SET kind = ?2 WHERE id = ?1", [&](sql::Stmt& st) {
    st.bind(1, person_id);
    st.bind(2, kind);
  });
}

std::map<std::string, std::string> person_kinds(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  std::map<std::string, std::string> out;
  auto st = sql::prepare(guard.conn(), "SELECT id, coalesce(kind, 'unknown') FROM people");
  if (!st) return out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto id = text_col(*st, 0);
    auto kind = text_col(*st, 1);
    if (id && kind) out[*id] = *kind;
  }
  if (rc != SQLITE_DONE) return {};
  return out;
}

}  // namespace storage
