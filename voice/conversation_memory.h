#pragma once
// What the live conversation remembers of itself between its threads: the
// lines Nimbo and the user said lately, the lines injected for Nimbo, what
// awaits an answer, the card on screen; the readers that build short
// pictures of them for prompts and tools, and the injection of lines.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace storage {
struct NoteRecord;
struct SessionTurn;
}

namespace agent {

// Instants in these rings are epoch milliseconds of the conversation clock.
struct Ring {
  std::mutex mutex;
  std::deque<std::pair<std::string, int64_t>> entries;  // oldest first
  size_t cap;
  explicit Ring(size_t c) : cap(c) {}
  void push(std::string text, int64_t at);
};
extern Ring SPOKEN_RING;        // Nimbo's last 12 lines
extern Ring USER_RING;          // the user's last 6 real lines
extern Ring ECHOED_INJECTIONS;  // injected lines the service read back, last 24

template <class T>
struct Slot {
  std::mutex mutex;
  std::optional<T> value;
  void set(std::optional<T> v) {
    std::lock_guard lock(mutex);
    value = std::move(v);
  }
  std::optional<T> get() {
    std::lock_guard lock(mutex);
    return value;
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex);
    return std::exchange(value, std::nullopt);
  }
};

struct FinishedStep {
  std::string step, report;
};
struct Card {
  int64_t recorded_at = 0;
  std::string text;
};

extern Slot<int64_t> LAST_USER_LINE_AT;
extern Slot<int64_t> LAST_TOOL_DONE_AT;
extern Slot<std::string> UNANSWERED_LINE;
extern Slot<FinishedStep> RESUME_SLOT;
extern Slot<Card> CARD_ON_SCREEN;
extern std::atomic<uint64_t> INJECTION_REFUSED;
extern std::atomic<bool> PROMISE_PENDING;

// The last 12 injected agent lines, white space collapsed, oldest first.
void remember_injected(std::string_view line);
std::vector<std::string> injected_lines();

// The clock the rings are stamped and read on: the running conversation's
// injected clock, else the process clock. The loop sets it for its run.
void set_conversation_clock(std::shared_ptr<const vclock::Clock> clock);
std::shared_ptr<const vclock::Clock> conversation_clock();

// ---- Readers ----

// "Nimbo ({s} s ago): ..." and "User ({s} s ago): ..." lines, at most n of
// each, oldest first.
std::string recent_talk(size_t n);
std::optional<std::string> heard_since(int64_t at_ms);
std::optional<std::string> last_heard_or(std::optional<std::string> text);
// Nimbo's newest line asks a question, said after the user's latest line.
bool asked_a_question();
// The conversation still owes the user an answer.
bool answer_pending();
std::optional<int64_t> last_user_line_at();
// When the latest user message was handed to the conversation, as an instant
// of the process clock's monotonic nanoseconds; none before the first.
std::optional<int64_t> last_question_at();
// "- \"{title}\" ({w} words, {m} min ago)" for spoken notes under six hours old.
std::string note_lines(const std::vector<storage::NoteRecord>& notes, int64_t now_ms, size_t limit = SIZE_MAX);
// One stored turn as a line of the conversation: "User: ..." or "Nimbo: ...",
// and a screen reading the app injected as the user's turn labelled as such
// (its first 300 characters), so no reader takes the screen for their words.
// None for a blank turn.
std::optional<std::string> turn_line(const storage::SessionTurn& turn);
std::string snake_key(std::string_view phrase);
// Nimbo's words younger than the window, oldest first, joined by spaces.
std::string spoken_since(std::chrono::milliseconds window);

// ---- Injection ----

// Says the line as Nimbo's own once the voice is free, retrying a refused
// line up to four times; blocks its caller up to about a minute.
bool inject_agent_message(std::string_view text);
// The message that picks a conversation up after a reconnection, if any.
std::optional<std::string> resume_message(std::optional<std::string> unanswered, std::optional<FinishedStep> step,
                                          bool agent_was_speaking);
void remember_card(std::string_view text);
// The look-mode turn when nothing was circled.
bool nothing_circled_note(std::string_view question);

}  // namespace agent
