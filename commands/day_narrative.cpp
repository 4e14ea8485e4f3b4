// The day's story: the day's episodes, their meetings and the loops closed
// since the day began, written out as a record and told by the model.
#include "commands/day_narrative.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "commands/notes_export.h"
#include "commands/list_cleanup.h"
#include "commands/registry.h"
#include "core/app.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/episodes/episodes.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace commands {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kMaxEpisodes = 500;
constexpr size_t kMaxClosed = 20;

constexpr std::string_view kNarrativePrompt =
    "You are writing the story of one person's day from a record of it, for them to read later.\n"
    "\n"
    "You are given, in time order, EPISODES (stretches of activity, each with a time, a title, a kind, a subject "
    "and a summary), MEETINGS (real calls, with who was there and what was decided) and TASKS that closed or "
    "arrived.\n"
    "\n"
    "Write 2 to 5 short paragraphs of plain prose, not a list, no headings: the shape of the day as a person would "
    "tell it -- what the morning went on, what interrupted it, who they spoke to, how it ended.\n"
    "\n"
    "WHAT MAKES THIS WORTH READING:\n"
    "- Connect things: a meeting about the earlier work is said to be so.\n"
    "- Be specific: name the film, the bug, the person, the project.\n"
    "- Give time its weight: two hours on one problem and four minutes on mail are written differently.\n"
    "- Leisure is recorded like work, plainly and without judgement.\n"
    "\n"
    "RULES:\n"
    "- Never invent: everything traces to a given line. A thin record gets a short paragraph saying the day is "
    "only partly captured.\n"
    "- No moralising, no judging productivity, no advice.\n"
    "- No preamble and no sign-off.\n"
    "- Never mention the app, screens, capture, models or how the record was gathered.";

}  // namespace

std::string day_record(const storage::Storage& store, int64_t day_start) {
  // The start comes from the page: a day at the end of time ends there.
  const int64_t day_end =
      day_start > std::numeric_limits<int64_t>::max() - kDayMs ? std::numeric_limits<int64_t>::max() : day_start + kDayMs;
  auto episodes = storage::episodes_started_between(store, day_start, day_end, kMaxEpisodes);
  if (episodes.empty()) return "";
  std::reverse(episodes.begin(), episodes.end());
  std::string out = "EPISODES:\n";
  for (const auto& e : episodes) {
    out += fmt::format("  {} ({} min) [{}] {}{}\n", storage::time_label(e.started_at),
                       std::max<int64_t>(1, e.duration_minutes), e.activity, e.title,
                       e.subject ? " -- " + *e.subject : std::string());
    if (e.summary)
      if (std::string s = text::trim(*e.summary); !s.empty()) out += fmt::format("      {}\n", s);
    if (!e.meeting_id) continue;
    auto brief = storage::meeting_brief(store, *e.meeting_id);
    if (!brief) continue;
    out += fmt::format("      MEETING: {}\n", brief->title);
    if (std::string with = text::trim(brief->participants); !with.empty()) out += fmt::format("      with: {}\n", with);
    for (const auto& line : notes_export::leading_lines(brief->summary, 6)) out += fmt::format("      {}\n", line);
  }
  const auto tasks = storage::list_tasks(store);
  auto closed = loops_done_since(tasks, day_start);
  if (closed.size() > kMaxClosed) closed.erase(closed.begin() + static_cast<std::ptrdiff_t>(kMaxClosed), closed.end());
  if (!closed.empty()) {
    out += "\nTASKS CLOSED TODAY:\n";
    for (const storage::Task& t : closed) out += fmt::format("  - {}\n", t.description);
  }
  return out;
}

Result<std::string> day_narrative_body(const storage::Storage& store, int64_t day_start) {
  const std::string record = day_record(store, day_start);
  if (record.empty()) return std::string();
  return openai::require_reasoning_backend(kNarrativePrompt, record, std::nullopt, "day_narrative");
}

void register_day_narrative(Registry& r) {
  r.add(
      "day_narrative", Exec::pool,
      [](shell::App* app, int64_t day_start) -> Result<std::string> {
        auto store = app->state_or_fatal<storage::Storage>();
        return day_narrative_body(*store, day_start);
      },
      app_param(), arg<int64_t>("dayStart"));
}

}  // namespace commands
