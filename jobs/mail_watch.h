#pragma once
// The mail watch: whether a new mail from a sender settles the mail items
// that watch for that sender, judged in rationed model calls.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace mail {

// One watched item as the judge sees it: "W1", "W2", ... and what a later
// mail would have to report.
struct WatchedItem {
  std::string id;
  std::string watching_for;
  bool operator==(const WatchedItem&) const = default;
};

// Rows (item id, watch topic) numbered from `start` + 1.
std::vector<WatchedItem> watched_items(const std::vector<std::pair<std::string, std::string>>& rows, size_t start);

}  // namespace mail

namespace deliberation {
// The judge's request: "[W1] topic" lines and the new mail; purpose
// mail_resolves, a JSON reply.
Result<std::string> mail_resolves(const std::vector<mail::WatchedItem>& items, std::string_view new_email);
}  // namespace deliberation

namespace jobs {

// FNV-1a of the mail text with its whitespace runs collapsed, as 16 hex
// digits: the same mail spaced differently has the same key.
std::string mail_key(std::string_view text);

// The rows not yet judged against this mail, in order.
std::vector<std::pair<std::string, std::string>> unchecked_watches(
    const std::vector<std::pair<std::string, std::string>>& rows, const storage::Storage& store,
    std::string_view key);

// Item id -> understanding for every given item the reply says the mail
// resolves; "not JSON: ..." or "no verdicts array" for a reply that cannot
// be read.
Result<std::map<std::string, std::string>> read_mail_verdicts(const std::vector<mail::WatchedItem>& items,
                                                              std::string_view reply);
Result<std::map<std::string, std::string>> judge_mail_resolves(const std::vector<mail::WatchedItem>& items,
                                                               std::string_view new_email);

// The process-wide ration of judgement calls: 40 per wall-clock hour.
class HourlyRation {
 public:
  static constexpr int kCallsPerHour = 40;
  // Takes one call in the hour of `now_ms`; false when the hour's are spent.
  bool take(int64_t now_ms);

 private:
  std::mutex mutex_;
  int64_t hour_ = -1;
  int used_ = 0;
};
HourlyRation& mail_ration();

// Announces that the mail items changed (the window event).
using MailItemsChanged = std::function<void()>;

// The `resolve_mail` job: judges the sender's unchecked watched items in
// chunks of 8 and marks the resolved ones; when the hour's calls run out,
// puts the same job off to the start of the next hour (once).
Result<void> watch_mail_resolutions(const storage::Storage& store, const MailItemsChanged& changed,
                                    const std::string& sender, const std::string& text, int64_t ts);

}  // namespace jobs
