// The review page's list commands, each the store's list at the current time.
#include "commands/review_lists.h"

#include "commands/registry.h"
#include "core/clock.h"
#include "core/json.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "writing/drafts/drafts.h"

namespace commands {
namespace {

using jsonx::ordered_json;

constexpr int64_t kStaleAfterMs = 5'184'000'000;  // 60 days
constexpr int64_t kSweepBackMs = 129'600'000;     // 36 hours

ordered_json cards(const std::vector<storage::checkin_store::CheckInCard>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& c : list) out.push_back(ordered_json::parse(storage::checkin_store::card_json(c)));
  return out;
}

}  // namespace

void register_review_lists(Registry& r) {
  r.add(
      "stale_facts", Exec::pool,
      [](std::shared_ptr<storage::Storage> db) {
        ordered_json out = ordered_json::array();
        for (const auto& f : storage::stale_confirmed_facts(*db, vclock::get().now_ms(), kStaleAfterMs))
          out.push_back({{"person_id", f.person_id},
                         {"display_name", f.display_name},
                         {"fact_type", f.fact_type},
                         {"value", f.value},
                         {"last_seen_at", f.last_seen_at}});
        return out;
      },
      state_param<storage::Storage>("storage"));
  r.add(
      "draft_topics", Exec::pool,
      [](std::shared_ptr<storage::Storage> db) {
        ordered_json out = ordered_json::array();
        for (const auto& t : drafts::topics(*db, vclock::get().now_ms()))
          out.push_back(drafts::to_json(t));
        return out;
      },
      state_param<storage::Storage>("storage"));
  r.add(
      "list_sweep", Exec::pool,
      [](std::shared_ptr<storage::Storage> db) {
        return cards(storage::sweep_checkins(*db, vclock::get().now_ms() - kSweepBackMs));
      },
      state_param<storage::Storage>("storage"));
  r.add(
      "list_checkins_open", Exec::pool,
      [](std::shared_ptr<storage::Storage> db) {
        return cards(storage::list_checkins_open(*db, vclock::get().now_ms()));
      },
      state_param<storage::Storage>("storage"));
}

}  // namespace commands
