// An agent's chat against a loopback back end: the echo of a sent message
// and when the back end's copy replaces it, sealed turn rows and how they
// open, the "since" of each fetch, the 400 kept turns, merges that overlap,
// form answers, the video instruction, and the events pull.
#include <thread>

#include "agents/client.h"
#include "core/clock.h"
#include "storage/events/events.h"
#include "storage/instructions/instructions.h"
#include "tests/agents/agents_client_fixture.h"

namespace {

using namespace agents_test;

struct AgentsTurns : AgentsBench {
  vclock::ManualClock clock{1'740'824'400'000};  // 2025-03-01T10:20:00Z
  void SetUp() override {
    AgentsBench::SetUp();
    vclock::install(&clock);
  }
  void TearDown() override {
    vclock::install(nullptr);
    AgentsBench::TearDown();
  }
  json cache() const { return json::parse(db.get_string_setting("agent_turns_a").value_or("null")); }
  static agents::AgentTurn turn(std::string id, std::string role, std::string text, std::string at) {
    agents::AgentTurn t{std::move(role), std::move(text), std::move(at), std::nullopt};
    t.id = std::move(id);
    return t;
  }
  static json reply_turn(const std::string& id, const std::string& role, const std::string& text, const std::string& at) {
    return {{"id", id}, {"role", role}, {"text", text}, {"at", at}};
  }
};

TEST_F(AgentsTurns, TheBackEndsCopyReplacesTheEchoWithinTwoMinutes) {
  accept_key();
  struct Case {
    const char* what;
    std::string back_end_at;  // the user's turn as the back end stamps it
    size_t user_turns;        // left in the cache
  };
  const Case cases[] = {
      {"119.9 s later", "2025-03-01T10:21:59.900Z", 1},
      {"119.9 s later, other offset", "2025-03-01T11:21:59.9+01:00", 1},
      {"119.9 s earlier", "2025-03-01T10:18:00.100+00:00", 1},
      {"121 s later", "2025-03-01T10:22:01Z", 2},
      {"no time", "soon", 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "a" + std::to_string(n++);
    server.enqueue(Reply::json(200, json{{"turns",
                                          {reply_turn("u1", "user", " fly to Rome ", c.back_end_at),
                                           reply_turn("g1", "agent", "On it.", "2025-03-01T10:30:00Z")}}}
                                        .dump()));
    auto turns = agents::agent_send(app, id, "  fly to Rome\n");
    ASSERT_TRUE(turns) << turns.error();
    size_t users = 0;
    for (const auto& t : *turns) users += t.role == "user";
    EXPECT_EQ(users, c.user_turns);
    EXPECT_EQ(agents::load_turns(db, id).size(), c.user_turns + 1);
  }
  // The echo itself: a fresh id, the trimmed text, now in UTC.
  const auto kept = agents::load_turns(db, "a3");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].text, "fly to Rome");
  EXPECT_EQ(kept[0].at, "2025-03-01T10:20:00+00:00");
  EXPECT_EQ(kept[0].id.size(), 36u);
  EXPECT_EQ(app.taken_events().back(), "agent-turns-changed \"a4\"");
}

TEST_F(AgentsTurns, AFailedSendKeepsTheEcho) {
  accept_key();
  server.enqueue(Reply::json(500, "{}"));
  EXPECT_EQ(agents::agent_send(app, "a", "still here").error(), agents::kOurSide);
  ASSERT_EQ(agents::load_turns(db, "a").size(), 1u);
  EXPECT_EQ(agents::load_turns(db, "a")[0].text, "still here");
  EXPECT_TRUE(app.taken_events().empty());
  // An answer that is not a turn list.
  server.enqueue(Reply::json(200, R"({"turns":[{"id":"x","role":"agent","at":"t"}]})"));
  EXPECT_TRUE(agents::agent_send(app, "a", "again").error().starts_with("could not read the server's answer: "));
}

TEST_F(AgentsTurns, VideoFeedbackIsKeptAsAnInstructionEvenSignedOut) {
  backend::set_session_token(std::nullopt);
  struct Case {
    std::string message;
    std::optional<std::string> kept;
  };
  const std::string long_one = "Faster cuts " + std::string(1000, 'x');
  const Case cases[] = {
      {"  Change: the music, please  ", "On a cut Nimbo made: Change: the music, please"},
      {"Yes, export it", "On a cut Nimbo made: Yes, export it"},
      {long_one, "On a cut Nimbo made: " + long_one.substr(0, 240)},
      {"change: lower case", std::nullopt},
      {"Changes everywhere", std::nullopt},
      {"Captions", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const size_t before = storage::list_instructions(db, "video").size();
    EXPECT_EQ(agents::agent_send(app, "a", c.message).error(), "Sign in first.");
    auto all = storage::list_instructions(db, "video");
    ASSERT_EQ(all.size(), before + (c.kept ? 1 : 0));
    if (c.kept) {
      bool found = false;
      for (const auto& i : all) found |= i.text == *c.kept;
      EXPECT_TRUE(found);
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AgentsTurns, SealedRowsOpenByTheirRules) {
  struct Case {
    const char* what;
    json row;
    std::optional<std::string> expected;  // the turn's JSON, or none when left out
  };
  const std::string at = "2025-03-01T10:00:00Z";
  const Case cases[] = {
      {"number text, capital mark, text step, null card",
       row("1", "agent", at, {{"text", 5}, {"mark", "OK"}, {"step", "yes"}, {"card", nullptr}}),
       R"({"id":"1","role":"agent","text":"","at":"2025-03-01T10:00:00Z"})"},
      {"warn mark and a false ack", row("2", "agent", at, {{"text", "t"}, {"mark", "warn"}, {"ack", false}}),
       R"({"id":"2","role":"agent","text":"t","mark":"warn","ack":false,"at":"2025-03-01T10:00:00Z"})"},
      {"a chip without a value", row("3", "agent", at, {{"text", "t"}, {"chips", {{{"label", "Yes"}}}}}),
       R"({"id":"3","role":"agent","text":"t","at":"2025-03-01T10:00:00Z"})"},
      {"a whole chip, a card and a picture",
       row("4", "agent", at,
           {{"text", "t"}, {"chips", {{{"label", "Yes"}, {"value", "y"}}}}, {"card", {{"form_id", "f"}}},
            {"image", "p"}, {"step", true}}),
       R"({"id":"4","role":"agent","text":"t","chips":[{"label":"Yes","value":"y"}],"card":{"form_id":"f"},)"
       R"("image":"p","step":true,"at":"2025-03-01T10:00:00Z"})"},
      {"another key's blob", {{"id", "5"}, {"role", "agent"}, {"at", at}, {"blob", line::seal(line::Key{}, json{{"text", "x"}})}},
       std::nullopt},
      {"no blob", {{"id", "6"}, {"role", "agent"}, {"at", at}}, std::nullopt},
      {"a blob that is not an object", row("7", "agent", at, json::array({1})), std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = agents::open_turn_row(c.row, key);
    EXPECT_EQ(t ? std::optional(agents::to_json(*t).dump()) : std::nullopt, c.expected) << c.what;
  }
}

TEST_F(AgentsTurns, TheTurnListAsksForWhatIsNewerThanTheCache) {
  const std::string at = "2025-03-01T10:20:30+00:00";
  server.enqueue(Reply::json(200, json{{"turns", {row("t1", "agent", at, {{"text", "first"}}),
                                                  json{{"id", "bad"}, {"role", "agent"}, {"at", at}, {"blob", "nope"}}}}}
                                      .dump()));
  auto first = agents::agent_turns(app, "a");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v1/agents/a/turns");

  // Failures answer the cache as it stands.
  server.enqueue(Reply::json(500, "{}"));
  EXPECT_EQ(agents::agent_turns(app, "a").size(), 1u);
  EXPECT_EQ(server.requests()[1].target, "/v1/agents/a/turns?since=2025-03-01T10%3A20%3A30%2B00%3A00");
  server.enqueue(Reply::json(200, "not json"));
  EXPECT_EQ(agents::agent_turns(app, "a").size(), 1u);
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(agents::agent_turns(app, "a").size(), 1u);
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(AgentsTurns, TheCacheKeepsTheNewest400SortedByTime) {
  std::vector<agents::AgentTurn> many;
  for (int i = 0; i < 405; ++i) many.push_back(turn("t" + std::to_string(i), "agent", "x", fmt::format("2025-03-01T10:{:02}:{:02}Z", i / 60, i % 60)));
  // Out of order, with one id repeated: the later copy replaces it in place.
  std::reverse(many.begin(), many.end());
  many.push_back(turn("t404", "agent", "changed", "2025-03-01T10:06:44Z"));
  auto merged = agents::merge_turns(db, "a", many);
  EXPECT_EQ(merged.size(), 405u);
  const json kept = cache();
  ASSERT_EQ(kept.size(), 400u);
  EXPECT_EQ(kept.front()["id"], "t5");
  EXPECT_EQ(kept.back()["id"], "t404");
  EXPECT_EQ(kept.back()["text"], "changed");
}

TEST_F(AgentsTurns, MergesThatOverlapLoseNothing) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        agents::merge_turns(db, "a", {turn(fmt::format("t{}-{}", t, i), "agent", "x", fmt::format("2025-03-01T10:{:02}:{:02}Z", t, i))});
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(agents::load_turns(db, "a").size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(AgentsTurns, AnsweredFormsAreMarkedInTheCache) {
  auto with_card = [](std::string id, json card) {
    auto t = turn(std::move(id), "agent", "form", "2025-03-01T10:00:00Z");
    t.card = std::move(card);
    return t;
  };
  agents::save_turns(db, "a",
                     {with_card("1", {{"form_id", "f"}}), with_card("2", {{"form_id", "f"}, {"state", "open"}}),
                      with_card("3", {{"form_id", "g"}}), with_card("4", {{"form_id", 7}})});
  server.enqueue(Reply::json(403, R"({"error":"Not yours."})"));
  EXPECT_EQ(agents::form_submit(app, "a", "f", "yes").error(), "Not yours.");
  EXPECT_EQ(cache()[0]["card"], json({{"form_id", "f"}}));

  server.enqueue(Reply::json(200, "{}"));
  ASSERT_TRUE(agents::form_submit(app, "a", "f", "yes"));
  EXPECT_EQ(json::parse(server.requests().back().body), json({{"form_id", "f"}, {"value", "yes"}}));
  EXPECT_EQ(server.requests().back().target, "/v1/agents/a/form");
  const json kept = cache();
  EXPECT_EQ(kept[0]["card"]["state"], "submitted");
  EXPECT_EQ(kept[1]["card"]["state"], "submitted");
  EXPECT_FALSE(kept[2]["card"].contains("state"));
  EXPECT_FALSE(kept[3]["card"].contains("state"));
  EXPECT_EQ(app.taken_events(), std::vector<std::string>{"agent-turns-changed \"a\""});
}

TEST_F(AgentsTurns, LetteredChoicesSkipHiddenValues) {
  EXPECT_EQ(agents::lettered_choices({{"Book it", "book"}, {"Hidden", "__more"}, {"Wait", "wait"}, {"Short", "_"}}),
            (std::vector<std::string>{"A. Book it", "B. Wait", "C. Short"}));
}

TEST_F(AgentsTurns, TheEventsPullKeepsWhatOpensAndMovesTheCursor) {
  server.enqueue(Reply::json(200, R"({"events":[]})"));
  agents::pull_events_now(app);
  EXPECT_EQ(server.requests()[0].target, "/v1/agents/events");
  EXPECT_FALSE(db.get_string_setting("agent_events_since"));

  db.set_string_setting("agent_events_since", "2025-03-01T10:00:00+01:00");
  const json events = {{"events",
                        {{{"blob", line::seal(key, json{{"text", "Booked the Rome flight"}})}, {"at", "2025-03-01T11:00:00Z"}},
                         {{"blob", line::seal(line::Key{}, json{{"text", "not ours"}})}, {"at", "2025-03-01T11:01:00Z"}},
                         {{"blob", line::seal(key, json{{"kind", "receipt"}, {"total", 12}})}, {"at", "2025-03-01T11:02:00Z"}}}}};
  server.enqueue(Reply::json(200, events.dump()));
  agents::pull_events_now(app);
  EXPECT_EQ(server.requests()[1].target, "/v1/agents/events?since=2025-03-01T10%3A00%3A00%2B01%3A00");
  EXPECT_EQ(db.get_string_setting("agent_events_since"), "2025-03-01T11:02:00Z");
  auto found = storage::search_events(db, "Rome flight", 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].ts_utc, 1'740'826'800'000);
  EXPECT_EQ(storage::search_events(db, "receipt", 10).size(), 1u);
  EXPECT_TRUE(storage::search_events(db, "ours", 10).empty());

  // A row without its time: nothing is kept and the cursor stays.
  server.enqueue(Reply::json(200, R"({"events":[{"blob":"x"}]})"));
  agents::pull_events_now(app);
  EXPECT_EQ(db.get_string_setting("agent_events_since"), "2025-03-01T11:02:00Z");
}

}  // namespace
