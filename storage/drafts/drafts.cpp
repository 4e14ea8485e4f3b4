// The drafts store: every statement on the drafts table, and the match of a
// captured own post to the posted draft it went out from.
#include "storage/drafts/drafts.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/text_helpers/text_helpers.h"

namespace storage {
namespace {

constexpr std::string_view kColumns =
    "id, topic, created_at, angle, parts, first_reply, media, uses, status, final_text, platform, origin, skills, "
    "posted_at";
constexpr int64_t kLinkWindowMs = 172'800'000;  // 48 hours either side

std::string list_json(const std::vector<std::string>& items) {
  auto text = jsonx::dump_checked(nlohmann::json(items));
  return text ? *text : "[]";
}

std::optional<DraftRow> read_row(const sql::Stmt& st) {
  RowReader r{st};
  DraftRow row;
  row.id = r.text(0);
  row.topic = r.text(1);
  row.created_at = r.integer(2);
  row.angle = r.text(3);
  row.parts = r.text(4);
  row.first_reply = r.text(5);
  row.media = r.text(6);
  row.uses = r.text(7);
  row.status = r.text(8);
  row.final_text = r.opt_text(9);
  row.platform = r.opt_text(10);
  row.origin = r.opt_text(11);
  row.skills = r.opt_text(12);
  row.posted_at = r.opt_integer(13);
  if (!r.ok) return std::nullopt;
  return row;
}

std::vector<DraftRow> read_rows(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind) {
  auto rows = collect(conn, text, bind, read_row, "", "");
  return rows ? std::move(*rows) : std::vector<DraftRow>{};
}

// Rows changed by a statement on one id; 0 when it fails.
int64_t change_count(sqlite3* conn, sql::Stmt& st) {
  if (!st.run()) return 0;
  return sqlite3_changes(conn);
}

// Every distinct run of three consecutive words.
std::unordered_set<std::string> shingles(std::string_view text) {
  const auto words = lowercase_words(text);
  std::unordered_set<std::string> out;
  for (size_t i = 0; i + 3 <= words.size(); ++i) out.insert(words[i] + " " + words[i + 1] + " " + words[i + 2]);
  return out;
}

}  // namespace

std::string new_draft_id() {
  std::string hex;
  for (char c : uuid::v4())
    if (c != '-') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "dr_" + hex.substr(0, 12);
}

std::vector<std::string> insert_draft(const Storage& store, const std::vector<DraftFields>& drafts,
                                      int64_t created_at, std::string_view topic,
                                      const std::vector<std::string>& skills, bool thread, std::string_view platform) {
  std::vector<std::string> ids;
  const std::string trimmed = text::trim(topic);
  const std::string skills_json = list_json(skills);
  auto guard = db_lock::lock(store.db());
  for (const auto& d : drafts) {
    ids.push_back(new_draft_id());
    auto st = sql::prepare(guard.conn(),
                           "INSERT INTO drafts (id, created_at, topic, skills, format, angle, parts, first_reply, "
                           "media, uses, status, platform) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'draft', "
                           "?11)");
    if (!st) {
      vlog::info("drafts", "could not store a draft: {}", st.error());
      continue;
    }
    st->bind(1, std::string_view(ids.back()));
    st->bind(2, created_at);
    st->bind(3, std::string_view(trimmed));
    st->bind(4, std::string_view(skills_json));
    st->bind(5, std::string_view(thread ? "thread" : "single"));
    st->bind(6, std::string_view(d.angle));
    const std::string parts = list_json(d.parts);
    st->bind(7, std::string_view(parts));
    st->bind(8, std::string_view(d.first_reply));
    st->bind(9, std::string_view(d.media));
    st->bind(10, std::string_view(d.uses));
    st->bind(11, platform);
    if (auto r = st->run(); !r) vlog::info("drafts", "could not store a draft: {}", r.error());
  }
  return ids;
}

Result<void> insert_words_draft(const Storage& store, std::string_view id, int64_t created_at, std::string_view topic,
                                const std::vector<std::string>& parts, std::string_view platform) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO drafts (id, created_at, topic, skills, format, angle, parts, status, platform, "
                         "origin) VALUES (?1, ?2, ?3, '[]', ?4, 'Your words', ?5, 'draft', ?6, 'words')");
  if (!st) return fail(st.error());
  const std::string parts_json = list_json(parts);
  st->bind(1, id);
  st->bind(2, created_at);
  st->bind(3, topic);
  st->bind(4, std::string_view(parts.size() >= 2 ? "thread" : "single"));
  st->bind(5, std::string_view(parts_json));
  st->bind(6, platform);
  if (auto r = st->run(); !r) return fail(r.error());
  return {};
}

std::optional<DraftRow> set_draft_parts(const Storage& store, std::string_view id,
                                        const std::vector<std::string>& parts) {
  auto guard = db_lock::lock(store.db());
  if (auto st = sql::prepare(guard.conn(), "UPDATE drafts SET parts = ?2 WHERE id = ?1")) {
    const std::string parts_json = list_json(parts);
    st->bind(1, id);
    st->bind(2, std::string_view(parts_json));
    (void)st->run();
  }
  auto rows = read_rows(guard.conn(), fmt::format("SELECT {} FROM drafts WHERE id = ?1", kColumns),
                        [&](sql::Stmt& st) { st.bind(1, id); });
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<std::string> draft_platform(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT platform FROM drafts WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return st->text(0);
}

std::vector<DraftRow> drafts_on_platform(const Storage& store, std::string_view platform, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return read_rows(guard.conn(),
                   fmt::format("SELECT {} FROM drafts WHERE platform = ?1 ORDER BY created_at DESC, id LIMIT ?2",
                               kColumns),
                   [&](sql::Stmt& st) {
                     st.bind(1, platform);
                     st.bind(2, limit);
                   });
}

std::vector<DraftRow> recent_drafts(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  return read_rows(guard.conn(), fmt::format("SELECT {} FROM drafts ORDER BY created_at DESC LIMIT ?1", kColumns),
                   [&](sql::Stmt& st) { st.bind(1, limit); });
}

int64_t mark_draft_posted(const Storage& store, std::string_view id, std::string_view final_text, int64_t posted_at) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "UPDATE drafts SET status = 'posted', final_text = ?2, posted_at = ?3 WHERE id = ?1");
  if (!st) return 0;
  const std::string trimmed = text::trim(final_text);
  st->bind(1, id);
  st->bind(2, std::string_view(trimmed));
  st->bind(3, posted_at);
  return change_count(guard.conn(), *st);
}

int64_t delete_draft(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "DELETE FROM drafts WHERE id = ?1");
  if (!st) return 0;
  st->bind(1, id);
  return change_count(guard.conn(), *st);
}

void set_draft_origin(const Storage& store, const std::vector<std::string>& ids, std::string_view origin) {
  auto guard = db_lock::lock(store.db());
  for (const auto& id : ids) {
    auto st = sql::prepare(guard.conn(), "UPDATE drafts SET origin = ?2 WHERE id = ?1");
    if (!st) return;
    st->bind(1, std::string_view(id));
    st->bind(2, origin);
    (void)st->run();
  }
}

std::vector<procedural::PostedDraft> posted_drafts_between(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  auto rows = collect(
      guard.conn(),
      "SELECT id, parts, final_text, posted_at, platform FROM drafts WHERE status = 'posted' AND final_text IS NOT "
      "NULL AND posted_at >= ?1 AND posted_at <= ?2 ORDER BY posted_at DESC LIMIT 20",
      [&](sql::Stmt& st) {
        st.bind(1, saturating_add(now, -5'184'000'000));
        st.bind(2, now);
      },
      [](const sql::Stmt& st) -> std::optional<procedural::PostedDraft> {
        RowReader r{st};
        procedural::PostedDraft d;
        d.id = r.text(0);
        d.parts = r.text(1);
        d.final_text = r.text(2);
        d.posted_at = r.integer(3);
        d.platform = r.text(4);
        if (!r.ok) return std::nullopt;
        return d;
      },
      "", "");
  return rows ? std::move(*rows) : std::vector<procedural::PostedDraft>{};
}

void link_posted_draft(sqlite3* held, std::string_view post_id, std::string_view text, int64_t posted_at) {
  const auto post = shingles(text);
  if (post.empty()) return;
  auto st = sql::prepare(held,
                         "SELECT id, final_text FROM drafts WHERE status = 'posted' AND post_id IS NULL AND "
                         "final_text IS NOT NULL AND posted_at BETWEEN ?1 AND ?2");
  if (!st) return;
  st->bind(1, saturating_add(posted_at, -kLinkWindowMs));
  st->bind(2, saturating_add(posted_at, kLinkWindowMs));
  std::optional<std::string> best;
  double best_score = 0;
  while (st->step() == SQLITE_ROW) {
    auto id = st->text(0);
    auto final_text = st->text(1);
    if (!id || !final_text) continue;
    const auto draft = shingles(*final_text);
    size_t shared = 0;
    for (const auto& s : draft) shared += post.count(s);
    const size_t smaller = std::max<size_t>(std::min(draft.size(), post.size()), 1);
    const double score = static_cast<double>(shared) / static_cast<double>(smaller);
    // Between equal scores the candidate read later wins.
    if (score >= 0.5 && score >= best_score) {
      best = std::move(*id);
      best_score = score;
    }
  }
  if (!best) return;
  if (auto up = sql::prepare(held, "UPDATE drafts SET post_id = ?2 WHERE id = ?1")) {
    up->bind(1, std::string_view(*best));
    up->bind(2, post_id);
    (void)up->run();
  }
}

}  // namespace storage
