// Handing loops to the review's catalogue of agents: the nightly hand-over,
// one loop on demand, and a typed job from the Dream page.
#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "review/dream.h"
#include "review/dream_inner.h"
#include "storage/storage.h"

namespace dream {

namespace {

constexpr std::array<CatalogueRow, 5> kCatalogue = {{
    {"code", "Code Helper",
     "Makes code changes in your allowed project folders with Claude Code or Codex, each on its own branch, and "
     "leaves them for you to push."},
    {"docs", "Docs Maker",
     "Makes documents and slides in your Google Drive from your loops and memory, and leaves them for you to share."},
    {"reply", "Inbox Helper", "Drafts replies in your voice and leaves them as drafts for you to send."},
    {"video", "Reels Editor",
     "Cuts your clips into videos in Instagram's Edits app, the way you make them, one cut per platform, and shows "
     "you the frames before anything is exported."},
    {"research", "Research Helper", "Looks things up for your loops and writes a short report with its sources."},
}};

constexpr std::string_view kVideoJob =
    " Edit it in Edits from the clips in my Clips folder. Read the clips first: if they are not about this, cut "
    "nothing and tell me in one line that you found no clips for it. Make one cut per platform named, each in that "
    "platform's shape and length (reframe with autoReframe or setAspectRatio and setCrop where the clip's shape "
    "differs), show me the frames of every cut with a reply and a picture, then ask once with the choices: Yes, "
    "export all; one Change per platform. Export nothing before my yes.";

constexpr std::string_view kJobTail =
    "\n\nLeave the result for me to approve: never send, post, push, merge or pay. When it's done, say in one line "
    "what you made.";

std::mutex g_calls_mu;
AgentsCalls g_calls;

AgentsCalls calls() {
  std::lock_guard lock(g_calls_mu);
  return g_calls;
}

// The agents given a job in this pass.
std::mutex g_busy_mu;
std::set<std::string> g_busy;

Result<agents::Agent> make_catalogue_agent(shell::App& app, const CatalogueRow& row, size_t listed) {
  agents::NewAgent agent;
  agent.name = row.name;
  agent.mark = agents::tint_for(listed);
  agent.brief = row.brief;
  agent.may_google = true;
  agent.may_inbox = true;
  agent.may_card = false;
  agent.may_memory = true;
  return detail::create(app, agent);
}

}  // namespace

namespace detail {
Result<std::vector<agents::Agent>> fetch(shell::App& app) {
  auto c = calls();
  return c.fetch ? c.fetch(app) : agents::fetch_agents(app);
}
Result<agents::Agent> create(shell::App& app, const agents::NewAgent& agent) {
  auto c = calls();
  return c.create ? c.create(app, agent) : agents::create_agent(app, agent);
}
Result<void> send(shell::App& app, const std::string& agent_id, const std::string& text) {
  auto c = calls();
  if (c.send) return c.send(app, agent_id, text);
  TRY(agents::send_message(app, agent_id, text));
  return {};
}
void clear_busy() {
  std::lock_guard lock(g_busy_mu);
  g_busy.clear();
}
}  // namespace detail

void set_agents_calls(AgentsCalls c) {
  std::lock_guard lock(g_calls_mu);
  g_calls = std::move(c);
}

const CatalogueRow& catalogue_row(std::string_view kind) {
  for (const auto& row : kCatalogue)
    if (row.kind == kind) return row;
  return kCatalogue[4];
}

Result<Handed> hand_to_agent(shell::App& app, const storage::Task& loop, const Verdict& v,
                             const std::vector<agents::Agent>& list) {
  const std::string kind = v.kind.value_or("");
  const CatalogueRow& row = catalogue_row(kind);
  const agents::Agent* found = nullptr;
  if (v.agent) {
    const std::string wanted = text::trim(*v.agent);
    for (const auto& a : list)
      if (text::ascii_iequal(a.name, wanted)) {
        found = &a;
        break;
      }
  }
  if (!found)
    for (const auto& a : list)
      if (a.name == row.name) {
        found = &a;
        break;
      }
  Handed handed;
  if (found) {
    // Reserved now, so a second hand-over never takes the same idle agent.
    std::lock_guard lock(g_busy_mu);
    if (found->state != "idle" || g_busy.contains(found->id))
      return fail("{} is busy with another job; this one waits for the next pass", found->name);
    g_busy.insert(found->id);
    handed = {found->id, found->name, false};
  } else {
    auto made = make_catalogue_agent(app, row, list.size());
    if (!made) return Unexpected(made.error());
    handed = {made->id, made->name, true};
    std::lock_guard lock(g_busy_mu);
    g_busy.insert(made->id);
  }
  std::string instruction = v.instruction ? *v.instruction : loop.description;
  if (v.folder) instruction += fmt::format(" Work in the folder {}.", *v.folder);
  if (kind == "video") instruction += kVideoJob;
  instruction += fmt::format(
      "\n\nThis is for my open loop \"{}\" (Dream, while I'm away). Do it fully now and leave the result for me to "
      "approve: never send, post, push, merge or pay. When it's done, say in one line what you made.",
      loop.description);
  if (auto sent = detail::send(app, handed.agent_id, instruction); !sent) {
    std::lock_guard lock(g_busy_mu);
    g_busy.erase(handed.agent_id);
    return Unexpected(sent.error());
  }
  if (kind == "video") {
    auto db = app.state_or_fatal<storage::Storage>();
    set_marker(*db, "dream_clips_used", vclock::get().now_ms());
  }
  return handed;
}

Result<std::string> make_agent_for(shell::App& app, const std::string& task_id) {
  auto db = app.state_or_fatal<storage::Storage>();
  auto loop = storage::get_task(*db, task_id);
  if (!loop) return fail("That loop isn't here any more.");
  std::vector<agents::Agent> list = detail::fetch(app).value_or(std::vector<agents::Agent>{});
  const std::string input =
      record(*db, {*loop}, list, Kinds::all(), vclock::get().now_ms()) +
      "\n\nTHE PERSON ASKED YOU TO DO THIS LOOP NOW: the verdict is \"do\", with its kind, instruction and folder, "
      "whatever you would have decided. Only if none of the kinds fit at all, \"skip\".";
  const std::string reply = TRY(detail::ask_judge(input));
  Verdict v = verdict_for(parse_verdicts(reply), task_id);
  if (v.verdict == "skip") {
    if (v.why && !text::trim(*v.why).empty()) return fail(*v.why);
    return fail("Nimbo can't do this one by itself.");
  }
  if (!v.kind) v.kind = "research";
  const Handed handed = TRY(hand_to_agent(app, *loop, v, list));
  const int64_t now = vclock::get().now_ms();
  {
    std::lock_guard lock(report_lock());
    Report r = report(*db);
    if (std::any_of(r.left.begin(), r.left.end(), [&](const Left& l) { return l.task_id == task_id; })) {
      std::erase_if(r.left, [&](const Left& l) { return l.task_id == task_id; });
      r.made.push_back({task_id, loop->description, *v.kind, "started", handed.agent_id, handed.agent_name,
                        v.what.value_or(loop->description), now});
      // The report alone: the history keeps the pass as it ran.
      db->set_string_setting("dream_report", jsonx::dump_checked(to_json(r)).value_or(""));
    }
    mark_handled(*db, {{task_id, now}});
  }
  (void)app.emit("agents-changed");
  return handed.agent_name;
}

Result<std::string> start_job(shell::App& app, std::string_view typed, std::string_view kind_in) {
  const std::string job = text::first_chars(text::trim(typed), 4000);
  if (job.empty()) return fail("Say what to do.");
  const std::string kind =
      kind_in == "research" || kind_in == "reply" || kind_in == "code" || kind_in == "docs" ? std::string(kind_in)
                                                                                             : "research";
  std::vector<agents::Agent> list = detail::fetch(app).value_or(std::vector<agents::Agent>{});
  const CatalogueRow& row = catalogue_row(kind);
  std::string id, name;
  auto it = std::find_if(list.begin(), list.end(), [&](const agents::Agent& a) { return a.name == row.name; });
  if (it != list.end()) {
    id = it->id;
    name = it->name;
  } else {
    auto made = TRY(make_catalogue_agent(app, row, list.size()));
    id = made.id;
    name = made.name;
  }
  TRY(detail::send(app, id, job + std::string(kJobTail)));
  return name;
}

}  // namespace dream
