// Nimbo's agent tools against a loopback back end: what each sends and the
// text the model reads back, the agent list they share; and the "agent"
// frames of the line relay reaching the agent's chat, its unread mark and
// its current job.
#include <map>

#include "agents/agent_frames.h"
#include "agents/tools.h"
#include "core/clock.h"
#include "relay/line.h"
#include "relay/line_frames.h"
#include "tests/agents/agents_client_fixture.h"

namespace {

using namespace agents_test;

struct AgentTools : AgentsBench {
  void SetUp() override {
    AgentsBench::SetUp();
    agents::drop_cached_agents();
    agents::remember_app(app);
    server.set_responder([this](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
      std::lock_guard lock(replies_mutex);
      auto it = replies.find(r.method + " " + r.target);
      if (it == replies.end()) return Reply::json(404, R"({"error":"No such thing."})");
      return it->second;
    });
  }
  void TearDown() override {
    agents::drop_cached_agents();
    agents::forget_app_for_tests();
    AgentsBench::TearDown();
  }

  void answer(const std::string& request, Reply reply) {
    std::lock_guard lock(replies_mutex);
    replies.insert_or_assign(request, std::move(reply));
  }
  json agent(const std::string& id, const std::string& name, const std::string& state, const std::string& brief,
             const json& last_line = nullptr) const {
    json a = wire(id, brief);
    a["name"] = name;
    a["state"] = state;
    a["last_line"] = last_line;
    return a;
  }
  // Scout is at work, Shopper idle.
  void two_agents() {
    answer("GET /v1/agents", Reply::json(200, json{{"agents",
                                                    {agent("a1", "Scout", "working", "watch prices", "Checking fares"),
                                                     agent("a2", "Shopper", "idle", "orders groceries")}}}
                                                  .dump()));
  }
  // The requests other than the list's.
  std::vector<testsupport::RecordedRequest> acted() const {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.target != "/v1/agents" || r.method != "GET") out.push_back(r);
    return out;
  }

  std::mutex replies_mutex;
  std::map<std::string, Reply> replies;
};

TEST_F(AgentTools, EachToolAsksTheBackEndAndAnswersTheModel) {
  const json job = {
      {"goal", "find flights"},
      {"steps", {{{"what", "opened site"}}, {{"what", "searched"}}}},
      {"results", {"Found 2", 5}},
      {"items",
       {{{"name", "search"}, {"state", "done"}}, {{"name", "book"}, {"state", "todo"}, {"note", "needs ok"}}}}};
  const json reply_turns = {
      {"turns",
       {{{"id", "u1"}, {"role", "user"}, {"text", " Book  flights for Ann "}, {"at", "2025-03-01T10:00:00Z"}},
        {{"id", "t2"},
         {"role", "agent"},
         {"text", "Found two flights"},
         {"chips",
          {{{"label", "Book the 9:00"}, {"value", "b9"}},
           {{"label", "skip"}, {"value", "__x"}},
           {{"label", "Wait"}, {"value", "w"}}}},
         {"at", "2025-03-01T10:00:05Z"}}}}};
  struct Case {
    const char* what;
    std::function<void()> given;  // the back end's answers besides the list
    std::function<std::string()> run;
    std::string want;
    std::string sent;  // "METHOD target", or "" when nothing but the list is asked
  };
  const Case cases[] = {
      {"list", [] {}, [] { return agents::tool_list_agents(); },
       "The user's agents (each has its own browser and chat under Agents in the sidebar). For \"as usual\", \"like "
       "last time\" or a repeat of anything, try the agent that did it before first:\n- Scout (working): watch prices "
       "Last: Checking fares\n- Shopper (idle): orders groceries",
       ""},
      {"status of a job under way",
       [&] {
         answer("GET /v1/agents/a1/status",
                Reply::json(200, json{{"agent", agent("a1", "Scout", "working", "watch prices")},
                                      {"task", job},
                                      {"queue", {{{"goal", "hotel"}}}},
                                      {"tasks", {{{"title", "flights"}, {"state", "running"}}}},
                                      {"logins", json::array()}}
                                     .dump()));
       },
       [] { return agents::tool_agent_status(" scout "); },
       "- Scout (working): watch prices Last: Checking fares\nCurrent job: {\"goal\":\"find flights\"}\nRecent steps "
       "(newest first): searched; opened site\nResults so far (2):\n- Found 2\nChecklist: 1 done, 0 blocked, 0 in "
       "progress, 1 to do\n- search: done\n- book: todo (needs ok)\nQueued to run after this, in order:\n1. hotel\nIts "
       "reports (what it delivered, newest first; quote from here when the user refers to 'the list' or 'the "
       "draft'):\n[2025-03-01 10:05] Fares\nTwo under 300\nRecent jobs: flights (running)",
       "GET /v1/agents/a1/status"},
      {"status with no job",
       [&] {
         answer("GET /v1/agents/a2/status",
                Reply::json(200, json{{"task", nullptr},
                                      {"trace", {{{"n", 1}, {"did", {"click", "type"}}, {"changed", true}}}},
                                      {"tasks", json::array()}}
                                     .dump()));
       },
       [] { return agents::tool_agent_status("Shopper"); },
       "- Shopper (idle): orders groceries\nNo job running.\nIts last steps (oldest first):\nstep 1: click + type => "
       "changed the page",
       "GET /v1/agents/a2/status"},
      {"status refused", [&] { answer("GET /v1/agents/a1/status", Reply::json(500, R"({"error":"db down"})")); },
       [] { return agents::tool_agent_status("Scout"); },
       "Scout's status could not be read: Something went wrong on our side. Try again in a moment.",
       "GET /v1/agents/a1/status"},
      {"status of no such agent", [] {}, [] { return agents::tool_agent_status("Nobody"); },
       "They have no agent called \"Nobody\". Their agents: Scout, Shopper.", ""},
      {"status without a name", [] {}, [] { return agents::tool_agent_status("  "); },
       "agent_status needs the agent's name.", ""},
      {"stop", [&] { answer("POST /v1/agents/a1/stop", Reply::json(200, "")); },
       [] { return agents::tool_stop_agent("Scout"); },
       "Stopped Scout's job. Nothing more is done on it and nothing is paid.", "POST /v1/agents/a1/stop"},
      {"stop refused",
       [&] { answer("POST /v1/agents/a2/stop", Reply::json(404, R"({"error":"No job is running."})")); },
       [] { return agents::tool_stop_agent("shopper"); }, "Shopper's job was not stopped: No job is running.",
       "POST /v1/agents/a2/stop"},
      {"make", [&] { answer("POST /v1/agents", Reply::json(200, agent("a3", "Protein Orders", "idle", "b").dump())); },
       [] { return agents::tool_make_agent("  Protein Orders ", " orders protein; never pays "); },
       "Made the agent \"Protein Orders\". It is under Agents now; give it its first job with message_agent.",
       "POST /v1/agents"},
      {"make refused", [&] { answer("POST /v1/agents", Reply::json(403, R"({"error":"You have enough agents."})")); },
       [] { return agents::tool_make_agent("Bot", "does things"); }, "The agent was not made: You have enough agents.",
       "POST /v1/agents"},
      {"make without a brief", [] {}, [] { return agents::tool_make_agent("Bot", " "); },
       "make_agent needs a name and a brief.", ""},
      {"message", [&] { answer("POST /v1/agents/a1/message", Reply::json(200, reply_turns.dump())); },
       [this] { return agents::tool_message_agent(db, "Scout", " Book flights for Ann ", false, ""); },
       "Sent to Scout. It answered:\nFound two flights\nIts choices:\nA. Book the 9:00\nB. Wait",
       "POST /v1/agents/a1/message"},
      {"message not answered yet", [&] { answer("POST /v1/agents/a2/message", Reply::json(200, R"({"turns":[]})")); },
       [this] { return agents::tool_message_agent(db, "Shopper", "milk", false, ""); },
       "Sent to Shopper. It has not answered yet; its reply will show in its chat under Agents.",
       "POST /v1/agents/a2/message"},
      {"message refused", [&] { answer("POST /v1/agents/a2/message", Reply::json(500, "")); },
       [this] { return agents::tool_message_agent(db, "Shopper", "milk", false, ""); },
       "Not sent to Shopper: Something went wrong on our side. Try again in a moment.", "POST /v1/agents/a2/message"},
      {"a bare yes the user did not give", [] {},
       [this] { return agents::tool_message_agent(db, "Scout", " Yes! ", false, ""); },
       "Not sent: a bare yes could place an order or a payment, and that yes is theirs to give. Ask them; set "
       "confirmed_by_user true only when they say yes themselves.",
       ""},
      {"a bare yes the user gave", [&] { answer("POST /v1/agents/a2/message", Reply::json(200, R"({"turns":[]})")); },
       [this] { return agents::tool_message_agent(db, "Shopper", "yes", true, ""); },
       "Sent to Shopper. It has not answered yet; its reply will show in its chat under Agents.",
       "POST /v1/agents/a2/message"},
      {"message without words", [] {}, [this] { return agents::tool_message_agent(db, "Scout", "  ", false, ""); },
       "message_agent needs the agent's name and the message.", ""},
  };
  // Scout's chat holds a report it delivered.
  agents::save_turns(db, "a1",
                     {agents::AgentTurn{.role = "agent",
                                        .text = "",
                                        .at = "2025-03-01T10:05:00Z",
                                        .card = json{{"kind", "report"}, {"title", "Fares"}, {"text", "Two under 300"}},
                                        .id = "r1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    agents::drop_cached_agents();
    {
      std::lock_guard lock(replies_mutex);
      replies.clear();
    }
    two_agents();
    c.given();
    const size_t before = acted().size();
    EXPECT_EQ(c.run(), c.want);
    const auto after = acted();
    if (c.sent.empty()) {
      EXPECT_EQ(after.size(), before);
    } else {
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back().method + " " + after.back().target, c.sent);
      EXPECT_EQ(after.back().header("authorization"), "Bearer tok");
    }
  }
  EXPECT_EQ(hand_overs(), 0u) << "the assistant's requests hand no key over";

  // What the make and message requests carried.
  const auto all = acted();
  auto body_of = [&](const std::string& method_target, size_t nth) {
    size_t seen = 0;
    for (const auto& r : all)
      if (r.method + " " + r.target == method_target && seen++ == nth) return json::parse(r.body);
    return json();
  };
  const json made = body_of("POST /v1/agents", 0);
  EXPECT_EQ(made["name"], "Protein Orders");
  EXPECT_EQ(made["mark"], agents::tint_for(2));
  EXPECT_EQ(line::unseal(key, made["brief_blob"].get<std::string>()), json({{"brief", "orders protein; never pays"}}));
  for (const char* may : {"may_google", "may_inbox", "may_card", "may_memory"}) EXPECT_EQ(made[may], false) << may;
  EXPECT_EQ(body_of("POST /v1/agents/a1/message", 0), json({{"text", " Book flights for Ann "}}));
  EXPECT_EQ(body_of("POST /v1/agents/a1/stop", 0), json::object());

  // The message's turns are in the agent's chat, and the page was told.
  const auto chat = agents::load_turns(db, "a1");
  ASSERT_EQ(chat.size(), 3u);
  EXPECT_EQ(chat[1].id, "t2");
  EXPECT_EQ(chat[2].id, "r1");
  const auto events = app.taken_events();
  EXPECT_NE(std::ranges::find(events, "agent-turns-changed \"a1\""), events.end());
}

TEST_F(AgentTools, SignedOutTheToolsSaySoWithoutAsking) {
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(agents::tool_list_agents(), "The agents could not be read: Not signed in.");
  EXPECT_EQ(agents::tool_stop_agent("Scout"), "The agents could not be read: Not signed in.");
  EXPECT_EQ(agents::tool_make_agent("Bot", "b"), "The agent was not made: Not signed in.");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AgentTools, TheListIsSharedBrieflyAndFetchedAgainAfterAChange) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  struct Restore {
    ~Restore() { vclock::install(nullptr); }
  } restore;
  two_agents();
  auto lists = [&] {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == "GET" && r.target == "/v1/agents";
    return n;
  };
  (void)agents::tool_list_agents();
  (void)agents::tool_agent_status("Nobody");
  EXPECT_EQ(lists(), 1u);
  EXPECT_EQ(agents::known_agent_name("a2"), "Shopper");
  clock.advance_ms(30'000);
  (void)agents::tool_list_agents();
  EXPECT_EQ(lists(), 2u) << "a list 30 s old is fetched again";
  backend::set_session_token("tok-2");
  (void)agents::tool_list_agents();
  EXPECT_EQ(lists(), 3u) << "another session's list is its own";
  // An agent just made is found by the next message.
  answer("POST /v1/agents", Reply::json(200, agent("a3", "Runner", "idle", "b").dump()));
  ASSERT_TRUE(agents::tool_make_agent("Runner", "runs errands").starts_with("Made the agent"));
  answer("GET /v1/agents", Reply::json(200, json{{"agents", {agent("a3", "Runner", "idle", "b")}}}.dump()));
  answer("POST /v1/agents/a3/message", Reply::json(200, R"({"turns":[]})"));
  EXPECT_EQ(agents::tool_message_agent(db, "Runner", "get the milk", false, ""),
            "Sent to Runner. It has not answered yet; its reply will show in its chat under Agents.");
  EXPECT_EQ(lists(), 4u);
}

// The relay's handler with the agents' frames handed to the agents.
struct AgentFrames : AgentsBench {
  void SetUp() override {
    AgentsBench::SetUp();
    line::set_hooks({.agents_on_frame = agents::on_frame});
    agents::set_viewing_check([this] { return viewing; });
  }
  void TearDown() override {
    agents::set_viewing_check(nullptr);
    line::set_hooks({});
    AgentsBench::TearDown();
  }
  void frame(const json& f) { line::handle_frame(app, f.dump()); }
  std::vector<std::string> chat(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& t : agents::load_turns(db, id)) out.push_back(t.id + " " + t.role + ": " + t.text);
    return out;
  }
  std::string unread(const std::string& id) {
    return db.get_string_setting("agent_event_unread_" + id).value_or("<none>");
  }

  std::optional<std::string> viewing;
};

TEST_F(AgentFrames, AnAgentsTurnReachesItsChatThePageAndItsUnreadMark) {
  frame({{"type", "agent"},
         {"agent_id", "a1"},
         {"turns",
          {row("t2", "agent", "2025-03-01T10:00:05Z", {{"text", "Found two flights"}}),
           row("u1", "user", "2025-03-01T10:00:00Z", {{"text", "Book flights"}}),
           {{"id", "x"},
            {"role", "agent"},
            {"at", "2025-03-01T10:00:09Z"},
            {"blob", line::seal(line::Key{}, json{{"text", "not ours"}})}}}}});
  EXPECT_EQ(chat("a1"), (std::vector<std::string>{"u1 user: Book flights", "t2 agent: Found two flights"}));
  EXPECT_EQ(unread("a1"), "1");
  auto events = app.taken_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "agent-turns-changed \"a1\"");
  EXPECT_EQ(events[1], "agent-unread \"a1\"");
  EXPECT_EQ(events[2], R"(notch-notify {"kind":"agent","title":"Your agent replied","body":"Found two flights"})");

  // The same turn again is not news; a new reply is.
  frame({{"type", "agent"},
         {"agent_id", "a1"},
         {"turns", {row("t2", "agent", "2025-03-01T10:00:05Z", {{"text", "Found two flights"}})}}});
  EXPECT_EQ(unread("a1"), "1");
  EXPECT_EQ(app.taken_events(), std::vector<std::string>{"agent-turns-changed \"a1\""});
  frame({{"type", "agent"},
         {"agent_id", "a1"},
         {"turns", {row("t3", "agent", "2025-03-01T10:01:00Z", {{"text", "Booked"}})}}});
  EXPECT_EQ(unread("a1"), "2");
  (void)app.taken_events();

  // While its chat is open the reply is read as it comes.
  viewing = "a1";
  frame({{"type", "agent"},
         {"agent_id", "a1"},
         {"turns", {row("t4", "agent", "2025-03-01T10:02:00Z", {{"text", "Done"}})}}});
  EXPECT_EQ(unread("a1"), "2");
  EXPECT_EQ(chat("a1").back(), "t4 agent: Done");
  EXPECT_EQ(app.taken_events(), std::vector<std::string>{"agent-turns-changed \"a1\""});
}

TEST_F(AgentFrames, AFramesTaskIsKeptAndAnnounced) {
  struct Case {
    json frame;
    std::string kept;  // "agent_task_a2" afterwards
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {{{"type", "agent"}, {"agent_id", "a2"}, {"task", {{"id", "j1"}}}},
       R"({"id":"j1"})",
       {R"(agent-changed {"id":"a2","task":{"id":"j1"}})"}},
      {{{"type", "agent"}, {"agent_id", "a2"}, {"task", nullptr}},
       "null",
       {R"(agent-changed {"id":"a2","task":null})"}},
      // Without an agent, or without a task, nothing changes.
      {{{"type", "agent"}, {"task", {{"id", "j2"}}}}, "null", {}},
      {{{"type", "agent"}, {"agent_id", 7}, {"task", {{"id", "j2"}}}}, "null", {}},
      {{{"type", "agent"}, {"agent_id", "a2"}}, "null", {}},
      {{{"type", "agent"}, {"agent_id", "a2"}, {"turns", "not a list"}}, "null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame.dump());
    frame(c.frame);
    EXPECT_EQ(db.get_string_setting("agent_task_a2").value_or("<none>"), c.kept);
    EXPECT_EQ(app.taken_events(), c.events);
  }
  EXPECT_TRUE(chat("a2").empty());
}

}  // namespace
