#include "jobs/worker.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/egress.h"
#include "core/fatal.h"
#include "core/log.h"
#include "jobs/retrieval.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "models/usage.h"
#include "storage/egress/egress.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "storage/world/world.h"
#include "core/voice_state.h"

namespace jobs {
namespace {

using json = nlohmann::json;

// The opt-in wipe re-extracts this many conversations, spaced apart.
constexpr int64_t kCleanSlateConversations = 500;
constexpr int64_t kCleanSlateSpacingMs = 8'000;

std::string thrown_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "a panic";
  }
}

std::string setting_or(const storage::Storage& store, std::string_view key, std::string_view fallback) {
  return store.get_string_setting(key).value_or(std::string(fallback));
}

bool voice_busy(int64_t now) {
  uint64_t stamp = agent::VOICE_BUSY_AT_MS.load(std::memory_order_acquire);
  if (stamp == 0) return false;
  int64_t age = now - static_cast<int64_t>(stamp);
  return std::max<int64_t>(age, 0) < kVoicePauseMs;
}

}  // namespace

int64_t now_ms() {
  int64_t now = vclock::get().now_ms();
  if (now < 0) vfatal::fatal("system clock before UNIX epoch");
  return now;
}

std::string elapsed_text(int64_t ns) {
  int64_t ms = ns / 1'000'000;
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.1f}s", static_cast<double>(ns) / 1e9);
}

Worker::Worker(Context ctx, WorkerDeps deps)
    : ctx_(ctx),
      clock_(deps.clock ? deps.clock : &vclock::get()),
      embed_(deps.embed ? std::move(deps.embed) : Embedder(openai::embed_batch)) {}

void Worker::start_up() {
  const auto& store = ctx_.store;
  try {
    if (auto n = storage::requeue_stale_jobs(store, now() - kStaleAgeMs); n > 0)
      vlog::info("jobs", "re-queued {} job(s) left running by a previous run", n);
    if (auto n = storage::discard_unknown_jobs(store, known_kinds()); n > 0)
      vlog::info("jobs", "discarded {} job(s) for features this build no longer has", n);
    vlog::raw("[jobs] worker started");
    apply_switches();
  } catch (const vfatal::Fatal&) {
    throw;
  } catch (const std::exception& e) {
    vlog::info("jobs", "start-up repair failed: {}", e.what());
  }
  size_t fragments = ctx_.vectors.fragment_count();
  if (fragments > kStartupCompactionFragments) {
    vlog::info("jobs", "vector store is {} files -- compacting before serving jobs", fragments);
    int64_t t0 = clock_->mono_ns();
    ctx_.vectors.optimize();
    vlog::info("jobs", "startup compaction took {}, now {} file(s)", elapsed_text(clock_->mono_ns() - t0),
               ctx_.vectors.fragment_count());
  }
}

void Worker::apply_switches() {
  const auto& store = ctx_.store;
  if (setting_or(store, "hype_backfill_done", "no") != "yes") {
    vlog::raw("[jobs] HyPE backfill skipped by design -- only new activity is indexed");
    store.set_string_setting("hype_backfill_done", "yes");
  }
  const char* slate = std::getenv("VELLORY_CLEAN_SLATE");
  if (slate && std::string_view(slate) == "1" && setting_or(store, "clean_slate_version", "0") != "1") {
    vlog::raw("[jobs] CLEAN SLATE (opt-in via VELLORY_CLEAN_SLATE): wiping tasks + world, re-extracting");
    storage::clear_all_tasks_and_reset_extraction(store);
    storage::clear_world_entities(store);
    const int64_t at = now();
    auto conversations =
        storage::list_conversations(store, kCleanSlateConversations).value_or(std::vector<storage::Conversation>{});
    for (size_t i = 0; i < conversations.size(); ++i)
      storage::enqueue_job(store, "extract_conversation", json{{"conversation_id", conversations[i].id}},
                           at + static_cast<int64_t>(i) * kCleanSlateSpacingMs);
    store.set_string_setting("clean_slate_version", "1");
    store.set_string_setting("world_backfill_version", "3");
  }
  if (setting_or(store, "world_backfill_version", "1") != "3") {
    vlog::raw("[jobs] world-model backfill skipped by design -- World fills from new activity");
    store.set_string_setting("world_backfill_version", "3");
  }
  if (setting_or(store, "world_backfill_done", "no") != "yes") store.set_string_setting("world_backfill_done", "yes");
  if (setting_or(store, "embedding_text_version", "1") != "2") {
    vlog::info("jobs", "embedding-text v2 migration: re-enqueueing {} event embedding(s)",
               storage::all_event_ids(store).size());
    storage::enqueue_embed_for_all_events(store, now());
    store.set_string_setting("embedding_text_version", "2");
  }
}

Worker::Pass Worker::pass() {
  ++passes_;
  const auto& store = ctx_.store;
  try {
    usage::flush(store);
    egress::flush(store);
    if (passes_ % kStaleCheckPasses == 0)
      if (auto n = storage::requeue_stale_jobs(store, now() - kStaleAgeMs); n > 0)
        vlog::info("jobs", "re-queued {} job(s) wedged in running past {}ms", n, kStaleAgeMs);
    if (voice_busy(now())) return Pass::Paused;
    auto job = storage::claim_next_job(store, now());
    if (!job) return Pass::Idle;
    if (job->kind == "embed_event") {
      if (now() < hold_until_) {
        // Embedding is held after a failure: put it (and the rest due) back.
        storage::defer_job(store, job->id, hold_until_);
        storage::hold_queued_jobs_of_kind(store, "embed_event", hold_until_);
        return Pass::Ran;
      }
      embed_batch(*job);
    } else {
      run_one(*job);
    }
    return Pass::Ran;
  } catch (const vfatal::Fatal&) {
    throw;
  } catch (const std::exception& e) {
    vlog::info("jobs", "database error, trying again in a second: {}", e.what());
    return Pass::DbError;
  }
}

void Worker::run(const std::atomic<bool>& running, const std::function<void(int64_t)>& sleep_ms) {
  while (running.load(std::memory_order_acquire)) {
    if (pass() != Pass::Ran) sleep_ms(kIdleSleepMs);
  }
  vlog::raw("[jobs] worker stopped");
}

void Worker::run_one(const storage::Job& job) {
  int64_t t0 = clock_->mono_ns();
  Result<Outcome> result = fail("");
  try {
    result = run_job(ctx_, job);
  } catch (const vfatal::Fatal&) {
    throw;
  } catch (...) {
    result = fail("panicked: {}", thrown_text(std::current_exception()));
  }
  if (result && *result == Outcome::WaitsForLaterBuild) {
    defer_for_later_build(job);
    return;
  }
  if (result) {
    storage::complete_job(ctx_.store, job.id);
    vlog::info("jobs", "#{} {} done in {}", job.id, job.kind, elapsed_text(clock_->mono_ns() - t0));
    return;
  }
  int64_t n = job.attempts + 1;
  bool again = n < kAttemptsInAll;
  storage::fail_job(ctx_.store, job.id, result.error(),
                      again ? std::optional<int64_t>(now() + n * n * 5000) : std::nullopt);
  vlog::info("jobs", "#{} {} failed (attempt {}/{}): {}{}", job.id, job.kind, n, kAttemptsInAll, result.error(),
             again ? " -- will retry" : " -- giving up");
}

void Worker::defer_for_later_build(const storage::Job& job) {
  storage::defer_job(ctx_.store, job.id, now() + kLaterBuildDelayMs);
  if (told_later_.insert(job.kind).second) vlog::info("jobs", "{} waits for a later build", job.kind);
}

void Worker::hold_embedding(int64_t at) {
  hold_ms_ = hold_ms_ == 0 ? kEmbedHoldFirstMs : std::min(hold_ms_ * 2, kEmbedHoldMostMs);
  hold_until_ = at + hold_ms_;
  storage::hold_queued_jobs_of_kind(ctx_.store, "embed_event", hold_until_);
}

void Worker::embed_batch(const storage::Job& first) {
  const auto& store = ctx_.store;
  int64_t t0 = clock_->mono_ns();
  std::vector<storage::Job> batch{first};
  for (auto& j : storage::claim_more_jobs_of_kind(store, "embed_event", kEmbedBatch - 1, now())) batch.push_back(std::move(j));
  uint64_t written = 0;
  try {
    std::vector<std::string> texts;
    std::vector<int64_t> event_ids, job_ids;
    for (const auto& job : batch) {
      std::optional<int64_t> id;
      if (auto payload = json::parse(job.payload, nullptr, false); payload.is_object())
        if (auto it = payload.find("event_id"); it != payload.end()) id = whole_number(*it);
      if (!id) {
        storage::fail_job(store, job.id, "missing event_id", std::nullopt);
        continue;
      }
      auto found = storage::get_events_by_ids(store, {*id});
      if (found.empty()) {
        storage::complete_job(store, job.id);  // deleted since: nothing to embed
        continue;
      }
      const auto& e = found.front();
      texts.push_back(embedding_text(e.app_name, e.window_title, e.content));
      event_ids.push_back(*id);
      job_ids.push_back(job.id);
    }
    if (!texts.empty()) {
      auto vectors = embed_(texts);
      std::optional<std::string> failure;
      if (!vectors) {
        failure = fmt::format("embedding failed: {}", vectors.error());
        vlog::info("embed", "batch of {} failed: {}", texts.size(), vectors.error());
      } else {
        std::vector<vector_store::EventRow> rows;
        for (size_t i = 0; i < event_ids.size() && i < vectors->size(); ++i)
          rows.push_back({event_ids[i], std::move((*vectors)[i])});
        if (auto w = ctx_.vectors.upsert_many(rows); !w) {
          failure = fmt::format("vector write failed: {}", w.error());
          vlog::info("embed", "{}", w.error());
        }
      }
      if (failure) {
        int64_t at = now();
        hold_embedding(at);
        for (int64_t id : job_ids) storage::fail_job(store, id, *failure, hold_until_);
      } else {
        storage::mark_embedded(store, event_ids, now());
        for (int64_t id : job_ids) storage::complete_job(store, id);
        written = job_ids.size();
        hold_ms_ = 0;
        hold_until_ = 0;
      }
    }
  } catch (const storage::StorageError&) {
    // The store's own failure is not the batch's fault: the rows stay
    // running and come back with the stale check.
    throw;
  } catch (const vfatal::Fatal&) {
    throw;
  } catch (...) {
    std::string m = thrown_text(std::current_exception());
    for (const auto& job : batch) storage::fail_job(store, job.id, fmt::format("panicked: {}", m), std::nullopt);
    vlog::info("jobs", "embed batch of {} panicked ({}) -- those jobs given up, worker carries on", batch.size(), m);
    written = 0;
  }
  vlog::info("jobs", "embed batch: {} job(s), {} vector(s) in {}", batch.size(), written,
             elapsed_text(clock_->mono_ns() - t0));
  compact_if_due(written);
}

void Worker::compact_if_due(uint64_t written) {
  written_since_compaction_ += written;
  if (written_since_compaction_ >= kCompactAfterVectors) {
    ctx_.vectors.optimize();
    written_since_compaction_ = 0;
  }
}

JobWorker JobWorker::start(shell::App& app, std::function<void()> before_first_job) {
  auto store = app.state<storage::Storage>();
  if (!store) vfatal::fatal(store.error());
  auto vectors = app.state<vector_store::VectorStore>();
  if (!vectors) vfatal::fatal(vectors.error());
  JobWorker handle;
  handle.running_ = std::make_shared<std::atomic<bool>>(true);
  try {
    std::thread([running = handle.running_, store = *store, vectors = *vectors, app = &app,
                 before = std::move(before_first_job)] {
      try {
        if (before) before();
        Worker worker(Context{*store, *vectors, app});
        worker.start_up();
        worker.run(*running, [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
      } catch (const vfatal::Fatal& e) {
        // A condition that must stop the program, as on the main thread.
        vlog::raw(e.what());
        std::fflush(stdout);
        _exit(101);
      }
    }).detach();
  } catch (const std::system_error&) {
    vfatal::fatal("failed to spawn thread");
  }
  return handle;
}

void revive_parked_jobs(shell::App& app) {
  if (auto store = app.registry().try_state<storage::Storage>()) revive_parked_jobs(*store);
}

void revive_parked_jobs(const storage::Storage& store) {
  int64_t now = now_ms();
  if (auto n = storage::revive_failed_jobs(store, now, now - kReviveAgeMs, kRevivalsInAll); n > 0)
    vlog::info("jobs", "revived {} parked job(s) for another run", n);
}

}  // namespace jobs
