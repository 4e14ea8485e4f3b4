// When a situation pass runs for a person: after their messages, after a
// call, after a booked call just past and at a check-in, each queued once;
// chat-caused passes are debounced and spaced out.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "memory/situation/situation.h"
#include "storage/jobs/jobs.h"
#include "storage/storage.h"

namespace situation {
namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kChatSpacingMs = 20 * kMinute;
constexpr int64_t kChatDelayMs = 2 * kMinute;
constexpr int64_t kCatchUpCallsMs = 21 * kDay;
constexpr int64_t kCatchUpSendersMs = 7 * kDay;
constexpr int64_t kCatchUpSenders = 40;
constexpr int64_t kBookedFromMs = 12 * kHour;
constexpr int64_t kBookedToMs = 30 * kMinute;

}  // namespace

void queue_pass(const storage::Storage& store, std::string_view person_id, std::string_view trigger) {
  queue_pass(store, person_id, trigger, vclock::get().now_ms());
}

void queue_pass(const storage::Storage& store, std::string_view person_id, std::string_view trigger, int64_t now) {
  if (auto on = store.get_string_setting("situation_pass"); on && *on != "true") return;
  if (storage::person_is_not_a_person(store, person_id)) return;
  // Both members sort as written, so the stored text keeps this order.
  const nlohmann::json payload{{"person_id", person_id}, {"trigger", trigger}};
  if (trigger != "messages") {
    if (storage::has_queued_job(store, "situation", jsonx::dump(payload))) return;
    (void)storage::enqueue_job_with_priority(store, "situation", payload, now, 0);
    return;
  }
  if (auto last = storage::situation_last(store, person_id); last && last->updated_at > now - kChatSpacingMs) return;
  (void)storage::enqueue_job_debounced(store, "situation", payload, now + kChatDelayMs);
}

void after_messages(const storage::Storage& store, std::string_view app_name, std::string_view sender_name,
                    bool group_or_mail) {
  auto person = storage::remember_person(store, app_name, sender_name);
  if (!person) return;
  if (group_or_mail && !storage::person_is_known_person(store, *person)) return;
  queue_pass(store, *person, "messages");
}

void after_call(const storage::Storage& store, std::string_view meeting_note_id,
                const std::vector<std::string>& extra_names) {
  const std::string service = storage::meeting_service(store, meeting_note_id).value_or("Call");
  std::vector<std::string> names = storage::meeting_people(store, meeting_note_id);
  names.insert(names.end(), extra_names.begin(), extra_names.end());
  std::vector<std::string> seen;
  const std::string trigger = "call:" + std::string(meeting_note_id);
  for (const auto& name : names) {
    std::string key = text::to_lower(text::trim(name));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    if (auto person = storage::remember_person(store, service, name)) queue_pass(store, *person, trigger);
  }
}

void tick(const storage::Storage& store) {
  const int64_t now = vclock::get().now_ms();
  if (store.get_int_setting("situation_caught_up_v1", 0) == 0) {
    // Set first: a catch-up cut short is not repeated.
    store.set_int_setting("situation_caught_up_v1", 1);
    const auto calls = storage::recent_meeting_ids(store, now - kCatchUpCallsMs);
    for (const auto& call : calls) after_call(store, call.id, {});
    const auto senders = storage::recent_senders(store, now - kCatchUpSendersMs, kCatchUpSenders);
    for (const auto& s : senders) after_messages(store, s.app_name, s.sender, s.not_direct);
    vlog::info("situation", "caught up: {} call(s), {} sender(s)", calls.size(), senders.size());
  }
  for (const auto& booked : storage::booked_calls_just_past(store, now - kBookedFromMs, now - kBookedToMs)) {
    const std::string trigger = "booked:" + booked.task_id;
    if (storage::situation_ran_for(store, trigger)) continue;
    std::optional<std::string> person = booked.person_id;
    if (!person && booked.contact) person = storage::remember_person(store, "Calendar", *booked.contact);
    if (!person) continue;
    queue_pass(store, *person, trigger, now);
    storage::log_situation_run(store, *person, now, trigger, 0, "", "queued");
  }
}

}  // namespace situation
