#pragma once
// Live assist during a noted call: the engine that hears the other side's
// questions, the answers streamed into helper cards, web answers, the
// reply labels and the card queue that decides which card is on screen.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/meeting_transcript.h"
#include "core/result.h"
#include "meetings/helper.h"
#include "platform/http.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace meeting_assist {

using meeting_transcribe::Line;
using json = nlohmann::json;

// ---- Shared state of the call being helped ----

inline std::atomic<uint64_t> GENERATION{0};
inline std::atomic<bool> LIVE{false};
inline std::atomic<size_t> CURSOR{0};
inline std::atomic<uint64_t> ANSWERS{0};

// A value behind its own lock, held only to copy or replace it.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mutex_);
    value_ = std::move(v);
  }
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

enum class CallKind { Unsure, Working, Stakes };
std::string_view call_kind_name(CallKind kind);
struct CallKindState {
  bool judging = false;
  CallKind kind = CallKind::Unsure;
  std::optional<int64_t> last_judged_ns;  // monotonic
};
inline Guarded<CallKindState> CALL_KIND;
inline Guarded<std::string> READER_PROFILE;

// The look-ahead's two slots: the look-up running now (text, monotonic
// start) and the last finished one (text, memory lines).
inline Guarded<std::optional<std::pair<std::string, int64_t>>> PREFETCH_PENDING;
inline Guarded<std::optional<std::pair<std::string, std::vector<std::string>>>> PREFETCH_DONE;

enum class QuickAction { WhatToSay, FollowUps, FactCheck, Explain, Recap };
struct AnswerKind {
  enum class Type { Action, Turn, HelpNow, Typed } type = Type::Turn;
  QuickAction action = QuickAction::WhatToSay;
  static AnswerKind turn() { return {Type::Turn}; }
  static AnswerKind help_now() { return {Type::HelpNow}; }
  static AnswerKind typed() { return {Type::Typed}; }
  static AnswerKind of(QuickAction a) { return {Type::Action, a}; }
  bool operator==(const AnswerKind&) const = default;
};
// "Turn", "HelpNow", "Typed", "Action(Recap)".
std::string debug_name(AnswerKind kind);
// The card's label: "Live answer", "What to say", "You asked", ...
std::string_view card_label(AnswerKind kind);
// Every kind but Turn: the user asked for the card.
bool asked(AnswerKind kind);

// ---- Text functions ----

std::vector<std::string> key_words(std::string_view text);
double overlap(const std::vector<std::string>& words, std::string_view text);
std::string clip(std::string_view text, size_t n);
// The lines of a text at each "\n", a "\r" before it dropped.
std::vector<std::string> split_lines(std::string_view text);
std::string headline(std::string_view body);
// "You: ..." / "Them: ..." per line; the _last form keeps the last n.
std::vector<std::string> prompt_lines(const std::vector<Line>& lines);
std::vector<std::string> prompt_lines_last(const std::vector<Line>& lines, size_t n);

// ---- The engine ----

// Begins live assist for the call (resets, then the assist thread).
void start(shell::App& app);
// Ends the helper and live assist of the call.
void stop(shell::App& app);
// Help-now and quick actions; nothing while live assist is off.
void run_on_demand(shell::App& app, AnswerKind kind);
// A typed question; true when an answer was started.
bool ask(shell::App& app, std::string_view question);
// Sets the cursor after the lines the transcript holds now, so lines
// seeded from a resumed note are never answered.
void skip_present_lines(shell::App& app);

using Nanos = std::chrono::nanoseconds;
bool ready_to_answer(std::string_view text, std::string_view partial, Nanos pause);
// The reason a question is taken as misheard, when it is: a line of a
// language the call hardly speaks. `cursor` splits before and question.
std::optional<std::string> off_language(const std::vector<Line>& lines, size_t cursor);
// The other side's trimmed lines from index `from` on, joined by spaces.
std::string others_since(const std::vector<Line>& lines, size_t from);

// Key words of questions answered in the last 150 s.
class AnsweredList {
 public:
  // True (and logs) when the words match an entry by 75 % of the shorter
  // list; otherwise appends them.
  bool asked_again(const std::vector<std::string>& words, int64_t now_ns);

 private:
  std::vector<std::pair<std::vector<std::string>, int64_t>> entries_;
};

// The heard-turn answer the engine waits for.
struct InFlight {
  std::string card_id;
  int64_t started_ns = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<bool>> done;
  size_t from_line = 0;
  size_t them_lines = 0;
};

// The answer step the engine starts; tests put a recorder here.
using AnswerFn = std::function<void(shell::App&, uint64_t generation, std::string question, std::vector<Line> lines,
                                    AnswerKind kind, std::optional<std::string> card_id,
                                    std::shared_ptr<std::atomic<bool>> cancel)>;
void set_answer_fn(AnswerFn fn);

// Starts a thread for the answer; false (logged) when no thread could be
// made.
bool spawn(std::string_view what, std::function<void()> body);

// One tick's worth of the assist loop, with the loop's own memory.
class AssistLoop {
 public:
  AssistLoop(shell::App& app, uint64_t generation);
  // False when the loop should end.
  bool tick();

 private:
  shell::App& app_;
  uint64_t generation_;
  size_t seen_count_ = 0;
  std::string seen_partial_;
  int64_t since_change_ns_;
  std::string last_ahead_;
  std::optional<int64_t> last_ahead_ns_;
  std::optional<InFlight> in_flight_;
  AnsweredList answered_;
};

// ---- Reply labels and answer cards ----

struct FirstLine {
  enum class Kind { Skip, Answer, Web } kind = Kind::Answer;
  std::string query;
  bool operator==(const FirstLine&) const = default;
};
FirstLine classify_first_line(std::string_view line);
std::string card_text(std::string_view reply);
bool is_bare_label(std::string_view line);
meeting_helper::Card answer_card(std::string id, std::string body, std::vector<std::string> sources, bool streaming,
                                 std::string label);
void update_card(shell::App& app, std::string_view card_id, std::string_view body, bool streaming,
                 std::optional<std::vector<std::string>> sources);
void remember_answered(std::string_view body);
// Headlines remembered less than 300 s ago, oldest first.
std::vector<std::string> recent_answers();
void clear_recent_answers();

struct WebSource {
  std::string title;
  std::string url;
};
void web_source_labels(std::vector<std::string>& labels, const std::vector<WebSource>& sources);

// ---- The card queue ----

// 6000 + 350 ms per word of title, body and say; 8000..25000 ms.
int64_t dwell_ms(const meeting_helper::Card& card);
void present(shell::App& app, const meeting_helper::Card& card, uint8_t priority, bool force);
void show_next_card(shell::App& app);
// The helper_show_next command: the first waiting card now.
void show_next_now(shell::App& app);
void clear_current();
void clear_queue();
void emit_queue(shell::App& app, size_t count);
// What the queue holds, for tests and the state snapshot.
struct QueueView {
  std::optional<std::string> current_id;
  bool current_streaming = false;
  int64_t current_dwell_ms = 0;
  std::vector<std::string> waiting_ids;
  std::vector<meeting_helper::Card> waiting_cards;
};
QueueView queue_view_for_tests();

// ---- Answers ----

struct StreamLink {
  uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::optional<FirstLine> verdict;
  std::string first_line;
  std::string body;
  bool first_words = false;
  int64_t started_ns = 0;
  int64_t preparing_ms = 0;
  shell::App* app = nullptr;
  std::string card_id;
  AnswerKind kind;
  int64_t last_update_ns = 0;
};
// The streamed chat exchange of one answer: the reply received (maybe cut
// short) or the error text. `shown` is its row on the egress log.
Result<std::string> stream_answer(std::string_view url, std::string_view credential, std::string_view purpose,
                                  std::string_view model, const json& body, StreamLink& link,
                                  std::optional<http::Egress> shown = std::nullopt);

void answer(shell::App& app, uint64_t generation, std::string question, std::vector<Line> lines, AnswerKind kind,
            std::optional<std::string> card_id, std::shared_ptr<std::atomic<bool>> cancel);

// The pieces of the answer prompt, for tests.
struct PromptInputs {
  std::string today;
  CallKind call_kind = CallKind::Unsure;
  meeting_helper::CallContext context;
  std::string reader_profile;
  std::vector<std::string> memory;
  std::vector<std::string> recent;
  std::string transcript;
  std::string question;
  AnswerKind kind;
};
std::string user_message(const PromptInputs& in);
std::string system_prompt(bool suggestions);
// The web answer's text cleaned of "([...))" link groups, trailing blanks
// and "**".
std::string clean_web_answer(std::string_view answer);

// ---- Web results ----

struct WebResult {
  std::string title;
  std::string url;
  std::string text;
};
struct WebAnswer {
  std::string text;
  std::vector<WebSource> sources;
};
Result<WebAnswer> web_answer(std::string_view purpose, std::string_view size, std::string_view system,
                             std::string_view user);
Result<WebAnswer> web_results(std::string_view purpose, std::string_view size, std::string_view system,
                              std::string_view user, std::optional<std::string> query);
Result<std::vector<WebResult>> search_backend(std::string_view purpose, std::string_view query);
Result<WebAnswer> post_responses(std::string_view url, std::string_view authorization, std::string_view purpose,
                                 const json& body, std::optional<http::Egress> shown = std::nullopt);
std::optional<WebResult> parse_web_result(const json& value);
WebAnswer parse_responses_output(const json& reply);
std::string clean_url(std::string_view url);
// The query a web answer uses: a "Search:" line, else a short one-line text.
std::optional<std::string> web_query(std::string_view user);
// The pages text for the assistant, reused for `fresh_minutes`; nothing
// when both ways failed.
std::optional<std::string> search_web(std::string_view question, int64_t fresh_minutes);
void clear_web_cache_for_tests();

}  // namespace meeting_assist
