// Senders the user asked never to surface again: the pattern cleaned from
// the user's phrase, the dismissal of that sender's open items, and the
// checks of the mail job. Senders match by the same-person rule with every
// word exact, so "Anne" never silences Anna Smith.
#include <algorithm>
#include <array>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/mail/mail.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

constexpr std::array<std::string_view, 9> kTrailingFiller = {
    "mail", "email", "mails", "stuff", "emails", "messages", "newsletter", "newsletters", "notifications"};
constexpr std::array<std::string_view, 6> kLeadingFiller = {"a", "an", "the", "that", "those", "these"};

template <size_t N>
bool is_filler(std::string_view word, const std::array<std::string_view, N>& fillers) {
  const std::string bare = text::to_lower(text::trim_non_alnum(word, true, true));
  return std::find(fillers.begin(), fillers.end(), bare) != fillers.end();
}

// "newsletters from Acme" and "the Acme emails" name Acme; a phrase of
// filler words alone is kept whole.
std::string sender_pattern(std::string_view phrase) {
  auto words = text::split_white(phrase);
  while (!words.empty() && is_filler(words.back(), kTrailingFiller)) words.pop_back();
  size_t first = 0;
  while (first < words.size() && is_filler(words[first], kLeadingFiller)) ++first;
  std::string pattern;
  for (size_t i = first; i < words.size(); ++i) {
    if (!pattern.empty()) pattern += ' ';
    pattern += words[i];
  }
  if (text::trim(pattern).empty()) return text::trim(phrase);
  return pattern;
}

Result<std::vector<std::string>> stored_patterns(sqlite3* conn) {
  return collect(
      conn, "SELECT pattern FROM mail_ignored_senders", {}, [](const sql::Stmt& st) { return text_col(st, 0); },
      "failed to prepare ignored-senders scan", "failed to scan ignored senders");
}

bool named_by_any(const std::vector<std::string>& patterns, std::string_view sender) {
  for (const auto& p : patterns)
    if (resolution::same_person_strict(p, sender)) return true;
  return false;
}

}  // namespace

Result<int64_t> forget_mail_sender(const Storage& store, std::string_view phrase) {
  const std::string pattern = sender_pattern(phrase);
  const int64_t now = vclock::get().now_ms();
  if (now < 0) return fail("system clock before UNIX epoch");
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto patterns = stored_patterns(conn);
  if (!patterns || !named_by_any(*patterns, pattern)) {
    auto st = sql::prepare(conn, "INSERT INTO mail_ignored_senders (id, pattern, created_at) VALUES (?1, ?2, ?3)");
    if (!st) return fail("failed to insert ignored sender");
    st->bind(1, uuid::v4());
    st->bind(2, pattern);
    st->bind(3, now);
    if (!st->run()) return fail("failed to insert ignored sender");
  }
  std::vector<std::string> matching;
  {
    auto st = sql::prepare(conn,
                           "SELECT id, sender FROM mail_items "
                           "WHERE state NOT IN ('dismissed', 'archived', 'promoted', 'resolved')");
    if (!st) return fail("failed to prepare forget-mail scan");
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto id = text_col(*st, 0), sender = text_col(*st, 1);
      if (id && sender && resolution::same_person_strict(*sender, pattern)) matching.push_back(std::move(*id));
    }
    if (rc != SQLITE_DONE) return fail("failed to scan mail items to forget");
  }
  for (const auto& id : matching) {
    auto st = sql::prepare(conn, "UPDATE mail_items SET state = 'dismissed' WHERE id = ?1");
    if (!st) return fail("failed to dismiss mail item");
    st->bind(1, id);
    if (!st->run()) return fail("failed to dismiss mail item");
  }
  return static_cast<int64_t>(matching.size());
}

Result<bool> is_mail_sender_ignored(const Storage& store, std::string_view sender) {
  auto guard = db_lock::lock(store.db());
  auto patterns = TRY(stored_patterns(guard.conn()));
  return named_by_any(patterns, sender);
}

Result<std::vector<MailCandidate>> drop_ignored_mail_senders(const Storage& store, std::vector<MailCandidate> rows) {
  if (rows.empty()) return rows;
  std::vector<std::string> patterns;
  {
    auto guard = db_lock::lock(store.db());
    patterns = TRY(stored_patterns(guard.conn()));
  }
  if (patterns.empty()) return rows;
  std::erase_if(rows, [&](const MailCandidate& row) { return named_by_any(patterns, row.sender); });
  return rows;
}

}  // namespace storage
