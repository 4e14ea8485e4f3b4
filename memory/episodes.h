#pragma once
// Cutting the user's captured day into episodes: ended sessions are grouped
// into runs, each run is described to the model as numbered moments, and
// the model's drafts become episodes (or the sessions are set aside).
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "storage/episodes/episodes.h"

namespace storage {
class Storage;
}

namespace episodes {

// Now minus 48 hours in economy mode, else now minus 120 hours.
int64_t lookback_start();

// Consecutive sessions at most 20 minutes apart, at most 24 to a run, in
// the order given.
std::vector<std::vector<storage::SessionMoment>> cut_runs(std::vector<storage::SessionMoment> sessions);

// The user message of one run: each session as a numbered moment.
std::string moments_text(const std::vector<storage::SessionMoment>& run);

// One pass over the ended sessions that wait for an episode. A failed model
// call stops the pass with its error; runs handled before it stay handled,
// later ones keep waiting. The number of episodes written.
Result<size_t> build_pass(const storage::Storage& store);

}  // namespace episodes
