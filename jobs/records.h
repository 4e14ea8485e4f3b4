#pragma once
// Two JSON records that cross the job system's borders: a chat message as
// another subsystem parsed it (carried in "structure_event" payloads), and
// one open check-in as the check-in views receive it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/loops/loops.h"

namespace jobs {

struct ParsedMessage {
  std::optional<std::string> sender;
  std::string direction;  // "incoming" or "outgoing"
  std::string text;
  bool replying_to_me = false;
  std::optional<std::string> thread;
  std::optional<int64_t> ts_utc;  // null and absent both mean unknown
  std::optional<std::string> reply_to_text;
};

// One record: an object (unknown keys ignored, "direction" and "text"
// required) or an array of the seven values in field order.
Result<ParsedMessage> parsed_message(const nlohmann::json& value);
// The value must be an array of records.
Result<std::vector<ParsedMessage>> parsed_messages(const nlohmann::json& value);

}  // namespace jobs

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
