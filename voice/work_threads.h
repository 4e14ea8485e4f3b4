#pragma once
// Voice tools whose work outlives their call: reading the screen for the
// agent, writing a piece, putting a help card on screen and drafting a
// post. Each runs on a thread of its own once the call was answered and
// reports by speaking (else the notch) or, for the reading, by a line
// injected as the user's. What the threads reach of other features comes
// through WorkHands so that tests drive success and failure alike.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/task_help.h"
#include "capture/screen_look.h"
#include "core/notch.h"
#include "core/result.h"
#include "voice/conversation_memory.h"
#include "voice/in_flight.h"
#include "writing/drafts/drafts.h"
#include "writing/your_voice_pieces.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
struct Task;
}  // namespace storage

namespace agent {

// ---- The reading state (the flag that a reading runs is SCREEN_READING) ----

// Text was typed into an app since the last good reading.
extern std::atomic<bool> TYPED_SINCE_READING;
struct Stamped {
  std::string text;
  int64_t at_ms = 0;  // wall clock
};
// The app of the last good reading and when it was read.
extern Slot<Stamped> LAST_READING_APP;
struct ScreenReading {
  std::string app, window, text;
  int64_t taken_at_ms = 0;
};
extern Slot<ScreenReading> LAST_READING;
// The user's request that waits for the reading.
extern Slot<std::string> PENDING_REQUEST;

// The text while its instant is younger than `seconds` whole seconds.
std::optional<std::string> fresh(const std::optional<Stamped>& value, int64_t now_ms, int64_t seconds);

// ---- What the threads reach ----

struct WorkHands {
  std::shared_ptr<const storage::Storage> store;  // none: nothing is read or saved
  std::function<std::optional<std::string>()> session_id;
  std::function<Result<screen_look::WindowText>()> read_window_picture;
  // Success, or the sentence that says why the text is not typed.
  std::function<Result<void>(std::string_view conversation, std::string_view text, std::string_view app)>
      check_typing;
  std::function<std::expected<screen_look::TitleAndBody, screen_look::TypeOutcome>(
      const std::optional<std::string>& app, const std::optional<std::string>& title, std::string_view body,
      const screen_look::TypingTarget& choice)>
      type_piece;
  // Stages the piece in place of the article in the app's box; the question.
  std::function<std::string(std::string_view app, std::string_view title, std::string_view body)>
      replace_article_question;
  std::function<Result<std::string>()> replace_article;
  std::function<Result<task_help::Piece>(std::string_view request, const std::vector<std::string>& turns,
                                         const std::optional<storage::Task>& loop)>
      write_piece;
  std::function<Result<task_help::TaskHelp>(std::string_view task_id, std::string_view request)> help_for_task;
  std::function<Result<task_help::TaskHelp>(std::string_view request)> help_for_request;
  std::function<Result<drafts::Written>(std::string_view topic, const std::optional<std::string>& platform,
                                         bool thread, const std::vector<std::string>& skills, int64_t now_ms)>
      draft_post;
  std::function<void(const task_help::TaskHelp&)> show_sticky;
  std::function<bool()> conversation_active;
  // Says the line unless it was said lately; false with no conversation.
  std::function<bool(std::string_view)> inject_message;
  // Says the line as the agent's own once the voice is free.
  std::function<bool(std::string_view)> inject_agent_message;
  // Hands the text to the agent as if the user had said it.
  std::function<bool(std::string_view)> inject_user_message;
  // Window events; empty when there are no windows to tell.
  std::optional<notch::EmitFn> emit;
  // Waits on the calling thread; tests move their clock instead.
  std::function<void(int64_t ms)> sleep;
};
// The program's hands: each collaborator is its owner's service.
WorkHands app_hands(shell::App& app);

// Says the line in the conversation, else shows it in the notch titled
// "Quillet".
void tell(const WorkHands& hands, std::string_view line);

// ---- Screen reading ----

// Waits while the agent speaks (at most 8 s), then 250 ms more.
void wait_agent_quiet(const WorkHands& hands);
// The reading thread's work; SCREEN_READING was set by the caller and is
// cleared as soon as the picture was read. `turns_before` counts the
// user's turns when the reading started.
void read_screen_for_agent(const WorkHands& hands, std::string_view request, size_t turns_before);
// Starts it on its own thread with the user's turns of this moment.
void start_screen_reading(WorkHands hands, std::string request);

// ---- Written pieces ----

// Where a piece is to be typed: the recent talk the typing check reads and
// the box the user chose.
struct PieceTarget {
  std::string conversation;
  screen_look::TypingTarget choice;
};
// A target only when the "place" argument is "here" (any letter case).
std::optional<PieceTarget> typing_target(const nlohmann::json& args, const WorkHands& hands);
// The voice conversation's last `n` turns as "User: ..." and "Nimbo: ..."
// lines, else the recent talk of the rings.
std::string recent_turn_lines(const WorkHands& hands, size_t n);
std::optional<storage::Task> loop_for_piece(const storage::Storage& store, std::string_view loop_arg);
// The user's own lines of the current voice session, oldest first.
std::vector<std::string> their_turns(const WorkHands& hands);
// The piece as the writing voice keeps it, in the Notepad's channel.
your_voice::WrittenPiece written(const task_help::Piece& piece);
// Saves the piece as a spoken Notepad note; its id.
Result<std::string> save_piece(const task_help::Piece& piece, const storage::Storage& store, std::string_view origin);
// How the piece matches the user's writing, as a clause after "written".
std::string voice_note(const task_help::Piece& piece, const storage::Storage* store);
void show_piece(const WorkHands& hands, const task_help::Piece& piece);
void deliver_piece(const WorkHands& hands, const task_help::Piece& piece, const std::optional<PieceTarget>& target);
void write_piece_job(const WorkHands& hands, std::string_view request, std::string_view loop_arg,
                     const std::optional<PieceTarget>& target, std::optional<InFlight> record);
void start_write_piece(WorkHands hands, std::string request, std::string loop_arg, std::optional<PieceTarget> target,
                       std::optional<InFlight> record);

// ---- Help cards and post drafts ----

std::string card_text(const task_help::TaskHelp& card);
// The recorded card text while it is under 15 minutes old.
std::optional<std::string> card_on_screen(int64_t now_ms);
void help_me_with_job(const WorkHands& hands, std::string_view loop_arg, std::string_view request,
                      std::optional<InFlight> record);
void start_help_me_with(WorkHands hands, std::string loop_arg, std::string request, std::optional<InFlight> record);

struct PostAsk {
  std::string topic;
  std::optional<std::string> platform;
  bool thread = false;
  std::vector<std::string> skills;
};
void draft_x_post_job(const WorkHands& hands, const PostAsk& ask, std::optional<InFlight> record);
void start_draft_x_post(WorkHands hands, PostAsk ask, std::optional<InFlight> record);

}  // namespace agent
