#pragma once
// Promises made on a call become open loops: ended notes are read by the
// model for commitments, each one checked against the transcript.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "loops/initiative.h"

namespace shell {
class App;
}

namespace meeting_loops {

// One minute's run: retires notes older than 72 h, reads up to 3 notes
// that ended between 72 h and 3 min ago.
void scan(shell::App& app);
// The model's reply for one call, or why there is none.
Result<std::string> ask_commitments(std::string_view transcript, const std::vector<std::string>& roster,
                                    std::string_view call_label);
// Words split at white space, joined by single spaces, lower-cased.
std::string normalize(std::string_view text);

struct CommitmentContext {
  std::string transcript;  // normalised
  std::vector<std::string> roster;
  std::optional<std::string> default_contact;
};
// One element of the reply's "commitments": none unless the owner is "you"
// or "them" and the description and the quote (found in the transcript)
// have more than 5 characters each.
std::optional<initiative::Commitment> parse_commitment(const nlohmann::json& item, const CommitmentContext& context,
                                                       std::optional<std::string>* due);
// The reply's commitments (from its first "{" to its last "}"); an empty
// list for a reply that is not an object with a "commitments" array.
std::vector<nlohmann::json> reply_commitments(std::string_view reply);

}  // namespace meeting_loops

namespace commands {

// The transcript with the other side's labels (Others, Speaker N, the
// other side's cloud heading) replaced by the name.
std::string relabel_other_side(std::string_view transcript, std::string_view name);

}  // namespace commands
