// The live conversation's memory of its own lines, its readers, and the
// injection of Nimbo's own lines with their retries.
#include "voice/conversation_memory.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "assistant/open_task.h"
#include "core/text.h"
#include "storage/notes/notes.h"
#include "storage/sessions/sessions.h"
#include "voice/conversation_slot.h"
#include "voice/live_loop.h"
#include "voice/spoken_refs.h"

namespace agent {

using json = nlohmann::json;
using namespace std::chrono_literals;

Ring SPOKEN_RING(12);
Ring USER_RING(6);
Ring ECHOED_INJECTIONS(24);
Slot<int64_t> LAST_USER_LINE_AT;
Slot<int64_t> LAST_TOOL_DONE_AT;
Slot<std::string> UNANSWERED_LINE;
Slot<FinishedStep> RESUME_SLOT;
Slot<Card> CARD_ON_SCREEN;
std::atomic<uint64_t> INJECTION_REFUSED{0};
std::atomic<bool> PROMISE_PENDING{false};

namespace {

std::mutex g_injected_mutex;
std::deque<std::string> g_injected;

std::mutex g_clock_mutex;
std::shared_ptr<const vclock::Clock> g_clock;

int64_t wall_now() { return conversation_clock()->now_ms(); }

void take_lines(Ring& ring, size_t n, std::string_view who, int64_t now,
                std::vector<std::pair<int64_t, std::string>>& out) {
  std::lock_guard lock(ring.mutex);
  size_t taken = 0;
  std::vector<std::pair<int64_t, std::string>> mine;
  for (auto it = ring.entries.rbegin(); it != ring.entries.rend() && taken < n; ++it, ++taken) {
    int64_t s = std::max<int64_t>(0, (now - it->second) / 1000);
    mine.emplace_back(it->second, fmt::format("{} ({} s ago): {}", who, s, it->first));
  }
  out.insert(out.end(), mine.begin(), mine.end());
}

}  // namespace

void set_conversation_clock(std::shared_ptr<const vclock::Clock> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

std::shared_ptr<const vclock::Clock> conversation_clock() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock;
  }
  // The process clock is owned elsewhere; the empty deleter leaves it be.
  return std::shared_ptr<const vclock::Clock>(&vclock::get(), [](const vclock::Clock*) {});
}

void Ring::push(std::string text, int64_t at) {
  std::lock_guard lock(mutex);
  entries.emplace_back(std::move(text), at);
  while (entries.size() > cap) entries.pop_front();
}

void remember_injected(std::string_view line) {
  std::lock_guard lock(g_injected_mutex);
  g_injected.push_back(collapse_spaces(line));
  while (g_injected.size() > 12) g_injected.pop_front();
}

std::vector<std::string> injected_lines() {
  std::lock_guard lock(g_injected_mutex);
  return {g_injected.begin(), g_injected.end()};
}

std::string recent_talk(size_t n) {
  const int64_t now = wall_now();
  std::vector<std::pair<int64_t, std::string>> lines;
  take_lines(SPOKEN_RING, n, "Nimbo", now, lines);
  take_lines(USER_RING, n, "User", now, lines);
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [at, line] : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

std::optional<std::string> heard_since(int64_t at_ms) {
  std::string out;
  {
    std::lock_guard lock(USER_RING.mutex);
    for (const auto& [text, at] : USER_RING.entries)
      if (at >= at_ms) out += (out.empty() ? "" : " ") + text;
  }
  out = text::trim(out);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> last_heard_or(std::optional<std::string> given) {
  if (given) return given;
  std::lock_guard lock(USER_RING.mutex);
  if (USER_RING.entries.empty()) return std::nullopt;
  return USER_RING.entries.back().first;
}

bool asked_a_question() {
  auto user_at = LAST_USER_LINE_AT.get();
  std::lock_guard lock(SPOKEN_RING.mutex);
  if (SPOKEN_RING.entries.empty()) return false;
  const auto& [text, at] = SPOKEN_RING.entries.back();
  if (user_at && !(at > *user_at)) return false;
  std::string t = text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  return !t.empty() && t.back() == '?';
}

bool answer_pending() {
  if (AGENT_SPEAKING.load() || KEY_HELD.load() || TOOL_CALLS_RUNNING.load() != 0) return true;
  auto tool = LAST_TOOL_DONE_AT.get(), user = LAST_USER_LINE_AT.get();
  if (!tool && !user) return false;
  int64_t since = std::max(tool.value_or(INT64_MIN), user.value_or(INT64_MIN));
  if (wall_now() - since > 60'000) return false;
  std::lock_guard lock(SPOKEN_RING.mutex);
  return std::none_of(SPOKEN_RING.entries.begin(), SPOKEN_RING.entries.end(),
                      [&](const auto& e) { return e.second > since; });
}

std::optional<int64_t> last_user_line_at() { return LAST_USER_LINE_AT.get(); }

std::optional<int64_t> last_question_at() {
  auto at = LAST_USER_LINE_AT.get();
  if (!at) return std::nullopt;
  // The line was stamped on the conversation's wall clock; look mode
  // measures with the process's monotonic clock.
  const int64_t age_ms = wall_now() - *at;
  return vclock::get().mono_ns() - age_ms * 1'000'000;
}

std::string note_lines(const std::vector<storage::NoteRecord>& notes, int64_t now, size_t limit) {
  std::string out;
  size_t n = 0;
  for (const auto& note : notes) {
    if (n >= limit) break;
    int64_t age = now - note.created_at;
    if (note.origin == "written" || age > 21'599'999) continue;
    out += fmt::format("{}- \"{}\" ({} words, {} min ago)", n ? "\n" : "", note.title,
                       text::split_white(note.body).size(), std::max<int64_t>(0, age / 60'000));
    ++n;
  }
  return out;
}

std::optional<std::string> turn_line(const storage::SessionTurn& turn) {
  if (text::trim(turn.text).empty()) return std::nullopt;
  if (turn.speaker == "user" && is_screen_reading(turn.text))
    return "Screen reading (a picture of their screen, not something they said): " + text::first_chars(turn.text, 300);
  return (turn.speaker == "user" ? "User: " : "Nimbo: ") + turn.text;
}

std::string snake_key(std::string_view phrase) {
  std::string out(phrase);
  std::replace(out.begin(), out.end(), ' ', '_');
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

std::string spoken_since(std::chrono::milliseconds window) {
  const int64_t from = wall_now() - window.count();
  std::string out;
  std::lock_guard lock(SPOKEN_RING.mutex);
  for (const auto& [text, at] : SPOKEN_RING.entries)
    if (at > from) out += (out.empty() ? "" : " ") + text;
  return out;
}

bool inject_agent_message(std::string_view text_in) {
  auto wait_quiet = [] {
    for (int i = 0; i < 8000 / 120 && AGENT_SPEAKING.load(std::memory_order_acquire); ++i)
      std::this_thread::sleep_for(120ms);
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (AGENT_SPEAKING.load(std::memory_order_acquire)) {
      wait_quiet();
      std::this_thread::sleep_for(250ms);
    }
    const uint64_t refused_before = INJECTION_REFUSED.load(std::memory_order_acquire);
    std::string t = text::trim(text_in);
    if (t.empty()) return false;
    remember_injected(t);
    if (!send_to_conversation(json{{"type", "InjectAgentMessage"}, {"message", t}})) return false;
    bool refused = false;
    for (int i = 0; i < 4000 / 60; ++i) {
      if (INJECTION_REFUSED.load(std::memory_order_acquire) != refused_before) {
        refused = true;
        break;
      }
      if (AGENT_SPEAKING.load(std::memory_order_acquire)) {
        wait_quiet();
        std::this_thread::sleep_for(250ms);
        return true;
      }
      std::this_thread::sleep_for(60ms);
    }
    if (!refused) return true;
    std::this_thread::sleep_for(300ms);
  }
  return false;
}

std::optional<std::string> resume_message(std::optional<std::string> unanswered, std::optional<FinishedStep> step,
                                          bool agent_was_speaking) {
  auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
  if (unanswered && step)
    return dump(json{{"type", "InjectUserMessage"},
                     {"content", fmt::format("[The connection dropped just after your {} step finished. It reported: "
                                             "{}. Do not do that step again. Tell me the outcome of what I asked: "
                                             "\u201c{}\u201d]",
                                             step->step, step->report, *unanswered)}});
  if (unanswered)
    return dump(json{{"type", "InjectUserMessage"},
                     {"content", fmt::format("[The connection dropped before you answered. Answer what I said now: "
                                             "\u201c{}\u201d]",
                                             *unanswered)}});
  if (agent_was_speaking)
    return dump(json{{"type", "InjectAgentMessage"},
                     {"message", "Sorry, the connection dropped for a moment. Where was I?"}});
  return std::nullopt;
}

void remember_card(std::string_view text) {
  CARD_ON_SCREEN.set(Card{std::max<int64_t>(0, wall_now()), std::string(text)});
}

bool nothing_circled_note(std::string_view question) {
  std::string q = text::trim(question);
  std::string turn = q.empty() ? std::string("(Nothing was circled.) Answer what I just asked, the usual way.")
                               : q + "\n\n(Nothing was circled. Answer this the usual way.)";
  LAST_USER_LINE_AT.set(wall_now());
  return inject_user_message(turn);
}

}  // namespace agent
