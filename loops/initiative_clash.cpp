// A reply to a new invite that lands on another meeting: the clash, free
// half-hours on the next working days, and a drafted e-mail that offers
// them.
#include <time.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/action_cards.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/timeref.h"
#include "loops/initiative.h"
#include "loops/initiative_inner.h"
#include "storage/google/google.h"

namespace initiative {
namespace {

constexpr int64_t kMeetingMs = 1'800'000;
constexpr int64_t kFourDaysMs = 345'600'000;
constexpr int64_t kTwoDaysMs = 172'800'000;
constexpr int64_t kSameStartMs = 60'000;

constexpr std::string_view kClashSystem =
    "You write the reader's reply to a meeting invite or booking that clashes with another meeting they already have. Thank them, say the time doesn't work (never say what the other meeting is), offer the free times given, in that order, and ask which suits them. Under 70 words, their first name, the reader's first name at the end. Never invent a time. Answer JSON: {\"subject\": \"...\", \"body\": \"...\"}";

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// The local date of an instant.
std::optional<timeref::Date> local_date(int64_t ms) {
  auto iso = detail::local_label(ms, "%Y-%m-%d");
  return iso.empty() ? std::nullopt : timeref::parse_iso_date(iso);
}

// The instant of a local wall time that occurs exactly once that day.
std::optional<int64_t> single_instant(const timeref::Date& date, uint32_t hour, uint32_t minute) {
  auto t = timeref::local_time_on(date, hour, minute);
  if (!t) return std::nullopt;
  // The earlier instant of a repeated hour comes back: a later instant with
  // the same wall time means the time occurs twice.
  const std::string wall = detail::local_label(*t, "%Y-%m-%d %H:%M");
  for (int64_t later : {kMeetingMs, 2 * kMeetingMs})
    if (detail::local_label(*t + later, "%Y-%m-%d %H:%M") == wall) return std::nullopt;
  return t;
}

}  // namespace

std::vector<int64_t> free_slots(int64_t invite_start, int64_t now, const std::vector<Span>& busy) {
  std::vector<int64_t> candidates;
  auto first_day = local_date(invite_start);
  if (!first_day) return {};
  const int64_t day0 = timeref::day_number_of(*first_day);
  for (int64_t d = 0; d < 4; ++d) {
    auto date = timeref::date_of_day_number(day0 + d);
    if (!date || timeref::weekday_of(*date) >= 5) continue;
    for (uint32_t half = 0; half <= 16; ++half) {
      auto c = single_instant(*date, 10 + half / 2, (half % 2) * 30);
      if (!c) continue;
      if (*c < now + 7'200'000 || distance(*c, invite_start) < kMeetingMs) continue;
      if (std::any_of(busy.begin(), busy.end(), [&](const Span& s) { return *c < s.second && s.first < *c + kMeetingMs; }))
        continue;
      candidates.push_back(*c);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [&](int64_t a, int64_t b) {
    return std::pair(distance(a, invite_start), a) < std::pair(distance(b, invite_start), b);
  });
  std::vector<int64_t> picks;
  for (int64_t c : candidates) {
    if (picks.size() == 3) break;
    if (std::all_of(picks.begin(), picks.end(), [&](int64_t p) { return distance(p, c) > 3'599'999; }))
      picks.push_back(c);
  }
  std::sort(picks.begin(), picks.end());
  return picks;
}

bool is_same_meeting(int64_t invite_start, std::string_view first_name_lower,
                     const storage::google::GcalEvent& event) {
  if (distance(event.start_ms, invite_start) >= kSameStartMs) return false;
  for (const auto* field : {&event.title, &event.attendees, &event.description})
    if (text::to_lower(*field).find(first_name_lower) != std::string::npos) return true;
  return false;
}

std::string offers_text(const std::vector<std::string>& labels) {
  if (labels.empty()) return {};
  if (labels.size() == 1) return labels.front();
  std::string head;
  for (size_t i = 0; i + 1 < labels.size(); ++i) {
    if (i) head += ", ";
    head += labels[i];
  }
  return fmt::format("{} or {}", head, labels.back());
}

void draft_clash_reply(shell::App& app, const storage::Storage& store) {
  const int64_t now = vclock::get().now_ms();
  for (const auto& m : storage::new_upcoming_meetings(store, now - kTwoDaysMs, now)) {
    // 1
    const std::string key = fmt::format("clash:{}", m.id);
    if (storage::ready_exists(store, key)) continue;
    auto skip = [&] { storage::mark_ready_skipped(store, "clash", key, now); };
    // 2
    std::string invitee;
    if (m.contact) {
      invitee = *m.contact;
    } else {
      std::string_view d = m.description;
      while (d.starts_with("Call with ")) d.remove_prefix(10);
      invitee = std::string(d);
    }
    const std::string first = detail::first_word_lower(invitee);
    // 3.1
    const int64_t start = m.deadline_ts, end = start + kMeetingMs;
    std::vector<storage::google::GcalEvent> events;
    for (auto& e : storage::gcal_events_between(store, start - kFourDaysMs, start + kFourDaysMs)) {
      if (e.all_day || e.my_response == "declined" || is_same_meeting(start, first, e)) continue;
      events.push_back(std::move(e));
    }
    std::optional<std::pair<std::string, int64_t>> clash;
    for (const auto& e : events)
      if (e.start_ms < end && e.end_ms > start) {
        clash = {e.title, e.start_ms};
        break;
      }
    // 3.2
    if (!clash)
      for (const auto& other : storage::meetings_overlapping(store, start, end, m.id)) {
        if (distance(other.deadline_ts, start) < kSameStartMs && other.contact &&
            detail::first_word_lower(*other.contact) == first)
          continue;
        clash = {other.description, other.deadline_ts};
        break;
      }
    // 3.3
    if (!clash) {
      skip();
      continue;
    }
    // 4, 5
    std::vector<Span> busy;
    for (const auto& e : events) busy.emplace_back(e.start_ms, e.end_ms);
    for (const auto& other : storage::meetings_overlapping(store, start - kFourDaysMs, start + kFourDaysMs, m.id))
      busy.emplace_back(other.deadline_ts, other.deadline_ts + kMeetingMs);
    auto slots = free_slots(start, now, busy);
    if (slots.empty()) {
      skip();
      continue;
    }
    // 6
    std::vector<std::string> to;
    std::optional<storage::GmailIds> thread;
    std::optional<std::string> mail_subject_line;
    std::optional<Sender> sender;
    auto source = storage::task_source_event(store, m.id);
    if (source) sender = mail_sender(source->content);
    if (sender) {
      to.push_back(sender->address);
      thread = storage::gmail_ids_for_event(store, source->event_id);
      mail_subject_line = mail_subject(source->content);
    } else if (auto address = email_address_for(store, invitee, std::nullopt, start)) {
      to.push_back(*address);
    }
    // 7, 8
    std::vector<std::string> labels;
    std::string slot_lines;
    for (int64_t s : slots) {
      labels.push_back(when_label(s));
      if (!slot_lines.empty()) slot_lines += '\n';
      slot_lines += "- " + labels.back();
    }
    const std::string user =
        fmt::format("{}\nTHE INVITE: {} on {} (from {})\nTHEY: {}\nFREE TIMES TO OFFER:\n{}", reader_block(store),
                    m.description, when_label(start), m.source_app_name, invitee, slot_lines);
    auto reply = ask_json(kClashSystem, user);
    if (!reply) continue;
    // 9, 10
    const std::string body = reply_text(*reply, "body");
    if (body.empty()) {
      skip();
      continue;
    }
    std::string subject;
    if (mail_subject_line) {
      subject = text::to_lower(*mail_subject_line).starts_with("re:") ? *mail_subject_line
                                                                         : fmt::format("Re: {}", *mail_subject_line);
    } else {
      subject = reply_text(*reply, "subject");
      if (subject.empty()) subject = "About our meeting time";
    }
    // 11
    const std::string offers = offers_text(labels);
    const std::string first_written = first_name(invitee);
    std::string recipients;
    for (const auto& a : to) recipients += (recipients.empty() ? "" : ", ") + a;
    const std::string message =
        fmt::format("{}'s invite for {} lands on top of “{}” at {}. I drafted a reply offering {}. Nothing goes out "
                    "until you send it.",
                    invitee, when_label(start), clash->first, clock_label(clash->second), offers);
    // 12
    const std::string chat_id = open_item_chat(app, store, fmt::format("Clash with {}", first_written), message);
    nlohmann::ordered_json payload;
    payload["to"] = to;
    payload["subject"] = subject;
    payload["body"] = body;
    if (thread) {
      nlohmann::ordered_json t;
      t["message_id"] = thread->message_id;
      t["thread_id"] = thread->thread_id;
      payload["thread"] = t;
    } else {
      payload["thread"] = nullptr;
    }
    auto card = actions::propose_unasked(chat_id, "email",
                                         fmt::format("Email to {} · {}", to.empty() ? invitee : recipients, subject),
                                         fmt::format("To: {}\nSubject: {}\n\n{}", recipients, subject, body),
                                         std::move(payload));
    storage::NewReadyItem item;
    item.kind = "clash";
    item.ref_key = key;
    item.title = fmt::format("{}'s invite for {}", invitee, detail::local_label(start, "%A %-I:%M %p"));
    item.why = fmt::format("It clashes with “{}” at {}. Nimbo drafted a reply offering {}.", clash->first,
                           clock_label(clash->second), offers);
    item.source = "calendar";
    item.contact = invitee;
    if (!chat_id.empty()) item.chat_id = chat_id;
    item.action = actions::card_json(card);
    add_ready(app, store, item, fmt::format("Invite clash: {}", first_written),
              fmt::format("{} overlaps another meeting · tap to review", when_label(start)));
  }
}

}  // namespace initiative
