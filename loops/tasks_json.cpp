// The loop record as the pages read it, keys in their fixed order.
#include "core/json.h"
#include "loops/tasks_json.h"
#include "storage/loops/loops.h"

namespace tasks {

nlohmann::ordered_json task_json(const storage::Task& t) {
  nlohmann::ordered_json j;
  j["id"] = t.id;
  j["description"] = t.description;
  j["source_app_name"] = t.source_app_name;
  j["source_window_title"] = jsonx::or_null(t.source_window_title);
  j["source_snippet"] = t.source_snippet;
  j["source_line"] = jsonx::or_null(t.source_line);
  j["deadline_ts"] = jsonx::or_null(t.deadline_ts);
  j["deadline_label"] = jsonx::or_null(t.deadline_label);
  j["status"] = t.status;
  j["confidence"] = t.confidence;
  j["reasoning"] = jsonx::or_null(t.reasoning);
  j["created_at"] = t.created_at;
  j["snoozed_until"] = jsonx::or_null(t.snoozed_until);
  j["last_reminded_at"] = jsonx::or_null(t.last_reminded_at);
  j["reminder_count"] = t.reminder_count;
  j["completed_by"] = jsonx::or_null(t.completed_by);
  j["completion_evidence"] = jsonx::or_null(t.completion_evidence);
  j["kind"] = t.kind;
  j["contact"] = jsonx::or_null(t.contact);
  j["also_needs_reply"] = t.also_needs_reply;
  j["is_dev"] = jsonx::or_null(t.is_dev);
  j["completed_at"] = jsonx::or_null(t.completed_at);
  j["dismissal_classification"] = jsonx::or_null(t.dismissal_classification);
  j["dismissal_reasoning"] = jsonx::or_null(t.dismissal_reasoning);
  j["source_site"] = jsonx::or_null(t.source_site);
  j["completion_understanding"] = jsonx::or_null(t.completion_understanding);
  j["continues_task_id"] = jsonx::or_null(t.continues_task_id);
  return j;
}

}  // namespace tasks
