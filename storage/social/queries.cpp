// Reading the kept posts back: lists by kind, author and collection, the
// summary of what was read, the user's own posts with their early reach,
// and the collections the user gathers posts into.
#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "core/platform_key.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/social/social.h"
#include "storage/social/social_inner.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

int64_t capped(int64_t limit, int64_t cap) { return std::clamp<int64_t>(limit, 0, cap); }

template <class Row>
std::vector<std::pair<std::string, Row>> text_count_pairs(sqlite3* conn, std::string_view text,
                                                          const std::function<void(sql::Stmt&)>& bind = {}) {
  auto rows = collect(
      conn, text, bind,
      [](const sql::Stmt& st) -> std::optional<std::pair<std::string, Row>> {
        auto name = text_col(st, 0);
        auto n = int_col(st, 1);
        if (!name || !n) return std::nullopt;
        return std::pair{*name, *n};
      },
      "", "");
  return rows ? std::move(*rows) : std::vector<std::pair<std::string, Row>>{};
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<social::StoredPost> read_posts(sqlite3* conn, std::string_view text,
                                           const std::function<void(sql::Stmt&)>& bind) {
  auto rows = collect(
      conn, text, bind,
      [](const sql::Stmt& st) -> std::optional<social::StoredPost> {
        auto p = social::StoredPost::from_row(st);
        if (!p) return std::nullopt;
        return std::move(*p);
      },
      "", "");
  return rows ? std::move(*rows) : std::vector<social::StoredPost>{};
}

std::vector<social::StoredPost> x_posts(const Storage& store, std::string_view which,
                                        const std::optional<std::string>& platform, int64_t limit) {
  std::string_view condition = "p.id IN (SELECT post_id FROM social_sightings WHERE surface = ?2)";
  const bool by_surface = which != "mine" && which != "likes" && which != "bookmarks";
  if (which == "mine") condition = "p.is_mine = 1";
  else if (which == "likes") condition = "p.liked = 1";
  else if (which == "bookmarks") condition = "p.bookmarked = 1";
  const int platform_param = by_surface ? 3 : 2;
  const std::string platform_condition = platform ? fmt::format(" AND p.platform = ?{}", platform_param) : "";
  const std::string text = fmt::format("SELECT {} FROM social_posts p WHERE ({}){} ORDER BY p.last_seen_at DESC LIMIT ?1",
                                       social::kStoredPostColumns, condition, platform_condition);
  auto guard = db_lock::lock(store.db());
  return read_posts(guard.conn(), text, [&](sql::Stmt& st) {
    st.bind(1, capped(limit, kXPostsCap));
    if (by_surface) st.bind(2, which);
    if (platform) st.bind(platform_param, std::string_view(*platform));
  });
}

std::vector<social::StoredPost> posts_by_handle(const Storage& store, std::string_view handle, int64_t limit) {
  const std::string text = fmt::format(
      "SELECT {} FROM social_posts p WHERE p.handle = ?1 COLLATE NOCASE ORDER BY p.last_seen_at DESC LIMIT ?2",
      social::kStoredPostColumns);
  auto guard = db_lock::lock(store.db());
  return read_posts(guard.conn(), text, [&](sql::Stmt& st) {
    st.bind(1, handle);
    st.bind(2, std::max<int64_t>(limit, 0));
  });
}

std::string linkedin_posts_by_author(const Storage& store, std::string_view who) {
  std::string s = text::trim(who);
  size_t at = 0;
  while (at < s.size() && s[at] == '@') ++at;
  s = text::trim(std::string_view(s).substr(at));

  constexpr std::string_view kDomain = "linkedin.com/";
  if (size_t p = s.find(kDomain); p != std::string::npos) {
    std::string_view rest = std::string_view(s).substr(p + kDomain.size());
    auto cut = [](std::string_view& r) {
      size_t end = r.find_first_of("/?#");
      std::string_view seg = r.substr(0, end);
      r = end == std::string_view::npos ? std::string_view() : r.substr(end + 1);
      return seg;
    };
    const std::string_view first = cut(rest);
    const std::string_view second = cut(rest);
    if ((first == "in" || first == "company") && !second.empty())
      return std::string(first) + "/" + std::string(second);
  }
  if (s.find('/') != std::string::npos) return s;
  if (s.find(' ') == std::string::npos && !posts_by_handle(store, s, 1).empty()) return s;

  auto guard = db_lock::lock(store.db());
  auto handles = held::column_texts(guard.conn(),
                                    "SELECT handle FROM social_posts WHERE platform = 'linkedin' AND author = ?1 "
                                    "COLLATE NOCASE GROUP BY handle ORDER BY COUNT(*) DESC LIMIT 1",
                                    [&](sql::Stmt& st) { st.bind(1, s); });
  return handles.empty() ? s : handles.front();
}

std::vector<social::StoredPost> collection_posts(const Storage& store, std::string_view collection_id,
                                                 int64_t limit) {
  const std::string text = fmt::format(
      "SELECT {} FROM social_posts p JOIN collection_posts cp ON cp.post_id = p.id "
      "WHERE cp.collection_id = ?1 ORDER BY cp.added_at DESC LIMIT ?2",
      social::kStoredPostColumns);
  auto guard = db_lock::lock(store.db());
  return read_posts(guard.conn(), text, [&](sql::Stmt& st) {
    st.bind(1, collection_id);
    st.bind(2, capped(limit, kCollectionPostsCap));
  });
}

std::vector<social::StoredPost> social_posts_by_ids(const Storage& store, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::string list;
  for (size_t i = 0; i < ids.size(); ++i) list += (i ? ", ?" : "?");
  const std::string text = fmt::format("SELECT {} FROM social_posts p WHERE p.id IN ({})", social::kStoredPostColumns, list);
  auto guard = db_lock::lock(store.db());
  return read_posts(guard.conn(), text, [&](sql::Stmt& st) {
    for (size_t i = 0; i < ids.size(); ++i) st.bind(static_cast<int>(i + 1), std::string_view(ids[i]));
  });
}

XSummary x_summary(const Storage& store, const std::optional<std::string>& platform) {
  XSummary out;
  out.my_handle = non_empty(store.get_string_setting("x_handle"));
  out.linkedin_handle = non_empty(store.get_string_setting("linkedin_handle"));
  for (const auto& c : list_collections(store))
    if (c.active) out.collecting = c.name;

  const std::optional<std::string> key = platform ? std::optional(drafts::platform_key(*platform)) : std::nullopt;
  const std::string_view filter = key ? "platform = ?1" : "1 = 1";
  auto bind = [&](sql::Stmt& st) {
    if (key) st.bind(1, std::string_view(*key));
  };
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto number = [&](std::string_view head) -> std::optional<int64_t> {
    auto st = sql::prepare(conn, fmt::format("{}{}", head, filter));
    if (!st) return std::nullopt;
    bind(*st);
    if (st->step() != SQLITE_ROW) return std::nullopt;
    return int_col(*st, 0);
  };
  out.posts = number("SELECT COUNT(*) FROM social_posts WHERE ").value_or(0);
  out.bookmarked = number("SELECT COUNT(*) FROM social_posts WHERE bookmarked = 1 AND ").value_or(0);
  out.liked = number("SELECT COUNT(*) FROM social_posts WHERE liked = 1 AND ").value_or(0);
  out.mine = number("SELECT COUNT(*) FROM social_posts WHERE is_mine = 1 AND ").value_or(0);
  out.authors = number("SELECT COUNT(DISTINCT handle) FROM social_posts WHERE ").value_or(0);
  out.last_read_at = number("SELECT MAX(last_seen_at) FROM social_posts WHERE ");
  out.by_surface = text_count_pairs<int64_t>(
      conn, "SELECT surface, COUNT(*) FROM social_sightings GROUP BY surface ORDER BY COUNT(*) DESC LIMIT 12");
  out.by_platform = text_count_pairs<int64_t>(
      conn, "SELECT platform, COUNT(*) FROM social_posts GROUP BY platform ORDER BY COUNT(*) DESC");
  return out;
}

std::vector<OwnPostStats> own_posts_with_early_stats(const Storage& store, int64_t now, std::string_view platform) {
  constexpr std::string_view kText =
      "SELECT p.id, p.url, p.text, p.posted_at, p.views, p.likes, p.replies, p.reposts, p.bookmarks, "
      "(SELECT s.views FROM social_post_snapshots s WHERE s.post_id = p.id AND s.age_min BETWEEN 30 AND 120 "
      "ORDER BY abs(s.age_min - 60) LIMIT 1), "
      "(SELECT s.replies FROM social_post_snapshots s WHERE s.post_id = p.id AND s.age_min BETWEEN 30 AND 120 "
      "ORDER BY abs(s.age_min - 60) LIMIT 1), "
      "(SELECT d.topic FROM drafts d WHERE d.post_id = p.id LIMIT 1) "
      "FROM social_posts p "
      "WHERE p.is_mine = 1 AND p.replying_to IS NULL AND COALESCE(p.posted_at, p.first_seen_at) >= ?1 "
      "AND p.platform = ?2 ORDER BY COALESCE(p.posted_at, p.first_seen_at) DESC LIMIT 60";
  auto guard = db_lock::lock(store.db());
  auto rows = collect(
      guard.conn(), kText,
      [&](sql::Stmt& st) {
        st.bind(1, saturating_add(now, -5'184'000'000));
        st.bind(2, platform);
      },
      [](const sql::Stmt& st) -> std::optional<OwnPostStats> {
        RowReader r{st};
        OwnPostStats o;
        o.id = r.text(0);
        o.url = r.text(1);
        o.text = r.text(2);
        o.posted_at = r.opt_integer(3);
        o.views = r.opt_integer(4);
        o.likes = r.opt_integer(5);
        o.replies = r.opt_integer(6);
        o.reposts = r.opt_integer(7);
        o.bookmarks = r.opt_integer(8);
        o.early_views = r.opt_integer(9);
        o.early_replies = r.opt_integer(10);
        o.topic = r.opt_text(11);
        if (!r.ok) return std::nullopt;
        return o;
      },
      "", "");
  return rows ? std::move(*rows) : std::vector<OwnPostStats>{};
}

std::vector<std::pair<std::string, std::string>> x_authors(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto rows = collect(
      guard.conn(), "SELECT author, handle FROM social_posts WHERE platform = 'x' AND author <> '' GROUP BY author, handle",
      {},
      [](const sql::Stmt& st) -> std::optional<std::pair<std::string, std::string>> {
        auto a = text_col(st, 0);
        auto h = text_col(st, 1);
        if (!a || !h) return std::nullopt;
        return std::pair{*a, *h};
      },
      "", "");
  return rows ? std::move(*rows) : std::vector<std::pair<std::string, std::string>>{};
}

std::vector<std::pair<std::string, int64_t>> own_post_counts_since(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  return text_count_pairs<int64_t>(guard.conn(),
                                   "SELECT platform, COUNT(*) FROM social_posts WHERE is_mine = 1 AND replying_to IS "
                                   "NULL AND COALESCE(posted_at, first_seen_at) >= ?1 GROUP BY platform",
                                   [&](sql::Stmt& st) { st.bind(1, since); });
}

std::optional<int64_t> last_own_post_at(const Storage& store, std::string_view platform) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT MAX(posted_at) FROM social_posts WHERE is_mine = 1 AND posted_precision <> 'day' "
                         "AND replying_to IS NULL AND platform = ?1");
  if (!st) return std::nullopt;
  st->bind(1, platform);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return int_col(*st, 0);
}

// ---- Collections ----

std::vector<Collection> list_collections(const Storage& store) {
  const std::string on = store.get_string_setting("social_collecting").value_or("");
  auto guard = db_lock::lock(store.db());
  auto rows = collect(
      guard.conn(),
      "SELECT c.id, c.name, c.created_at, (SELECT COUNT(*) FROM collection_posts p WHERE p.collection_id = c.id) "
      "FROM collections c ORDER BY c.created_at DESC",
      {},
      [&](const sql::Stmt& st) -> std::optional<Collection> {
        RowReader r{st};
        Collection c;
        c.id = r.text(0);
        c.name = r.text(1);
        c.created_at = r.integer(2);
        c.posts = r.integer(3);
        if (!r.ok) return std::nullopt;
        c.active = !on.empty() && c.id == on;
        return c;
      },
      "", "");
  return rows ? std::move(*rows) : std::vector<Collection>{};
}

Result<Collection> start_collection(const Storage& store, std::string_view name_in) {
  const std::string name = text::trim(name_in);
  if (name.empty()) return fail("A collection needs a name.");
  std::string id;
  {
    auto guard = db_lock::lock(store.db());
    auto found = held::column_texts(guard.conn(), "SELECT id FROM collections WHERE name = ?1 COLLATE NOCASE",
                                    [&](sql::Stmt& st) { st.bind(1, name); });
    if (!found.empty()) {
      id = found.front();
    } else {
      std::string digits;
      for (char c : uuid::v4())
        if (c != '-') digits += c;
      id = "col_" + digits.substr(0, 10);
      // A collection that was not saved is never made the one gathered into.
      const int64_t added = held::run_ignoring(guard.conn(), "INSERT INTO collections (id, name, created_at) VALUES (?1, ?2, ?3)",
                         [&](sql::Stmt& st) {
                           st.bind(1, id);
                           st.bind(2, name);
                           st.bind(3, vclock::get().now_ms());
                         });
      if (added == 0) return fail("The collection could not be saved.");
    }
  }
  store.set_string_setting("social_collecting", id);
  for (auto& c : list_collections(store))
    if (c.id == id) return std::move(c);
  return fail("The collection could not be saved.");
}

void stop_collection(const Storage& store) { store.set_string_setting("social_collecting", ""); }

void delete_collection(const Storage& store, std::string_view id) {
  if (store.get_string_setting("social_collecting") == id) store.set_string_setting("social_collecting", "");
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "DELETE FROM collection_posts WHERE collection_id = ?1",
                     [&](sql::Stmt& st) { st.bind(1, id); });
  held::run_ignoring(guard.conn(), "DELETE FROM collections WHERE id = ?1", [&](sql::Stmt& st) { st.bind(1, id); });
}

}  // namespace storage
