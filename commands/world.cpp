// The world view's commands over the world store, the job queue and the
// general forget: each reads or writes one store area and hands the page
// its records as JSON.
#include "commands/world.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "commands/forget.h"
#include "commands/registry.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/jobs/jobs.h"
#include "storage/storage.h"
#include "storage/world/world.h"

namespace commands {

namespace {

using ordered_json = jsonx::ordered_json;
using StoragePtr = std::shared_ptr<storage::Storage>;

// The store keeps at most 100 entities; the page asks for more than that.
constexpr size_t kEntitiesAsked = 200;
constexpr int64_t kHistoryLimit = 20;
constexpr int64_t kRelearnDefault = 40;
// Digests queued again are spread out so they do not all run at once.
constexpr int64_t kRelearnStepMs = 4'000;

}  // namespace

bool correct_world_entity_body(const storage::Storage& db, std::string_view name, std::string_view kind,
                               std::string_view summary, std::optional<std::string_view> status) {
  return storage::correct_world_entity(db, name, kind, summary, status);
}

Relearned relearn_recent_conversations_body(const storage::Storage& db, std::optional<int64_t> limit) {
  Relearned out;
  const int64_t wanted = limit.value_or(kRelearnDefault);
  // SQLite reads a negative limit as no limit at all.
  if (wanted <= 0) return out;
  auto listed = storage::list_conversations(db, wanted);
  if (!listed) {
    vlog::info("people", "relearn: could not list conversations: {}", listed.error());
    return out;
  }
  const int64_t now = vclock::get().now_ms();
  for (size_t n = 0; n < listed->size(); ++n) {
    nlohmann::json payload = {{"conversation_id", (*listed)[n].id}};
    auto job = storage::debounce_job(db, "world_digest", payload, now + static_cast<int64_t>(n) * kRelearnStepMs);
    ++(job.fresh ? out.queued : out.coalesced);
  }
  out.listed = static_cast<int64_t>(listed->size());
  vlog::info("people", "relearn: {} conversation(s) queued for re-digest, {} already queued (coalesced)", out.queued,
             out.coalesced);
  return out;
}

void forget_world_entity(shell::App& app, const storage::Storage& db, std::string_view name, std::string_view kind) {
  vlog::info("world", "forget {} {} (user correction)", vlog::one_line(kind), vlog::content(text::quoted(name)));
  std::string key = std::string(kind) + ":" + std::string(name);
  // The page asked for no answer; a refusal changes nothing and is dropped.
  (void)forget_item(app, db, "entity", key);
}

void register_world(Registry& r) {
  auto storage = [] { return state_param<storage::Storage>("storage"); };
  r.add(
      "get_memory_graph", Exec::pool,
      [](StoragePtr db) { return storage::memory_graph_json(storage::memory_graph(*db)); }, storage());
  r.add(
      "get_world_entities", Exec::pool,
      [](StoragePtr db) {
        ordered_json out = ordered_json::array();
        for (const auto& e : storage::world_entities_for(*db, {}, kEntitiesAsked))
          out.push_back(storage::world_entity_json(e));
        return out;
      },
      storage());
  r.add(
      "world_entity_history", Exec::pool,
      [](StoragePtr db, std::string name, std::string kind) {
        ordered_json out = ordered_json::array();
        for (const auto& v : storage::world_entity_history(*db, name, kind, kHistoryLimit))
          out.push_back(storage::world_entity_version_json(v));
        return out;
      },
      storage(), arg<std::string>("name"), arg<std::string>("kind"));
  r.add(
      "correct_world_entity", Exec::pool,
      [](StoragePtr db, std::string name, std::string kind, std::string summary, std::optional<std::string> status) {
        std::optional<std::string_view> st;
        if (status) st = *status;
        return correct_world_entity_body(*db, name, kind, summary, st);
      },
      storage(), arg<std::string>("name"), arg<std::string>("kind"), arg<std::string>("summary"),
      arg<std::optional<std::string>>("status"));
  r.add(
      "relearn_recent_conversations", Exec::pool,
      [](StoragePtr db, std::optional<uint64_t> limit) {
        std::optional<int64_t> wanted;
        if (limit) wanted = static_cast<int64_t>(std::min<uint64_t>(*limit, INT64_MAX));
        return relearn_recent_conversations_body(*db, wanted).listed;
      },
      storage(), arg<std::optional<uint64_t>>("limit"));
  r.add(
      "forget_world_entity", Exec::main,
      [](shell::App* app, StoragePtr db, std::string name, std::string kind) {
        forget_world_entity(*app, *db, name, kind);
      },
      app_param(), storage(), arg<std::string>("name"), arg<std::string>("kind"));
}

}  // namespace commands
