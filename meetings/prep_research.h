#pragma once
// The research of one meeting before it happens: a planner, a researcher
// with memory and web tools, reviews between its passes and a final writer
// whose JSON object is kept in the research store; and the rendering of
// that object as the text the brief and the preparation read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}
namespace storage {
class Storage;
struct Task;
}  // namespace storage
namespace vector_store {
struct VectorStore;
}

namespace prep_research {

using json = nlohmann::json;

// Every meeting's research is kept under this prefix and the loop's id.
inline constexpr std::string_view kKeyPrefix = "meeting3:";
std::string research_key(std::string_view loop_id);

// ---- The rendered research ----

struct Person {
  std::string name;
  std::optional<std::string> email;  // lower-cased, holds "@"
  bool operator==(const Person&) const = default;
};

struct MeetingResearch {
  std::string text;  // WHO, company, purpose, history, relevance, unknowns
  std::vector<Person> people;
  std::vector<std::string> unknowns;
};

// Never fails: a missing or mistyped member only leaves its line out.
MeetingResearch render(const json& research);

// ---- Small text rules ----

// The trimmed string at the pointer, unless it is blank or "unknown" in
// any ASCII case.
std::optional<std::string> known_text(const json& object, std::string_view pointer);
// "%-d %b" of the local date ("16 Dec"); empty when out of range.
std::string date_label(int64_t epoch_ms);
// The last n characters; the whole text when it is no longer.
std::string tail_chars(std::string_view text, size_t n);

// ---- The researcher's tools ----

// The shared assistant tools live above this layer; start-up hands them in.
// Unset, the research offers only its own two tools and any other name is
// answered as an unknown tool.
struct ToolHooks {
  std::function<const std::vector<json>&()> specs;
  std::function<std::string(const storage::Storage&, const vector_store::VectorStore&, std::string_view name,
                            const json& args, int64_t now)>
      run;
};
void set_tool_hooks(ToolHooks hooks);

// mail, calendar, contacts, open_loops, search_memory, lookup_person,
// recent_activity and related_memories from the shared catalogue (in its
// order), then read_thread and search_web.
std::vector<json> research_tools();

// One research's numbered record of every tool call, kept for the reviews
// and the final writer.
using LookupLog = std::vector<std::string>;

struct LookupContext {
  const storage::Storage& store;
  const vector_store::VectorStore& vectors;
  const storage::Task& loop;
  int64_t now = 0;
  LookupLog& log;
};

// Runs one tool call and appends its entry to the log; every problem is a
// result text for the researcher, never a failure.
std::string run_lookup(LookupContext& ctx, std::string_view name, const json& args);

// ---- Stored research and the research itself ----

struct StoredResearch {
  json research;
  int64_t researched_at = 0;
  bool current = false;
};

// Nothing when there is no row or its summary is not JSON.
std::optional<StoredResearch> stored_research(const storage::Storage& store, const storage::Task& loop, int64_t now);

// The stored research while it is current; else a new research, stored
// and rendered, or nothing when the plan, the final pass or its JSON
// failed (the stored row then stays as it was). Blocks for minutes.
std::optional<MeetingResearch> research_meeting(const storage::Storage& store,
                                                const vector_store::VectorStore& vectors, const storage::Task& loop,
                                                int64_t now);

// Researches the nearest meeting of the coming week whose research is
// missing or out of date, at most one per call, and has its preparation
// rebuilt. Blocks while it researches.
void research_ahead(shell::App& app, const storage::Storage& store, const vector_store::VectorStore& vectors,
                    int64_t now);

}  // namespace prep_research
