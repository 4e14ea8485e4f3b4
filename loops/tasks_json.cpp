#include "loops/tasks_json.h"
#include "storage/loops/loops.h"

namespace tasks {
namespace {

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json task_json(const storage::Task& t) {
  nlohmann::ordered_json j;
  j["id"] = t.id;
  j["description"] = t.description;
  j["source_app_name"] = t.source_app_name;
  j["source_window_title"] = opt(t.source_window_title);
  j["source_snippet"] = t.source_snippet;
  j["source_line"] = opt(t.source_line);
  j["deadline_ts"] = opt(t.deadline_ts);
  j["deadline_label"] = opt(t.deadline_label);
  j["status"] = t.status;
  j["confidence"] = t.confidence;
  j["reasoning"] = opt(t.reasoning);
  j["created_at"] = t.created_at;
  j["snoozed_until"] = opt(t.snoozed_until);
  j["last_reminded_at"] = opt(t.last_reminded_at);
  j["reminder_count"] = t.reminder_count;
  j["completed_by"] = opt(t.completed_by);
  j["completion_evidence"] = opt(t.completion_evidence);
  j["kind"] = t.kind;
  j["contact"] = opt(t.contact);
  j["also_needs_reply"] = t.also_needs_reply;
  j["is_dev"] = opt(t.is_dev);
  j["completed_at"] = opt(t.completed_at);
  j["dismissal_classification"] = opt(t.dismissal_classification);
  j["dismissal_reasoning"] = opt(t.dismissal_reasoning);
  j["source_site"] = opt(t.source_site);
  j["completion_understanding"] = opt(t.completion_understanding);
  j["continues_task_id"] = opt(t.continues_task_id);
  return j;
}

}  // namespace tasks
