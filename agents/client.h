#pragma once
// The client of the agents service on the maker's back end: the request
// frame every operation shares (address, session, limits, how a refusal
// becomes a sentence), the records it reads, the one key hand-over per
// session, and the operations on agents, their chats, jobs and routines.
// Every operation blocks; window commands run them on the blocking pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_record.h"
#include "core/result.h"
#include "platform/http.h"
#include "relay/line_key.h"
#include "relay/line_records.h"
#include "relay/net_err.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace agents {

inline constexpr const char* kSignInFirst = "Sign in first.";
inline constexpr const char* kNotSignedIn = "Not signed in.";
inline constexpr const char* kOurSide = "Something went wrong on our side. Try again in a moment.";
inline constexpr const char* kNotSetUp = "Agents are not set up for this build yet.";

// ---- The frame ----

// "{base}/v1/agents".
std::string base();
// One path piece percent-encoded, so an id holding "/" or "?" stays inside
// its own segment; none for an empty piece, "." or "..", which would name
// another endpoint.
std::optional<std::string> path_segment(std::string_view piece);
// "{base}/v1/agents/{id}" and then "/{piece}" for each piece, every one a
// path segment; none when one of them cannot be.
std::optional<std::string> agent_url(std::string_view id, std::initializer_list<std::string_view> pieces = {});
// agent_url, or the unreachable sentence with nothing sent: such an id
// names no agent of the back end.
Result<std::string> agent_address(std::string_view id, std::initializer_list<std::string_view> pieces = {});

// The total time a request may take: 60 s, and 150 s for a chat message.
struct Limits {
  std::chrono::milliseconds request{std::chrono::seconds(60)};
  std::chrono::milliseconds message{std::chrono::seconds(150)};
};
Limits limits();
// Tests shorten the limits to see a time-out.
void set_limits_for_tests(Limits limits);

struct Call {
  std::string method = "GET";
  std::string url;
  std::optional<nlohmann::json> body;  // sent as compact JSON
  std::vector<http::FormPart> form;    // a multipart body instead
  std::optional<std::chrono::milliseconds> limit;  // default: limits().request
  // Its row on the egress log; by default the method and the address's
  // path on the back end.
  std::optional<http::Egress> shown;
};

// Sends one request with "Authorization: Bearer {token}". No answer gives
// the net_err sentence. The response is answered whatever its status.
Result<http::Response> send(const std::string& token, Call call);
// As send, and a status outside 200-299 gives the server_error sentence.
Result<http::Response> send_ok(const std::string& token, Call call);
// The sentence for a refused response; logs its status and the first 300
// characters of its body. Never fails.
std::string server_error(const http::Response& response);
// The body as one JSON value; the reader's description when it is not.
Result<nlohmann::json> body_json(const http::Response& response);
// body_json, failing with "could not read the server's answer: {error}".
Result<nlohmann::json> answer_json(const http::Response& response);

// ---- Records ----

// An agent as the back end sends it.
struct WireAgent {
  std::string id;
  std::string name;
  std::string mark;
  std::string state;
  std::string created_at;
  std::string updated_at;
  bool may_google = false;
  bool may_inbox = false;
  bool may_card = false;
  bool may_memory = false;
  std::optional<std::string> agent_email;
  std::optional<std::string> last_line;
  std::optional<std::string> last_at;
  std::optional<std::string> brief_blob;
};
// Required members by name, other members ignored; the reader's sentence
// when one is missing or of another type.
Result<WireAgent> read_wire_agent(const nlohmann::json& v);
// The app's view, brief opened with the key when it opens. Never fails.
Agent open_agent(const WireAgent& wire, const std::optional<line::Key>& key);
// id, name, mark, may_google, may_inbox, may_card, may_memory, agent_email,
// state, last_line, last_at, created_at, updated_at, brief.
nlohmann::ordered_json to_json(const Agent& agent);

// A turn record in the clear (the answer of a message or a greeting).
Result<AgentTurn> read_turn(const nlohmann::json& v);
// id, role, text, chips, card, image, step, mark, ack, at; absent optional
// members left out.
nlohmann::ordered_json to_json(const AgentTurn& turn);
nlohmann::ordered_json turns_to_json(const std::vector<AgentTurn>& turns);
// The JSON text of a turn list, or the writer's failure.
Result<std::string> turns_json(const std::vector<AgentTurn>& turns);
// A sealed turn row {id, role, at, blob}; none when it is no such row or
// its blob does not open with the key.
std::optional<AgentTurn> open_turn_row(const nlohmann::json& row, const line::Key& key);

// An item of an agent's Library.
struct LibraryItem {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> mime;
  std::optional<int64_t> bytes;
  std::optional<std::string> text;
  std::optional<std::string> url;
  std::string at;
  std::optional<nlohmann::json> about;
};
// id, kind, name and at required; the others optional (null = absent).
Result<LibraryItem> read_library_item(const nlohmann::json& v);
// id, kind, name, mime, bytes, text, url, at, about.
nlohmann::ordered_json to_json(const LibraryItem& item);

// What a window needs to show an agent's browser live.
struct LiveView {
  std::string url;
  std::optional<std::string> session;
  std::string where = "cloud";
};
// None unless "url" is a string; "session" and "where" taken when strings.
std::optional<LiveView> live_view(const nlohmann::json& answer);
nlohmann::ordered_json to_json(const LiveView& view);

// One routine as the windows show it.
struct RoutineView {
  std::string id;
  std::string label;
  std::string goal;
  std::string every;
  bool enabled = false;
  std::string next_run_at;
  std::optional<std::string> last_run_at;
};
nlohmann::ordered_json to_json(const RoutineView& view);
// The routine list as the windows read it, in list order.
nlohmann::ordered_json routines_json(const std::vector<RoutineView>& views);
// "daily at {daily_at}", "every day", "every {n} days", "every hour",
// "every {n} hours" or "every {n} minutes".
std::string every_text(std::optional<int64_t> every_minutes, const std::optional<std::string>& daily_at);

// An agent's status as the back end reports it.
struct AgentStatus {
  Agent agent;
  std::optional<nlohmann::json> task;  // none when absent or null
  std::vector<nlohmann::json> tasks;
  std::vector<line::Login> logins;
};
nlohmann::ordered_json to_json(const AgentStatus& status);

// ---- The key hand-over ----

// The back end's public key for the hand-over: NIMBO_PROXY_KEY when
// NIMBO_PROXY_URL is set too, else the endpoints table's; the empty text
// when none is configured.
std::string public_key_text();
// Hands the data key, wrapped for the back end, over once per run: after
// the first success every call returns at once, also after a sign-out or a
// sign-in as another account. The call that records the success starts the
// line relay.
Result<void> hand_over_key(shell::App& app);
// Tests only: forget that the key was handed over.
void forget_hand_over_for_tests();

// ---- Agents ----

// The user's agents in the back end's order, briefs opened; an empty list
// when signed out. The hand-over runs first and its failure only logs.
Result<std::vector<Agent>> agents_list(shell::App& app);
// agents_list with the coding work under way shown on each agent.
Result<std::vector<Agent>> fetch_agents(shell::App& app);
// The list for the assistant: "Not signed in." when signed out, no hand-over.
Result<std::vector<Agent>> agents_now();

// The mark of the n-th agent: the colour at n mod 8 of the agents' palette.
std::string tint_for(size_t n);

// What a new agent is made with.
struct NewAgent {
  std::string name;
  std::string mark;  // its colour
  std::string brief;
  bool may_google = false;
  bool may_inbox = false;
  bool may_card = false;
  bool may_memory = false;
};
// Makes an agent; name and brief trimmed, brief sealed.
Result<Agent> create_agent(shell::App& app, const NewAgent& agent);
// The assistant's create: a ready body; the record as answered.
Result<WireAgent> make_agent_request(const nlohmann::json& body);

// The members being changed; a brief is sealed, a name trimmed.
struct AgentChanges {
  std::optional<std::string> name;
  std::optional<std::string> mark;
  std::optional<std::string> brief;
  std::optional<bool> may_google;
  std::optional<bool> may_inbox;
  std::optional<bool> may_card;
  std::optional<bool> may_memory;
};
Result<Agent> update_agent(std::string_view id, const AgentChanges& changes);

// ---- Status and control ----

Result<AgentStatus> agent_status(std::string_view id);
// Stores the current job in "agent_task_{id}" and emits "agent-changed";
// every failure is silent.
void refresh_task(shell::App& app, std::string_view id);
// POST {A}/{id}/{action} with the body; the answer's JSON value.
Result<nlohmann::json> post_action(std::string_view id, std::string_view action, const nlohmann::json& body);
Result<void> stop_request(std::string_view id);
Result<nlohmann::json> status_request(std::string_view id);
// The job kept in "agent_task_{id}"; none when missing, unreadable or null.
std::optional<nlohmann::json> agent_current_task(const storage::Storage& db, std::string_view id);
// The live view to watch the agent; none when signed out, refused or the
// answer holds no address.
Result<std::optional<LiveView>> watch_url(std::string_view id);
// Forgets the agent's login at a site ("linkedin", "x", a domain); the
// site is trimmed and lower-cased, and "not a site" refuses anything else.
Result<void> sign_out_site(std::string_view id, std::string_view site);

// ---- Messages and turns ----

// The turn cache: one mutex per process covers each load-change-save.
void save_turns(const storage::Storage& db, std::string_view id, const std::vector<AgentTurn>& turns);
std::vector<AgentTurn> merge_turns(const storage::Storage& db, std::string_view id,
                                   const std::vector<AgentTurn>& received);
// The turns kept for the agent (load_turns); never fails.
std::vector<AgentTurn> turns_cached(const storage::Storage& db, std::string_view id);

// Sends one message of the user: echo first, then the reply merged in and
// "agent-turns-changed" emitted; the merged list.
Result<std::vector<AgentTurn>> agent_send(shell::App& app, std::string_view id, std::string_view text);
// agent_send for the overnight review and the watches, which only need to
// know that the message went.
Result<void> send_message(shell::App& app, const std::string& agent_id, const std::string& text);
// The assistant's message: no hand-over, no echo, no merge.
Result<std::vector<AgentTurn>> message_request(std::string_view id, std::string_view text);
// "A. label" lines for the chips a person may pick.
std::vector<std::string> lettered_choices(const std::vector<Chip>& chips);
// Brings the cache up to date from the back end (turns newer than the last
// cached one) and answers the whole chat; every failure answers the cache.
std::vector<AgentTurn> agent_turns(shell::App& app, std::string_view id);
// Greets the agent and answers the chat with its reply merged in.
Result<std::vector<AgentTurn>> agent_hello(shell::App& app, std::string_view id);
// Answers a form card; the cached cards of that form read as submitted.
Result<void> form_submit(shell::App& app, std::string_view id, std::string_view form_id, std::string_view value);
// A step's picture as a JPEG data address; none when signed out or refused.
Result<std::optional<std::string>> agent_shot(std::string_view id, std::string_view task, uint32_t step);

// ---- Routines ----

// The agent's routines in the back end's order, goals opened when the key
// can be read; an empty list when signed out.
Result<std::vector<RoutineView>> agent_routines(std::string_view id);
Result<void> set_routine(std::string_view id, std::string_view routine_id, bool enabled);
Result<void> delete_routine(std::string_view id, std::string_view routine_id);

// ---- Events ----

// Starts one background fetch of the events newer than the cursor; returns
// at once.
void pull_events(shell::App& app);
// The fetch itself, blocking.
void pull_events_now(shell::App& app);
struct EventRow {
  std::string blob;
  std::string at;
};
// Keeps every row that opens as an event and moves the cursor to the last
// row's time.
void keep_events(shell::App& app, const line::Key& key, const std::string& since, const std::vector<EventRow>& rows);

}  // namespace agents
