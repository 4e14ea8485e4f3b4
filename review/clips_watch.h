#pragma once
// The clips watch: a thread that looks at the clips folder every 20 s and
// tells the video agent of clips that have finished arriving, and the test
// of which agent that is.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_record.h"
#include "agents/client.h"
#include "core/result.h"
#include "writing/clips_known.h"

namespace shell {
class App;
}
namespace vclock {
class Clock;
}

namespace clips_watch {

inline constexpr int64_t kLookEveryMs = 20'000;
inline constexpr int64_t kSettleMs = 60'000;
inline constexpr int64_t kFirstSnoozeMs = 600'000;
inline constexpr int64_t kLongestSnoozeMs = 21'600'000;
inline constexpr const char* kAgentName = "Reels Editor";

struct Settling {
  uint64_t count = 0;
  uint64_t bytes = 0;
  int64_t since = 0;
};
struct Snoozed {
  int64_t until = 0;
  int64_t next_wait = 0;
};
// The thread's own memory, kept only while the app runs.
struct WatchState {
  std::map<std::string, Settling> settling;
  std::map<std::string, Snoozed> snoozed;
};

// What a look reaches outside the clips folder and the store; start-up
// fills it with the real calls, tests with their own.
struct Reach {
  std::function<bool()> connected;
  std::function<Result<std::vector<agents::Agent>>()> fetch_agents;
  std::function<Result<agents::Agent>(const agents::NewAgent&)> create_agent;
  std::function<Result<nlohmann::json>(const std::string& agent_id, const nlohmann::json& event)> send_event;
};
Reach real_reach(shell::App& app);

// Sets the group's snooze: until now plus its next wait (10 min at first),
// the wait after that doubled up to 6 h.
void snooze(std::map<std::string, Snoozed>& snoozed, const std::string& key, int64_t now);

// The groups of clips the record has not seen, in order of first appearance.
std::vector<Set> new_groups(const std::vector<std::pair<std::string, uint64_t>>& clips, const Known& known);

// One look (see the thread).
void look(const storage::Storage& db, const Reach& reach, const vclock::Clock& clock, WatchState& state);

// The video agent among (id, name) pairs: the one whose id is the setting
// "edits_clips_agent", else the first named exactly "Reels Editor"; none
// when neither.
std::optional<size_t> video_agent_index(const std::vector<std::pair<std::string, std::string>>& agents,
                                        const std::string& chosen_id);
// Whether the agent is the clips watch's video agent; false while the
// editor is not connected or the agents cannot be listed.
bool is_clips_agent(const storage::Storage& db, const Reach& reach, const std::string& agent_id);
bool is_clips_agent(shell::App& app, const std::string& agent_id);

// The thread's body: forever, `sleep` 20 s, then one look; a look that
// fails is logged and the next one comes as usual.
void run_looks(const storage::Storage& db, const Reach& reach, const vclock::Clock& clock,
               const std::function<void(int64_t)>& sleep);

// Starts the "clips-watch" thread for the life of the app, sleeping through
// `sleep` between looks.
void start(shell::App& app, Reach reach, const vclock::Clock& clock, std::function<void(int64_t)> sleep);
void start(shell::App& app);

}  // namespace clips_watch
