// memory_tools::run_tool: one tool call by its exact name, answered with
// one text for the model. Who called decides what may change things.
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "agents/coding_setup.h"
#include "agents/tools.h"
#include "assistant/consent.h"
#include "assistant/google_tools.h"
#include "assistant/memory_reading.h"
#include "assistant/memory_tools.h"
#include "assistant/posts_tools.h"
#include "assistant/screen_tools.h"
#include "assistant/tool_args.h"
#include "assistant/tool_handlers.h"
#include "core/clock.h"
#include "core/text.h"
#include "google/actions.h"
#include "google/actions_cards.h"
#include "meetings/assist.h"
#include "models/openai.h"
#include "storage/sessions/sessions.h"

namespace memory_tools {
namespace {

std::atomic<shell::App*> g_app{nullptr};

struct Hooks {
  std::mutex mutex;
  CommandHooks hooks;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}
CommandHooks current_hooks() {
  std::lock_guard lock(hooks().mutex);
  return hooks().hooks;
}

std::string create_document(const json& args) {
  if (auto refusal = actions::google_ready("drive")) return *refusal;
  const std::string title = trimmed_arg(args, "title");
  const std::string content = trimmed_arg(args, "content");
  if (title.empty() || content.empty()) return "create_document needs a title and content.";
  auto card = actions::propose("doc", fmt::format("Google Doc · {}", title), content,
                               nlohmann::ordered_json{{"title", title}, {"content", content}});
  return actions::proposed_reply(card);
}

// The typed request must itself ask for the agent action; the model's own
// "yes" never counts.
std::string agent_action(std::string_view tool, std::string_view action, int64_t now, Caller caller,
                         const std::function<std::string(bool allowed)>& run) {
  bool allowed = false;
  if (caller == Caller::Ask) {
    auto chat = openai::current_chat();
    if (!chat || !consent::allowed(*chat, tool, action, now)) return std::string(consent::kRefusal);
    allowed = true;
  }
  return run(allowed);
}

std::vector<consent::UserTurn> users_words(Caller caller) {
  if (caller != Caller::Ask && caller != Caller::Voice) return {};
  auto chat = openai::current_chat();
  if (!chat) return {};
  return consent::user_turns(*chat);
}

}  // namespace

std::string not_available(std::string_view tool) {
  return fmt::format("{} is not available in this build yet; answer from what you have.", tool);
}

std::string show_coding_setup() {
  shell::App* app = app_handle();
  if (!app) return "Could not open the coding steps just now. Say they are under Agents, Connect apps, Coding.";
  if (!coding_setup::open_setup(*app, "You asked about coding agents.")) return not_available("show_coding_setup");
  return "The steps to connect a coding tool are on their screen now: on this computer or in the cloud, which tool, "
         "which folders or repositories, and what it may and may not do. Say in one short sentence that it is open "
         "and nothing is connected until they finish; do not list the steps.";
}

std::string show_what_i_can_do() {
  shell::App* app = app_handle();
  if (!app) return "Could not open the tour just now. Say in two or three short lines what Quillet does instead.";
  auto tour = current_hooks().show_feature_tour;
  if (!tour) return not_available("show_what_i_can_do");
  return tour(*app);
}

bool read_only_tool(std::string_view name) { return std::ranges::find(READ_ONLY_TOOLS, name) != READ_ONLY_TOOLS.end(); }

void remember_app(shell::App& app) {
  shell::App* expected = nullptr;
  g_app.compare_exchange_strong(expected, &app);
}
shell::App* app_handle() { return g_app.load(); }

void set_command_hooks(CommandHooks h) {
  std::lock_guard lock(hooks().mutex);
  hooks().hooks = std::move(h);
}
CommandHooks command_hooks() { return current_hooks(); }

std::string search_web(const json& args) {
  const std::string query = trimmed_arg(args, "query");
  if (query.empty()) return "Say what to search for.";
  auto answer = meeting_assist::search_web(query, 60);
  if (!answer) return "The web search did not go through. Answer from what you have, and say the web could not be checked.";
  return *answer;
}

std::string run_tool(const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view name,
                     const json& args, int64_t now, Caller caller) {
  // Callers that read on behalf of something other than the user's own
  // request (outside mail, another app) may only read.
  if ((caller == Caller::Relay || caller == Caller::Research || caller == Caller::GmailSearch) &&
      !read_only_tool(name))
    return fmt::format("{} is not available here: only the user's own request may change things.", name);

  if (name == "search_memory") return search_memory(store, vectors, args, now, current_hooks().hit_block);
  if (name == "lookup_person") return lookup_person(store, args);
  if (name == "how_they_work") return how_they_work(store, args, now);
  if (name == "recent_activity") return recent_activity(store, args, now);
  if (name == "recent_notes") return recent_notes(store, args, now);
  if (name == "open_loops") return open_loops(store);
  if (name == "correct_memory") return correct_memory(store, args, users_words(caller));
  if (name == "related_memories") return related_memories(store, trimmed_arg(args, "about"), now, true);
  if (name == "more_tools") return open_tool_group(store, args);
  if (name == "search_web") return search_web(args);
  if (name == "nimbo_speed") return speed::report(store, now);
  if (name == "show_coding_setup") return show_coding_setup();
  if (name == "show_what_i_can_do") return show_what_i_can_do();
  if (name == "create_document") return create_document(args);
  if (name == "create_presentation") return actions::propose_presentation(args);
  if (name == "revise_presentation") return actions::propose_deck_update(store, args);
  if (name == "create_spreadsheet") return actions::propose_spreadsheet(args);
  if (name == "create_calendar_event") return actions::propose_calendar_event(store, args);
  if (name == "change_calendar_event") return actions::propose_calendar_change(store, args, now);
  if (name == "draft_email") return actions::propose_email(store, args);
  if (name == "search_x_posts") return search_x_posts(store, args);
  if (name == "studio_skill") return studio_skill(store, args);
  if (name == "draft_x_post") return draft_x_post(store, vectors, args, now);
  if (name == "list_agents") return agents::tool_list_agents();
  if (name == "agent_status") return agents::tool_agent_status(text_arg(args, "name"));
  if (name == "stop_agent") {
    const std::string agent = text_arg(args, "name");
    const std::string action = fmt::format("stop the running job of their agent {}", text::quoted(text::trim(agent)));
    return agent_action(name, action, now, caller, [&](bool) { return agents::tool_stop_agent(agent); });
  }
  if (name == "make_agent") {
    const std::string agent = text_arg(args, "name");
    const std::string action = fmt::format("make a new agent called {}", text::quoted(text::trim(agent)));
    return agent_action(name, action, now, caller,
                        [&](bool) { return agents::tool_make_agent(agent, text_arg(args, "brief")); });
  }
  if (name == "message_agent") {
    const std::string agent = text_arg(args, "name");
    const std::string message = text_arg(args, "text");
    const std::string action = fmt::format("give their existing agent {} this job: {}", text::quoted(text::trim(agent)),
                                           text::first_chars(text::trim(message), 300));
    return agent_action(name, action, now, caller, [&](bool allowed) {
      // A typed yes passes only with a check that found the user's own yes.
      const bool confirmed = flag_arg(args, "confirmed_by_user") && (caller != Caller::Ask || allowed);
      return agents::tool_message_agent(store, agent, message, confirmed, "");
    });
  }
  if (name == "mail") return mail(store, args, now);
  if (name == "calendar") return calendar(store, args, now);
  if (name == "contacts") return contacts(store, args);
  if (name == "documents") return documents(store, args);
  if (name == "look_at_screen") return look_at_screen();
  if (name == "type_into_app") return type_into_app(store, args);
  if (name == "type_saved_note") return type_saved_note(store, args);
  return fmt::format("No tool called {}.", name);
}

}  // namespace memory_tools
