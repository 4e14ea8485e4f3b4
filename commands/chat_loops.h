#pragma once
// The chat's own loop answers: the loop summary, the latest messages, one
// loop in detail, spoken loop changes (with their follow-up choices and
// snooze times) and the spoken "what's on my plate" summary.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/ask_records.h"
#include "commands/ask_route.h"

namespace commands {

// ---- Intent answers ----

// Intent "tasks"; a person with nothing open goes to the memory answer.
ChatReply loop_summary_answer(shell::App* app, const storage::Storage& db, const vector_store::VectorStore& vectors,
                              const IntentRecord& record, const std::vector<std::string>& apps,
                              std::string_view question, std::string_view chat_id);
// Intent "messages".
ChatReply latest_messages_answer(const storage::Storage& db, const std::vector<std::string>& apps);
// Intent "task_detail".
ChatReply loop_detail_answer(const storage::Storage& db, const IntentRecord& record);
// Action "forget_mail": stops surfacing mail from the record's task_ref.
ChatReply route_forget_mail(const storage::Storage& db, const IntentRecord& record);

// The first six loops with the open and overdue counts over all of them.
TaskSummary summarise_tasks(const std::vector<storage::Task>& tasks, int64_t now_ms);

// ---- Spoken loop actions ----

ChatReply spoken_loop_action(const storage::Storage& db, const IntentRecord& record, std::string_view question,
                             std::string_view chat_id);
// chosen: (loop id, description) pairs.
ChatReply act_on_loops(const storage::Storage& db, std::string_view action,
                       const std::vector<std::pair<std::string, std::string>>& chosen, std::string_view question,
                       std::string_view chat_id);

// That local date at hour:00 in ms; the earlier instant when the local time
// happens twice, none when it does not happen at all.
std::optional<int64_t> local_time_at(const std::tm& local, int hour);
// The local date-time that many seconds later on the calendar; none on
// overflow.
std::optional<std::tm> add_local_days(const std::tm& local, int64_t seconds);

struct SnoozeChoice {
  int64_t until = 0;
  std::string label;
};
// The snooze time and label said in the lower-cased question.
SnoozeChoice snooze_from_question(std::string_view lower_question, int64_t now_ms);

// Forgets the pending choices and restarts the wording counter (tests).
void reset_loop_actions_for_tests();

// ---- Spoken summary ----

// A summary when the question plainly asks what is on the user's plate,
// else none.
std::optional<TaskSummary> task_summary_for_voice(const storage::Storage& db, std::string_view question);

}  // namespace commands
