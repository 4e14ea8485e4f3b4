// Helper cards shown during calls, and their history grouped by call.
#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/meetings/inner.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace storage {

using namespace meetings_detail;

namespace {

struct HistoryRow {
  std::string note_id;
  std::string service;
  std::optional<int64_t> started_at;
  std::string participants;
  HelperHistoryCard card;
  std::optional<int64_t> ended_at;
};

}  // namespace

jsonx::ordered_json helper_history_json(const HelperHistoryMeeting& m) {
  jsonx::ordered_json j;
  j["note_id"] = m.note_id;
  j["service"] = m.service;
  j["started_at"] = m.started_at;
  j["ended_at"] = jsonx::or_null(m.ended_at);
  j["participants"] = m.participants;
  j["cards"] = jsonx::ordered_json::array();
  for (const auto& c : m.cards) {
    jsonx::ordered_json card;
    card["kind"] = c.kind;
    card["label"] = c.label;
    card["title"] = c.title;
    card["body"] = c.body;
    card["say"] = jsonx::or_null(c.say);
    card["sources"] = c.sources;
    card["confidence"] = c.confidence;
    card["at"] = c.at;
    j["cards"].push_back(std::move(card));
  }
  return j;
}

void save_helper_card(const Storage& store, std::string_view note_id, const HelperCard& card) {
  if (text::trim(note_id).empty()) return;
  std::string sources;
  for (const auto& s : card.sources) sources += (sources.empty() ? "" : "\n") + s;
  std::string id = uuid::v4();
  auto guard = db_lock::lock(store.db());
  (void)run_one(guard.conn(),
                "INSERT INTO helper_cards (id, note_id, kind, title, body, say, sources, confidence, created_at, label) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                [&](sql::Stmt& st) {
                  st.bind(1, id);
                  st.bind(2, note_id);
                  st.bind(3, card.kind);
                  st.bind(4, card.title);
                  st.bind(5, card.body);
                  bind_opt(st, 6, card.say);
                  st.bind(7, sources);
                  sqlite3_bind_double(st.raw(), 8, card.confidence);
                  st.bind(9, card.created_at);
                  bind_opt(st, 10, card.label.empty() ? std::nullopt : std::optional<std::string_view>(card.label));
                });
}

std::vector<std::string> helper_card_ids_for(const Storage& store, std::string_view note_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT id FROM helper_cards WHERE note_id = ?1 ORDER BY created_at");
  if (!st) return {};
  st->bind(1, note_id);
  return rows_of<std::string>(*st, [](Row& r) { return std::optional(r.text(0)); });
}

std::vector<HelperHistoryMeeting> helper_history(const Storage& store, int64_t limit) {
  std::vector<HistoryRow> rows;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT h.note_id, COALESCE(n.service, 'Meeting'), n.started_at, "
                           "COALESCE(n.participants, ''), h.kind, h.title, h.body, COALESCE(h.say, ''), h.sources, "
                           "h.confidence, h.created_at, n.ended_at, COALESCE(h.label, '') "
                           "FROM helper_cards h LEFT JOIN meeting_notes n ON n.id = h.note_id "
                           "ORDER BY COALESCE(n.started_at, h.created_at) DESC, h.created_at ASC");
    if (!st) return {};
    rows = rows_of<HistoryRow>(*st, [](Row& r) {
      HistoryRow h;
      h.note_id = r.text(0);
      h.service = r.text(1);
      h.started_at = r.opt_integer(2);
      h.participants = r.text(3);
      h.card.kind = r.text(4);
      h.card.title = r.text(5);
      h.card.body = r.text(6);
      std::string say = r.text(7);
      if (!text::trim(say).empty()) h.card.say = std::move(say);
      h.card.sources = trimmed_lines(r.text(8));
      h.card.confidence = r.real(9);
      h.card.at = r.integer(10);
      h.ended_at = r.opt_integer(11);
      h.card.label = r.text(12);
      return std::optional(std::move(h));
    });
  }
  std::vector<HelperHistoryMeeting> out;
  for (auto& row : rows) {
    if (out.empty() || out.back().note_id != row.note_id) {
      if (static_cast<int64_t>(out.size()) >= limit) break;
      HelperHistoryMeeting m;
      m.note_id = row.note_id;
      m.service = row.service;
      // A card whose note is gone opens its call at its own time.
      m.started_at = row.started_at.value_or(row.card.at);
      m.ended_at = row.ended_at;
      for (auto& name : trimmed_lines(row.participants))
        if (is_participant_name(name)) m.participants.push_back(std::move(name));
      out.push_back(std::move(m));
    }
    out.back().cards.push_back(std::move(row.card));
  }
  return out;
}

}  // namespace storage
