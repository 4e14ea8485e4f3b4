// The bodies of the session, episode, workstream, rating and training
// commands: each reads or writes the session store and hands the windows
// its records as JSON.
#include "commands/sessions.h"

#include <memory>
#include <optional>
#include <string>

#include "commands/registry.h"
#include "core/clock.h"
#include "core/log.h"
#include "memory/episodes.h"
#include "storage/episodes/episodes.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "storage/training/training.h"

namespace commands {

namespace {

using ordered_json = jsonx::ordered_json;
using StoragePtr = std::shared_ptr<storage::Storage>;

constexpr int64_t kListLimit = 200;

template <class T, class ToJson>
ordered_json list_json(const std::vector<T>& items, ToJson to_json) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

ordered_json session_row_json(const storage::SessionRow& s) {
  ordered_json o;
  o["id"] = s.id;
  o["title"] = s.title;
  o["kind"] = s.kind;
  o["source_app"] = s.source_app;
  o["started_at"] = s.started_at;
  o["duration_minutes"] = s.duration_minutes;
  o["status"] = s.status;
  return o;
}

ordered_json session_turn_json(const storage::SessionTurn& t) {
  ordered_json o;
  o["speaker"] = t.speaker;
  o["text"] = t.text;
  o["created_at"] = t.created_at;
  o["sources"] = ordered_json::array();
  for (const auto& s : t.sources) o["sources"].push_back(storage::answer_source_json(s));
  return o;
}

int64_t backfill_training_library_body(const storage::Storage& db) {
  int64_t added = storage::backfill_training_from_review_signals(db);
  vlog::info("training", "backfilled {} example(s) from review signals", added);
  return added;
}

ordered_json get_session_turns_body(shell::App& app, const storage::Storage& db, std::string_view session_id) {
  const int64_t now = vclock::get().now_ms();
  if (storage::mark_meeting_brief_seen_by_chat(db, session_id, now)) (void)app.emit("meeting-briefs-changed");
  if (storage::ready_seen_chat(db, session_id, now)) (void)app.emit("ready-changed");
  return list_json(storage::get_session_turns(db, session_id), session_turn_json);
}

void mark_meeting_brief_seen(shell::App& app, const storage::Storage& db, std::string_view task_id) {
  if (storage::mark_meeting_brief_seen(db, task_id, vclock::get().now_ms())) (void)app.emit("meeting-briefs-changed");
}

void register_sessions(Registry& r) {
  const auto storage = state_param<storage::Storage>("storage");
  r.add(
      "list_sessions", Exec::pool,
      [](StoragePtr db) { return list_json(storage::list_sessions(*db, kListLimit), session_row_json); }, storage);
  r.add(
      "get_session_turns", Exec::pool,
      [](shell::App* app, StoragePtr db, std::string session_id) {
        return get_session_turns_body(*app, *db, session_id);
      },
      app_param(), storage, arg<std::string>("sessionId"));
  r.add(
      "mark_meeting_brief_seen", Exec::pool,
      [](shell::App* app, StoragePtr db, std::string task_id) { mark_meeting_brief_seen(*app, *db, task_id); },
      app_param(), storage, arg<std::string>("taskId"));
  r.add(
      "get_episode_turns", Exec::pool,
      [](StoragePtr db, std::string episode_id) {
        return list_json(storage::get_episode_turns(*db, episode_id), session_turn_json);
      },
      storage, arg<std::string>("episodeId"));
  r.add(
      "episodes_pending", Exec::pool,
      [](StoragePtr db) { return storage::sessions_awaiting_episode_count(*db, episodes::lookback_start()); }, storage);
  r.add(
      "list_episodes", Exec::pool,
      [](StoragePtr db) { return list_json(storage::newest_episodes(*db, kListLimit), storage::episode_json); },
      storage);
  r.add(
      "list_workstreams", Exec::pool,
      [](StoragePtr db) { return list_json(storage::list_workstreams(*db), storage::workstream_json); }, storage);
  r.add(
      "rate_answer", Exec::main,
      [](StoragePtr db, std::string chat_id, std::string question, std::string answer, std::optional<bool> good) {
        storage::rate_answer(*db, chat_id, question, answer, good, vclock::get().now_ms());
      },
      storage, arg<std::string>("chatId"), arg<std::string>("question"), arg<std::string>("answer"),
      arg<std::optional<bool>>("good"));
  r.add(
      "workstream_detail", Exec::pool,
      [](StoragePtr db, std::string id) -> ordered_json {
        auto d = storage::workstream_detail(*db, id, vclock::get().now_ms());
        return d ? storage::workstream_detail_json(*d) : ordered_json(nullptr);
      },
      storage, arg<std::string>("id"));
  r.add(
      "retry_failed_jobs", Exec::pool,
      [](StoragePtr db) {
        const uint64_t n = storage::requeue_failed_jobs(*db, vclock::get().now_ms());
        vlog::info("jobs", "user retried {} permanently-failed job(s)", n);
        return n;
      },
      storage);
  r.add(
      "training_overview", Exec::pool,
      [](StoragePtr db) { return storage::training_overview_json(storage::training_overview(*db)); }, storage);
  r.add(
      "backfill_training_library", Exec::main, [](StoragePtr db) { return backfill_training_library_body(*db); },
      storage);
}

}  // namespace commands
