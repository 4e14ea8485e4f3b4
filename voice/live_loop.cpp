// The conversation loop: connection and Settings handshake, the five
// sources polled in a random rotation, the server messages, the tool
// events with their time limits and fillers, and the end.
#include "voice/live_loop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <random>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "assistant/consent.h"
#include "assistant/open_task.h"
#include "core/json.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/backend.h"
#include "storage/sessions/sessions.h"
#include "core/voice_overlay_state.h"
#include "voice/addressee.h"
#include "voice/agent_egress.h"
#include "voice/agent_settings.h"
#include "voice/conversation_memory.h"
#include "voice/filler_clips.h"
#include "voice/in_flight.h"
#include "voice/spoken_refs.h"
#include "core/voice_state.h"
#include "voice/voice_log.h"

namespace agent {

using json = nlohmann::json;
namespace asio = boost::asio;

std::atomic<uint64_t> AGENT_QUIET_SINCE_MS{0};
std::atomic<bool> SETTINGS_APPLIED{false};
std::atomic<bool> BARGE_IN{false};
std::atomic<bool> KEY_HELD{false};
std::atomic<bool> PUSH_TO_TALK{false};
std::atomic<bool> RECOGNISER_EARS{false};
std::atomic<int64_t> TOOL_CALLS_RUNNING{0};
std::atomic<uint64_t> USER_HEARD_AT_MS{0};
std::atomic<bool> SELF_TEST{false};
std::atomic<bool> SCREEN_READING{false};
Slot<std::vector<std::string>> TEST_EVENTS;

void note_test_event(std::string_view event) {
  std::lock_guard lock(TEST_EVENTS.mutex);
  if (!TEST_EVENTS.value) TEST_EVENTS.value.emplace();
  TEST_EVENTS.value->emplace_back(event);
}

const std::string_view kAskAgainNudge =
    "[You have not answered what I just said. Answer it now. If something stopped you, say plainly what it was.]";
const std::string_view kSaidNotDoneNudge =
    "[You said you would do that, but no step did it. If so, do it now with the tool, in this reply. If it is really "
    "done or cannot be done, say so in a few words.]";

void check_said_not_done(std::string asked, std::string last_words, std::string steps, uint64_t turn) {
  bool owed = owes_action(asked, last_words, steps);
  PROMISE_PENDING.store(false);
  if (!owed || JUDGED_TURN.load() != turn) return;
  voice_log(fmt::format("[agent] said but not done, doing it now: {}", vlog::content(text::first_chars(last_words, 80))));
  inject_user_message(kSaidNotDoneNudge);
}

void LoopWake::poke() {
  asio::post(*io_, [this] { timer_.cancel(); });
}

LoopRuntime make_loop_runtime() {
  LoopRuntime rt;
  rt.io = std::make_shared<asio::io_context>(1);
  rt.wake = std::make_shared<LoopWake>(rt.io);
  // Room for minutes of microphone chunks; the loop drains them as they come.
  rt.mic = std::make_shared<MicFeed>(*rt.io, rt.wake, 1 << 14);
  return rt;
}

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

namespace {

constexpr int64_t kMs = 1'000'000;  // ns
constexpr int64_t kSec = 1000 * kMs;
constexpr size_t kConnectingAudioCap = 256000;
constexpr int kReconnectTries = 5;
constexpr std::string_view kTimedOutContent =
    "This step did not finish in time and may still be running. Tell them plainly it is taking too long and that "
    "you will say when it is done. Do not say it was done.";

uint64_t wall_ms(const vclock::Clock& c) {
  int64_t v = c.now_ms();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

double seconds_of(size_t bytes) { return static_cast<double>(bytes) * 0.5 / 24000.0; }

std::string str_field(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
double num_field(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

const std::string_view kOwnWordsMarker = R"({"type":"NimboOwnWords"})";

bool is_own_words_marker(const ServerMessage& m) { return !m.binary && m.data == kOwnWordsMarker; }

size_t word_count(std::string_view line) { return text::split_white(line).size(); }

struct CurrentTool {
  std::string id, name;
  json arguments;
  int64_t started_ns = 0;
  bool no_gist = false, first_filler_done = false, second_filler_done = false;
};

enum class Source { Mic, Outgoing, Server, Tool, Tick };

class Loop {
 public:
  explicit Loop(LoopInputs in) : in_(std::move(in)) {
    tools_ = std::make_shared<ToolFeed>(*in_.io, in_.wake, 4096);
    server_ = std::make_shared<ServerFeed>(*in_.io, in_.wake, 1 << 14);
    if (in_.outgoing) {
      auto wake = in_.wake;
      in_.outgoing->on_send([wake] { wake->poke(); });
    }
  }

  asio::awaitable<Result<void>> run() {
    if (auto err = connect(false); !err) co_return err;
    for (;;) {
      co_await select_loop();
      if (socket_) socket_->close();
      const bool running = in_.running->load(std::memory_order_acquire);
      if (dropped_ && running && now() - session_start_ < 1800 * kSec && attempt_ < kReconnectTries) {
        ++attempt_;
        vlog::raw(fmt::format("[agent] the socket dropped -- reconnecting, attempt {}/{}", attempt_, kReconnectTries));
        emit("live-reconnecting", nullptr);
        asio::steady_timer pause(*in_.io, std::chrono::milliseconds(700));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        auto again = connect(true);
        if (!again) {
          if (again.error().starts_with("settings:")) {
            finish();
            co_return again;
          }
          voice_log(fmt::format("[agent] could not reconnect: {}", again.error()));
          break;
        }
        continue;
      }
      if (dropped_ && attempt_ >= kReconnectTries) {
        voice_log("[agent] the socket kept dropping -- ending the conversation");
        emit("live-error", "The connection kept dropping.");
      }
      break;
    }
    finish();
    co_return Result<void>{};
  }

 private:
  asio::awaitable<void> select_loop() {
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    std::array<Source, 5> order = {Source::Mic, Source::Outgoing, Source::Server, Source::Tool, Source::Tick};
    std::minstd_rand rng(std::random_device{}());
    while (in_.running->load(std::memory_order_acquire) && !ended_) {
      std::shuffle(order.begin(), order.end(), rng);
      bool worked = false;
      for (Source s : order) {
        if (s == Source::Tick) {
          if (std::chrono::steady_clock::now() < next_tick) continue;
          next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
          tick();
          worked = true;
        } else {
          worked = poll(s);
        }
        if (worked) break;
      }
      if (worked) continue;
      in_.wake->timer().expires_at(next_tick);
      co_await in_.wake->timer().async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  int64_t now() const { return in_.clock->mono_ns(); }
  void emit(std::string_view event, const json& payload) {
    if (in_.emit) in_.emit(event, payload);
  }
  void live_level(std::string_view state, double rms) {
    emit("live-level", json{{"level", std::clamp(rms * 3.5, 0.0, 1.0)}, {"state", std::string(state)}});
  }
  void player(PlayerMsg::Kind kind, std::string audio = {}) {
    if (in_.player) in_.player(PlayerMsg{kind, std::move(audio)});
  }
  void quiet_now() {
    in_.speaking->store(false, std::memory_order_release);
    AGENT_SPEAKING.store(false);
    AGENT_QUIET_SINCE_MS.store(wall_ms(*in_.clock));
  }

  Result<void> connect(bool again) {
    // A fresh feed per connection, so a late close of the old socket is not
    // read as a drop of the new one.
    server_->channel().close();
    server_ = std::make_shared<ServerFeed>(*in_.io, in_.wake, 1 << 14);
    ws::Callbacks cb;
    auto feed = server_;
    cb.on_message = [feed](ws::Message m) { feed->send(std::move(m)); };
    // One line for the socket's end: the server's close, or the transport's
    // error.
    cb.on_closed = [feed](std::string reason) {
      if (reason.empty() || reason == "closed by the server") voice_log("[agent] the server closed the socket");
      else voice_log(fmt::format("[agent] socket error: {}", reason));
      feed->send(std::nullopt);
    };
    if (socket_) socket_->close();
    socket_.reset();
    auto client = ws::Client::connect(in_.request, std::move(cb));
    if (!client) {
      backend::SocketFailure failure{client.error().status, client.error().body, client.error().message};
      // The host only: the address may carry the session token.
      return std::unexpected(fmt::format("connect: {} ({})", backend::ws_connect_error(failure), in_.request.host));
    }
    socket_ = std::move(*client);
    log_step(*in_.clock, in_.start_ns, "socket open");
    json settings = in_.settings;
    if (again) {
      std::vector<storage::SessionTurn> turns;
      if (in_.store) turns = storage::get_session_turns(*in_.store, in_.session_id);
      settings = settings_with_history(in_.settings, turns);
      SETTINGS_APPLIED.store(false);
    }
    const std::string settings_text = settings.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!socket_->send_text(settings_text)) return std::unexpected(std::string("settings: the socket closed"));
    record_frame(settings_text);
    reset_connection();
    if (again) {
      if (auto resume = resume_message(UNANSWERED_LINE.take(), RESUME_SLOT.take(), AGENT_SPEAKING.load()))
        held_until_settings_.push_back(std::move(*resume));
    }
    return {};
  }

  void reset_connection() {
    int64_t t = now();
    last_activity_ = session_start_ = last_user_line_ = keepalive_at_ = t;
    user_turns_ = 0;
    ended_ = dropped_ = false;
    speaking_until_.reset();
    waiting_since_.reset();
    agent_activity_at_.reset();
    filler_said_ = skip_wait_ = asked_again_ = no_reply_logged_ = promise_check_started_ = false;
    said_fillers_.clear();
    tools_in_flight_ = tool_calls_this_turn_ = 0;
    current_tool_.reset();
    timed_out_calls_.clear();
    finished_tools_.clear();
    deferred_.clear();
    held_until_settings_.clear();
    connecting_audio_.clear();
    connecting_total_ = 0;
    frames_sent_ = 0;
    held_.clear();
    dropping_.reset();
    refused_line_.reset();
    last_agent_line_.reset();
  }

  // Sends are queued for the socket's own thread, so a refused send means
  // that thread already saw the socket go (its close is on the server feed,
  // which the rotation may not have reached yet): that is a drop, and it
  // reconnects like one.
  bool send_text(const std::string& text) {
    if (!socket_->send_text(text)) {
      socket_gone();
      return false;
    }
    record_frame(text);
    return true;
  }
  bool send_binary(std::string bytes) {
    if (!socket_->send_binary(std::move(bytes))) {
      socket_gone();
      return false;
    }
    ++frames_sent_;
    return true;
  }

  bool agent_heard() const {
    if (AGENT_SPEAKING.load() || speaking_until_) return true;
    uint64_t quiet = AGENT_QUIET_SINCE_MS.load();
    uint64_t t = wall_ms(*in_.clock);
    return quiet != 0 && t >= quiet && t - quiet < 700;
  }

  bool poll(Source s) {
    switch (s) {
      case Source::Mic: {
        std::optional<std::string> chunk;
        bool got = in_.mic->channel().try_receive([&](boost::system::error_code, std::string c) { chunk = std::move(c); });
        if (!got && in_.mic->channel().is_open()) return false;
        on_mic(std::move(chunk));
        return true;
      }
      case Source::Outgoing: {
        if (!in_.outgoing) return false;
        auto text = in_.outgoing->try_receive();
        if (!text) {
          if (!in_.outgoing->closed()) return false;
          ended_ = true;
          return true;
        }
        on_outgoing(std::move(*text));
        return true;
      }
      case Source::Server: {
        if (ADDRESSEE_STATE.load() == 0 && !not_said_waiting() && !held_.empty()) {
          ServerMessage m = std::move(held_.front());
          held_.pop_front();
          voice_log(fmt::format("[agent] released {} ({} more held)", event_type(m).value_or("message"), held_.size()));
          on_server(std::move(m));
          return true;
        }
        std::optional<std::optional<ServerMessage>> m;
        server_->channel().try_receive([&](boost::system::error_code, std::optional<ServerMessage> v) { m = std::move(v); });
        if (!m) return false;
        not_said_verdict();
        if (*m && dropping_ && drop_message(**m)) return true;
        if (*m && hold_message(**m)) return true;
        on_server(std::move(*m));
        return true;
      }
      case Source::Tool: {
        std::optional<ToolEvent> e;
        tools_->channel().try_receive([&](boost::system::error_code, ToolEvent v) { e = std::move(v); });
        if (!e) return false;
        on_tool(std::move(*e));
        return true;
      }
      case Source::Tick:
        return false;
    }
    return false;
  }

  void on_mic(std::optional<std::string> chunk) {
    if (BARGE_IN.exchange(false)) {
      player(PlayerMsg::Kind::Interrupt);
      speaking_until_.reset();
      quiet_now();
      live_level("listening", 0);
      dropping_ = std::make_pair(std::string(), now());
    }
    if (!chunk) {
      ended_ = true;
      return;
    }
    bool applied = SETTINGS_APPLIED.load();
    bool silence;
    // While the recogniser hears the user, the agent gets silence from the
    // start, or the words said while connecting would be answered twice.
    if (RECOGNISER_EARS.load()) silence = true;
    else if (KEY_HELD.load()) silence = false;
    else if (PUSH_TO_TALK.load()) silence = true;
    else silence = applied && agent_heard();
    std::string bytes = silence ? std::string(chunk->size(), '\0') : std::move(*chunk);
    if (applied) {
      if (frames_sent_ == 0) voice_log(fmt::format("[agent] first audio frame sent ({} bytes)", bytes.size()));
      send_binary(std::move(bytes));
      return;
    }
    connecting_total_ += bytes.size();
    connecting_audio_.push_back(std::move(bytes));
    while (connecting_total_ > kConnectingAudioCap && !connecting_audio_.empty()) {
      connecting_total_ -= connecting_audio_.front().size();
      connecting_audio_.pop_front();
    }
  }

  static std::string type_of(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    return j.is_object() ? str_field(j, "type") : std::string();
  }

  void on_outgoing(std::string text) {
    std::string type = type_of(text);
    if (!SETTINGS_APPLIED.load()) {
      voice_log(fmt::format("[agent] -> {} (held until settings apply)", type));
      held_until_settings_.push_back(std::move(text));
      return;
    }
    if (tools_in_flight_ > 0 && (type == "InjectAgentMessage" || type == "InjectUserMessage")) {
      voice_log(fmt::format("[agent] {} waits for the tool", type));
      deferred_.push_back(std::move(text));
      return;
    }
    voice_log(fmt::format("[agent] -> {}", type));
    if (!send_text(text)) return;
    if (type == "InjectAgentMessage") own_words_follow();
  }

  // ---- Held replies and dropping ----

  bool not_said_waiting() {
    std::lock_guard lock(NOT_SAID_SLOT.mutex);
    return NOT_SAID_SLOT.value.has_value();
  }

  void own_words_follow() {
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
  void answer_dropped_calls(const ServerMessage& m) {
    if (is_agent_output(m)) return;
    // Depth-checked: the answer copies part of each call.
    json j = jsonx::parse_one(m.data).value_or(json());
    if (!j.is_object() || str_field(j, "type") != "FunctionCallRequest") return;
    for (const auto& reply : not_said_replies(j))
      if (!send_text(reply)) return;
  }

  // True when the message was dropped.
  bool drop_message(const ServerMessage& m) {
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
  bool hold_message(const ServerMessage& m) {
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

  void not_said_verdict() {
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

  void addressee_time_out() {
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

  void on_settings_applied() {
    SETTINGS_APPLIED.store(true);
    log_step(*in_.clock, in_.start_ns, "settings applied -- streaming the microphone");
    live_level("listening", 0);
    if (in_.opening) {
      send_text(json{{"type", "InjectUserMessage"}, {"content", *in_.opening}}.dump(-1, ' ', false,
                                                                                 json::error_handler_t::replace));
      in_.opening.reset();
    }
    if (!connecting_audio_.empty()) {
      voice_log(fmt::format("[agent] sending {} ms said while connecting", connecting_total_ / 32));
      for (auto& chunk : connecting_audio_) send_binary(std::move(chunk));
      connecting_audio_.clear();
      connecting_total_ = 0;
    }
    for (auto& text : held_until_settings_) send_text(text);
    held_until_settings_.clear();
  }

  void new_turn() {
    filler_said_ = false;
    no_reply_logged_ = false;
    said_fillers_.clear();
    agent_activity_at_.reset();
    tool_calls_this_turn_ = 0;
  }

  // A send refused mid-conversation; one after an ending rule fired is
  // part of that end, not a drop.
  void socket_gone() {
    if (ended_) return;
    voice_log("[agent] the server closed the socket");
    ended_ = dropped_ = true;
  }

  void on_server(std::optional<ServerMessage> m) {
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

  void on_audio(std::string bytes) {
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

  void on_text(const std::string& role, const std::string& content) {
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

  // The nudges the turn watchdog sends as if the user had said them.
  static bool is_nudge(std::string_view line) { return line == kAskAgainNudge || line == kSaidNotDoneNudge; }

  void store_turn(std::string_view speaker, std::string_view text) {
    if (SELF_TEST.load() || !in_.store) return;
    storage::insert_session_turn(*in_.store, in_.session_id, speaker, text);
  }

  void on_tool(ToolEvent e) {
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

  void release_deferred() {
    while (!deferred_.empty()) {
      queue_text(std::move(deferred_.front()));
      deferred_.pop_front();
    }
  }

  void say_filler(const std::string& line) {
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

  void tool_limits() {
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

  void tick() {
    int64_t t = now();
    said_not_done_trigger();
    if (t - keepalive_at_ >= 4000 * kMs) {
      keepalive_at_ = t;
      if (!send_text(R"({"type":"KeepAlive"})")) return;
    }
    not_said_verdict();
    tool_limits();
    if (!speaking_until_ && AGENT_SPEAKING.load()) quiet_now();
    addressee_time_out();
    if (speaking_until_ && *speaking_until_ <= t) {
      speaking_until_.reset();
      quiet_now();
      live_level("listening", 0);
    }
    watchdog();
    ending_rules();
  }

  bool voice_queued() const { return speaking_until_ && *speaking_until_ > now(); }

  void said_not_done_trigger() {
    const int64_t t = now();
    if (std::ranges::any_of(finished_tools_, [](const std::string& n) { return !is_read_only_tool(n); })) {
      last_agent_line_.reset();
      PROMISE_PENDING.store(false);
    }
    const bool idle = tools_in_flight_ == 0 && ADDRESSEE_STATE.load() == 0 && held_.empty() && !dropping_ &&
                      !voice_queued() && (!agent_activity_at_ || t - *agent_activity_at_ >= 4 * kSec) &&
                      PROMISED_JOBS.load() == 0 && !SCREEN_READING.load();
    if (!idle || promise_check_started_ || !last_agent_line_ || t - last_agent_line_->second < 4 * kSec) return;
    promise_check_started_ = true;
    std::string line = std::move(last_agent_line_->first);
    last_agent_line_.reset();
    std::string steps;
    for (const auto& n : finished_tools_) steps += (steps.empty() ? "" : ", ") + n;
    std::thread(check_said_not_done, last_user_text_, std::move(line), std::move(steps), JUDGED_TURN.load())
        .detach();
  }

  void watchdog() {
    if (!waiting_since_) return;
    const int64_t t = now();
    const int64_t waited_ms = (t - *waiting_since_) / kMs;
    if (!no_reply_logged_ && waited_ms >= 1400) {
      no_reply_logged_ = true;
      voice_log(fmt::format("[agent] no reply yet after {} ms ({} tool call(s) so far)", waited_ms,
                            tool_calls_this_turn_));
    }
    if (!filler_said_ && waited_ms >= 2600 && (!agent_activity_at_ || t - *agent_activity_at_ >= 2600 * kMs) &&
        TOOL_CALLS_RUNNING.load() == 0 && ADDRESSEE_STATE.load() == 0)
      say_filler("One moment.");
    if (tools_in_flight_ != 0 || ADDRESSEE_STATE.load() != 0 || !held_.empty() || dropping_ || voice_queued())
      return;
    if (!skip_wait_) {
      int64_t from = std::max(*waiting_since_, agent_activity_at_.value_or(*waiting_since_));
      if (t - from < 12 * kSec) return;
    }
    skip_wait_ = false;
    if (!asked_again_) {
      asked_again_ = true;
      voice_log(fmt::format("[agent] no answer after {} ms: asking again", waited_ms));
      waiting_since_ = t;
      agent_activity_at_.reset();
      send_text(json{{"type", "InjectUserMessage"}, {"content", kAskAgainNudge}}.dump(
          -1, ' ', false, json::error_handler_t::replace));
      return;
    }
    voice_log("[agent] still no answer: saying so");
    if (SELF_TEST.load()) note_test_event("no-answer-said");
    waiting_since_.reset();
    emit("nimbo-activity", json(""));
    say_filler("Sorry, I couldn't get that done just now. Please say it again.");
  }

  void ending_rules() {
    const int64_t t = now();
    const int64_t tour = tour::STARTED_MS.load();
    if (PROMISED_JOBS.load() > 0 || (tour != 0 && in_.clock->now_ms() - tour < 600000)) {
      last_activity_ = last_user_line_ = t;
    }
    if (user_turns_ <= 5 && t - last_activity_ > 90 * kSec) {
      vlog::raw(fmt::format("[agent] quiet for {}s (last turn {}s ago) -> ending conversation", 90,
                            (t - last_user_line_) / kSec));
      ended_ = true;
    } else if (!speaking_until_ && t - last_user_line_ > 240 * kSec) {
      vlog::raw(fmt::format("[agent] nothing said by the reader in {}s -> ending conversation", 240));
      ended_ = true;
    } else if (t - session_start_ > 1800 * kSec) {
      voice_log(fmt::format("[agent] session hit the {}min ceiling -> ending", 30));
      ended_ = true;
    }
  }

  void finish() {
    if (socket_) socket_->close();
    player(PlayerMsg::Kind::Stop);
    in_.mic->channel().close();
    tools_->channel().close();
    server_->channel().close();
  }

  LoopInputs in_;
  std::shared_ptr<ToolFeed> tools_;
  std::shared_ptr<ServerFeed> server_;
  std::unique_ptr<ws::Client> socket_;
  bool ended_ = false, dropped_ = false;
  int attempt_ = 0;
  std::deque<ServerMessage> held_;
  std::optional<std::pair<std::string, int64_t>> dropping_, refused_line_, last_agent_line_;
  uint64_t turn_id_ = 0;
  bool asked_again_ = false, no_reply_logged_ = false, promise_check_started_ = false;
  int64_t last_activity_ = 0, session_start_ = 0, last_user_line_ = 0, keepalive_at_ = 0;
  uint32_t user_turns_ = 0;
  std::optional<int64_t> speaking_until_, waiting_since_, agent_activity_at_;
  bool filler_said_ = false, skip_wait_ = false;
  std::vector<std::string> said_fillers_;
  int64_t tools_in_flight_ = 0, tool_calls_this_turn_ = 0;
  std::optional<CurrentTool> current_tool_;
  std::set<std::string> timed_out_calls_;
  std::vector<std::string> finished_tools_;
  std::deque<std::string> deferred_;
  std::vector<std::string> held_until_settings_;
  std::deque<std::string> connecting_audio_;
  size_t connecting_total_ = 0;
  uint64_t frames_sent_ = 0;
  std::string last_user_text_;
};

}  // namespace

Result<void> run_conversation(LoopInputs inputs) {
  if (!inputs.clock) inputs.clock = std::make_shared<vclock::SystemClock>();
  // The rings are stamped with the loop's clock, so their readers read it too.
  set_conversation_clock(inputs.clock);
  struct ClockReset {
    ~ClockReset() { set_conversation_clock(nullptr); }
  } reset_clock;
  auto io = inputs.io;
  Loop loop(std::move(inputs));
  std::optional<Result<void>> result;
  asio::co_spawn(*io, loop.run(), [&](std::exception_ptr e, Result<void> r) {
    if (e) std::rethrow_exception(e);
    result = std::move(r);
  });
  io->run();
  return result ? std::move(*result) : Result<void>{};
}

}  // namespace agent
