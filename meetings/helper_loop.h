#pragma once
// The in-call helper's thread: every two seconds it reads the live
// transcript and, when enough new words were said, keeps a running
// summary, asks memory about the last thing said and lets a model decide
// whether one quiet card is worth showing; and the second look at a
// proposal before its verify card is shown.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/meeting_transcript.h"
#include "meetings/helper.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace meeting_helper {

// Runs `helper_loop` for the call of `generation` on a thread of its own;
// false (logged) when no thread could be made.
bool start_thread(shell::App& app, uint64_t generation);
// The loop itself; returns when the thread must end.
void helper_loop(shell::App& app, uint64_t generation);

// The pause between cycles; tests put their own here (nullptr: a real
// sleep that ends early once the call is over).
void set_pause(std::function<void(int64_t ms)> pause);
// Waits at most `ms` until every helper thread has returned.
bool settle_for(int64_t ms);

// Words of the lines from `from` on (runs between Unicode white space).
size_t count_new_words(const std::vector<meeting_transcribe::Line>& lines, size_t from);
// The think step's user message for the snapshot `lines` of which those
// from `seen` on are new, with the memory lines found for them.
std::string think_message(HelperMode mode, const std::vector<meeting_transcribe::Line>& lines, size_t seen,
                          const std::vector<std::string>& retrieved, bool nudge_allowed);

std::string_view think_prompt_for_tests();
std::string_view verify_prompt_for_tests();

// A second look at a proposal: what memory holds about it, a verdict with
// reasons and one sentence to say. Nothing when the check failed.
std::optional<Card> check_proposal(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                   const Card& proposed, const std::vector<meeting_transcribe::Line>& recent);

}  // namespace meeting_helper
