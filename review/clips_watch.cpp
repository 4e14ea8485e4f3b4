// The clips watch thread and its look, and which agent is the video agent.
#include "review/clips_watch.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "agents/agent_watch.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/clock_sleep.h"
#include "core/log.h"
#include "core/rt.h"
#include "storage/storage.h"
#include "writing/edits.h"
#include "writing/edits_bring_in.h"
#include "writing/edits_clips.h"

namespace clips_watch {

namespace {

constexpr const char* kAgentSetting = "edits_clips_agent";
constexpr const char* kAgentBrief =
    "Cuts your clips into videos in Instagram's Edits app, the way you make them, one cut per platform, and shows "
    "you the frames before anything is exported.";

std::vector<std::pair<std::string, std::string>> ids_and_names(const std::vector<agents::Agent>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : list) out.emplace_back(a.id, a.name);
  return out;
}

std::string chosen_agent(const storage::Storage& db) { return db.get_string_setting(kAgentSetting).value_or(""); }

bool is_true(const Result<nlohmann::json>& answer, const char* key) {
  return answer && answer->is_object() && answer->contains(key) && (*answer)[key].is_boolean() &&
         (*answer)[key].get<bool>();
}

// The agent to tell: the chosen one, else the one by name, else a new one.
Result<std::string> video_agent(const storage::Storage& db, const Reach& reach,
                                const std::vector<agents::Agent>& listed) {
  if (auto i = video_agent_index(ids_and_names(listed), chosen_agent(db))) return listed[*i].id;
  agents::NewAgent fresh{.name = kAgentName,
                         .mark = agents::tint_for(listed.size()),
                         .brief = kAgentBrief,
                         .may_google = true,
                         .may_inbox = true,
                         .may_card = false,
                         .may_memory = true};
  auto made = TRY(reach.create_agent(fresh));
  return made.id;
}

nlohmann::json event_for(const Set& set, const edits::FolderSummary& summary) {
  return {{"kind", "clips"},
          {"folder", summary.folder},
          {"clips", summary.clips},
          {"about", summary.about},
          {"recorded", summary.recorded},
          {"names", set.names}};
}

}  // namespace

void snooze(std::map<std::string, Snoozed>& snoozed, const std::string& key, int64_t now) {
  auto it = snoozed.find(key);
  const int64_t wait = it == snoozed.end() ? kFirstSnoozeMs : it->second.next_wait;
  snoozed[key] = {now + wait, std::min(wait * 2, kLongestSnoozeMs)};
}

std::vector<Set> new_groups(const std::vector<std::pair<std::string, uint64_t>>& clips, const Known& known) {
  std::vector<Set> groups;
  auto has = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  for (const auto& [path, size] : clips) {
    const std::string key = edits::folder_key(path);
    if (key.empty() ? has(known.loose, path) : has(known.folders, key)) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Set& s) { return s.folder == key; });
    if (it == groups.end()) it = groups.insert(groups.end(), Set{key, {}, 0, 0});
    if (key.empty()) it->names.push_back(path);
    it->count += 1;
    it->bytes += size;
  }
  return groups;
}

void look(const storage::Storage& db, const Reach& reach, const vclock::Clock& clock, WatchState& state) {
  if (!reach.connected()) return;
  if (edits::BRINGING_IN.load(std::memory_order_acquire) > 0) return;
  const auto clips = scan();
  auto known = load_known(db);
  if (!known) {
    // The clips already there when the watch starts count as seen.
    Known first;
    for (const auto& [path, size] : clips) {
      const std::string key = edits::folder_key(path);
      add_to(first, Set{key, key.empty() ? std::vector<std::string>{path} : std::vector<std::string>{}, 1, size});
    }
    save_known(db, first);
    return;
  }
  const int64_t now = clock.now_ms();
  const auto groups = new_groups(clips, *known);
  auto current = [&](const std::string& key) {
    return std::any_of(groups.begin(), groups.end(), [&](const Set& s) { return s.folder == key; });
  };
  std::erase_if(state.settling, [&](const auto& entry) { return !current(entry.first); });
  std::erase_if(state.snoozed, [&](const auto& entry) { return !current(entry.first); });

  std::vector<Set> due;
  for (const auto& group : groups) {
    auto it = state.settling.find(group.folder);
    if (it == state.settling.end() || it->second.count != group.count || it->second.bytes != group.bytes) {
      state.settling[group.folder] = {group.count, group.bytes, now};
      continue;
    }
    if (now - it->second.since < kSettleMs) continue;  // may still be copying
    if (auto s = state.snoozed.find(group.folder); s != state.snoozed.end() && s->second.until > now) continue;
    due.push_back(group);
  }
  if (due.empty()) return;

  auto snooze_all = [&] {
    for (const auto& group : due) snooze(state.snoozed, group.folder, now);
  };
  auto listed = reach.fetch_agents();
  if (!listed) return snooze_all();
  auto agent = video_agent(db, reach, *listed);
  if (!agent) {
    vlog::info("clips", "no agent to tell: {}", agent.error());
    return snooze_all();
  }
  for (const auto& group : due) {
    auto summary = edits::batch_summary(group.folder, group.names);
    if (!summary) continue;  // comes up again at the next look
    auto answer = reach.send_event(*agent, event_for(group, *summary));
    const bool posted = is_true(answer, "posted");
    const bool later = !answer || is_true(answer, "later");
    const char* status = posted ? "said" : later ? "not now, again later" : "already said";
    vlog::info("clips", "{} new clip(s){}: {}", summary->clips,
               group.folder.empty() ? std::string() : " in \"" + group.folder + "\"", status);
    if (posted || !later)
      remember(db, group);
    else
      snooze(state.snoozed, group.folder, now);
  }
}

std::optional<size_t> video_agent_index(const std::vector<std::pair<std::string, std::string>>& agents,
                                        const std::string& chosen_id) {
  for (size_t i = 0; i < agents.size(); ++i)
    if (agents[i].first == chosen_id) return i;
  for (size_t i = 0; i < agents.size(); ++i)
    if (agents[i].second == kAgentName) return i;
  return std::nullopt;
}

bool is_clips_agent(const storage::Storage& db, const Reach& reach, const std::string& agent_id) {
  if (!reach.connected()) return false;
  auto listed = reach.fetch_agents();
  if (!listed) return false;
  auto i = video_agent_index(ids_and_names(*listed), chosen_agent(db));
  return i && (*listed)[*i].id == agent_id;
}

bool is_clips_agent(shell::App& app, const std::string& agent_id) {
  auto db = app.state<storage::Storage>();
  if (!db) return false;
  return is_clips_agent(**db, real_reach(app), agent_id);
}

Reach real_reach(shell::App& app) {
  shell::App* handle = &app;
  return Reach{
      .connected = [] { return edits::connected(); },
      .fetch_agents = [handle] { return agents::fetch_agents(*handle); },
      .create_agent = [handle](const agents::NewAgent& a) { return agents::create_agent(*handle, a); },
      .send_event =
          [](const std::string& id, const nlohmann::json& event) {
            return rt::block_on(agent_watch::send_event(id, event));
          },
  };
}

void run_looks(const storage::Storage& db, const Reach& reach, const vclock::Clock& clock,
               const std::function<void(int64_t)>& sleep) {
  WatchState state;
  for (;;) {
    sleep(kLookEveryMs);
    try {
      look(db, reach, clock, state);
    } catch (...) {
      vlog::info("clips", "a look failed; carrying on");
    }
  }
}

void start(shell::App& app, Reach reach, const vclock::Clock& clock, std::function<void(int64_t)> sleep) {
  auto db = app.state<storage::Storage>();
  if (!db) return;
  try {
    std::thread([store = *db, reach = std::move(reach), &clock, sleep = std::move(sleep)] {
      pthread_setname_np(pthread_self(), "clips-watch");
      run_looks(*store, reach, clock, sleep);
    }).detach();
  } catch (const std::system_error&) {
    // A watch that cannot start leaves the clips untold; the app runs on.
  }
}

void start(shell::App& app) { start(app, real_reach(app), vclock::get(), [](int64_t ms) { vclock::sleep_ms(ms); }); }

}  // namespace clips_watch
