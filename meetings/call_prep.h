#pragma once
// Preparing the in-call helper when a call starts: who the call is with,
// the stored preparation or the memory of the people, the "prep" card; and
// the "Pre-meeting notes" card shown before a meeting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

namespace meeting_helper {

// Fills the live state for the call of `generation`. True when prepared
// (or a newer call took over), false when there is no one to prepare for.
bool prepare_for_call(shell::App& app, uint64_t generation);

// Up to three "{name}: {text}" lines of the chat, oldest first.
std::vector<std::string> link_chat_lines(const storage::MeetingThread& thread);

// Whether a chat message says something worth quoting.
bool worth_quoting(std::string_view text);

// One line of the pre-meeting notes with where it came from.
struct NotesItem {
  std::string text;
  std::string label;
};
// The "Pre-meeting notes" card.
struct PreMeetingNotes {
  std::string title;
  std::string heading;  // "Pre-meeting notes"
  std::string body;
  std::string marker;  // "points"
  std::vector<NotesItem> items;
};

PreMeetingNotes pre_meeting_help(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                 std::string_view title, const std::vector<std::string>& names,
                                 const std::optional<storage::MeetingThread>& thread);

}  // namespace meeting_helper
