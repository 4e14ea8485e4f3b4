// Turning a sender label into a person: alias lookup, name candidates and
// the same-person judge, and the lookups of people by name and in text.
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/regex.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}

ResolutionHooks& hooks_slot() {
  static ResolutionHooks h;
  return h;
}

ResolutionHooks current_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

SameVerdict judged(const ResolutionHooks& h, std::string_view display, std::string_view label, std::string_view app) {
  if (h.same_person_cached) return h.same_person_cached(display, label, app);
  // Without a judge the plain name rule decides, as with no model reachable.
  return resolution::same_person(display, label) ? SameVerdict::same : SameVerdict::different;
}

}  // namespace

void set_resolution_hooks(ResolutionHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  hooks_slot() = std::move(hooks);
}

bool people_context_on() {
  const ResolutionHooks hooks = current_hooks();
  return hooks.people_context_on ? hooks.people_context_on() : true;
}

SameVerdict same_person_verdict(std::string_view display_name, std::string_view label, std::string_view app) {
  return judged(current_hooks(), display_name, label, app);
}

void judge_same_person_later(std::optional<std::string> new_person_id, std::string label, std::string app,
                             std::vector<PersonCandidate> candidates) {
  const ResolutionHooks hooks = current_hooks();
  if (hooks.judge_in_background)
    hooks.judge_in_background(std::move(new_person_id), std::move(label), std::move(app), std::move(candidates));
}

namespace held {

std::optional<std::string> resolve_person(sqlite3* conn, std::string_view app_name, std::string_view raw_label) {
  std::string c = clean_name(raw_label);
  if (!counts_as_person(conn, app_name, c)) return std::nullopt;

  if (auto st = sql::prepare(conn,
                             "SELECT person_id FROM person_aliases WHERE app_name = ?1 AND raw_name = ?2 COLLATE NOCASE")) {
    st->bind(1, app_name);
    st->bind(2, c);
    if (st->step() == SQLITE_ROW)
      if (auto id = text_col(*st, 0)) return id;
  }

  struct Row {
    std::string id;
    std::string display;
  };
  std::vector<Row> candidates;
  {
    auto st = sql::prepare(conn, "SELECT id, display_name FROM people");
    if (!st) return std::nullopt;
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto id = text_col(*st, 0);
      auto display = text_col(*st, 1);
      if (id && display && resolution::same_person(*display, c)) candidates.push_back({*id, *display});
    }
    if (rc != SQLITE_DONE) return std::nullopt;
  }

  const ResolutionHooks hooks = current_hooks();
  const bool with_context = people_context_on();
  std::vector<std::string> confirmed;
  std::vector<PersonCandidate> undecided;
  for (const auto& cand : candidates) {
    switch (judged(hooks, cand.display, c, app_name)) {
      case SameVerdict::different:
        break;
      case SameVerdict::same:
        confirmed.push_back(cand.id);
        break;
      case SameVerdict::not_judged:
        undecided.push_back({cand.id, cand.display, with_context ? person_context_line(conn, cand.id).value_or("") : std::string()});
        break;
    }
  }

  std::string person;
  if (confirmed.size() == 1) {
    person = confirmed.front();
  } else {
    person = uuid::v4();
    run_ignoring(conn, "INSERT INTO people (id, display_name, created_at) VALUES (?1, ?2, ?3)", [&](sql::Stmt& st) {
      st.bind(1, person);
      st.bind(2, c);
      st.bind(3, now_ms_checked());
    });
    // Two names that both fit are not a question for the judge: the label
    // keeps a person of its own.
    if (confirmed.empty() && hooks.judge_in_background)
      hooks.judge_in_background(person, c, std::string(app_name), std::move(undecided));
  }
  run_ignoring(conn, "INSERT OR IGNORE INTO person_aliases (person_id, app_name, raw_name) VALUES (?1, ?2, ?3)",
               [&](sql::Stmt& st) {
                 st.bind(1, person);
                 st.bind(2, app_name);
                 st.bind(3, c);
               });
  return person;
}

std::optional<std::string> people_named_in_text(sqlite3* conn, std::string_view text) {
  auto st = sql::prepare(conn, "SELECT id, display_name FROM people WHERE kind IN ('person', 'unresolved')");
  if (!st) return std::nullopt;
  const std::string lower = text::to_lower(text);
  const auto words = text::alnum_words(lower);
  while (st->step() == SQLITE_ROW) {
    auto id = text_col(*st, 0);
    auto display = text_col(*st, 1);
    if (!id || !display || text::char_count(*display) < 3) continue;
    const std::string n = text::to_lower(*display);
    if (std::ranges::find(words, n) != words.end()) return id;
    // The name must start a word ("Ann" is not in "Joann") and be followed by
    // a space or the end of the text. The pattern is built only for a name the
    // text holds at all: this runs for every person on each stored turn.
    if (lower.find(n) == std::string::npos) continue;
    auto re = rx::Regex::compile("(?<![\\p{L}\\p{N}_])" + rx::escape(n) + "(?: |\\z)");
    if (re && re->search(lower)) return id;
  }
  return std::nullopt;
}

}  // namespace held

std::optional<std::string> find_person_by_name(const Storage& store, std::string_view name) {
  auto guard = db_lock::lock(store.db());
  return person_id_by_display_name(guard.conn(), name);
}

std::optional<std::string> person_display_name(const Storage& store, std::string_view person_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT display_name FROM people WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, person_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return text_col(*st, 0);
}

}  // namespace storage
