// The voice tool runner: consent before consequential actions, the activity
// note, the records the conversation loop reads, and routing by name to the
// voice's own tools or the assistant's dispatcher.
#include "voice/voice_calls.h"

#include <array>
#include <cctype>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assistant/consent.h"
#include "assistant/memory_tools.h"
#include "assistant/tool_args.h"
#include "capture/screen_look.h"
#include "google/actions_cards.h"
#include "google/actions_confirm.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/quoted.h"
#include "core/text.h"
#include "memory/vector_store.h"
#include "storage/storage.h"
#include "voice/session.h"
#include "voice/spoken_refs.h"
#include "voice/voice_check.h"
#include "voice/voice_log.h"
#include "voice/voice_tools.h"

namespace agent {

using json = nlohmann::json;

Slot<LastToolResult> LAST_TOOL_RESULT;
Slot<AgentMade> LAST_AGENT_MADE;

namespace {

std::mutex g_look_mutex;
LookHooks g_look;

constexpr std::string_view kConsentSystem =
    "A voice assistant is about to take THE ACTION for a person. Decide whether the person asked for it: their "
    "CURRENT request (the last User line, read with the conversation before it) tells the assistant to do it or "
    "something that needs it (to close: \"close it\", \"hide this\", \"remove the visuals\", \"clear the screen\"; a "
    "\"sure\", \"ok\" or \"nice\" while it explains is NOT) (\"make an agent for this\", \"get an agent to file it\", "
    "\"ask my agent to...\"), or says yes to the assistant offering it (\"yes\", \"do it\", \"go ahead\", "
    "\"please\"). A request to get something done that an agent does (order, buy, book, post, check an account: "
    "\"order the protein I ordered last time\", \"open the agent and check\") asks for an agent to do it, whichever "
    "one is chosen: which agent fits is decided elsewhere (owner, 2026-11-06). A question asking for advice, an "
    "opinion or an explanation (\"what do you think is the best way\", \"how would I do it\", \"what should I do\") "
    "is NOT, even right after the assistant offered the action. Asking for a NEW agent for a job is asking to give "
    "that job to the agent just made for it, but not to an agent that existed before; naming one agent is not asking "
    "for another. Respond with JSON only: {\"allowed\": true|false}";

constexpr std::string_view kCloseRefused =
    "Not done: they did not ask to close it, so it stays. Answer what they said, and do not offer or mention closing "
    "it.";
constexpr std::string_view kRefused =
    "Not done: they did not ask for this. If they asked a question, answer it in your own words. Offer the action in "
    "one short sentence and wait for their yes.";

struct Call {
  std::string id, name;
  json args;
  std::optional<json> signature;
};

Call read_call(const json& entry) {
  Call c;
  if (!entry.is_object()) {
    c.args = json::object();
    return c;
  }
  auto text = [&](const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  c.id = text("id");
  c.name = text("name");
  auto it = entry.find("arguments");
  if (it == entry.end()) {
    c.args = json::object();
  } else if (it->is_string()) {
    // Text that is not JSON stays a string, so every argument reads missing.
    auto parsed = jsonx::parse_one(it->get_ref<const std::string&>());
    c.args = parsed ? std::move(*parsed) : *it;
  } else {
    c.args = *it;
  }
  if (auto s = entry.find("thought_signature"); s != entry.end()) c.signature = *s;
  return c;
}

size_t word_count(std::string_view text) { return text::split_white(text).size(); }

// A check whose answer is not an explicit yes refuses; one that cannot be
// had lets the call go ahead.
bool verdict_allows(const Result<std::optional<std::string>>& answer) {
  if (!answer || !*answer) return true;
  const std::string reply = text::trim(**answer);
  if (reply.empty()) return true;
  auto v = jsonx::parse_one(reply);
  if (!v || !v->is_object()) return false;
  auto it = v->find("allowed");
  return it != v->end() && it->is_boolean() && it->get<bool>();
}

// A card that e-mails guests, put to the user as a question: the same card
// asked for again after they spoke is their yes.
struct WaitingForYes {
  std::string kind;
  std::string card_text;
  int64_t asked_at_ms = 0;
};
Slot<WaitingForYes> WAITING_FOR_YES;

std::string yes_question(const actions::PendingAction& card) {
  std::string what = card.title;
  constexpr std::string_view kCalendar = "Google Calendar · ";
  if (what.starts_with(kCalendar)) what.erase(0, kCalendar.size());
  if (card.kind == "event") {
    std::vector<std::string> guests;
    for (const char* key : {"names", "attendees"}) {
      auto it = card.payload.find(key);
      if (it == card.payload.end() || !it->is_array()) continue;
      for (const auto& g : *it)
        if (g.is_string() && !text::trim(g.get<std::string>()).empty()) guests.push_back(g.get<std::string>());
      if (!guests.empty()) break;
    }
    std::string who = guests.empty() ? std::string("the guests") : guests.back();
    if (guests.size() > 1)
      who = fmt::format("{} and {}", fmt::join(guests.begin(), guests.end() - 1, ", "), guests.back());
    return fmt::format("Shall I add {} to your calendar and email the invitation to {}?", what, who);
  }
  // "Move ..." and "Cancel ..." read on after "Shall I".
  if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  return fmt::format("Shall I {} and email the guests {}?", what,
                     card.kind == "event_move" ? "the new time" : "that it is cancelled");
}

}  // namespace

void set_look_hooks(LookHooks hooks) {
  std::lock_guard lock(g_look_mutex);
  g_look = std::move(hooks);
}
LookHooks look_hooks() {
  std::lock_guard lock(g_look_mutex);
  return g_look;
}

std::string not_by_voice(std::string_view name) {
  return fmt::format("{} is not available by voice yet. Tell them plainly you cannot do that here.", name);
}

std::string_view activity_word(std::string_view name, const json& arguments) {
  struct Row {
    std::string_view word;
    std::array<std::string_view, 8> tools;
  };
  static constexpr Row kRows[] = {
      {"Reading", {"show_screen", "whats_in_front", "whats_on_screen", "mail_needing_attention"}},
      {"Checking", {"list_agents", "agent_status", "get_open_tasks", "get_situation_report"}},
      {"Updating",
       {"add_task", "rename_task", "snooze_task", "dismiss_task", "set_deadline", "settled_that", "complete_task",
        "dismiss_mail_item"}},
      {"Writing", {"write_piece", "help_me_with", "type_saved_note"}},
      {"Deleting", {"clear_typed"}},
      {"Noting", {"remember", "make_note", "take_notes", "stop_notes"}},
      {"Drawing", {"show_how_it_works", "explain_on_screen"}},
      {"Showing", {"show_coding_setup", "show_what_i_can_do"}},
      {"Searching", {"web"}},
      {"Forgetting", {"forget"}},
      {"Picturing", {"add_image"}},
      {"Sending", {"send_typed"}},
      {"Creating", {"make_agent"}},
      {"Closing", {"close_visuals"}},
      {"Delegating", {"message_agent"}},
      {"Formatting", {"format_in_place"}},
      {"Rewriting", {"replace_in_place"}},
  };
  if (name == "type_into_field") return memory_tools::flag_arg(arguments, "replace") ? "Deleting" : "Writing";
  for (const auto& row : kRows)
    for (auto tool : row.tools)
      if (!tool.empty() && tool == name) return row.word;
  if (name.find("memory") != std::string_view::npos) return "Remembering";
  return "Working";
}

std::optional<std::string> consent_action(std::string_view name, const json& arguments, int64_t mono_ns) {
  if (name == "snooze_task") return std::string("snooze a task on their list");
  if (name == "dismiss_task") return std::string("dismiss a task from their list");
  if (name == "complete_task") return std::string("mark a task on their list as done");
  if (name == "close_visuals")
    return std::string(
        "close what Nimbo drew or showed over their screen (the board, the 3D model, the picture, the references)");
  const std::string agent = json_text(arguments, "name");
  if (name == "make_agent") return fmt::format("make a new agent called {}", text::quoted(agent));
  // Stopping a job acts at once, so it rests on the user's asking like making one.
  if (name == "stop_agent") return fmt::format("stop the running job of their agent {}", text::quoted(agent));
  if (name != "message_agent") return std::nullopt;
  const std::string job = json_text(arguments, "text");
  // The agent just made for this job takes it without asking again.
  if (auto made = LAST_AGENT_MADE.get();
      made && made->name.size() == agent.size() && text::ascii_iequal(made->name, agent) &&
      (mono_ns - made->at_ns) / 1'000'000'000 <= 119)
    return std::nullopt;
  if (memory_tools::flag_arg(arguments, "confirmed_by_user")) return std::nullopt;
  if (word_count(job) < 7) return std::nullopt;
  return fmt::format("give their existing agent {} this job: {}", text::quoted(agent), text::first_chars(job, 300));
}

bool action_allowed(std::string_view action) {
  const std::string talk = recent_talk(4);
  const std::string user = fmt::format(
      "THE ACTION: {}\n\nWHAT WAS SAID (oldest first; the last User line is the current request):\n{}", action, talk);
  return verdict_allows(screen_look::action_asked(kConsentSystem, talk, user, action));
}

std::string resolve_tool(shell::App& app, const std::string& name, const json& arguments) {
  auto store = app.registry().try_state<storage::Storage>();
  if (!store) return std::string(kStillLoading);
  const ToolContext ctx{app, *store, vclock::get().now_ms()};
  for (auto group : {loop_tool, screen_tool, typing_tool, writing_tool, memory_tool})
    if (auto answer = group(ctx, name, arguments)) return std::move(*answer);
  auto vectors = app.registry().try_state<vector_store::VectorStore>();
  if (!vectors) return std::string(kStillLoading);
  actions::ProposalWatch made;
  std::string answer = memory_tools::run_tool(*store, *vectors, name, arguments, ctx.now_ms, memory_tools::Caller::Voice);
  return settle_proposal(*store, name, arguments, std::move(answer), made.last());
}

std::string settle_proposal(const storage::Storage& store, std::string_view name, const json& arguments,
                            std::string answer, const std::optional<std::string>& card_id, const CheckModel& model,
                            std::optional<std::string> conversation) {
  if (answer.size() < 8 || !answer.starts_with("PROPOSED")) return answer;
  std::string kind;
  if (name == "draft_email")
    kind = "email";
  else if (name == "create_calendar_event")
    kind = "event";
  else if (name == "change_calendar_event")
    kind = arguments.is_object() && arguments.contains("action") && arguments["action"] == "move" ? "event_move"
                                                                                                   : "event_cancel";
  else
    return answer;
  // A question left waiting is answered by the very next proposal or not at all.
  const auto waiting = WAITING_FOR_YES.take();
  // Only the card this call made is settled: another of the kind, older or
  // newer, is not what the user was heard asking for.
  const auto card = card_id ? actions::card(*card_id) : std::nullopt;
  if (!card || card->kind != kind || card->state != "proposed") return answer;
  const std::string card_text = card->title + "\n" + card->preview;
  const std::string talk = conversation ? *conversation : conversation_so_far(store, 10);
  auto checked = voice_check(talk, card_text, model);
  if (!checked) {
    (void)actions::cancel_card(card->id);
    voice_log(fmt::format("[agent] {} not done: the check could not be made ({})", name,
                          text::first_chars(checked.error(), 120)));
    return "NOT DONE: I couldn't double-check this against what they said just now, so nothing has changed. Tell "
           "them so in one short sentence, and that they can ask again in a moment.";
  }
  std::optional<std::string> question = std::move(*checked);
  // Guests are e-mailed at once and that cannot be taken back: the user says
  // yes to exactly this card first, after Nimbo asked.
  if (!question && actions::mails_guests(*card)) {
    const bool said_yes = waiting && waiting->kind == kind && waiting->card_text == card_text &&
                          heard_since(waiting->asked_at_ms + 1);
    if (!said_yes) {
      question = yes_question(*card);
      WAITING_FOR_YES.set(WaitingForYes{kind, card_text, conversation_clock()->now_ms()});
    }
  }
  if (question) {
    (void)actions::cancel_card(card->id);
    voice_log(fmt::format("[agent] {} held for a check: {}", name, vlog::content(*question)));
    return fmt::format(
        "NOT DONE YET. Ask the user exactly this, in one short sentence: {} When they confirm or correct it, "
        "call {} again with the right details. Nothing has changed.",
        *question, name);
  }
  if (auto outcome = actions::confirm_by_voice(store, card->id))
    return fmt::format(
        "{}\nTell the user in one short sentence what was done and who it went to, by name. There is no card "
        "and no button; never mention one.",
        *outcome);
  return answer;
}

void handle_function_call(shell::App& app, std::vector<json> entries, std::shared_ptr<ToolFeed> events) {
  const auto& clock = vclock::get();
  // The tools answer in this conversation, whose spoken lines are the
  // user's own requests.
  std::optional<consent::AnsweringChat> chat;
  if (auto session = current_session_id()) chat.emplace(*session);
  for (const auto& entry : entries) {
    Call c = read_call(entry);
    voice_log(fmt::format("[agent] tool call: {}", c.name));
    const int64_t started = clock.mono_ns();
    std::string result;
    bool refused = false;
    if (auto action = consent_action(c.name, c.args, started); action && !action_allowed(*action)) {
      voice_log(fmt::format("[agent] {} not done: they did not ask for it", c.name));
      result = std::string(c.name == "close_visuals" ? kCloseRefused : kRefused);
      refused = true;
    }
    if (!refused) {
      emit_activity(app, activity_word(c.name, c.args));
      (void)events->send(ToolEvent{false, c.id, c.name, c.args, {}, c.signature});
      try {
        result = resolve_tool(app, c.name, c.args);
      } catch (const std::exception& e) {
        // A tool that throws is a bug; the conversation still gets an answer.
        vlog::info("agent", "tool {} failed: {}", c.name, e.what());
        result = fmt::format("{} did not work just now. Say so in a few words.", c.name);
      }
      if (c.name == "whats_in_front")
        if (auto hook = look_hooks().explanation_note)
          if (auto note = hook()) result = fmt::format("Also over their screen, Nimbo's own: {}.\n{}", *note, result);
    }
    voice_log(fmt::format("[agent] tool {} answered in {} ms", c.name, (clock.mono_ns() - started) / 1'000'000));
    emit_activity(app, SCREEN_READING.load(std::memory_order_acquire) ? "Reading" : "");
    if (c.name == "make_agent" && result.size() >= 14 && result.starts_with("Made the agent"))
      LAST_AGENT_MADE.set(AgentMade{json_text(c.args, "name"), clock.mono_ns()});
    LAST_TOOL_RESULT.set(LastToolResult{c.name, text::first_chars(result, 300)});
    // A failed send means the conversation ended; the other calls still run.
    (void)events->send(ToolEvent{true, c.id, c.name, json(), std::move(result), std::move(c.signature)});
  }
}

}  // namespace agent
