#pragma once
// The briefing record the routed ask writes, until briefings arrive.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace storage {
class Storage;
}

namespace briefing {
// One chosen item of the situation.
struct SituationItem {
  std::string key;
  std::string text;
};
// placeholder: records that these items were briefed on a channel.
void record_briefed(const storage::Storage& db, const std::vector<SituationItem>& items, std::string_view channel,
                    int64_t at);
}  // namespace briefing
