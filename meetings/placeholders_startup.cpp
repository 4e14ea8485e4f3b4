#include "meetings/placeholders_startup.h"

#include "storage/storage.h"

namespace notch {
// placeholder: no observers.
void install_observers(shell::App&) {}
}  // namespace notch

namespace meeting_assist {
// placeholder: no protection is changed.
void apply_share_protection(shell::App&) {}
}  // namespace meeting_assist

namespace meeting_loops {
// placeholder: no call is read.
void scan(shell::App&) {}
}  // namespace meeting_loops

namespace meeting_helper {
// placeholder: the mode is left as it is.
void ensure_mode(const storage::Storage&) {}
}  // namespace meeting_helper

namespace meeting_brief {
// placeholder: no brief is written.
void tick(shell::App&) {}
}  // namespace meeting_brief

namespace briefing {
// placeholder: no outcome is set.
void settle_outcomes(const storage::Storage&, int64_t) {}
}  // namespace briefing

namespace commands {
// placeholder: no brief is presented.
void run_morning_briefing(shell::App&) {}
}  // namespace commands
