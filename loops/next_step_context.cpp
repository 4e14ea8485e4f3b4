// What Nimbo knows about a moment's people, as numbered lines the
// next-step model must cite: cards, channels, loops, calls, situation,
// ready items, turned-down offers and the user's habits.
#include <fmt/format.h>

#include "core/text.h"
#include "loops/initiative.h"
#include "loops/next_step.h"
#include "memory/person_card/person_card.h"
#include "memory/procedural/procedural.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/situation/situation.h"
#include "storage/storage.h"

namespace next_step {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t k30Days = 30 * kDayMs;
constexpr int64_t k7Days = 7 * kDayMs;
constexpr int64_t kMeetingNotesRead = 120;
constexpr size_t kOpenLoops = 6, kClosedLoops = 4, kPastCalls = 2, kLikelyNext = 2, kReadyItems = 5,
                 kTurnedDown = 4, kHabits = 5;

std::string first_word(std::string_view name) {
  auto words = text::split_white(name);
  return words.empty() ? std::string(name) : words.front();
}

// Every leading copy of the prefix removed.
std::string strip_leading(std::string s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.erase(0, prefix.size());
  return s;
}

std::string_view ready_label(std::string_view kind) {
  if (kind == "nudge") return "drafted a nudge";
  if (kind == "brief") return "wrote a brief before a call";
  if (kind == "clash") return "drafted a reply to a clashing invite";
  if (kind == "followup") return "drafted a follow-up";
  return "got something ready";
}

std::string state_phrase(std::string_view state) {
  if (state == "done") return "sent or used";
  if (state == "dismissed") return "the reader said not needed";
  if (state == "ready") return "waiting for the reader";
  return std::string(state);
}

}  // namespace

std::string when_label(int64_t ms) { return storage::local_label(ms, "%a %-d %b, %-I:%M %p"); }
std::string day_label(int64_t ms) { return storage::local_label(ms, "%a %-d %b"); }

void add_item(std::map<char, int>& counters, Context& context, char letter, std::optional<std::string> person,
              std::string text, bool chat, bool mail) {
  int n = ++counters[letter];
  context.items.push_back({fmt::format("{}{}", letter, n), std::move(text), std::move(person), chat, mail});
}

bool task_is_about(std::string_view name, std::string_view first, const storage::Task& task) {
  if (task.contact && same_name(*task.contact, name)) return true;
  if (text::char_count(first) < 3) return false;
  return contains_word(text::to_lower(task.description), text::to_lower(first));
}

Context gather_context(const storage::Storage& store, const Moment& moment, const std::vector<std::string>& people,
                       int64_t now) {
  Context ctx;
  ctx.people = people;
  std::map<char, int> counters;

  const auto decisions = storage::offer_decisions(store, now - k30Days);
  const auto loops = storage::list_tasks(store);
  const auto notes = storage::list_meeting_notes(store, kMeetingNotesRead);
  const auto upcoming = storage::upcoming_meeting_tasks(store, loops);
  const std::string user_trimmed = text::trim(store.get_string_setting("user_name").value_or(""));

  for (const auto& n : people) {
    const std::string f = first_word(n);

    person_card::refresh_if_stale(store, n, now);
    if (std::string card = person_card::card_block(store, n); !text::trim(card).empty())
      add_item(counters, ctx, 'P', n, text::trim(strip_leading(text::trim(card), "THEIR CARD:")));

    auto address = initiative::email_address_for(store, n, std::nullopt, now);
    for (const auto& c : initiative::channels_with(
             store, n, address ? std::optional<std::string_view>(*address) : std::nullopt, now - k30Days)) {
      std::string d = describe_channel(c);
      if (size_t cut = d.find("] "); cut != std::string::npos) d.erase(0, cut + 2);
      add_item(counters, ctx, 'C', n, fmt::format("where {} and the reader talk: {}", n, d), !c.is_mail, c.is_mail);
    }

    size_t taken = 0;
    for (const auto& t : loops) {
      if (taken == kOpenLoops) break;
      if (t.status != "open" || !task_is_about(n, f, t)) continue;
      ++taken;
      std::string who = t.kind == "followup" ? fmt::format("{} owes the reader", n) : fmt::format("the reader owes {}", n);
      std::string due = t.deadline_label ? fmt::format(", due {}", *t.deadline_label) : "";
      add_item(counters, ctx, 'L', n,
               fmt::format("open loop, {}: {} (since {}{})", who, t.description, day_label(t.created_at), due));
    }
    taken = 0;
    for (const auto& t : loops) {
      if (taken == kClosedLoops) break;
      if (t.status != "done" || !t.completed_at || *t.completed_at < now - k7Days || !task_is_about(n, f, t)) continue;
      ++taken;
      add_item(counters, ctx, 'L', n, fmt::format("DONE {}: {}", day_label(*t.completed_at), t.description));
    }

    taken = 0;
    for (const auto& note : notes) {
      if (taken == kPastCalls) break;
      bool with = false;
      for (const auto& p : note.participants) {
        if (!same_name(p, n)) continue;
        if (text::char_count(user_trimmed) > 1 && same_name(p, user_trimmed)) continue;
        with = true;
        break;
      }
      if (!with) continue;
      ++taken;
      std::string summary = note.summary ? clip(*note.summary, 700) : "(no notes written)";
      add_item(counters, ctx, 'M', n, fmt::format("past call with {}, {}: {}", n, when_label(note.started_at), summary));
    }

    for (const auto& e : upcoming) {
      const auto& t = e.task;
      if (!t.deadline_ts || *t.deadline_ts <= now) continue;
      bool with = t.contact && same_name(*t.contact, n);
      if (!with)
        if (auto prep = storage::meeting_prep_for_task(store, t.id))
          for (const auto& p : prep->participants) with = with || same_name(p, n);
      if (!with) continue;
      add_item(counters, ctx, 'M', n,
               fmt::format("next call with {}: {} at {}", n, t.description, when_label(*t.deadline_ts)));
      break;
    }

    if (auto id = storage::find_person_by_name(store, n))
      if (auto summary = storage::situation_summary(store, *id))
        add_item(counters, ctx, 'S', n,
                 fmt::format("where things stand with {}, from everything Nimbo read: {}", n, clip(*summary, 400)));

    auto next = storage::situation_next_for(store, n, now - k7Days);
    for (size_t i = 0; i < next.size() && i < kLikelyNext; ++i) {
      const auto& s = next[i];
      add_item(counters, ctx, 'S', n,
               fmt::format("likely next with {} ({}, read {}): {}, because {}; they said: \"{}\"", n, s.kind,
                           day_label(s.created_at), s.text, s.why, clip(s.quote, 200)));
    }

    auto ready = storage::ready_for_contact(store, n, now - k30Days);
    for (size_t i = 0; i < ready.size() && i < kReadyItems; ++i) {
      const auto& r = ready[i];
      const std::string state(storage::ready_state_name(r.state));
      ctx.ready.push_back({n, r.kind, state, r.created_at});
      add_item(counters, ctx, 'R', n,
               fmt::format("{}: Nimbo {} ({}); {}", day_label(r.created_at), ready_label(r.kind), clip(r.title, 100),
                           state_phrase(state)));
    }

    taken = 0;
    for (const auto& d : decisions) {
      if (taken == kTurnedDown) break;
      if (d.state != "dismissed" || !d.person || !same_name(*d.person, n)) continue;
      ++taken;
      add_item(counters, ctx, 'D', n,
               fmt::format("{}: the reader said Not now to \"{}\" ({})", day_label(d.decided_at),
                           clip(d.question.value_or(""), 140), d.kind));
    }
  }

  const std::string habits_text = moment.question + "\n" + clip(moment.what_happened, 1500);
  std::optional<std::string> person_id;
  if (!people.empty()) person_id = storage::find_person_by_name(store, people.front());
  for (const auto& line : procedural::block_for_review(store, habits_text, person_id, kHabits, "next_step"))
    add_item(counters, ctx, 'H', std::nullopt,
             fmt::format("how the reader works: {}", strip_leading(text::trim(line), "- ")));
  return ctx;
}

}  // namespace next_step
