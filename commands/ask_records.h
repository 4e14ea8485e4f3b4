#pragma once
// The records of the ask road (the chat reply, the ask answer, attachments)
// and the small fixed rules its steps share: the date note, the limits read
// from the environment, text caps, the word tests of questions, the noise
// test of messages and what a memory hit shows as a source.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decode.h"
#include "core/now_line.h"
#include "core/result.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/sessions/sessions.h"

namespace storage {
class Storage;
}
namespace memory_search {
struct MemoryHit;
}

namespace commands {

// A file or picture the page turned into text before sending.
struct ChatAttachment {
  static constexpr const char* record_name = "ChatAttachment";
  std::string name;
  std::string text;
};
// An attached file's name as the prompt and the sources hold it: one line of
// printable text (line breaks, controls and direction marks become one
// space), at most kAttachmentNameChars characters.
inline constexpr size_t kAttachmentNameChars = 120;
std::string attachment_name(std::string_view given);
// An object {name, text} (other keys ignored) or an array [name, text]; the
// name as attachment_name makes it.
Result<ChatAttachment> read_value(const json& v, ChatAttachment*);
Result<std::vector<ChatAttachment>> read_value(const json& v, std::vector<ChatAttachment>*);

struct TaskSummary {
  std::vector<storage::Task> tasks;  // at most six shown
  int64_t open_count = 0;
  int64_t overdue_count = 0;
};

// {open_count, overdue_count, tasks}.
nlohmann::ordered_json task_summary_json(const TaskSummary& summary);

// The reply of the chat road.
struct ChatReply {
  std::string kind;  // prose, chat, tasks, noise, stopped
  std::vector<storage::AnswerSource> sources;
  std::optional<TaskSummary> summary;
  std::optional<std::string> answer;
  bool turns_stored = false;  // not sent to the page
};
// {kind, summary, answer, sources}.
nlohmann::ordered_json chat_reply_json(const ChatReply& reply);
// What Nimbo's stored turn says of a reply: a loop list is kept as the lines
// the user saw, so a follow-up can see which loops were shown.
std::string chat_turn_text(const ChatReply& reply);

// The ask core's answer.
struct AskResponse {
  std::string answer;
  std::vector<storage::Event> sources;
  std::string model;
  std::string memory_context;                                   // not sent
  std::vector<std::pair<std::string, std::string>> lookups;     // not sent
};
// {answer, sources, model}.
nlohmann::ordered_json ask_response_json(const AskResponse& response);

inline constexpr std::string_view kRefusal = "I don't have enough information from what I've observed to answer that.";
inline constexpr std::string_view kNimboFirst = "(nothing; Nimbo wrote this first, unasked)";

// The question without a leading "(Today is ...)" note.
std::string strip_today_prefix(std::string_view question);
// A positive whole number from the environment ("+" allowed), else the
// default.
size_t env_count(const char* name, size_t fallback);
// Text over 150000 characters: its first 150000 and a note.
std::string cap_text(std::string_view text);
// "user asked {}, Nimbo answered {}" with the answer cut to 200 bytes.
std::string exchange_line(const storage::Exchange& exchange);

// Word tests on words the caller already lower-cased.
bool is_task_lookup_word(std::string_view word);
bool is_routing_topic_word(std::string_view word);
bool is_task_match_word(std::string_view word);
// Any of the words inside the lower-cased text.
bool mentions_any(std::string_view text, const std::vector<std::string_view>& words);
// A request about several items rather than one.
bool asks_for_all(std::string_view text);

// Automated text (codes, bills, offers, delivery notices).
bool is_noise_message(const storage::IncomingMessage& row);

// What a memory hit shows under an answer: a captured event as it is, a
// remote-memory hit as an event with its page address, nothing for others.
std::optional<storage::Event> source_for_hit(const storage::Storage& db, const memory_search::MemoryHit& hit);

// "OPEN LOOPS (ids in brackets):" block of the open loops, or empty.
std::string open_loops_block(const storage::Storage& db);

}  // namespace commands
