#pragma once
// The app, not the model, decides what the user asked for. Per chat it
// keeps the user's own requests (written only where the user's words come
// in: a typed or quick-ask question, a question texted to the line, a line
// the user spoke in a voice conversation), and it records each
// action a request was checked to allow, so one request allows one
// identical action once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace consent {

struct UserTurn {
  int64_t id = 0;
  std::string text;
  int64_t at_ms = 0;
};

// Records a genuine user request of a chat; its id.
int64_t record_user_turn(std::string_view chat_id, std::string_view text, int64_t at_ms);
// The chat's latest recorded request.
std::optional<UserTurn> latest_user_turn(std::string_view chat_id);
// The chat's recorded requests, oldest first (the last 40).
std::vector<UserTurn> user_turns(std::string_view chat_id);

// The value as the user wrote it in one of their requests, or none when
// they did not write it: its words, in order, are words of one request
// (case and punctuation aside). A value holding what the model was shown
// masked ("[email]", "[phone ending 42]") is matched against the masked
// form of each request and comes back as the user's own text.
std::optional<std::string> own_words(const std::vector<UserTurn>& turns, std::string_view value);

// The model check of whether the request asks for the action: system text,
// talk, user message, action text -> the reply text, no reply, or an error.
using ActionCheck = std::function<Result<std::optional<std::string>>(
    std::string_view system, std::string_view talk, std::string_view user_message, std::string_view action)>;
// The check the typed tools use; unset, the screen reader's cached check.
void set_action_check(ActionCheck check);

// The refusal the model reads when the user did not ask for an action.
inline constexpr std::string_view kRefusal =
    "Not done: they did not ask for this. If they asked a question, answer it in your own words. Offer the action in "
    "one short sentence and wait for their yes.";

// Whether the chat's latest request asks for the tool's action: true only
// when the check answers {"allowed": true} and that request has not already
// allowed the same action. An allowed check is recorded and logged.
bool allowed(std::string_view chat_id, std::string_view tool, std::string_view action, int64_t now_ms);

// While it lives, the chat is the one this thread answers: the consent
// checks and the model calls read it. The chat before comes back after.
class AnsweringChat {
 public:
  explicit AnsweringChat(std::string chat_id);
  ~AnsweringChat();
  AnsweringChat(const AnsweringChat&) = delete;
  AnsweringChat& operator=(const AnsweringChat&) = delete;

 private:
  std::optional<std::string> previous_;
};

// One answer to the user's own words: they become the chat's latest
// request, and the answer runs in that chat while this lives. A request
// without a chat (the quick-ask box, a question texted to the line) gets a
// chat of its own, forgotten when the answer ends.
class UserRequest {
 public:
  UserRequest(std::optional<std::string> chat_id, std::string_view text, int64_t at_ms);
  ~UserRequest();
  UserRequest(const UserRequest&) = delete;
  UserRequest& operator=(const UserRequest&) = delete;
  const std::string& chat_id() const { return chat_; }

 private:
  bool own_chat_;
  std::string chat_;
  AnsweringChat answering_;
};

// Tests: forget every record.
void reset_for_tests();

}  // namespace consent
