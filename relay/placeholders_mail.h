#pragma once
// The mail classification producer the conversation path calls, until the
// mail classifier lands beside it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {
class Storage;
}

namespace mail {

// One incoming e-mail as captured.
struct MailRow {
  std::string sender;
  std::string text;
  int64_t ts_utc = 0;
};

// placeholder: queues the rows as "classify_mail" jobs; nothing is queued
// until the mail classifier lands.
void queue_classify(const storage::Storage& store, int64_t event_id, std::string_view app_name,
                    std::optional<std::string_view> account_id, std::optional<std::string_view> site,
                    const std::vector<MailRow>& rows);

}  // namespace mail
