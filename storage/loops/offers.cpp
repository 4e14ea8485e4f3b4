// The offer log: whether a moment was weighed, what was offered, and what
// the user did with it.
#include "core/json.h"
#include "core/uuid.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

namespace {

std::optional<offers::Offer> read_offer(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return offers::read_offer(*text);
}

}  // namespace

void log_offer(const Storage& store, std::string_view moment, std::string_view key, const std::optional<offers::Offer>& offer,
                        int64_t now) {
  std::string id = offer ? offer->id : uuid::v4();
  std::optional<std::string> text;
  if (offer) {
    try {
      text = offers::offer_text(*offer);
    } catch (const std::exception&) {
      text.reset();
    }
  }
  auto guard = db_lock::lock(store.db());
  run_quiet(guard.conn(),
            "INSERT INTO offer_log (id, moment, key, kind, person, offer, state, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(moment, key) DO UPDATE SET id = ?1, kind = ?4, "
            "person = ?5, offer = ?6, state = ?7, created_at = ?8, decided_at = NULL",
            [&](sql::Stmt& st) {
              st.bind(1, id);
              st.bind(2, moment);
              st.bind(3, key);
              st.bind(4, offer ? std::string_view(offer->kind) : std::string_view(""));
              if (offer) bind_opt(st, 5, offer->person);
              else st.bind_null(5);
              bind_opt(st, 6, text);
              st.bind(7, std::string_view(offer ? "shown" : "none"));
              st.bind(8, now);
            });
}

std::optional<OfferLogged> offer_logged(const Storage& store, std::string_view moment, std::string_view key) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT id, state, offer, created_at FROM offer_log WHERE moment = ?1 AND key = ?2");
  if (!st) return std::nullopt;
  st->bind(1, moment);
  st->bind(2, key);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  OfferLogged o;
  o.id = r.text(0);
  o.state = r.text(1);
  auto text = r.opt_text(2);
  o.created_at = r.integer(3);
  if (!r.ok) return std::nullopt;
  o.offer = read_offer(text);
  return o;
}

bool decide_offer(const Storage& store, std::string_view id, std::string_view decision, int64_t now) {
  auto guard = db_lock::lock(store.db());
  return run_quiet(guard.conn(),
                   "UPDATE offer_log SET state = ?2, decided_at = ?3 WHERE id = ?1 AND state = 'shown'",
                   [&](sql::Stmt& st) {
                     st.bind(1, id);
                     st.bind(2, std::string_view(decision == "taken" ? "taken" : "dismissed"));
                     st.bind(3, now);
                   })
             .value_or(0) > 0;
}

std::vector<OfferDecision> offer_decisions(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT kind, person, state, offer, decided_at FROM offer_log "
                                       "WHERE state IN ('taken', 'dismissed') AND decided_at >= ?1 "
                                       "ORDER BY decided_at DESC LIMIT 500");
  if (!st) return {};
  st->bind(1, since);
  return collect_rows<OfferDecision>(*st, [](RowReader& r) -> std::optional<OfferDecision> {
    OfferDecision d;
    d.kind = r.text(0);
    d.person = r.opt_text(1);
    d.state = r.text(2);
    if (auto offer = read_offer(r.opt_text(3))) d.question = offer->question;
    d.decided_at = r.integer(4);
    return d;
  });
}

}  // namespace storage
