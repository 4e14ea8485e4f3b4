#pragma once
// The user's answer to a review signal, handing a loop to a coding agent
// and showing an agent in the main window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace commands {

class Registry;

// Carries out what the signal proposed when the answer calls for it, then
// marks the signal reviewed (a null answer keeps the stored verdict).
void mark_review_signal_reviewed_inner(const storage::Storage& db, shell::App& app, std::string_view id,
                                       std::optional<bool> confirmed);
void open_agent_in_main(shell::App& app, std::string_view agent_id);

// The loop added to today's hand-off file for a coding assistant.
struct LoopFileEntry {
  std::string path;
  std::string body;  // the whole file, as written
  uint64_t count = 0;
};
Result<LoopFileEntry> add_to_loop_file(const storage::Storage& db, std::string_view id);

void register_review_commands(Registry& r);

}  // namespace commands
