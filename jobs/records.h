#pragma once
// One open check-in as the check-in views receive it: a JSON record that
// crosses the job system's borders.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/loops/loops.h"

namespace storage::checkin_store {

struct CheckInItem {
  std::string task_id;
  std::string description;
  std::string question;
  std::string nudge;
  std::optional<int64_t> when;  // the loop's deadline
  std::string app;
  std::optional<std::string> contact;
  std::string state;  // waiting, checking, ready, asked, answered, settled
  bool moment = false;
  std::optional<std::string> quote;
};

nlohmann::ordered_json to_json(const CheckInItem& item);
// The list commands' reply: one JSON array text.
Result<std::string> items_json(const std::vector<CheckInItem>& items);

}  // namespace storage::checkin_store
