// The conversation loop's tool calls: which calls the client answers, the
// answer it sends, the filler said while a tool runs, and each tool's time
// limit.
#include "voice/live_loop_inner.h"

namespace agent {

std::vector<json> client_side_calls(const std::vector<json>& entries) {
  std::vector<json> out;
  for (const auto& e : entries) {
    if (e.is_object()) {
      auto it = e.find("client_side");
      if (it != e.end() && it->is_boolean() && !it->get<bool>()) continue;
    }
    out.push_back(e);
  }
  return out;
}

std::string function_call_response(std::string_view id, std::string_view name, std::string_view result,
                                   const std::optional<json>& signature) {
  json out = json::object();
  out["type"] = "FunctionCallResponse";
  out["id"] = std::string(id);
  out["name"] = std::string(name);
  out["content"] = scrub::scrub_outgoing(result);
  if (signature) out["thought_signature"] = *signature;
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string filler_for_tool(std::string_view name) {
  struct Row {
    std::string_view line;
    std::initializer_list<std::string_view> tools;
  };
  static const Row rows[] = {
      {"Checking your memory.",
       {"forget", "remember", "open_loops", "read_memory", "recent_notes", "search_memory", "lookup_person",
        "how_they_work", "recent_activity", "related_memories"}},
      {"Checking your tasks.",
       {"add_task", "snooze_task", "rename_task", "dismiss_task", "set_deadline", "settled_that", "complete_task",
        "get_open_tasks", "get_situation_report"}},
      {"Writing it now.",
       {"write_piece", "draft_email", "help_me_with", "draft_x_post", "create_document", "create_spreadsheet",
        "create_presentation"}},
      {"Putting it in now.",
       {"add_image", "clear_typed", "type_into_field", "type_saved_note", "format_in_place", "replace_in_place"}},
      {"Looking at your screen.", {"show_screen", "whats_in_front", "whats_on_screen", "explain_on_screen"}},
      {"Handing it to the agent.", {"message_agent"}},
      {"Setting up a new agent.", {"make_agent"}},
      {"Checking your agents.", {"list_agents", "agent_status"}},
      {"Checking your mail.", {"dismiss_mail_item", "mail_needing_attention"}},
  };
  for (const auto& row : rows)
    if (std::ranges::find(row.tools, name) != row.tools.end()) return std::string(row.line);
  return "One moment.";
}

bool is_read_only_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 17> kReadOnly = {
      "open_loops",    "read_memory",     "list_agents",     "recent_notes",     "agent_status",
      "studio_skill",  "search_memory",   "lookup_person",   "how_they_work",    "get_open_tasks",
      "search_x_posts", "whats_in_front", "whats_on_screen", "recent_activity",  "related_memories",
      "get_situation_report", "mail_needing_attention"};
  return std::ranges::find(kReadOnly, name) != kReadOnly.end();
}

int64_t tool_time_limit_s(std::string_view name) { return name == "message_agent" ? 150 : 60; }

namespace loop_detail {

namespace {

constexpr std::string_view kTimedOutContent =
    "This step did not finish in time and may still be running. Tell them plainly it is taking too long and that "
    "you will say when it is done. Do not say it was done.";

}  // namespace

void Loop::on_tool(ToolEvent e) {
  int64_t t = now();
  if (!e.finished) {
    current_tool_ = CurrentTool{e.id, e.name, e.arguments, t, !waiting_since_.has_value(), false, false};
    return;
  }
  current_tool_.reset();
  finished_tools_.push_back(e.name);
  if (timed_out_calls_.erase(e.id)) {
    voice_log(fmt::format("[agent] tool {} finished after its time ran out", e.name));
    inject_user_message(fmt::format(
        "[The step that ran out of time has finished after all. Result: {}. Tell me in a few words.]",
        text::first_chars(e.result, 300)));
  } else {
    if (tools_in_flight_ > 0) --tools_in_flight_;
    if (TOOL_CALLS_RUNNING.load() > 0) TOOL_CALLS_RUNNING.fetch_sub(1);
    LAST_TOOL_DONE_AT.set(in_.clock->now_ms());
    agent_activity_at_ = t;
    if (!send_text(function_call_response(e.id, e.name, e.result, e.signature))) return;
  }
  last_activity_ = t;
  not_said_verdict();
  if (tools_in_flight_ == 0) release_deferred();
}

void Loop::release_deferred() {
  while (!deferred_.empty()) {
    queue_text(std::move(deferred_.front()));
    deferred_.pop_front();
  }
}

void Loop::say_filler(const std::string& line) {
  int64_t t = now();
  if (speaking_until_ && *speaking_until_ > t) return;
  if (std::ranges::find(said_fillers_, line) != said_fillers_.end()) return;
  auto clip = filler_clip(line);
  if (!clip) return;
  said_fillers_.push_back(line);
  filler_said_ = true;
  speaking_until_ = t + static_cast<int64_t>(seconds_of(clip->size()) * 1e9);
  in_.speaking->store(true, std::memory_order_release);
  AGENT_SPEAKING.store(true);
  live_level("speaking", 1.0);
  player(PlayerMsg::Kind::Audio, std::move(*clip));
  voice_log(fmt::format("[agent] said {} while working", line));
}

void Loop::tool_limits() {
  if (!current_tool_) return;
  int64_t t = now();
  int64_t elapsed_s = (t - current_tool_->started_ns) / 1'000'000'000;
  if (elapsed_s >= tool_time_limit_s(current_tool_->name)) {
    CurrentTool c = std::move(*current_tool_);
    current_tool_.reset();
    voice_log(fmt::format("[agent] tool {} ran out of time", c.name));
    timed_out_calls_.insert(c.id);
    if (tools_in_flight_ > 0) --tools_in_flight_;
    if (TOOL_CALLS_RUNNING.load() > 0) TOOL_CALLS_RUNNING.fetch_sub(1);
    agent_activity_at_ = t;
    if (!send_text(function_call_response(c.id, c.name, kTimedOutContent, std::nullopt))) return;
    if (tools_in_flight_ == 0) release_deferred();
    return;
  }
  int64_t elapsed_ms = (t - current_tool_->started_ns) / kMs;
  if (!current_tool_->first_filler_done && elapsed_ms >= 700) {
    current_tool_->first_filler_done = true;
    if (!current_tool_->no_gist) say_filler(filler_for_tool(current_tool_->name));
  } else if (current_tool_->first_filler_done && !current_tool_->second_filler_done && elapsed_ms >= 7000) {
    current_tool_->second_filler_done = true;
    say_filler("Still on it.");
  }
}

}  // namespace loop_detail
}  // namespace agent
