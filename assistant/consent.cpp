// The record of what the user asked, per chat, and the check of typed
// consequential tools against it.
#include "assistant/consent.h"

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "capture/screen_look.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"

namespace consent {
namespace {

constexpr std::string_view kSystem =
    "A voice assistant is about to take THE ACTION for a person. Decide whether the person asked for it: their "
    "CURRENT request (the last User line, read with the conversation before it) tells the assistant to do it or "
    "something that needs it (to close: \"close it\", \"hide this\", \"remove the visuals\", \"clear the screen\"; "
    "a \"sure\", \"ok\" or \"nice\" while it explains is NOT) (\"make an agent for this\", \"get an agent to file "
    "it\", \"ask my agent to...\"), or says yes to the assistant offering it (\"yes\", \"do it\", \"go ahead\", "
    "\"please\"). A request to get something done that an agent does (order, buy, book, post, check an account: "
    "\"order the protein I ordered last time\", \"open the agent and check\") asks for an agent to do it, whichever "
    "one is chosen: which agent fits is decided elsewhere (owner, 2026-11-06). A question asking for advice, an "
    "opinion or an explanation (\"what do you think is the best way\", \"how would I do it\", \"what should I do\") "
    "is NOT, even right after the assistant offered the action. Asking for a NEW agent for a job is asking to give "
    "that job to the agent just made for it, but not to an agent that existed before; naming one agent is not "
    "asking for another. Respond with JSON only: {\"allowed\": true|false}";

struct Allowed {
  int64_t turn_id;
  std::string tool;
  std::string action;
  int64_t at_ms;
};

struct Records {
  std::mutex mutex;
  int64_t next_id = 1;
  std::map<std::string, UserTurn, std::less<>> latest;  // chat id -> its latest request
  std::vector<Allowed> allowed;
  ActionCheck check;
};

Records& records() {
  static Records r;
  return r;
}

ActionCheck current_check() {
  std::lock_guard lock(records().mutex);
  if (records().check) return records().check;
  return screen_look::action_asked;
}

// Only the JSON value true under "allowed" is a yes.
bool says_allowed(const std::string& reply) {
  auto value = jsonx::parse_strict(text::trim(reply));
  if (!value || !value->is_object()) return false;
  auto it = value->find("allowed");
  return it != value->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

int64_t record_user_turn(std::string_view chat_id, std::string_view text, int64_t at_ms) {
  auto& r = records();
  std::lock_guard lock(r.mutex);
  const int64_t id = r.next_id++;
  r.latest.insert_or_assign(std::string(chat_id), UserTurn{id, std::string(text), at_ms});
  return id;
}

std::optional<UserTurn> latest_user_turn(std::string_view chat_id) {
  auto& r = records();
  std::lock_guard lock(r.mutex);
  auto it = r.latest.find(chat_id);
  if (it == r.latest.end()) return std::nullopt;
  return it->second;
}

void set_action_check(ActionCheck check) {
  std::lock_guard lock(records().mutex);
  records().check = std::move(check);
}

bool allowed(std::string_view chat_id, std::string_view tool, std::string_view action, int64_t now_ms) {
  auto turn = latest_user_turn(chat_id);
  if (!turn) return false;
  {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    for (const auto& a : r.allowed)
      if (a.turn_id == turn->id && a.tool == tool && a.action == action) return false;
  }
  // Only the recorded request is the talk: nothing a tool returned or a
  // model wrote can stand in for the user's yes.
  const std::string talk = fmt::format("User: {}", turn->text);
  const std::string user_message = fmt::format(
      "THE ACTION: {}\n\nWHAT WAS SAID (oldest first; the last User line is the current request):\n{}", action, talk);
  auto reply = current_check()(kSystem, talk, user_message, action);
  if (!reply || !*reply || !says_allowed(**reply)) return false;
  {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    for (const auto& a : r.allowed)
      if (a.turn_id == turn->id && a.tool == tool && a.action == action) return false;
    r.allowed.push_back({turn->id, std::string(tool), std::string(action), now_ms});
  }
  vlog::info("consent", "{} allowed by request #{}", tool, turn->id);
  return true;
}

AnsweringChat::AnsweringChat(std::string chat_id) : previous_(openai::replace_current_chat(std::move(chat_id))) {}
AnsweringChat::~AnsweringChat() { openai::restore_current_chat(std::move(previous_)); }

namespace {

std::string lone_chat() {
  static std::atomic<uint64_t> next{1};
  return fmt::format("request-{}", next.fetch_add(1));
}

}  // namespace

UserRequest::UserRequest(std::optional<std::string> chat_id, std::string_view text, int64_t at_ms)
    : own_chat_(!chat_id), chat_(chat_id ? std::move(*chat_id) : lone_chat()), answering_(chat_) {
  record_user_turn(chat_, text::trim(text), at_ms);
}

UserRequest::~UserRequest() {
  if (!own_chat_) return;
  auto& r = records();
  std::lock_guard lock(r.mutex);
  auto it = r.latest.find(chat_);
  if (it == r.latest.end()) return;
  const int64_t turn = it->second.id;
  r.latest.erase(it);
  std::erase_if(r.allowed, [&](const Allowed& a) { return a.turn_id == turn; });
}

void reset_for_tests() {
  auto& r = records();
  std::lock_guard lock(r.mutex);
  r.latest.clear();
  r.allowed.clear();
  r.check = nullptr;
}

}  // namespace consent
