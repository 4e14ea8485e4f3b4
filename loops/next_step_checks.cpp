// The checks every next-step candidate must pass in code before it may be
// offered, and the order of the ones that pass.
#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/text.h"
#include "loops/next_step.h"
#include "storage/loops/loops.h"

namespace next_step {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t k60Days = 60 * kDayMs;
constexpr int64_t k14Days = 14 * kDayMs;
constexpr int64_t k3Days = 3 * kDayMs;

constexpr std::array<std::string_view, 10> kKinds = {"email",    "chat_message", "doc",       "sheet",    "slides",
                                                     "calendar", "reminder",     "call_prep", "research", "agent_work"};

bool blank(std::string_view s) { return text::trim(s).empty(); }

// The ready-item kinds that already answer a candidate of this kind.
bool answers(std::string_view cand_kind, std::string_view note_kind) {
  if (cand_kind == "email" || cand_kind == "chat_message") return note_kind == "followup" || note_kind == "nudge";
  if (cand_kind == "calendar") return note_kind == "clash";
  if (cand_kind == "call_prep") return note_kind == "brief";
  return false;
}

}  // namespace

bool can_do_now(std::string_view kind, const KindFlags& f) {
  if (kind == "email") return f.gmail;
  if (kind == "doc" || kind == "sheet" || kind == "slides") return f.drive;
  if (kind == "calendar") return f.calendar;
  if (kind == "agent_work") return f.agents;
  return kind == "chat_message" || kind == "reminder" || kind == "call_prep" || kind == "research";
}

std::string normalize_id(std::string_view id) {
  std::string s = text::trim(id);
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == '[' || s[a] == ']')) ++a;
  while (b > a && (s[b - 1] == '[' || s[b - 1] == ']')) --b;
  s = text::trim(std::string_view(s).substr(a, b - a));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

const Item* find_item(const std::vector<Item>& items, std::string_view id) {
  for (const auto& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

std::optional<Item> item_by_id(const std::vector<Item>& items, std::string_view id) {
  if (const Item* i = find_item(items, id)) return *i;
  return std::nullopt;
}

int64_t count_decisions(const std::vector<storage::OfferDecision>& decisions, std::string_view kind,
                        std::string_view state, int64_t now) {
  return std::count_if(decisions.begin(), decisions.end(), [&](const storage::OfferDecision& d) {
    return d.kind == kind && d.state == state && d.decided_at >= now - k60Days;
  });
}

double take_rate(std::string_view kind, const std::vector<storage::OfferDecision>& decisions) {
  double t = 0, d = 0;
  for (const auto& x : decisions) {
    if (x.kind != kind) continue;
    if (x.state == "taken") ++t;
    if (x.state == "dismissed") ++d;
  }
  return (t + 1) / (t + d + 2);
}

bool drafted_lately(const std::vector<ReadyNote>& ready, std::string_view person, std::string_view kind, int64_t now) {
  return std::any_of(ready.begin(), ready.end(), [&](const ReadyNote& r) {
    return same_name(r.contact, person) && answers(kind, r.kind) && (r.state == "done" || r.state == "ready") &&
           r.at >= now - k3Days;
  });
}

bool declined_lately(const std::vector<storage::OfferDecision>& decisions, std::string_view kind,
                     std::string_view person, int64_t now) {
  return std::any_of(decisions.begin(), decisions.end(), [&](const storage::OfferDecision& d) {
    return d.state == "dismissed" && d.kind == kind && d.person && same_name(*d.person, person) &&
           d.decided_at >= now - k14Days;
  });
}

std::optional<std::string> person_of(const Cand& cand) {
  if (!cand.person) return std::nullopt;
  std::string p = text::trim(*cand.person);
  if (p.empty() || text::ascii_iequal(p, "null")) return std::nullopt;
  return p;
}

std::optional<std::string_view> check(const Cand& c, const Context& ctx,
                                      const std::vector<storage::OfferDecision>& decisions, const KindFlags& flags,
                                      int64_t now) {
  const auto person = person_of(c);
  if (text::trim(c.likely) != "very") return "not very likely wanted";
  if (c.already_done) return "already done";
  if (c.declined_before) return "turned down before";
  if (std::find(kKinds.begin(), kKinds.end(), c.kind) == kKinds.end()) return "not something Nimbo makes";
  if (!can_do_now(c.kind, flags)) return "Nimbo can't do it now";
  bool has_ask = std::any_of(c.choices.begin(), c.choices.end(),
                             [](const ChoiceIn& ch) { return ch.ask && !blank(*ch.ask); });
  if (blank(c.question) || !has_ask) return "no question or choice";
  if (person && std::none_of(ctx.people.begin(), ctx.people.end(),
                             [&](const std::string& n) { return same_name(n, *person); }))
    return "a person not in the context";
  if (!find_item(ctx.items, normalize_id(c.trigger))) return "its trigger isn't in the context";
  for (const auto& e : c.evidence)
    if (!find_item(ctx.items, normalize_id(e))) return "cites something that isn't there";
  const std::string habit = c.habit ? normalize_id(*c.habit) : "";
  const bool no_habit = habit.empty() || habit == "NULL";
  if (no_habit && c.claims_habit) return "claims a habit without one";
  if (!no_habit && (!habit.starts_with('H') || !find_item(ctx.items, habit))) return "cites a habit that isn't there";
  if (c.kind == "email" || c.kind == "chat_message") {
    const Item* place = c.channel ? find_item(ctx.items, normalize_id(*c.channel)) : nullptr;
    if (!place) return "no place to send it";
    bool right_kind = c.kind == "email" ? place->mail : place->chat;
    if (!right_kind || (person && (!place->person || !same_name(*place->person, *person))))
      return "not a place the two talk";
  }
  if (person && drafted_lately(ctx.ready, *person, c.kind, now)) return "Nimbo already drafted it";
  if (person && declined_lately(decisions, c.kind, *person, now)) return "turned down for them lately";
  if (count_decisions(decisions, c.kind, "dismissed", now) >= 3 && count_decisions(decisions, c.kind, "taken", now) == 0)
    return "a kind the reader keeps turning down";
  return std::nullopt;
}

std::vector<std::pair<size_t, Cand>> kept(const Reply& reply, const Context& context,
                                          const std::vector<storage::OfferDecision>& decisions,
                                          const KindFlags& flags, int64_t now) {
  std::vector<std::pair<size_t, Cand>> out;
  for (size_t i = 0; i < reply.candidates.size(); ++i) {
    const Cand& c = reply.candidates[i];
    if (auto reason = check(c, context, decisions, flags, now)) {
      vlog::info("next-step", "dropped {} for {}: {}", c.kind, c.person ? vlog::content(*c.person) : "-", *reason);
      continue;
    }
    out.emplace_back(i, c);
  }
  return out;
}

void survivors(std::vector<std::pair<size_t, Cand>>& pairs, std::optional<int64_t> pick,
               const std::vector<storage::OfferDecision>& decisions) {
  auto picked = [&](size_t i) { return pick && *pick >= 0 && static_cast<size_t>(*pick) == i; };
  std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
    double ra = take_rate(a.second.kind, decisions), rb = take_rate(b.second.kind, decisions);
    if (ra != rb) return ra > rb;
    if (picked(a.first) != picked(b.first)) return picked(a.first);
    return a.first < b.first;
  });
}

}  // namespace next_step
