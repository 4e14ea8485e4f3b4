// The voice tools over memory, mail, meeting notes, the user's agents and
// two app screens: remembering and (only by a review on screen) forgetting,
// the mail that needs attention, starting and stopping notes, and the
// situation report.
#include <fmt/format.h>

#include "agents/tools.h"
#include "assistant/memory_tools.h"
#include "assistant/tool_args.h"
#include "core/app.h"
#include "core/log.h"
#include "core/quoted.h"
#include "meetings/meeting_audio.h"
#include "memory/profile.h"
#include "storage/instructions/instructions.h"
#include "storage/mail/mail.h"
#include "storage/storage.h"
#include "voice/spoken_refs.h"
#include "voice/tool_helpers.h"
#include "voice/voice_check.h"
#include "voice/voice_log.h"
#include "voice/voice_tools.h"

namespace agent {

using json = nlohmann::json;

namespace {

// The raw string, untrimmed; empty when missing or not a string.
std::string raw_arg(const json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string remember(const ToolContext& ctx, const json& args) {
  const std::string text = json_text(args, "text");
  if (text.empty()) return "remember needs the text.";
  const std::string given = json_text(args, "kind");
  const std::string kind = given == "ignore" ? "ignore" : given == "pay_attention" ? "emphasize" : "about_me";
  storage::add_instruction(ctx.store, kind, text);
  voice_log(fmt::format("[agent] remembered ({}): {}", kind, vlog::content(text)));
  if (kind == "about_me") {
    // The profile text is rebuilt so that it holds the new fact.
    ctx.store.set_string_setting("profile_generated_at", "0");
    profile::queue_refresh(ctx.app);
  }
  return fmt::format("Remembered: {}.", text::quoted(text));
}

std::string forget(const ToolContext& ctx, const json& args) {
  const std::string what = json_text(args, "what");
  if (what.empty()) return "forget needs a name.";
  auto target = forget_target(ctx.store, what);
  if (!target)
    return fmt::format(
        "Nimbo has nothing in memory called {} -- no person, project, thing or workstream by that name. Ask them to "
        "say it differently.",
        text::quoted(what));
  // Nothing is deleted here: the review on screen asks the user.
  (void)ctx.app.emit_ordered("forget-request", {{"kind", target->kind}, {"id", target->id}, {"title", target->name}});
  if (auto show = memory_tools::command_hooks().show_main_window) show(ctx.app);
  return fmt::format(
      "A review for {} ({}) is on screen listing everything that would be removed. Nothing is forgotten until the "
      "user confirms it there. Tell them to look at the screen; do not describe the list.",
      text::quoted(target->name), target->kind);
}

std::string mail_needing_attention(const ToolContext& ctx) {
  auto items = storage::list_mail_items(ctx.store, {"pending", "seen", "kept", "remind_pending"});
  if (!items) return fmt::format("The mail items could not be read: {}", items.error());
  if (items->empty()) return "Nothing in mail needs attention right now.";
  std::string out;
  for (size_t i = 0; i < items->size() && i < 12; ++i) {
    const auto& m = (*items)[i];
    out += fmt::format("{}- [{}] ({}) {} -- from {}", i ? "\n" : "", m.id, m.category, m.summary, m.sender);
  }
  return out;
}

std::string dismiss_mail_item(const ToolContext& ctx, const json& args) {
  const std::string id = json_text(args, "id");
  auto item = storage::get_mail_item(ctx.store, id);
  if (!item) return "No mail item has that id; ask mail_needing_attention for the list.";
  auto dismiss = memory_tools::command_hooks().dismiss_mail_item;
  if (!dismiss) return not_by_voice("dismiss_mail_item");
  dismiss(ctx.app, ctx.store, item->id);
  return fmt::format("Done: {} is off needs-attention.", text::quoted(item->summary));
}

std::string take_notes(const ToolContext& ctx) {
  auto start = memory_tools::command_hooks().start_notes_here;
  if (!start) return not_by_voice("take_notes");
  auto started = start(ctx.app);
  return started ? *started : could_not_start_notes(started.error());
}

std::string stop_notes(const ToolContext& ctx) {
  auto audio = ctx.app.registry().try_state<meeting_audio::MeetingAudio>();
  if (!audio || !audio->listening()) return "No notes are running.";
  auto stop = memory_tools::command_hooks().stop_meeting_notes;
  if (!stop) return not_by_voice("stop_notes");
  stop(ctx.app, *audio, ctx.store);
  return "Notes stopped. The note is in Meetings.";
}

}  // namespace

std::optional<std::string> memory_tool(const ToolContext& ctx, std::string_view name, const json& args) {
  if (name == "remember") return remember(ctx, args);
  if (name == "forget") return forget(ctx, args);
  if (name == "mail_needing_attention") return mail_needing_attention(ctx);
  if (name == "dismiss_mail_item") return dismiss_mail_item(ctx, args);
  if (name == "take_notes") return take_notes(ctx);
  if (name == "stop_notes") return stop_notes(ctx);
  // The agents take the arguments as they were sent.
  if (name == "make_agent") return agents::tool_make_agent(raw_arg(args, "name"), raw_arg(args, "brief"));
  if (name == "list_agents") return agents::tool_list_agents();
  if (name == "agent_status") return agents::tool_agent_status(raw_arg(args, "name"));
  if (name == "message_agent")
    return agents::tool_message_agent(ctx.store, raw_arg(args, "name"), raw_arg(args, "text"),
                                      memory_tools::flag_arg(args, "confirmed_by_user"), recent_user_words(ctx.store, 6));
  if (name == "get_situation_report") {
    auto situation = memory_tools::command_hooks().situation;
    return situation ? situation(ctx.store) : not_by_voice(name);
  }
  // The typed Ask's answers: the same tour and the same setup page.
  if (name == "show_what_i_can_do") return memory_tools::show_what_i_can_do();
  if (name == "show_coding_setup") return memory_tools::show_coding_setup();
  return std::nullopt;
}

}  // namespace agent
