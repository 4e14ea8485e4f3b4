#pragma once
// The memory views' session commands: the session list, the episodes and
// the turns spoken in them, the workstreams, answer ratings and the
// training library.
#include <string_view>

#include "core/json.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
struct SessionRow;
struct SessionTurn;
}

namespace commands {

class Registry;
void register_sessions(Registry& r);

// The page forms of a listed session and of one turn, fields in order.
jsonx::ordered_json session_row_json(const storage::SessionRow& s);
jsonx::ordered_json session_turn_json(const storage::SessionTurn& t);

// The number of examples added from review signals, logged.
int64_t backfill_training_library_body(const storage::Storage& db);

// A chat's turns in order, for the chat page; reading the chat marks the
// meeting briefs and ready briefs delivered into it as seen, telling the
// windows ("meeting-briefs-changed", "ready-changed") when that changed a
// row.
jsonx::ordered_json get_session_turns_body(shell::App& app, const storage::Storage& db, std::string_view session_id);
// Marks the brief of a meeting loop seen; "meeting-briefs-changed" only when
// it was unseen.
void mark_meeting_brief_seen(shell::App& app, const storage::Storage& db, std::string_view task_id);

}  // namespace commands
