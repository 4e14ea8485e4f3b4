#pragma once
// Data repairs run by the schema sequence between its statements: records
// that earlier versions wrote wrongly, and columns added later.
struct sqlite3;

namespace storage {

// The repairs of steps 20 to 32 of the schema sequence, in their order.
void run_startup_repairs(sqlite3* conn);

// Gives sessions written off by the old 45 s floor back to the episode
// builder, once (marker episodes_run_floor_repair).
void repair_episode_floor(sqlite3* conn);

}  // namespace storage
