// Weighing a moment's offer once, and the remind-me-later time.
#include "loops/offers.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/timeref.h"
#include "loops/tasks.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"

namespace offers {
namespace {

constexpr int64_t kDayMs = 86'400'000;

// One lock per moment and key, so a second weighing waits for the first and
// then finds its logged result instead of calling the model again.
std::shared_ptr<std::mutex> moment_lock(const std::string& name) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  for (auto it = locks.begin(); it != locks.end();) it = it->second.expired() ? locks.erase(it) : std::next(it);
  auto& slot = locks[name];
  auto held = slot.lock();
  if (!held) slot = held = std::make_shared<std::mutex>();
  return held;
}

}  // namespace

std::optional<Offer> weigh_once(const storage::Storage& store, const next_step::Moment& moment, bool weigh_again,
                                int64_t min_age_ms, int64_t now, const Decide& decide) {
  auto key_lock = moment_lock(moment.moment + '\n' + moment.key);
  std::lock_guard hold(*key_lock);
  if (auto row = storage::offer_logged(store, moment.moment, moment.key)) {
    bool stale_none = row->state == "none" && weigh_again && row->created_at < now - min_age_ms;
    if (!stale_none) return row->state == "shown" ? row->offer : std::nullopt;
  }
  auto offer = decide(store, moment);
  storage::log_offer(store, moment.moment, moment.key, offer, now);
  return offer;
}

int64_t nine_oclock(int64_t instant) {
  auto date = tasks::local_date_of(instant);
  // Outside the calendar's range: today's date.
  if (!date) date = tasks::local_date_of(vclock::get().now_ms());
  if (!date) return instant;
  return timeref::local_time_on(*date, 9, 0).value_or(instant);
}

std::pair<int64_t, std::string> remind_at(std::optional<int64_t> due, int64_t now) {
  const int64_t tomorrow = nine_oclock(now + kDayMs);
  if (due) {
    int64_t d = nine_oclock(*due);
    if (d > now + 7'200'000 && d > tomorrow) return {d, "Remind me " + storage::local_label(d, "%A")};
  }
  return {tomorrow, "Remind me tomorrow"};
}

}  // namespace offers
