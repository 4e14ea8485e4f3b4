#pragma once
// The live spoken conversation: one Asio io_context per session that owns
// the agent socket, forwards the microphone, hands agent audio to the
// player, runs function calls on a detached task and answers for them, and
// keeps the 250 ms tick whose rules read an injected clock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/result.h"
#include "core/voice_state.h"
#include "platform/websocket.h"
#include "voice/conversation_memory.h"
#include "voice/conversation_slot.h"

namespace storage {
class Storage;
}

namespace agent {

// Shared with the player, the microphone tap and the tool runner (and
// AGENT_SPEAKING, in core/voice_state.h, with the layers below).
extern std::atomic<uint64_t> AGENT_QUIET_SINCE_MS;
extern std::atomic<bool> SETTINGS_APPLIED;
extern std::atomic<bool> BARGE_IN;
extern std::atomic<bool> KEY_HELD;
extern std::atomic<bool> PUSH_TO_TALK;
extern std::atomic<bool> RECOGNISER_EARS;
extern std::atomic<int64_t> TOOL_CALLS_RUNNING;
extern std::atomic<uint64_t> USER_HEARD_AT_MS;
extern std::atomic<bool> SELF_TEST;
// A screen reading for the agent is under way.
extern std::atomic<bool> SCREEN_READING;
// Raised when a screen reading starts: the conversation's quiet timers
// start again, so a reading never lets it end for quiet.
extern std::atomic<uint64_t> KEEP_AWAKE;
// Markers the self-test reads back.
extern Slot<std::vector<std::string>> TEST_EVENTS;
void note_test_event(std::string_view event);

// The two bracketed lines the conversation sends as if the user said them.
extern const std::string_view kAskAgainNudge;
extern const std::string_view kSaidNotDoneNudge;

// What the loop sends the voice player.
struct PlayerMsg {
  enum class Kind { Audio, Interrupt, Stop } kind = Kind::Audio;
  std::string audio;  // 16-bit little-endian mono at 24000 Hz
};

// Reported by the tool runner for each call: started, then finished.
struct ToolEvent {
  bool finished = false;
  std::string id;
  std::string name;
  nlohmann::json arguments;  // started
  std::string result;        // finished
  std::optional<nlohmann::json> signature;
};

// Wakes the loop's io_context whenever something arrives on a channel.
class LoopWake {
 public:
  explicit LoopWake(std::shared_ptr<boost::asio::io_context> io) : io_(std::move(io)), timer_(*io_) {}
  boost::asio::steady_timer& timer() { return timer_; }
  void poke();

 private:
  // Held so that a late sender never outlives the loop's io_context.
  std::shared_ptr<boost::asio::io_context> io_;
  boost::asio::steady_timer timer_;
};

// A channel that many threads send into and the loop polls; sending wakes
// the loop. Closing it is the channel's end.
template <class T>
class Feed {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  Feed(boost::asio::io_context& io, std::shared_ptr<LoopWake> wake, size_t capacity)
      : wake_(std::move(wake)), channel_(io, capacity) {}
  bool send(T item) {
    if (!channel_.try_send(boost::system::error_code{}, std::move(item))) return false;
    wake_->poke();
    return true;
  }
  void close() {
    channel_.close();
    wake_->poke();
  }
  Channel& channel() { return channel_; }

 private:
  std::shared_ptr<LoopWake> wake_;  // keeps the io_context alive past the channel
  Channel channel_;
};

using MicFeed = Feed<std::string>;
using ToolFeed = Feed<ToolEvent>;
using ServerFeed = Feed<std::optional<ServerMessage>>;  // none: the socket is gone

// Runs the calls the app takes and reports each on the tool feed.
using ToolRunner = std::function<void(std::vector<nlohmann::json> entries, std::shared_ptr<ToolFeed> events)>;
using EmitFn = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Everything one conversation's loop needs; the channels are made on the
// session's io_context by the caller.
struct LoopInputs {
  ws::Target request;
  nlohmann::json settings;
  std::string session_id;
  std::optional<std::string> opening;
  std::shared_ptr<const storage::Storage> store;  // may be empty in tests
  EmitFn emit;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> speaking;
  std::shared_ptr<boost::asio::io_context> io;
  std::shared_ptr<LoopWake> wake;
  std::shared_ptr<MicFeed> mic;
  std::shared_ptr<TextQueue> outgoing;
  std::function<void(PlayerMsg)> player;
  ToolRunner run_tools;
  std::shared_ptr<const vclock::Clock> clock;
  int64_t start_ns = 0;  // the session's start on the clock's monotonic scale
};

// Makes the io_context, the wake and the microphone feed of one session.
struct LoopRuntime {
  std::shared_ptr<boost::asio::io_context> io;
  std::shared_ptr<LoopWake> wake;
  std::shared_ptr<MicFeed> mic;
};
LoopRuntime make_loop_runtime();

// Runs the conversation to its end on the calling thread, reconnecting a
// dropped socket up to five times. Errors only for a failed first
// connection ("connect: ...") or a failed Settings send ("settings: ...").
Result<void> run_conversation(LoopInputs inputs);

// ---- Helpers of the function-call path ----

// The said-but-not-done check: asks whether the agent's line owes an
// action and, while no newer user line began and the conversation that
// heard the line still runs (`running`, its flag), nudges it to act. The
// answer can come after that conversation ended and the next one began,
// which never heard the line.
void check_said_not_done(std::string asked, std::string last_words, std::string steps, uint64_t turn,
                         std::shared_ptr<const std::atomic<bool>> running);

// The entries the app runs: all but those whose "client_side" is the
// boolean false.
std::vector<nlohmann::json> client_side_calls(const std::vector<nlohmann::json>& entries);
// The FunctionCallResponse text with the scrubbed result.
std::string function_call_response(std::string_view id, std::string_view name, std::string_view result,
                                   const std::optional<nlohmann::json>& signature);
// The spoken line that covers a running tool.
std::string filler_for_tool(std::string_view name);
bool is_read_only_tool(std::string_view name);

// Time limit of a call, in whole seconds.
int64_t tool_time_limit_s(std::string_view name);

}  // namespace agent
