#pragma once
// The preparation of a meeting loop: building it from memory, research and
// the attendees' dossiers with the model, revising it with the user's
// answers and participants, keeping upcoming meetings prepared in the
// background, the two relevance passes, the agenda guess at call start and
// the upcoming-meetings entry the windows list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}
namespace prep_research {
struct MeetingResearch;
}

namespace meeting_helper {

// The hosts of call links, which mark a chat message as the link itself.
inline constexpr std::string_view kMeetHost = "meet.google.com";
inline constexpr std::string_view kZoomHost = "zoom.us";

// Builds a new preparation of the loop (nothing is saved). `existing`
// carries what the user did: answers, declines, dropped and own points,
// and participants.
storage::MeetingPrep build_prep(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                const storage::Task& loop, const std::optional<std::string>& code,
                                const std::optional<storage::MeetingPrep>& existing);

// A question's index and the answer given (blank: declined).
struct AnswerEdit {
  size_t index = 0;
  std::string answer;
};

// Applies an answer and/or participants, saves, rebuilds, saves again and
// emits "meeting-prep-changed". "task not found" for an unknown loop.
Result<storage::MeetingPrep> revise_prep(shell::App& app, std::string_view task_id,
                                         const std::optional<AnswerEdit>& answer,
                                         const std::optional<std::vector<std::string>>& participants);

// Starts the background upkeep of upcoming meetings unless it runs already;
// returns at once.
void ensure_prep_for_upcoming(shell::App& app);

// Rebuilds one loop's preparation in the background; returns at once.
void rebuild_prep_after_brief(shell::App& app, std::string_view task_id);

// What the call is about, from the people block and chat; empty when
// nothing useful is known.
std::string guess_agenda(std::string_view memory_text, const std::vector<std::string>& participants,
                         const std::optional<storage::MeetingThread>& thread);

// The agenda with what is not about this meeting removed.
std::string relevant_agenda(const prep_research::MeetingResearch& research, const storage::Task& loop,
                            std::string_view agenda);
// The indexes of the (point, why) pairs worth keeping, in the reply's order.
std::vector<size_t> relevant_points(const prep_research::MeetingResearch& research, const storage::Task& loop,
                                    const std::vector<std::pair<std::string, std::string>>& points);

}  // namespace meeting_helper

namespace meeting_prep {

// One meeting ahead as the windows list it.
struct UpcomingMeeting {
  std::optional<int64_t> when;
  std::optional<storage::MeetingPrep> prep;
  std::string task_id;
  std::string description;
  std::optional<std::string> contact;
  std::optional<std::string> code;
  std::optional<std::string> last_time;
  std::optional<std::string> app_name;
  std::optional<std::string> proposal;
};
// The row the upcoming-meetings command answers: task_id, description,
// contact, when, code, last_time, app_name, proposal, prep.
jsonx::ordered_json upcoming_meeting_json(const UpcomingMeeting& meeting);

UpcomingMeeting for_task(const storage::Storage& store, const storage::Task& loop,
                         const std::optional<std::string>& code);

}  // namespace meeting_prep
