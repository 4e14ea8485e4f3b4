// In-call answers against a loopback model and back end: the streamed
// reply becomes a card only at its first line break, stops at a web or
// no-card label and when the call ends, is updated about every 120 ms; web
// answers come from the Responses call; the page search is cached.
#include <gtest/gtest.h>

#include <mutex>

#include <fmt/format.h>

#include "app/headless_shell.h"
#include "core/clock.h"
#include "core/log.h"
#include "meetings/assist.h"
#include "meetings/meeting_audio.h"
#include "models/backend.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace {

using nlohmann::json;
using testsupport::Reply;
using namespace std::chrono_literals;

std::string sse(const std::string& content) {
  return "data: " + json{{"choices", json::array({json{{"delta", json{{"content", content}}}}})}}.dump() + "\n\n";
}

class AssistStream : public ::testing::Test {
 protected:
  AssistStream() {
    testsupport::point_models_at(server);
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
    audio = std::make_shared<meeting_audio::MeetingAudio>();
    app.registry().manage(audio);
    for (const char* e : {"helper-card", "helper-card-update"})
      app.listen(e, [this, name = std::string(e)](const json& payload) {
        std::lock_guard lock(mu);
        events.emplace_back(name, payload);
        if (on_event) on_event(name);
      });
    meeting_assist::clear_queue();
    meeting_helper::live().quiet = false;
  }
  ~AssistStream() override {
    unsetenv("OPENAI_API_KEY");
    meeting_assist::clear_queue();
    meeting_assist::clear_web_cache_for_tests();
    testsupport::restore_models();
  }

  meeting_assist::StreamLink link(meeting_assist::AnswerKind kind = meeting_assist::AnswerKind::turn()) {
    meeting_assist::StreamLink l;
    l.generation = meeting_assist::GENERATION.load();
    l.started_ns = vclock::get().mono_ns();
    l.app = &app;
    l.card_id = "card-1";
    l.kind = kind;
    l.last_update_ns = l.started_ns - 1'000'000'000;
    return l;
  }
  Result<std::string> stream(meeting_assist::StreamLink& l) {
    return meeting_assist::stream_answer(server.base_url() + "/v1/chat/completions", "key", "meeting_assist", "m",
                                         json{{"model", "m"}}, l);
  }
  std::vector<std::pair<std::string, json>> named(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, json>> out;
    for (auto& e : events)
      if (e.first == name) out.push_back(e);
    return out;
  }

  testsupport::LoopbackServer server;
  testsupport::TempHome home;
  storage_test::TempDir dir;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  std::shared_ptr<meeting_audio::MeetingAudio> audio;
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  std::function<void(const std::string&)> on_event;
};

TEST_F(AssistStream, NoCardUntilTheFirstLineBreakThenTheCardGrows) {
  auto r = Reply::stream(200);
  for (const char* p : {"ANSW", "ER: It", " ships", "\n"}) r.piece(sse(p), 5ms);
  // A character whose bytes arrive in two chunks reaches the reply whole.
  const std::string tail = sse("- caf\xc3\xa9 opens at nine");
  const size_t split = tail.find('\xc3') + 1;
  r.piece(tail.substr(0, split), 5ms).piece(tail.substr(split), 5ms);
  r.piece("data: {\"usage\":{\"prompt_tokens\":200,\"prompt_tokens_details\":{\"cached_tokens\":50},"
          "\"completion_tokens\":9},\"model\":\"m-2\"}\n\ndata: [DONE]\n\n");
  server.enqueue(r);
  auto l = link();
  vlog::Capture log;
  auto reply = stream(l);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "ANSWER: It ships\n- café opens at nine");
  auto cards = named("helper-card");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].second["body"], "It ships\n");
  EXPECT_EQ(cards[0].second["streaming"], true);
  EXPECT_EQ(cards[0].second["label"], "Live answer");
  EXPECT_EQ(l.body, "It ships\n- café opens at nine");
  EXPECT_NE(log.text().find("[cache] meeting_assist (m-2): 200 in, 50 cached (25%), 9 out"), std::string::npos);
  EXPECT_NE(log.text().find("assist: first words in "), std::string::npos);
  auto req = server.requests().at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer key");
  EXPECT_EQ(req.header("x-nimbo-purpose"), "meeting_assist");
}

TEST_F(AssistStream, WebAndNoCardLabelsStopReadingAtTheFirstLine) {
  for (const char* first : {"WEB: atlas price\n", "REMARK\n"}) {
    server.enqueue(Reply::stream(200).piece(sse(first)).piece(sse("more that is never read"), 300ms));
    auto l = link();
    auto reply = stream(l);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, first);
    ASSERT_TRUE(l.verdict);
    EXPECT_TRUE(l.body.empty());
  }
  EXPECT_TRUE(named("helper-card").empty());
}

TEST_F(AssistStream, AFailedStatusIsAnError) {
  server.enqueue(Reply::json(401, R"({"error":{"message":"bad key"}})"));
  auto l = link();
  auto reply = stream(l);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "HTTP 401 Unauthorized");
}

TEST_F(AssistStream, UpdatesAreHeldToAbout120Milliseconds) {
  auto r = Reply::stream(200);
  r.piece(sse("ANSWER\nStart"));
  for (int i = 0; i < 40; ++i) r.piece(sse(" w"), 20ms);
  server.enqueue(r);
  auto l = link();
  ASSERT_TRUE(stream(l));
  const size_t updates = named("helper-card-update").size();
  // 40 pieces over about 800 ms: one update per 120 ms, not one per piece.
  EXPECT_GE(updates, 2u);
  EXPECT_LE(updates, 10u);
}

TEST_F(AssistStream, AGenerationChangeStopsReading) {
  auto r = Reply::stream(200);
  r.piece(sse("ANSWER\nFirst words")).piece(sse(" next"), 50ms).piece(sse(" never"), 50ms);
  server.enqueue(r);
  on_event = [](const std::string& name) {
    if (name == "helper-card") meeting_assist::GENERATION += 1;
  };
  auto l = link();
  auto reply = stream(l);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "ANSWER\nFirst words next");
}

// A whole answer: the engine's typed question through the streamed reply
// to the final card, stored under the open note.
TEST_F(AssistStream, ATypedAnswerIsShownFinishedAndStored) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  auto id = storage::start_meeting_note(*db, "Google Meet", std::nullopt);
  ASSERT_TRUE(id);
  audio->set_note_id(*id);
  server.route("/v1/chat/completions", std::nullopt,
               Reply::stream(200).piece(sse("ANSWER\nLaunch Friday (from memory)\n- set in March\nSay: Friday.")));
  meeting_assist::answer(app, meeting_assist::GENERATION.load(), "when is the launch?", {},
                         meeting_assist::AnswerKind::typed(), std::nullopt, nullptr);
  auto cards = named("helper-card");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].second["label"], "You asked");
  auto updates = named("helper-card-update");
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().second["streaming"], false);
  EXPECT_EQ(updates.back().second["title"], "Launch Friday");
  EXPECT_EQ(updates.back().second["sources"], json::array({"from memory"}));
  auto history = storage::helper_history(*db, 5);
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].cards.size(), 1u);
  EXPECT_EQ(history[0].cards[0].label, "You asked");

  auto body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["reasoning_effort"], "none");
  EXPECT_EQ(body["stream_options"], (json{{"include_usage", true}}));
  const std::string user = body["messages"][1]["content"];
  EXPECT_NE(user.find("THEIR TURN: when is the launch?\n"), std::string::npos);
  EXPECT_NE(user.find("MEMORY:\n(nothing relevant)\n"), std::string::npos);
  EXPECT_NE(user.find("THEIR TURN above is not from the call"), std::string::npos);
  EXPECT_NE(std::string(body["messages"][0]["content"]).find("SUGGESTIONS ARE ON"), std::string::npos);
}

TEST_F(AssistStream, ANoCardLabelForAHeardTurnIsLoggedAndShowsNothing) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  server.route("/v1/chat/completions", std::nullopt, Reply::stream(200).piece(sse("REMARK\n")));
  vlog::Capture log;
  meeting_assist::answer(app, meeting_assist::GENERATION.load(), "nice weather today", {},
                         meeting_assist::AnswerKind::turn(), std::nullopt, nullptr);
  EXPECT_NE(log.text().find("assist: nothing to answer ("), std::string::npos);
  // Asked kinds stay silent.
  vlog::Capture quiet_log;
  meeting_assist::answer(app, meeting_assist::GENERATION.load(), "hm", {}, meeting_assist::AnswerKind::typed(),
                         std::nullopt, nullptr);
  EXPECT_EQ(quiet_log.text().find("nothing to answer"), std::string::npos);
  EXPECT_TRUE(named("helper-card").empty());
  // With suggestions switched off the prompt leaves their section out.
  db->set_string_setting("meeting_assist_suggest", "false");
  meeting_assist::answer(app, meeting_assist::GENERATION.load(), "hm", {}, meeting_assist::AnswerKind::typed(),
                         std::nullopt, nullptr);
  auto body = json::parse(server.requests().back().body);
  EXPECT_EQ(std::string(body["messages"][0]["content"]).find("SUGGESTIONS ARE ON"), std::string::npos);
}

TEST_F(AssistStream, ARecapSendsTheWholeCallOtherKindsTheLastSixteenLines) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  server.route("/v1/chat/completions", std::nullopt, Reply::stream(200).piece(sse("NONE\n")));
  std::vector<meeting_assist::Line> lines;
  for (int i = 0; i < 30; ++i)
    lines.push_back({fmt::format("line {}", i), std::nullopt, std::nullopt, meeting_transcribe::Speaker::Others});
  auto them_lines = [&] {
    const std::string user = json::parse(server.requests().back().body)["messages"][1]["content"];
    size_t n = 0;
    for (size_t at = user.find("Them: line"); at != std::string::npos; at = user.find("Them: line", at + 1)) ++n;
    return std::make_pair(n, user);
  };
  meeting_assist::answer(app, meeting_assist::GENERATION.load(), "", lines,
                         meeting_assist::AnswerKind::of(meeting_assist::QuickAction::Recap), std::nullopt, nullptr);
  EXPECT_EQ(them_lines().first, 30u);
  meeting_assist::answer(app, meeting_assist::GENERATION.load(), "  ", lines, meeting_assist::AnswerKind::typed(),
                         std::nullopt, nullptr);
  auto [n, user] = them_lines();
  EXPECT_EQ(n, 16u);
  EXPECT_NE(user.find("Them: line 14\n"), std::string::npos);
  EXPECT_NE(user.find("THEIR TURN: (nothing new)\n"), std::string::npos);
}

TEST_F(AssistStream, AnAnswerWaitsForTheLookAheadAlreadyRunningForItsWords) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  server.route("/v1/chat/completions", std::nullopt, Reply::stream(200).piece(sse("REMARK\n")));
  const std::string heard = "what is the launch date for atlas";
  meeting_assist::PREFETCH_DONE.set(std::nullopt);
  meeting_assist::PREFETCH_PENDING.set(std::make_pair(heard, vclock::get().mono_ns()));
  std::thread lookup([heard] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    meeting_assist::PREFETCH_DONE.set(std::make_pair(heard, std::vector<std::string>{"Atlas launches 3 May"}));
  });
  vlog::Capture log;
  meeting_assist::answer(app, meeting_assist::GENERATION.load(), "so what is the launch date for atlas?", {},
                         meeting_assist::AnswerKind::turn(), std::nullopt, nullptr);
  lookup.join();
  EXPECT_NE(log.text().find("assist: memory from the look-up already running (waited "), std::string::npos);
  auto body = json::parse(server.requests().back().body);
  EXPECT_NE(std::string(body["messages"][1]["content"]).find("MEMORY:\n- Atlas launches 3 May\n"), std::string::npos);
  meeting_assist::PREFETCH_PENDING.set(std::nullopt);
  meeting_assist::PREFETCH_DONE.set(std::nullopt);
}

TEST_F(AssistStream, TheCallIsJudgedOnceItHasTwelveLines) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  server.route("/v1/chat/completions", std::nullopt, Reply::json(200, testsupport::chat_reply("stakes, an interview")));
  meeting_assist::LIVE = true;
  meeting_assist::CALL_KIND.set({});
  meeting_assist::CURSOR = 0;
  meeting_assist::AssistLoop loop(app, meeting_assist::GENERATION.load());
  for (int i = 0; i < 11; ++i)
    audio->transcript->append_final_in(meeting_transcribe::Speaker::Me, std::nullopt, "I said it", std::nullopt);
  loop.tick();
  EXPECT_EQ(server.request_count(), 0u);
  audio->transcript->append_final_in(meeting_transcribe::Speaker::Me, std::nullopt, "I said it", std::nullopt);
  vlog::Capture log;
  loop.tick();
  for (int i = 0; i < 1000 && meeting_assist::CALL_KIND.get().kind != meeting_assist::CallKind::Stakes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(meeting_assist::CALL_KIND.get().kind, meeting_assist::CallKind::Stakes);
  for (int i = 0; i < 500 && log.text().find("looks like") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(log.text().find("assist: this call looks like Stakes (from 12 lines)"), std::string::npos);
  auto req = server.requests().at(0);
  EXPECT_EQ(req.header("x-nimbo-purpose"), "meeting_call_kind");
  // Judged a moment ago: not again before 300 s.
  loop.tick();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.request_count(), 1u);
  meeting_assist::LIVE = false;
}

TEST_F(AssistStream, AWebLabelAnswersFromTheResponsesSearchWithItsSources) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  server.route("/v1/chat/completions", std::nullopt, Reply::stream(200).piece(sse("WEB: atlas price\n")));
  const json responses = {
      {"output",
       json::array({json{{"content",
                          json::array({json{{"text", "Atlas costs 5 (from the web) ([a](https://a.b/p))."},
                                            {"annotations",
                                             json::array({json{{"type", "url_citation"},
                                                               {"url", "https://a.b/p?utm_source=x&ref=1"},
                                                               {"title", "Atlas"}},
                                                          json{{"type", "url_citation"},
                                                               {"url", "https://a.b/p?ref=1&gclid=2"},
                                                               {"title", "Again"}}})}}})}}})},
      {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}};
  server.route("/v1/responses", std::nullopt, Reply::json(200, responses.dump()));
  meeting_assist::answer(app, meeting_assist::GENERATION.load(), "what does atlas cost now?", {},
                         meeting_assist::AnswerKind::typed(), std::nullopt, nullptr);
  auto cards = named("helper-card");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].second["body"], "Searching the web for “atlas price”…");
  auto updates = named("helper-card-update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].second["body"], "Atlas costs 5 (from the web).");
  EXPECT_EQ(updates[0].second["sources"], json::array({"from the web", "Atlas — https://a.b/p?ref=1"}));
  auto responses_request = server.requests().back();
  EXPECT_EQ(responses_request.target, "/v1/responses");
  auto body = json::parse(responses_request.body);
  EXPECT_EQ(body["tools"][0]["search_context_size"], "low");
  EXPECT_NE(std::string(body["input"]).find("\n\n\nSearch: atlas price"), std::string::npos);
}

TEST_F(AssistStream, ThePageSearchIsReusedWithinItsAgeAndItsRefusalsAreErrors) {
  backend::set_session_token(std::string("session"));
  server.route("/relay/v1/web/search", std::nullopt,
               Reply::json(200, R"({"results":[{"title":"Atlas","url":"https://a.b?utm_x=1","text":"Costs 5."},
                                   {"title":"no text","url":"https://c"}]})"));
  auto first = meeting_assist::search_web("Atlas   PRICE", 60);
  auto second = meeting_assist::search_web("atlas price", 60);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "What the pages say (cite the page a fact comes from):\n\n1. Atlas\nhttps://a.b\nCosts 5.");
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer session");

  struct Case {
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {R"({"fallback":true,"why":"busy"})", 200, "busy"},
      {R"({"fallback":true})", 200, "refused"},
      {R"({"error":"nope"})", 502, "nope"},
      {R"({"results":[{"title":"t","url":"u"}]})", 200, "no results"},
  };
  for (const auto& c : cases) {
    testsupport::LoopbackServer other;
    testsupport::point_models_at(other);
    backend::set_session_token(std::string("session"));
    other.enqueue(Reply::json(c.status, c.body));
    auto r = meeting_assist::search_backend("ask_web", "q");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  backend::set_own_openai_key(std::string("sk-own"));
  EXPECT_EQ(meeting_assist::search_backend("ask_web", "q").error(), "own keys");
  backend::set_session_token(std::nullopt);
}

}  // namespace
