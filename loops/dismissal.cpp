// Classifying a dismissed loop: a misread promise becomes a review signal,
// a correct but unwanted one a training example that it should not have
// been surfaced.
#include "loops/dismissal.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/training/training.h"

namespace tasks {
namespace {

constexpr std::string_view kModelLabel = "gpt-5.6-terra";

}  // namespace

const std::string_view kDismissalPrompt =
    "You are Nimbo, auditing your own past work. You will be given a TASK you previously extracted, and the CONTEXT "
    "(the real captured conversation) it was extracted from. The reader has since dismissed this task as not wanted. "
    "Your only job is to judge whether the TASK was factually accurate -- not whether it was worth tracking.\n\n"
    "Strict rules, no exceptions:\n1. Judge ONLY against the CONTEXT given -- never use outside knowledge about who "
    "anyone is or what they would plausibly want.\n2. \"Accurate\" means: the right person owes the right thing, in "
    "the right direction, and nothing about the description was invented or embellished beyond what the CONTEXT "
    "actually shows.\n3. A task can be perfectly accurate and still have been dismissed for being unwanted, "
    "irrelevant, or something the reader simply doesn't care to track -- that is NOT an error. Only mark it "
    "inaccurate when the CONTEXT itself contradicts or fails to support the description (wrong direction, wrong "
    "person, invented specifics, or the CONTEXT shows no such request/commitment at all).\n4. If you are not sure "
    "either way, say so honestly rather than guessing -- an uncertain verdict is more useful than a confident wrong "
    "one.\n5. Respond with a single JSON object and nothing else: {\"accurate\": <true, false, or \"uncertain\">, "
    "\"reason\": \"<one short sentence, citing what the CONTEXT actually shows>\"}.";

void queue_classify_dismissal(const storage::Storage& storage, std::string_view task_id) {
  nlohmann::json payload = {{"task_id", std::string(task_id)}};
  storage::enqueue_job_unless_queued(storage, "classify_dismissal", payload, vclock::get().now_ms());
}

std::optional<DismissalVerdict> parse_dismissal_reply(std::string_view reply) {
  auto doc = jsonx::parse_strict(text::trim(reply));
  if (!doc || !doc->is_object()) return std::nullopt;
  auto r = doc->find("reason");
  if (r == doc->end() || !r->is_string()) return std::nullopt;
  std::string reason = text::trim(r->get<std::string>());
  if (reason.empty()) return std::nullopt;
  auto a = doc->find("accurate");
  if (a == doc->end()) return std::nullopt;
  if (a->is_boolean()) return DismissalVerdict{a->get<bool>() ? "correct_unwanted" : "genuine_error", reason};
  if (a->is_string() && text::ascii_iequal(a->get<std::string>(), "uncertain"))
    return DismissalVerdict{"uncertain", reason};
  return std::nullopt;
}

Result<void> classify_dismissal(const storage::Storage& storage, std::string_view task_id) {
  auto task = storage::get_task(storage, task_id);
  if (!task || task->status != "dismissed") return {};
  const std::string user = fmt::format("TASK: {}\n\nCONTEXT: {}", task->description, task->source_snippet);
  std::string reply = TRY(openai::require_reasoning_backend(kDismissalPrompt, user, "json", "review"));
  auto verdict = parse_dismissal_reply(reply);
  if (!verdict) {
    vlog::info("tasks", "dismissal classification: unparseable response for {}: {}", task->id, vlog::content(reply));
    return {};
  }
  storage::set_dismissal_classification(storage, task->id, verdict->classification, verdict->reason);
  if (verdict->classification == "correct_unwanted") {
    storage::TrainingExample ex;
    ex.kind = "surface_decision";
    ex.app_name = task->source_app_name;
    ex.task_id = task->id;
    ex.input_json = jsonx::dump(nlohmann::ordered_json{{"task", task->description},
                                                        {"context", task->source_snippet},
                                                        {"app", task->source_app_name},
                                                        {"window", jsonx::or_null(task->source_window_title)},
                                                        {"line", jsonx::or_null(task->source_line)}});
    ex.label_json = jsonx::dump(nlohmann::ordered_json{{"surface", false}, {"why", verdict->reason}});
    ex.model_id = std::string(kModelLabel);
    ex.label_source = "explicit";
    ex.provenance = "user dismissed a correctly-extracted task";
    storage::record_training_example(storage, ex);
  } else {
    std::string reasoning =
        verdict->classification == "uncertain" ? fmt::format("uncertain: {}", verdict->reason) : verdict->reason;
    storage::log_review_signal(storage, "dismissed_error", task->id, task->description, task->source_snippet,
                               task->source_app_name, task->source_window_title, reasoning, std::nullopt);
  }
  vlog::info("tasks", "dismissal classification for {}: {} -- {}", task->id, verdict->classification,
             vlog::content(verdict->reason));
  return {};
}

}  // namespace tasks
