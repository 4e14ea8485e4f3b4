// The prep card's commands: the four that rebuild through the helper, the
// two that edit the expected points by hand, and the pre-meeting notes.
#include "commands/prep_commands.h"

#include <algorithm>

#include "core/app.h"
#include "core/clock.h"
#include "core/text.h"
#include "meetings/meeting_prep.h"
#include "memory/vector_store.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "voice/sticky_panel.h"

namespace commands {

namespace {

constexpr const char* kNoPrep = "no preparation for this meeting";

bool same_point(std::string_view a, std::string_view b) { return text::ascii_iequal(a, b); }

// The change is stored and told to the windows; a failed save or emit is
// not the user's error, so the record meant is still the answer.
storage::MeetingPrep keep(shell::App& app, const storage::Storage& store, storage::MeetingPrep prep) {
  prep.updated_at = vclock::get().now_ms();
  storage::save_meeting_prep(store, prep);
  (void)app.emit("meeting-prep-changed", nullptr);
  return prep;
}

Result<jsonx::ordered_json> as_json(Result<storage::MeetingPrep> prep) {
  if (!prep) return std::unexpected(prep.error());
  return storage::meeting_prep_json(*prep);
}

}  // namespace

Result<storage::MeetingPrep> add_prediction(shell::App& app, std::string_view task_id, std::string_view point) {
  const std::string text = text::trim(point);
  if (text.empty()) return std::unexpected(std::string("an empty point"));
  auto store = TRY(app.state<storage::Storage>());
  auto prep = storage::meeting_prep_for_task(*store, task_id);
  if (!prep) return std::unexpected(std::string(kNoPrep));
  if (std::any_of(prep->predictions.begin(), prep->predictions.end(),
                  [&](const storage::Prediction& p) { return same_point(p.point, text); }))
    return *prep;
  std::erase_if(prep->dropped, [&](const std::string& d) { return same_point(d, text); });
  prep->predictions.insert(prep->predictions.begin(), storage::Prediction{text, "You added this.", "you", std::nullopt});
  return keep(app, *store, std::move(*prep));
}

Result<storage::MeetingPrep> drop_prediction(shell::App& app, std::string_view task_id, uint64_t index) {
  auto store = TRY(app.state<storage::Storage>());
  auto prep = storage::meeting_prep_for_task(*store, task_id);
  if (!prep) return std::unexpected(std::string(kNoPrep));
  if (index >= prep->predictions.size()) return std::unexpected(std::string("no such point"));
  const std::string point = prep->predictions[index].point;
  prep->predictions.erase(prep->predictions.begin() + static_cast<std::ptrdiff_t>(index));
  if (std::none_of(prep->dropped.begin(), prep->dropped.end(),
                   [&](const std::string& d) { return same_point(d, point); }))
    prep->dropped.push_back(point);
  return keep(app, *store, std::move(*prep));
}

std::vector<std::string> call_participants(const storage::Task& loop, const std::optional<storage::MeetingThread>& thread) {
  std::vector<std::string> names;
  if (loop.contact && !text::trim(*loop.contact).empty()) names.push_back(*loop.contact);
  if (thread && !thread->is_group && !text::trim(thread->title).empty() &&
      std::none_of(names.begin(), names.end(), [&](const std::string& n) { return same_point(n, thread->title); }))
    names.push_back(thread->title);
  return names;
}

task_help::TaskHelp pre_meeting_card(std::string_view task_id, const meeting_helper::PreMeetingNotes& notes) {
  task_help::TaskHelp card;
  card.task_id = std::string(task_id);
  card.action = notes.heading;
  card.drafts_label = notes.heading;
  card.headline = notes.title;
  card.intro = notes.body;
  card.list_kind = notes.marker;
  for (const auto& item : notes.items) card.drafts.push_back(task_help::Suggestion{item.text, "", item.label});
  return card;
}

Result<void> pre_meeting_notes(shell::App& app, std::string_view task_id) {
  auto store = TRY(app.state<storage::Storage>());
  auto loop = storage::get_task(*store, task_id);
  if (!loop) loop = storage::gcal_task(*store, task_id);
  if (!loop) return std::unexpected(std::string("task not found"));
  auto vectors = TRY(app.state<vector_store::VectorStore>());
  std::optional<storage::MeetingThread> thread;
  if (auto code = storage::meeting_code_in_task(loop->description + " " + loop->source_snippet))
    thread = storage::meeting_thread_for_code(*store, *code);
  // The card is headed by the meeting's own title: the loop id is no words
  // a person wrote.
  std::string title = text::trim(loop->description);
  if (title.empty()) title = "Your meeting";
  auto notes = meeting_helper::pre_meeting_help(*store, *vectors, title, call_participants(*loop, thread), thread);
  shell::show_sticky(app, pre_meeting_card(loop->id, notes));
  return {};
}

void register_meeting_prep(Registry& r) {
  using meeting_helper::AnswerEdit;
  using meeting_helper::revise_prep;
  // The rebuilds wait on the model for as long as a call takes.
  r.add(
      "answer_prep_question", Exec::blocking,
      [](shell::App* app, std::string task_id, uint64_t index, std::string answer) {
        return as_json(revise_prep(*app, task_id, AnswerEdit{index, std::move(answer)}, std::nullopt));
      },
      app_param(), arg<std::string>("taskId"), arg<uint64_t>("index"), arg<std::string>("answer"));
  r.add(
      "skip_prep_question", Exec::blocking,
      [](shell::App* app, std::string task_id, uint64_t index) {
        return as_json(revise_prep(*app, task_id, AnswerEdit{index, ""}, std::nullopt));
      },
      app_param(), arg<std::string>("taskId"), arg<uint64_t>("index"));
  r.add(
      "set_prep_participants", Exec::blocking,
      [](shell::App* app, std::string task_id, std::vector<std::string> names) {
        return as_json(revise_prep(*app, task_id, std::nullopt, std::move(names)));
      },
      app_param(), arg<std::string>("taskId"), arg<std::vector<std::string>>("names"));
  r.add(
      "rebuild_meeting_prep", Exec::blocking,
      [](shell::App* app, std::string task_id) { return as_json(revise_prep(*app, task_id, std::nullopt, std::nullopt)); },
      app_param(), arg<std::string>("taskId"));
  r.add(
      "add_prediction", Exec::pool,
      [](shell::App* app, std::string task_id, std::string point) { return as_json(add_prediction(*app, task_id, point)); },
      app_param(), arg<std::string>("taskId"), arg<std::string>("point"));
  r.add(
      "drop_prediction", Exec::pool,
      [](shell::App* app, std::string task_id, uint64_t index) { return as_json(drop_prediction(*app, task_id, index)); },
      app_param(), arg<std::string>("taskId"), arg<uint64_t>("index"));
  r.add(
      "pre_meeting_notes", Exec::blocking,
      [](shell::App* app, std::string task_id) { return pre_meeting_notes(*app, task_id); }, app_param(),
      arg<std::string>("taskId"));
}

}  // namespace commands
