// Mail upkeep: the retention sweep, invitation subject lines, bookings as
// meeting loops, and the repair of moved and duplicate meetings.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "relay/booking_loop.h"
#include "relay/mail.h"
#include "storage/mail/mail.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/research/research.h"
#include "storage/storage.h"

namespace mail {
namespace {

constexpr int64_t k5Min = 300'000;
constexpr int64_t k20Min = 1'200'000;
constexpr int64_t kAlmostDay = 86'100'000;  // 23 h 55 min
constexpr int64_t kDay = 86'400'000;
constexpr int64_t k3Days = 259'200'000;
constexpr int64_t k14Days = 1'209'600'000;
constexpr int64_t k30Days = 2'592'000'000;

bool is_meeting_loop(const storage::Task& t) { return t.status == "open" && t.kind == "meeting" && t.deadline_ts; }

bool some_pair_same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a)
    for (const auto& y : b)
      if (resolution::same_person(x, y)) return true;
  return false;
}

std::string user_name_of(const storage::Storage& store) { return store.get_string_setting("user_name").value_or(""); }

// Byte positions must survive the lowering, so only ASCII letters change.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view without_trailing_commas(std::string_view w) {
  while (!w.empty() && w.back() == ',') w.remove_suffix(1);
  return w;
}

template <class Int>
std::optional<Int> whole(std::string_view w) {
  if (w.empty() || w.front() == '+') return std::nullopt;
  Int v{};
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
  return v;
}

std::optional<uint32_t> month_of(std::string_view word) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string w = ascii_lower(without_trailing_commas(word));
  if (w == "sept") return 9;
  for (uint32_t i = 0; i < 12; ++i)
    if (w == kMonths[i]) return i + 1;
  return std::nullopt;
}

// "3:30pm", "11am", "15:30", "9": hour and minute.
std::optional<std::pair<uint32_t, uint32_t>> clock_of(std::string_view word) {
  std::string w = ascii_lower(word);
  std::optional<bool> pm;
  if (w.ends_with("pm") || w.ends_with("am")) {
    pm = w.ends_with("pm");
    w.resize(w.size() - 2);
  }
  uint32_t minute = 0;
  std::string_view hour_text = w;
  if (auto colon = w.find(':'); colon != std::string::npos) {
    hour_text = std::string_view(w).substr(0, colon);
    auto m = whole<uint32_t>(std::string_view(w).substr(colon + 1));
    if (!m) return std::nullopt;
    minute = *m;
  }
  auto hour = whole<uint32_t>(hour_text);
  if (!hour) return std::nullopt;
  // A 12 without a suffix is noon, as every other hour without one is read
  // on the 24-hour clock.
  if (pm == false && *hour == 12) *hour = 0;
  else if (pm == true && *hour != 12) *hour += 12;
  if (*hour >= 24 || minute >= 60) return std::nullopt;
  return std::pair{*hour, minute};
}

std::string description_for(const Booking& booking, const std::optional<std::vector<std::string>>& names) {
  if (names) return "Call with " + fmt::format("{}", fmt::join(*names, ", "));
  return "Meeting: " + booking.title;
}

bool has_names(const std::optional<std::vector<std::string>>& names) { return names && !names->empty(); }

std::string first_line_cut(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return text::first_chars(line, 200);
}

}  // namespace

bool other_than_reader(std::string_view reader_name, std::string_view reader_first, std::string_view candidate) {
  if (reader_name.empty()) return true;
  std::string c = text::to_lower(candidate);
  if (c == reader_name) return false;
  if (reader_first.empty()) return true;
  if (c == reader_first) return false;
  return !(c.size() > reader_first.size() && c.starts_with(reader_first) && c[reader_first.size()] == ' ');
}

std::optional<std::vector<std::string>> join_names(std::optional<std::string_view> with, std::string_view user_name) {
  if (!with) return std::nullopt;
  const std::string reader = text::to_lower(text::trim(user_name));
  const auto reader_words = text::split_white(reader);
  const std::string first = reader_words.empty() ? std::string() : reader_words.front();
  auto split = [](std::string_view s, std::string_view sep, auto&& each) {
    while (true) {
      size_t at = s.find(sep);
      each(s.substr(0, at));
      if (at == std::string_view::npos) return;
      s.remove_prefix(at + sep.size());
    }
  };
  std::vector<std::string> out;
  const std::string whole_text = text::trim(*with);
  split(whole_text, " and ", [&](std::string_view a) {
    split(a, ",", [&](std::string_view b) {
      split(b, " & ", [&](std::string_view c) {
        std::string name = text::trim(c);
        if (!name.empty() && other_than_reader(reader, first, name)) out.push_back(std::move(name));
      });
    });
  });
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> loop_names(const storage::Task& loop, std::string_view user_name) {
  std::optional<std::string_view> with;
  if (loop.contact) with = *loop.contact;
  else if (loop.description.starts_with("Call with ")) with = std::string_view(loop.description).substr(10);
  if (!with) return std::nullopt;
  return join_names(with, user_name).value_or(std::vector<std::string>{});
}

bool meeting_loop_order(const storage::Task& a, const storage::Task& b, std::string_view user_name) {
  bool named_a = has_names(loop_names(a, user_name)), named_b = has_names(loop_names(b, user_name));
  if (named_a != named_b) return named_a;
  return a.created_at < b.created_at;
}

std::optional<storage::Task> same_meeting_loop(const std::vector<storage::Task>& loops, const MeetingQuery& query,
                                               std::string_view user_name) {
  for (const auto& loop : loops) {
    if (!is_meeting_loop(loop) || std::llabs(*loop.deadline_ts - query.start) > k20Min) continue;
    auto names = loop_names(loop, user_name);
    if (!names || !query.people) return loop;
    if (names->empty()) continue;
    if (some_pair_same(*names, *query.people)) return loop;
  }
  return std::nullopt;
}

BookingMatcher booking_moves_loop(MeetingQuery booking, std::string user_name, std::string lowered_title) {
  return [booking = std::move(booking), user_name = std::move(user_name),
          title = std::move(lowered_title)](storage::Task loop) -> std::optional<MovedMatch> {
    if (!loop.deadline_ts) return std::nullopt;
    const int64_t gap = std::llabs(*loop.deadline_ts - booking.start);
    if (gap <= k20Min || gap > k14Days) return std::nullopt;
    auto names = loop_names(loop, user_name);
    bool candidate;
    if (names && booking.people) {
      candidate = some_pair_same(*names, *booking.people);
    } else {
      const std::string d = text::to_lower(text::trim(loop.description));
      candidate = !title.empty() && (d == title || d == "meeting: " + title);
    }
    if (!candidate) return std::nullopt;
    return MovedMatch{*loop.deadline_ts, std::move(loop)};
  };
}

std::optional<storage::Task> moved_meeting_loop(std::vector<storage::Task> loops, const MeetingQuery& query,
                                                std::string_view user_name, std::string_view lowered_title) {
  const BookingMatcher matcher = booking_moves_loop(query, std::string(user_name), std::string(lowered_title));
  auto next = loops.begin();
  auto first = first_moved_meeting_match(next, loops.end(), matcher);
  if (!first) return std::nullopt;
  return nearest_moved_meeting_match(std::move(*first), next, loops.end(), matcher, query.start);
}

bool is_move_like(int64_t gap) {
  if (gap <= 0) return false;
  if (gap < kAlmostDay) return true;
  const int64_t rest = gap % kDay;
  return rest >= k5Min + 1 && rest <= kAlmostDay - 1;
}

std::string meeting_label(int64_t start_ms) { return storage::local_label(start_ms, "%a %-d %b, %-I:%M %p"); }

void retention_sweep(shell::App& app) {
  auto store = app.registry().try_state<storage::Storage>();
  if (!store) return;
  auto n = storage::sweep_mail_item_retention(*store, vclock::get().now_ms());
  if (!n) {
    vlog::info("mail", "retention sweep failed: {}", n.error());
    return;
  }
  if (*n > 0) {
    vlog::info("mail", "retention sweep: {} item(s) archived", *n);
    (void)app.emit("mail-items-changed");
  }
}

bool invitation_replies(const storage::Storage& store, std::string_view app_name, int64_t source_event_id,
                        std::string_view text_in, int64_t now) {
  const std::string lower = ascii_lower(text_in);
  const size_t at = std::min(lower.find("invitation"), lower.find("accepted"));
  if (at == std::string::npos) return false;
  const size_t colon = text_in.find(':', at);
  if (colon == std::string_view::npos) return false;
  const std::string_view rest = text_in.substr(colon + 1);
  const size_t sign = rest.find(" @ ");
  if (sign == std::string_view::npos) return false;
  const std::string title = text::trim(rest.substr(0, sign));
  if (title.empty()) return false;

  const auto words = text::split_white(rest.substr(sign + 3));
  if (words.size() < 3) return false;
  std::optional<uint32_t> day, month;
  if (auto d = whole<uint32_t>(without_trailing_commas(words[1])); d && (month = month_of(words[2]))) {
    day = d;
  } else if ((month = month_of(words[1]))) {
    day = whole<uint32_t>(without_trailing_commas(words[2]));
  }
  if (!day || !month || words.size() < 5) return false;
  auto year = whole<int32_t>(without_trailing_commas(words[3]));
  auto clock = clock_of(words[4]);
  if (!year || !clock) return false;
  const timeref::Date date{*year, *month, *day};
  if (!timeref::date_exists(date)) return false;
  auto start = timeref::local_time_on(date, clock->first, clock->second);
  if (!start) return false;

  std::optional<std::string> with;
  const std::string needle = " and ";
  if (size_t and_at = title.find(needle);
      and_at != std::string::npos && title.find(needle, and_at + needle.size()) == std::string::npos) {
    const std::string parts[2] = {text::trim(std::string_view(title).substr(0, and_at)),
                                  text::trim(std::string_view(title).substr(and_at + needle.size()))};
    const std::string user = text::to_lower(text::trim(user_name_of(store)));
    const auto user_words = text::split_white(user);
    const std::string first = user_words.empty() ? std::string() : user_words.front();
    auto is_user = [&](const std::string& part) {
      if (user.empty()) return false;
      const std::string p = text::to_lower(part);
      return p == user || p.starts_with(first);
    };
    for (const auto& part : parts)
      if (!is_user(part)) {
        with = part;
        break;
      }
  }
  if (*start < now - k5Min || *start > now + k30Days) return false;
  return apply_calendar_booking(store, app_name, source_event_id, text_in, Booking{title, with, *start, false, false},
                                now);
}

bool apply_calendar_booking(const storage::Storage& store, std::string_view app_name,
                            std::optional<int64_t> source_event_id, std::string_view source_text,
                            const Booking& booking, int64_t now) {
  const std::string user = user_name_of(store);
  const auto names = join_names(booking.with, user);
  const std::string description = description_for(booking, names);
  const auto loops = storage::list_tasks(store);

  if (auto existing = same_meeting_loop(loops, MeetingQuery{booking.start, names, booking.title}, user)) {
    if (booking.cancelled) {
      storage::update_task_status(store, existing->id, "dismissed");
      vlog::info("mail", "meeting cancelled by mail: \"{}\"", vlog::content(description));
      return true;
    }
    if (names && !loop_names(*existing, user)) {
      storage::set_task_contact_and_kind(store, existing->id, fmt::format("{}", fmt::join(*names, ", ")), "meeting");
      storage::set_task_description(store, existing->id, description);
    }
    return false;
  }
  if (booking.cancelled || booking.start < now - k5Min) return false;

  // A booking read from mail is labelled in the offset the mail gave it.
  const std::string label =
      booking.offset_minutes ? time_label(booking.start, *booking.offset_minutes) : meeting_label(booking.start);
  if (auto earlier = find_earlier_meeting(store, booking, user)) {
    const int64_t d = *earlier->deadline_ts;
    if (booking.moved || (d < now && booking.start > d && is_move_like(booking.start - d))) {
      storage::set_task_deadline(store, earlier->id, label, booking.start);
      vlog::info("mail", "meeting moved by mail: \"{}\" to {}", vlog::content(earlier->description), label);
      return true;
    }
  }

  storage::NewTask task;
  task.description = description;
  task.source_event_id = source_event_id;
  task.source_app_name = std::string(app_name);
  task.source_snippet = std::string(source_text);
  task.source_line = first_line_cut(source_text);
  task.deadline_ts = booking.start;
  task.deadline_label = label;
  task.confidence = "high";
  task.reasoning = "A calendar booking in your mail.";
  // Written whole: a crash in between would leave a plain task.
  const std::string contact = names ? fmt::format("{}", fmt::join(*names, ", ")) : std::string();
  storage::insert_task_with_contact_and_kind(
      store, task, names ? std::optional<std::string_view>(contact) : std::nullopt, "meeting");
  vlog::info("mail", "booking scheduled as a meeting: \"{}\" at {}", vlog::content(description), label);
  return true;
}

std::optional<storage::Task> find_earlier_meeting(const storage::Storage& store, const Booking& booking,
                                                  std::string_view user_name) {
  return moved_meeting_loop(storage::list_tasks(store),
                            MeetingQuery{booking.start, join_names(booking.with, user_name), booking.title}, user_name,
                            text::to_lower(text::trim(booking.title)));
}

bool same_meeting(const storage::Task& a, const storage::Task& b, std::string_view user_name) {
  const auto na = loop_names(a, user_name), nb = loop_names(b, user_name);
  if (!na && !nb) return text::trim(a.description) == text::trim(b.description);
  if (!na || !nb) return false;
  return some_pair_same(*na, *nb);
}

namespace {

struct Repair {
  int restored = 0;
  int dismissed = 0;
};

Repair repair_meetings(const storage::Storage& store, int64_t now) {
  Repair done;
  const std::string user = user_name_of(store);
  const auto all = storage::list_tasks(store);
  std::vector<storage::Task> open;
  for (const auto& t : all)
    if (is_meeting_loop(t)) open.push_back(t);
  std::stable_sort(open.begin(), open.end(),
                   [&](const storage::Task& a, const storage::Task& b) { return meeting_loop_order(a, b, user); });

  // A moved meeting whose new time was dismissed comes back.
  const size_t before_restore = open.size();
  for (const auto& id : storage::dismissed_upcoming_meetings(store, now - k3Days, now)) {
    auto d = storage::get_task(store, id);
    if (!d) continue;
    for (size_t i = 0; i < before_restore; ++i) {
      const auto& t = open[i];
      if (*t.deadline_ts >= now || !same_meeting(*d, t, user)) continue;
      if (d->deadline_ts && !is_move_like(std::llabs(*d->deadline_ts - *t.deadline_ts))) continue;
      storage::update_task_status(store, d->id, "open");
      vlog::info("mail", "a moved meeting's new time restored");
      d->status = "open";
      open.push_back(*d);
      ++done.restored;
      break;
    }
  }

  // The earlier time a meeting moved away from.
  std::vector<std::string> earlier;
  for (const auto& p : open) {
    if (!p.deadline_ts || *p.deadline_ts >= now) continue;
    for (const auto& t : open) {
      if (t.id == p.id || !t.deadline_ts) continue;
      const int64_t gap = *t.deadline_ts - *p.deadline_ts;
      if (gap > k20Min && gap <= k14Days && is_move_like(gap) && same_meeting(p, t, user)) {
        earlier.push_back(p.id);
        break;
      }
    }
  }
  for (const auto& id : earlier) {
    storage::update_task_status(store, id, "dismissed");
    vlog::info("mail", "earlier time of a moved meeting dismissed");
  }

  done.dismissed = static_cast<int>(earlier.size());
  std::vector<std::pair<int64_t, std::optional<std::vector<std::string>>>> kept;
  for (const auto& l : open) {
    if (!l.deadline_ts || std::find(earlier.begin(), earlier.end(), l.id) != earlier.end()) continue;
    const auto names = loop_names(l, user);
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
      if (std::llabs(k.first - *l.deadline_ts) > k20Min) return false;
      return !has_names(names) || !has_names(k.second) || some_pair_same(*k.second, *names);
    });
    if (duplicate) {
      storage::update_task_status(store, l.id, "dismissed");
      vlog::info("mail", "duplicate meeting dismissed: \"{}\"", vlog::content(l.description));
      ++done.dismissed;
    } else {
      kept.emplace_back(*l.deadline_ts, names);
    }
  }
  return done;
}

}  // namespace

bool restore_moved_meetings(const storage::Storage& store) {
  // A restored loop changes the list as much as a dismissed one does.
  const Repair done = repair_meetings(store, vclock::get().now_ms());
  return done.restored > 0 || done.dismissed > 0;
}

}  // namespace mail
