// The check-in commands: writing an answer to the loops with an undo
// record, saying it happened, putting the question off, and the undo.
#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/text.h"
#include "loops/checkin.h"
#include "loops/tasks.h"
#include "memory/vector_store.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace checkin {
namespace {

using storage::checkin_store::CheckInState;
using storage::checkin_store::CheckInUndo;

constexpr int64_t kUndoMs = 86'400'000;

void emit_changes(shell::App& app) {
  (void)app.emit("tasks-changed");
  (void)app.emit("checkins-changed");
}

bool has_text(std::string_view words) { return !text::trim(words).empty(); }

std::optional<CheckInUndo> undo_record(const storage::Storage& store, std::string_view task_id,
                                       const std::vector<std::string>& done_ids, int64_t now) {
  auto task = storage::task_before(store, task_id);
  if (!task) return std::nullopt;
  CheckInUndo undo;
  undo.at = now;
  undo.state = storage::checkin_state(store, task_id).value_or(CheckInState::Asked);
  undo.task = std::move(*task);
  for (const auto& id : done_ids)
    if (auto before = storage::task_before(store, id)) undo.done.push_back(std::move(*before));
  return undo;
}

// Writes a reading to the loops; the ids of the loops it added.
std::vector<std::string> write_reading(shell::App& app, const storage::Storage& store, std::string_view task_id,
                                       std::string_view words, const Proposal& u, int64_t now) {
  auto task = storage::get_task(store, task_id);
  if (!task) return {};
  const int64_t written_from = vclock::get().now_ms();
  std::vector<std::string> done_ids;
  for (const auto& d : u.done) done_ids.push_back(d.task_id);
  auto undo = undo_record(store, task_id, done_ids, now);
  // Saved before the first change and again after each later write, so a
  // crash never leaves changed loops without a way back.
  auto save_undo = [&] {
    if (undo) storage::save_checkin_undo(store, task_id, *undo);
  };
  save_undo();

  if (u.outcome == "off") {
    storage::update_task_status(store, task_id, "dismissed");
    storage::settle_statuses_matching_task(store, task_id);
  } else if (u.outcome == "moved" && u.moved_ts) {
    std::optional<std::string_view> label;
    if (u.moved_to) label = *u.moved_to;
    storage::set_task_deadline(store, task_id, label, *u.moved_ts);
  } else if (u.outcome == "happened") {
    storage::complete_task_from_checkin(store, task_id, has_text(words) ? words : "You told Nimbo it happened.",
                                        "It happened, you said so in the inbox.");
  }
  storage::set_checkin_state(store, task_id, CheckInState::Answered);
  for (const auto& d : u.done)
    storage::complete_task_from_checkin(store, d.task_id, d.quote, "You said so when telling Nimbo how it went.");

  auto person = storage::task_person_id(store, task_id);
  std::vector<std::string> created;
  for (const auto& item : u.new_items) {
    tasks::ExtractedTask candidate{item.due_ts, item.text, "high", item.due,
                                   fmt::format("You said so after: {}", task->description), item.quote};
    auto id = tasks::add_extracted_task(app, store, candidate, std::nullopt, std::nullopt, "Quillet", task->contact,
                                        item.quote, now, std::nullopt);
    if (!id) continue;
    storage::set_task_origin(store, *id, "checkin");
    if (task->contact && person)
      storage::set_task_person(store, *id, *person, *task->contact, item.whose == "theirs" ? "followup" : "task");
    created.push_back(*id);
    if (undo) undo->created = created;
    save_undo();
  }

  if (has_text(words)) {
    auto note = storage::insert_nimbo_note(store, note_title(task->description, task->deadline_ts),
                                           text::trim(words), "checkin", std::nullopt);
    if (note) {
      auto at = storage::nimbo_note_created_at(store, *note);
      if (at && *at >= written_from && undo) {
        undo->note = *note;
        save_undo();
      }
    }
  }
  emit_changes(app);
  return created;
}

}  // namespace

std::string note_title(std::string_view description, std::optional<int64_t> deadline_ts) {
  return fmt::format("{} ({})", tasks::strip_trailing(description, "."),
                     deadline_ts ? storage::day_label(*deadline_ts) : "");
}

Result<Proposal> understand_line(shell::App& app, const storage::Storage& store, std::string_view task_id,
                                 std::string_view line, int64_t now) {
  std::string trimmed = text::trim(line);
  if (trimmed.empty()) return std::unexpected("Say a few words first.");
  return understand(app, store, task_id, trimmed, now);
}

Result<nlohmann::ordered_json> answer(shell::App& app, const storage::Storage& store, std::string_view task_id,
                                      std::string_view line, int64_t now) {
  std::string trimmed = text::trim(line);
  if (trimmed.empty()) return std::unexpected("Say a few words first.");
  auto u = understand(app, store, task_id, trimmed, now);
  if (!u) return std::unexpected(u.error());
  nlohmann::ordered_json out = to_json(*u);
  if (u->outcome == "unclear" || u->ask || !storage::get_task(store, task_id)) {
    out["saved"] = false;
    out["created"] = nlohmann::ordered_json::array();
    out["undo_until"] = nullptr;
    return out;
  }
  auto created = write_reading(app, store, task_id, trimmed, *u, now);
  out["saved"] = true;
  out["created"] = created;
  out["undo_until"] = now + kUndoMs;
  return out;
}

void apply(shell::App& app, const storage::Storage& store, std::string_view task_id, std::string_view line,
           const Proposal& proposal, int64_t now) {
  if (storage::get_task(store, task_id)) {
    write_reading(app, store, task_id, line, proposal, now);
    return;
  }
  emit_changes(app);
}

void happened(shell::App& app, const storage::Storage& store, std::string_view task_id, int64_t now) {
  auto undo = undo_record(store, task_id, {}, now);
  if (undo) storage::save_checkin_undo(store, task_id, *undo);
  storage::complete_task_from_checkin(store, task_id, "You told Nimbo it happened.",
                                      "It happened, you said so in the inbox.");
  storage::set_checkin_state(store, task_id, CheckInState::Answered);
  emit_changes(app);
}

void later(shell::App& app, const storage::Storage& store, std::string_view task_id, int64_t now) {
  storage::checkin_put_off(store, task_id, now);
  (void)app.emit("checkins-changed");
}

Result<void> undo(shell::App& app, const storage::Storage& store, std::string_view task_id, int64_t now) {
  auto record = storage::checkin_undo_of(store, task_id);
  if (!record) return std::unexpected("Nothing to undo.");
  if (now - record->at > kUndoMs) return std::unexpected("It's too late to undo that.");
  std::vector<storage::checkin_store::TaskBefore> before{record->task};
  before.insert(before.end(), record->done.begin(), record->done.end());
  storage::restore_tasks(store, before);
  for (const auto& id : record->created) storage::remove_checkin_loop(store, id);
  if (record->note) {
    storage::delete_nimbo_note(store, *record->note);
    if (auto vectors = app.registry().try_state<vector_store::VectorStore>())
      (void)vectors->replace_questions("note", *record->note, {});
  }
  storage::reopen_checkin(store, task_id, now);
  emit_changes(app);
  return {};
}

}  // namespace checkin
