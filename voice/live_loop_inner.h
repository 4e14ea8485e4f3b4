#pragma once
// What the conversation loop's sources share: its time units, the tool
// call under way, the JSON field readers, and the loop itself (`Loop`).
// Private to voice/live_loop*.cpp.
#include "voice/live_loop.h"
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

namespace loop_detail {

constexpr int64_t kMs = 1'000'000;  // ns
constexpr int64_t kSec = 1000 * kMs;

uint64_t wall_ms(const vclock::Clock& c);
double seconds_of(size_t bytes);
std::string str_field(const json& j, const char* key);
double num_field(const json& j, const char* key);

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

  asio::awaitable<Result<void>> run();

 private:
  asio::awaitable<void> select_loop();

  int64_t now() const { return in_.clock->mono_ns(); }
  void emit(std::string_view event, const json& payload);
  void live_level(std::string_view state, double rms);
  void player(PlayerMsg::Kind kind, std::string audio = {});
  void quiet_now();

  Result<void> connect(bool again);

  void reset_connection();

  bool send_text(const std::string& text);
  bool send_binary(std::string bytes);

  bool agent_heard() const;

  bool poll(Source s);

  void on_mic(std::optional<std::string> chunk);

  static std::string type_of(const std::string& text);

  void on_outgoing(std::string text);

  // ---- Held replies and dropping ----

  bool not_said_waiting();

  void own_words_follow();

  void answer_dropped_calls(const ServerMessage& m);

  bool drop_message(const ServerMessage& m);

  bool hold_message(const ServerMessage& m);

  void not_said_verdict();

  void addressee_time_out();

  void on_settings_applied();

  void new_turn();

  void send_refused();

  void on_server(std::optional<ServerMessage> m);

  void on_audio(std::string bytes);

  void on_text(const std::string& role, const std::string& content);

  // The nudges the turn watchdog sends as if the user had said them.
  static bool is_nudge(std::string_view line) { return line == kAskAgainNudge || line == kSaidNotDoneNudge; }

  void store_turn(std::string_view speaker, std::string_view text);

  void on_tool(ToolEvent e);

  void release_deferred();

  void say_filler(const std::string& line);

  void tool_limits();

  void tick();

  bool voice_queued() const { return speaking_until_ && *speaking_until_ > now(); }

  void said_not_done_trigger();

  void watchdog();

  void ending_rules();

  void finish();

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
  uint64_t keep_awake_seen_ = 0;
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

}  // namespace loop_detail
}  // namespace agent
