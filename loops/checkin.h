#pragma once
// Check-ins: asking the user how a planned event went once its moment has
// passed, reading the answer, writing it to the loops and undoing it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace checkin {

// What the check-in thread keeps from one tick to the next.
struct TickState {
  int64_t last_ask_ms = 0;
  double previous_idle_s = 0.0;
};

// Whether the user is talking to Nimbo or dictating: a check-in never
// interrupts either. The voice agent above tells it through hooks start-up
// sets; unset, neither is going on.
struct VoiceHooks {
  std::function<bool()> conversation_active;
  std::function<bool()> dictating;
};
void set_voice_hooks(VoiceHooks hooks);

// Starts the thread that ticks every 15 s for the rest of the process.
void start(shell::App& app);
// One pass at `now`. `idle_s` is the seconds since the last input, none when
// unknown (no display): then nothing counts as a pause or a return, and the
// previous reading is kept.
void tick(shell::App& app, TickState& state, std::optional<double> idle_s, int64_t now);

// "%A %-d %b %Y, %H:%M" in local time; empty when out of range.
std::string when_text(int64_t ms);
// "[checkin] {}" to perf.log.
void log(std::string_view message);

// Asks the situation pass to look at a person.
void queue_situation_pass(const storage::Storage& store, std::string_view person_id, std::string_view reason,
                          int64_t now);

// The user messages of the two judges.
std::string judge_user_text(std::string_view description, const std::optional<std::string>& contact,
                            std::string_view app, std::string_view said, int64_t deadline_ts,
                            const std::optional<std::string>& deadline_label);
extern const std::string_view kJudgePrompt;
extern const std::string_view kMomentPrompt;

// ---- Understanding an answer ----

// Another open loop the answer says is finished.
struct DoneOther {
  static constexpr const char* record_name = "DoneOther";
  static constexpr std::string_view fields_[] = {"task_id", "description", "quote"};
  static constexpr std::span<const std::string_view> fields{fields_};
  std::string task_id;
  std::string description;
  std::string quote;
  static Result<DoneOther> read_record(const nlohmann::json& v);
};
// Something someone will now do.
struct NewLoop {
  static constexpr const char* record_name = "NewLoop";
  static constexpr std::string_view fields_[] = {"text", "whose", "due", "due_ts", "quote"};
  static constexpr std::span<const std::string_view> fields{fields_};
  std::string text;
  std::string whose;  // "mine" or "theirs"
  std::optional<std::string> due;
  std::optional<int64_t> due_ts;
  std::string quote;
  static Result<NewLoop> read_record(const nlohmann::json& v);
};
// What an answer means for the user's loops. The page gets it written with
// every key (absent ones as null) and may send it back as it came, or as an
// array of the nine values in field order.
struct Proposal {
  static constexpr const char* record_name = "Proposal";
  static constexpr std::string_view fields_[] = {"outcome", "moved_to",    "moved_ts", "done", "new",
                                                 "offer",   "offer_label", "offer_id", "ask"};
  static constexpr std::span<const std::string_view> fields{fields_};
  std::string outcome = "unclear";
  std::optional<std::string> moved_to;
  std::optional<int64_t> moved_ts;
  std::vector<DoneOther> done;
  std::vector<NewLoop> new_items;
  std::optional<std::string> offer;
  std::optional<std::string> offer_label;
  std::optional<std::string> offer_id;
  std::optional<std::string> ask;
  static Result<Proposal> read_record(const nlohmann::json& v);
};
nlohmann::ordered_json to_json(const Proposal& u);

// The model's reply read against the numbered open loops and the line.
struct OpenLoop {
  std::string id;
  std::string description;
};
Proposal read_answer_reply(const nlohmann::json& reply, const std::vector<OpenLoop>& open, std::string_view line,
                           int64_t now);
std::string answer_user_text(int64_t now, std::string_view description, std::optional<int64_t> deadline_ts,
                             const std::vector<OpenLoop>& open, std::string_view line);

// The line is already trimmed and not empty.
Result<Proposal> understand(shell::App& app, const storage::Storage& store, std::string_view task_id,
                            std::string_view line, int64_t now);

// ---- Commands ----

Result<Proposal> understand_line(shell::App& app, const storage::Storage& store, std::string_view task_id,
                                 std::string_view line, int64_t now);
// The reading, then "saved", "created" and "undo_until".
Result<nlohmann::ordered_json> answer(shell::App& app, const storage::Storage& store, std::string_view task_id,
                                      std::string_view line, int64_t now);
void apply(shell::App& app, const storage::Storage& store, std::string_view task_id, std::string_view line,
           const Proposal& proposal, int64_t now);
void happened(shell::App& app, const storage::Storage& store, std::string_view task_id, int64_t now);
void later(shell::App& app, const storage::Storage& store, std::string_view task_id, int64_t now);
Result<void> undo(shell::App& app, const storage::Storage& store, std::string_view task_id, int64_t now);

// "Desc ()" or "Desc (7 Mar)": the note title of an answer.
std::string note_title(std::string_view description, std::optional<int64_t> deadline_ts);

}  // namespace checkin
