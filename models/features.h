#pragma once
// The back end's on/off switches of app features: fetched, kept in the
// setting "admin_features", asked by name, announced to the windows when
// they change, and applied to the two running services they control.
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace features {

// Every switch, in ascending name order; each is on unless the stored set
// turns it off.
inline constexpr std::array<std::string_view, 18> kSwitches = {
    "agents",        "apple_notes",    "ask_route",          "byok",           "context_search", "google_apps",
    "line",          "mcp",            "meeting_helper",     "onboarding_preview", "screen_episodic", "screen_meetings",
    "screen_memory", "screen_notepad", "screen_studio",      "settings_connections", "settings_usage", "usage_counts"};

using Set = std::map<std::string, bool>;

// The effective set: exactly the 18 switches. Never fails.
Set all(const storage::Storage& store);
// A name outside the table answers on.
bool enabled(const storage::Storage& store, std::string_view name);
nlohmann::json to_json(const Set& set);

// What the switches control in the running app, and how the windows are
// told; the application handle provides them.
struct Hooks {
  std::function<bool()> mcp_running;
  std::function<Result<void>()> mcp_start;
  std::function<void()> mcp_stop;
  std::function<void()> meeting_assist_stop;
  // Emits a window event to all windows.
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
};

// Makes the running services agree with the switches, and lets the own
// keys be used or not by "byok".
void apply(const storage::Storage& store, const Hooks& hooks);

// One GET of the back end's set; an error is the transport's text.
struct Fetched {
  int status = 0;
  std::string body;
};
using Get = std::function<Result<Fetched>(const std::string& url, const std::optional<std::string>& bearer,
                                          std::chrono::milliseconds timeout)>;

// The GET over the program's HTTP client (which sends nothing over plain
// http beyond this machine).
Result<Fetched> fetch_over_http(const std::string& url, const std::optional<std::string>& bearer,
                                std::chrono::milliseconds timeout);

// One fetch from base_url + "/v1/features" (10 s): a good reply is stored;
// a change is printed, applied and emitted as "features-changed" once. Any
// other reply changes nothing. Returns the effective set.
Set refresh_with(const storage::Storage& store, const std::string& base_url, const std::optional<std::string>& token,
                 const Get& get, const Hooks& hooks);
// The same through the back end's address and session.
Set refresh(const storage::Storage& store, const Hooks& hooks);

}  // namespace features
