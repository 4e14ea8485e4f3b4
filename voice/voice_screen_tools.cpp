// The voice tools over the screen: what is in front of the user, what Nimbo
// put over it, explaining, drawing, closing Nimbo's visuals and opening a
// part of the app. Look mode, when the user circles with its hotkey, goes
// first.
#include <algorithm>

#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "capture/screen_look.h"
#include "capture/text.h"
#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/storage.h"
#include "voice/conversation_memory.h"
#include "voice/live_loop.h"
#include "voice/session.h"
#include "voice/spoken_refs.h"
#include "voice/tool_helpers.h"
#include "voice/voice_calls.h"
#include "voice/voice_check.h"
#include "voice/voice_log.h"
#include "voice/voice_tools.h"
#include "voice/work_threads.h"

namespace agent {

using json = nlohmann::json;

namespace {

constexpr int64_t kReadingFreshMs = 120'000;

}  // namespace

std::optional<std::string> look_redirect(std::string_view tool) {
  const auto look = look_hooks();
  if (look.area_circled && look.area_circled()) {
    voice_log(fmt::format("[agent] {} redirected: an area is circled", tool));
    return std::string(
        "They circled an area with the hotkey; the explanation is being worked out and will be drawn and spoken on "
        "its own. Say only a few words that you are looking. Do not describe the screen yourself or make a card.");
  }
  if (look.hotkey_held && look.hotkey_held()) {
    if (look.answer_on_release) look.answer_on_release();
    voice_log(fmt::format("[agent] {} waits: the key is held, nothing circled yet", tool));
    return std::string(
        "They are holding the hotkey and have not circled anything yet. Say nothing: when they let go you are told "
        "to answer this directly, or it is explained from what they circle.");
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> explanation() {
  auto note = look_hooks().explanation_note;
  return note ? note() : std::nullopt;
}

std::string whats_on_screen(const ToolContext& ctx) {
  const auto line = explanation();
  const std::string note = line ? over_screen_note(*line) : std::string();
  const auto card = card_on_screen(ctx.now_ms);
  std::string first = card ? fmt::format("{}Nimbo's card on screen now:\n{}", note, *card)
                           : !note.empty() ? note
                                           : std::string("Nothing of Nimbo's is on screen right now.");
  return first + notepad_pieces(ctx.store, ctx.now_ms);
}

std::string messages_of_front_app(const ToolContext& ctx) {
  std::optional<std::string> app;
  if (auto desk = screen_look::desk(); desk && desk->ax) app = capture::frontmost_app_name(*desk->ax);
  if (!app || text::trim(*app).empty()) return "Could not tell which app is in front.";
  auto messages = storage::recent_messages(ctx.store, *app, 12);
  if (messages.empty()) return fmt::format("{} is in front; Nimbo has read no messages there.", *app);
  std::reverse(messages.begin(), messages.end());
  std::string out = fmt::format("{} is in front. The last messages read there, oldest first:\n", *app);
  for (const auto& m : messages) out += fmt::format("- [{}] {}: {}\n", m.title, m.sender.value_or("them"), m.text);
  return out;
}

std::string whats_in_front(const ToolContext& ctx) {
  if (SCREEN_READING.load(std::memory_order_acquire))
    return "Their screen is already being read; it arrives in a moment as their next message. Do not call this "
           "again: wait for it.";
  const auto front = screen_look::window_of_app();
  const auto reading = LAST_READING.get();
  if (front && reading && ctx.now_ms - reading->taken_at_ms < kReadingFreshMs && front->owner_name == reading->app) {
    const auto pending = PENDING_REQUEST.take();
    const std::string asked = pending ? asked_note(*pending) : std::string();
    const std::string title = reading->window.empty() ? std::string() : fmt::format(", \"{}\"", reading->window);
    const std::string typed = TYPED_SINCE_READING.load(std::memory_order_acquire)
                                  ? " You have typed into it since this reading, so its boxes hold more now; the "
                                    "typing tools check the boxes themselves."
                                  : "";
    return fmt::format(
        "Their screen, read {} s ago, in {}{}. This IS the reading: do not call whats_in_front again.{}{} Type into "
        "{} only if they asked you to write something there.\n{}",
        std::max<int64_t>(0, ctx.now_ms - reading->taken_at_ms) / 1000, reading->app, title, typed, asked,
        reading->app, reading->text);
  }
  if (!front) return messages_of_front_app(ctx);
  KEEP_AWAKE.fetch_add(1);
  SCREEN_READING.store(true, std::memory_order_release);
  TYPED_SINCE_READING.store(false, std::memory_order_release);
  const auto turns = user_turns(ctx.store);
  const auto question = turns.empty() ? last_heard_or(std::nullopt) : std::optional<std::string>(turns.back());
  start_screen_reading(app_hands(ctx.app), question.value_or(""));
  return "Looking at their screen now: the reading comes in as their next message in a few seconds. Tell them in a "
         "few words that you are looking, then wait for it; do not call any other tool for the screen meanwhile.";
}

std::string show_how_it_works(const ToolContext& ctx, const json& args) {
  if (auto refused = screen_look::check_draw(recent_user_words(ctx.store, 6)); !refused) {
    voice_log(fmt::format("[agent] show_how_it_works refused: not asked to be shown: {}",
                          vlog::content(refused.error())));
    return fmt::format("Not drawn: {}", refused.error());
  }
  auto draw = look_hooks().show_how_it_works;
  if (!draw) return not_by_voice("show_how_it_works");
  return draw(ctx.app, json_text(args, "question"));
}

void hide_sticky(shell::App& app) {
  if (app.on_main_thread()) {
    (void)app.hide_window("sticky");
    return;
  }
  (void)app.post_main([&app] { (void)app.hide_window("sticky"); });
}

std::string close_visuals(const ToolContext& ctx) {
  const bool drawing = explanation().has_value();
  const bool card = card_on_screen(ctx.now_ms).has_value() ||
                    (ctx.app.has_window("sticky") && window_shown(WindowHandle{&ctx.app, "sticky"}));
  if (auto leave = look_hooks().leave) leave(ctx.app);
  if (ctx.app.has_window("sticky")) hide_sticky(ctx.app);
  CARD_ON_SCREEN.set(std::nullopt);
  voice_log(fmt::format("[agent] closed Nimbo's visuals (drawing {}, card {})", drawing, card));
  if (!drawing && !card)
    return "Nothing of Nimbo's was open; anything left is another app's window. Say so plainly and ask which window "
           "they mean.";
  return "Closed: nothing of Nimbo's is over their screen now. Say so in a few words.";
}

std::string show_screen(const ToolContext& ctx, const json& args) {
  const std::string screen = json_text(args, "screen");
  auto view = view_for_screen(screen);
  if (!view)
    return "There is no such screen. Use today, open_loops, meetings, memory, episodic_memory, notepad or settings.";
  auto open = memory_tools::command_hooks().open_main_view;
  if (!open) return not_by_voice("show_screen");
  open(ctx.app, *view);
  return fmt::format("The app now shows {}. Describe it in a sentence or two.", screen);
}

}  // namespace

std::string asked_note(std::string_view question) {
  return fmt::format(
      " What they asked: \u201c{}\u201d. Do that now: answer a question out loud; if they asked you to draft or type "
      "something, call type_into_field with it.",
      question);
}

std::optional<std::string> screen_tool(const ToolContext& ctx, std::string_view name, const json& args) {
  if (name == "whats_on_screen" || name == "whats_in_front") {
    if (auto redirected = look_redirect(name)) return redirected;
    return name == "whats_on_screen" ? whats_on_screen(ctx) : whats_in_front(ctx);
  }
  if (name == "explain_on_screen") {
    auto answer = look_hooks().answer_look;
    if (!answer) return not_by_voice(name);
    return answer(ctx.app, json_text(args, "question"));
  }
  if (name == "show_how_it_works") return show_how_it_works(ctx, args);
  if (name == "close_visuals") return close_visuals(ctx);
  if (name == "show_screen") return show_screen(ctx, args);
  return std::nullopt;
}

}  // namespace agent
