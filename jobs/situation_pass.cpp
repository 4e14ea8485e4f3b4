// The situation pass over one person's story, from the story to the run
// log.
#include "jobs/situation_pass.h"

#include <chrono>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/now_line.h"
#include "core/text.h"
#include "loops/tasks.h"
#include "memory/procedural/procedural.h"
#include "memory/situation/situation.h"
#include "models/openai.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/situation/situation.h"
#include "storage/storage.h"

namespace situation {
namespace {

using storage::situation::Story;

std::string user_text(const storage::Storage& store, const Story& story, std::string_view rendered, int64_t now) {
  std::string reader = text::trim(notch::user_first_name(store));
  if (reader.empty()) reader = "the reader";
  std::string out = commands::now_line(now);
  out += "THE READER: " + reader + "\n";
  out += "THE PERSON: " + story.name + "\n\n";
  const std::string block = procedural::standing_block(store, "situation");
  if (!text::trim(block).empty()) {
    out += block;
    if (!block.ends_with('\n')) out += '\n';
    out += '\n';
  }
  out += "THE STORY:\n";
  out += rendered;
  return out;
}

struct Counts {
  int64_t closed = 0, asked = 0, opened = 0;
};

void apply_done(const storage::Storage& store, const Decision& d, Counts& c) {
  for (const auto& item : d.done) {
    auto loop = storage::get_task(store, item.loop_id);
    // A loop settled meanwhile by someone else is left alone.
    if (!loop || (loop->status != "open" && loop->status != "snoozed")) continue;
    if (item.sure) {
      if (storage::mark_task_auto_completed(store, item.loop_id, item.quote,
                                            item.why ? std::optional<std::string_view>(*item.why) : std::nullopt))
        ++c.closed;
      continue;
    }
    storage::log_review_signal(
        store, "situation_done_proposed", item.loop_id, loop->description, item.quote, loop->source_app_name,
        loop->source_window_title ? std::optional<std::string_view>(*loop->source_window_title) : std::nullopt,
        item.why ? std::optional<std::string_view>(*item.why) : std::nullopt, std::nullopt);
    ++c.asked;
  }
}

void apply_new(shell::App& app, const storage::Storage& store, const Story& story, const Decision& d, int64_t now,
               Counts& c) {
  for (const auto& item : d.new_items) {
    tasks::ExtractedTask found;
    if (item.due) found.deadline_ts = tasks::deadline_ts_from_label(*item.due, now);
    found.task = item.text;
    found.confidence = "high";
    found.deadline = item.due;
    found.reason = "Read from everything with " + story.name;
    found.source_line = item.quote;
    auto id = tasks::add_extracted_task(app, store, std::move(found), std::nullopt, std::nullopt, "Quillet", story.name,
                                        item.quote, now, std::nullopt);
    if (!id) continue;
    storage::set_task_origin(store, *id, "situation");
    storage::set_task_person(store, *id, story.person_id, story.name, item.whose == "theirs" ? "followup" : "task");
    ++c.opened;
  }
}

}  // namespace

Result<void> run_pass(shell::App& app, const storage::Storage& store, const nlohmann::json& payload) {
  const auto started = std::chrono::steady_clock::now();
  const int64_t now = vclock::get().now_ms();
  auto person_id = jsonx::string_member(payload, "person_id");
  if (!person_id) return fail("no person");
  const std::string trigger = jsonx::string_member(payload, "trigger").value_or("unknown");

  auto story = storage::situation_story(store, *person_id, now);
  if (!story) return {};
  const std::string rendered = story->render();
  const std::string hash = story_hash(rendered);
  const auto last = storage::situation_last(store, *person_id);
  const auto chars = static_cast<int64_t>(rendered.size());
  if ((trigger == "messages" && last && last->story_hash == hash) || !worth_reading(*story)) {
    storage::log_situation_run(store, *person_id, now, trigger, chars, "", "unchanged");
    return {};
  }

  const std::string system = fmt::format("{}\n\n{}", kSituationPrompt, tasks::NO_DASH_RULE);
  // The JSON call, behind the check that there is a back end to ask.
  auto reply = openai::require_reasoning_backend(system, user_text(store, *story, rendered, now), "json", "situation");
  if (!reply) return fail(reply.error());

  const Decision d = read_decision(*story, *reply, now);
  Counts c;
  apply_done(store, d, c);
  apply_new(app, store, *story, d, now, c);
  // An unreadable reply leaves what the last pass knew in place.
  if (d.readable) storage::replace_situation_next(store, story->name, d.next, now);
  if (c.closed + c.opened > 0) (void)app.emit("tasks-changed");
  if (c.asked > 0) (void)app.emit("review-changed");

  const std::string applied = fmt::format("closed {}, asked {}, opened {}, next {}, dropped {}", c.closed, c.asked,
                                          c.opened, d.next.size(), d.dropped);
  if (d.readable) storage::save_situation(store, *person_id, d.summary, hash, now);
  storage::log_situation_run(store, *person_id, now, trigger, chars, *reply, applied);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  db_lock::note(fmt::format("[situation] {} ({}): {} ms, {} item(s) read; {}", vlog::content(story->name), trigger,
                            elapsed, story->items.size(), applied));
  return {};
}

}  // namespace situation
