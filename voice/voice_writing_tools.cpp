// The voice tools that write: a piece (shown, or typed into the app in
// front), a plan shown as Nimbo's card, post drafts, and a note saved to
// the Notepad. The long ones answer at once and finish on a thread that
// tells the user when the result is there.
#include <mutex>

#include <fmt/format.h>

#include "assistant/tool_args.h"
#include "capture/screen_look.h"
#include "core/app.h"
#include "core/quoted.h"
#include "core/text.h"
#include "memory/vector_store.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "voice/conversation_memory.h"
#include "voice/spoken_refs.h"
#include "voice/tool_helpers.h"
#include "voice/voice_log.h"
#include "voice/voice_tools.h"
#include "voice/work_threads.h"
#include "writing/your_voice_pieces.h"
#include "writing/your_voice_samples.h"

namespace agent {

using json = nlohmann::json;

namespace {

constexpr size_t kNoteWordsForPiece = 30;

std::mutex g_starts_mutex;
WorkStarts g_starts;

WorkStarts starts() {
  std::lock_guard lock(g_starts_mutex);
  WorkStarts s = g_starts;
  if (!s.write_piece) s.write_piece = start_write_piece;
  if (!s.help_me_with) s.help_me_with = start_help_me_with;
  if (!s.draft_x_post) s.draft_x_post = start_draft_x_post;
  return s;
}

bool memory_open(const ToolContext& ctx) {
  return ctx.app.registry().try_state<vector_store::VectorStore>() != nullptr;
}

std::string write_piece(const ToolContext& ctx, const json& args) {
  std::string request = json_text(args, "request");
  if (request.empty()) return "write_piece needs the request.";
  if (!memory_open(ctx)) return std::string(kStillLoading);
  if (memory_tools::flag_arg(args, "rewrites_screen"))
    if (auto current = screen_look::box_text(box_app(ctx.now_ms)))
      request += "\n\nTHE CURRENT VERSION ON THEIR SCREEN, to rewrite (keep what is right, fix what they said, go "
                 "deeper where they asked):\n" +
                 *current;
  WorkHands hands = app_hands(ctx.app);
  auto target = typing_target(args, hands);
  const bool typed = target.has_value();
  starts().write_piece(std::move(hands), std::move(request), json_text(args, "task"), std::move(target),
                       hold_awake(ctx.app, "that piece"));
  return fmt::format(
      "Started writing. It takes up to a minute; the finished piece will be {}, and you will be told its title when "
      "it is there. Tell the user you are writing it, in a few words. Do not recite it, and do not ask whether they "
      "want it.{}",
      typed ? "typed into the app on their screen, with a copy in the Notepad" : "shown on screen and saved in the Notepad",
      your_voice::ready_for_notepad(ctx.store)
          ? ""
          : " Do not say it will be in their voice: Nimbo has not seen enough of their own writing yet, so it is "
            "written in a general style.");
}

std::string help_me_with(const ToolContext& ctx, const json& args) {
  if (auto redirected = look_redirect("help_me_with")) return std::move(*redirected);
  const std::string request = json_text(args, "request");
  if (request.empty()) return "help_me_with needs the request.";
  if (auto card = card_on_screen(ctx.now_ms); card && mentions_card(request)) {
    voice_log("[agent] help_me_with on a follow-up -- answering from the card on screen, no new card");
    return "A card is already on screen. Do NOT make another. Answer from it, out loud, in your own words -- read the "
           "part they asked about, or ask your question directly:\n" +
           *card;
  }
  if (!memory_open(ctx)) return std::string(kStillLoading);
  starts().help_me_with(app_hands(ctx.app), json_text(args, "task"), request, hold_awake(ctx.app, "that plan"));
  return "Started. A card will appear on screen in a few seconds and you will be told when it is there. Tell the "
         "user you are on it, in a few words, and do not describe the plan yet.";
}

std::string draft_x_post(const ToolContext& ctx, const json& args) {
  PostAsk ask;
  ask.topic = json_text(args, "topic");
  if (ask.topic.empty()) return "draft_x_post needs a topic.";
  ask.thread = memory_tools::flag_arg(args, "thread");
  ask.platform = std::string("x");
  if (auto it = args.find("platform"); it != args.end() && it->is_string()) ask.platform = it->get<std::string>();
  if (auto it = args.find("skills"); it != args.end() && it->is_array())
    for (const auto& skill : *it)
      if (skill.is_string()) ask.skills.push_back(skill.get<std::string>());
  starts().draft_x_post(app_hands(ctx.app), std::move(ask), hold_awake(ctx.app, "those drafts"));
  return "Started drafting; it takes about half a minute and you will be told when the drafts are ready. Tell the "
         "user you are on it, in a few words.";
}

std::string make_note(const ToolContext& ctx, const json& args) {
  const std::string text = json_text(args, "text");
  if (text.empty()) return "make_note needs the text.";
  std::string title = json_text(args, "title");
  if (title.empty()) title = "Note";
  // A longer note is a piece: it carries how much it sounds like the user.
  const auto saved = text::split_white(text).size() < kNoteWordsForPiece
                         ? storage::insert_nimbo_note(ctx.store, title, text, "spoken", std::nullopt)
                         : your_voice::save_piece(your_voice::prepare_piece(ctx.store, title, text, "note",
                                                                            your_voice::notepad_channel()),
                                                  ctx.store, "spoken");
  if (!saved) return fmt::format("The note was not saved: {}", saved.error());
  show_piece(app_hands(ctx.app), task_help::Piece{title, text, std::nullopt, "note", "Notepad"});
  return fmt::format("Done: the note {} is saved to the Notepad and on screen.", text::quoted(title));
}

}  // namespace

void set_work_starts(WorkStarts s) {
  std::lock_guard lock(g_starts_mutex);
  g_starts = std::move(s);
}

std::optional<std::string> writing_tool(const ToolContext& ctx, std::string_view name, const json& args) {
  if (name == "write_piece") return write_piece(ctx, args);
  if (name == "help_me_with") return help_me_with(ctx, args);
  if (name == "draft_x_post") return draft_x_post(ctx, args);
  if (name == "make_note") return make_note(ctx, args);
  return std::nullopt;
}

}  // namespace agent
