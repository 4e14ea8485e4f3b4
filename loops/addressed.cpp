// The addressed-to-reader test of a conversation's messages.
#include "loops/addressed.h"

#include "loops/recognisers.h"
#include "memory/relevance.h"

namespace jobs {

bool addressed_to_reader(const std::vector<storage::Message>& messages, std::string_view app_name,
                         std::string_view title, std::optional<bool> stored_group,
                         const std::vector<std::string>& reader_names) {
  if (messages.empty()) return false;
  std::vector<std::optional<std::string>> senders;
  senders.reserve(messages.size());
  for (const auto& m : messages) senders.push_back(m.sender);
  if (!resolution::is_group_chat(stored_group, app_name, title, senders)) return true;
  for (const auto& m : messages)
    if (m.direction == "outgoing" || relevance::mentions_reader(m.text, reader_names)) return true;
  return false;
}

}  // namespace jobs
