#include "connectors/mcp_clients.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/bounded_read.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "platform/desktop_entries.h"
#include "platform/processes.h"
#include "storage/storage.h"


namespace mcp_clients {

namespace {

constexpr const char* kEntry = "quillet";

// Well past any real tool's settings (Claude Code's state file grows with
// its history); only a file in the way is longer.
constexpr size_t kMostConfigBytes = size_t{256} << 20;

std::string replace_extension(const fs::path& path, const char* extension) {
  fs::path p = path;
  p.replace_extension(extension);
  return p.string();
}

// The file a write lands in: a configuration kept as a link to a file
// elsewhere stays a link.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

std::string unknown_tool(std::string_view id) { return fmt::format("{} isn't an app Quillet can connect to.", id); }

constexpr const char* kNotInstalled = "Claude Code isn't installed on this computer.";

// Claude Code's own command line, with the 60-second limit every child of
// ours has; the outcome, or the sentence for a program that cannot start.
Result<child_process::Outcome> run_claude_code(const fs::path& program, const std::vector<std::string>& args) {
  auto done = child_process::run(program.string(), args);
  if (!done) return fail("Couldn't run Claude Code: {}", done.error());
  return done;
}

std::string claude_code_said(const child_process::Outcome& done) {
  return fmt::format("Claude Code said: {}", text::trim(text::sanitize_utf8(done.err)));
}

// A desktop tool: its window name, the command names its processes run
// under and the names its desktop entry may carry.
struct DesktopTool {
  const char* app;
  std::initializer_list<std::string_view> processes;
  std::initializer_list<std::string_view> entries;
};

const DesktopTool* desktop_tool(std::string_view app_or_id) {
  static const DesktopTool tools[] = {
      {"Claude", {"Claude", "claude-desktop"}, {"claude", "claude-desktop"}},
      {"Cursor", {"Cursor", "cursor"}, {"cursor"}},
  };
  for (const auto& t : tools)
    if (app_or_id == t.app || text::to_lower(t.app) == app_or_id) return &t;
  return nullptr;
}

}  // namespace

fs::path home() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return h;
  return "/";
}

fs::path claude_config_path() {
  fs::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') config = x;
  else config = home() / ".config";
  return config / "Claude" / "claude_desktop_config.json";
}

fs::path cursor_config_path() { return home() / ".cursor" / "mcp.json"; }

fs::path claude_code_state_path() { return home() / ".claude.json"; }

// Where its installers put it: the user's own install, its self-updating
// copy, Homebrew's Linux prefix, and a global npm install. PATH is not
// searched.
std::optional<fs::path> claude_code_binary() {
  for (const fs::path& p : {home() / ".local" / "bin" / "claude", home() / ".claude" / "local" / "claude",
                            fs::path("/home/linuxbrew/.linuxbrew/bin/claude"), fs::path("/usr/local/bin/claude")}) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) return p;
  }
  return std::nullopt;
}

Result<jsonx::json> read_config(const fs::path& path) {
  // Links are followed, as write_target keeps them; a pipe, device or
  // endless /proc file put in the file's place is refused, not waited on.
  auto read = bounded_read::whole(path, kMostConfigBytes, bounded_read::Links::follow);
  if (!read) {
    if (struct stat st {}; ::stat(path.c_str(), &st) != 0 && errno == ENOENT) return jsonx::json::object();
    return fail("Couldn't read {}: {}", path.string(), read.error());
  }
  const std::string& body = *read;
  if (text::trim(body).empty()) return jsonx::json::object();
  // Strict: a file with a key written twice is not rewritten, since one of
  // the two would be lost.
  auto parsed = jsonx::parse_strict(body);
  if (!parsed)
    return fail("{} isn't valid JSON, so Quillet left it alone. Fix or remove it, then try again.", path.string());
  return std::move(*parsed);
}

Result<void> save_config(const fs::path& path, const jsonx::json& config) {
  const fs::path target = write_target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("Couldn't create {}: {}", target.parent_path().string(), ec.message());
  }
  std::string text;
  try {
    text = config.dump(2, ' ', false, jsonx::json::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    return fail("Couldn't write {}: {}", target.string(), e.what());
  }
  // The tool's other servers may carry their own keys: the rewritten file
  // keeps the permissions the user gave it, and a new one is private.
  mode_t mode = 0600;
  if (struct stat st {}; ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::string tmp = replace_extension(target, "quillet-tmp");
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("Couldn't write {}: {}", tmp, std::strerror(errno));
  int err = 0;
  for (std::string_view rest = text; !rest.empty() && !err;) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else rest.remove_prefix(static_cast<size_t>(n));
  }
  if (!err && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) err = errno;
  ::close(fd);
  if (err) {
    ::unlink(tmp.c_str());
    return fail("Couldn't write {}: {}", tmp, std::strerror(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int rerr = errno;
    ::unlink(tmp.c_str());
    return fail("Couldn't save {}: {}", target.string(), std::strerror(rerr));
  }
  return {};
}

Result<bool> has_entry(const fs::path& path) {
  auto config = TRY(read_config(path));
  if (!config.is_object()) return false;
  auto servers = config.find("mcpServers");
  return servers != config.end() && servers->is_object() && servers->contains(kEntry);
}

Result<void> write_entry(const fs::path& path, const std::string& program) {
  auto config = TRY(read_config(path));
  if (!config.is_object()) return fail("{} isn't a settings object, so Quillet left it alone.", path.string());
  std::error_code ec;
  const std::string backup = replace_extension(path, "json.before-quillet");
  if (fs::exists(path, ec) && !fs::exists(backup, ec)) fs::copy_file(path, backup, ec);  // best effort
  auto& servers = config["mcpServers"];
  if (!servers.is_object()) servers = jsonx::json::object();
  servers[kEntry] = jsonx::json{{"args", jsonx::json::array()}, {"command", program}};
  return save_config(path, config);
}

Result<void> remove_entry(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  auto config = TRY(read_config(path));
  if (!config.is_object()) return {};
  auto servers = config.find("mcpServers");
  if (servers == config.end() || !servers->is_object() || !servers->contains(kEntry)) return {};
  servers->erase(kEntry);
  return save_config(path, config);
}

std::string server_path(const std::string& program) {
  if (program.find(' ') == std::string::npos) return program;
  const fs::path folder = home() / ".quillet";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return program;
  const fs::path link = folder / "vellory-mcp";
  fs::remove(link, ec);
  fs::create_symlink(program, link, ec);
  if (ec || link.string().find(' ') != std::string::npos) return program;
  return link.string();
}

void fix_cursor_entry(const std::string& program) {
  auto config = read_config(cursor_config_path());
  if (!config) return;
  const auto ptr = jsonx::json::json_pointer(std::string("/mcpServers/") + kEntry + "/command");
  std::string command;
  try {
    if (config->contains(ptr) && config->at(ptr).is_string()) command = config->at(ptr).get<std::string>();
  } catch (const jsonx::json::exception&) {
    return;
  }
  if (command.find(' ') == std::string::npos) return;
  (void)write_entry(cursor_config_path(), server_path(program));
  vlog::info("mcp", "Cursor's entry had a space in its path; pointed it at the link");
}

std::string config_snippet(const std::string& program) {
  jsonx::json snippet = {{"mcpServers", {{kEntry, {{"args", jsonx::json::array()}, {"command", program}}}}}};
  return snippet.dump(2, ' ', false, jsonx::json::error_handler_t::replace);
}

Result<void> connect(std::string_view id, const std::string& program) {
  if (id == "claude") return write_entry(claude_config_path(), program);
  if (id == "cursor") return write_entry(cursor_config_path(), server_path(program));
  if (id != "claude_code") return fail(unknown_tool(id));
  auto binary = claude_code_binary();
  if (!binary) return fail(std::string(kNotInstalled));
  // A stale entry would make "add" fail; whether there was one is not our
  // concern.
  (void)child_process::run(binary->string(), {"mcp", "remove", "--scope", "user", kEntry});
  auto done = TRY(run_claude_code(*binary, {"mcp", "add", "--scope", "user", kEntry, "--", program}));
  if (done.exit_code != 0) return fail(claude_code_said(done));
  return {};
}

Result<void> disconnect(std::string_view id) {
  if (id == "claude") return remove_entry(claude_config_path());
  if (id == "cursor") return remove_entry(cursor_config_path());
  if (id != "claude_code") return fail(unknown_tool(id));
  auto binary = claude_code_binary();
  if (!binary) return fail(std::string(kNotInstalled));
  auto done = TRY(run_claude_code(*binary, {"mcp", "remove", "--scope", "user", kEntry}));
  if (done.exit_code == 0) return {};
  // A failed remove is fine only when the state file shows the entry gone;
  // one that cannot be read or parsed may still hold it.
  auto present = has_entry(claude_code_state_path());
  if (!present) vlog::info("mcp", "Claude Code's remove failed and its state file could not be checked");
  if (!present || *present) return fail(claude_code_said(done));
  return {};
}

void note_added(const storage::Storage& db, std::string_view id, int64_t now_ms) {
  try {
    db.set_string_setting(fmt::format("mcp_added_{}", id), std::to_string(now_ms));
  } catch (const std::exception& e) {
    vlog::info("mcp", "could not stamp {} as added: {}", id, e.what());
  }
}

bool note_seen(const storage::Storage& db, std::string_view client, int64_t now_ms) {
  const std::string lower = text::to_lower(client);
  const char* key = nullptr;
  if (lower.find("claude-code") != std::string::npos || lower.find("claude code") != std::string::npos)
    key = "claude_code";
  else if (lower.find("cursor") != std::string::npos)
    key = "cursor";
  else if (lower.find("claude") != std::string::npos)
    key = "claude";
  if (!key) return false;
  const std::string seen_key = fmt::format("mcp_seen_{}", key);
  const auto seen = read_stamp(db, seen_key);
  const int64_t added = read_stamp(db, fmt::format("mcp_added_{}", key)).value_or(0);
  db.set_string_setting(seen_key, std::to_string(now_ms));
  return !seen || *seen < added;
}

bool is_running(std::string_view app_name) {
  const DesktopTool* tool = desktop_tool(app_name);
  return tool && !processes::own_named(tool->processes).empty();
}

Result<void> reopen(std::string_view id, const Waits& waits) {
  const DesktopTool* tool = id == "claude" || id == "cursor" ? desktop_tool(id) : nullptr;
  if (!tool) return fail("That one has no window to reopen.");
  const vclock::Clock& clock = waits.clock ? *waits.clock : vclock::get();
  const auto sleep = [&](int64_t ms) {
    if (waits.sleep) waits.sleep(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  const auto elapsed_ms = [&](int64_t since_ns) { return (clock.mono_ns() - since_ns) / 1'000'000; };
  const auto running = [&] { return !processes::own_named(tool->processes).empty(); };

  if (auto found = processes::own_named(tool->processes); !found.empty()) {
    for (const auto& p : found) processes::terminate(p);
    const int64_t started = clock.mono_ns();
    while (running()) {
      if (elapsed_ms(started) >= 30'000)
        return fail("{} is still open. It may be asking about unsaved work. Quit it yourself, then open it again.",
                    tool->app);
      sleep(300);
    }
  }

  auto entry = desktop_entries::find_any(tool->entries);
  if (!entry) return fail("Couldn't open {}: no application entry was found", tool->app);
  auto argv = desktop_entries::launch_argv(*entry);
  if (!argv) return fail("Couldn't open {}: its application entry has no command", tool->app);
  child_process::Options options;
  // Set in a terminal that runs an Electron tool as plain Node; the opened
  // window must be the real app.
  options.unset_env = {"ELECTRON_RUN_AS_NODE"};
  const std::string program = argv->front();
  argv->erase(argv->begin());
  if (auto started = child_process::start(program, *argv, options); !started)
    return fail("Couldn't open {}: {}", tool->app, started.error());

  sleep(3'000);
  const int64_t started = clock.mono_ns();
  while (elapsed_ms(started) < 15'000) {
    if (running()) return {};
    sleep(300);
  }
  if (running()) return {};
  return fail("{} didn't open. Open it yourself; it will connect when it starts.", tool->app);
}

std::optional<int64_t> read_stamp(const storage::Storage& db, std::string_view key) {
  auto text = db.get_string_setting(key);
  if (!text) return std::nullopt;
  auto v = storage::parse_setting_int(*text);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

jsonx::ordered_json status(const storage::Storage& db) {
  struct Client {
    const char* id;
    const char* name;
    bool installed;
    fs::path config;
    bool can_reopen;
    const char* after;
  };
  const Client clients[] = {
      {"claude", "Claude", desktop_entries::installed_any({"claude", "claude-desktop"}), claude_config_path(), true,
       "Quit and reopen Claude, then ask it about your week."},
      {"cursor", "Cursor", desktop_entries::installed_any({"cursor"}), cursor_config_path(), true,
       "Reopen Cursor, then ask its agent about your work."},
      {"claude_code", "Claude Code", claude_code_binary().has_value(), claude_code_state_path(), false,
       "Start a new Claude Code conversation, then ask it."},
  };
  auto rows = jsonx::ordered_json::array();
  for (const auto& c : clients) {
    // A file that cannot be read or parsed shows the tool as not connected.
    const bool connected = has_entry(c.config).value_or(false);
    const auto seen = read_stamp(db, fmt::format("mcp_seen_{}", c.id));
    const int64_t added = read_stamp(db, fmt::format("mcp_added_{}", c.id)).value_or(0);
    const char* state = !connected ? "off" : (seen && *seen >= added ? "connected" : "added");
    jsonx::ordered_json row;
    row["id"] = c.id;
    row["name"] = c.name;
    row["installed"] = c.installed;
    row["connected"] = connected;
    row["state"] = state;
    row["seen_at"] = jsonx::or_null(seen);
    row["can_reopen"] = c.can_reopen;
    row["after"] = c.after;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace mcp_clients
