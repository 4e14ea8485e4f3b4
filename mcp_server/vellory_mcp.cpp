// vellory-mcp: the MCP server another AI tool starts. It answers the
// handshake and the tool list itself and relays every tool call to the
// running Quillet app over its local socket, one connection per request.
// One JSON-RPC message per line on standard input and output. Tool calls
// run side by side on a few call threads, so the handshake, the tool list,
// pings, cancellations and other calls are answered while one waits. Calls
// are taken in the order sent; a client that sends them faster than they
// are answered is read only as fast as they are taken, once a bounded
// read-ahead is full, so every call it sends is answered.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <time.h>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/mcp_socket_path.h"
#include "core/quoted.h"
#include "mcp_server/server.h"

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr const char* kProtocolVersion = "2024-11-05";
constexpr const char* kInstructions =
    "Quillet is the user's personal memory on their computer. It remembers what they read and wrote in the apps they "
    "chose (chats, mail, documents, web pages), their meetings and calls, the people in their life and work, their "
    "notes, and what they were doing each day. Use it whenever a question depends on the user's own past, people, "
    "work or plans. Start with search_memory (any wording; periods like 'last week' are understood), then open the "
    "most relevant results in full with read_memory and the ref each result carries. Use lookup_person for who "
    "someone is, recent_activity for what they did on a day, recent_notes for meetings and notes, and list_tasks for "
    "what they owe people. Everything is read-only. Quote what you found and say when it was from; if memory has "
    "nothing, say so rather than guessing.";

// A stuck app must not hang the AI tool: the whole exchange of one call
// with it, from connecting to the reply, gets this long.
constexpr int64_t kDefaultTimeoutMs = 5'000;
// A message line longer than this is refused without being kept.
constexpr size_t kMaxLine = 1u << 20;
// Tool calls waiting on the app at once; each has its own connection.
constexpr size_t kCallThreads = 8;
// Tool calls waiting for a call thread are queued up to this much; at a
// call beyond it, reading pauses until a call thread takes one, so a flood
// of calls stays in the client's pipe and not in this process. Each queued
// call counts its text plus kQueuedCallCost, so tiny lines cannot pile up
// unbounded.
constexpr size_t kMaxReadAhead = 4u << 20;
constexpr size_t kQueuedCallCost = 256;
// A reply line longer than this is not read to its end.
constexpr size_t kMaxReply = 32u << 20;
// Deeper JSON is refused before parsing: the parser recurses per level.
constexpr int kMaxDepth = 128;
// An id longer than this is not read out of an over-long line.
constexpr size_t kMaxIdText = 256;

// Set by the first initialize, never changed afterwards; read by the call
// thread for every bridge request.
std::mutex g_client_mutex;
std::optional<std::string> g_client_name;

// Tests shorten the bridge's time-out (1 ms to 5 s); the AI tools never
// set this.
int64_t bridge_timeout_ms() {
  if (const char* v = std::getenv("QUILLET_MCP_TIMEOUT_MS"); v && *v) {
    char* end = nullptr;
    errno = 0;
    long long ms = std::strtoll(v, &end, 10);
    if (errno == 0 && end && *end == '\0' && ms > 0 && ms <= kDefaultTimeoutMs) return ms;
  }
  return kDefaultTimeoutMs;
}

// Whether brackets nest deeper than the parser should follow.
bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// One JSON value, or the parser's message. 1e400 and ill-formed UTF-8 are
// refused like any other bad text.
std::variant<json, std::string> parse(std::string_view text) {
  if (too_deep(text)) return std::string("nesting deeper than 128 levels");
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return std::string(e.what());
  }
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The raw text of the top-level "id" member of a JSON object, read as the
// bytes stream past and without keeping them: an over-long line is answered
// with its own id, and a number id is echoed with all its digits.
class IdScanner {
 public:
  void feed(std::string_view bytes) {
    for (char c : bytes) {
      if (state_ == State::done) return;
      step(c);
    }
  }
  // The id's text when it was seen whole and is a string, number or null.
  std::optional<std::string> id() const {
    if (!found_) return std::nullopt;
    auto v = parse(id_);
    if (!std::holds_alternative<json>(v)) return std::nullopt;
    const json& j = std::get<json>(v);
    if (!j.is_string() && !j.is_number() && !j.is_null()) return std::nullopt;
    return id_;
  }

 private:
  enum class State { start, key, in_key, colon, value, done };

  void step(char c) {
    switch (state_) {
      case State::start:
        if (c == '{') state_ = State::key;
        else if (!is_ws(c)) state_ = State::done;
        return;
      case State::key:
        if (c == '"') {
          key_ = "\"";
          escaped_ = false;
          state_ = State::in_key;
        } else if (!is_ws(c)) {
          state_ = State::done;
        }
        return;
      case State::in_key:
        if (key_.size() < 16) key_ += c;
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '"') state_ = State::colon;
        return;
      case State::colon:
        if (c == ':') {
          auto k = parse(key_);
          is_id_ = std::holds_alternative<json>(k) && std::get<json>(k) == "id";
          value_.clear();
          nest_ = 0;
          in_string_ = escaped_ = overflow_ = false;
          state_ = State::value;
        } else if (!is_ws(c)) {
          state_ = State::done;
        }
        return;
      case State::value:
        if (in_string_) {
          if (escaped_) escaped_ = false;
          else if (c == '\\') escaped_ = true;
          else if (c == '"') in_string_ = false;
        } else if (nest_ == 0 && (c == ',' || c == '}')) {
          if (is_id_ && !overflow_) {
            size_t b = value_.find_first_not_of(" \t\r\n"), e = value_.find_last_not_of(" \t\r\n");
            id_ = b == std::string::npos ? "" : value_.substr(b, e - b + 1);
            found_ = true;
          }
          state_ = c == ',' ? State::key : State::done;
          return;
        } else if (c == '"') {
          in_string_ = true;
        } else if (c == '{' || c == '[') {
          ++nest_;
        } else if (c == '}' || c == ']') {
          if (--nest_ < 0) state_ = State::done;
        }
        if (is_id_) {
          if (value_.size() < kMaxIdText) value_ += c;
          else overflow_ = true;
        }
        return;
      case State::done:
        return;
    }
  }

  State state_ = State::start;
  std::string key_, value_, id_;
  int nest_ = 0;
  bool in_string_ = false, escaped_ = false, is_id_ = false, overflow_ = false, found_ = false;
};

int64_t mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Standard output is written by the reading thread and the call thread: one
// whole line at a time under this lock, so replies never interleave.
std::mutex g_out_mutex;

// Ends the program at once; a call still waiting on the app is abandoned.
[[noreturn]] void end_program() {
  std::lock_guard lock(g_out_mutex);
  std::fflush(stdout);
  std::_Exit(0);
}

void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) std::_Exit(0);
}

// How a waiting call learns it was cancelled: the flag is set, then the
// pipe is written to wake its wait. A call with no pipe is never cancelled.
struct Wake {
  int fd = -1;
  const std::atomic<bool>* cancelled = nullptr;
};

enum class Wait { ready, timed_out, cancelled, failed };

// Waits for the descriptor until the deadline or a cancellation.
Wait wait_for(int fd, short events, int64_t deadline, Wake wake) {
  const int wake_fd = wake.fd;
  for (;;) {
    if (wake.cancelled && wake.cancelled->load()) return Wait::cancelled;
    const int64_t left = deadline - mono_ms();
    if (left <= 0) return Wait::timed_out;
    pollfd p[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    int r = ::poll(p, wake_fd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
    if (r < 0 && errno != EINTR) return Wait::failed;
    if (r <= 0) continue;
    if (p[0].revents) return Wait::ready;
  }
}

// Why the bridge has no reply, as a sentence for the AI tool.
struct Failure {
  std::string text;
};
// The client cancelled the call while it waited.
struct Cancelled {};
// The bridge's outcome: the reply, the failure, or the cancellation.
using Outcome = std::variant<json, Failure, Cancelled>;

// The app is not there, went away mid-exchange, or did not answer in time;
// the switch is named as Settings shows it.
Failure unreachable(int err) {
  return Failure{"could not reach Quillet (" + std::string(std::strerror(err)) +
                 "). Open the Quillet app; in Settings > Connections, connect this app (or turn on \"Let connected "
                 "apps read your memory\")."};
}

// The app's socket is there but nothing came back within the call's time:
// it takes no new connection (its backlog is full), or it has the call and
// sent no answer. A stopped or frozen app does both; the app's own answer
// when every place is taken is its busy reply, passed on as it came.
Failure not_answering() { return Failure{mcp_socket_path::kNotAnswering}; }

// What a wait that did not end ready means for an exchange whose
// connection was made: the app has it, so a wait out of time is the app
// not answering, never the app being away.
Outcome not_ready(int fd, Wait w, int err) {
  ::close(fd);
  if (w == Wait::cancelled) return Cancelled{};
  if (w == Wait::timed_out) return not_answering();
  return unreachable(err);
}

Outcome bridge_call(json request, Wake wake) {
  {
    std::lock_guard lock(g_client_mutex);
    if (g_client_name) request["client"] = *g_client_name;
  }
  auto path = mcp_socket_path::socket_path();
  if (!path) {
    std::fputs("could not determine the data directory (XDG_DATA_HOME or HOME)\n", stderr);
    std::_Exit(1);
  }
  // The exchange's time counts from its start, not from when the call was
  // read: a call that waited for a call thread gets its whole time.
  const int64_t deadline = mono_ms() + bridge_timeout_ms();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else if (path->size() >= sizeof addr.sun_path) {
    err = ENAMETOOLONG;
  } else {
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    // A stopped app with a full backlog would hold connect for ever; on a
    // local socket the send time-out bounds it.
    const int64_t left = std::max<int64_t>(deadline - mono_ms(), 1);
    timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
  }
  if (err) {
    if (fd >= 0) ::close(fd);
    // Out of time with the app listening: its backlog is full.
    if (err == EAGAIN || err == EWOULDBLOCK) return not_answering();
    return unreachable(err);
  }

  const std::string line = dump(request) + "\n";
  for (size_t sent = 0; sent < line.size();) {
    if (Wait w = wait_for(fd, POLLOUT, deadline, wake); w != Wait::ready) return not_ready(fd, w, errno);
    ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The app answered before it had read the whole request (it is busy,
    // or the request is longer than it reads) and closed: its answer is
    // waiting to be read below.
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
    if (n < 0) return not_ready(fd, Wait::failed, errno);
    sent += static_cast<size_t>(n);
  }

  std::string reply;
  char buf[8192];
  for (;;) {
    if (Wait w = wait_for(fd, POLLIN, deadline, wake); w != Wait::ready) return not_ready(fd, w, errno);
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A reset before any reply is the app closing without one.
    if (n < 0 && errno != ECONNRESET) return not_ready(fd, Wait::failed, errno);
    if (n <= 0) break;
    std::string_view got(buf, static_cast<size_t>(n));
    if (size_t nl = got.find('\n'); nl != std::string_view::npos) {
      reply.append(got.substr(0, nl + 1));
      break;
    }
    reply.append(got);
    if (reply.size() > kMaxReply) {
      ::close(fd);
      return Failure{"Quillet sent something unreadable: a reply longer than 32 MiB"};
    }
  }
  ::close(fd);
  // A connection closed before a whole line is read as what came: nothing,
  // or a reply cut short, is unreadable.
  auto parsed = parse(reply);
  if (auto* e = std::get_if<std::string>(&parsed)) return Failure{"Quillet sent something unreadable: " + *e};
  return std::get<json>(std::move(parsed));
}

ordered_json tool_result(const std::string& text, bool is_error) {
  ordered_json item;
  item["type"] = "text";
  item["text"] = text;
  ordered_json out;
  out["content"] = ordered_json::array({item});
  out["isError"] = is_error;
  return out;
}

ordered_json prop(const char* type, const char* description = nullptr) {
  ordered_json p;
  p["type"] = type;
  if (description) p["description"] = description;
  return p;
}

ordered_json tool(const char* name, const char* description, ordered_json properties,
                  std::initializer_list<const char*> required = {}) {
  ordered_json schema;
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (required.size() > 0) {
    schema["required"] = ordered_json::array();
    for (const char* r : required) schema["required"].push_back(r);
  }
  ordered_json t;
  t["name"] = name;
  t["description"] = description;
  t["inputSchema"] = std::move(schema);
  return t;
}

ordered_json tool_catalog() {
  ordered_json search = ordered_json::object();
  search["query"] = prop("string", "What to find: a question, a name, a project, a phrase someone used.");
  search["start_date"] = prop("string", "YYYY-MM-DD, only for an exact span. Inclusive.");
  search["end_date"] = prop("string", "YYYY-MM-DD, with start_date. Inclusive.");
  search["kind"] = prop("string");
  search["kind"]["enum"] = {"people", "events", "all"};
  search["kind"]["description"] =
      "people: who someone is. events: what happened or was said. Leave out to let the query decide.";
  search["limit"] = prop("number", "How many results, 1-25 (default 10).");

  ordered_json read = ordered_json::object();
  read["ref"] = prop("string", "e.g. \"event:1234\", \"meeting:abc\", \"conv:xyz\", \"note:abc\", \"person:abc\".");
  ordered_json person = ordered_json::object();
  person["name"] = prop("string");
  ordered_json related = ordered_json::object();
  related["about"] = prop("string", "A person's name, a project or a thing.");
  ordered_json activity = ordered_json::object();
  activity["date"] = prop("string", "YYYY-MM-DD for one day.");
  activity["days"] = prop("number", "Or the last N days, 1-30 (default 1).");
  ordered_json notes = ordered_json::object();
  notes["days"] = prop("number", "How many days back, 1-365 (default 14).");
  ordered_json work = ordered_json::object();
  work["query"] = prop("string", "What they are doing, e.g. 'reply to a client on email'.");
  work["person"] = prop("string", "The person it involves, if any.");
  ordered_json calendar = ordered_json::object();
  calendar["start_date"] = prop("string", "YYYY-MM-DD, inclusive. Default today.");
  calendar["end_date"] = prop("string", "YYYY-MM-DD, inclusive. Default the start date.");
  ordered_json documents = ordered_json::object();
  documents["kind"] = prop("string");
  documents["kind"]["enum"] = {"docs", "sheets", "slides", "all"};
  documents["name"] = prop("string", "Words in the document's name.");
  ordered_json mail = ordered_json::object();
  mail["needs_attention"] = prop("boolean");
  mail["days"] = prop("number", "1-30, default 7.");
  mail["about"] = prop("string", "A sender, subject or words.");
  ordered_json listing = ordered_json::object();
  listing["limit"] = prop("number", "How many rows to return (1-200, default 25).");

  ordered_json tools = ordered_json::array();
  tools.push_back(tool("search_memory",
                       "Search everything Quillet remembers about the user: messages and conversations, mail, "
                       "documents and pages they read, meetings and calls, notes, people, summaries of their days. "
                       "Returns the best matches, each with a ref to open it in full with read_memory. Ask in plain "
                       "words; a period in the query ('last week', 'in August', 'yesterday') is understood.",
                       search, {"query"}));
  tools.push_back(tool("read_memory",
                       "Open one memory in full by the ref search_memory, recent_notes or recent_activity gave: the "
                       "whole captured message or page, a meeting's notes and transcript, a conversation's latest "
                       "messages, a note, a person.",
                       read, {"ref"}));
  tools.push_back(tool("lookup_person",
                       "What Quillet knows about a person: who they are to the user, their role and employer, what "
                       "they work on, recent context.",
                       person, {"name"}));
  tools.push_back(tool("related_memories",
                       "What is most associated with a person, project or thing right now: the people, work, "
                       "meetings and tasks connected to it.",
                       related, {"about"}));
  tools.push_back(tool("recent_activity",
                       "What the user was doing, as titled stretches of activity with times, apps and summaries: one "
                       "day (date) or the last N days.",
                       activity));
  tools.push_back(tool("recent_notes",
                       "The user's meetings (with notes), cards shown during calls, and notes they asked Quillet to "
                       "keep, newest first, each with a ref for read_memory.",
                       notes));
  tools.push_back(tool("how_they_work",
                       "How the user does things, learned from what they actually do: routines, usual workflows, how "
                       "they write to each person and in each app. Use before drafting something in their voice or "
                       "planning their day.",
                       work, {"query"}));
  tools.push_back(tool("calendar",
                       "The user's Google Calendar between two dates: times, titles, who is invited, call links.",
                       calendar));
  tools.push_back(tool("documents",
                       "List or count the user's Google Docs, Sheets and Slides (last six months), newest first, "
                       "optionally by name.",
                       documents));
  tools.push_back(tool("mail",
                       "The user's Gmail: recent mail newest first, or with needs_attention the mail worth their "
                       "attention and replies they owe.",
                       mail));
  tools.push_back(tool("list_tasks",
                       "What the user owes people and what they are waiting on: open tasks and unanswered replies "
                       "Quillet noticed, newest first.",
                       listing));
  tools.push_back(tool("list_people", "People Quillet knows about, with settled relations and facts.", listing));
  tools.push_back(
      tool("list_mail", "Mail still wanting the user's attention, by category. Never includes message bodies.",
           listing));
  ordered_json out;
  out["tools"] = std::move(tools);
  return out;
}

bool is_memory_tool(std::string_view name) {
  for (std::string_view t : {"search_memory", "read_memory", "lookup_person", "related_memories", "recent_activity",
                             "recent_notes", "how_they_work", "calendar", "documents", "mail"})
    if (name == t) return true;
  return false;
}

const char* listing_method(std::string_view name) {
  if (name == "list_tasks") return "tasks";
  if (name == "list_people") return "people";
  if (name == "list_mail") return "mail";
  return nullptr;
}

// The reply's own refusal text, or the general one.
std::string refusal(const json& reply) {
  if (reply.is_object()) {
    auto e = reply.find("error");
    if (e != reply.end() && e->is_string()) return e->get<std::string>();
  }
  return "Quillet refused the request";
}

bool reply_ok(const json& reply) {
  if (!reply.is_object()) return false;
  auto ok = reply.find("ok");
  return ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

// The tool result; none when the client cancelled the call.
std::optional<ordered_json> call_tool(const json& params, Wake wake) {
  std::string name;
  json arguments = json::object();
  if (params.is_object()) {
    if (auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
    if (auto a = params.find("arguments"); a != params.end()) arguments = *a;
  }
  if (is_memory_tool(name)) {
    Outcome out = bridge_call(json{{"method", "tool"}, {"name", name}, {"args", arguments}}, wake);
    if (std::holds_alternative<Cancelled>(out)) return std::nullopt;
    if (auto* f = std::get_if<Failure>(&out)) return tool_result(f->text, true);
    const json& reply = std::get<json>(out);
    if (!reply_ok(reply)) return tool_result(refusal(reply), true);
    auto t = reply.find("text");
    return tool_result(t != reply.end() && t->is_string() ? t->get<std::string>() : "", false);
  }
  if (const char* method = listing_method(name)) {
    // Only a whole number from 0 up is passed on (the app clamps it);
    // anything else, or arguments that are no object, ask for 25 rows.
    json limit = 25;
    if (arguments.is_object()) {
      auto l = arguments.find("limit");
      if (l != arguments.end() && l->is_number_unsigned()) limit = *l;
    }
    Outcome out = bridge_call(json{{"method", method}, {"limit", limit}}, wake);
    if (std::holds_alternative<Cancelled>(out)) return std::nullopt;
    if (auto* f = std::get_if<Failure>(&out)) return tool_result(f->text, true);
    const json& reply = std::get<json>(out);
    if (!reply_ok(reply)) return tool_result(refusal(reply), true);
    auto p = reply.find("policy");
    auto d = reply.find("data");
    ordered_json body;
    body["export_policy"] = p != reply.end() && p->is_string() ? p->get<std::string>() : "standard";
    body["items"] = d != reply.end() ? *d : json(nullptr);
    std::string text;
    try {
      text = body.dump(2, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
    }
    return tool_result(text, false);
  }
  return tool_result("There is no tool called " + text::quoted(name) + ".", true);
}

// Set while run_server serves standard input: only then does the
// handshake tell the app which tool connected.
std::atomic<bool> g_serving{false};

// The hello that tells the app a tool connected, sent beside the
// handshake; one at a time, and waited for at the end of input so an AI
// tool that only connects is still seen.
std::mutex g_hello_mutex;
std::condition_variable g_hello_cv;
bool g_hello_busy = false;

void say_hello() {
  {
    std::lock_guard lock(g_hello_mutex);
    if (g_hello_busy) return;
    g_hello_busy = true;
  }
  const auto done = [] {
    {
      std::lock_guard lock(g_hello_mutex);
      g_hello_busy = false;
    }
    g_hello_cv.notify_all();
  };
  try {
    std::thread([done] {
      // Its outcome does not matter: an app that is not there learns of
      // the tool at its first call.
      (void)bridge_call(json{{"method", "hello"}}, Wake{});
      done();
    }).detach();
  } catch (const std::system_error&) {
    done();
  }
}

void wait_for_hello() {
  std::unique_lock lock(g_hello_mutex);
  g_hello_cv.wait(lock, [] { return !g_hello_busy; });
}

// Answered from the program's own facts; the app hears of it on the side,
// so a stopped or absent app never holds up the handshake.
ordered_json initialize(const json& message) {
  std::string name = "unknown";
  try {
    const auto ptr = json::json_pointer("/params/clientInfo/name");
    if (message.contains(ptr) && message.at(ptr).is_string()) name = message.at(ptr).get<std::string>();
  } catch (const json::exception&) {
  }
  {
    std::lock_guard lock(g_client_mutex);
    if (!g_client_name) g_client_name = name;
  }
  if (g_serving.load()) say_hello();
  ordered_json out;
  out["protocolVersion"] = kProtocolVersion;
  out["capabilities"] = ordered_json{{"tools", ordered_json::object()}};
  out["serverInfo"] = ordered_json{{"name", "quillet"}, {"version", "0.1.0"}};
  out["instructions"] = kInstructions;
  return out;
}

ordered_json error_object(int code, const std::string& message) {
  return ordered_json{{"code", code}, {"message", message}};
}

// One response line, with its line feed. `id` is the id's JSON text, echoed
// as the request wrote it.
std::string response(const std::string& id, const std::optional<ordered_json>& result,
                     const std::optional<ordered_json>& error) {
  std::string out = R"({"jsonrpc":"2.0","id":)" + id;
  out += result ? R"(,"result":)" : R"(,"error":)";
  out += (result ? *result : *error).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  return out + "}\n";
}

// The id as the request wrote it: a number keeps all its digits (a 30-digit
// one would come back as a float otherwise).
std::string id_text(const json& id, std::string_view line) {
  if (id.is_number()) {
    IdScanner scan;
    scan.feed(line);
    if (auto raw = scan.id()) return *raw;
  }
  return dump(id);
}

// A tools/call to run on the call thread.
struct Call {
  std::optional<json> id;  // none for a call sent as a notification
  std::string id_text;
  json params;
  size_t cost = 0;
};

// What one line asks: a response to write at once, a call to run, or the
// cancellation of a call by its request id.
struct Handled {
  std::optional<std::string> reply;
  std::optional<Call> call;
  std::optional<json> cancel;
};

// The line with every escape of a lone surrogate (half of a UTF-16 pair
// without its other half) written as the escape of U+FFFD: such a request
// is JSON, only its text is not Unicode, and it is answered like any other,
// with its id.
std::string lone_surrogates_replaced(std::string_view text) {
  // The value of the escape at `at` (a backslash, "u" and four hex digits), or -1.
  const auto unit_at = [&text](size_t at) -> int {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  bool in_string = false;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      const int unit = unit_at(i);
      const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
      if (high) {
        const int next = unit_at(i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 11;  // a whole pair
          continue;
        }
      }
      if (high || low) {
        out.append(text.substr(copied, i - copied)).append("\\ufffd");
        copied = i + 6;
        i += 5;
      } else {
        ++i;  // the escaped character, whatever it is
      }
    }
  }
  if (copied == 0) return std::string(text);
  return out.append(text.substr(copied));
}

Handled handle(std::string_view text, bool too_long, const std::optional<std::string>& long_id) {
  Handled h;
  if (too_long) {
    h.reply = response(long_id.value_or("null"), std::nullopt, error_object(-32600, "the message is longer than 1 MiB"));
    return h;
  }
  bool blank = true;
  for (char c : text)
    if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')) blank = false;
  if (blank) return h;
  auto parsed = parse(lone_surrogates_replaced(text));
  // What cannot be read, or is no request, is still answered: a client
  // would otherwise wait for a reply that never comes.
  if (!std::holds_alternative<json>(parsed)) {
    h.reply = response("null", std::nullopt, error_object(-32700, "the line is not valid JSON"));
    return h;
  }
  const json& message = std::get<json>(parsed);
  if (!message.is_object()) {
    h.reply = response("null", std::nullopt, error_object(-32600, "the message is not a request object"));
    return h;
  }
  std::optional<json> id;
  if (auto i = message.find("id"); i != message.end()) id = *i;
  // JSON-RPC 2.0 ids are strings, numbers or null: another id cannot be
  // echoed, so the request is invalid and answered with id null.
  if (id && !id->is_string() && !id->is_number() && !id->is_null()) {
    h.reply = response("null", std::nullopt,
                       error_object(-32600, "the request id must be a string, a number or null"));
    return h;
  }
  const std::string id_json = id ? id_text(*id, text) : "null";
  auto m = message.find("method");
  if (m == message.end() || !m->is_string()) {
    // A response, or an object that names no method: nothing this server
    // asked for.
    h.reply = response(id_json, std::nullopt, error_object(-32600, "the message is not a request: it has no method"));
    return h;
  }
  const std::string& method = m->get_ref<const std::string&>();
  std::optional<ordered_json> result, error;
  if (method == "initialize") {
    result = initialize(message);
  } else if (method == "tools/list") {
    result = tool_catalog();
  } else if (method == "tools/call") {
    auto p = message.find("params");
    h.call = Call{id, id_json, p != message.end() ? *p : json(nullptr), text.size() + kQueuedCallCost};
    return h;
  } else if (method == "ping") {
    result = ordered_json::object();
  } else if (method == "notifications/cancelled" && !id) {
    if (auto p = message.find("params"); p != message.end() && p->is_object() && p->contains("requestId"))
      h.cancel = (*p)["requestId"];
    return h;
  } else if (id) {
    error = error_object(-32601, "method not found: " + method);
  }
  if (id) h.reply = response(id_json, result, error);
  return h;
}

// The response to a call once it has run; none for a notification or a
// cancelled call.
std::optional<std::string> run_call(const Call& call, Wake wake) {
  auto result = call_tool(call.params, wake);
  if (!call.id || !result) return std::nullopt;
  return response(call.id_text, result, std::nullopt);
}

// One call thread: the call it runs, and how a cancellation reaches it.
struct Slot {
  std::optional<json> in_flight;  // the id of the call it runs, when it has one
  std::atomic<bool> cancelled{false};
  int wake[2] = {-1, -1};
};

// Set at the end of standard input.
std::atomic<bool> g_input_ended{false};

// Tool calls wait here for a free call thread while the reading thread goes
// on answering what needs no app.
std::mutex g_calls_mutex;
std::condition_variable g_calls_cv;
std::deque<Call> g_calls;
size_t g_queued = 0;
Slot g_slots[kCallThreads];
// Written to whenever a call thread takes a call: it wakes the reading
// thread from its wait for room in the queue.
int g_room[2] = {-1, -1};

void call_loop(Slot& slot) {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(g_calls_mutex);
      g_calls_cv.wait(lock, [] { return !g_calls.empty(); });
      call = std::move(g_calls.front());
      g_calls.pop_front();
      g_queued -= call.cost;
      (void)!::write(g_room[1], "x", 1);
      slot.in_flight = call.id;
      slot.cancelled = false;
      char drain[64];
      while (::read(slot.wake[0], drain, sizeof drain) > 0) {
      }
    }
    auto line = run_call(call, Wake{slot.wake[0], &slot.cancelled});
    {
      std::lock_guard lock(g_calls_mutex);
      slot.in_flight.reset();
    }
    // Once the input has ended the calls are abandoned: no one reads on.
    if (line && !g_input_ended.load()) write_line(*line);
  }
}

// Queues a call for the call threads, in the order read. When the queue
// holds as much as it may, this waits for a call thread to take one, and
// the client's further lines wait unread. False when the client closed its
// end meanwhile: no one reads the answers any more.
bool queue_call(Call call) {
  for (;;) {
    {
      std::lock_guard lock(g_calls_mutex);
      // An empty queue takes any one call: no line costs more than the bound.
      if (g_calls.empty() || g_queued + call.cost <= kMaxReadAhead) {
        g_queued += call.cost;
        g_calls.push_back(std::move(call));
        g_calls_cv.notify_one();
        return true;
      }
    }
    // A call taken after the look above has written to g_room, so the wait
    // ends at once.
    pollfd p[2] = {{0, POLLRDHUP, 0}, {g_room[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
    if (p[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) return false;
    char drain[64];
    while (::read(g_room[0], drain, sizeof drain) > 0) {
    }
  }
}

// A cancellation ends the wait of the call it names, or takes it out of the
// queue before it starts; a call that already ended is left alone.
void cancel_call(const json& request_id) {
  std::lock_guard lock(g_calls_mutex);
  for (Slot& slot : g_slots) {
    if (slot.in_flight && *slot.in_flight == request_id) {
      slot.cancelled = true;
      (void)!::write(slot.wake[1], "x", 1);
      return;
    }
  }
  for (auto it = g_calls.begin(); it != g_calls.end(); ++it) {
    if (it->id && *it->id == request_id) {
      g_queued -= it->cost;
      g_calls.erase(it);
      return;
    }
  }
}

// Standard input split into lines with a cap on every line: bytes past the
// cap are dropped up to the next line feed (only the id is read out of
// them), so one endless line cannot grow the process. Blank lines are
// dropped as they pass.
class Reader {
 public:
  // One blocking read, each whole line handed to `on_line(text, too_long,
  // id)`; false at end of input.
  template <class F>
  bool read_once(F&& on_line) {
    char buf[65536];
    ssize_t n;
    do n = ::read(0, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      if (skipping_) {
        scan_.feed(piece);
      } else {
        partial_.append(piece);
        if (partial_.size() > kMaxLine) {
          scan_ = IdScanner();
          scan_.feed(partial_);
          std::string().swap(partial_);
          skipping_ = true;
        }
      }
      if (nl == std::string_view::npos) break;
      if (skipping_) on_line(std::string_view(), true, scan_.id());
      else on_line(std::string_view(partial_), false, std::nullopt);
      std::string().swap(partial_);
      skipping_ = false;
      chunk.remove_prefix(nl + 1);
    }
    return true;
  }

 private:
  std::string partial_;
  IdScanner scan_;
  bool skipping_ = false;
};

}  // namespace

namespace mcp_server {

std::optional<std::string> reply_to_for_tests(std::string_view text, bool too_long) {
  Handled h = handle(text, too_long, std::nullopt);
  if (h.call) return run_call(*h.call, Wake{});
  return h.reply;
}

void run_server() {
  if (::pipe2(g_room, O_CLOEXEC | O_NONBLOCK) != 0) end_program();
  for (Slot& slot : g_slots) {
    if (::pipe2(slot.wake, O_CLOEXEC | O_NONBLOCK) != 0) end_program();
    try {
      std::thread(call_loop, std::ref(slot)).detach();
    } catch (const std::system_error&) {
      // Fewer call threads still serve every call, one after another.
      if (&slot == &g_slots[0]) end_program();
      break;
    }
  }
  g_serving = true;
  Reader reader;
  bool open = true;
  const auto on_line = [&open](std::string_view text, bool too_long, const std::optional<std::string>& id) {
    if (!open) return;
    Handled h = handle(text, too_long, id);
    if (h.reply) write_line(*h.reply);
    if (h.call && !queue_call(std::move(*h.call))) open = false;
    if (h.cancel) cancel_call(*h.cancel);
  };
  while (open && reader.read_once(on_line)) {
  }
  g_input_ended = true;
  wait_for_hello();
  end_program();
}

}  // namespace mcp_server
