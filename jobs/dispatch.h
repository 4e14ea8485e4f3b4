#pragma once
// The job kinds, the reading of their payloads, and the dispatcher that
// runs one claimed job (every kind but "embed_event", which the worker
// embeds in batches).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/jobs/jobs.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
struct Job;
}  // namespace storage
namespace vector_store {
struct VectorStore;
}

namespace jobs {

// Every kind the worker keeps; rows of any other kind are deleted at
// start-up, so a kind whose handler comes later must still be listed.
inline constexpr std::array<std::string_view, 20> KNOWN_KINDS = {
    "situation",           "embed_event",     "extract_session",   "summarise_session",  "structure_event",
    "resolve_tasks",       "extract_conversation", "hype_conversation", "world_digest",  "classify_dismissal",
    "audit_resolution",    "classify_mail",   "resolve_mail",      "summarise_meeting",  "resolve_tasks_for_person",
    "build_episodes",      "refresh_profile", "reconcile_world",   "learn_procedures",   "refresh_portrait"};
std::vector<std::string> known_kinds();

// What a job needs from the running program.
struct Context {
  const storage::Storage& store;
  const vector_store::VectorStore& vectors;
  shell::App* app = nullptr;
};

// A handled job either did its work or could not try: its handler belongs
// to a part of the program this build does not have yet, so the job is
// neither done nor failed and waits.
enum class Outcome { Done, WaitsForLaterBuild };

Result<Outcome> run_job(const Context& ctx, const storage::Job& job);

// The meeting summary job sits above the worker; start-up hands it in.
using MeetingSummaryJob =
    std::function<Result<void>(shell::App* app, const storage::Storage& store, const nlohmann::json& payload)>;
void set_meeting_summary_job(MeetingSummaryJob job);

// Payload fields. A string must be a JSON string; an integer a JSON integer
// within the signed 64-bit range (a fraction, a string or a larger number
// counts as missing). The error is "missing {name}".
Result<std::string> string_field(const nlohmann::json& payload, std::string_view name);
Result<int64_t> int_field(const nlohmann::json& payload, std::string_view name);
std::optional<int64_t> whole_number(const nlohmann::json& value);

// After a conversation's extraction: its questions a minute later and its
// world digest two minutes later, each debounced onto a queued twin.
void queue_conversation_followups(const storage::Storage& store, const std::string& conversation_id, int64_t now);

// Queue the job unless one of that kind with payload {} is queued.
void queue_build_episodes(const storage::Storage& store);
void queue_reconcile_world(const storage::Storage& store);
// The same on the application's store (nothing when it has none yet).
void queue_build_episodes(shell::App& app);
void queue_reconcile_world(shell::App& app);

}  // namespace jobs
