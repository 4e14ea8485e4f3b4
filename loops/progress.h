#pragma once
// Loops finished away from a reply: work seen in captured documents,
// messages about them, AI-assistant sessions, posts on X and web pages on
// screen, judged after the loop store's tracker has done what it can by
// rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/events/events.h"
#include "storage/loops/loops.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace tasks {

extern const std::string_view kProgressJudgePrompt;
extern const std::string_view kProgressAssistantPrompt;
extern const std::string_view kProgressSocialPrompt;
extern const std::string_view kProgressScreenPrompt;

// Runs of white space as one space, lower-cased: how a quote is looked for
// in the text it claims to come from.
std::string squash_lower(std::string_view text);

// One pass: the tracker, then each effect it hands back settled in order.
// Passes run one at a time; a pass that finds another running returns.
void track_progress_from_capture(shell::App& app);
void track_progress_from_capture(shell::App& app, const storage::Storage& storage);
// The tracker's effects settled in order; whether anything changed.
bool settle_progress_effects(shell::App& app, const storage::Storage& storage,
                             const std::vector<storage::ProgressEffect>& effects, int64_t now);

// One accepted page match of the page judge.
struct ScreenVerdict {
  std::string task_id;
  std::string quote;
  std::string why;
  size_t page = 0;  // 0-based position in the batch
  bool sure = false;
};

// The verdicts of a page-judge reply over that batch; malformed matches
// are dropped one by one.
std::vector<ScreenVerdict> read_screen_verdicts(std::string_view reply, const std::vector<storage::ScreenPage>& pages,
                                                const std::vector<storage::TaskBrief>& loops);

// Shows the model the pages and the open loops; closes or proposes the
// loops the pages show done. Whether anything changed.
bool check_pages_for_done_tasks(shell::App& app, const storage::Storage& storage,
                                const std::vector<storage::ScreenPage>& pages,
                                const std::vector<storage::TaskBrief>& loops);

// Once per database: the last 30 days of pages judged against the open
// loops, in batches of 30.
void progress_lookback(shell::App& app);
void progress_lookback(shell::App& app, const storage::Storage& storage);

}  // namespace tasks
