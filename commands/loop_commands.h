#pragma once
// The hand-made loop changes of the windows and the voice tools, the
// loop, mail-item, conversation and event lists of the pages, and the mail
// triage list's keep, dismiss, promote, remind and seen marks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "storage/loops/loops.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace commands {

class Registry;

void reopen_task_body(shell::App& app, const storage::Storage& db, std::string_view id);
// Also the body of the snooze_task command.
void snooze_task_by_voice(shell::App& app, const storage::Storage& db, std::string_view id, int64_t until_ts);
// Whether a loop with that id was renamed; emits either way.
bool rename_task_by_voice(shell::App& app, const storage::Storage& db, std::string_view id,
                          std::string_view description);
// The updated loop, or a sentence for the voice agent to read back.
Result<storage::Task> set_deadline_by_voice(shell::App& app, const storage::Storage& db, std::string_view id,
                                            std::string_view words);

struct Added {
  storage::Task task;
};
struct AlreadyOpen {
  storage::Task task;
};
using AddedByVoice = std::variant<Added, AlreadyOpen>;
AddedByVoice add_task_by_voice(shell::App& app, const storage::Storage& db, std::string_view description,
                               std::optional<std::string_view> deadline_words, std::optional<std::string_view> said);

// Stamps the loop kept; "tasks-changed" only when it was open or snoozed.
void keep_task_body(shell::App& app, const storage::Storage& db, std::string_view id);

void show_notice(shell::App& app, std::string_view title, std::string_view text);

void keep_mail_item_body(shell::App& app, const storage::Storage& db, std::string_view id);
void dismiss_mail_item_inner(shell::App& app, const storage::Storage& db, std::string_view id);
// Puts the item off until remind_at, which may lie in the past; emits
// "mail-items-changed" even when no item has that id.
void remind_mail_item_later_body(shell::App& app, const storage::Storage& db, std::string_view id,
                                 int64_t remind_at);
// Pending items among `ids` become seen, all under one hold of the lock.
Result<void> mark_mail_items_seen_body(const storage::Storage& db, const std::vector<std::string>& ids);

// The row limit of list_mentions and list_conversations: 100 when none is
// given, else the given one within 1..500.
constexpr int64_t list_limit(std::optional<int64_t> asked) {
  if (!asked) return 100;
  return *asked < 1 ? 1 : *asked > 500 ? 500 : *asked;
}
inline constexpr int64_t kEventListLimit = 200;

// The new loop, or none when no item has that id.
std::optional<storage::Task> promote_mail_item(shell::App& app, const storage::Storage& db, std::string_view id);

void register_loop_commands(Registry& r);

}  // namespace commands
