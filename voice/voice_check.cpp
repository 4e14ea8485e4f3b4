// The action check of voice tools, their small result texts and the
// window query the tools ask the shell.
#include "voice/voice_check.h"

#include <chrono>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "core/app.h"
#include "core/json.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/sessions/sessions.h"
#include "voice/conversation_memory.h"
#include "voice/session.h"

namespace agent {

using json = nlohmann::json;

namespace {

constexpr std::string_view kCheckSystem =
    "A person is talking to their assistant, Nimbo, by voice, and speech recognition mishears words. Nimbo is about "
    "to carry out the ACTION below on their calendar or mail. Read the conversation and decide whether the action is "
    "exactly what they asked for. Ask first when any detail was guessed, misheard or never said: a person who does "
    "not fit (\"with you\" or \"with Nimbo\" where a name was meant, a name the conversation never settled), a day or "
    "time they did not give, a title or topic they did not say, which event when several could be meant, or a "
    "request that reads garbled. Do not ask when the conversation already settles it, including a question Nimbo "
    "asked and they answered (\"yes\", a name, a time). Respond with JSON only: {\"ok\": true} or {\"ok\": false, "
    "\"ask\": \"<one short question that settles it, saying what Nimbo would do>\"}";

}  // namespace

std::string conversation_so_far(const storage::Storage& store, size_t n) {
  std::string out;
  if (auto id = current_session_id(); id && !id->empty()) {
    std::vector<storage::SessionTurn> turns;
    try {
      turns = storage::get_session_turns(store, *id);
    } catch (const std::exception&) {
    }
    size_t from = turns.size() > n ? turns.size() - n : 0;
    for (size_t i = from; i < turns.size(); ++i)
      if (auto line = turn_line(turns[i])) out += (out.empty() ? "" : "\n") + *line;
  }
  if (text::trim(out).empty()) return recent_talk(n);
  return out;
}

Result<std::optional<std::string>> voice_check(std::string_view conversation, std::string_view action,
                                               const CheckModel& model) {
  // With nothing said there is nothing to check the action against.
  if (text::trim(conversation).empty()) return fail("there is no conversation to check it against");
  std::string user = fmt::format("CONVERSATION (oldest first):\n{}\n\nACTION:\n{}", conversation, action);
  auto reply = model ? model(kCheckSystem, user) : openai::generate_json(kCheckSystem, user, "voice_check");
  if (!reply) return fail("{}", reply.error());
  auto j = jsonx::braced_object(*reply);
  if (!j || !j->is_object() || !j->contains("ok") || !j->at("ok").is_boolean())
    return fail("its answer could not be read");
  if (j->at("ok").get<bool>()) return std::optional<std::string>();
  std::string ask = text::trim(json_str_field(*j, "ask"));
  // A "no" without its question still does not let the action through.
  if (ask.empty()) return fail("it said no without a question");
  return std::optional<std::string>(std::move(ask));
}

std::string could_not_start_notes(std::string_view error) { return fmt::format("Could not start notes: {}", error); }

std::string over_screen_note(std::string_view text) { return fmt::format("Over their screen now: {}.\n", text); }

bool window_shown(WindowHandle window) {
  if (!window.app) return false;
  shell::App& app = *window.app;
  // Windows belong to the main thread; a caller already there asks at once.
  if (app.on_main_thread()) return app.window_visible(window.label);
  auto answer = std::make_shared<std::promise<bool>>();
  auto reply = answer->get_future();
  if (!app.post_main([&app, label = std::move(window.label), answer] { answer->set_value(app.window_visible(label)); }))
    return false;
  if (reply.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return false;
  return reply.get();
}

std::string json_str_field(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace agent
