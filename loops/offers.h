#pragma once
// The gate that weighs a moment's next-step offer at most once, the
// remind-me-later time of a ready draft, and the offer commands' bodies.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/offer.h"
#include "loops/next_step.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace offers {

using Decide = std::function<std::optional<Offer>(const storage::Storage&, const next_step::Moment&)>;

// The logged offer of the moment while it is shown; otherwise a new
// weighing only when nothing was logged, or a "none" older than min_age_ms
// when weigh_again is set. Two weighings of one moment at once make one.
std::optional<Offer> weigh_once(const storage::Storage& store, const next_step::Moment& moment, bool weigh_again,
                                int64_t min_age_ms, int64_t now, const Decide& decide = next_step::decide);

// 09:00 local on the instant's local day; the instant itself when that
// hour is not exactly one instant.
int64_t nine_oclock(int64_t instant);
// The remind-me-later time and its button label.
std::pair<int64_t, std::string> remind_at(std::optional<int64_t> due, int64_t now);

}  // namespace offers

namespace offers {

// The offer commands' bodies: null when there is no offer.
// [turn position, offer] for the chat's last Nimbo turn; weighs only when
// `make` is set and the turn was never weighed.
nlohmann::ordered_json answer_offer(const storage::Storage& store, std::string_view chat_id, bool make, int64_t now,
                                    const Decide& decide = next_step::decide);
nlohmann::ordered_json meeting_prep_offer(const storage::Storage& store, std::string_view task_id, int64_t now,
                                          const Decide& decide = next_step::decide);
nlohmann::ordered_json meeting_notes_offer(const storage::Storage& store, std::string_view meeting_id, int64_t now,
                                           const Decide& decide = next_step::decide);

}  // namespace offers
