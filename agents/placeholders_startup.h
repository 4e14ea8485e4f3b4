#pragma once
// Agent-browser, agent-watch and coding services the start-up and
// housekeeping call, until those subsystems arrive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace agent_browser {
// placeholder: ends browser processes agents left from an earlier run.
void kill_strays();
// placeholder: ends the browser processes the agents drive (at exit).
void shutdown();
}  // namespace agent_browser

namespace agent_watch {

struct Followed {
  std::string site;
  std::string at;
  std::string name;
  std::string profile;
  std::string did;
};
struct FollowSettings {
  bool reply = false;
  bool meeting = false;
  bool routine = false;
  bool clips = false;
  bool people = false;
};
struct Follows {
  FollowSettings settings;
  std::vector<Followed> people;
};

// placeholder: a copy of the process-wide follows list (agent id, follows),
// taken under its mutex.
std::vector<std::pair<std::string, Follows>> follows();
// placeholder: fetches every agent's follow list in the background.
void fetch_follows(shell::App& app);
// placeholder: hands a message to the agents that follow its sender.
void forward_reply(std::string_view channel, std::string_view sender, std::string_view text, bool group);

}  // namespace agent_watch

