// The meeting research over a real store and vector index, with a loopback
// server playing every model step and the web search, and the manual clock
// standing in for both the wall and the monotonic time.
#include "meetings/prep_research.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "core/db_lock.h"
#include "core/log.h"
#include "memory/memory_fixture.h"
#include "storage/loops/loops.h"
#include "storage/research/research.h"
#include "storage/sql.h"

namespace {

using json = nlohmann::json;
using memory_test::chat_reply;
using memory_test::kNow;
using testsupport::Reply;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;

std::string tool_calls(const std::vector<std::pair<std::string, json>>& calls) {
  json list = json::array();
  for (size_t i = 0; i < calls.size(); ++i)
    list.push_back({{"id", fmt::format("call{}", i)},
                    {"type", "function"},
                    {"function", {{"name", calls[i].first}, {"arguments", calls[i].second.dump()}}}});
  return json{{"choices", json::array({json{{"message", {{"content", nullptr}, {"tool_calls", list}}}}})}}.dump();
}

json open_list(int n) {
  json out = json::array();
  for (int i = 0; i < n; ++i) out.push_back({{"id", fmt::format("q{}", i + 1)}, {"question", "who"}, {"look", {"web"}}});
  return out;
}

const json kResearch = {
    {"people", {{{"name", "Dana Whitfield"}, {"email", "Dana@Acme.Example"}, {"role", "Founder"}, {"company", "Acme"},
                 {"source", "memory: Mail, 2 Mar"}}}},
    {"company", {{"name", "Acme"}, {"what_it_does", "Live web data for agents"}, {"notable", {"Raised a seed"}},
                 {"sources", {"https://acme.example", "memory: Mail"}}}},
    {"purpose", {{"why", "Intro call"}, {"who_asked", "Dana"}, {"sources", {"http://news.example/acme"}}}},
    {"unknowns", {"Their pricing"}},
    {"looked_up", {"web: Acme"}}};

class PrepResearch : public memory_test::MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    setenv("VELLORY_LOG_CONTENT", "1", 1);  // the log lines below name the meeting
    prep_research::set_tool_hooks(
        {.specs = memory_tools::tool_specs,
         .run = [this](const storage::Storage& s, const vector_store::VectorStore& v, std::string_view name,
                       const json& args, int64_t now) {
           if (on_shared_tool) on_shared_tool();
           return memory_tools::run_tool(s, v, name, args, now, memory_tools::Caller::Research);
         }});
    loop.id = "m1";
    loop.description = "Intro with Acme";
    loop.deadline_ts = kNow + 2 * kHour;
    loop.deadline_label = "today 13:00";
    loop.kind = "meeting";
    loop.status = "open";
  }
  void TearDown() override {
    prep_research::set_tool_hooks({});
    unsetenv("VELLORY_LOG_CONTENT");
    MemoryTest::TearDown();
  }

  void model(const std::string& purpose, const std::string& content) {
    server.enqueue_for(purpose, Reply::json(200, chat_reply(content)));
  }
  // One search pass: a round of tool calls, then the researcher's notes.
  void pass(const std::vector<std::pair<std::string, json>>& calls, const std::string& notes) {
    server.enqueue_for("prep_research", Reply::json(200, tool_calls(calls)));
    model("prep_research", notes);
  }
  void review(const json& reply) { model("prep_research_review", reply.dump()); }

  // The user texts sent for one purpose, in order.
  std::vector<std::string> user_texts(const std::string& purpose) {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.header("x-nimbo-purpose") == purpose) out.push_back(json::parse(r.body)["messages"][1]["content"]);
    return out;
  }
  std::optional<storage::PersonResearch> row() { return storage::person_research(store, "meeting3:m1"); }
  void save(const std::string& key, const json& research, int64_t at) {
    storage::save_person_research(store, key, "", std::nullopt, research.dump(), {}, at);
  }
  std::optional<prep_research::MeetingResearch> research() {
    return prep_research::research_meeting(store, vectors, loop, kNow);
  }

  storage::Task loop;
  std::function<void()> on_shared_tool;
  vlog::Capture logs;
};

// ---- Rendering and the small text rules ----

TEST(PrepResearchRender, WritesEachSectionFromWhatHasTheRightShape) {
  EXPECT_EQ(prep_research::render(kResearch).text,
            "WHO:\n- Dana Whitfield, Founder at Acme <dana@acme.example> [source: memory: Mail, 2 Mar]\n"
            "\nTHEIR COMPANY: Acme: Live web data for agents\n- Raised a seed\n[sources: https://acme.example, "
            "memory: Mail]\n"
            "\nWHY THIS MEETING: Intro call\nWho asked: Dana\nWhat they want: unknown\n[sources: "
            "http://news.example/acme]\n"
            "\nSTILL UNKNOWN AFTER SEARCHING:\n- Their pricing\n");

  struct Case {
    const char* what;
    json research;
    std::string text;
    std::vector<prep_research::Person> people;
  } cases[] = {
      {"unknown or blank names",
       {{"people", {{{"name", "UNKNOWN"}}, {{"name", "   "}}, {{"role", "CEO"}}, "Dana"}}},
       "",
       {}},
      {"an e-mail without @",
       {{"people", {{{"name", " Lee "}, {"email", "lee at acme"}, {"role", ""}, {"company", 3}}}}},
       "WHO:\n- Lee [source: ]\n",
       {{"Lee", std::nullopt}}},
      {"a company named unknown",
       {{"company", {{"name", "Unknown"}, {"notable", {"x"}}, {"sources", {"https://a.example"}}}}},
       "",
       {}},
      {"a purpose without sources",
       {{"purpose", {{"why", "Renewal"}, {"who_asked", "unknown"}}}},
       "\nWHY THIS MEETING: Renewal\nWho asked: unknown\nWhat they want: unknown\n[sources: ]\n",
       {}},
      {"history without what or where",
       {{"history", {{{"when", "May"}, {"where", "Zoom"}}, {{"when", "June"}, {"what", "Demo"}}}}},
       "\nHISTORY WITH THE USER:\n- June on : Demo [source: ]\n",
       {}},
      {"relevance and unknowns",
       {{"relevant_to_user", {{{"point", "Search"}, {"why", "they sell it"}}, {{"why", "no point"}}}},
        {"unknowns", {"Budget", 4}}},
       "\nWHAT OF THE USER'S WORK MATTERS HERE, AND WHY:\n- Search (why: they sell it) [source: ]\n"
       "\nSTILL UNKNOWN AFTER SEARCHING:\n- Budget\n",
       {}},
      {"no usable member", {{"people", "Dana"}, {"company", {1, 2}}, {"history", {{"what", "x"}}}}, "", {}},
      {"not an object", json::array({1, 2}), "", {}},
  };
  for (const auto& c : cases) {
    auto r = prep_research::render(c.research);
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.people, c.people) << c.what;
  }
  EXPECT_EQ(prep_research::render(kResearch).people,
            (std::vector<prep_research::Person>{{"Dana Whitfield", "dana@acme.example"}}));
  EXPECT_EQ(prep_research::render(json{{"unknowns", {"Budget", 4, "Team"}}}).unknowns,
            (std::vector<std::string>{"Budget", "Team"}));
}

TEST(PrepResearchText, KnownTextTailAndDate) {
  const json o = {{"a", {{"b", "  Acme "}, {"u", " unKnown "}, {"s", "  "}, {"n", 4}}}};
  EXPECT_EQ(prep_research::known_text(o, "/a/b"), "Acme");
  for (const char* p : {"/a/u", "/a/s", "/a/n", "/a/missing", "/a/b/c", "/x"})
    EXPECT_EQ(prep_research::known_text(o, p), std::nullopt) << p;

  EXPECT_EQ(prep_research::tail_chars("abc", 3), "abc");
  EXPECT_EQ(prep_research::tail_chars("héllo wörld", 4), "örld");
  EXPECT_EQ(prep_research::tail_chars("日本語", 0), "");

  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(prep_research::date_label(1'734'350'400'000), "16 Dec");  // 16 Dec 2024, 12:00 UTC
  setenv("TZ", "Pacific/Auckland", 1);
  tzset();
  EXPECT_EQ(prep_research::date_label(1'734'350'400'000), "17 Dec");  // local, not UTC
  setenv("TZ", "UTC", 1);
  tzset();
}

// ---- The tools and the lookup log ----

TEST_F(PrepResearch, OffersEightSharedToolsThenItsOwnTwo) {
  auto tools = prep_research::research_tools();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["function"]["name"]);
  // The eight by name, in the catalogue's own order, as the catalogue has them.
  const std::set<std::string> shared = {"mail",          "calendar",      "contacts",        "open_loops",
                                        "search_memory", "lookup_person", "recent_activity", "related_memories"};
  std::vector<json> expected;
  for (const auto& spec : memory_tools::tool_specs())
    if (shared.contains(spec["function"]["name"].get<std::string>())) expected.push_back(spec);
  ASSERT_EQ(expected.size(), 8u);
  ASSERT_EQ(tools.size(), 10u);
  EXPECT_EQ(std::vector<json>(tools.begin(), tools.begin() + 8), expected);
  EXPECT_EQ(names[8], "read_thread");
  EXPECT_EQ(names[9], "search_web");
  EXPECT_EQ(tools[8]["function"]["parameters"]["required"], json::array({"title"}));
  const std::string query_help = tools[9]["function"]["parameters"]["properties"]["query"]["description"];
  EXPECT_EQ(query_help.size(), 71u);
  EXPECT_TRUE(query_help.starts_with("What to find, e.g. '"));

  // Without the shared tools (start-up has not wired them) only the two remain.
  prep_research::set_tool_hooks({});
  EXPECT_EQ(prep_research::research_tools().size(), 2u);
}

TEST_F(PrepResearch, LookupsAreNumberedAcrossCallsAndClippedInTheLog) {
  {
    auto g = db_lock::lock(store.db());
    ASSERT_TRUE(storage::sql::exec(g.conn(),
                                   "INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                                   "last_message_at) VALUES ('c1', 'Mail', 'k1', 'Quarterly planning with Acme', 1, 1, "
                                   "1741000000000);"
                                   "INSERT INTO messages (conversation_id, direction, sender, text, text_hash, ts_utc) "
                                   "VALUES ('c1', 'incoming', 'Dana', 'Can we talk Tuesday?', 'h1', 1740990000000),"
                                   "('c1', 'outgoing', NULL, 'Yes', 'h2', 1740995000000);"));
  }
  event("Agenda: pricing", kNow - kHour, "Chromium", "Quarterly planning with Acme - Docs");

  storage::Task unnamed = loop;
  unnamed.description = "Meeting:Meeting: Quarterly planning";
  prep_research::LookupLog log;
  prep_research::LookupContext ctx{store, vectors, unnamed, kNow, log};
  const std::string thread = prep_research::run_lookup(ctx, "read_thread", json::object());
  EXPECT_EQ(thread,
            "[3 Mar] the user (outgoing) in \"Quarterly planning with Acme\": Yes\n"
            "[3 Mar] Dana (incoming) in \"Quarterly planning with Acme\": Can we talk Tuesday?\n"
            "[3 Mar] on screen, \"Quarterly planning with Acme - Docs\":\nAgenda: pricing\n");
  EXPECT_EQ(prep_research::run_lookup(ctx, "read_thread", {{"title", "Board offsite notes"}}),
            "Nothing with that title in memory.");
  EXPECT_EQ(prep_research::run_lookup(ctx, "search_web", {{"query", "   "}}), "Give a query.");
  // Other names go to the shared tools, whose own sentence is the result.
  const std::string other = prep_research::run_lookup(ctx, "no_such_tool", json::object());
  EXPECT_FALSE(other.empty());

  // The researcher gets a long result whole; the log keeps 6,000 characters.
  prep_research::set_tool_hooks({.specs = {}, .run = [](auto&&...) { return std::string(7000, 'x'); }});
  EXPECT_EQ(prep_research::run_lookup(ctx, "search_memory", {{"query", "acme"}}).size(), 7000u);

  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "### [1] read_thread {}\n" + thread);
  EXPECT_EQ(log[1], "### [2] read_thread {\"title\":\"Board offsite notes\"}\nNothing with that title in memory.");
  EXPECT_EQ(log[2], "### [3] search_web {\"query\":\"   \"}\nGive a query.");
  EXPECT_EQ(log[3], "### [4] no_such_tool {}\n" + other);
  EXPECT_EQ(log[4], "### [5] search_memory {\"query\":\"acme\"}\n" + std::string(6000, 'x'));
}

TEST_F(PrepResearch, WebLookupsReportTheAnswerAndItsSourcesOrTheFailure) {
  prep_research::LookupLog log;
  prep_research::LookupContext ctx{store, vectors, loop, kNow, log};
  const json answer = {
      {"output",
       {{{"content",
          {{{"text", "  Acme sells live web data.  "},
            {"annotations", {{{"type", "url_citation"}, {"url", "https://acme.example/"}, {"title", "Acme"}}}}}}}}}}};
  server.enqueue_for("meeting_research", Reply::json(200, answer.dump()));
  server.enqueue_for("meeting_research", Reply::json(500, R"({"error":{"message":"down"}})"));
  EXPECT_EQ(prep_research::run_lookup(ctx, "search_web", {{"query", " Acme founder "}}),
            "Acme sells live web data.\n\nSources:\n- Acme: https://acme.example/");
  const std::string failed = prep_research::run_lookup(ctx, "search_web", {{"query", "Acme"}});
  EXPECT_TRUE(failed.starts_with("The web search failed: ")) << failed;
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[0].body)["input"], "Acme founder");
  EXPECT_EQ(log.size(), 2u);
}

// ---- Whether stored research is current ----

TEST_F(PrepResearch, StoredResearchIsCurrentByAgeAndByWhatWasCapturedSince) {
  const json named = kResearch;
  const json nameless = {{"people", {{{"name", "Al"}}, {{"name", "Unknown"}}}}, {"company", {{"name", "  "}}}};
  event("Dana Whitfield sent the deck", kNow - 30 * kMin);
  event("Al said hi", kNow - 30 * kMin);
  struct Case {
    const char* what;
    json research;
    int64_t age;
    bool current;
  } cases[] = {
      {"90 minutes, a name captured since", named, 90 * kMin, true},
      {"5 hours, a name captured since", named, 5 * kHour, false},
      {"5 hours, nothing captured since", json{{"people", {{{"name", "Priya Raman"}}}}, {"company", {{"name", "Zed"}}}},
       5 * kHour, true},
      {"5 hours, no name long enough to check", nameless, 5 * kHour, true},
      {"just under 72 hours, nothing captured", json{{"people", json::array()}}, 72 * kHour - 1, true},
      {"72 hours", json{{"people", json::array()}}, 72 * kHour, false},
      {"researched in the future", named, -kHour, true},
  };
  for (const auto& c : cases) {
    save("meeting3:m1", c.research, kNow - c.age);
    auto got = prep_research::stored_research(store, loop, kNow);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->current, c.current) << c.what;
    EXPECT_EQ(got->researched_at, kNow - c.age) << c.what;
    EXPECT_EQ(got->research, c.research) << c.what;
  }
  storage::save_person_research(store, "meeting3:m1", "", std::nullopt, "not json", {}, kNow);
  EXPECT_FALSE(prep_research::stored_research(store, loop, kNow));
  loop.id = "m2";
  EXPECT_FALSE(prep_research::stored_research(store, loop, kNow));
}

TEST_F(PrepResearch, CurrentResearchIsReturnedWithoutAModel) {
  save("meeting3:m1", kResearch, kNow - kHour);
  auto got = research();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, prep_research::render(kResearch).text);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(logs.text(), "");
}

// ---- One research through the model steps ----

TEST_F(PrepResearch, PlanNotJsonOpenCountsThreeThenThreeAndAFencedFinal) {
  model("prep_research_plan", "First find out who Dana is.");
  pass({{"search_web", {{"query", " "}}}}, "notes one");
  review({{"known", "Dana runs Acme [memory]"}, {"keep", json::array()}, {"open", open_list(3)}, {"done", false}});
  pass({{"read_thread", {{"title", "Nothing like it"}}}}, "notes two");
  review({{"keep", {2, 1, 9}}, {"open", open_list(3)}});
  model("prep_research_final", "```json\n" + kResearch.dump() + "\n```");

  auto got = research();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->people, (std::vector<prep_research::Person>{{"Dana Whitfield", "dana@acme.example"}}));
  EXPECT_EQ(server.unscripted_purposes(), std::vector<std::string>{});

  const std::string block = "MEETING: Intro with Acme\nWHEN: today 13:00\n";
  EXPECT_EQ(user_texts("prep_research_plan"), std::vector<std::string>{block});
  auto passes = user_texts("prep_research");
  ASSERT_EQ(passes.size(), 4u);  // two rounds per pass
  EXPECT_EQ(passes[0], block + "\n\nTHE SEARCHES TO CARRY OUT (from the plan):\nFirst find out who Dana is.");
  EXPECT_EQ(passes[2], block + "\n\nTHE SEARCHES TO CARRY OUT (from the plan):\n" + open_list(3).dump());
  auto reviews = user_texts("prep_research_review");
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_EQ(reviews[0], block +
                            "\n\nYOUR PLAN:\nFirst find out who Dana is.\n\nKNOWN SO FAR (from your earlier "
                            "reviews):\n(nothing yet)\n\nNEW EVIDENCE (lookups [1] to [1]):\n### [1] search_web "
                            "{\"query\":\" \"}\nGive a query.");
  EXPECT_NE(reviews[1].find("KNOWN SO FAR (from your earlier reviews):\nDana runs Acme [memory]\n\nNEW EVIDENCE "
                            "(lookups [2] to [2]):\n### [2] read_thread"),
            std::string::npos);
  // Review two kept lookup 2 only (1 was not new to it, 9 never existed).
  auto final_text = user_texts("prep_research_final").at(0);
  EXPECT_NE(final_text.find("EVIDENCE (1 of 2 lookups: the ones the reviews kept, and any not yet reviewed):\n### [2] "
                            "read_thread"),
            std::string::npos);
  EXPECT_EQ(final_text.find("### [1]"), std::string::npos);
  EXPECT_NE(final_text.find("KNOWN (from the reviews):\nDana runs Acme [memory]\n"), std::string::npos);
  EXPECT_NE(final_text.find("THE RESEARCHER'S NOTES:\nnotes one\n\nnotes two"), std::string::npos);

  const std::string out = logs.text();
  EXPECT_NE(out.find("[prep-research] Intro with Acme pass 1: 1 lookups so far, 3 question(s) still open"),
            std::string::npos);
  EXPECT_NE(out.find("[prep-research] Intro with Acme pass 2: 2 lookups so far, 3 question(s) still open"),
            std::string::npos);
  EXPECT_NE(out.find("[prep-research] Intro with Acme in 0 s: plan of 0 question(s), 2 search pass(es), 1 people "
                     "(Dana Whitfield), 2 lookups, 1 unknowns"),
            std::string::npos)
      << out;

  auto stored = row();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->summary, kResearch.dump());
  EXPECT_EQ(stored->researched_at, kNow);
  EXPECT_EQ(stored->sources, (std::vector<storage::ResearchSource>{{"https://acme.example", "https://acme.example"},
                                                                   {"http://news.example/acme",
                                                                    "http://news.example/acme"}}));
}

TEST_F(PrepResearch, AReviewWithoutKeepSendsEveryLookupToTheWriter) {
  model("prep_research_plan", json{{"questions", open_list(2)}}.dump());
  pass({{"search_web", {{"query", ""}}}}, "one");
  review({{"open", open_list(2)}});  // no keep: everything is kept from now on
  pass({{"search_web", {{"query", ""}}}}, "two");
  review({{"keep", {2}}, {"open", open_list(1)}});
  pass({{"search_web", {{"query", ""}}}}, "three");
  review({{"keep", {3}}, {"open", open_list(1)}});
  model("prep_research_final", kResearch.dump());

  ASSERT_TRUE(research());
  auto final_text = user_texts("prep_research_final").at(0);
  EXPECT_NE(final_text.find("EVIDENCE (3 of 3 lookups"), std::string::npos);
  for (const char* n : {"### [1]", "### [2]", "### [3]"}) EXPECT_NE(final_text.find(n), std::string::npos) << n;
  EXPECT_NE(logs.text().find("plan of 2 question(s), 3 search pass(es)"), std::string::npos);
}

TEST_F(PrepResearch, DoneAfterThePassOneSendsOnlyTheKeptLookups) {
  model("prep_research_plan", json{{"questions", open_list(1)}}.dump());
  pass({{"search_web", {{"query", ""}}}, {"search_web", {{"query", " "}}}}, "one");
  review({{"keep", {2}}, {"open", open_list(1)}, {"done", true}});
  model("prep_research_final", kResearch.dump());

  ASSERT_TRUE(research());
  EXPECT_EQ(user_texts("prep_research").size(), 2u);
  auto final_text = user_texts("prep_research_final").at(0);
  EXPECT_NE(final_text.find("EVIDENCE (1 of 2 lookups"), std::string::npos) << final_text;
  EXPECT_NE(final_text.find("### [2] search_web"), std::string::npos);
  EXPECT_EQ(final_text.find("### [1]"), std::string::npos);
}

TEST_F(PrepResearch, TheFourthPassIsNotReviewedAndReachesTheWriter) {
  model("prep_research_plan", json{{"questions", open_list(3)}}.dump());
  for (int p = 1; p <= 4; ++p) {
    pass({{"search_web", {{"query", ""}}}}, fmt::format("notes {}", p));
    if (p < 4) review({{"keep", p == 1 ? json{1} : json::array()}, {"open", open_list(4 - p)}});
  }
  model("prep_research_final", kResearch.dump());

  ASSERT_TRUE(research());
  EXPECT_EQ(user_texts("prep_research_review").size(), 3u);
  auto final_text = user_texts("prep_research_final").at(0);
  EXPECT_NE(final_text.find("EVIDENCE (2 of 4 lookups"), std::string::npos) << final_text;
  for (const char* n : {"### [1]", "### [4]"}) EXPECT_NE(final_text.find(n), std::string::npos) << n;
  for (const char* n : {"### [2]", "### [3]"}) EXPECT_EQ(final_text.find(n), std::string::npos) << n;
  EXPECT_NE(logs.text().find("4 search pass(es)"), std::string::npos);
}

TEST_F(PrepResearch, NoPassOrReviewStartsAfter299Seconds) {
  struct Case {
    const char* loop_id;
    int64_t seconds_in_pass;
    size_t reviews;
  } cases[] = {{"m299", 299, 1}, {"m300", 300, 0}};
  for (const auto& c : cases) {
    // The shared tool's call takes that long on the monotonic clock.
    on_shared_tool = [&] { clock.advance_ns(c.seconds_in_pass * 1'000'000'000); };
    loop.id = c.loop_id;
    const size_t reviews_before = user_texts("prep_research_review").size();
    model("prep_research_plan", "{}");
    pass({{"open_loops", json::object()}}, "one");
    if (c.reviews) review({{"open", json::array()}});
    model("prep_research_final", kResearch.dump());
    ASSERT_TRUE(research());
    EXPECT_EQ(user_texts("prep_research_review").size() - reviews_before, c.reviews) << c.seconds_in_pass;
    EXPECT_NE(logs.text().find(fmt::format("in {} s: plan of 0 question(s), 1 search pass(es)", c.seconds_in_pass)),
              std::string::npos)
        << logs.text();
    EXPECT_EQ(server.unscripted_purposes(), std::vector<std::string>{});
  }
}

TEST_F(PrepResearch, FailedStepsAreLoggedAndTheResearchGoesOnOrStops) {
  const auto down = [] { return Reply::json(500, R"({"error":{"message":"down"}})"); };
  model("prep_research_plan", "{}");
  server.enqueue_for("prep_research", Reply::json(200, tool_calls({{"search_web", {{"query", " "}}}})));
  server.enqueue_for("prep_research", down());
  server.enqueue_for("prep_research_review", down());
  server.enqueue_for("prep_research_final", down());

  EXPECT_FALSE(research());
  const std::string out = logs.text();
  EXPECT_NE(out.find("[prep-research] Intro with Acme: search pass 1 failed: "), std::string::npos) << out;
  EXPECT_EQ(out.find("pass 1: "), std::string::npos) << out;  // a failed review prints nothing
  EXPECT_NE(out.find("[prep-research] Intro with Acme: the final pass failed: "), std::string::npos) << out;
  // The failed pass's lookup still reached the review, and, unreviewed, the writer.
  EXPECT_NE(user_texts("prep_research_review").at(0).find("(lookups [1] to [1]):\n### [1] search_web"),
            std::string::npos);
  const std::string final_text = user_texts("prep_research_final").at(0);
  EXPECT_NE(final_text.find("EVIDENCE (1 of 1 lookups"), std::string::npos);
  EXPECT_TRUE(final_text.ends_with("THE RESEARCHER'S NOTES:\n")) << final_text;
  EXPECT_FALSE(row());
}

TEST_F(PrepResearch, AFinalThatIsNotJsonKeepsTheOldRowAndOldNotesAreShown) {
  save("meeting3:m1", kResearch, kNow - 80 * kHour);
  model("prep_research_plan", "{}");
  pass({}, "nothing found");
  review(json{{"open", json::array()}});
  model("prep_research_final", "I could not find anything about them.");

  EXPECT_FALSE(research());
  EXPECT_NE(logs.text().find("[prep-research] Intro with Acme: the answer was not JSON"), std::string::npos);
  auto stored = row();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->summary, kResearch.dump());
  EXPECT_EQ(stored->researched_at, kNow - 80 * kHour);
  const std::string plan = user_texts("prep_research_plan").at(0);
  EXPECT_NE(plan.find("\nNIMBO'S EARLIER NOTES (28 Feb), written by Nimbo for an earlier meeting; not evidence, and "
                      "possibly wrong or out of date):\nWHO:\n- Dana Whitfield"),
            std::string::npos)
      << plan;
}

TEST_F(PrepResearch, WithoutReadableResearchAnotherMeetingsNotesAreUsed) {
  storage::save_person_research(store, "meeting3:m1", "", std::nullopt, "not json", {}, kNow - kHour);
  save("meeting3:old", kResearch, kNow - 10 * 24 * kHour);
  save("meeting3:unrelated", json{{"people", {{{"name", "Priya Raman"}}}}}, kNow - 2 * 24 * kHour);
  save("name:dana", kResearch, kNow);  // not a meeting's research
  loop.description = "Call";
  loop.contact = "dana whitfield";
  loop.source_snippet = "  Booked via the site  ";
  {
    // An open loop of the user's own, for the block about the user.
    auto g = db_lock::lock(store.db());
    ASSERT_TRUE(storage::sql::exec(g.conn(),
                                   "INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, "
                                   "created_at, updated_at) VALUES ('t1', 'Ship the pricing page', 'Slack', '', "
                                   "'high', 1, 1)"));
  }
  server.enqueue_for("prep_research_plan", Reply::json(500, R"({"error":{"message":"busy"}})"));
  unsetenv("VELLORY_LOG_CONTENT");  // the meeting's title stays out of the log

  EXPECT_FALSE(research());
  const std::string plan = user_texts("prep_research_plan").at(0);
  EXPECT_TRUE(plan.starts_with("MEETING: Call\nWHEN: today 13:00\nNAMED ON THE BOOKING: dana whitfield\n\nTHE "
                               "BOOKING OR MESSAGE IT CAME FROM:\n  Booked via the site  \n"))
      << plan;
  const size_t about = plan.find("\nABOUT THE USER (for step 3 only; never a reason to bring their work up):\n");
  const size_t notes = plan.find("\nNIMBO'S EARLIER NOTES (21 Feb)");
  ASSERT_NE(about, std::string::npos) << plan;
  ASSERT_NE(notes, std::string::npos) << plan;
  EXPECT_LT(about, notes);
  EXPECT_NE(plan.find("Ship the pricing page", about), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Priya"), std::string::npos);
  EXPECT_NE(logs.text().find("[prep-research] <4 bytes withheld>: the plan failed: "), std::string::npos)
      << logs.text();
  EXPECT_EQ(row()->summary, "not json");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(PrepResearch, TheUserIsNotStoredAmongThePeople) {
  json found = kResearch;
  found["people"] = json::array({{{"name", " SAM RIVERA "}}, {{"name", "sam"}}, {{"name", "Samantha Cole"}},
                                 {{"role", "intern"}}, {{"name", "Dana Whitfield"}}});
  struct Case {
    std::optional<std::string> user_name;
    std::vector<std::string> kept;
  } cases[] = {
      // A fresh store has no user_name; each case then sets one.
      {std::nullopt, {" SAM RIVERA ", "sam", "Samantha Cole", "", "Dana Whitfield"}},
      {"   ", {" SAM RIVERA ", "sam", "Samantha Cole", "", "Dana Whitfield"}},
      {"Sam Rivera", {"Samantha Cole", "", "Dana Whitfield"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.user_name) store.set_string_setting("user_name", *c.user_name);
    loop.id = fmt::format("u{}", ++n);
    model("prep_research_plan", "{}");
    pass({}, "done");
    review({{"open", json::array()}});
    model("prep_research_final", found.dump());
    ASSERT_TRUE(research());
    auto stored = storage::person_research(store, "meeting3:" + loop.id);
    ASSERT_TRUE(stored);
    std::vector<std::string> kept;
    const json summary = json::parse(stored->summary);
    for (const auto& p : summary["people"]) kept.push_back(p.value("name", ""));
    EXPECT_EQ(kept, c.kept) << c.user_name.value_or("(unset)");
  }
}

}  // namespace
