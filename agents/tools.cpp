// Nimbo's agent tools over the agents client: which agent a name means,
// the texts the model reads back, and the short-lived agent list they share.
#include "agents/tools.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "agents/client.h"
#include "agents/reports.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "google/actions_args.h"
#include "models/backend.h"
#include "storage/storage.h"

namespace agents {
namespace {

using actions::joined;

// How long a fetched list answers the tools: long enough for the calls of
// one answer, short enough that a state shown is the agent's current one.
constexpr int64_t kFreshMs = 30'000;
// The status tool does not hold up the model longer than this.
constexpr std::chrono::seconds kStatusWait{10};
// The back end's own description of the current job, as far as it goes into
// the model's context.
constexpr size_t kJobChars = 3000;

struct Cache {
  std::mutex mutex;
  std::optional<std::vector<Agent>> agents;
  std::string token;  // the session the list was fetched for
  int64_t at_ms = 0;
};
Cache& cache() {
  static Cache c;
  return c;
}

std::shared_ptr<storage::Storage> app_store() {
  shell::App* app = app_handle();
  return app ? app->registry().try_state<storage::Storage>() : nullptr;
}

std::string name_list(const std::vector<Agent>& agents) {
  std::vector<std::string> names;
  for (const auto& a : agents) names.push_back(a.name);
  return joined(names, ", ");
}

// The agent the name means: the same name, trimmed, in any letter case.
// The text for the model when there is none (or the list cannot be had).
Result<Agent> agent_named(std::string_view tool, std::string_view name) {
  const std::string wanted = text::trim(name);
  if (wanted.empty()) return fail("{} needs the agent's name.", tool);
  auto agents = cached_agents();
  if (!agents) return fail("The agents could not be read: {}", agents.error());
  const std::string folded = text::to_lower(wanted);
  for (const auto& a : *agents)
    if (text::to_lower(text::trim(a.name)) == folded) return a;
  if (agents->empty())
    return fail("They have no agent called {}, and no agents at all yet. make_agent makes one when they ask for it.",
                text::quoted(wanted));
  return fail("They have no agent called {}. Their agents: {}.", text::quoted(wanted), name_list(*agents));
}

// A bare yes, which could place an order or a payment the agent asked about.
bool bare_yes(std::string_view message) {
  static constexpr std::string_view kYes[] = {"yes",        "y",           "yep",     "yeah",      "yup",      "ok",
                                              "okay",       "sure",        "confirm", "confirmed", "go ahead", "do it",
                                              "yes please", "yes, please", "proceed", "approved",  "approve"};
  std::string said = text::to_lower(text::trim_non_alnum(text::trim(message), true, true));
  return std::ranges::find(kYes, said) != std::end(kYes);
}

// The current job as the back end describes it, without the lists the
// report shows on their own lines.
std::string job_line(const json& task) {
  json rest = task;
  if (rest.is_object())
    for (const char* key : {"steps", "results", "items"}) rest.erase(key);
  return "Current job: " + text::first_chars(jsonx::dump(rest), kJobChars);
}

std::string status_text(const Agent& agent, const json& status, const std::vector<AgentTurn>& turns) {
  std::vector<std::string> out{agent_line(agent)};
  const json* task = nullptr;
  if (status.is_object())
    if (auto it = status.find("task"); it != status.end() && it->is_object()) task = &*it;
  auto array_of = [](const json* v, const char* key) {
    if (!v || !v->is_object()) return json::array();
    auto it = v->find(key);
    return it != v->end() && it->is_array() ? *it : json::array();
  };
  if (task) {
    out.push_back(job_line(*task));
    if (auto steps = recent_steps(array_of(task, "steps")); !steps.empty())
      out.push_back(fmt::format("Recent steps (newest first): {}", joined(steps, "; ")));
    const json results = array_of(task, "results");
    if (!results.empty())
      out.push_back(fmt::format("Results so far ({}):\n{}", results.size(), joined(result_lines(results), "\n")));
    const json items = array_of(task, "items");
    if (!items.empty()) {
      const auto n = checklist_counts(items);
      out.push_back(fmt::format("Checklist: {} done, {} blocked, {} in progress, {} to do\n{}", n.done, n.blocked,
                                n.doing, n.todo, joined(checklist_lines(items), "\n")));
    }
  } else {
    out.push_back("No job running.");
    if (auto trace = trace_lines(array_of(&status, "trace")); !trace.empty())
      out.push_back(fmt::format("Its last steps (oldest first):\n{}", joined(trace, "\n")));
  }
  if (auto queue = queue_lines(array_of(&status, "queue")); !queue.empty())
    out.push_back(fmt::format("Queued to run after this, in order:\n{}", joined(queue, "\n")));
  if (auto reports = report_lines(turns); !reports.empty())
    out.push_back(
        fmt::format("Its reports (what it delivered, newest first; quote from here when the user refers "
                    "to 'the list' or 'the draft'):\n{}",
                    joined(reports, "\n\n")));
  if (auto jobs = recent_jobs(array_of(&status, "tasks")); !jobs.empty())
    out.push_back(fmt::format("Recent jobs: {}", joined(jobs, "; ")));
  return joined(out, "\n");
}

std::string reply_text(const Agent& agent, const std::vector<AgentTurn>& turns) {
  std::vector<std::string> said;
  const AgentTurn* last = nullptr;
  for (const auto& t : turns) {
    if (t.role == "user") continue;
    last = &t;
    if (!text::trim(t.text).empty()) said.push_back(t.text);
  }
  if (!last)
    return fmt::format("Sent to {}. It has not answered yet; its reply will show in its chat under Agents.",
                       agent.name);
  std::string out = said.empty() ? fmt::format("Sent to {}. It answered without words.", agent.name)
                                 : fmt::format("Sent to {}. It answered:\n{}", agent.name, joined(said, "\n"));
  if (last->chips)
    if (auto choices = lettered_choices(*last->chips); !choices.empty())
      out += fmt::format("\nIts choices:\n{}", joined(choices, "\n"));
  return out;
}

}  // namespace

Result<std::vector<Agent>> cached_agents() {
  const std::string token = backend::session_token().value_or("");
  const int64_t now = vclock::get().now_ms();
  {
    std::lock_guard lock(cache().mutex);
    auto& c = cache();
    if (c.agents && c.token == token && now - c.at_ms >= 0 && now - c.at_ms < kFreshMs) return *c.agents;
  }
  auto fetched = wait([] { return agents_now(); });
  if (!fetched) return fail(kUnreachable);
  if (!*fetched) return fail(fetched->error());
  std::lock_guard lock(cache().mutex);
  cache().agents = **fetched;
  cache().token = token;
  cache().at_ms = now;
  return **fetched;
}

void drop_cached_agents() {
  std::lock_guard lock(cache().mutex);
  cache().agents.reset();
}

std::optional<std::string> known_agent_name(std::string_view id) {
  std::lock_guard lock(cache().mutex);
  if (!cache().agents) return std::nullopt;
  for (const auto& a : *cache().agents)
    if (a.id == id) return a.name;
  return std::nullopt;
}

std::string tool_list_agents() {
  auto agents = cached_agents();
  if (!agents) return fmt::format("The agents could not be read: {}", agents.error());
  if (agents->empty())
    return "They have no agents yet. When they want something done on a website, make_agent makes one: a short name "
           "of one to three words and a brief saying what it does, what it uses and what it never does.";
  const auto store = app_store();
  std::vector<std::string> entries;
  for (const auto& a : *agents) entries.push_back(store ? agent_entry(*store, a) : agent_line(a));
  return "The user's agents (each has its own browser and chat under Agents in the sidebar). For \"as usual\", "
         "\"like last time\" or a repeat of anything, try the agent that did it before first:\n" +
         joined(entries, "\n");
}

std::string tool_agent_status(std::string_view name) {
  auto agent = agent_named("agent_status", name);
  if (!agent) return agent.error();
  const std::string id = agent->id;
  auto status = wait([id] { return status_request(id); }, kStatusWait);
  if (!status)
    return fmt::format("{}'s status did not come in time. Say it could not be checked just now.", agent->name);
  if (!*status) return fmt::format("{}'s status could not be read: {}", agent->name, status->error());
  const auto store = app_store();
  return status_text(*agent, **status, store ? load_turns(*store, id) : std::vector<AgentTurn>{});
}

std::string tool_stop_agent(std::string_view name) {
  auto agent = agent_named("stop_agent", name);
  if (!agent) return agent.error();
  const std::string id = agent->id;
  auto stopped = wait([id] { return stop_request(id); });
  if (!stopped || !*stopped)
    return fmt::format("{}'s job was not stopped: {}", agent->name, stopped ? stopped->error() : kUnreachable);
  drop_cached_agents();
  vlog::info("agents", "stopped the job of {}", text::quoted(id));
  return fmt::format("Stopped {}'s job. Nothing more is done on it and nothing is paid.", agent->name);
}

std::string tool_make_agent(std::string_view name, std::string_view brief) {
  const std::string n = text::trim(name), b = text::trim(brief);
  if (n.empty() || b.empty()) return "make_agent needs a name and a brief.";
  auto key = line::data_key();
  if (!key) return fmt::format("The agent was not made: {}", key.error());
  // Its colour follows the agents it joins; the permissions stay off until
  // the user gives them under Agents.
  auto known = cached_agents();
  nlohmann::json body{{"name", n},
                      {"mark", tint_for(known ? known->size() : 0)},
                      {"brief_blob", line::seal(*key, nlohmann::json{{"brief", b}})},
                      {"may_google", false},
                      {"may_inbox", false},
                      {"may_card", false},
                      {"may_memory", false}};
  auto made = wait([body = std::move(body)] { return make_agent_request(body); });
  if (!made || !*made) return fmt::format("The agent was not made: {}", made ? made->error() : kUnreachable);
  drop_cached_agents();
  const Agent agent = open_agent(**made, *key);
  vlog::info("agents", "made the agent {}", text::quoted(agent.id));
  return fmt::format("Made the agent {}. It is under Agents now; give it its first job with message_agent.",
                     text::quoted(agent.name));
}

std::string tool_message_agent(const storage::Storage& store, std::string_view name, std::string_view message,
                               bool confirmed_by_user, std::string_view) {
  if (text::trim(message).empty()) return "message_agent needs the agent's name and the message.";
  auto agent = agent_named("message_agent", name);
  if (!agent) return agent.error();
  if (bare_yes(message) && !confirmed_by_user)
    return "Not sent: a bare yes could place an order or a payment, and that yes is theirs to give. Ask them; set "
           "confirmed_by_user true only when they say yes themselves.";
  const std::string id = agent->id, words(message);
  auto sent = wait([id, words] { return message_request(id, words); });
  if (!sent) return fmt::format("Not sent to {}: {}", agent->name, kUnreachable);
  if (!*sent) {
    if (sent->error() == kStillWorking)
      return fmt::format("Sent to {}. Its reply is taking a while; it will show in its chat under Agents.",
                         agent->name);
    return fmt::format("Not sent to {}: {}", agent->name, sent->error());
  }
  merge_turns(store, id, **sent);
  drop_cached_agents();
  if (shell::App* app = app_handle()) (void)app->emit("agent-turns-changed", id);
  return reply_text(*agent, **sent);
}

}  // namespace agents
