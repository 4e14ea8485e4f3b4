#include "connectors/export_rows.h"
#include "storage/loops/loops.h"

namespace export_ {

namespace {

jsonx::ordered_json optional_text(const std::optional<std::string>& text, ExportPolicy policy) {
  if (!text) return nullptr;
  return apply_policy(*text, policy);
}

}  // namespace

jsonx::ordered_json task_rows(std::vector<storage::Task> loops, size_t limit, ExportPolicy policy) {
  auto rows = jsonx::ordered_json::array();
  for (auto& t : loops) {
    if (rows.size() >= limit) break;
    if (t.status != "open") continue;
    jsonx::ordered_json row;
    row["id"] = t.id;
    row["description"] = apply_policy(t.description, policy);
    row["app"] = t.source_app_name;
    row["contact"] = optional_text(t.contact, policy);
    row["deadline"] = optional_text(t.deadline_label, policy);
    row["status"] = t.status;
    row["kind"] = t.kind;
    row["created_at"] = t.created_at;
    rows.push_back(std::move(row));
  }
  return rows;
}

jsonx::ordered_json mail_rows(std::vector<storage::MailItem> items, size_t limit, ExportPolicy policy) {
  auto rows = jsonx::ordered_json::array();
  for (auto& m : items) {
    if (rows.size() >= limit) break;
    jsonx::ordered_json row;
    row["id"] = m.id;
    row["category"] = m.category;
    row["sender"] = apply_policy(m.sender, policy);
    row["summary"] = apply_policy(m.summary, policy);
    row["state"] = m.state;
    row["created_at"] = m.created_at;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace export_
