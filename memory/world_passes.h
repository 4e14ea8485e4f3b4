#pragma once
// The world model's housekeeping passes: classifying statuses (what each
// asks of the reader and when it ends), folding duplicate entities and
// dropping statements that point at nothing, and reading relationships
// between known entities out of meeting transcripts and summaries. Each
// takes the database lock only inside the store calls, never across a
// model call.
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace world {

// Up to 25 unclassified statuses in one model call.
void classify_statuses(shell::App& app);
// Folds same-name entity rows, then prunes dangling statements.
void graph_upkeep(shell::App& app);
// The newest ended meeting not yet read for relationships.
void relationships_from_meetings(shell::App& app);
// Up to two summaries not yet read for relationships.
void relationships_from_summaries(shell::App& app);

// One relationship the model stated, checked against the passage.
struct StatedEdge {
  std::string subject, object, relation, evidence;
};

// The known names (4 or more bytes) the passage mentions, in the order given.
std::vector<std::string> mentioned_names(const std::vector<std::string>& known, std::string_view passage);
// The relationships of a reply that pass every check: both ends among the
// mentioned names (taken as stored) and different, a short relation that is
// not "related", and evidence of 12 or more bytes found in the passage.
std::vector<StatedEdge> stated_edges(std::string_view reply, const std::vector<std::string>& mentioned,
                                     std::string_view passage);

}  // namespace world
