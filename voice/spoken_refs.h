#pragma once
// Small tests of what the user said and of agent socket messages: does an
// utterance point at the card or ask for a note, which page a spoken screen
// name means, is a transcript one of Nimbo's injected lines, is a message
// the agent's own output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice/conversation_slot.h"

namespace storage {
class Storage;
struct Task;
struct Workstream;
}  // namespace storage

namespace agent {

struct ForgetTarget {
  std::string kind;  // "person", "entity" or "workstream"
  std::string id, name;
};
// What a request to forget a name refers to: a person, a world entity of
// exactly that name, or a workstream.
std::optional<ForgetTarget> forget_target(const storage::Storage& store, std::string_view name);
// The first workstream titled the name (ASCII case ignored) or similar to it.
std::optional<storage::Workstream> find_workstream(const std::vector<storage::Workstream>& streams,
                                                   std::string_view name);

bool mentions_card(std::string_view utterance);
bool asks_for_note(std::string_view utterance);
// The open loop that shares the most telling words with the utterance,
// when one leads alone.
std::optional<storage::Task> open_task_mentioned_in(const storage::Storage& store, std::string_view utterance);
// The member's string trimmed, else empty.
std::string json_text(const nlohmann::json& value, std::string_view key);
uint64_t now_ms();
std::string collapse_spaces(std::string_view text);
bool matches_injected(std::string_view transcript, const std::vector<std::string>& lines);
// The refusals of a request whose line was not said to Nimbo.
std::vector<std::string> not_said_replies(const nlohmann::json& request);
std::optional<std::string> event_type(const ServerMessage& message);
bool is_agent_output(const ServerMessage& message);

}  // namespace agent
