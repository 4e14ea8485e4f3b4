// Clean-up rules for the lists the commands count and store.
#include "commands/list_cleanup.h"

#include "capture/banners.h"
#include "core/capture_rules.h"

namespace commands {

std::vector<std::reference_wrapper<const storage::Task>> loops_done_since(const std::vector<storage::Task>& loops,
                                                                          int64_t since) {
  std::vector<std::reference_wrapper<const storage::Task>> out;
  for (const auto& t : loops)
    if (t.status == "done" && t.completed_at && *t.completed_at >= since) out.push_back(std::cref(t));
  return out;
}

std::vector<std::string> without_listed_entries(std::vector<std::string> entries, const std::vector<std::string>& sites) {
  std::erase_if(entries, [&](const std::string& entry) { return notifications::app_in_list(entry, sites); });
  return entries;
}

std::vector<std::string> hosts_of(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    std::string host = capture::host_of(entry);
    if (!host.empty()) out.push_back(std::move(host));
  }
  return out;
}

}  // namespace commands
