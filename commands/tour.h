#pragma once
// The onboarding tour's commands: they stage a meeting with the windows and
// events a real call uses (the inbox, an offer and the note-taking state on
// the notch island, a helper card, a notice) and make a sample loop and a
// sample meeting note, all named "Onboarding meeting" (the sample loop's
// commands are with the other loop commands).
#include <optional>
#include <string>
#include <string_view>

#include "commands/registry.h"

namespace storage {
class Storage;
}

namespace commands {

// The name of the staged meeting: its note's title and the sample loop's app
// and window.
inline constexpr const char* kTourMeeting = "Onboarding meeting";

void tour_inbox(shell::App& app, bool show);
void tour_notch(shell::App& app, std::string_view kind, const std::optional<std::string>& text,
                const std::optional<std::string>& body);
void tour_card(shell::App& app, std::string_view id, std::string_view title, std::string_view body,
               const std::optional<std::string>& say);
Result<std::string> tour_note_create(shell::App& app, const storage::Storage& store, std::string_view viewer,
                                     std::string_view transcript, std::string_view summary);
void tour_cleanup(shell::App& app, const storage::Storage& store, const std::optional<std::string>& task_id,
                  const std::optional<std::string>& note_id, bool remove);

void register_tour(Registry& r);

}  // namespace commands
