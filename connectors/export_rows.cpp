#include "connectors/export_rows.h"
#include "storage/loops/loops.h"
#include "storage/text_helpers/text_helpers.h"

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

namespace mcp_socket {

jsonx::ordered_json people_rows(const storage::Storage& db, export_::ExportPolicy policy, size_t limit) {
  const auto kinds = storage::person_kinds(db);
  auto rows = jsonx::ordered_json::array();
  for (const auto& p : storage::list_people_you_know(db)) {
    if (rows.size() >= limit) break;
    auto kind = kinds.find(p.person_id);
    if (kind == kinds.end() || kind->second != "person") continue;
    jsonx::ordered_json relation = nullptr;
    for (const auto& r : p.relations)
      if (r.confidence != "tentative") {
        relation = export_::apply_policy(r.value, policy);
        break;
      }
    jsonx::ordered_json row;
    row["name"] = export_::apply_policy(p.display_name, policy);
    row["relation"] = std::move(relation);
    std::vector<std::tuple<std::string, std::string, std::string>> facts;
    for (const auto& [type, items] : p.other_facts)
      for (const auto& item : items) facts.emplace_back(type, item.value, item.confidence);
    auto lines = jsonx::ordered_json::array();
    for (const auto& line : storage::person_fact_lines(facts))
      lines.push_back(export_::apply_policy(line, policy));
    row["facts"] = std::move(lines);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace mcp_socket
