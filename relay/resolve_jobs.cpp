// The loop engine's jobs queued from the conversation path.
#include "relay/resolve_jobs.h"

#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "storage/jobs/jobs.h"

namespace conversations {
namespace {

constexpr int64_t kExtractDelayMs = 60'000;

void enqueue(const storage::Storage& store, std::string_view kind, const nlohmann::json& payload, int64_t delay_ms,
             int64_t priority, bool unless_queued) {
  if (unless_queued && storage::has_queued_job(store, kind, storage::job_payload_text(payload))) return;
  storage::enqueue_job_with_priority(store, kind, payload, vclock::get().now_ms() + delay_ms, priority);
}

nlohmann::json conversation(std::string_view id) { return {{"conversation_id", std::string(id)}}; }

}  // namespace

void queue_extract_later(const storage::Storage& store, std::string_view conversation_id) {
  enqueue(store, "extract_conversation", conversation(conversation_id), kExtractDelayMs, 1, true);
}

void queue_extract_now(const storage::Storage& store, std::string_view conversation_id) {
  enqueue(store, "extract_conversation", conversation(conversation_id), 0, 2, false);
}

void queue_resolve_tasks(const storage::Storage& store, std::string_view conversation_id) {
  enqueue(store, "resolve_tasks", conversation(conversation_id), 0, 2, true);
}

void queue_resolve_mail(const storage::Storage& store, std::string_view sender, std::string_view text, int64_t ts) {
  enqueue(store, "resolve_mail", {{"sender", std::string(sender)}, {"text", std::string(text)}, {"ts", ts}}, 0, 2,
          true);
}

void queue_resolve_tasks_for_person(const storage::Storage& store, std::string_view person_id) {
  enqueue(store, "resolve_tasks_for_person", {{"person_id", std::string(person_id)}}, 0, 1, true);
}

}  // namespace conversations
