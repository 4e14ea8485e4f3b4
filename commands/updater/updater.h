#pragma once
// Update checks: the shared status and its phases, the check loop, the
// install id, and fetching a newer signed source archive into the updates
// folder. Nothing is unpacked, installed or run: "ready" means a verified
// archive waits for the user to build it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace shell {
class App;
}

namespace updater {

struct UpdateStatus {
  std::optional<std::string> ready;
  std::optional<std::string> notes;
  std::string current;
  std::string phase = "idle";
  std::optional<std::string> downloading;
  std::optional<int64_t> checked_at;
};
jsonx::ordered_json to_json(const UpdateStatus& s);

// Registered once at start.
struct Updates {
  Updates(std::string version, std::string endpoint, std::string public_key);
  std::mutex mutex;
  UpdateStatus status;
  std::atomic<bool> busy{false};
  // The configured manifest address and minisign key (base64 of the key
  // file); the endpoints table may move both to a loopback test server.
  std::string endpoint;
  std::string public_key;
};

UpdateStatus snapshot(Updates& u);

enum class Change { checking, downloading, ready, current, failed };
// Changes the status under its lock, then emits "update-status" with a copy.
void set_phase(shell::App& app, Change change, const std::string& version = {},
               const std::optional<std::string>& notes = std::nullopt);

// The setting "install_id", created (a lower-case UUID v4) when blank.
std::string install_id(shell::App& app);

// One attempt: check, and when newer, download and verify the archive.
void check_once(shell::App& app);

// The check loop: 4 s after start, then 1800 s after each attempt, on the
// process clock's sleeper.
void start(shell::App& app);

// The three commands' bodies.
UpdateStatus check_for_updates(shell::App& app, bool if_stale);
UpdateStatus update_status(shell::App& app);
void restart_to_update(shell::App& app);

// Where verified archives wait (0700).
std::filesystem::path updates_dir();

}  // namespace updater
