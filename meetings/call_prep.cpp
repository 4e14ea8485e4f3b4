// Who a call is with and what the helper knows before it listens.
#include "meetings/call_prep.h"

namespace meeting_helper {

// placeholder: the call preparation lands in the next commit.
bool prepare_for_call(shell::App&, uint64_t) { return false; }

// placeholder: the call preparation lands in the next commit.
std::vector<std::string> link_chat_lines(const storage::MeetingThread&) { return {}; }

// placeholder: the call preparation lands in the next commit.
bool worth_quoting(std::string_view) { return false; }

// placeholder: the call preparation lands in the next commit.
PreMeetingNotes pre_meeting_help(const storage::Storage&, const vector_store::VectorStore&, std::string_view title,
                                 const std::vector<std::string>&, const std::optional<storage::MeetingThread>&) {
  PreMeetingNotes card;
  card.title = std::string(title);
  card.heading = "Pre-meeting notes";
  card.marker = "points";
  return card;
}

}  // namespace meeting_helper
