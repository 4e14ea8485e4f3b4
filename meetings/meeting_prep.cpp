// Building, revising and keeping up the preparation of meeting loops.
#include "meetings/meeting_prep.h"

namespace meeting_helper {

// placeholder: the builder lands in the next commit.
storage::MeetingPrep build_prep(const storage::Storage&, const vector_store::VectorStore&, const storage::Task& loop,
                                const std::optional<std::string>& code, const std::optional<storage::MeetingPrep>&) {
  storage::MeetingPrep prep;
  prep.task_id = loop.id;
  prep.code = code;
  return prep;
}

// placeholder: the builder lands in the next commit.
Result<storage::MeetingPrep> revise_prep(shell::App&, std::string_view, const std::optional<AnswerEdit>&,
                                         const std::optional<std::vector<std::string>>&) {
  return std::unexpected(std::string("task not found"));
}

// placeholder: the builder lands in the next commit.
void ensure_prep_for_upcoming(shell::App&) {}

// placeholder: the builder lands in the next commit.
void rebuild_prep_after_brief(shell::App&, std::string_view) {}

// placeholder: the builder lands in the next commit.
std::string guess_agenda(std::string_view, const std::vector<std::string>&,
                         const std::optional<storage::MeetingThread>&) {
  return {};
}

// placeholder: the builder lands in the next commit.
std::string relevant_agenda(const prep_research::MeetingResearch&, const storage::Task&, std::string_view agenda) {
  return std::string(agenda);
}

// placeholder: the builder lands in the next commit.
std::vector<size_t> relevant_points(const prep_research::MeetingResearch&, const storage::Task&,
                                    const std::vector<std::pair<std::string, std::string>>& points) {
  std::vector<size_t> keep;
  for (size_t i = 0; i < points.size(); ++i) keep.push_back(i);
  return keep;
}

}  // namespace meeting_helper

namespace meeting_prep {

jsonx::ordered_json upcoming_meeting_json(const UpcomingMeeting& m) {
  jsonx::ordered_json j;
  j["when"] = jsonx::or_null(m.when);
  j["prep"] = m.prep ? storage::meeting_prep_json(*m.prep) : jsonx::ordered_json(nullptr);
  j["task_id"] = m.task_id;
  j["description"] = m.description;
  j["contact"] = jsonx::or_null(m.contact);
  j["code"] = jsonx::or_null(m.code);
  j["last_time"] = jsonx::or_null(m.last_time);
  j["app_name"] = jsonx::or_null(m.app_name);
  j["proposal"] = jsonx::or_null(m.proposal);
  return j;
}

// placeholder: the builder lands in the next commit.
UpcomingMeeting for_task(const storage::Storage&, const storage::Task& loop, const std::optional<std::string>& code) {
  UpcomingMeeting m;
  m.when = loop.deadline_ts;
  m.task_id = loop.id;
  m.description = loop.description;
  m.code = code;
  return m;
}

}  // namespace meeting_prep
