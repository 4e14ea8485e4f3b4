#pragma once
// The AI tools that can read the memory through vellory-mcp: whether each
// is installed and holds this server's entry in its own configuration, the
// snippet for setting one up by hand, and removing the entry again.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}
namespace vclock {
class Clock;
}

namespace mcp_clients {

namespace fs = std::filesystem;

// The user's home folder; "/" when none can be named.
fs::path home();
// ${XDG_CONFIG_HOME:-~/.config}/Claude/claude_desktop_config.json
fs::path claude_config_path();
// ~/.cursor/mcp.json
fs::path cursor_config_path();
// ~/.claude.json, Claude Code's own state; only read.
fs::path claude_code_state_path();
// Claude Code's program: ~/.local/bin/claude, ~/.claude/local/claude, else
// "claude" on PATH.
std::optional<fs::path> claude_code_binary();

// The file as JSON: an empty object when it is missing or blank; an error
// sentence when it cannot be read, is not JSON, is not a regular file or
// is longer than 256 MiB.
Result<jsonx::json> read_config(const fs::path& path);
// Written whole to a temporary file beside it and renamed over it, so the
// file is never half written; it keeps its permissions.
Result<void> save_config(const fs::path& path, const jsonx::json& config);
// Whether the file holds mcpServers -> quillet (false when it is missing);
// read_config's error when it cannot be read or parsed.
Result<bool> has_entry(const fs::path& path);
// Sets mcpServers -> quillet to the program, keeping every other member; a
// one-time backup of the file as it was before the app first touched it.
Result<void> write_entry(const fs::path& path, const std::string& program);
// Removes mcpServers -> quillet, keeping every other member; a missing file
// or entry changes nothing.
Result<void> remove_entry(const fs::path& path);

// The path to write for a program whose path holds a space: a link without
// spaces in ~/.quillet; otherwise the program path.
std::string server_path(const std::string& program);
// Points Cursor's entry at the link when its command holds a space.
void fix_cursor_entry(const std::string& program);
// {"mcpServers": {"quillet": {"args": [], "command": program}}}, indented.
std::string config_snippet(const std::string& program);

// Adds this server to the tool "claude", "cursor" or "claude_code":
// Claude's file gets the program as it is, Cursor's the path without
// spaces, Claude Code its own "mcp add" command.
Result<void> connect(std::string_view id, const std::string& program);
// Removes this server from the tool "claude", "cursor" or "claude_code".
Result<void> disconnect(std::string_view id);

// Stamps the tool as added now (setting "mcp_added_{id}").
void note_added(const storage::Storage& db, std::string_view id, int64_t now_ms);
// Stamps the tool a client string names as seen; true when it is seen for
// the first time since it was added. Clients that name none of the three
// tools are not stamped.
bool note_seen(const storage::Storage& db, std::string_view client, int64_t now_ms);

// Whether one of this user's processes runs the application "Claude" or
// "Cursor".
bool is_running(std::string_view app_name);

// The waits of a reopening: a clock to measure them and a sleep; unset,
// the process clock and a real sleep.
struct Waits {
  const vclock::Clock* clock = nullptr;
  std::function<void(int64_t ms)> sleep;
};
// Quits the desktop tool "claude" or "cursor" when it runs (SIGTERM, up to
// 30 s), then opens it from its desktop entry and waits up to about 18 s
// for it to run.
Result<void> reopen(std::string_view id, const Waits& waits = {});

// A positive stamp in the setting `key`, or none.
std::optional<int64_t> read_stamp(const storage::Storage& db, std::string_view key);
// The three tools, in order: id, name, installed, connected, state,
// seen_at, can_reopen, after.
jsonx::ordered_json status(const storage::Storage& db);

}  // namespace mcp_clients
