// The voice tools that type into the user's other apps and take text out
// again. Each change is put to a check of the user's own words first, and
// Nimbo's own reading of the screen is never typed back into an app.
#include <fmt/format.h>

#include "assistant/screen_tools.h"
#include "assistant/tool_args.h"
#include "capture/screen_look.h"
#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/storage.h"
#include "voice/conversation_memory.h"
#include "voice/session.h"
#include "voice/spoken_refs.h"
#include "voice/tool_helpers.h"
#include "voice/voice_log.h"
#include "voice/voice_tools.h"
#include "voice/work_threads.h"

namespace agent {

using json = nlohmann::json;
using memory_tools::flag_arg;

namespace {

constexpr size_t kTalkTurns = 8;
constexpr size_t kCopyMinChars = 150;
void typed_since() { TYPED_SINCE_READING.store(true, std::memory_order_release); }

void wait_real(int64_t ms) { screen_look::pause_ms(ms); }

std::string emptying(const ToolContext& ctx, const std::string& talk) {
  if (auto asked = screen_look::check_clear(talk); !asked) {
    voice_log(fmt::format("[agent] type_into_field refused: not asked to remove: {}", vlog::content(asked.error())));
    return fmt::format("Not removed: {}", asked.error());
  }
  typed_since();
  auto emptied = screen_look::empty_box(ctx.store, box_app(ctx.now_ms));
  return emptied ? *emptied : fmt::format("Not removed: {}", emptied.error());
}

std::string type_into_field(const ToolContext& ctx, const json& args) {
  const std::string text = json_text(args, "text");
  const bool replace = flag_arg(args, "replace");
  if (text.empty() && !replace)
    return "Nothing to type. To remove what is in the box, call again with replace true and no text.";
  const std::string talk = recent_user_words(ctx.store, kTalkTurns);
  if (text.empty()) return emptying(ctx, talk);

  if (text::char_count(text) > kCopyMinChars)
    if (auto reading = LAST_READING.get(); reading && screen_look::copies_reading(reading->text, text)) {
      voice_log("[agent] type_into_field refused: the text is Nimbo's screen reading");
      return "Not typed: that text is your own reading of their screen, which is never typed into their apps. Type "
             "only what they asked you to write, in your own words.";
    }
  await_screen_reading(wait_real);
  const std::optional<std::string> app = box_app(vclock::get().now_ms());
  if (auto asked = screen_look::check_typing(talk, text, app.value_or("the app in front")); !asked) {
    voice_log(fmt::format("[agent] type_into_field refused: not asked: {}", vlog::content(asked.error())));
    return fmt::format("Not typed: {}", asked.error());
  }

  const auto reading = LAST_READING.get();
  const auto target = memory_tools::writing_target(ctx.store, app.value_or(""), reading ? reading->window : "");
  const auto prepared =
      memory_tools::prepare_typing(ctx.store, target, talk, text, flag_arg(args, "as_is"), memory_tools::box_choice(args));
  typed_since();
  std::optional<std::string> old_text;
  if (replace) {
    auto emptied = screen_look::empty_box_kept(ctx.store, app);
    if (!emptied) {
      voice_log(fmt::format("[agent] type_into_field: the box was not emptied: {}", emptied.error()));
      return fmt::format("Not typed: {}", emptied.error());
    }
    old_text = std::move(emptied->copy);
    emit_activity(ctx.app, "Writing");
  }
  auto typed = memory_tools::type_prepared(ctx.store, "talk", target, app, prepared, text, args);
  if (!typed) {
    const bool put_back = old_text && screen_look::restore_box(app, *old_text);
    return fmt::format("Not typed: {}{}", screen_look::typing_outcome_text(typed.error()),
                       put_back ? " Their earlier text was put back as it was." : "");
  }
  return memory_tools::send_if_asked(std::move(*typed), talk, flag_arg(args, "send"));
}

std::string send_typed(const ToolContext& ctx, const json& args) {
  typed_since();
  if (auto asked = screen_look::check_send(recent_user_words(ctx.store, kTalkTurns)); !asked) {
    voice_log(fmt::format("[agent] send_typed refused: not asked: {}", vlog::content(asked.error())));
    return fmt::format("Not sent: {}", asked.error());
  }
  auto sent = screen_look::send_draft(flag_arg(args, "as_is"));
  return sent ? *sent : fmt::format("Not sent: {}", sent.error());
}

std::string clear_typed() {
  typed_since();
  auto cleared = screen_look::clear_draft();
  return cleared ? *cleared : fmt::format("Not cleared: {}", cleared.error());
}

std::string the_question(const ToolContext& ctx) {
  const auto turns = user_turns(ctx.store);
  return turns.empty() ? last_heard_or(std::nullopt).value_or("") : turns.back();
}

// Puts the waiting version in, once the user's words ask for it.
std::string replace_checked(const ToolContext& ctx, std::string_view tool, std::string_view what) {
  const auto app = box_app(ctx.now_ms);
  if (auto asked = screen_look::check_typing(recent_user_words(ctx.store, kTalkTurns), what,
                                             app.value_or("the app in front"));
      !asked) {
    voice_log(fmt::format("[agent] {} refused: not asked: {}", tool, vlog::content(asked.error())));
    return fmt::format("Not replaced: {}", asked.error());
  }
  typed_since();
  auto replaced = screen_look::replace_article(ctx.store);
  return replaced ? *replaced : fmt::format("Not replaced: {}", replaced.error());
}

std::string format_in_place(const ToolContext& ctx, const json& args) {
  if (!flag_arg(args, "confirmed")) return screen_look::prepare_format(ctx.app, the_question(ctx), box_app(ctx.now_ms));
  return replace_checked(ctx, "format_in_place", "[the formatted version of their article, in place of the article]");
}

std::string replace_in_place(const ToolContext& ctx, const json& args) {
  if (const std::string text = json_text(args, "text"); !text.empty()) {
    const auto app = box_app(ctx.now_ms);
    (void)screen_look::replace_article_question(ctx.store, app.value_or(""), std::nullopt, text);
  }
  if (!flag_arg(args, "confirmed")) {
    if (auto question = screen_look::pending_format_question())
      return fmt::format(
          "The new version is ready. Ask them exactly this: \"{}\" Call replace_in_place with confirmed true only "
          "after they say yes.",
          *question);
    return "Nothing is waiting to go in. Pass the new version as text.";
  }
  return replace_checked(ctx, "replace_in_place", "[the new version, in place of what is in the box]");
}

std::string add_image(const ToolContext& ctx, const json& args) {
  const std::string description = json_text(args, "description");
  if (description.empty()) return "Describe the picture first.";
  if (auto asked = screen_look::check_picture(recent_user_words(ctx.store, kTalkTurns)); !asked) {
    voice_log(fmt::format("[agent] add_image refused: not asked: {}", vlog::content(asked.error())));
    return fmt::format("Not added: {}", asked.error());
  }
  typed_since();
  const std::string kind = json_text(args, "kind");
  screen_look::add_image(box_app(ctx.now_ms), description, kind, json_text(args, "search"));
  if (kind == "photo")
    return "Finding a fitting photo now; it goes in at the cursor in a few seconds, and you'll be told. Tell them in "
           "a few words to leave the cursor where it should go.";
  return "Making the picture in Quillet's house style; it goes in at the cursor in about half a minute, and you'll "
         "be told. Tell them in a few words to leave the cursor where it should go.";
}

std::string type_saved_note(const ToolContext& ctx, const json& args) {
  typed_since();
  std::string result =
      screen_look::type_saved_note(ctx.store, json_text(args, "note"), recent_user_words(ctx.store, kTalkTurns),
                                   box_app(ctx.now_ms), memory_tools::box_choice(args));
  voice_log(fmt::format("[agent] type_saved_note: {}", vlog::content(text::first_chars(result, 160))));
  return result;
}

}  // namespace

std::optional<std::string> box_app(int64_t now_ms) { return fresh(LAST_READING_APP.get(), now_ms, 600); }

std::optional<std::string> typing_tool(const ToolContext& ctx, std::string_view name, const json& args) {
  if (name == "type_into_field") return type_into_field(ctx, args);
  if (name == "send_typed") return send_typed(ctx, args);
  if (name == "clear_typed") return clear_typed();
  if (name == "format_in_place") return format_in_place(ctx, args);
  if (name == "replace_in_place") return replace_in_place(ctx, args);
  if (name == "add_image") return add_image(ctx, args);
  if (name == "type_saved_note") return type_saved_note(ctx, args);
  return std::nullopt;
}

}  // namespace agent
