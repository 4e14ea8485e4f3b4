// The voice tools over the user's open loops: list them, finish, drop, put
// off, add, rename and date one named in the user's own words, and settle
// what the briefing keeps bringing up.
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "assistant/open_task.h"
#include "core/app.h"
#include "core/log.h"
#include "core/quoted.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "storage/world/world.h"
#include "voice/spoken_refs.h"
#include "voice/voice_log.h"
#include "voice/voice_tools.h"

namespace agent {

using json = nlohmann::json;

namespace {

// The open loops as rows, shown on the talk panel and read back to the agent.
std::string get_open_tasks(const ToolContext& ctx) {
  std::map<std::string, storage::TaskProgress> progress;
  for (auto& p : storage::list_task_progress(ctx.store, storage::ProgressFilter::OpenOrSnoozed))
    progress.emplace(p.task_id, std::move(p));
  auto rows = memory_tools::open_loop_row(storage::list_tasks(ctx.store), progress, ctx.now_ms);
  json out{{"open_count", rows.size()}, {"tasks", std::move(rows)}};
  (void)ctx.app.emit("live-tasks", out);
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// 3 when missing or not a number, held to 1..168.
double snooze_hours(const json& args) {
  double hours = 3;
  if (args.is_object())
    if (auto it = args.find("hours"); it != args.end() && it->is_number()) hours = it->get<double>();
  if (!(hours >= 1)) hours = 1;  // also a NaN
  return hours > 168 ? 168 : hours;
}

// Runs `act` on the one open loop the `task` words name, else answers why
// none was picked.
template <class Act>
std::string with_task(const ToolContext& ctx, const json& args, Act act) {
  auto found = find_open_task(ctx.store, json_text(args, "task"));
  if (auto* why = std::get_if<std::string>(&found)) return std::move(*why);
  return act(std::get<storage::Task>(found));
}

std::string missing_hook(std::string_view name) { return not_by_voice(name); }

std::string add_task(const ToolContext& ctx, const memory_tools::CommandHooks& hooks, const json& args) {
  const std::string description = json_text(args, "description");
  if (description.empty()) return "add_task needs a description.";
  if (!hooks.add_task_by_voice) return missing_hook("add_task");
  const std::string deadline = json_text(args, "deadline");
  std::optional<std::string> said;
  if (args.is_object())
    if (auto it = args.find("said"); it != args.end() && it->is_string()) said = it->get<std::string>();
  auto added = hooks.add_task_by_voice(ctx.app, ctx.store, description,
                                       deadline.empty() ? std::nullopt : std::optional<std::string_view>(deadline),
                                       said ? std::optional<std::string_view>(*said) : std::nullopt);
  if (added.already_open)
    return fmt::format("Not added: {} is already on the list as {}. Tell the user it is already there.",
                       text::quoted(description), text::quoted(added.task.description));
  if (deadline.empty())
    return fmt::format("Added {} with no date. Ask them when it needs doing, in one short question.",
                       text::quoted(description));
  if (!added.task.deadline_ts)
    return fmt::format("Added {}, but {} could not be read as a date, so it is undated. Ask them for a day.",
                       text::quoted(description), text::quoted(deadline));
  return fmt::format("Done: added {}, due {}.", text::quoted(description), deadline);
}

std::string settled_that(const ToolContext& ctx, const json& args) {
  const std::string subject = json_text(args, "subject");
  auto settled = storage::clear_entity_status(ctx.store, subject);
  if (settled.empty()) return fmt::format("There is nothing outstanding about {} in the briefing.", subject);
  if (settled.size() == 1)
    return fmt::format("Done: I will stop bringing up that {} {}.", settled[0].first, settled[0].second);
  return fmt::format("Done: settled that and {} other thing(s) like it.", settled.size() - 1);
}

}  // namespace

std::optional<std::string> loop_tool(const ToolContext& ctx, std::string_view name, const json& args) {
  if (name == "get_open_tasks") return get_open_tasks(ctx);
  if (name == "settled_that") return settled_that(ctx, args);
  if (name == "add_task") return add_task(ctx, memory_tools::command_hooks(), args);
  const auto hooks = memory_tools::command_hooks();
  if (name == "complete_task") {
    if (!hooks.mark_task_done) return missing_hook(name);
    return with_task(ctx, args, [&](const storage::Task& t) {
      hooks.mark_task_done(ctx.app, ctx.store, t.id);
      return fmt::format("Done: marked {} complete.", text::quoted(t.description));
    });
  }
  if (name == "dismiss_task") {
    if (!hooks.dismiss_task) return missing_hook(name);
    return with_task(ctx, args, [&](const storage::Task& t) {
      hooks.dismiss_task(ctx.app, ctx.store, t.id);
      voice_log(fmt::format("[agent] dismissed the loop {} ({})", vlog::content(text::quoted(t.description)), t.id));
      return fmt::format("Done: removed {} from the list.", text::quoted(t.description));
    });
  }
  if (name == "snooze_task") {
    if (!hooks.snooze_task) return missing_hook(name);
    return with_task(ctx, args, [&](const storage::Task& t) {
      const double hours = snooze_hours(args);
      hooks.snooze_task(ctx.app, ctx.store, t.id, ctx.now_ms + static_cast<int64_t>(hours * 3'600'000.0));
      return fmt::format("Done: {} is put off for {:.0f} hours.", text::quoted(t.description), hours);
    });
  }
  if (name == "rename_task") {
    const std::string title = json_text(args, "title");
    if (title.empty()) return std::string("rename_task needs the new title.");
    if (!hooks.rename_task) return missing_hook(name);
    return with_task(ctx, args, [&](const storage::Task& t) {
      if (!hooks.rename_task(ctx.app, ctx.store, t.id, title)) return std::string("The task could not be renamed.");
      return fmt::format("Done: {} is now {}.", text::quoted(t.description), text::quoted(title));
    });
  }
  if (name == "set_deadline") {
    const std::string words = json_text(args, "deadline");
    if (words.empty()) return std::string("set_deadline needs the deadline in the user's words.");
    if (!hooks.set_deadline_by_voice) return missing_hook(name);
    return with_task(ctx, args, [&](const storage::Task& t) {
      auto dated = hooks.set_deadline_by_voice(ctx.app, ctx.store, t.id, words);
      if (!dated) return dated.error();
      const std::string when =
          dated->deadline_label && !dated->deadline_label->empty() ? *dated->deadline_label : words;
      return fmt::format("Done: {} is due {}.", text::quoted(t.description), when);
    });
  }
  return std::nullopt;
}

}  // namespace agent
