#pragma once
// Routing a chat question by intent: a fast model sorts it, word guards
// keep undo, briefing and verdict requests from being misrouted, and the
// intent answers reply or hand the question to the memory answer.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ask_records.h"
#include "core/app.h"

namespace vector_store {
struct VectorStore;
}

namespace commands {

struct IntentRecord {
  std::string intent = "screen";
  std::optional<std::string> app;
  std::optional<std::string> reply;
  std::optional<std::string> action;
  std::optional<std::string> task_ref;
  std::optional<std::string> person;
  std::optional<std::string> side;
};

// A trimmed string value; empty, "null" and "none" count as absent.
std::optional<std::string> json_string_field(const json& object, std::string_view key);
// The intent reply read leniently: unknown keys ignored, "screen" without
// a text intent.
Result<IntentRecord> parse_intent(std::string_view reply);
Result<IntentRecord> route_intent(std::string_view question, std::optional<std::string> context);

// The distinct runs of letters and digits of the lower-cased question.
std::set<std::string> word_set(std::string_view question);

// One loop change of a spoken loop action, for undo.
struct UndoEntry {
  std::string action;  // add, done, snooze
  std::string task_id;
  std::string description;
};
// Replaces the chat's last loop changes.
void remember_last_action(std::string_view chat_id, std::vector<UndoEntry> entries);

ChatReply dispatch_intent(shell::App* app, const storage::Storage& db, const vector_store::VectorStore& vectors,
                          std::string_view intent, const IntentRecord& record, const std::vector<std::string>& apps,
                          std::string_view question, std::string_view chat_id);

// The evidence lines a verdict is written from.
std::string evidence_block(const storage::Storage& db, const vector_store::VectorStore& vectors,
                           std::string_view question, int64_t now_ms);
Result<std::string> verdict_answer(std::string_view question, std::string_view evidence);

// Never fails: model failures become explanatory answers.
ChatReply ask_routed_inner(shell::App* app, const storage::Storage& db, const vector_store::VectorStore& vectors,
                           std::string_view question, std::string_view chat_id);

}  // namespace commands
