// The brief's selection: gather, suppress, score, pick and compose. Each
// source is read once; per-candidate lookups go through hash maps.
#include "meetings/briefing.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/briefings/briefings.h"
#include "storage/edges/edges.h"
#include "storage/instructions/instructions.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/usage/usage.h"
#include "storage/world/world.h"

namespace briefing {

namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 86'400'000;

std::string lower(std::string_view s) { return text::to_lower(s); }
std::string lower_trim(std::string_view s) { return text::to_lower(text::trim(s)); }

int64_t ceil_div(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }

std::string plural(int64_t n) { return n == 1 ? "" : "s"; }

// Days since the civil epoch of a time's local date; none when the time has
// no local date.
std::optional<int64_t> local_day(int64_t ms) {
  if (ms < 0 && ms / 1000 < -62'135'596'800) return std::nullopt;
  time_t secs = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  struct tm t {};
  if (!localtime_r(&secs, &t)) return std::nullopt;
  // Days from civil (proleptic Gregorian).
  int64_t y = int64_t{t.tm_year} + 1900;
  const int64_t m = t.tm_mon + 1, d = t.tm_mday;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool is_loop_based(Kind k) { return k == Kind::Task || k == Kind::Reply || k == Kind::Meeting; }

// The person an item concerns, for the two-per-person rule.
std::string person_mark(const Candidate& c) {
  if (c.person_id) return "id:" + *c.person_id;
  if (c.who) return "who:" + lower(*c.who);
  return "key:" + c.key;
}

std::set<std::string> words_of(std::string_view s) { return storage::content_words(s); }

}  // namespace

std::string_view report_label(Kind k) {
  switch (k) {
    case Kind::Task: return "TASK";
    case Kind::Reply: return "REPLY";
    case Kind::Meeting: return "MEETING";
    case Kind::Status: return "SPOTTED (not on your list)";
    case Kind::Mail: return "MAIL";
  }
  return "TASK";
}

std::string_view kind_word(Kind k) {
  switch (k) {
    case Kind::Task: return "task";
    case Kind::Reply: return "reply";
    case Kind::Meeting: return "meeting";
    case Kind::Status: return "status";
    case Kind::Mail: return "mail";
  }
  return "task";
}

double threshold(Kind k) {
  switch (k) {
    case Kind::Status: return 50.0;
    case Kind::Mail: return 40.0;
    default: return 25.0;
  }
}

std::string_view slot_word(Slot s) {
  switch (s) {
    case Slot::Morning: return "morning";
    case Slot::Afternoon: return "afternoon";
    case Slot::Evening: return "evening";
  }
  return "morning";
}

Slot slot_for_hour(int hour) {
  if (hour >= 5 && hour <= 11) return Slot::Morning;
  if (hour >= 12 && hour <= 16) return Slot::Afternoon;
  return Slot::Evening;
}

std::string Reason::text() const {
  const int64_t n = value;
  switch (kind) {
    case ReasonKind::OverdueDays:
      return n == 0 ? "overdue since earlier today" : fmt::format("overdue by {} day{}", n, plural(n));
    case ReasonKind::DueWithinHours:
      return n >= 2 ? fmt::format("due within {} hours", n) : "due within the hour";
    case ReasonKind::MeetingInHours: {
      std::string t = n >= 2 ? fmt::format("meeting in {} hours", n) : "meeting within the hour";
      return prep_thin ? fmt::format("{}; prep is thin", t) : t;
    }
    case ReasonKind::WaitingDays:
      return n == 0 ? "waiting since today" : fmt::format("waiting {} day{}", n, plural(n));
    case ReasonKind::UsuallyAnswerWithinHours:
      return n >= 2 ? fmt::format("you usually answer them within {} hours", n)
                    : "you usually answer them within the hour";
    case ReasonKind::PendingDays: return fmt::format("pending for {} weeks", std::max<int64_t>(1, n / 7));
    case ReasonKind::PersonMatters: return "someone you deal with a lot";
    case ReasonKind::OpenWithPerson: return fmt::format("{} open things with them", n);
    case ReasonKind::ActRatePct: return fmt::format("you usually act on this kind ({}%)", n);
    case ReasonKind::LooksUnwanted: return "like things you dismissed before";
    case ReasonKind::Emphasized: return "you asked to be reminded about this";
    case ReasonKind::SlotFit: return "fits this time of day";
    case ReasonKind::RepeatedNoAction: return fmt::format("briefed {}x before without action", n);
    case ReasonKind::LowConfidence: return "possibly a task";
    case ReasonKind::NotOnList: return "not on your list";
  }
  return {};
}

namespace {

std::string_view reason_name(ReasonKind k) {
  static constexpr std::string_view names[] = {
      "OverdueDays",   "DueWithinHours", "MeetingInHours", "WaitingDays", "UsuallyAnswerWithinHours",
      "PendingDays",   "PersonMatters",  "OpenWithPerson", "ActRatePct",  "LooksUnwanted",
      "Emphasized",    "SlotFit",        "RepeatedNoAction", "LowConfidence", "NotOnList"};
  return names[static_cast<size_t>(k)];
}

bool has_value(ReasonKind k) {
  switch (k) {
    case ReasonKind::PersonMatters:
    case ReasonKind::LooksUnwanted:
    case ReasonKind::Emphasized:
    case ReasonKind::SlotFit:
    case ReasonKind::LowConfidence:
    case ReasonKind::NotOnList: return false;
    default: return true;
  }
}

}  // namespace

std::string reasons_json(const std::vector<Reason>& reasons) {
  jsonx::ordered_json out = jsonx::ordered_json::array();
  for (const auto& r : reasons) {
    std::string name(reason_name(r.kind));
    if (r.kind == ReasonKind::MeetingInHours) {
      jsonx::ordered_json inner;
      inner["hours"] = r.value;
      inner["prep_thin"] = r.prep_thin;
      out.push_back({{name, inner}});
    } else if (has_value(r.kind)) {
      jsonx::ordered_json one;
      one[name] = r.value;
      out.push_back(one);
    } else {
      out.push_back(name);
    }
  }
  auto text = jsonx::dump_checked(out);
  return text ? *text : "[]";
}

bool same_day(int64_t a, int64_t b) {
  auto da = local_day(a), db = local_day(b);
  return da && db && *da == *db;
}

bool is_tomorrow(int64_t a, int64_t b) {
  auto da = local_day(a), db = local_day(b);
  return da && db && *da == *db + 1;
}

std::string day_label(int64_t t, int64_t now) {
  auto dt = local_day(t), dn = local_day(now);
  if (!dt || !dn) return "an unknown date";
  const int64_t back = *dn - *dt;
  if (back == 0) return "today";
  if (back == 1) return "yesterday";
  std::string label = storage::english_label(t, back >= 2 && back <= 6 ? "%A" : "%-d %B");
  return label.empty() ? "an unknown date" : label;
}

bool same_person(const Candidate& c, const std::optional<std::string>& person_id,
                 const std::optional<std::string>& name) {
  if (c.person_id && person_id && *c.person_id == *person_id) return true;
  if (!c.who || !name) return false;
  std::string a = lower_trim(*c.who), b = lower_trim(*name);
  if (b.empty()) return false;
  if (a == b) return true;
  if (b.size() < 3) return false;
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

bool similar_text(std::string_view a, std::string_view b) {
  auto wa = words_of(a), wb = words_of(b);
  if (wa.empty() || wb.empty()) return false;
  size_t shared = 0;
  for (const auto& w : wa) shared += wb.count(w);
  return static_cast<double>(shared) >= 0.5 * static_cast<double>(wa.size()) ||
         static_cast<double>(shared) >= 0.5 * static_cast<double>(wb.size());
}

bool instruction_matches(std::string_view instruction, const Candidate& c) {
  auto wanted = words_of(instruction);
  if (wanted.empty()) return false;
  auto have = words_of(c.title);
  if (c.who)
    for (auto& w : words_of(*c.who)) have.insert(w);
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return have.count(w) > 0; });
}

std::string item_line(size_t number, const Candidate& c, int64_t now) {
  std::vector<std::string> parts;
  parts.push_back(fmt::format("{}. {}", number, report_label(c.kind)));
  parts.push_back(c.title);
  if (c.who) parts.push_back(fmt::format("who: {}", *c.who));
  if (c.source && !c.source->empty()) parts.push_back(fmt::format("{}, {}", *c.source, day_label(c.at, now)));
  else parts.push_back(day_label(c.at, now));
  if (c.when) {
    const int64_t w = *c.when;
    if (c.kind == Kind::Meeting) {
      std::string clock = storage::time_label(w);
      if (same_day(w, now)) parts.push_back(fmt::format("at {} today", clock));
      else if (is_tomorrow(w, now)) parts.push_back(fmt::format("at {} tomorrow", clock));
      else parts.push_back(fmt::format("{} at {}", day_label(w, now), clock));
    } else if (std::string label = c.deadline_label ? text::trim(*c.deadline_label) : ""; !label.empty()) {
      parts.push_back(fmt::format("due {}", label));
    } else if (now >= w) {
      parts.push_back("was due");
    } else if (same_day(w, now)) {
      parts.push_back("due today");
    } else if (is_tomorrow(w, now)) {
      parts.push_back("due tomorrow");
    } else {
      parts.push_back(fmt::format("due {}", day_label(w, now)));
    }
  }
  if (!c.reasons.empty()) {
    std::vector<std::string> texts;
    for (const auto& r : c.reasons) texts.push_back(r.text());
    parts.push_back(fmt::format("WHY: {}", fmt::join(texts, "; ")));
  }
  return fmt::format("{}", fmt::join(parts, " | "));
}

namespace {

void gather(const storage::Storage& store, int64_t now, std::vector<Candidate>& out) {
  auto tasks = storage::list_tasks(store);
  std::unordered_map<std::string, storage::TaskMeta> meta;
  for (auto& m : storage::open_task_meta(store)) meta.emplace(m.id, std::move(m));
  std::unordered_set<std::string> meetings;
  for (const auto& e : storage::upcoming_meeting_tasks(store)) meetings.insert(e.task.id);
  for (const auto& t : tasks) {
    const bool kept = t.status == "open" || (t.status == "snoozed" && t.snoozed_until && *t.snoozed_until <= now);
    if (!kept) continue;
    Candidate c;
    auto m = meta.find(t.id);
    if (m != meta.end()) c.person_id = m->second.person_id;
    if (!c.person_id && t.contact) c.person_id = storage::find_person_by_name(store, *t.contact);
    if (meetings.count(t.id)) {
      c.kind = Kind::Meeting;
      auto prep = storage::meeting_prep_for_task(store, t.id);
      c.prep_thin = !prep || prep->thin;
    } else if (t.kind == "reply" || t.kind == "followup" || t.also_needs_reply) {
      c.kind = Kind::Reply;
    } else {
      c.kind = Kind::Task;
    }
    c.key = "task:" + t.id;
    c.title = t.description;
    c.who = t.contact;
    c.source = t.source_site ? t.source_site : std::optional(t.source_app_name);
    c.deadline_label = t.deadline_label;
    c.when = t.deadline_ts;
    c.at = t.created_at;
    c.touched = m != meta.end() ? m->second.last_change : t.created_at;
    c.low_confidence = t.confidence == "low";
    c.task_id = t.id;
    out.push_back(std::move(c));
  }

  for (auto& s : storage::briefable_statuses(store, now, 432'000'000)) {
    Candidate c;
    c.kind = Kind::Status;
    c.key = fmt::format("status:{}|{}", lower(s.name), s.kind);
    c.title = s.status;
    c.who = s.name;
    c.person_id = s.person_id;
    c.source = s.source_app;
    c.origin = s.origin;
    c.status_kind = s.status_kind;
    c.when = c.until = s.status_until;
    c.since = s.status_since ? s.status_since : std::optional(s.updated_at);
    c.at = c.touched = s.updated_at;
    out.push_back(std::move(c));
  }

  auto mail = storage::list_mail_items(store, {"remind_pending", "pending", "seen"});
  if (!mail) return;
  for (auto& item : *mail) {
    if (!item.from_person) continue;
    Candidate c;
    if (item.state == "remind_pending") {
      if (!item.remind_at || *item.remind_at > now + kDayMs) continue;
      c.when = item.remind_at;
    } else if (item.created_at >= now - 2 * kDayMs) {
      continue;
    }
    c.kind = Kind::Mail;
    c.key = "mail:" + item.id;
    c.title = item.summary;
    c.who = item.sender;
    c.person_id = storage::find_person_by_name(store, item.sender);
    c.source = item.app_name;
    c.at = c.touched = item.created_at;
    if (item.promoted_task_id) c.suppressed = Suppression{SuppressionKind::Promoted, item.promoted_task_id};
    out.push_back(std::move(c));
  }
}

struct LoopSummary {
  std::string id, title;
  std::optional<std::string> person_id, who;
};

void suppress(const storage::Storage& store, int64_t now, std::vector<Candidate>& all) {
  std::vector<LoopSummary> loops;
  for (const auto& c : all)
    if (is_loop_based(c.kind)) loops.push_back({c.task_id.value_or(""), c.title, c.person_id, c.who});
  auto closed = storage::recently_closed_tasks(store, now - 1'209'600'000);
  auto settled = storage::settled_statuses_since(store, now - 2'592'000'000);
  auto ignores = storage::list_instructions(store, "ignore");
  for (auto& c : all) {
    if (c.suppressed) continue;
    for (const auto& i : ignores)
      if (instruction_matches(i.text, c)) {
        c.suppressed = Suppression{SuppressionKind::Ignored, std::nullopt};
        break;
      }
    if (c.suppressed || c.kind != Kind::Status) continue;
    const bool personal = c.status_kind == "action_needed" && c.person_id && c.until;
    if (!personal && c.origin != "thread" && c.origin != "meeting") {
      c.suppressed = Suppression{SuppressionKind::NotBriefable, std::nullopt};
      continue;
    }
    for (const auto& l : loops)
      if (same_person(c, l.person_id, l.who) && similar_text(c.title, l.title)) {
        c.suppressed = Suppression{SuppressionKind::OnList, l.id};
        break;
      }
    if (c.suppressed) continue;
    const int64_t started = c.since.value_or(c.at);
    const std::string w = c.who ? lower(*c.who) : "";
    for (const auto& l : closed) {
      const bool by_person = same_person(c, l.person_id, l.contact);
      const bool by_mention = w.size() > 2 && lower(l.description).find(w) != std::string::npos;
      const bool similar = similar_text(l.description, c.title);
      if (by_person && similar) {
        c.suppressed = Suppression{SuppressionKind::ClosedLoop, l.id};
        break;
      }
      if ((by_person || by_mention) && l.closed_at > started) {
        c.suppressed = Suppression{similar ? SuppressionKind::ClosedLoop : SuppressionKind::ClosedAfter, l.id};
        break;
      }
    }
    if (c.suppressed) continue;
    for (const auto& [name, status] : settled)
      if (c.who && text::ascii_iequal(name, *c.who) && similar_text(status, c.title)) {
        c.suppressed = Suppression{SuppressionKind::Settled, std::nullopt};
        break;
      }
  }
}

struct Counts {
  int64_t done = 0, other = 0;
};

// Act rates by (label, app); the empty app is the label's overall rate.
std::map<std::pair<std::string, std::string>, double> learned_rates(const storage::Storage& store, int64_t now) {
  std::map<std::pair<std::string, std::string>, Counts> counts;
  for (const auto& row : storage::closed_task_counts_since(store, now - 7'776'000'000)) {
    auto add = [&](Counts& e) { (row.status == "done" ? e.done : e.other) += row.count; };
    add(counts[{row.kind, ""}]);
    if (!row.source_app_name.empty()) add(counts[{row.kind, row.source_app_name}]);
  }
  std::map<std::pair<std::string, std::string>, double> rates;
  for (const auto& [key, e] : counts)
    if (e.done + e.other >= 5)
      rates[key] = static_cast<double>(e.done + 2) / static_cast<double>(e.done + e.other + 4);
  for (const auto& o : storage::briefing_outcome_counts(store)) {
    if (o.settled < 10) continue;
    const double r = static_cast<double>(o.acted + 2) / static_cast<double>(o.settled + 4);
    auto [it, fresh] = rates.try_emplace({o.item_kind, ""}, r);
    if (!fresh) it->second = (it->second + r) / 2.0;
  }
  return rates;
}

std::unordered_map<std::string, double> people_weights(const storage::Storage& store, int64_t now) {
  auto nodes = storage::activate(store, {storage::NodeRef{"person", "me"}}, 2, 60, now);
  double top = 0.0;
  for (const auto& [node, a] : nodes) top = std::max(top, a);
  std::unordered_map<std::string, double> out;
  for (const auto& [node, a] : nodes)
    if (node.kind == "person") out[node.id] = top > 0.0 ? a / top : 0.0;
  return out;
}

struct Inputs {
  std::map<std::pair<std::string, std::string>, double> rates;
  std::unordered_map<std::string, double> weights;
  std::unordered_map<std::string, storage::BriefingKeyHistory> history;
  std::vector<storage::UnwantedDismissal> unwanted;
  std::vector<storage::Instruction> emphasize;
};

void score(const storage::Storage& store, int64_t now, Slot slot, const Inputs& in, Candidate& c) {
  double s = 0.0;
  auto reason = [&](ReasonKind k, int64_t v = 0, bool thin = false) { c.reasons.push_back({k, v, thin}); };
  const bool overdue = c.when && *c.when <= now;

  if (c.when) {
    const int64_t ahead = *c.when - now;
    if (c.kind == Kind::Meeting) {
      const int64_t hours = ceil_div(std::max<int64_t>(0, ahead), kHourMs);
      if (ahead <= kDayMs) {
        reason(ReasonKind::MeetingInHours, hours, c.prep_thin);
        s = c.prep_thin ? 50.0 : 40.0;
      } else if (ahead <= 129'600'000) {
        reason(ReasonKind::MeetingInHours, hours, c.prep_thin);
        s = 25.0;
      }
    } else if (overdue) {
      const int64_t d = (now - *c.when) / kDayMs;
      reason(ReasonKind::OverdueDays, d);
      s = 40.0 + 3.0 * static_cast<double>(std::min<int64_t>(d, 7));
    } else if (ahead <= kDayMs) {
      reason(ReasonKind::DueWithinHours, ceil_div(ahead, kHourMs));
      s = 35.0;
    } else if (ahead <= 2 * kDayMs) {
      reason(ReasonKind::DueWithinHours, ceil_div(ahead, kHourMs));
      s = 25.0;
    }
  }

  if (c.kind == Kind::Reply || c.kind == Kind::Status || c.kind == Kind::Mail) {
    const int64_t t = c.since.value_or(c.at);
    const int64_t d = std::max<int64_t>(0, now - t) / kDayMs;
    reason(ReasonKind::WaitingDays, d);
    s += 10.0 + 3.0 * static_cast<double>(std::min<int64_t>(d, 10));
    if (c.person_id)
      if (auto latency = storage::reply_latency_ms(store, *c.person_id); latency && now - t > 2 * *latency) {
        reason(ReasonKind::UsuallyAnswerWithinHours, ceil_div(*latency, kHourMs));
        s += 10.0;
      }
  }

  if (c.kind == Kind::Task && !c.when) {
    const int64_t age = now - c.touched;
    double add = 0.0;
    if (age >= 2'592'000'000) add = 32.0;
    else if (age >= 1'814'400'000) add = 26.0;
    else if (age >= 1'209'600'000) add = 20.0;
    else if (age >= 604'800'000) add = 10.0;
    if (add > 0.0) {
      reason(ReasonKind::PendingDays, age / kDayMs);
      s += add;
    }
  }

  if (c.person_id) {
    auto w = in.weights.find(*c.person_id);
    if (w != in.weights.end() && w->second >= 0.5) {
      reason(ReasonKind::PersonMatters);
      s += 12.0 * w->second;
    }
    if (storage::relation_for(store, *c.person_id)) s += 4.0;
    const auto open = storage::open_tasks_for_person(store, *c.person_id).size();
    if (open >= 3) {
      reason(ReasonKind::OpenWithPerson, static_cast<int64_t>(open));
      s += 6.0;
    }
  }

  if (is_loop_based(c.kind)) {
    const std::string label = c.kind == Kind::Reply ? "reply" : "task";
    auto rate = in.rates.find({label, c.source.value_or("")});
    if (rate == in.rates.end()) rate = in.rates.find({label, ""});
    if (rate != in.rates.end()) {
      const double d = (rate->second - 0.5) * 30.0;
      if (std::fabs(d) >= 3.0) {
        reason(ReasonKind::ActRatePct, std::lround(rate->second * 100.0));
        s += d;
      }
    }
  }

  for (const auto& u : in.unwanted) {
    const bool by_contact = u.contact && c.who && lower(*u.contact) == lower(*c.who) &&
                            similar_text(u.description, c.title);
    if (storage::descriptions_similar(u.description, c.title) || by_contact) {
      reason(ReasonKind::LooksUnwanted);
      s -= 40.0;
      break;
    }
  }

  bool fits = false;
  switch (slot) {
    case Slot::Morning: fits = c.when && same_day(*c.when, now); break;
    case Slot::Afternoon: fits = c.kind == Kind::Reply || (c.when && same_day(*c.when, now)); break;
    case Slot::Evening: fits = c.when && is_tomorrow(*c.when, now); break;
  }
  if (fits) {
    reason(ReasonKind::SlotFit);
    s += 8.0;
  }

  for (const auto& e : in.emphasize)
    if (instruction_matches(e.text, c)) {
      reason(ReasonKind::Emphasized);
      s += 15.0;
      break;
    }

  if (auto h = in.history.find(c.key); h != in.history.end() && !overdue) {
    const int64_t n = h->second.briefed - h->second.acted;
    if (n >= 1) {
      reason(ReasonKind::RepeatedNoAction, n);
      s -= std::min(8.0 * static_cast<double>(n), 24.0);
    }
  }

  if (c.low_confidence) {
    reason(ReasonKind::LowConfidence);
    s -= 10.0;
  }
  if (c.kind == Kind::Status) {
    reason(ReasonKind::NotOnList);
    s -= 10.0;
  }
  c.score = std::clamp(s, 0.0, 100.0);
}

}  // namespace

Selection select(const storage::Storage& store, int64_t now, Slot slot) {
  Selection sel;
  sel.slot = slot;
  gather(store, now, sel.all);
  suppress(store, now, sel.all);

  Inputs in;
  in.rates = learned_rates(store, now);
  in.weights = people_weights(store, now);
  for (auto& h : storage::briefing_history_since(store, now - 604'800'000)) in.history.emplace(h.item_key, h);
  in.unwanted = storage::unwanted_dismissals_since(store, now - 5'184'000'000);
  in.emphasize = storage::list_instructions(store, "emphasize");

  std::vector<const Candidate*> eligible;
  size_t suppressed = 0;
  for (auto& c : sel.all) {
    if (c.suppressed) {
      ++suppressed;
      continue;
    }
    score(store, now, slot, in, c);
    if (is_loop_based(c.kind)) ++sel.open_tasks;
    eligible.push_back(&c);
  }
  std::stable_sort(eligible.begin(), eligible.end(),
                   [](const Candidate* a, const Candidate* b) { return a->score > b->score; });

  std::vector<const Candidate*> picked;
  std::unordered_map<std::string, int> per_person;
  for (const Candidate* c : eligible) {
    if (picked.size() >= 4) break;
    if (c->score < threshold(c->kind)) continue;
    int& n = per_person[person_mark(*c)];
    if (n >= 2) continue;
    ++n;
    picked.push_back(c);
  }
  for (const Candidate* c : eligible) {
    if (c->kind != Kind::Meeting || !c->when || *c->when < now - kHourMs || *c->when > now + kDayMs) continue;
    if (std::find(picked.begin(), picked.end(), c) == picked.end()) {
      if (picked.size() >= 4) {
        auto last = std::find_if(picked.rbegin(), picked.rend(),
                                 [](const Candidate* p) { return p->kind != Kind::Meeting; });
        if (last != picked.rend()) picked.erase(std::next(last).base());
      }
      picked.push_back(c);
    }
    break;
  }
  const bool quiet = picked.empty();
  if (quiet && !eligible.empty()) picked.push_back(eligible.front());

  std::vector<std::string> lines;
  lines.push_back(fmt::format("It is currently {}.", slot_word(slot)));
  lines.push_back(fmt::format("Open tasks: {}", sel.open_tasks));
  if (!quiet) {
    for (size_t i = 0; i < picked.size(); ++i) lines.push_back(item_line(i + 1, *picked[i], now));
    lines.push_back("NOTHING ELSE NEEDS ATTENTION.");
  } else if (!picked.empty()) {
    lines.push_back("QUIET: nothing is urgent. Worth getting ahead of: " + item_line(1, *picked.front(), now));
  } else {
    lines.push_back("QUIET: nothing is urgent and nothing is waiting.");
  }
  sel.text = fmt::format("{}", fmt::join(lines, "\n"));
  for (const Candidate* c : picked) sel.picked.push_back(*c);
  vlog::info("briefing", "{} candidate(s): {} suppressed, {} selected{}", sel.all.size(), suppressed,
             sel.picked.size(), quiet ? " (quiet)" : "");
  return sel;
}

}  // namespace briefing
