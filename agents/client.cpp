// The agents client's operations.
#include "agents/client.h"

namespace agents {

std::string base() { return {}; }
std::optional<std::string> path_segment(std::string_view) { return std::nullopt; }
std::optional<std::string> agent_url(std::string_view, std::initializer_list<std::string_view>) { return std::nullopt; }
Limits limits() { return {}; }
void set_limits_for_tests(Limits) {}
Result<http::Response> send(const std::string&, Call) { return fail(kSignInFirst); }
Result<http::Response> send_ok(const std::string&, Call) { return fail(kSignInFirst); }
std::string server_error(const http::Response&) { return kOurSide; }
Result<nlohmann::json> body_json(const http::Response&) { return fail(kOurSide); }
Result<nlohmann::json> answer_json(const http::Response&) { return fail(kOurSide); }
Result<WireAgent> read_wire_agent(const nlohmann::json&) { return fail(kOurSide); }
Agent open_agent(const WireAgent&, const std::optional<line::Key>&) { return {}; }
nlohmann::ordered_json to_json(const Agent&) { return {}; }
Result<AgentTurn> read_turn(const nlohmann::json&) { return fail(kOurSide); }
nlohmann::ordered_json to_json(const AgentTurn&) { return {}; }
nlohmann::ordered_json turns_to_json(const std::vector<AgentTurn>&) { return {}; }
Result<std::string> turns_json(const std::vector<AgentTurn>&) { return std::string("[]"); }
std::optional<AgentTurn> open_turn_row(const nlohmann::json&, const line::Key&) { return std::nullopt; }
Result<LibraryItem> read_library_item(const nlohmann::json&) { return fail(kOurSide); }
nlohmann::ordered_json to_json(const LibraryItem&) { return {}; }
std::optional<LiveView> live_view(const nlohmann::json&) { return std::nullopt; }
nlohmann::ordered_json to_json(const LiveView&) { return {}; }
nlohmann::ordered_json to_json(const RoutineView&) { return {}; }
Result<std::string> routines_json(const std::vector<RoutineView>&) { return std::string("[]"); }
std::string every_text(std::optional<int64_t>, const std::optional<std::string>&) { return {}; }
nlohmann::ordered_json to_json(const AgentStatus&) { return {}; }
std::string public_key_text() { return {}; }
Result<void> hand_over_key(shell::App&) { return fail(kSignInFirst); }
void forget_hand_over_for_tests() {}
Result<std::vector<Agent>> agents_list(shell::App&) { return std::vector<Agent>{}; }
Result<std::vector<Agent>> fetch_agents(shell::App&) { return std::vector<Agent>{}; }
Result<std::vector<Agent>> agents_now() { return fail(kNotSignedIn); }
Result<std::vector<Agent>> cached_agents() { return fail(kNotSignedIn); }
Result<Agent> create_agent(shell::App&, const NewAgent&) { return fail(kSignInFirst); }
Result<WireAgent> make_agent_request(const nlohmann::json&) { return fail(kNotSignedIn); }
Result<Agent> update_agent(std::string_view, const AgentChanges&) { return fail(kSignInFirst); }
Result<AgentStatus> agent_status(std::string_view) { return fail(kSignInFirst); }
void refresh_task(shell::App&, std::string_view) {}
Result<nlohmann::json> post_action(std::string_view, std::string_view, const nlohmann::json&) { return fail(kSignInFirst); }
Result<void> stop_request(std::string_view) { return fail(kNotSignedIn); }
Result<nlohmann::json> status_request(std::string_view) { return fail(kNotSignedIn); }
std::optional<nlohmann::json> agent_current_task(const storage::Storage&, std::string_view) { return std::nullopt; }
void save_turns(const storage::Storage&, std::string_view, const std::vector<AgentTurn>&) {}
std::vector<AgentTurn> merge_turns(const storage::Storage&, std::string_view, const std::vector<AgentTurn>&) { return {}; }
std::vector<AgentTurn> turns_cached(const storage::Storage&, std::string_view) { return {}; }
Result<std::vector<AgentTurn>> agent_send(shell::App&, std::string_view, std::string_view) { return fail(kSignInFirst); }
Result<std::vector<AgentTurn>> send_message(shell::App& app, std::string_view id, std::string_view text) { return agent_send(app, id, text); }
Result<std::vector<AgentTurn>> message_request(std::string_view, std::string_view) { return fail(kNotSignedIn); }
std::vector<std::string> lettered_choices(const std::vector<Chip>&) { return {}; }
Result<void> delete_routine(std::string_view, std::string_view) { return fail(kSignInFirst); }
void pull_events(shell::App&) {}
void pull_events_now(shell::App&) {}
void keep_events(shell::App&, const line::Key&, const std::string&, const std::vector<EventRow>&) {}

}  // namespace agents
