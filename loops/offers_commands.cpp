// The bodies of answer_offer, meeting_prep_offer and meeting_notes_offer:
// what the store knows of the moment, passed through the offer gate.
#include <fmt/format.h>

#include "core/text.h"
#include "loops/offers.h"
#include "loops/tasks.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace offers {
namespace {

using ojson = nlohmann::ordered_json;

constexpr int64_t kPrepWeighAgainMs = 21'600'000;
constexpr size_t kPredictions = 4;
constexpr int64_t kMeetingNotesRead = 300;

ojson or_null(const std::optional<Offer>& offer) { return offer ? offer_to_json(*offer) : ojson(nullptr); }

std::string call_time(int64_t ms) { return storage::local_label(ms, "%a %-d %b, %-I:%M %p"); }

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The fixed offer around a drafted follow-up; no model call, not logged.
Offer followup_offer(const storage::Storage& store, const storage::ReadyItem& item, int64_t now) {
  const bool email = item.source == "gmail";
  std::optional<int64_t> due;
  if (item.contact)
    for (const auto& t : storage::list_tasks(store)) {
      if (t.status != "open" || t.kind == "followup" || !t.contact || !t.deadline_ts || *t.deadline_ts <= now) continue;
      if (!resolution::same_person(*t.contact, *item.contact)) continue;
      if (!due || *t.deadline_ts < *due) due = t.deadline_ts;
    }
  auto [remind, label] = remind_at(due, now);
  std::string first;
  if (item.contact) {
    auto words = text::split_white(*item.contact);
    first = words.empty() ? *item.contact : words.front();
  }
  Offer o;
  o.kind = email ? "email" : "chat_message";
  o.person = item.contact;
  o.moment = "meeting_notes";
  o.why = text::trim(fmt::format("Your follow-up to {} is drafted. {}", first, text::trim(item.why)));
  o.question = "Review it and send?";
  OfferChoice review{email ? "Review the email" : "Review the message"};
  review.open_chat = item.chat_id;
  OfferChoice later{label};
  later.ready_later = item.id;
  later.later_until = remind;
  o.choices = {review, later, OfferChoice{"Not now"}};
  return o;
}

}  // namespace

nlohmann::ordered_json answer_offer(const storage::Storage& store, std::string_view chat_id, bool make, int64_t now,
                                    const Decide& decide) {
  auto turns = storage::get_session_turns(store, chat_id);
  std::optional<size_t> p;
  for (size_t i = turns.size(); i-- > 0;)
    if (turns[i].speaker == "nimbo") {
      p = i;
      break;
    }
  if (!p) return nullptr;
  const std::string key = fmt::format("{}:{}", chat_id, *p);
  auto pair = [&](const std::optional<Offer>& offer) -> ojson {
    if (!offer) return nullptr;
    return ojson::array({*p, offer_to_json(*offer)});
  };
  if (auto row = storage::offer_logged(store, "answer", key))
    return pair(row->state == "shown" ? row->offer : std::nullopt);
  if (!make) return nullptr;
  std::string question;
  for (size_t i = *p; i-- > 0;)
    if (turns[i].speaker == "user") {
      question = turns[i].text;
      break;
    }
  next_step::Moment moment{key, turns[*p].text, question, {}, "answer"};
  return pair(weigh_once(store, moment, false, 0, now, decide));
}

nlohmann::ordered_json meeting_prep_offer(const storage::Storage& store, std::string_view task_id, int64_t now,
                                          const Decide& decide) {
  auto task = storage::get_task(store, task_id);
  if (!task || !task->deadline_ts || *task->deadline_ts <= now) return nullptr;
  auto prep = storage::meeting_prep_for_task(store, task_id);
  std::vector<std::string> names;
  if (prep && !prep->participants.empty()) names = prep->participants;
  else if (task->contact) names = {*task->contact};
  else return nullptr;
  std::string text =
      fmt::format("A call with {} at {}: {}", join(names), call_time(*task->deadline_ts), task->description);
  if (prep) {
    if (auto agenda = text::trim(prep->agenda); !agenda.empty()) text += "\nAgenda: " + agenda;
    for (size_t i = 0; i < prep->predictions.size() && i < kPredictions; ++i)
      text += fmt::format("\nWill probably come up: {} ({})", prep->predictions[i].point, prep->predictions[i].why);
    if (prep->last_time) text += "\nLast time: " + *prep->last_time;
  }
  next_step::Moment moment{std::string(task_id), text, "", names, "meeting_prep"};
  return or_null(weigh_once(store, moment, true, kPrepWeighAgainMs, now, decide));
}

nlohmann::ordered_json meeting_notes_offer(const storage::Storage& store, std::string_view meeting_id, int64_t now,
                                           const Decide& decide) {
  if (auto item = storage::ready_by_key(store, fmt::format("followup:{}", meeting_id))) {
    if (item->state == storage::ReadyState::Done || item->state == storage::ReadyState::Dismissed) return nullptr;
    if (item->state == storage::ReadyState::Ready) return offer_to_json(followup_offer(store, *item, now));
  }
  std::optional<storage::MeetingNote> note;
  for (auto& n : storage::list_meeting_notes(store, kMeetingNotesRead))
    if (n.id == meeting_id) {
      note = std::move(n);
      break;
    }
  if (!note || !note->summary || text::trim(*note->summary).empty()) return nullptr;
  const std::string user = store.get_string_setting("user_name").value_or("");
  // Characters, not bytes: a one-letter name in another script drops nobody.
  const bool can_drop = text::char_count(text::trim(user)) >= 2;
  std::vector<std::string> people;
  for (const auto& name : note->participants)
    if (!can_drop || !resolution::same_person(name, user)) people.push_back(name);
  std::string with = people.empty() ? "" : " with " + join(people);
  std::string text = fmt::format("{} call{}, {}. Nimbo's notes:\n{}", note->service, with, call_time(note->started_at),
                                 *note->summary);
  next_step::Moment moment{std::string(meeting_id), text, "", people, "meeting_notes"};
  return or_null(weigh_once(store, moment, false, 0, now, decide));
}

}  // namespace offers
