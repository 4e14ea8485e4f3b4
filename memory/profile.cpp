// The profile text: its material, the rewrite by the model, and when it
// is due.
#include "memory/profile.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unfenced.h"
#include "memory/portrait/portrait.h"
#include "models/backend.h"
#include "models/openai.h"
#include "models/usage.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/instructions/instructions.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/procedures/procedures.h"
#include "storage/storage.h"

namespace profile {
namespace {

constexpr int64_t kWeekMs = 604'800'000;
constexpr int64_t kDueAfterMs = 21'600'000;
constexpr int64_t kStaleFactWindowMs = 5'184'000'000;
constexpr std::string_view kJob = "refresh_profile";

constexpr std::string_view kSystem =
    "You write a short profile of one person, for an assistant that will read it before answering their questions. "
    "The assistant already has the same records, so give the gist: this is not a copy of the records.\n\n"
    "You are given who they are, the people in their life, what they have been doing this week, what is open, what "
    "they do with their spare time, and any standing instructions they gave.\n\n"
    "Write four short sections, plain prose, each 1-3 sentences, with these exact headings:\n"
    "WHO: their name and what they do, as far as the record shows; the two or three people who matter most and how "
    "they relate to them.\n"
    "THIS WEEK: the work and threads they are in the middle of, naming projects, people and decisions; what is "
    "pressing.\n"
    "HOW THEY SPEND TIME: the shape of their days and evenings; what they build with, watch or listen to. Plain, not "
    "evaluative.\n"
    "HOW TO HELP: what they asked for and what the record suggests: when to act and when to ask, what to emphasise, "
    "what to leave alone.\n\n"
    "Rules:\n"
    "- Everything you write must trace to a line you were given. Never add a detail, a name or a relationship.\n"
    "- Items under POSSIBLY OUT OF DATE were true once and are not to be relied on: do not state them, and do not "
    "state their opposite.\n"
    "- Specific beats general. \"Finishing the pricing page with Mara before Friday\" beats \"busy with work "
    "projects\".\n"
    "- When the record is thin, keep the section short and say so.\n"
    "- No preamble, no sign-off, and no mention of records, screens or how any of this was gathered.\n"
    "- Under 300 words.";

// One part of the material: its heading and item lines, or nothing.
struct Part {
  std::string heading;
  std::vector<std::string> lines;
  bool keep_empty = false;  // the heading stands even with no line
};

// A part whose source cannot be read is left out like an empty one.
void add_part(std::string& out, const std::function<std::optional<Part>()>& build) {
  std::optional<Part> part;
  try {
    part = build();
  } catch (const std::exception& e) {
    vlog::info("profile", "a part of the material could not be read: {}", e.what());
    return;
  }
  if (!part || (part->lines.empty() && !part->keep_empty)) return;
  out += "\n" + part->heading + "\n";
  for (const auto& line : part->lines) out += line + "\n";
}

std::string item(std::string_view text) { return fmt::format("  - {}", text); }

std::string identity(const storage::Storage& db, int64_t now) {
  std::string out = "WHO THEY ARE:\n";
  try {
    const std::string name = notch::user_first_name(db);
    if (!text::trim(name).empty()) out += fmt::format("  name: {}\n", name);
  } catch (const std::exception&) {
  }
  try {
    auto others = storage::get_self_identities(db);
    if (!others.empty()) out += fmt::format("  also appears as: {}\n", fmt::join(others, ", "));
  } catch (const std::exception&) {
  }
  out += fmt::format("  today: {}\n", storage::english_label(now, "%A %-d %B %Y"));
  return out;
}

std::optional<Part> people(const storage::Storage& db) {
  std::vector<PersonFacts> known;
  for (const auto& person : storage::list_people_you_know(db)) {
    PersonFacts facts{person.display_name, {}, person.context_blurb};
    for (const auto& r : person.relations) facts.facts.emplace_back(r.value, r.confidence);
    known.push_back(std::move(facts));
  }
  Part p{"PEOPLE IN THEIR LIFE:", people_lines(known)};
  if (p.lines.size() > 12) p.lines.resize(12);
  return p;
}

std::optional<Part> this_week(const storage::Storage& db, int64_t now) {
  auto episodes = storage::episodes_started_between(db, now - kWeekMs, now, 500);
  if (episodes.empty()) return std::nullopt;
  struct Group {
    std::string title, activity;
    int64_t minutes = 0;
  };
  std::vector<Group> groups;
  for (const auto& e : episodes) {
    if (e.activity == "leisure") continue;
    auto same = std::ranges::find_if(groups, [&](const Group& g) { return text::ascii_iequal(g.title, e.title); });
    if (same == groups.end()) groups.push_back({e.title, e.activity, e.duration_minutes});
    else same->minutes += e.duration_minutes;
  }
  std::ranges::stable_sort(groups, std::greater<>{}, &Group::minutes);
  Part p{"THIS WEEK (most time first):", {}, true};
  for (size_t i = 0; i < groups.size() && i < 10; ++i)
    p.lines.push_back(item(
        fmt::format("{} [{}] ~{} min", groups[i].title, groups[i].activity, std::max<int64_t>(1, groups[i].minutes))));
  return p;
}

std::optional<Part> workstreams(const storage::Storage& db, int64_t now) {
  Part p{"WORKSTREAMS:", {}};
  for (const auto& w : storage::list_workstreams(db)) {
    if (p.lines.size() == 6) break;
    if (w.status != "active") continue;
    std::vector<std::string> names;
    if (auto detail = storage::workstream_detail(db, w.id, now))
      for (size_t i = 0; i < detail->people.size() && i < 4; ++i) names.push_back(detail->people[i].label);
    const std::string with = names.empty() ? "" : fmt::format(", with {}", fmt::join(names, ", "));
    p.lines.push_back(item(fmt::format("{} (~{} min this stream){}", w.title, w.minutes, with)));
  }
  return p;
}

std::optional<Part> meetings(const storage::Storage& db, int64_t now) {
  Part p{"MEETINGS THIS WEEK:", {}};
  for (const auto& m : storage::list_meeting_notes(db, 12)) {
    if (m.started_at < now - kWeekMs) continue;
    std::string line = m.title ? *m.title : m.service;
    if (!m.participants.empty()) line += fmt::format(" with {}", fmt::join(m.participants, ", "));
    p.lines.push_back(item(line));
    if (!m.summary || text::trim(*m.summary).empty()) continue;
    std::string_view rest = *m.summary;
    for (int n = 0; n < 3 && !rest.empty(); ++n) {
      const size_t end = rest.find('\n');
      std::string_view one = rest.substr(0, end);
      if (one.ends_with('\r')) one.remove_suffix(1);
      if (const std::string trimmed = text::trim(one); !trimmed.empty()) p.lines.push_back("      " + trimmed);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
  }
  return p;
}

std::optional<Part> open_loops(const storage::Storage& db) {
  std::vector<storage::Task> open;
  for (auto& t : storage::list_tasks(db))
    if (t.status == "open") open.push_back(std::move(t));
  Part p{fmt::format("OPEN ({} in all), a few:", open.size()), {}};
  for (size_t i = 0; i < open.size() && i < 6; ++i)
    p.lines.push_back(
        item(open[i].description + (open[i].contact ? fmt::format(" (with {})", *open[i].contact) : std::string())));
  return p;
}

std::optional<Part> spare_time(const storage::Storage& db) {
  if (auto on = db.get_string_setting("record_leisure"); on && *on != "true") return std::nullopt;
  Part p{"SPARE TIME:", {}};
  for (const auto& s : storage::leisure_sightings(db, 6))
    p.lines.push_back(item(
        fmt::format("{} ({}) seen on {} day{}", s.subject, s.context, s.seen_count, s.seen_count == 1 ? "" : "s")));
  return p;
}

std::optional<Part> out_of_date(const storage::Storage& db, int64_t now) {
  Part p{"POSSIBLY OUT OF DATE (not seen for two months while the person kept appearing):", {}};
  for (const auto& f : storage::stale_confirmed_facts(db, now, kStaleFactWindowMs)) {
    if (p.lines.size() == 8) break;
    p.lines.push_back(item(fmt::format("{}'s {}: {} (last seen {})", f.display_name, f.fact_type, f.value,
                                       storage::day_label(f.last_seen_at))));
  }
  return p;
}

std::optional<Part> procedures(const storage::Storage& db) {
  Part p{"HOW THEY WORK (learned from what they do, confirmed):", {}};
  for (const auto& proc : storage::active_procedures(db)) {
    if (p.lines.size() == 12) break;
    if (proc.confidence == "tentative") continue;
    std::string line = fmt::format("[{}] {}", proc.kind, proc.title);
    if (!proc.trigger.empty()) line += fmt::format(" ({})", proc.trigger);
    p.lines.push_back(item(line));
  }
  return p;
}

std::optional<Part> about_me(const storage::Storage& db) {
  auto notes = storage::list_instructions(db, "about_me");
  Part p{"WHAT THEY TOLD NIMBO ABOUT THEMSELVES (their own words, most recent last):", {}};
  for (size_t i = notes.size() > 20 ? notes.size() - 20 : 0; i < notes.size(); ++i)
    p.lines.push_back(item(text::trim(notes[i].text)));
  return p;
}

std::optional<Part> standing_requests(const storage::Storage& db) {
  Part p{"THEY HAVE ASKED NIMBO TO:", {}};
  for (const auto& i : storage::list_instructions(db, "emphasize"))
    p.lines.push_back(item("pay attention to: " + i.text));
  for (const auto& i : storage::list_instructions(db, "ignore")) p.lines.push_back(item("ignore: " + i.text));
  return p;
}

}  // namespace

std::optional<Profile> current(const storage::Storage& db) {
  auto text = db.get_string_setting("profile_text");
  if (!text || text::trim(*text).empty()) return std::nullopt;
  return Profile{*text, db.get_int_setting("profile_generated_at", 0)};
}

std::string material(const storage::Storage& db, int64_t now) {
  std::string out = identity(db, now);
  add_part(out, [&]() -> std::optional<Part> {
    const std::string own = text::trim(db.get_string_setting("supermemory_profile").value_or(""));
    if (own.empty()) return std::nullopt;
    return Part{"WHAT THEIR OWN SUPERMEMORY KNOWS ABOUT THEM:", {own}};
  });
  add_part(out, [&] { return people(db); });
  add_part(out, [&] { return this_week(db, now); });
  add_part(out, [&] { return workstreams(db, now); });
  add_part(out, [&] { return meetings(db, now); });
  add_part(out, [&] { return open_loops(db); });
  add_part(out, [&] { return spare_time(db); });
  add_part(out, [&] { return out_of_date(db, now); });
  try {
    out += portrait::profile_block(db);
  } catch (const std::exception& e) {
    vlog::info("profile", "a part of the material could not be read: {}", e.what());
  }
  add_part(out, [&] { return procedures(db); });
  add_part(out, [&] { return about_me(db); });
  add_part(out, [&] { return standing_requests(db); });
  return out;
}

Result<bool> refresh_now(const storage::Storage& db) {
  const std::string text = material(db, vclock::get().now_ms());
  if (text::trim(text).empty()) return false;
  if (!backend::session_token() && !openai::api_key()) {
    usage::note_reasoning_failure("no reasoning backend: no OpenAI key is configured");
    return fail("not signed in, so profile cannot run -- sign in under Settings");
  }
  // An empty or bare-JSON reply ("{}") is no profile: the last one stays.
  const auto answer = jsonx::answer_text(TRY(openai::chat_text(kSystem, text, "profile")));
  if (!answer) return false;
  const std::string reply = text::trim(*answer);
  if (reply.empty()) return false;
  db.set_string_setting("profile_text", reply);
  db.set_string_setting("profile_generated_at", std::to_string(vclock::get().now_ms()));
  vlog::info("profile", "rewritten ({} chars)", reply.size());
  return true;
}

bool queue_refresh_if_due(const storage::Storage& db, int64_t now) {
  if (auto p = current(db); p && now - p->generated_at < kDueAfterMs) return false;
  const nlohmann::json empty = nlohmann::json::object();
  if (storage::has_queued_job(db, kJob, storage::job_payload_text(empty))) return false;
  storage::enqueue_job(db, kJob, empty);
  return true;
}

void queue_refresh(shell::App& app) {
  auto db = app.registry().try_state<storage::Storage>();
  if (!db) return;
  try {
    queue_refresh_if_due(*db, vclock::get().now_ms());
  } catch (const std::exception& e) {
    vlog::info("profile", "could not queue a refresh: {}", e.what());
  }
}

std::vector<std::string> people_lines(const std::vector<PersonFacts>& people) {
  std::vector<std::string> out;
  for (const auto& p : people) {
    auto fact = std::ranges::find_if(p.facts, [](const auto& f) {
      return f.second == "confirmed" || f.second == "user_confirmed";
    });
    if (fact == p.facts.end()) continue;
    std::string line = item(p.name + " -- their " + fact->first);
    if (p.further && !p.further->empty()) line += "; " + *p.further;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> exchange_lines(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  for (const auto& [question, answer] : pairs) {
    const size_t keep = question.starts_with("(nothing; Nimbo wrote this first") ? 1500 : 300;
    out.push_back("- You asked: " + question + "\n  Nimbo said: " + text::first_chars(answer, keep));
  }
  return out;
}

}  // namespace profile
