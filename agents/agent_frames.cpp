// What an "agent" frame of the line relay changes: the agent's cached chat,
// its unread mark and notice, and its remembered current job.
#include "agents/agent_frames.h"

#include <charconv>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "agents/client.h"
#include "agents/tools.h"
#include "core/app.h"
#include "core/json.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "storage/storage.h"

namespace agents {
namespace {

constexpr size_t kNoticeChars = 140;

std::mutex g_viewing_mutex;
std::function<std::optional<std::string>()> g_viewing;

bool viewing(std::string_view id) {
  std::function<std::optional<std::string>()> check;
  {
    std::lock_guard lock(g_viewing_mutex);
    check = g_viewing;
  }
  return check && check() == id;
}

// The mark counts the replies not yet seen.
void raise_unread(shell::App& app, const storage::Storage& db, const std::string& id, size_t more) {
  const std::string key = fmt::format("agent_event_unread_{}", id);
  const std::string before = db.get_string_setting(key).value_or("");
  uint64_t n = 0;
  if (auto [end, ec] = std::from_chars(before.data(), before.data() + before.size(), n);
      ec != std::errc() || end != before.data() + before.size())
    n = 0;
  db.set_string_setting(key, std::to_string(n + more));
  (void)app.emit("agent-unread", id);
}

void notice(shell::App& app, const std::string& id, const AgentTurn& reply) {
  const std::string title = fmt::format("{} replied", known_agent_name(id).value_or("Your agent"));
  notch::notify(
      [&app](std::string_view event, const std::string& payload) { (void)app.emit_text(event, payload); },
      "agent", title, text::first_chars(text::trim(reply.text), kNoticeChars));
}

void take_turns(shell::App& app, const storage::Storage& db, const std::string& id, const nlohmann::json& rows) {
  auto key = line::data_key();
  if (!key) {
    vlog::info("agents", "an agent frame's turns were not opened: {}", key.error());
    return;
  }
  std::vector<AgentTurn> turns;
  for (const auto& row : rows)
    if (auto turn = open_turn_row(row, *key)) turns.push_back(std::move(*turn));
  if (turns.empty()) return;
  std::set<std::string> known;
  for (const auto& t : load_turns(db, id)) known.insert(t.id);
  merge_turns(db, id, turns);
  (void)app.emit("agent-turns-changed", id);
  std::vector<const AgentTurn*> replies;
  for (const auto& t : turns)
    if (t.role != "user" && known.insert(t.id).second) replies.push_back(&t);
  if (replies.empty() || viewing(id)) return;
  raise_unread(app, db, id, replies.size());
  notice(app, id, *replies.back());
}

}  // namespace

void set_viewing_check(std::function<std::optional<std::string>()> check) {
  std::lock_guard lock(g_viewing_mutex);
  g_viewing = std::move(check);
}

void on_frame(shell::App& app, const nlohmann::json& frame) {
  try {
    const std::string id = jsonx::string_member(frame, "agent_id").value_or("");
    if (id.empty()) return;
    auto db = app.registry().try_state<storage::Storage>();
    if (!db) return;
    if (auto rows = frame.find("turns"); rows != frame.end() && rows->is_array()) take_turns(app, *db, id, *rows);
    if (auto task = frame.find("task"); task != frame.end()) {
      db->set_string_setting(fmt::format("agent_task_{}", id), jsonx::dump(*task));
      (void)app.emit("agent-changed", nlohmann::json{{"id", id}, {"task", *task}});
    }
  } catch (const std::exception& e) {
    vlog::info("agents", "an agent frame was dropped: {}", e.what());
  }
}

}  // namespace agents
