#pragma once
// Registers run_task_extraction_now and note_to_loops.
namespace commands {
class Registry;
}

namespace tasks {
void register_commands(commands::Registry& r);
}
