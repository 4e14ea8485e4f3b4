// look_at_screen, type_into_app and type_saved_note: what is asked of the
// screen reader and the typing, the model checks around them, and the
// sentences the model reads back.
#include "assistant/screen_tools.h"

#include <fmt/format.h>

#include "assistant/consent.h"
#include "assistant/tool_args.h"
#include "core/clock.h"
#include "core/quoted.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/conversations/conversations.h"
#include "storage/writing/writing.h"
#include "writing/your_voice.h"

namespace memory_tools {
namespace {

using json = nlohmann::json;

constexpr size_t kRewriteMaxChars = 600;

// The `app` argument as sent, or none when missing or not a string.
std::optional<std::string> app_arg(const json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("app");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

screen_look::TypingTarget box_choice(const json& args) {
  screen_look::TypingTarget choice;
  if (std::string field = trimmed_arg(args, "field"); !field.empty()) choice.box = std::move(field);
  choice.allow_filled = flag_arg(args, "add_after");
  return choice;
}

your_voice::WritingContext writing_target(const storage::Storage& store, std::string_view app,
                                          std::string_view thread) {
  const std::string app_name = text::trim(app);
  const std::string name = text::trim(thread);
  if (!name.empty() && storage::known_thread(store, app_name, name)) return agent::channel_for(app_name, name);
  const int64_t now = vclock::get().now_ms();
  auto opened = your_voice::last_opened_thread(store, app_name, now - your_voice::kOpenedThreadMs);
  return agent::channel_for(app_name, opened.value_or(""));
}

std::string request_line() {
  std::string said;
  if (auto chat = openai::current_chat())
    if (auto turn = consent::latest_user_turn(*chat)) said = turn->text;
  return fmt::format("User: {}", said);
}

bool offered_to_rewrite(std::string_view text, bool as_is, const screen_look::TypingTarget& choice) {
  return !as_is && !choice.box && text::char_count(text) <= kRewriteMaxChars &&
         text.find("\n\n") == std::string_view::npos;
}

std::string look_at_screen() {
  auto seen = screen_look::read_window_picture();
  if (!seen) return fmt::format("Could not look: {}", seen.error());
  const std::string title = seen->window.title.empty() ? "" : ", " + text::quoted(seen->window.title);
  return fmt::format("ON THEIR SCREEN NOW ({}{}):\n{}", seen->window.owner_name, title, seen->text);
}

ToType prepare_typing(const storage::Storage& store, const your_voice::WritingContext& target, std::string_view talk,
                      std::string_view text, bool as_is, const screen_look::TypingTarget& choice) {
  ToType out{{std::string(text), std::nullopt, std::nullopt}, offered_to_rewrite(text, as_is, choice)};
  if (out.rewritten) out.text = your_voice::rewrite(store, target, talk, text);
  return out;
}

std::expected<std::string, screen_look::TypeOutcome> type_prepared(
    const storage::Storage& store, std::string_view channel, const your_voice::WritingContext& target,
    const std::optional<std::string>& app, const ToType& prepared, std::string_view as_said, const json& args) {
  auto typed = screen_look::pick_boxes(app, prepared.text.text, screen_look::mention_arg(args), box_choice(args));
  if (!typed) return std::unexpected(typed.error());
  if (prepared.rewritten)
    your_voice::record_draft(store, channel, target.app, target.thread, prepared.text.text, prepared.text.after,
                             as_said, prepared.text.before);
  return screen_look::box_label(*typed, text::split_white(prepared.text.text).size());
}

std::string send_if_asked(std::string report, std::string_view talk, bool send) {
  if (!send) return report;
  // Sending cannot be undone: only a send check that allowed it lets the
  // draft out of the box.
  if (auto allowed = screen_look::check_send(talk); !allowed)
    return fmt::format("{} Not sent: {}", report, allowed.error());
  auto sent = screen_look::send_draft(false);
  if (!sent) return fmt::format("{} Not sent: {}", report, sent.error());
  return fmt::format("Typed and sent. {}", *sent);
}

std::string type_into_app(const storage::Storage& store, const json& args) {
  const std::string text = text_arg(args, "text");
  const std::optional<std::string> app = app_arg(args);
  const std::string talk = request_line();
  if (auto typing = screen_look::check_typing(talk, text, app.value_or("the app they were in")); !typing)
    return fmt::format("Not typed: {}", typing.error());

  const your_voice::WritingContext target = writing_target(store, app.value_or(""), "");
  const ToType prepared = prepare_typing(store, target, talk, text, flag_arg(args, "as_is"), box_choice(args));
  auto typed = type_prepared(store, "ask", target, app, prepared, text, args);
  if (!typed) return fmt::format("Not typed: {}", screen_look::typing_outcome_text(typed.error()));
  return send_if_asked(std::move(*typed), talk, flag_arg(args, "send"));
}

std::string type_saved_note(const storage::Storage& store, const json& args) {
  return screen_look::type_saved_note(store, text_arg(args, "note"), request_line(), app_arg(args), box_choice(args));
}

}  // namespace memory_tools
