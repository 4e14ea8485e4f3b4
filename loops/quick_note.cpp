// A quick note turned into open loops: the to-dos a model finds in it, or
// its first line as written.
#include "loops/quick_note.h"

#include <fmt/format.h>

#include <thread>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/tasks.h"
#include "loops/tasks_inner.h"
#include "loops/tasks_json.h"
#include "models/openai.h"
#include "storage/loops/loops.h"
#include "storage/sessions/sessions.h"

namespace quick_note {
namespace {

constexpr size_t kMaxTitle = 120;
constexpr size_t kMaxTodos = 8;

std::string text_member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? text::trim(it->get<std::string>()) : std::string();
}

}  // namespace

const std::string_view kNoteTodosPrompt =
    "You read a short note a person wrote to themselves and list the to-dos in it: things they mean to do. A plan, "
    "a reminder or a promise to someone is a to-do. A fact, an idea to think about, or something another person "
    "will do is not, unless the note says the writer must act on it. For each to-do give:\n"
    "- \"title\": a short instruction starting with a verb, at most 8 words, in the note's own language and words "
    "(keep Hinglish as Hinglish).\n"
    "- \"deadline\": the exact words in the note that say when, copied as written, or null when the note does not "
    "say. Never work out or invent a date.\n"
    "- \"why\": one short sentence saying which words in the note make it a to-do.\n"
    "Return JSON: {\"todos\": [{\"title\": \"...\", \"deadline\": null, \"why\": \"...\"}]}. Return {\"todos\": []} "
    "when the note holds no to-do. One to-do per thing to do; do not split one task into steps.";

std::vector<NoteTodo> read_todos(std::string_view reply, std::string_view note) {
  std::vector<NoteTodo> out;
  auto doc = jsonx::parse_strict(text::trim(reply));
  if (!doc || !doc->is_object()) return out;
  auto list = doc->find("todos");
  if (list == doc->end() || !list->is_array()) return out;
  const std::string lower_note = text::to_lower(note);
  for (const auto& entry : *list) {
    if (out.size() >= kMaxTodos) break;
    if (!entry.is_object()) continue;
    std::string title = text_member(entry, "title");
    if (title.empty()) continue;
    title = text::first_chars(title, kMaxTitle);
    NoteTodo todo{title, std::nullopt, text_member(entry, "why")};
    std::string deadline = text_member(entry, "deadline");
    // The model may not invent a date: only the note's own words count.
    if (!deadline.empty() && lower_note.find(text::to_lower(deadline)) != std::string::npos) todo.deadline = deadline;
    bool twin = false;
    for (const auto& taken : out) twin = twin || storage::descriptions_similar(taken.title, todo.title);
    if (!twin) out.push_back(std::move(todo));
  }
  return out;
}

void add_todo(const storage::Storage& storage, std::string_view title, std::optional<std::string_view> deadline,
              std::string_view note, std::string_view confidence, std::string_view reasoning, Tallies& tallies) {
  std::lock_guard lock(tasks::add_lock());
  for (const auto& t : storage::list_tasks(storage))
    if (t.status == "open" && storage::descriptions_similar(t.description, title)) {
      tallies.already_open.emplace_back(title);
      return;
    }
  storage::NewTask row;
  row.description = std::string(title);
  row.source_session_id = storage::get_open_session_id(storage);
  row.source_app_name = "Quick note";
  row.source_snippet = text::first_chars(note, 400);
  if (deadline) {
    row.deadline_label = std::string(*deadline);
    row.deadline_ts = tasks::deadline_ts_from_label(*deadline, vclock::get().now_ms());
  }
  row.confidence = std::string(confidence);
  row.reasoning = std::string(reasoning);
  tallies.added.push_back(storage::insert_task_at(storage, row));
}

Result<Tallies> note_to_loops(shell::App& app, const storage::Storage& storage, std::string_view note,
                              std::string_view mode) {
  const std::string trimmed = text::trim(note);
  if (trimmed.empty()) return fail("The note is empty.");
  Tallies tallies;
  if (mode == "find") {
    std::string system = fmt::format("{}\n\n{}", kNoteTodosPrompt, tasks::NO_DASH_RULE);
    auto reply = TRY(openai::require_reasoning_backend(system, trimmed, "json", "note_todos"));
    for (const auto& todo : read_todos(reply, trimmed)) {
      std::string reasoning =
          todo.why.empty() ? std::string("Found in your quick note.") : fmt::format("Found in your quick note: {}", todo.why);
      std::optional<std::string_view> deadline;
      if (todo.deadline) deadline = *todo.deadline;
      add_todo(storage, todo.title, deadline, trimmed, "medium", reasoning, tallies);
    }
  } else if (mode == "as_written") {
    std::string first;
    size_t start = 0;
    while (start <= trimmed.size() && first.empty()) {
      size_t nl = trimmed.find('\n', start);
      std::string_view line = std::string_view(trimmed).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!text::trim(line).empty()) first = text::first_chars(line, kMaxTitle);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    add_todo(storage, first, std::nullopt, trimmed, "high", "You added it from a quick note.", tallies);
  } else {
    return fail("unknown mode {}", mode);
  }
  vlog::info("quick_note", "{}: {} added, {} already open", mode, tallies.added.size(), tallies.already_open.size());
  if (!tallies.added.empty()) (void)app.emit("tasks-changed");
  return tallies;
}

nlohmann::ordered_json tallies_json(const Tallies& tallies) {
  nlohmann::ordered_json j;
  j["added"] = nlohmann::ordered_json::array();
  for (const auto& t : tallies.added) j["added"].push_back(tasks::task_json(t));
  j["already_open"] = tallies.already_open;
  return j;
}

void check_in_background(shell::App& app, std::string note_id, std::string note) {
  auto storage = app.registry().try_state<storage::Storage>();
  std::thread([&app, storage, note_id = std::move(note_id), note = std::move(note)] {
    try {
      nlohmann::ordered_json payload;
      payload["note_id"] = note_id;
      Result<Tallies> got = storage ? note_to_loops(app, *storage, note, "find")
                                    : Result<Tallies>(std::unexpected(std::string("the database is not open")));
      if (got) {
        payload["added"] = nlohmann::ordered_json::array();
        for (const auto& t : got->added) payload["added"].push_back(t.description);
        payload["already_open"] = got->already_open;
        payload["failed"] = false;
      } else {
        vlog::info("quick_note", "check failed: {}", got.error());
        payload["added"] = nlohmann::ordered_json::array();
        payload["already_open"] = nlohmann::ordered_json::array();
        payload["failed"] = true;
      }
      (void)app.emit_ordered("note-todos", payload);
    } catch (const std::exception& e) {
      vlog::info("quick_note", "check failed: {}", e.what());
    }
  }).detach();
}

}  // namespace quick_note
