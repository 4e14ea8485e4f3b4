#pragma once
// The daily session summaries: for every local day and session kind whose
// sessions all ended three days ago, one lasting written record made by the
// model from that day's captures, kept as a "day" summary.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace summaries {

// One pass: summarises at most one waiting (day, kind) group. Holds no
// database lock during the model call.
void daily_sessions(const storage::Storage& store);
// The same on the application's store (nothing when it has none yet).
void daily_sessions(shell::App& app);

// One model call with the group's label, window titles and capture texts;
// the reply text or the call's error.
Result<std::string> summarise_stretch(std::string_view label, const std::vector<std::string>& titles,
                                      const std::vector<std::string>& texts);
// The summary of a reply: the trimmed "summary" when "substantive" is true
// and the summary is more than 20 bytes; none otherwise.
std::optional<std::string> parse_summary_reply(std::string_view reply);

}  // namespace summaries
