#include "core/json.h"
#include "jobs/records.h"

#include "storage/loops/loops.h"

namespace storage::checkin_store {

nlohmann::ordered_json to_json(const CheckInItem& item) {
  nlohmann::ordered_json j;
  j["task_id"] = item.task_id;
  j["description"] = item.description;
  j["question"] = item.question;
  j["nudge"] = item.nudge;
  j["when"] = jsonx::or_null(item.when);
  j["app"] = item.app;
  j["contact"] = jsonx::or_null(item.contact);
  j["state"] = item.state;
  j["moment"] = item.moment;
  j["quote"] = jsonx::or_null(item.quote);
  return j;
}

Result<std::string> items_json(const std::vector<CheckInItem>& items) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& i : items) arr.push_back(to_json(i));
  // jsonx::dump writes ill-formed UTF-8 as U+FFFD rather than failing.
  return jsonx::dump(arr);
}

}  // namespace storage::checkin_store
