#pragma once
// The ask core: one question answered from memory (and Google and the web
// as the plan says) with tools, progress shown on "chat-status", the
// exchange stored as two turns. Also the read-only tool gate of early
// answers and the chat events that carry an answer to the page.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/memory_tools.h"
#include "commands/ask_records.h"
#include "core/app.h"
#include "loops/ask_plan.h"
#include "loops/deliberation.h"
#include "memory/memory_search.h"
#include "models/openai.h"

namespace vector_store {
struct VectorStore;
}

namespace commands {

// ---- Per-thread marks of the ask answer loop ----

void set_read_only(bool on);
bool read_only();
void set_wanted_to_act(bool on);
bool wanted_to_act();


// (call, result) pairs of the tools one run called.
using ToolTrace = std::vector<std::pair<std::string, std::string>>;

// In a read-only run, a tool outside the list is refused and ends the run;
// otherwise the tool runs and is traced.
// The context a run's tools read: the stores and the time of asking.
struct ToolContext {
  const storage::Storage* store = nullptr;
  const vector_store::VectorStore* vectors = nullptr;
  int64_t now_ms = 0;
};
std::string run_tool_gated(const std::string& name, const openai::json& arguments, const ToolContext& ctx,
                           ToolTrace& trace);

// ---- Chat events ----

// The application handle kept for the whole process (set by the first ask).
void keep_app(shell::App& app);
shell::App* kept_app();
void emit_chat_stream(shell::App& app, std::string_view chat_id, std::string_view text);
// Through the kept handle; nothing before one is kept.
void emit_chat_status(std::string_view chat_id, std::string_view text);

// ---- The ask core ----

// "Reading your calendar and Searching the web", or "Writing".
std::string progress_label(const ask_plan::Plan& plan);

Result<AskResponse> ask_with_progress(const storage::Storage& db, const vector_store::VectorStore& vectors,
                                      std::string_view question, std::optional<std::string> chat_id, int64_t now_ms,
                                      size_t hits, size_t chars);
// Reads NIMBO_CONTEXT_SOURCES (4) and NIMBO_CONTEXT_CHARS (900).
Result<AskResponse> ask_nimbo_core(const storage::Storage& db, const vector_store::VectorStore& vectors,
                                   std::string_view question, std::optional<std::string> chat_id, int64_t now_ms);
// "Help me with this: {description}".
Result<AskResponse> ask_nimbo_about_task_inner(const storage::Storage& db, const vector_store::VectorStore& vectors,
                                               std::string_view task_id, std::optional<std::string> chat_id);

// Stores one exchange as two turns (the chat's, the app's latest session
// or the open one); nothing while the thread computes an early answer.
void store_ask_turn(const storage::Storage& db, std::string_view question, std::string_view answer,
                    int64_t started_ms, std::optional<std::string> source_app, std::optional<std::string> chat_id);
// The same, whatever thread.
void record_ask(const storage::Storage& db, std::string_view question, std::string_view answer, int64_t started_ms,
                std::optional<std::string> source_app, std::optional<std::string> chat_id);

}  // namespace commands
