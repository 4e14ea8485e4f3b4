#pragma once
// The assistant's shared tools: the catalogue of schemas a model is shown,
// the typed Ask's first offer with its tool groups, and the one entry that
// runs a tool call by name and answers with a text for the model.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/loops/loops.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
struct Task;
struct TaskProgress;
}
namespace vector_store {
struct VectorStore;
}
namespace meeting_audio {
class MeetingAudio;
}
namespace memory_search {
struct MemoryHit;
}

namespace memory_tools {

using json = nlohmann::json;

// How much of a name or query a tool says back when it found nothing: an
// AI tool may send a megabyte where a name goes.
inline constexpr size_t kEchoChars = 200;

// ---- Catalogue and offer ----

// The 32 shared schemas in catalogue order; built by the first reader, the
// same list for every later one.
const std::vector<json>& tool_specs();

// The name at "/function/name", or nothing.
std::optional<std::string> tool_name(const json& schema);

struct ToolGroup {
  std::string_view name;
  std::string_view description;
  std::vector<std::string_view> members;
};
// make, agents, posts: the tools the first offer keeps behind more_tools.
const std::array<ToolGroup, 3>& tool_groups();

// search_web and nimbo_speed, then the catalogue: 34 schemas.
std::vector<json> assistant_tools(const storage::Storage& store);
// The first offer of one typed request: every tool outside the groups,
// then more_tools; without search_web when the prompt already has web
// results.
std::vector<json> tools_for_request(const storage::Storage& store, bool web_block_given);
// more_tools: puts the group's schemas on the answer loop's list of opened
// tools (this thread's) and names them for the model.
std::string open_tool_group(const storage::Storage& store, const json& args);

// ---- Running a call ----

// Who asked for the call. Only the user's own typed request and the voice
// conversation may change things; the others read.
enum class Caller { Ask, Voice, Relay, Research, GmailSearch };

// The tools that only read; the only ones a run that may not act, or a
// caller other than the user's own request, may call.
inline constexpr std::array<std::string_view, 15> READ_ONLY_TOOLS = {
    "mail",          "contacts",       "calendar",      "documents",     "open_loops",
    "search_web",    "list_agents",    "recent_notes",  "agent_status",  "search_memory",
    "lookup_person", "how_they_work",  "search_x_posts", "recent_activity", "related_memories"};
bool read_only_tool(std::string_view name);

// Runs one tool call; never fails: every problem is a sentence for the
// model. The typed Ask's chat (the answer context of this thread) names the
// recorded user request that consent and corrections read.
std::string run_tool(const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view name,
                     const json& args, int64_t now, Caller caller = Caller::Ask);

// The answer of a tool whose service is not in this build yet.
std::string not_available(std::string_view tool);

// ---- Handlers other callers reach directly ----

// What comes to mind around a person or a piece of work; `about` is
// already trimmed. With reinforce the edges that led there grow stronger.
std::string related_memories(const storage::Storage& store, std::string_view about, int64_t now, bool reinforce);
std::string search_web(const json& args);
// Open the coding setup page and the feature tour; the sentence for the model.
std::string show_coding_setup();
std::string show_what_i_can_do();
std::string open_loops(const storage::Storage& store);
// One JSON row per loop whose status is "open", in list order: its
// description, deadline label, whether it is overdue at `now`, its source
// app and, when a record exists, the work seen on it.
std::vector<json> open_loop_row(const std::vector<storage::Task>& loops,
                                const std::map<std::string, storage::TaskProgress>& progress, int64_t now);

// ---- The application handle and the command bodies ----

// Set once by start-up; empty before.
void remember_app(shell::App& app);
shell::App* app_handle();

struct VoiceAdded {
  storage::Task task;
  bool already_open = false;
};

// Services of the command bodies, a layer above, handed in at start-up.
// Unset, the tools that need them say they are not available.
struct CommandHooks {
  // The Ask's writer of one memory hit: the hit, the running number of
  // event hits, the query terms, a snippet limit and whether to show the day.
  std::function<std::string(const memory_search::MemoryHit& hit, size_t number, const std::vector<std::string>& terms,
                            size_t limit, bool show_day)>
      hit_block;
  // Starts the feature tour and gives the sentence for the model.
  std::function<std::string(shell::App& app)> show_feature_tour;
  // The loop changes the voice tools make; each tells the windows.
  std::function<void(shell::App& app, const storage::Storage& store, std::string_view id)> mark_task_done;
  std::function<void(shell::App& app, const storage::Storage& store, std::string_view id)> dismiss_task;
  std::function<void(shell::App& app, const storage::Storage& store, std::string_view id, int64_t until_ms)>
      snooze_task;
  // Whether a loop with that id was renamed.
  std::function<bool(shell::App& app, const storage::Storage& store, std::string_view id, std::string_view title)>
      rename_task;
  // The new loop, or the open loop already like it (already_open).
  std::function<VoiceAdded(shell::App& app, const storage::Storage& store, std::string_view description,
                           std::optional<std::string_view> deadline_words, std::optional<std::string_view> said)>
      add_task_by_voice;
  // The updated loop, or the sentence that says why not.
  std::function<Result<storage::Task>(shell::App& app, const storage::Storage& store, std::string_view id,
                                      std::string_view words)>
      set_deadline_by_voice;
  std::function<void(shell::App& app, std::string_view view)> open_main_view;
  std::function<void(shell::App& app, const storage::Storage& store, std::string_view id)> dismiss_mail_item;
  // Notes for the app in front: the sentence, or why they did not start.
  std::function<Result<std::string>(shell::App& app)> start_notes_here;
  std::function<void(shell::App& app, meeting_audio::MeetingAudio& audio, const storage::Storage& store)>
      stop_meeting_notes;
  std::function<std::string(const storage::Storage& store)> situation;
  // Brings the main window to the front.
  std::function<void(shell::App& app)> show_main_window;
};
// Services of the command bodies as the voice tools read them back.
CommandHooks command_hooks();
void set_command_hooks(CommandHooks hooks);

}  // namespace memory_tools
