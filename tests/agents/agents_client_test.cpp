// The agents client against a loopback back end: what each operation sends
// (method, path, session, body), what it answers signed out, how refusals
// and lost connections read, the records' strict reading, and the key's
// hand-over once per run.
#include <functional>
#include <thread>

#include "agents/client.h"
#include "core/log.h"
#include "models/endpoints.h"
#include "tests/agents/agents_client_fixture.h"

namespace {

using namespace agents_test;
using namespace std::chrono_literals;

struct AgentsClient : AgentsBench {};

// Every operation is tried with an id holding "/": it must stay one segment.
TEST_F(AgentsClient, EachOperationSendsItsRequest) {
  accept_key();
  const std::string id = "a/b";
  const std::string A = "/v1/agents";
  const std::string P = A + "/a%2Fb";
  const json status = {{"agent", wire(id)}, {"task", nullptr}, {"tasks", json::array()}, {"logins", json::array()}};
  const json turns = {{"turns", json::array({{{"id", "t1"}, {"role", "agent"}, {"text", "hi"}, {"at", "2025-03-01T10:00:00Z"}}})}};
  struct Case {
    const char* what;
    std::function<std::string()> run;  // "" on success, else the error
    json reply;
    const char* method;
    std::string target;
    json body;  // null: no body sent
  };
  auto err = [](const auto& r) { return r ? std::string() : r.error(); };
  const Case cases[] = {
      {"list", [&] { return err(agents::agents_list(app)); }, {{"agents", {wire(id)}}}, "GET", A, nullptr},
      {"update", [&] { return err(agents::update_agent(id, {.may_card = false})); }, wire(id), "PATCH", P,
       {{"may_card", false}}},
      {"status", [&] { return err(agents::agent_status(id)); }, status, "GET", P + "/status", nullptr},
      {"pause", [&] { return err(agents::post_action(id, "pause", json::object())); }, json::object(), "POST",
       P + "/pause", json::object()},
      {"action word", [&] { return err(agents::post_action(id, "x/y", json::object())); }, json::object(), "POST",
       P + "/x%2Fy", json::object()},
      {"stop (assistant)", [&] { return err(agents::stop_request(id)); }, json::object(), "POST", P + "/stop",
       json::object()},
      {"watch", [&] { return err(agents::watch_url(id)); }, {{"url", "https://live"}}, "GET", P + "/watch", nullptr},
      {"site sign-out", [&] { return err(agents::sign_out_site(id, " LinkedIn ")); }, json::object(), "DELETE",
       P + "/login/linkedin", nullptr},
      {"message", [&] { return err(agents::agent_send(app, id, "  hi there \n")); }, turns, "POST", P + "/message",
       {{"text", "hi there"}}},
      {"assistant message", [&] { return err(agents::message_request(id, " as is ")); }, turns, "POST",
       P + "/message", {{"text", " as is "}}},
      {"hello", [&] { return err(agents::agent_hello(app, id)); }, turns, "POST", P + "/hello", json::object()},
      {"shot", [&] { return err(agents::agent_shot(id, "t 1?", 3)); }, "jpeg", "GET",
       P + "/shot?task=t%201%3F&step=3", nullptr},
      {"routines", [&] { return err(agents::agent_routines(id)); }, {{"routines", json::array()}}, "GET",
       P + "/routines", nullptr},
      {"routine switch", [&] { return err(agents::set_routine(id, "r?1", true)); }, json::object(), "PATCH",
       P + "/routines/r%3F1", {{"enabled", true}}},
      {"routine delete", [&] { return err(agents::delete_routine(id, "r?1")); }, json::object(), "DELETE",
       P + "/routines/r%3F1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = asked().size();
    server.enqueue(Reply::json(200, c.reply.dump()));
    EXPECT_EQ(c.run(), "");
    auto seen = asked();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& r = seen.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("authorization"), "Bearer tok");
    if (c.body.is_null()) {
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_EQ(json::parse(r.body), c.body);
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
  // A piece that would climb out of the agents' address is never sent.
  const size_t before = server.request_count();
  EXPECT_EQ(agents::agent_status("..").error(), agents::kUnreachable);
  EXPECT_EQ(agents::post_action("a", ".", json::object()).error(), agents::kUnreachable);
  EXPECT_EQ(server.request_count(), before);
}

TEST_F(AgentsClient, MakingAnAgentTrimsNameAndBriefAndSealsTheBrief) {
  accept_key();
  server.enqueue(Reply::json(200, wire("n1", "find flights").dump()));
  auto made = agents::create_agent(app, {"  Scout \n", " #9b7bff ", "\tfind flights  ", true, false, true, false});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->brief, "find flights");
  EXPECT_EQ(agents::to_json(*made).dump(),
            R"({"id":"n1","name":"Scout","mark":"#9b7bff","may_google":true,"may_inbox":false,"may_card":false,)"
            R"("may_memory":true,"agent_email":null,"state":"idle","last_line":null,"last_at":null,)"
            R"("created_at":"2025-03-01T10:00:00Z","updated_at":"2025-03-01T10:00:00Z","brief":"find flights"})");
  auto sent = asked();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/agents");
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["name"], "Scout");
  EXPECT_EQ(body["mark"], " #9b7bff ");
  EXPECT_EQ(body["may_google"], true);
  EXPECT_EQ(body["may_inbox"], false);
  EXPECT_EQ(body["may_card"], true);
  EXPECT_EQ(body["may_memory"], false);
  EXPECT_EQ(line::unseal(key, body["brief_blob"].get<std::string>()), json({{"brief", "find flights"}}));
  EXPECT_EQ(sent[0].body.find("find flights"), std::string::npos) << "the brief travels sealed only";

  // A change of name and brief: the name trimmed, the brief sealed anew.
  server.enqueue(Reply::json(200, wire("n1").dump()));
  ASSERT_TRUE(agents::update_agent("n1", {.name = " Scout 2 ", .brief = ""}));
  const json patch = json::parse(asked().back().body);
  EXPECT_EQ(patch.size(), 2u);
  EXPECT_EQ(patch["name"], "Scout 2");
  EXPECT_EQ(line::unseal(key, patch["brief_blob"].get<std::string>()), json({{"brief", ""}}));
}

TEST_F(AgentsClient, SignedOutEachOperationAnswersWithoutAsking) {
  backend::set_session_token(std::nullopt);
  auto err = [](const auto& r) { return r ? std::string("<ok>") : r.error(); };
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  const Case cases[] = {
      {"list", [&] { auto r = agents::agents_list(app); return r && r->empty() ? "[]" : err(r); }, "[]"},
      {"list now", [&] { return err(agents::agents_now()); }, "Not signed in."},
      {"create", [&] { return err(agents::create_agent(app, {"a", "b", "c"})); }, "Sign in first."},
      {"assistant create", [&] { return err(agents::make_agent_request(json::object())); }, "Not signed in."},
      {"update", [&] { return err(agents::update_agent("a", {})); }, "Sign in first."},
      {"status", [&] { return err(agents::agent_status("a")); }, "Sign in first."},
      {"action", [&] { return err(agents::post_action("a", "pause", json::object())); }, "Sign in first."},
      {"assistant stop", [&] { return err(agents::stop_request("a")); }, "Not signed in."},
      {"assistant status", [&] { return err(agents::status_request("a")); }, "Not signed in."},
      {"watch", [&] { auto r = agents::watch_url("a"); return r && !*r ? "null" : err(r); }, "null"},
      {"site sign-out", [&] { return err(agents::sign_out_site("a", "bad site")); }, "Sign in first."},
      {"message", [&] { return err(agents::agent_send(app, "a", "hi")); }, "Sign in first."},
      {"assistant message", [&] { return err(agents::message_request("a", "hi")); }, "Not signed in."},
      {"hello", [&] { return err(agents::agent_hello(app, "a")); }, "Sign in first."},
      {"shot", [&] { auto r = agents::agent_shot("a", "t", 1); return r && !*r ? "null" : err(r); }, "null"},
      {"routines", [&] { auto r = agents::agent_routines("a"); return r && r->empty() ? "[]" : err(r); }, "[]"},
      {"routine switch", [&] { return err(agents::set_routine("a", "r", true)); }, "Sign in first."},
      {"routine delete", [&] { return err(agents::delete_routine("a", "r")); }, "Sign in first."},
      {"hand-over", [&] { return err(agents::hand_over_key(app)); }, "Sign in first."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
  agents::pull_events_now(app);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AgentsClient, RefusalsBecomeTheServersOwnWordsOnlyWhenSafe) {
  const std::string generic = agents::kOurSide;
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {404, R"({"error":"No such agent."})", "No such agent."},
      {500, R"({"error":"No such agent."})", generic},
      {403, R"({"error":"see https://internal/x"})", generic},
      {403, R"({"error":"SupaBase row policy"})", generic},
      {400, "not json", generic},
      {400, R"({"error":7})", generic},
      {429, R"({"error":"Slow down."})", "Slow down."},
  };
  for (const auto& c : cases) {
    server.enqueue(Reply::json(c.status, c.body));
    EXPECT_EQ(agents::delete_routine("a", "r").error(), c.expected) << c.status << " " << c.body;
  }

  // The log shows the status and the body's first 300 characters, whole.
  vlog::Capture log;
  const std::string long_body = std::string(299, 'x') + "é" + std::string(700, 'y');
  server.enqueue(Reply::json(400, long_body));
  EXPECT_EQ(agents::delete_routine("a", "r").error(), generic);
  EXPECT_NE(log.text().find("[agents] server answered 400 Bad Request: " + std::string(299, 'x') + "é\n"),
            std::string::npos)
      << log.text();
}

TEST_F(AgentsClient, LostConnectionsReadAsStillWorkingOrUnreachable) {
  agents::set_limits_for_tests({200ms, 200ms});
  server.enqueue(Reply::raw("").stall());
  EXPECT_EQ(agents::delete_routine("a", "r").error(), agents::kStillWorking);
  server.enqueue(Reply::raw("").reset());
  EXPECT_EQ(agents::delete_routine("a", "r").error(), agents::kUnreachable);
  // A message has its own, longer limit; here both are short.
  accept_key();
  server.enqueue(Reply::raw("").stall());
  EXPECT_EQ(agents::agent_send(app, "a", "hi").error(), agents::kStillWorking);
}

TEST_F(AgentsClient, AnswersAreReadStrictly) {
  json no_state = wire("x");
  no_state.erase("state");
  json bare = wire("y");
  bare.erase("brief_blob");
  json other_key = wire("z");
  other_key["brief_blob"] = line::seal(line::Key{}, json{{"brief", "not yours"}});
  json number_brief = wire("w");
  number_brief["brief_blob"] = line::seal(key, json{{"brief", 3}});

  accept_key();
  server.enqueue(Reply::json(200, json{{"agents", {bare, other_key, number_brief}}}.dump()));
  auto list = agents::agents_list(app);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "y");
  EXPECT_FALSE((*list)[0].agent_email);
  EXPECT_FALSE((*list)[0].last_line);
  for (const auto& a : *list) EXPECT_EQ(a.brief, "") << a.id;

  server.enqueue(Reply::json(200, json{{"agents", {wire("ok"), no_state}}}.dump()));
  auto refused = agents::agents_list(app);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("could not read the server's answer: ")) << refused.error();

  // A status without its job list cannot be read; a null job is none.
  server.enqueue(Reply::json(200, json{{"agent", wire("s")}, {"logins", json::array()}}.dump()));
  EXPECT_FALSE(agents::agent_status("s"));
  server.enqueue(Reply::json(200, json{{"agent", wire("s")}, {"task", nullptr}, {"tasks", {1}},
                                       {"logins", {{{"site", "x"}, {"signed_in_at", "t"}}}}}
                                      .dump()));
  auto status = agents::agent_status("s");
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->task);
  EXPECT_EQ(status->agent.brief, "watch prices");
  ASSERT_EQ(status->logins.size(), 1u);
  EXPECT_FALSE(status->logins[0].last_used_at);

  // An action's 2xx answer must be JSON; an empty body is not.
  server.enqueue(Reply::with(200, ""));
  auto empty = agents::post_action("s", "pause", json::object());
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().starts_with("could not read"));
}

TEST_F(AgentsClient, LiveViewsScheduleWordsAndRoutineRows) {
  struct View {
    json answer;
    std::string expected;  // "none" when there is no view
  };
  const View views[] = {
      {{{"url", "https://v"}}, R"({"url":"https://v","session":null,"where":"cloud"})"},
      {{{"url", "https://v"}, {"session", "s1"}, {"where", "mac"}}, R"({"url":"https://v","session":"s1","where":"mac"})"},
      {{{"url", "https://v"}, {"session", 4}, {"where", false}}, R"({"url":"https://v","session":null,"where":"cloud"})"},
      {{{"session", "s1"}}, "none"},
      {{{"url", 5}}, "none"},
      {json::array(), "none"},
  };
  for (const auto& v : views) {
    auto view = agents::live_view(v.answer);
    EXPECT_EQ(view ? agents::to_json(*view).dump() : "none", v.expected) << v.answer;
  }

  struct Every {
    std::optional<int64_t> minutes;
    std::optional<std::string> daily;
    const char* expected;
  };
  const Every every[] = {
      {1440, std::nullopt, "every day"}, {2880, std::nullopt, "every 2 days"}, {60, std::nullopt, "every hour"},
      {180, std::nullopt, "every 3 hours"}, {90, std::nullopt, "every 90 minutes"}, {std::nullopt, std::nullopt, "every 0 minutes"},
      {-60, std::nullopt, "every -60 minutes"}, {1440, "07:30", "daily at 07:30"},
  };
  for (const auto& e : every) EXPECT_EQ(agents::every_text(e.minutes, e.daily), e.expected) << e.expected;

  const json rows = {{"routines",
                      {{{"id", "r1"}, {"label", "Prices"}, {"enabled", true}, {"next_run_at", "2025-03-02T07:30:00Z"},
                        {"blob", line::seal(key, json{{"goal", "check the fares"}})}, {"every_minutes", 60}},
                       {{"id", "r2"}, {"label", "Other"}, {"enabled", false}, {"next_run_at", "n"},
                        {"blob", line::seal(line::Key{}, json{{"goal", "sealed for another"}})}, {"daily_at", "07:30"},
                        {"last_run_at", "l"}}}}};
  server.enqueue(Reply::json(200, rows.dump()));
  auto listed = agents::agent_routines("a");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(agents::routines_json(*listed).dump(),
            R"([{"id":"r1","label":"Prices","goal":"check the fares","every":"every hour","enabled":true,)"
            R"("next_run_at":"2025-03-02T07:30:00Z","last_run_at":null},)"
            R"({"id":"r2","label":"Other","goal":"","every":"daily at 07:30","enabled":false,"next_run_at":"n",)"
            R"("last_run_at":"l"}])");
  json missing = rows;
  missing["routines"][1].erase("next_run_at");
  server.enqueue(Reply::json(200, missing.dump()));
  EXPECT_FALSE(agents::agent_routines("a"));
}

TEST_F(AgentsClient, SiteNamesAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char* site;
    const char* sent;  // nullptr: refused
  };
  const Case cases[] = {{" LinkedIn ", "linkedin"}, {"news.example.com", "news.example.com"}, {"ab-12", "ab-12"},
                        {"two words", nullptr},     {"a/b", nullptr},                      {"", nullptr},
                        {"  ", nullptr},            {"caf\xc3\xa9", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    const size_t before = server.request_count();
    if (c.sent) server.enqueue(Reply::with(204));
    auto r = agents::sign_out_site("a", c.site);
    if (!c.sent) {
      EXPECT_EQ(r.error(), "not a site");
      EXPECT_EQ(server.request_count(), before);
    } else {
      EXPECT_TRUE(r) << r.error();
      EXPECT_EQ(server.requests().back().target, std::string("/v1/agents/a/login/") + c.sent);
    }
  }
}

// ---- The key's hand-over ----

TEST_F(AgentsClient, TheHandOverPostsTheKeyOnlyTheBackEndCanUnwrap) {
  vlog::Capture log;
  accept_key();
  server.enqueue(Reply::json(200, R"({"agents":[]})"));
  server.enqueue(Reply::json(200, R"({"agents":[]})"));
  ASSERT_TRUE(agents::agents_list(app));
  ASSERT_TRUE(agents::agents_list(app));
  ASSERT_EQ(hand_overs(), 1u) << "one hand-over per run";
  const auto posted = server.requests()[0];
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.header("authorization"), "Bearer tok");
  const json body = json::parse(posted.body);
  const std::string wrapped = body.value("wrapped_key", "");
  EXPECT_EQ(wrapped.size(), 124u);
  EXPECT_TRUE(body["app_version"].is_string());
  EXPECT_EQ(unwrapped(wrapped), key_text());
  EXPECT_EQ(log.text().find(wrapped), std::string::npos);
  EXPECT_EQ(log.text().find(key_text()), std::string::npos);

  // Neither a sign-out nor a refreshed session nor another account's sign-in
  // hands the key over again in this run.
  backend::set_session_token(std::nullopt);
  EXPECT_TRUE(agents::hand_over_key(app));
  backend::set_session_token("tok-2");
  server.enqueue(Reply::json(200, R"({"agents":[]})"));
  ASSERT_TRUE(agents::agents_list(app));
  EXPECT_EQ(hand_overs(), 1u);
  ASSERT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(server.requests()[3].header("authorization"), "Bearer tok-2");
}

TEST_F(AgentsClient, ABuildWithoutAProperKeyNeverHandsOver) {
  // Whatever key this build was given, the cases stand for builds without one.
  const auto saved = endpoints::get();
  auto keyless = saved;
  keyless.agents_public_key.clear();
  endpoints::set(keyless);
  struct Restore {
    endpoints::Table table;
    ~Restore() { endpoints::set(table); }
  } restore{saved};
  // 31 and 33 bytes, not base64, and none at all.
  const std::string keys[] = {base64::encode(std::string(31, 'k')), base64::encode(std::string(33, 'k')), "not base64!",
                              ""};
  for (const auto& k : keys) {
    SCOPED_TRACE(k);
    setenv("NIMBO_PROXY_KEY", k.c_str(), 1);
    if (k.empty()) unsetenv("NIMBO_PROXY_KEY");
    EXPECT_EQ(agents::create_agent(app, {"a", "b", "c"}).error(), agents::kNotSetUp);
    EXPECT_EQ(agents::agent_send(app, "a", "hi").error(), agents::kNotSetUp);
    EXPECT_EQ(agents::agent_hello(app, "a").error(), agents::kNotSetUp);
    // The list only logs the failure and still loads.
    server.enqueue(Reply::json(200, json{{"agents", {wire("a")}}}.dump()));
    auto list = agents::agents_list(app);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), 1u);
  }
  EXPECT_EQ(hand_overs(), 0u);
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, "/v1/agents");
}

TEST_F(AgentsClient, TheEnvironmentsKeyGoesOnlyWithTheEnvironmentsBackEnd) {
  EXPECT_EQ(agents::public_key_text(), kBobPublic);
  auto table = endpoints::get();
  auto saved = table;
  table.agents_public_key = "from-the-build";
  endpoints::set(table);
  unsetenv("NIMBO_PROXY_URL");
  EXPECT_EQ(agents::public_key_text(), "from-the-build");
  setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
  EXPECT_EQ(agents::public_key_text(), kBobPublic);
  endpoints::set(saved);
  EXPECT_EQ(saved.agents_public_key, QUILLET_AGENTS_PUBLIC_KEY) << "the build's key setting is the table's";
  EXPECT_EQ(saved.agents_wrap_label, "quillet-keywrap-v1");
}

TEST_F(AgentsClient, ARefusedHandOverIsTriedAgainByTheNextList) {
  vlog::Capture log;
  server.route("/v1/agents/key", std::nullopt, Reply::json(401, R"({"error":"Session expired."})"));
  server.enqueue(Reply::json(200, R"({"agents":[]})"));
  ASSERT_TRUE(agents::agents_list(app));
  EXPECT_NE(log.text().find("[agents] key hand-over: Session expired."), std::string::npos) << log.text();
  EXPECT_EQ(agents::create_agent(app, {"a", "b", "c"}).error(), "Session expired.");
  EXPECT_EQ(hand_overs(), 2u);
  EXPECT_EQ(log.text().find("sealing key handed over"), std::string::npos);
}

TEST_F(AgentsClient, TwoHandOversAtOnceStartTheRelayOnce) {
  vlog::Capture log;
  // Both posts are held until the second arrives, so they truly overlap.
  server.route("/v1/agents/key", std::nullopt, Reply::json(200, "{}").gate_first());
  std::vector<Result<void>> results(2);
  std::thread one([&] { results[0] = agents::hand_over_key(app); });
  std::thread two([&] { results[1] = agents::hand_over_key(app); });
  ASSERT_TRUE(server.wait_for_requests(2));
  server.open_gate();
  one.join();
  two.join();
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  EXPECT_EQ(hand_overs(), 2u);
  size_t started = 0;
  for (size_t at = 0; (at = log.text().find("[agents] sealing key handed over", at)) != std::string::npos; ++at)
    ++started;
  EXPECT_EQ(started, 1u);
  // Afterwards every call skips the hand-over.
  EXPECT_TRUE(agents::hand_over_key(app));
  EXPECT_EQ(hand_overs(), 2u);
}

}  // namespace
