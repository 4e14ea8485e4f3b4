// An agent's chat: the cached turns and how new ones merge in, the user's
// messages with their local echo, the greeting, form answers and step
// pictures.
#include <algorithm>
#include <ctime>
#include <mutex>

#include "agents/client.h"
#include "core/app.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "core/uuid.h"
#include "models/backend.h"
#include "relay/mail_classify.h"
#include "relay/net_err.h"
#include "storage/instructions/instructions.h"
#include "storage/storage.h"

namespace agents {
namespace {

constexpr size_t kKeptTurns = 400;
constexpr int64_t kEchoSeconds = 120;
constexpr size_t kInstructionChars = 240;
constexpr std::string_view kVideoOpenings[] = {"Yes, export", "Change ", "Change:", "Captions ", "Faster cuts"};

// Every load-change-save of a cache goes under this lock, so two merges
// (or a merge and a form answer) never lose each other's turns.
std::mutex g_cache_mutex;

std::string cache_key(std::string_view id) { return fmt::format("agent_turns_{}", id); }

// Nanoseconds since the epoch of an RFC 3339 time, fraction included.
std::optional<__int128> time_ns(std::string_view at) {
  auto t = mail::parse_rfc3339(at);
  if (!t) return std::nullopt;
  __int128 ns = static_cast<__int128>(t->epoch_ms / 1000) * 1'000'000'000;
  if (at.size() > 19 && at[19] == '.') {
    int64_t fraction = 0;
    int digits = 0;
    for (size_t i = 20; i < at.size() && at[i] >= '0' && at[i] <= '9'; ++i)
      if (digits < 9) fraction = fraction * 10 + (at[i] - '0'), ++digits;
    while (digits++ < 9) fraction *= 10;
    ns += fraction;
  }
  return ns;
}

bool is_echo_of(const AgentTurn& cached, const AgentTurn& received) {
  if (cached.role != "user" || cached.id == received.id) return false;
  if (text::trim(cached.text) != text::trim(received.text)) return false;
  auto a = time_ns(cached.at), b = time_ns(received.at);
  if (!a || !b) return false;
  __int128 diff = (*a - *b) / 1'000'000'000;  // whole seconds, toward zero
  if (diff < 0) diff = -diff;
  return diff <= kEchoSeconds;
}

std::vector<AgentTurn> merge_unlocked(const storage::Storage& db, std::string_view id,
                                      const std::vector<AgentTurn>& received) {
  auto turns = load_turns(db, id);
  for (const auto& turn : received) {
    if (turn.role == "user")
      std::erase_if(turns, [&](const AgentTurn& cached) { return is_echo_of(cached, turn); });
    auto same = std::find_if(turns.begin(), turns.end(), [&](const AgentTurn& t) { return t.id == turn.id; });
    if (same != turns.end()) *same = turn;
    else turns.push_back(turn);
  }
  std::stable_sort(turns.begin(), turns.end(), [](const AgentTurn& a, const AgentTurn& b) { return a.at < b.at; });
  save_turns(db, id, turns);
  return turns;
}

// Now in UTC, "+00:00", with milliseconds when the clock has any.
std::string now_rfc3339() {
  const int64_t ms = vclock::get().now_ms();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  const int64_t frac = ((ms % 1000) + 1000) % 1000;
  return frac ? fmt::format("{}.{:03}+00:00", buf, frac) : fmt::format("{}+00:00", buf);
}

Result<std::vector<AgentTurn>> read_reply_turns(const http::Response& out, bool prefixed) {
  auto v = prefixed ? answer_json(out) : body_json(out);
  if (!v) return fail(v.error());
  auto why = [&](const std::string& e) {
    return prefixed ? fail("could not read the server's answer: {}", e) : fail(e);
  };
  auto list = v->is_object() ? v->find("turns") : v->end();
  if (list == v->end() || !list->is_array()) return why("it has no turn list");
  std::vector<AgentTurn> turns;
  for (const auto& one : *list) {
    auto turn = read_turn(one);
    if (!turn) return why(turn.error());
    turns.push_back(std::move(*turn));
  }
  return turns;
}

std::shared_ptr<storage::Storage> store_of(shell::App& app) { return app.state_or_fatal<storage::Storage>(); }

void announce(shell::App& app, std::string_view id) { (void)app.emit("agent-turns-changed", std::string(id)); }


}  // namespace

void save_turns(const storage::Storage& db, std::string_view id, const std::vector<AgentTurn>& turns) {
  const size_t from = turns.size() > kKeptTurns ? turns.size() - kKeptTurns : 0;
  const std::vector<AgentTurn> kept(turns.begin() + static_cast<std::ptrdiff_t>(from), turns.end());
  db.set_string_setting(cache_key(id), turns_json(kept).value_or("[]"));
}

std::vector<AgentTurn> merge_turns(const storage::Storage& db, std::string_view id,
                                   const std::vector<AgentTurn>& received) {
  std::lock_guard lock(g_cache_mutex);
  return merge_unlocked(db, id, received);
}

std::vector<AgentTurn> turns_cached(const storage::Storage& db, std::string_view id) { return load_turns(db, id); }

Result<std::vector<AgentTurn>> agent_send(shell::App& app, std::string_view id, std::string_view message) {
  const std::string text = text::trim(message);
  auto db = store_of(app);
  for (auto opening : kVideoOpenings)
    if (std::string_view(text).starts_with(opening)) {
      (void)storage::add_instruction(*db, "video", "On a cut Nimbo made: " + text::first_chars(text, kInstructionChars));
      break;
    }
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  TRY(hand_over_key(app));
  const std::string url = TRY(agent_address(id, {"message"}));
  AgentTurn echo{"user", text, now_rfc3339(), std::nullopt};
  echo.id = uuid::v4();
  (void)merge_turns(*db, id, {echo});
  auto out = TRY(send_ok(*token, {.method = "POST",
                                  .url = url,
                                  .body = nlohmann::json{{"text", text}},
                                  .limit = limits().message}));
  auto received = TRY(read_reply_turns(out, true));
  auto merged = merge_turns(*db, id, received);
  announce(app, id);
  return merged;
}

Result<void> send_message(shell::App& app, const std::string& agent_id, const std::string& text) {
  TRY(agent_send(app, agent_id, text));
  return {};
}

Result<std::vector<AgentTurn>> message_request(std::string_view id, std::string_view text) {
  auto token = backend::session_token();
  if (!token) return fail(kNotSignedIn);
  auto out = TRY(send_ok(*token, {.method = "POST",
                                  .url = TRY(agent_address(id, {"message"})),
                                  .body = nlohmann::json{{"text", std::string(text)}}}));
  return read_reply_turns(out, false);
}

std::vector<AgentTurn> agent_turns(shell::App& app, std::string_view id) {
  auto db = store_of(app);
  auto cached = load_turns(*db, id);
  auto token = backend::session_token();
  if (!token) return cached;
  auto key = line::data_key();
  if (!key) return cached;
  auto url = agent_url(id, {"turns"});
  if (!url) return cached;
  if (!cached.empty()) *url += "?since=" + line::url_encode(cached.back().at);
  auto out = send(*token, {.url = *url});
  if (!out || out->status < 200 || out->status > 299) return cached;
  auto v = body_json(*out);
  if (!v || !v->is_object()) return cached;
  auto rows = v->find("turns");
  if (rows == v->end() || !rows->is_array()) return cached;
  std::vector<AgentTurn> opened;
  for (const auto& row : *rows)
    if (auto turn = open_turn_row(row, *key)) opened.push_back(std::move(*turn));
  return merge_turns(*db, id, opened);
}

Result<std::vector<AgentTurn>> agent_hello(shell::App& app, std::string_view id) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  TRY(hand_over_key(app));
  auto out = TRY(send_ok(*token, {.method = "POST",
                                  .url = TRY(agent_address(id, {"hello"})),
                                  .body = nlohmann::json::object()}));
  auto received = TRY(read_reply_turns(out, true));
  auto merged = merge_turns(*store_of(app), id, received);
  announce(app, id);
  return merged;
}

Result<void> form_submit(shell::App& app, std::string_view id, std::string_view form_id, std::string_view value) {
  TRY(post_action(id, "form", nlohmann::json{{"form_id", std::string(form_id)}, {"value", std::string(value)}}));
  auto db = store_of(app);
  {
    std::lock_guard lock(g_cache_mutex);
    auto turns = load_turns(*db, id);
    for (auto& turn : turns)
      if (turn.card && turn.card->is_object() && jsonx::string_member(*turn.card, "form_id") == form_id)
        (*turn.card)["state"] = "submitted";
    save_turns(*db, id, turns);
  }
  announce(app, id);
  return {};
}

Result<std::optional<std::string>> agent_shot(std::string_view id, std::string_view task, uint32_t step) {
  auto token = backend::session_token();
  if (!token) return std::optional<std::string>{};
  auto url = TRY(agent_address(id, {"shot"}));
  url += fmt::format("?task={}&step={}", line::url_encode(task), step);
  auto out = TRY(send(*token, {.url = url}));
  if (out.status < 200 || out.status > 299) return std::optional<std::string>{};
  return std::optional<std::string>("data:image/jpeg;base64," + base64::encode(out.body));
}

}  // namespace agents
