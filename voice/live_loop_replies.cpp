// The conversation loop's server side: the messages the server sends
// (audio, lines, tool calls, the Settings reply), replies held or dropped
// while an answer is owed, and what is said but not done.
#include "voice/live_loop_inner.h"
#include "voice/voice_calls.h"

namespace agent::loop_detail {

namespace {

const std::string_view kOwnWordsMarker = R"({"type":"NimboOwnWords"})";

bool is_own_words_marker(const ServerMessage& m) { return !m.binary && m.data == kOwnWordsMarker; }

size_t word_count(std::string_view line) { return text::split_white(line).size(); }

bool look_busy() {
  auto busy = look_hooks().busy;
  return busy && busy();
}

}  // namespace

bool Loop::not_said_waiting() {
  std::lock_guard lock(NOT_SAID_SLOT.mutex);
  return NOT_SAID_SLOT.value.has_value();
}

void Loop::own_words_follow() {
  if (dropping_) {
    voice_log("[agent] dropping ends (Nimbo's own words follow)");
    refused_line_ = std::make_pair(dropping_->first, now());
    dropping_.reset();
  }
  if (ADDRESSEE_STATE.load() == 1 && turn_id_ == JUDGED_TURN.load())
    held_.push_back(ServerMessage{false, std::string(kOwnWordsMarker)});
}

// A dropped request for tools must not leave the agent waiting. The
// agent's own audio and words carry no calls.
void Loop::answer_dropped_calls(const ServerMessage& m) {
  if (is_agent_output(m)) return;
  // Depth-checked: the answer copies part of each call.
  json j = jsonx::parse_one(m.data).value_or(json());
  if (!j.is_object() || str_field(j, "type") != "FunctionCallRequest") return;
  for (const auto& reply : not_said_replies(j))
    if (!send_text(reply)) return;
}

// True when the message was dropped.
bool Loop::drop_message(const ServerMessage& m) {
  const int64_t t = now();
  const auto& [text_of, since] = *dropping_;
  std::optional<std::string> reason;
  if (is_other_user_line(m, text_of)) reason = "their next line";
  else if (text_of.empty() && is_audio_done(m)) reason = "the reply they cut off is over";
  else if (text_of.empty() && t - since > 8 * kSec) reason = "timed out";
  else if (t - since > 30 * kSec) reason = "timed out";
  if (reason) {
    voice_log(fmt::format("[agent] dropping ends ({})", *reason));
    dropping_.reset();
    return false;
  }
  if (auto d = event_type(m)) voice_log(fmt::format("[agent] dropped {}", *d));
  answer_dropped_calls(m);
  return true;
}

// True when the message waits for the verdict on the line under judgement.
bool Loop::hold_message(const ServerMessage& m) {
  if (ADDRESSEE_STATE.load() != 1) return false;
  const uint64_t judged = JUDGED_TURN.load();
  if (is_user_line(m)) turn_id_ = judged;
  if (turn_id_ != judged) return false;
  auto d = event_type(m);
  if (!d) return false;
  voice_log(fmt::format("[agent] held {} while judging", *d));
  held_.push_back(m);
  return true;
}

void Loop::not_said_verdict() {
  auto line = NOT_SAID_SLOT.take();
  if (!line) return;
  voice_log(fmt::format("[agent] not said to Nimbo, not answered: {}", vlog::content(*line)));
  UNANSWERED_LINE.set(std::nullopt);
  if (ADDRESSEE_STATE.load() == 2) {
    if (tools_in_flight_ == 0) {
      live_level("listening", 0);
      waiting_since_.reset();
    }
    ADDRESSEE_STATE.store(0);
    ADDRESSEE_CHANGED_AT_MS.store(wall_ms(*in_.clock));
  }
  size_t before = deferred_.size();
  forget_injection(deferred_, *line);
  if (deferred_.size() != before) {
    voice_log("[agent] taken back before it was sent");
    return;
  }
  std::string prompt = fmt::format(
      "\nNOT SAID TO YOU: {} came from the room (a TV, a call or other people), not from the user to you. Your "
      "answer to it was not played and nothing was done. Do not answer it, act on it or mention it.",
      text::first_chars(*line, 200));
  if (!send_text(json{{"type", "UpdatePrompt"}, {"prompt", prompt}}.dump(-1, ' ', false,
                                                                         json::error_handler_t::replace)))
    return;
  std::deque<ServerMessage> kept;
  bool dropping = true;
  for (auto& m : held_) {
    if (dropping && (is_other_user_line(m, *line) || is_own_words_marker(m))) dropping = false;
    if (dropping) {
      voice_log(fmt::format("[agent] dropped held {}", event_type(m).value_or("message")));
      answer_dropped_calls(m);
    } else {
      kept.push_back(std::move(m));
    }
  }
  bool all_dropped = kept.empty();
  held_ = std::move(kept);
  if (all_dropped) dropping_ = std::make_pair(*line, now());
}

void Loop::addressee_time_out() {
  if (ADDRESSEE_STATE.load() != 1) return;
  auto heard = LAST_HEARD_LINE.get().value_or("");
  const uint64_t limit = word_count(heard) < 3 ? 9000 : 5000;
  const uint64_t t = wall_ms(*in_.clock), since = ADDRESSEE_CHANGED_AT_MS.load();
  if (t > since && t - since > limit) {
    // The state changes before the line, so whoever reads the line sees it.
    ADDRESSEE_STATE.store(0);
    ADDRESSEE_CHANGED_AT_MS.store(t);
    voice_log("[agent] the check on who it was said to took too long; answering");
  }
}

void Loop::on_server(std::optional<ServerMessage> m) {
  if (!m) {  // the socket's end, logged as it closed
    ended_ = dropped_ = true;
    return;
  }
  if (is_own_words_marker(*m)) return;
  if (m->binary) {
    on_audio(std::move(m->data));
    return;
  }
  // Depth-checked: the agent's calls are copied out and an error is written
  // to the log whole, both recursing once per level.
  auto parsed = jsonx::parse_one(m->data);
  if (!parsed) return;
  json& j = *parsed;
  std::string type = j.is_object() ? str_field(j, "type") : std::string();
  int64_t t = now();
  if (type == "Welcome") {
    std::string id = str_field(j, "request_id");
    voice_log(fmt::format("[agent] connected, request {}", id.empty() ? "?" : id));
  } else if (type == "SettingsApplied") {
    on_settings_applied();
  } else if (type == "EndOfTurn") {
    live_level("thinking", 0);
    if (!waiting_since_) {
      waiting_since_ = t;
      new_turn();
    }
  } else if (type == "AgentThinking") {
    live_level("thinking", 0);
  } else if (type == "AgentAudioDone" || type == "History" || type == "LatencyReport" || type == "NimboOwnWords") {
  } else if (type == "UserStartedSpeaking") {
    USER_HEARD_AT_MS.store(wall_ms(*in_.clock));
    player(PlayerMsg::Kind::Interrupt);
    quiet_now();
    speaking_until_.reset();
    waiting_since_.reset();
    live_level("listening", 0);
    last_activity_ = t;
  } else if (type == "AgentStartedSpeaking") {
    double total = num_field(j, "total_latency"), think = num_field(j, "ttt_latency"),
           speak = num_field(j, "tts_latency");
    int64_t waited = waiting_since_ ? (t - *waiting_since_) / kMs : 0;
    waiting_since_.reset();
    vlog::raw(fmt::format("[agent] reply after {} ms here; agent says {:.2f}s (think {:.2f}s, speak {:.2f}s); {} tool "
                          "call(s){}",
                          waited, total, think, speak, tool_calls_this_turn_, filler_said_ ? ", filler said" : ""));
    emit("live-latency", json{{"speak", speak}, {"think", think}, {"total", total}, {"waited_ms", waited}});
    if (in_.store)
      storage::record_voice_turn(*in_.store, in_.session_id, in_.clock->now_ms(),
                                 storage::VoiceTiming{waited, static_cast<int64_t>(total * 1000),
                                                      static_cast<int64_t>(think * 1000),
                                                      static_cast<int64_t>(speak * 1000), tool_calls_this_turn_,
                                                      filler_said_});
    in_.speaking->store(true, std::memory_order_release);
    AGENT_SPEAKING.store(true);
  } else if (type == "FunctionCallRequest") {
    std::vector<json> entries;
    if (auto it = j.find("functions"); it != j.end() && it->is_array())
      for (const auto& e : *it) entries.push_back(e);
    auto kept = client_side_calls(entries);
    auto n = static_cast<int64_t>(kept.size());
    tool_calls_this_turn_ += n;
    tools_in_flight_ += n;
    TOOL_CALLS_RUNNING.fetch_add(n);
    if (!kept.empty() && in_.run_tools) {
      std::thread([run = in_.run_tools, kept = std::move(kept), feed = tools_]() mutable {
        run(std::move(kept), feed);
      }).detach();
    }
    last_activity_ = t;
  } else if (type == "Error") {
    std::string desc = str_field(j, "description");
    if (desc.empty()) desc = "unknown error";
    voice_log(fmt::format("[agent] error {}: {} -- after {} audio frame(s) -- {}", str_field(j, "code"), desc,
                          frames_sent_, j.dump(-1, ' ', false, json::error_handler_t::replace)));
    emit("live-error", desc);
    if (waiting_since_) skip_wait_ = true;
  } else if (type == "Warning" || type == "InjectionRefused") {
    std::string text = str_field(j, "description");
    if (text.empty()) text = str_field(j, "message");
    voice_log(fmt::format("[agent] {}: {}", type, text));
    if (type == "InjectionRefused" || text.find("Ignored InjectAgentMessage") != std::string::npos) {
      INJECTION_REFUSED.fetch_add(1);
      auto refused = std::exchange(refused_line_, std::nullopt);
      if (refused && (t - refused->second) / kSec < 5) {
        voice_log("[agent] Nimbo's words were turned away: dropping again");
        dropping_ = std::make_pair(refused->first, t);
      }
    }
  } else if (type == "ConversationText") {
    on_text(str_field(j, "role"), str_field(j, "content"));
  } else {
    voice_log(fmt::format("[agent] {}", type));
  }
}

void Loop::on_audio(std::string bytes) {
  in_.speaking->store(true, std::memory_order_release);
  AGENT_SPEAKING.store(true);
  double sum = 0;
  size_t n = bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    auto s = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i])) |
                                  static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    double v = s / 32768.0;
    sum += v * v;
  }
  live_level("speaking", n ? std::sqrt(sum / static_cast<double>(n)) : 0.0);
  auto dur = static_cast<int64_t>(seconds_of(bytes.size()) * 1e9);
  int64_t t = now();
  if (speaking_until_ && *speaking_until_ > t) *speaking_until_ += dur;
  else speaking_until_ = t + dur;
  waiting_since_.reset();
  player(PlayerMsg::Kind::Audio, std::move(bytes));
  last_activity_ = t;
}

void Loop::on_text(const std::string& role, const std::string& content) {
  if (!in_.running->load()) {
    voice_log(fmt::format("[agent] {} words after the conversation ended -- not kept", role));
    return;
  }
  voice_log(fmt::format("[agent] {}: {}", role, vlog::content(content)));
  std::string trimmed = text::trim(content);
  int64_t t = now();
  const int64_t wall = in_.clock->now_ms();
  bool nudge = false;
  if (role == "user") {
    nudge = is_nudge(trimmed);
    if (!nudge) {
      asked_again_ = false;
      last_user_text_ = trimmed;
      last_agent_line_.reset();
      finished_tools_.clear();
      promise_check_started_ = false;
      PROMISE_PENDING.store(false);
    }
  }
  if (!nudge) store_turn(role == "user" ? "user" : "nimbo", content);
  // A line the user spoke is their own request; the app's bracketed notes
  // sent in their place are not.
  if (role == "user" && !nudge && !trimmed.empty() && !trimmed.starts_with('['))
    consent::record_user_turn(in_.session_id, trimmed, wall);
  if (role != "user" && !trimmed.empty()) {
    if (matches_injected(trimmed, injected_lines())) {
      ECHOED_INJECTIONS.push(trimmed, wall);
    } else {
      UNANSWERED_LINE.set(std::nullopt);
      if (!promise_check_started_ && !trimmed.ends_with("?")) {
        last_agent_line_ = std::make_pair(trimmed, t);
        PROMISE_PENDING.store(true);
      } else {
        last_agent_line_.reset();
        PROMISE_PENDING.store(false);
      }
      SPOKEN_RING.push(trimmed, wall);
    }
  }
  emit("live-turn", json{{"role", role}, {"text", content}});
  last_activity_ = t;
  if (role == "user" && !trimmed.empty()) {
    USER_HEARD_AT_MS.store(wall_ms(*in_.clock));
    LAST_USER_LINE_AT.set(wall);
    // The app's reading of the screen is not a line they said.
    if (!nudge && !is_screen_reading(trimmed)) {
      UNANSWERED_LINE.set(trimmed);
      RESUME_SLOT.set(std::nullopt);
      USER_RING.push(trimmed, wall);
    }
    last_user_line_ = last_activity_;
    ++user_turns_;
    if (!waiting_since_) {
      waiting_since_ = t;
      new_turn();
    }
  }
  set_voice_busy(true);
}

void Loop::store_turn(std::string_view speaker, std::string_view text) {
  if (SELF_TEST.load() || !in_.store) return;
  storage::insert_session_turn(*in_.store, in_.session_id, speaker, text);
}

void Loop::said_not_done_trigger() {
  const int64_t t = now();
  if (std::ranges::any_of(finished_tools_, [](const std::string& n) { return !is_read_only_tool(n); })) {
    last_agent_line_.reset();
    PROMISE_PENDING.store(false);
  }
  const bool idle = tools_in_flight_ == 0 && ADDRESSEE_STATE.load() == 0 && held_.empty() && !dropping_ &&
                    !voice_queued() && (!agent_activity_at_ || t - *agent_activity_at_ >= 4 * kSec) &&
                    PROMISED_JOBS.load() == 0 && !SCREEN_READING.load() && !look_busy();
  if (!idle || promise_check_started_ || !last_agent_line_ || t - last_agent_line_->second < 4 * kSec) return;
  promise_check_started_ = true;
  std::string line = std::move(last_agent_line_->first);
  last_agent_line_.reset();
  std::string steps;
  for (const auto& n : finished_tools_) steps += (steps.empty() ? "" : ", ") + n;
  std::thread(check_said_not_done, last_user_text_, std::move(line), std::move(steps), JUDGED_TURN.load(),
              in_.running)
      .detach();
}

}  // namespace agent::loop_detail
