// What a brief named, and later what became of each item: the loop's new
// status, the status settled, the mail handled, or "ignored" after 48 hours.
#include <algorithm>
#include <unordered_map>

#include "core/text.h"
#include "meetings/briefing.h"
#include "storage/briefings/briefings.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/usage/usage.h"
#include "storage/world/world.h"

namespace briefing {

namespace {

constexpr int64_t kIgnoredAfterMs = 172'800'000;

struct Outcome {
  std::string word;
  std::optional<int64_t> acted_at;
};

std::optional<Outcome> loop_outcome(const storage::Storage& store, const storage::OpenBriefingItem& row,
                                    const std::unordered_map<std::string, int64_t>& last_change, int64_t now) {
  auto task = storage::get_task(store, *row.task_id);
  if (!task) return std::nullopt;
  auto listed = last_change.find(task->id);
  const int64_t u = listed != last_change.end() ? listed->second : task->created_at;
  if (task->status == "snoozed") return Outcome{"snoozed", std::max(u, row.briefed_at)};
  if (task->status == "open") {
    if (u > row.briefed_at) return Outcome{"open", u};
    return std::nullopt;
  }
  return Outcome{task->status, task->completed_at.value_or(now)};
}

std::optional<Outcome> status_outcome(const storage::Storage& store, const storage::OpenBriefingItem& row,
                                      int64_t now) {
  std::string_view key(row.item_key);
  key.remove_prefix(std::string_view("status:").size());
  // An entity's name may hold "|"; its kind never does.
  const size_t bar = key.rfind('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view name = key.substr(0, bar), kind = key.substr(bar + 1);
  auto entity = storage::status_of_entity(store, name, kind);
  if (entity && (!entity->status || text::trim(*entity->status).empty())) return Outcome{"settled", now};
  if (entity && entity->status_since && *entity->status_since > row.briefed_at)
    return Outcome{"settled", *entity->status_since};
  if (!entity) return std::nullopt;
  for (const auto& [settled_name, text] : storage::settled_statuses_since(store, row.briefed_at))
    if (text::ascii_iequal(settled_name, name)) return Outcome{"settled", now};
  return std::nullopt;
}

std::optional<Outcome> mail_outcome(const storage::Storage& store, const storage::OpenBriefingItem& row,
                                    int64_t now) {
  const std::string id = row.item_key.substr(std::string_view("mail:").size());
  auto items = storage::list_mail_items(store, {"kept", "remind_pending", "promoted", "dismissed", "archived", "resolved"});
  if (!items) return std::nullopt;
  for (const auto& item : *items)
    if (item.id == id) return Outcome{item.state, now};
  return std::nullopt;
}

}  // namespace

void record_briefed(const storage::Storage& store, const std::vector<Candidate>& picked, std::string_view channel,
                    int64_t at) {
  storage::mark_usage(store, "brief_delivered");
  for (const auto& c : picked) {
    std::optional<std::string_view> task_id, person_id;
    if (c.task_id) task_id = *c.task_id;
    if (c.person_id) person_id = *c.person_id;
    storage::record_briefing_item(store, at, channel, kind_word(c.kind), c.key, task_id, person_id, c.score,
                                  reasons_json(c.reasons));
  }
}

int settle_outcomes(const storage::Storage& store, int64_t now) {
  auto rows = storage::open_briefing_items(store);
  if (rows.empty()) return 0;
  std::unordered_map<std::string, int64_t> last_change;
  for (const auto& m : storage::open_task_meta(store)) last_change.emplace(m.id, m.last_change);
  int written = 0;
  for (const auto& row : rows) {
    std::optional<Outcome> outcome;
    const bool loop_kind = row.item_kind == "task" || row.item_kind == "reply" || row.item_kind == "meeting";
    if (loop_kind && row.task_id) outcome = loop_outcome(store, row, last_change, now);
    else if (row.item_kind == "status" && row.item_key.starts_with("status:")) outcome = status_outcome(store, row, now);
    else if (row.item_kind == "mail" && row.item_key.starts_with("mail:")) outcome = mail_outcome(store, row, now);
    if (!outcome && row.briefed_at < now - kIgnoredAfterMs) outcome = Outcome{"ignored", std::nullopt};
    if (!outcome) continue;
    storage::set_briefing_outcome(store, row.id, outcome->acted_at, outcome->word);
    ++written;
  }
  return written;
}

}  // namespace briefing
