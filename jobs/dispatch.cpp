#include "jobs/dispatch.h"

#include <functional>
#include <limits>
#include <mutex>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "jobs/mail_watch.h"
#include "jobs/procedures.h"
#include "jobs/portrait.h"
#include "jobs/resolve.h"
#include "jobs/retrieval.h"
#include "jobs/situation_pass.h"
#include "jobs/structure.h"
#include "jobs/world.h"
#include "loops/conversation_extract.h"
#include "loops/dismissal.h"
#include "loops/resolution_audit.h"
#include "loops/tasks.h"
#include "meetings/meeting_prep.h"
#include "memory/episodes.h"
#include "memory/profile.h"
#include "relay/mail.h"
#include "relay/conversations.h"
#include "storage/jobs/jobs.h"
#include "storage/storage.h"

namespace jobs {
namespace {

using json = nlohmann::json;

constexpr int64_t kHypeDelayMs = 60'000;
constexpr int64_t kWorldDigestDelayMs = 120'000;

// The handler of a kind whose subsystem this build lacks.
Result<Outcome> later() { return Outcome::WaitsForLaterBuild; }

std::mutex summary_job_mu;
MeetingSummaryJob& summary_job() {
  static auto* job = new MeetingSummaryJob;
  return *job;
}

std::optional<std::string> optional_string(const json& payload, std::string_view name) {
  auto it = payload.find(name);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> optional_bool(const json& payload, std::string_view name) {
  auto it = payload.find(name);
  if (it == payload.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Inputs of the conversation extraction of one captured message batch.
struct StructureInput {
  int64_t event_id = 0;
  std::vector<conversations::ParsedMessage> messages;
  std::optional<std::string> thread_title;
  std::optional<bool> thread_is_group;
  bool mail_shown = false;
};

Result<StructureInput> read_structure_event(const json& payload, bool duplicate_keys) {
  StructureInput in;
  in.event_id = TRY(int_field(payload, "event_id"));
  if (in.event_id < 0) return fail("missing event_id");
  // A missing or unreadable list is an empty one; a record with a key given
  // twice is unreadable.
  if (auto it = payload.find("messages"); it != payload.end() && !duplicate_keys)
    if (auto list = conversations::parsed_messages(*it)) in.messages = std::move(*list);
  in.thread_title = optional_string(payload, "thread_title");
  in.thread_is_group = optional_bool(payload, "thread_is_group");
  in.mail_shown = optional_bool(payload, "mail_shown").value_or(false);
  return in;
}

using Handler = std::function<Result<Outcome>(const Context&, const json& payload, bool duplicate_keys)>;

// Reads one required string and runs a handler that needs the running
// program (window events); without one the job waits.
Handler with_app_and_string(std::string_view field,
                            Result<void> (*run)(shell::App&, const storage::Storage&, const std::string&)) {
  return [field, run](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
    const std::string id = TRY(string_field(payload, field));
    if (!ctx.app) return later();
    TRY(run(*ctx.app, ctx.store, id));
    return Outcome::Done;
  };
}

const std::vector<std::pair<std::string_view, Handler>>& handlers() {
  static const auto* table = new std::vector<std::pair<std::string_view, Handler>>{
      {"situation",
       [](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
         if (!ctx.app) return later();
         TRY(situation::run_pass(*ctx.app, ctx.store, payload));
         return Outcome::Done;
       }},
      {"extract_session",
       [](const Context&, const json& payload, bool) -> Result<Outcome> {
         TRY(string_field(payload, "session_id"));
         TRY(string_field(payload, "app_name"));
         TRY(int_field(payload, "started_at"));
         TRY(int_field(payload, "ended_at"));
         return Outcome::Done;
       }},
      {"structure_event",
       [](const Context& ctx, const json& payload, bool duplicate_keys) -> Result<Outcome> {
         auto in = TRY(read_structure_event(payload, duplicate_keys));
         conversations::extract(ctx.store, ctx.app, in.event_id, std::move(in.messages), std::move(in.thread_title),
                                in.thread_is_group, in.mail_shown);
         return Outcome::Done;
       }},
      {"resolve_tasks", with_app_and_string("conversation_id", resolve_tasks)},
      {"extract_conversation",
       [](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
         const std::string id = TRY(string_field(payload, "conversation_id"));
         if (!ctx.app) return later();
         TRY(tasks::extract_from_conversation(*ctx.app, id));
         queue_conversation_followups(ctx.store, id, vclock::get().now_ms());
         return Outcome::Done;
       }},
      {"hype_conversation",
       [](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
         const std::string id = TRY(string_field(payload, "conversation_id"));
         TRY(index_conversation_questions(ctx.store, ctx.vectors, id));
         return Outcome::Done;
       }},
      {"world_digest",
       [](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
         const std::string id = TRY(string_field(payload, "conversation_id"));
         TRY(digest_conversation_world(ctx.store, id));
         return Outcome::Done;
       }},
      {"classify_dismissal",
       [](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
         auto id = TRY(string_field(payload, "task_id"));
         TRY(tasks::classify_dismissal(ctx.store, id));
         return Outcome::Done;
       }},
      {"audit_resolution",
       [](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
         auto id = TRY(string_field(payload, "task_id"));
         TRY(resolution::audit_resolution(ctx.store, id));
         return Outcome::Done;
       }},
      {"classify_mail",
       [](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
         if (!ctx.app) return later();
         shell::App* app = ctx.app;
         TRY(mail::classify_batch(*app, payload,
                                  {tasks::deadline_ts_from_label,
                                   [app] { meeting_helper::ensure_prep_for_upcoming(*app); }}));
         return Outcome::Done;
       }},
      {"resolve_mail",
       [](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
         const std::string sender = TRY(string_field(payload, "sender"));
         const std::string text = TRY(string_field(payload, "text"));
         const int64_t ts = TRY(int_field(payload, "ts"));
         shell::App* app = ctx.app;
         TRY(watch_mail_resolutions(ctx.store, [app] {
           if (app) (void)app->emit("mail-items-changed");
         }, sender, text, ts));
         return Outcome::Done;
       }},
      {"summarise_meeting",
       [](const Context& ctx, const json& payload, bool) -> Result<Outcome> {
         MeetingSummaryJob job;
         {
           std::lock_guard lock(summary_job_mu);
           job = summary_job();
         }
         // A program that never handed the job in keeps it for one that does.
         if (!job) return later();
         TRY(job(ctx.app, ctx.store, payload));
         return Outcome::Done;
       }},
      {"resolve_tasks_for_person", with_app_and_string("person_id", resolve_tasks_for_person)},
      {"build_episodes",
       [](const Context& ctx, const json&, bool) -> Result<Outcome> {
         const size_t wrote = TRY(episodes::build_pass(ctx.store));
         if (wrote > 0) vlog::info("episodes", "wrote {} episode(s)", wrote);
         if (ctx.app) (void)ctx.app->emit("episodes-changed");
         return Outcome::Done;
       }},
      // A rewrite with nothing to write from (or an empty reply) is done too.
      {"refresh_profile",
       [](const Context& ctx, const json&, bool) -> Result<Outcome> {
         TRY(profile::refresh_now(ctx.store));
         return Outcome::Done;
       }},
      {"reconcile_world",
       [](const Context& ctx, const json&, bool) -> Result<Outcome> {
         const size_t sources = TRY(reconcile_world(ctx.store));
         if (sources > 0) vlog::info("world", "reconciled {} source(s)", sources);
         return Outcome::Done;
       }},
      {"learn_procedures",
       [](const Context& ctx, const json&, bool) -> Result<Outcome> {
         TRY(learn_procedures(ctx.store, procedure_services(ctx.store), [&] {
           if (ctx.app) (void)ctx.app->emit("procedures-changed");
         }));
         return Outcome::Done;
       }},
      {"refresh_portrait",
       [](const Context& ctx, const json&, bool) -> Result<Outcome> {
         TRY(refresh_portrait(ctx.store, ctx.app));
         return Outcome::Done;
       }},
  };
  return *table;
}

void enqueue_unless_queued(const storage::Storage& store, std::string_view kind) {
  json empty = json::object();
  if (!storage::has_queued_job(store, kind, storage::job_payload_text(empty))) storage::enqueue_job(store, kind, empty);
}

}  // namespace

void set_meeting_summary_job(MeetingSummaryJob job) {
  std::lock_guard lock(summary_job_mu);
  summary_job() = std::move(job);
}

std::vector<std::string> known_kinds() { return {KNOWN_KINDS.begin(), KNOWN_KINDS.end()}; }

std::optional<int64_t> whole_number(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

Result<std::string> string_field(const json& payload, std::string_view name) {
  if (payload.is_object())
    if (auto it = payload.find(name); it != payload.end() && it->is_string()) return it->get<std::string>();
  return fail("missing {}", name);
}

Result<int64_t> int_field(const json& payload, std::string_view name) {
  if (payload.is_object())
    if (auto it = payload.find(name); it != payload.end())
      if (auto n = whole_number(*it)) return *n;
  return fail("missing {}", name);
}

Result<Outcome> run_job(const Context& ctx, const storage::Job& job) {
  json payload;
  try {
    payload = json::parse(job.payload);
  } catch (const json::exception& e) {
    return fail("bad payload: {}", e.what());
  }
  // The strict reader tells whether some key was given twice.
  bool duplicate_keys = !jsonx::parse_strict(job.payload).has_value();
  for (const auto& [kind, handler] : handlers())
    if (kind == job.kind) return handler(ctx, payload, duplicate_keys);
  return fail("unknown job kind {}", job.kind);
}

void queue_conversation_followups(const storage::Storage& store, const std::string& conversation_id, int64_t now) {
  json payload = {{"conversation_id", conversation_id}};
  storage::enqueue_job_debounced(store, "hype_conversation", payload, now + kHypeDelayMs);
  storage::enqueue_job_debounced(store, "world_digest", payload, now + kWorldDigestDelayMs);
}

void queue_build_episodes(const storage::Storage& store) { enqueue_unless_queued(store, "build_episodes"); }
void queue_reconcile_world(const storage::Storage& store) { enqueue_unless_queued(store, "reconcile_world"); }

void queue_build_episodes(shell::App& app) {
  if (auto store = app.registry().try_state<storage::Storage>()) queue_build_episodes(*store);
}
void queue_reconcile_world(shell::App& app) {
  if (auto store = app.registry().try_state<storage::Storage>()) queue_reconcile_world(*store);
}

}  // namespace jobs
