// Starting and stopping the spoken conversation, its session and audio
// threads, and the session's title at its end.
#include "voice/session.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "voice/voice_calls.h"
#include "capture/sessions.h"
#include "core/app.h"
#include "core/egress.h"
#include "core/log.h"
#include "core/text.h"
#include "models/backend.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "voice/addressee.h"
#include "voice/agent_settings.h"
#include "voice/banner.h"
#include "voice/conversation_memory.h"
#include "voice/ears.h"
#include "voice/conversation_slot.h"
#include "voice/filler_clips.h"
#include "voice/live_loop.h"
#include "voice/voice_audio.h"
#include "core/unfenced.h"
#include "core/voice_state.h"
#include "voice/voice_log.h"
#include "meetings/voice_out.h"

namespace agent {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::atomic<bool> STARTING{false};

namespace {

std::atomic<shell::App*> g_app{nullptr};
std::mutex g_session_mutex;
std::optional<std::string> g_session_id;
std::mutex g_terms_mutex;
std::vector<std::string> g_listen_terms;
std::mutex g_title_mutex;
std::function<Result<std::string>(std::string_view)> g_title_source;

uint64_t epoch_ms() {
  auto v = vclock::SystemClock().now_ms();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

void emit(shell::App& app, std::string_view event, const json& payload) { (void)app.emit(event, payload); }

// Waits for the running conversation to take the words, then hands them
// over once.
void late_words(std::string words) {
  std::thread([words = std::move(words)] {
    auto start = std::chrono::steady_clock::now();
    while (!SETTINGS_APPLIED.load() && std::chrono::steady_clock::now() - start < 20s)
      std::this_thread::sleep_for(100ms);
    if (!inject_user_message(words)) voice_log("[agent] a question asked during start-up found no conversation");
  }).detach();
}

void session_thread(shell::App* app, LoopInputs inputs, std::shared_ptr<TextQueue> outgoing,
                    std::shared_ptr<PlayerQueue> player) {
  auto running = inputs.running;
  std::string session_id = inputs.session_id;
  auto store = inputs.store;
  try {
    auto result = run_conversation(std::move(inputs));
    if (!result) {
      voice_log(fmt::format("[agent] session error: {}", result.error()));
      emit(*app, "live-error", session_error_message(result.error()));
    }
  } catch (...) {
    voice_log("[agent] session thread panicked -- ending the conversation");
    emit(*app, "live-error", "The conversation hit a bug and was ended.");
  }
  player->close();
  running->store(false, std::memory_order_release);
  set_voice_busy(false);
  if (store) {
    storage::close_session(*store, session_id, vclock::SystemClock().now_ms());
    title_conversation(*store, session_id);
  }
  // A newer conversation may already hold the slot: its "live-ended" is not ours.
  if (other_conversation_running(outgoing)) voice_log("[agent] an earlier conversation finished closing; the new one stays");
  else emit(*app, "live-ended", nullptr);
  unregister_conversation(outgoing);
}

}  // namespace

std::string session_error_message(std::string_view error) {
  std::string e = text::to_lower(error);
  for (std::string_view phrase :
       {"lookup address", "nodename", "dns", "network is unreachable", "connection refused", "timed out", "connect:"})
    if (e.find(phrase) != std::string::npos) return "You seem to be offline. Check your internet, then try again.";
  return "Nimbo's voice couldn't start just now. Try again in a moment.";
}

void set_title_source(std::function<Result<std::string>(std::string_view)> source) {
  std::lock_guard lock(g_title_mutex);
  g_title_source = std::move(source);
}

void title_conversation(const storage::Storage& store, std::string_view session_id) {
  auto exchanges = storage::recent_session_exchanges(store, session_id, 12);
  if (exchanges.size() < 2) return;
  std::string text;
  for (const auto& x : exchanges) {
    if (!text.empty()) text += "\n";
    text += "They: " + x.question + "\nNimbo: " + x.answer;
  }
  std::function<Result<std::string>(std::string_view)> source;
  {
    std::lock_guard lock(g_title_mutex);
    source = g_title_source;
  }
  auto answer = source ? source(text) : capture::session_title(text);
  std::string title;
  if (auto said = answer ? jsonx::answer_text(*answer) : std::nullopt) {
    std::string t = std::move(*said);
    if (!text::ascii_iequal(t, "unclear")) {
      if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = text::trim(t.substr(1, t.size() - 2));
      title = t;
    }
  }
  if (title.empty()) {
    auto words = text::split_white(exchanges.front().question);
    for (size_t i = 0; i < words.size() && i < 8; ++i) title += (i ? " " : "") + words[i];
    if (title.empty()) return;
  }
  voice_log(fmt::format("[agent] conversation titled {}", vlog::content(title)));
  storage::update_session_title(store, session_id, title);
}

std::atomic<uint64_t> SESSION_COUNTER{0};

void set_current_session_id(std::optional<std::string> id) {
  std::lock_guard lock(g_session_mutex);
  g_session_id = std::move(id);
}

std::optional<std::string> current_session_id() {
  std::lock_guard lock(g_session_mutex);
  return g_session_id;
}

void emit_activity(shell::App& app, std::string_view text) { emit(app, "nimbo-activity", std::string(text)); }

void resume_hands_free() {
  if (PUSH_TO_TALK.exchange(false)) voice_log("[agent] hands-free again: listening without the key");
}

void hold_to_talk_log(bool held, bool hold_mode) {
  KEY_HELD.store(held, std::memory_order_release);
  if (!held && hold_mode && !PUSH_TO_TALK.exchange(true))
    voice_log("[agent] hold to talk: listening only while the key is held");
}

Result<void> start_session(shell::App& app, std::optional<std::string> first_words) {
  shell::App* expected = nullptr;
  g_app.compare_exchange_strong(expected, &app);
  // The last conversation's state goes; a running one's stays as it is: its
  // held reply, verdicts and tool count belong to it.
  if (!conversation_active()) {
    PUSH_TO_TALK.store(false);
    SETTINGS_APPLIED.store(false);
    AGENT_SPEAKING.store(false);
    AGENT_QUIET_SINCE_MS.store(0);
    ADDRESSEE_STATE.store(0);
    ADDRESSEE_CHANGED_AT_MS.store(epoch_ms());
    NOT_SAID_SLOT.set(std::nullopt);
    TOOL_CALLS_RUNNING.store(0);
    LAST_TOOL_DONE_AT.set(std::nullopt);
  }

  if (auto problem = backend::voice_problem()) return std::unexpected(*problem);

  if (STARTING.exchange(true, std::memory_order_acq_rel)) {
    voice_log("[agent] a conversation is already starting -- not starting a second");
    if (first_words && !text::trim(*first_words).empty()) late_words(text::trim(*first_words));
    return {};
  }
  std::optional<std::string> words;
  if (first_words && !text::trim(*first_words).empty()) words = text::trim(*first_words);
  if (conversation_active()) {
    if (words) inject_user_message(*words);
    STARTING.store(false, std::memory_order_release);
    return {};
  }
  // Measured from the conversation's own start, not a later start's.
  egress::voice_started();
  USER_HEARD_AT_MS.store(0);
  auto clock = std::make_shared<vclock::SystemClock>();
  int64_t start_ns = clock->mono_ns();
  auto fail = [](std::string e) -> Result<void> {
    STARTING.store(false, std::memory_order_release);
    return std::unexpected(std::move(e));
  };
  auto endpoint = converse_endpoint();
  if (!endpoint) return fail("the voice needs sign-in, or a Deepgram key of your own");
  auto request = backend::ws_request(*endpoint);
  if (!request) return fail(request.error());

  auto store = app.registry().try_state<storage::Storage>();
  std::string session_id;
  if (store) {
    if (auto id = storage::open_session(*store, "Nimbo Voice", "voice", clock->now_ms())) {
      session_id = *id;
      storage::update_session_title(*store, session_id, "Voice conversation");
    }
  }
  set_current_session_id(session_id);
  SESSION_COUNTER.fetch_add(1, std::memory_order_acq_rel);
  log_step(*clock, start_ns, "session row written");
  json settings = store ? settings_message(*store) : json::object();
  {
    auto terms = store ? listen_terms(*store) : std::vector<std::string>{};
    set_ears_terms(terms);
    std::lock_guard lock(g_terms_mutex);
    g_listen_terms = std::move(terms);
  }
  log_step(*clock, start_ns, "prompt assembled");
  voice_out::SPEECH_GENERATION.fetch_add(1);
  voice_out::SPEECH_UNTIL_MS.store(0);
  voice_out::SPEECH_PENDING.store(false);
  prepare_fillers(voice_out::aura_voice());

  auto running = std::make_shared<std::atomic<bool>>(true);
  auto outgoing = std::make_shared<TextQueue>();
  register_conversation(ConversationEntry{running, outgoing});
  record_banner_sender(app);
  set_voice_busy(true);
  emit_live_level([&app](std::string_view e, const json& p) { emit(app, e, p); }, "connecting", 0);
  emit(app, "live-conversation", true);

  auto speaking = std::make_shared<std::atomic<bool>>(false);
  auto runtime = make_loop_runtime();
  auto player = std::make_shared<PlayerQueue>();
  EmitFn emit_fn = [app = &app](std::string_view e, const json& p) { emit(*app, e, p); };

  std::thread([in = AudioInputs{emit_fn, running, speaking, player, runtime.mic, {}}]() mutable {
    run_voice_audio(std::move(in));
  }).detach();

  LoopInputs inputs;
  inputs.request = ws::Target{request->tls, request->host, request->port, request->target, request->headers};
  inputs.settings = std::move(settings);
  inputs.session_id = session_id;
  inputs.opening = words;
  inputs.store = store;
  inputs.emit = emit_fn;
  inputs.running = running;
  inputs.speaking = speaking;
  inputs.io = runtime.io;
  inputs.wake = runtime.wake;
  inputs.mic = runtime.mic;
  inputs.outgoing = outgoing;
  inputs.player = [player](PlayerMsg m) { player->send(std::move(m)); };
  inputs.run_tools = [app = &app](std::vector<json> entries, std::shared_ptr<ToolFeed> events) {
    handle_function_call(*app, std::move(entries), std::move(events));
  };
  inputs.clock = clock;
  inputs.start_ns = start_ns;
  std::thread([app = &app, inputs = std::move(inputs), outgoing, player]() mutable {
    session_thread(app, std::move(inputs), outgoing, player);
  }).detach();

  voice_log("[agent] conversation started");
  STARTING.store(false, std::memory_order_release);
  return {};
}

void stop_conversation() {
  auto entry = take_conversation();
  if (!entry) return;
  entry->running->store(false, std::memory_order_release);
  egress::voice_ended();
  voice_log("[agent] conversation stopped");
  close_ears();
  AGENT_SPEAKING.store(false);
  AGENT_QUIET_SINCE_MS.store(epoch_ms());
  if (entry->outgoing) entry->outgoing->close();
}

}  // namespace agent
