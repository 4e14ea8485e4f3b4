// The learning material: the playbook and four weeks of the user's own
// record as tokened text, with what every token stands for.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "memory/procedural/procedural.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/instructions/instructions.h"
#include "storage/people/people.h"

namespace procedural {
namespace {

constexpr int64_t kWindowMs = 2'419'200'000;  // 28 days

std::optional<std::tm> local(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

std::string format_local(int64_t ms, const char* pattern) {
  auto tm = local(ms);
  if (!tm) return "";
  char buf[64];
  if (std::strftime(buf, sizeof buf, pattern, &*tm) == 0) return "";
  return buf;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : std::string(sep)) + i;
  return out;
}

// A failed read leaves its section out rather than the whole material.
std::vector<storage::Instruction> instructions_of(const storage::Storage& store, const char* kind) {
  try {
    return storage::list_instructions(store, kind);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string embedding_text(std::string_view kind, std::string_view scope, std::string_view title,
                           std::string_view body, const std::vector<std::string>& steps, std::string_view trigger) {
  std::string out = std::string(kind) + " " + std::string(scope) + ": " + std::string(title);
  if (!body.empty()) out += ". " + std::string(body);
  if (!steps.empty()) out += " Steps: " + join(steps, "; ");
  if (!trigger.empty()) out += " When: " + std::string(trigger);
  return out;
}

std::string normalise(std::string_view s) {
  std::string kept;
  const std::string lower = text::to_lower(s);
  for (size_t i = 0; i < lower.size();) {
    const size_t start = i;
    const int32_t c = text::decode_next(lower, i);
    if (text::is_alnum(c) || text::is_white_space(c)) kept.append(lower, start, i - start);
  }
  return join(text::split_white(kept), " ");
}

std::string token_key(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

std::string day_label(int64_t ms) { return format_local(ms, "%a %-d %b"); }

std::vector<EditedDraft> edited_drafts(const std::vector<PostedDraft>& drafts) {
  std::vector<EditedDraft> out;
  for (const auto& d : drafts) {
    std::string drafted;
    auto parts = nlohmann::json::parse(d.parts, nullptr, false);
    if (parts.is_array())
      for (const auto& p : parts)
        if (p.is_string()) drafted += (drafted.empty() ? "" : "\n\n") + p.get<std::string>();
    if (normalise(drafted) == normalise(d.final_text)) continue;
    out.push_back({d.id, drafted, d.final_text, d.posted_at,
                   text::to_lower(d.platform) == "linkedin" ? "LinkedIn" : "X"});
  }
  return out;
}

std::map<std::string, std::string> display_names_for(const storage::Storage& store, const std::set<std::string>& ids) {
  std::map<std::string, std::string> out;
  for (const auto& id : ids)
    if (auto name = storage::person_display_name(store, id)) out.emplace(id, *name);
  return out;
}

double standing_score(const Procedure& p, int64_t now) {
  const double weight = is_theirs(p) ? 1.0
                                     : (static_cast<double>(p.support) + 1) /
                                           (static_cast<double>(p.support) + static_cast<double>(p.against) + 2);
  const int64_t seen = std::max(p.last_seen_at, p.updated_at);
  const double age = now > seen ? (static_cast<double>(now) - static_cast<double>(seen)) / 86'400'000.0 : 0.0;
  return weight * (0.5 * std::exp(-age / 45.0) + 0.5);
}

size_t distinct_days(const std::vector<Source>& sources) {
  std::set<std::string> days;
  for (const auto& s : sources)
    if (auto d = format_local(s.seen_at, "%Y-%m-%d"); !d.empty()) days.insert(d);
  return days.size();
}

Material material_with(const storage::Storage& store, int64_t now, const std::vector<Procedure>& procedures) {
  Material m;
  std::string& out = m.text;
  std::map<std::string, std::string> token_of;  // procedure id -> P token
  const int64_t from = now - kWindowMs;

  out += "THE PLAYBOOK NOW (what Nimbo already knows about how they work):\n";
  size_t p = 0;
  for (const auto* item : active_items(procedures)) {
    const std::string token = fmt::format("P{}", ++p);
    m.playbook[token] = item->id;
    token_of[item->id] = token;
    const std::string scope = item->scope.empty() ? "" : " · " + item->scope;
    const std::string person = item->person ? " · with " + *item->person : "";
    const std::string label = item->origin == "user"                ? "they told Nimbo"
                              : item->confidence == "user_confirmed" ? "they confirmed it"
                                                                     : item->confidence;
    out += fmt::format("  {} [{}{}{}; {}; for {} / against {}, {} day(s)] {}", token, item->kind, scope, person,
                       label, item->support, item->against, item->days_seen, item->title);
    if (!item->body.empty()) out += " -- " + item->body;
    if (!item->steps.empty()) out += " Steps: " + join(item->steps, " → ");
    if (!item->trigger.empty()) out += " When: " + item->trigger;
    out += "\n";
  }
  if (p == 0) out += "  (empty)\n";

  auto rejected = rejected_items(procedures);
  if (!rejected.empty()) {
    out += "\nREJECTED BY THEM (never propose these, or anything that means the same):\n";
    for (size_t i = 0; i < rejected.size() && i < 40; ++i)
      out += fmt::format("  - [{}] {}\n", rejected[i]->kind, rejected[i]->title);
  }

  // Instructions (I).
  std::vector<storage::Instruction> told;
  for (const char* kind : {"about_me", "emphasize", "ignore"})
    for (auto& i : instructions_of(store, kind)) told.push_back(std::move(i));
  at_or_before(told, now, [](const storage::Instruction& i) { return i.created_at; });
  std::stable_sort(told.begin(), told.end(), [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  if (!told.empty()) {
    out += "\nWHAT THEY TOLD NIMBO (their own words):\n";
    size_t n = 0;
    for (size_t i = told.size() > 40 ? told.size() - 40 : 0; i < told.size(); ++i) {
      const auto& ins = told[i];
      const std::string token = fmt::format("I{}", ++n);
      const char* prefix = ins.kind == "ignore" ? "ignore: " : ins.kind == "emphasize" ? "pay attention to: " : "";
      out += fmt::format("  {} ({}) {}{}\n", token, day_label(ins.created_at), prefix, clip(ins.text, 300));
      m.sources[token] = {"instruction", ins.id, std::nullopt, ins.text, ins.created_at};
    }
  }

  // Conversations (Q).
  auto turns = storage::chat_turns_between(store, from, now);
  if (!turns.empty()) {
    out += "\nTHEIR CONVERSATIONS WITH NIMBO (oldest first; look for corrections, complaints and stated "
           "preferences):\n";
    std::vector<size_t> users;
    for (size_t i = 0; i < turns.size(); ++i)
      if (turns[i].speaker == "user") users.push_back(i);
    const size_t start = users.empty() ? 0 : users.size() > 40 ? users[users.size() - 40] : users[0];
    std::optional<std::string> session;
    size_t q = 0;
    for (size_t i = start; i < turns.size(); ++i) {
      const auto& t = turns[i];
      if (!session || *session != t.session_id) out += fmt::format("  -- {} --\n", day_label(t.created_at));
      session = t.session_id;
      if (t.speaker == "user") {
        const std::string token = fmt::format("Q{}", ++q);
        out += fmt::format("  {} they said: {}\n", token, clip(t.text, 260));
        m.sources[token] = {"turn", std::to_string(t.id), t.person_id, t.text, t.created_at};
      } else {
        std::vector<std::string> in_play;
        for (const auto& id : storage::procedures_used_between(store, t.created_at))
          if (auto it = token_of.find(id); it != token_of.end()) in_play.push_back(it->second);
        const std::string suffix = in_play.empty() ? "" : " [playbook in play: " + join(in_play, ", ") + "]";
        out += fmt::format("      Nimbo: {}{}\n", clip(t.text, 220), suffix);
      }
    }
  }

  // Dismissed loops (T).
  auto tasks = storage::dismissed_tasks_between(store, from, now);
  if (!tasks.empty()) {
    out += "\nTASKS NIMBO CREATED THAT THEY DISMISSED (Nimbo's mistakes, with the reason found):\n";
    size_t n = 0;
    for (const auto& t : tasks) {
      std::string reason;
      if (!t.classification.empty())
        reason = t.reasoning.empty() ? " -- " + t.classification
                                     : fmt::format(" -- {}: {}", t.classification, clip(t.reasoning, 200));
      else if (!t.reasoning.empty())
        reason = " -- " + clip(t.reasoning, 200);
      const std::string token = fmt::format("T{}", ++n);
      out += fmt::format("  {} ({}, from {}) \"{}\"{}\n", token, day_label(t.updated_at), t.source_app_name,
                         clip(t.description, 160), reason);
      m.sources[token] = {"task", t.id, t.person_id, t.description, t.updated_at};
    }
  }

  // Days (E).
  std::vector<storage::Episode> episodes;
  try {
    episodes = storage::episodes_started_between(store, from, now, 500);
  } catch (const std::exception&) {
    episodes.clear();
  }
  std::stable_sort(episodes.begin(), episodes.end(),
                   [](const auto& a, const auto& b) { return a.started_at < b.started_at; });
  std::erase_if(episodes, [](const auto& e) { return e.duration_minutes <= 2; });
  if (episodes.size() > 260) episodes.erase(episodes.begin(), episodes.end() - 260);
  if (!episodes.empty()) {
    out += "\nTHEIR DAYS (stretches of activity, oldest first):\n";
    std::optional<std::string> last_day;
    size_t n = 0;
    for (const auto& e : episodes) {
      const std::string day = day_label(e.started_at);
      if (!last_day || *last_day != day) out += fmt::format("  {}:\n", day);
      last_day = day;
      const std::string apps = e.apps.empty() ? "" : " (" + join(e.apps, ", ") + ")";
      const std::string subject = e.subject && !e.subject->empty() && e.title.find(*e.subject) == std::string::npos
                                      ? "; " + clip(*e.subject, 40)
                                      : "";
      const std::string token = fmt::format("E{}", ++n);
      out += fmt::format("    {} {} {}m [{}{}] {}{}\n", token, format_local(e.started_at, "%H:%M"),
                         e.duration_minutes, e.activity, apps, clip(e.title, 90), subject);
      m.sources[token] = {"episode", e.id, std::nullopt, e.title, e.started_at};
    }
  }

  // Sent messages (M).
  auto sent = storage::sent_messages_between(store, from, now);
  std::erase_if(sent, [](const auto& s) { return storage::is_browser_app(s.app_name); });
  if (!sent.empty()) {
    std::vector<SentMessage> taken;
    std::map<std::string, size_t> per_app;
    std::map<std::pair<std::string, std::string>, size_t> per_thread;
    for (const auto& s : sent) {
      if (taken.size() >= 150) break;
      auto& a = per_app[s.app_name];
      auto& t = per_thread[{s.app_name, s.title}];
      if (a >= 30 || t >= 6) continue;
      ++a, ++t;
      taken.push_back(s);
    }
    std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) {
      return std::tie(a.app_name, a.title, a.ts) < std::tie(b.app_name, b.title, b.ts);
    });
    std::set<std::string> ids;
    for (const auto& s : taken)
      if (s.person_id) ids.insert(*s.person_id);
    const auto names = display_names_for(store, ids);
    out += "\nWHAT THEY WROTE (messages they sent, by app and thread):\n";
    const SentMessage* prev = nullptr;
    size_t n = 0;
    for (const auto& s : taken) {
      if (!prev || prev->app_name != s.app_name || prev->title != s.title) {
        std::string to;
        if (s.person_id)
          if (auto it = names.find(*s.person_id); it != names.end()) to = ", to " + it->second;
        out += fmt::format("  {} -- \"{}\" ({}{}):\n", s.app_name, clip(s.title, 60), s.is_group ? "group" : "direct",
                           to);
      }
      prev = &s;
      const std::string token = fmt::format("M{}", ++n);
      out += fmt::format("    {} ({}) {}\n", token, day_label(s.ts), clip(s.text, 220));
      m.sources[token] = {"message", std::to_string(s.id), s.person_id, s.text, s.ts};
    }
  }

  // Edited drafts (D).
  auto edited = edited_drafts(storage::posted_drafts_between(store, now));
  if (!edited.empty()) {
    out += "\nTHEIR EDITS TO NIMBO'S DRAFTS (what Nimbo wrote, then what they actually posted, and where):\n";
    size_t n = 0;
    for (const auto& d : edited) {
      const size_t cut = d.platform_label == "LinkedIn" ? 900 : 400;
      const std::string token = fmt::format("D{}", ++n);
      out += fmt::format("  {} ({}, on {})\n    Nimbo wrote: {}\n    They posted: {}\n", token,
                         day_label(d.posted_at), d.platform_label, clip(d.drafted, cut), clip(d.final_text, cut));
      m.sources[token] = {"draft", d.id, std::nullopt, d.final_text, d.posted_at};
    }
  }

  // Videos (V).
  auto work = storage::video_work_events(store, from, 24);
  std::vector<storage::Instruction> judged;
  for (auto& i : instructions_of(store, "video"))
    if (i.created_at > from && i.created_at <= now) judged.push_back(std::move(i));
  if (!work.empty() || !judged.empty()) {
    out += "\nTHEIR VIDEOS (V items: their own work in Instagram's Edits app as the screen showed it, and what they "
           "said about a cut Nimbo made):\n";
    size_t n = 0;
    for (auto it = work.rbegin(); it != work.rend(); ++it) {
      const std::string shown = clip(it->content, 320);
      const std::string token = fmt::format("V{}", ++n);
      out += fmt::format("  {} ({}, in Edits) {}\n", token, day_label(it->ts), shown);
      m.sources[token] = {"video_work", std::to_string(it->id), std::nullopt, shown, it->ts};
    }
    for (const auto& j : judged) {
      const std::string token = fmt::format("V{}", ++n);
      out += fmt::format("  {} ({}, judging a cut) {}\n", token, day_label(j.created_at), clip(j.text, 320));
      m.sources[token] = {"video_judged", j.id, std::nullopt, j.text, j.created_at};
    }
  }
  return m;
}

}  // namespace procedural
