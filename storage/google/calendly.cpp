// The Calendly bookings mirror, and identities learned for people.
#include "core/json.h"
#include "core/text.h"
#include "storage/google/google.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

std::vector<CalendlyBooking> read_bookings(sql::Stmt& st_) {
  auto* st = &st_;
  std::vector<CalendlyBooking> out;
  while (st->step() == SQLITE_ROW) {
    RowReader r{*st};
    CalendlyBooking b;
    b.uri = r.text(0);
    b.invitee = r.text(1);
    b.email = r.opt_text(2);
    b.event_name = r.text(3);
    b.start_ts = r.integer(4);
    b.join_url = r.opt_text(5);
    std::string answers = r.text(6);
    b.status = r.text(7);
    if (!r.ok) continue;
    b.answers = text_pairs(answers);
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

std::vector<CalendlyBooking> recent_calendly_bookings(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT uri, invitee, email, event_name, start_ts, join_url, answers, status "
                         "FROM calendly_bookings ORDER BY start_ts DESC LIMIT ?1");
  if (!st) return {};
  st->bind(1, limit);
  return read_bookings(*st);
}

std::vector<CalendlyBooking> upcoming_calendly_bookings(const Storage& store, int64_t now, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT uri, invitee, email, event_name, start_ts, join_url, answers, status "
                         "FROM calendly_bookings WHERE status = 'active' AND start_ts >= ?1 "
                         "ORDER BY start_ts ASC LIMIT ?2");
  if (!st) return {};
  st->bind(1, now);
  st->bind(2, limit);
  return read_bookings(*st);
}

void save_calendly_booking(const Storage& store, const CalendlyBooking& b, int64_t updated_at) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO calendly_bookings (uri, invitee, email, event_name, start_ts, join_url, answers, "
                         "status, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                         "ON CONFLICT(uri) DO UPDATE SET invitee = excluded.invitee, email = excluded.email, "
                         "event_name = excluded.event_name, start_ts = excluded.start_ts, join_url = excluded.join_url, "
                         "answers = excluded.answers, status = excluded.status, updated_at = excluded.updated_at");
  if (!st) return;
  st->bind(1, std::string_view(b.uri));
  st->bind(2, std::string_view(b.invitee));
  bind_opt(*st, 3, b.email);
  st->bind(4, std::string_view(b.event_name));
  st->bind(5, b.start_ts);
  bind_opt(*st, 6, b.join_url);
  const std::string text = text_pairs_json(b.answers);
  st->bind(7, std::string_view(text));
  st->bind(8, std::string_view(b.status));
  st->bind(9, updated_at);
  (void)st->run();
}

void clear_calendly_bookings(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  (void)sql::exec(guard.conn(), "DELETE FROM calendly_bookings");
}

void add_person_identity(const Storage& store, std::string_view person_key, std::string_view kind,
                         std::string_view value, std::string_view source, int64_t seen_at) {
  const std::string v = text::to_lower(text::trim(value));
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "INSERT INTO person_identities (person_key, kind, value, source, seen_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT(person_key, kind, value) DO UPDATE SET seen_at = MAX(seen_at, ?5)");
  if (!st) return;
  st->bind(1, person_key);
  st->bind(2, kind);
  st->bind(3, std::string_view(v));
  st->bind(4, source);
  st->bind(5, seen_at);
  (void)st->run();
}

}  // namespace storage
