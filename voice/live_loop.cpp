// The conversation loop: connection and Settings handshake, the five
// sources polled in a random rotation, the microphone and outgoing
// messages, the ticks and watchdog, and the end. Server messages are in
// live_loop_replies.cpp, tool events in live_loop_tools.cpp.
#include "voice/live_loop_inner.h"

namespace agent {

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
std::atomic<uint64_t> KEEP_AWAKE{0};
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

void check_said_not_done(std::string asked, std::string last_words, std::string steps, uint64_t turn,
                         std::shared_ptr<const std::atomic<bool>> running) {
  bool owed = owes_action(asked, last_words, steps);
  PROMISE_PENDING.store(false);
  if (!owed || JUDGED_TURN.load() != turn || !running || !running->load(std::memory_order_acquire)) return;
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

namespace loop_detail {

namespace {

constexpr size_t kConnectingAudioCap = 256000;
constexpr int kReconnectTries = 5;

}  // namespace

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

asio::awaitable<Result<void>> Loop::run() {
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

asio::awaitable<void> Loop::select_loop() {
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

void Loop::emit(std::string_view event, const json& payload) {
  if (in_.emit) in_.emit(event, payload);
}

void Loop::live_level(std::string_view state, double rms) {
  emit("live-level", json{{"level", std::clamp(rms * 3.5, 0.0, 1.0)}, {"state", std::string(state)}});
}

void Loop::player(PlayerMsg::Kind kind, std::string audio) {
  if (in_.player) in_.player(PlayerMsg{kind, std::move(audio)});
}

void Loop::quiet_now() {
  in_.speaking->store(false, std::memory_order_release);
  AGENT_SPEAKING.store(false);
  AGENT_QUIET_SINCE_MS.store(wall_ms(*in_.clock));
}

Result<void> Loop::connect(bool again) {
  // A fresh feed per connection, so a late close of the old socket is not
  // read as a drop of the new one.
  server_->channel().close();
  server_ = std::make_shared<ServerFeed>(*in_.io, in_.wake, 1 << 14);
  ws::Callbacks cb;
  auto feed = server_;
  cb.on_message = [feed](ws::Message m) { feed->send(std::move(m)); };
  // One line for the socket's end: the server's close, or the transport's
  // error.
  // A close frame is logged with what it carried; a stream that ends
  // without one is logged plainly.
  auto framed = std::make_shared<std::atomic<bool>>(false);
  cb.on_close_frame = [framed](uint16_t code, std::string reason) {
    framed->store(true);
    voice_log(fmt::format("[agent] the server closed the socket: {}{}{}", code, reason.empty() ? "" : " ",
                          reason));
  };
  cb.on_closed = [feed, framed](std::string reason) {
    if (reason.empty() || reason == "closed by the server") {
      if (!framed->load()) voice_log("[agent] the server closed the socket");
    } else {
      voice_log(fmt::format("[agent] socket error: {}", reason));
    }
    feed->send(std::nullopt);
  };
  if (socket_) socket_->close();
  socket_.reset();
  auto client = ws::Client::connect(in_.request, std::move(cb));
  if (!client) {
    backend::SocketFailure failure{client.error().status, client.error().body, client.error().message};
    return std::unexpected(fmt::format("connect: {}", backend::ws_connect_error(failure)));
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

void Loop::reset_connection() {
  int64_t t = now();
  last_activity_ = session_start_ = last_user_line_ = keepalive_at_ = t;
  keep_awake_seen_ = KEEP_AWAKE.load();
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

// A refused send ends the conversation; only a close or failure seen on
// the server feed is a drop that reconnects.
bool Loop::send_text(const std::string& text) {
  if (!socket_->send_text(text)) {
    send_refused();
    return false;
  }
  record_frame(text);
  return true;
}

bool Loop::send_binary(std::string bytes) {
  if (!socket_->send_binary(std::move(bytes))) {
    send_refused();
    return false;
  }
  ++frames_sent_;
  return true;
}

bool Loop::agent_heard() const {
  if (AGENT_SPEAKING.load() || speaking_until_) return true;
  uint64_t quiet = AGENT_QUIET_SINCE_MS.load();
  uint64_t t = wall_ms(*in_.clock);
  return quiet != 0 && t >= quiet && t - quiet < 700;
}

bool Loop::poll(Source s) {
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

void Loop::on_mic(std::optional<std::string> chunk) {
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

std::string Loop::type_of(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  return j.is_object() ? str_field(j, "type") : std::string();
}

void Loop::on_outgoing(std::string text) {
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

void Loop::on_settings_applied() {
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

void Loop::new_turn() {
  filler_said_ = false;
  no_reply_logged_ = false;
  said_fillers_.clear();
  agent_activity_at_.reset();
  tool_calls_this_turn_ = 0;
}

void Loop::send_refused() { ended_ = true; }

void Loop::tick() {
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

void Loop::watchdog() {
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

void Loop::ending_rules() {
  const int64_t t = now();
  const int64_t tour = tour::STARTED_MS.load();
  const uint64_t awake = KEEP_AWAKE.load();
  if (PROMISED_JOBS.load() > 0 || (tour != 0 && in_.clock->now_ms() - tour < 600000) || awake != keep_awake_seen_) {
    keep_awake_seen_ = awake;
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

void Loop::finish() {
  if (socket_) socket_->close();
  player(PlayerMsg::Kind::Stop);
  in_.mic->channel().close();
  tools_->channel().close();
  server_->channel().close();
}

}  // namespace loop_detail

using loop_detail::Loop;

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
