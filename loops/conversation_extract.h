#pragma once
// Finding loops in one conversation's new messages: whether it is worth a
// model call, the transcript with the loops already tracked, the request
// (or its "@nimbo" form), and the checks that keep only candidates that
// verifiably involve the reader.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/conversations/conversations.h"
#include "storage/loops/loops.h"

namespace shell {
class App;
}

namespace tasks {

// The number of loops added; an error only when the model request failed
// (the watermark then stays, so the job is tried again).
Result<int64_t> extract_from_conversation(shell::App& app, std::string_view conversation_id);

// "@nimbo" in any letter case, standing as a word of its own.
bool mentions_nimbo(std::string_view text);
bool has_substantial_message(const std::vector<storage::Message>& messages);
std::string with_tracked_block(const std::vector<storage::TrackedTask>& tracked, std::string_view text);
// The position of the message the source line was taken from (overlap of
// content words at least 0.6, the first of the best).
std::optional<size_t> find_source_message(const std::optional<std::string>& source_line,
                                          const std::vector<storage::Message>& messages,
                                          const std::vector<std::string>& own_names);
// The best content-word overlap with the messages of one direction
// (requests only, when asked).
double best_overlap_with(const std::vector<storage::Message>& messages, std::string_view direction,
                         bool requests_only, const std::set<std::string>& words);
bool earlier_run_involves_reader(size_t found, const std::vector<storage::Message>& messages, bool group,
                                 const std::vector<std::string>& own_names);
// The web app of the conversation's address, else the messaging app its
// title names.
std::optional<std::string> conversation_site(const std::optional<std::string>& address, std::string_view title);

}  // namespace tasks
