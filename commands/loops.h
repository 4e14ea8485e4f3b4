#pragma once
// Registers run_task_extraction_now, note_to_loops, dismiss_task and the
// check-in and offer commands.
namespace commands {
class Registry;
}

namespace tasks {
void register_commands(commands::Registry& r);
// The six check-in commands.
void register_checkin_commands(commands::Registry& r);
// answer_offer, meeting_prep_offer and meeting_notes_offer.
void register_offer_commands(commands::Registry& r);
}
