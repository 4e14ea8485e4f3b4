// The resolution audit: queueing, the job body, and reading its verdict.
#include "loops/resolution_audit.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/message_lines.h"
#include "loops/tasks.h"
#include "models/openai.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/training/training.h"

namespace resolution {
namespace {

constexpr int64_t kAuditSpacingMs = 45'000;
constexpr int64_t kAuditMostDelayMs = 1'800'000;
constexpr size_t kContextMessages = 60;
constexpr size_t kContextChars = 9'000;
// Of those, the opening of the loop: the request it was made from.
constexpr size_t kOpeningMessages = 10;
constexpr size_t kOpeningChars = 3'000;
constexpr std::string_view kModelLabel = "gpt-5.6-terra";

// Only loops the machinery closed with evidence are audited.
bool closed_on_evidence(const storage::Task& t) {
  return t.status == "done" && t.completed_by == "auto" && t.completion_evidence && t.completed_at;
}

}  // namespace

const std::string_view kAuditPrompt =
    "You are Nimbo, auditing a past decision. A task was marked done using a specific piece of EVIDENCE from the "
    "conversation. You will be given the TASK, the EVIDENCE that supposedly settled it, and the CONTEXT it came from. "
    "Your job is to argue AGAINST this closure -- find the strongest real reason the EVIDENCE does not actually prove "
    "the TASK was done.\n\nStrict rules, no exceptions:\n1. Judge only against the CONTEXT given -- never use outside "
    "knowledge.\n2. A real objection includes: the EVIDENCE just restates the request rather than showing it was done, "
    "the EVIDENCE is a promise or plan rather than a completed action, the EVIDENCE is about a different task or "
    "person than the TASK names, or the CONTEXT shows the EVIDENCE was misread.\n3. If, after genuinely trying, you "
    "cannot find a real objection, say so honestly -- do not invent a weak one just to have something to say.\n4. "
    "Respond with a single JSON object and nothing else: {\"holds_up\": <true if the closure survives your best "
    "objection, false if it does not>, \"objection\": \"<your strongest argument, or why none applies>\"}.";

void queue_audit(const storage::Storage& storage, std::string_view task_id) {
  nlohmann::json payload = {{"task_id", std::string(task_id)}};
  storage::enqueue_job_unless_queued(storage, "audit_resolution", payload, vclock::get().now_ms(),
                                     {kAuditSpacingMs, kAuditMostDelayMs});
}

std::optional<AuditVerdict> parse_audit_reply(std::string_view reply) {
  auto doc = jsonx::parse_strict(text::trim(reply));
  if (!doc || !doc->is_object()) return std::nullopt;
  auto holds = doc->find("holds_up");
  if (holds == doc->end() || !holds->is_boolean()) return std::nullopt;
  auto obj = doc->find("objection");
  std::string objection = obj != doc->end() && obj->is_string() ? text::trim(obj->get<std::string>()) : "";
  if (objection.empty()) return std::nullopt;
  return AuditVerdict{holds->get<bool>(), std::move(objection)};
}

std::string render_context(const std::vector<storage::Message>& messages, const std::vector<std::string>& own_names) {
  std::string out;
  for (const auto& line : tasks::message_lines(messages, own_names)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string audit_context(const std::vector<storage::Message>& messages, const std::vector<std::string>& own_names) {
  const std::vector<std::string> lines = tasks::message_lines(messages, own_names);
  size_t total = 0;
  for (const auto& l : lines) total += text::char_count(l) + 1;
  if (lines.size() <= kContextMessages && total <= kContextChars + 1) return render_context(messages, own_names);

  // Too long for one request: the first messages, which hold what was asked,
  // and the newest, which hold how it was settled.
  std::vector<std::string> head;
  size_t head_chars = 0;
  for (const auto& l : lines) {
    const size_t n = text::char_count(l) + 1;
    if (head.size() == kOpeningMessages || (!head.empty() && head_chars + n > kOpeningChars)) break;
    head.push_back(head.empty() ? text::first_chars(l, kOpeningChars) : l);
    head_chars += text::char_count(head.back()) + 1;
  }
  std::vector<std::string> tail;
  size_t tail_size = 0;
  for (size_t i = lines.size(); i > head.size(); --i) {
    const size_t n = text::char_count(lines[i - 1]) + 1;
    if (head.size() + tail.size() == kContextMessages || head_chars + tail_size + n > kContextChars) {
      if (tail.empty()) tail.push_back(text::last_chars(lines[i - 1], kContextChars - head_chars - 1));
      break;
    }
    tail.push_back(lines[i - 1]);
    tail_size += n;
  }
  const size_t left_out = lines.size() - head.size() - tail.size();
  std::string out;
  for (const auto& l : head) out += l + '\n';
  if (left_out > 0) out += fmt::format("[... {} messages left out ...]\n", left_out);
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) out += *it + '\n';
  if (!out.empty()) out.pop_back();
  return out;
}

Result<void> audit_resolution(const storage::Storage& storage, std::string_view task_id) {
  auto task = storage::get_task(storage, task_id);
  if (!task || !closed_on_evidence(*task)) return {};
  const auto own = storage::get_self_identities(storage);
  const std::string& title = task->source_window_title ? *task->source_window_title : task->source_app_name;
  auto messages = TRY(storage::messages_for_thread_between(storage, title, task->created_at - 1, *task->completed_at));
  const std::string context = audit_context(messages, own);
  const std::string& evidence = *task->completion_evidence;
  const std::string user = fmt::format("TASK: {}\n\nEVIDENCE: {}\n\nCONTEXT:\n{}", task->description, evidence, context);
  std::string reply = TRY(openai::require_reasoning_backend(kAuditPrompt, user, "json", "review"));

  auto verdict = parse_audit_reply(reply);
  if (!verdict) {
    vlog::info("resolution", "audit: unparseable response for {}: {}", task->id, vlog::content(reply));
    return {};
  }
  storage::TrainingExample ex;
  ex.kind = "resolution";
  ex.app_name = task->source_app_name;
  ex.task_id = task->id;
  ex.input_json = jsonx::dump(nlohmann::ordered_json{
      {"task", task->description}, {"evidence", evidence}, {"context", context}});
  ex.model_output = R"({"resolved":true})";
  ex.model_id = std::string(kModelLabel);
  ex.label_json = jsonx::dump(nlohmann::ordered_json{{"resolved", verdict->holds_up}, {"objection", verdict->objection}});
  ex.label_source = "model_audit";
  ex.provenance = "resolution audit";
  storage::record_training_example(storage, ex);

  if (verdict->holds_up) {
    vlog::info("resolution", "audit: {} holds up -- {}", vlog::content(task->description),
               vlog::content(verdict->objection));
    return {};
  }
  vlog::info("resolution", "audit disputes {}: {}", vlog::content(task->description),
             vlog::content(verdict->objection));
  storage::log_review_signal(storage, "disputed_resolution", task->id, task->description, evidence,
                             task->source_app_name, task->source_window_title, verdict->objection, std::nullopt);
  return {};
}

}  // namespace resolution
