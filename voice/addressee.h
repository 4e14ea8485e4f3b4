#pragma once
// Who a heard line was said to: the shared state the listening side and the
// conversation loop use while a line is judged, the model's judgement (which
// fails open), the test for Nimbo's own voice coming back through the
// microphone, and the check for a reply that promised an action no step did.
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "voice/conversation_memory.h"

namespace agent {

// 0 no verdict awaited, 1 judging, 2 judged not said to Nimbo.
extern std::atomic<uint8_t> ADDRESSEE_STATE;
extern std::atomic<uint64_t> ADDRESSEE_CHANGED_AT_MS;
extern std::atomic<uint64_t> JUDGED_TURN;
extern std::atomic<uint64_t> BARGE_IN_AT_MS;
extern Slot<std::string> LAST_HEARD_LINE;
extern Slot<std::string> NOT_SAID_SLOT;

// The last 50 (line number, said to Nimbo) verdicts, oldest first.
struct VerdictHistory {
  std::mutex mutex;
  std::deque<std::pair<uint64_t, bool>> entries;
  void push(uint64_t line, bool verdict);
  size_t size();
};
extern VerdictHistory VERDICT_HISTORY;

extern const std::string_view kAddresseePrompt;
extern const std::string_view kOwedPrompt;

// Said to Nimbo by the model's judgement; true whenever it cannot judge.
bool is_addressed(std::string_view heard);
// At least 70 % of the heard words are among Nimbo's words of the last 20 s.
bool is_own_echo(std::string_view heard);
// True only on a clear {"owed": true} from the model.
bool owes_action(std::string_view asked, std::string_view last_words, std::string_view steps);

}  // namespace agent
