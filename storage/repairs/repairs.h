#pragma once
// Repairs of damage earlier versions left in the stores: the one-time
// repairs of the live database (each runs once per database, behind a
// settings marker) and the repairs the schema sequence runs at every start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace storage {

class Storage;

// One-time repairs of damage earlier versions left in the stores. Each
// runs once per database (a settings marker) and reports what it changed;
// with the marker set it returns zero counts without touching anything.
std::pair<int64_t, int64_t> reread_x_chats_once(const Storage& store, int64_t now_ms);           // (messages, loops)
std::pair<int64_t, int64_t> forget_own_app_reads_once(const Storage& store, int64_t now_ms);     // (conversations, loops)
int64_t dismiss_page_titled_reply_loops_once(const Storage& store, int64_t now_ms);
int64_t reopen_wrongly_retired_meetings_once(const Storage& store, int64_t now_ms);
std::pair<int64_t, int64_t> forget_label_and_assistant_chats_once(const Storage& store, int64_t now_ms);  // (conversations, loops)
// (messages, ids of the loops it dismissed)
std::pair<int64_t, std::vector<std::string>> forget_banner_copies_of_group_lines_once(const Storage& store,
                                                                                      int64_t now_ms);
int64_t name_call_loops_once(const Storage& store, std::optional<std::string_view> user_first_name);
// (note id, new participants) of every roster rewritten.
std::vector<std::pair<std::string, std::string>> fix_meeting_rosters_once(const Storage& store);

// The repairs of steps 20 to 32 of the schema sequence, in their order.
void run_startup_repairs(sqlite3* conn);

// Gives sessions written off by the old 45 s floor back to the episode
// builder, once (marker episodes_run_floor_repair).
void repair_episode_floor(sqlite3* conn);

}  // namespace storage
