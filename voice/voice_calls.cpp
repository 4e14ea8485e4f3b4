// The voice tool runner over the assistant's dispatcher.
#include "voice/voice_calls.h"

#include <map>

#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "core/app.h"
#include "core/clock.h"
#include "memory/vector_store.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace agent {

using json = nlohmann::json;

namespace {

std::string field(const json& entry, const char* key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Arguments come as a JSON text; an object is taken as it is.
json arguments_of(const json& entry) {
  if (!entry.is_object()) return json::object();
  auto it = entry.find("arguments");
  if (it == entry.end()) return json::object();
  if (it->is_object()) return *it;
  if (it->is_string()) {
    json j = json::parse(it->get_ref<const std::string&>(), nullptr, false);
    if (j.is_object()) return j;
  }
  return json::object();
}

// The voice conversation has its own tool under this shared name: it reads
// the spoken talk, never the typed chat's request.
bool voice_own(std::string_view name) { return name == "type_saved_note"; }

bool shared_tool(std::string_view name) {
  if (voice_own(name)) return false;
  for (const auto& spec : memory_tools::tool_specs())
    if (memory_tools::tool_name(spec) == name) return true;
  return false;
}

// The open loops as rows, shown on the talk panel and read back to the agent.
std::string get_open_tasks(shell::App& app, const storage::Storage& store, int64_t now) {
  std::map<std::string, storage::TaskProgress> progress;
  for (auto& p : storage::list_task_progress(store, storage::ProgressFilter::OpenOrSnoozed))
    progress.emplace(p.task_id, std::move(p));
  auto rows = memory_tools::open_loop_row(storage::list_tasks(store), progress, now);
  json out{{"open_count", rows.size()}, {"tasks", std::move(rows)}};
  (void)app.emit("live-tasks", out);
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void run_calls(const std::vector<json>& entries, ToolFeed& events, const ToolCall& call) {
  for (const auto& entry : entries) {
    std::string id = field(entry, "id"), name = field(entry, "name");
    json args = arguments_of(entry);
    events.send(ToolEvent{false, id, name, args, {}, std::nullopt});
    std::string result;
    try {
      result = call(name, args);
    } catch (const std::exception& e) {
      result = fmt::format("{} failed: {}", name, e.what());
    }
    std::optional<json> signature;
    if (entry.is_object())
      if (auto it = entry.find("thought_signature"); it != entry.end()) signature = *it;
    events.send(ToolEvent{true, id, name, json(), std::move(result), std::move(signature)});
  }
}

void handle_function_call(shell::App& app, std::vector<json> entries, std::shared_ptr<ToolFeed> events) {
  run_calls(entries, *events, [&app](const std::string& name, const json& args) -> std::string {
    auto store = app.registry().try_state<storage::Storage>();
    auto vectors = app.registry().try_state<vector_store::VectorStore>();
    const int64_t now = vclock::get().now_ms();
    if (name == "get_open_tasks" && store) return get_open_tasks(app, *store, now);
    if (shared_tool(name) && store && vectors)
      return memory_tools::run_tool(*store, *vectors, name, args, now, memory_tools::Caller::Voice);
    // placeholder: the voice-only tools are refused until they are built.
    return fmt::format("{} is not available by voice yet. Tell them plainly you cannot do that here.", name);
  });
}

}  // namespace agent
