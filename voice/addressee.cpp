// The addressee judgement, the echo test and the owed-action question.
#include "voice/addressee.h"

#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assistant/voice_messages.h"
#include "core/text.h"
#include "models/openai.h"

namespace agent {

std::atomic<uint8_t> ADDRESSEE_STATE{0};
std::atomic<uint64_t> ADDRESSEE_CHANGED_AT_MS{0};
std::atomic<uint64_t> JUDGED_TURN{0};
std::atomic<uint64_t> BARGE_IN_AT_MS{0};
Slot<std::string> LAST_HEARD_LINE;
Slot<std::string> NOT_SAID_SLOT;
VerdictHistory VERDICT_HISTORY;

void VerdictHistory::push(uint64_t line, bool verdict) {
  std::lock_guard lock(mutex);
  entries.emplace_back(line, verdict);
  while (entries.size() > 50) entries.pop_front();
}

size_t VerdictHistory::size() {
  std::lock_guard lock(mutex);
  return entries.size();
}

const std::string_view kAddresseePrompt =
    "Nimbo is a voice assistant on a person's computer. Its microphone is open during a conversation and also picks "
    "up the room: a TV or video, a match commentary, a call, other people, the person talking to someone else.\n"
    "Decide whether what was JUST HEARD is the person speaking to Nimbo: a question, a request, an answer to what "
    "Nimbo just said or asked, a correction, thanks, a goodbye, or telling Nimbo to stop or wait. Nimbo's name need "
    "not be said.\n"
    "It is not said to Nimbo when it reads like a broadcast, commentary, an advert, dialogue from a show, someone "
    "else's conversation, words to another person in the room or on a call, or a few meaningless sounds.\n"
    "While a conversation is going (Nimbo or the person spoke in the last two minutes), anything that continues it "
    "is said to Nimbo: an answer, a correction, a fragment naming something Nimbo said or showed, a follow-up even "
    "without a verb.\n"
    "A question or request an assistant could answer or do (showing how something works, the calendar, typing or "
    "sending a reply, writing, reminding) is said to Nimbo, including words to type or send for them and new "
    "topics.\n"
    "Words to someone else by name or role (\"Mom, ...\", \"guys\", \"chat\", \"everyone\") and thinking sounds "
    "(\"hmm\", \"uh\") are not said to Nimbo; neither is a word or two that answers nothing Nimbo asked, corrects "
    "nothing and asks nothing (\"Process\", \"Sure\" while Nimbo explains), since the person may be on a call, "
    "recording or streaming.\n"
    "Otherwise, when unsure, it is said to Nimbo: rejecting what was said to Nimbo is far worse than answering a "
    "stray line.\n"
    "Respond with JSON only: {\"to_nimbo\": true|false}";

const std::string_view kOwedPrompt =
    "A voice assistant can act on a person's computer through steps (typing into an app, making or messaging an "
    "agent, drawing, closing, adding a task). No such step ran this turn. Decide whether its LAST WORDS clearly say "
    "it will do, is doing or has done one specific action of that kind (\"I'll add that note to the box\", \"I'll "
    "set up an agent\", \"I've typed it\"). Anything else owes nothing: an answer, a greeting or acknowledgement "
    "(\"of course\", \"okay\", \"you're welcome\"), what it found, a question, or saying it could not. When unsure, "
    "nothing is owed. Respond with JSON only: {\"owed\": true|false}";

namespace {

// The model's JSON reply, trimmed and parsed; the member when it is a boolean.
std::optional<bool> bool_member(const Result<std::string>& reply, const char* key) {
  if (!reply) return std::nullopt;
  auto j = nlohmann::json::parse(text::trim(*reply), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

bool is_addressed(std::string_view heard) {
  std::string talk = recent_talk(3);
  if (talk.empty()) talk = "(nothing yet)";
  std::string user =
      fmt::format("CONVERSATION SO FAR (oldest first):\n{}\n\nJUST HEARD by the microphone:\n{}", talk, heard);
  return bool_member(openai::generate_json(kAddresseePrompt, user, "talk_addressee"), "to_nimbo").value_or(true);
}

bool is_own_echo(std::string_view heard) {
  auto words = lowercase_words(heard);
  if (words.empty()) return false;
  std::set<std::string> spoken;
  const int64_t now = conversation_clock()->now_ms();
  {
    std::lock_guard lock(SPOKEN_RING.mutex);
    for (const auto& [line, at] : SPOKEN_RING.entries)
      if (now - at < 20'000)
        for (auto& w : lowercase_words(line)) spoken.insert(std::move(w));
  }
  size_t count = 0;
  for (const auto& w : words) count += spoken.contains(w);
  return 10 * count >= 7 * words.size();
}

bool owes_action(std::string_view asked, std::string_view last_words, std::string_view steps) {
  std::string user = fmt::format("WHAT THEY ASKED: {}\nITS LAST WORDS: {}\nREAD-ONLY STEPS RUN: {}", asked,
                                 last_words, steps.empty() ? std::string_view("none") : steps);
  return bool_member(openai::generate_json(kOwedPrompt, user, "type_check"), "owed").value_or(false);
}

}  // namespace agent
