// Deck pictures against a loopback back end: which slides get a job, the
// images request and its answers, the pictures made all at once, a thread
// that cannot start, and deleting what was made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/backend.h"
#include "models/endpoints.h"
#include "support/loopback_server.h"
#include "writing/deck_pictures.h"

namespace {

using json = nlohmann::json;
using testsupport::LoopbackServer;
using testsupport::Reply;

class DeckPictures : public ::testing::Test {
 protected:
  DeckPictures() {
    unsetenv("NIMBO_PROXY_URL");
    endpoints::Table t;
    t.backend = server.base_url();
    endpoints::set(t);
    backend::set_session_token("session-1");
  }
  ~DeckPictures() override {
    backend::reset_for_tests();
    endpoints::set({});
  }
  LoopbackServer server;
};

deck::Slide with_image(std::string layout, std::optional<std::string> image) {
  return deck::Slide{std::move(layout), "T", "", {}, "", std::move(image)};
}

TEST(DeckPictureJobs, SizesPromptsAndStyle) {
  const std::string tail = ". No text, letters, numbers, logos or watermarks anywhere in the image.";
  auto jobs = deck::picture_jobs({with_image("image", "a harbour"), with_image("cover", "a desk"),
                                  with_image("bullets", "hands"), with_image("closing", "dusk"),
                                  with_image("quote", "never"), with_image("bullets", std::nullopt)},
                                 "  clay 3D  ");
  ASSERT_EQ(jobs.size(), 6u);
  EXPECT_EQ(jobs[0], (deck::PictureJob{"a harbour. Style: clay 3D" + tail, "1536x1024"}));
  EXPECT_EQ(jobs[1], (deck::PictureJob{"a desk. Style: clay 3D" + tail, "1024x1536"}));
  EXPECT_EQ(jobs[2]->size, "1024x1536");
  EXPECT_EQ(jobs[3]->size, "1024x1536");
  EXPECT_FALSE(jobs[4]);
  EXPECT_FALSE(jobs[5]);
  auto plain = deck::picture_jobs({with_image("cover", "x")}, "   ");
  EXPECT_EQ(plain[0]->prompt, "x. Style: editorial photography, soft natural light, calm composition" + tail);
}

TEST_F(DeckPictures, AnswersOfTheBackEnd) {
  struct Case {
    int status;
    std::string body;
    Result<deck::Picture> want;
  } cases[] = {
      {200, R"({"url":"https://img.test/1.png","id":"p1","extra":1})", deck::Picture{"https://img.test/1.png", "p1"}},
      {201, R"({"url":"https://img.test/2.png","id":"p2"})", deck::Picture{"https://img.test/2.png", "p2"}},
      {200, R"({"url":"https://img.test/1.png"})", fail("no picture came back")},
      {200, R"({"id":"p1","url":7})", fail("no picture came back")},
      {200, "not json", fail("no picture came back")},
      {400, R"({"error":""})", fail("")},
      {402, R"({"error":"You have made all your pictures for this month."})",
       fail("You have made all your pictures for this month.")},
      {500, R"({"error":5})", fail("the picture could not be made")},
      {503, "busy", fail("the picture could not be made")},
  };
  for (const auto& c : cases) server.enqueue(Reply::json(c.status, c.body));
  for (const auto& c : cases) EXPECT_EQ(deck::make_picture("a desk", "1024x1536"), c.want) << c.status << " " << c.body;

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/images");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer session-1");
  EXPECT_EQ(sent[0].header("x-nimbo-purpose"), "deck_image");
  EXPECT_EQ(json::parse(sent[0].body), (json{{"prompt", "a desk"}, {"size", "1024x1536"}}));
}

TEST_F(DeckPictures, PromptIsScrubbedBeforeItLeaves) {
  server.enqueue(Reply::json(200, R"({"url":"u","id":"i"})"));
  ASSERT_TRUE(deck::make_picture("Ann's desk, mail ann.lee@example.com, card 4111 1111 1111 1111", "1536x1024"));
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  std::string prompt = json::parse(sent[0].body)["prompt"];
  EXPECT_EQ(prompt.find("ann.lee@example.com"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("4111"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Ann's desk"), std::string::npos) << prompt;
}

TEST_F(DeckPictures, SignedOutOrUnreachable) {
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(deck::make_picture("a desk", "1024x1536"), fail("pictures need you to be signed in to Quillet"));
  EXPECT_EQ(server.request_count(), 0u);

  backend::set_session_token("session-1");
  endpoints::Table t;
  t.backend = "http://127.0.0.1:1";
  endpoints::set(t);
  auto got = deck::make_picture("a desk", "1024x1536");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("couldn't reach Quillet: ")) << got.error();
}

// A reply held back until the test opens the gate.
Reply held(int status, const std::string& body) {
  Reply r = Reply::raw("");
  r.gate();
  r.piece(fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                      status, body.size(), body));
  return r;
}

TEST_F(DeckPictures, AllPicturesAreAskedAtOnce) {
  server.set_responder([](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    std::string prompt = json::parse(r.body)["prompt"];
    if (prompt.starts_with("two")) return held(429, R"({"error":"Too many pictures at once."})");
    return held(200, fmt::format(R"({{"url":"https://img.test/{0}.png","id":"{0}"}})", prompt.substr(0, 3)));
  });
  std::vector<std::optional<deck::PictureJob>> jobs = {deck::PictureJob{"one", "1024x1536"}, std::nullopt,
                                                        deck::PictureJob{"two", "1024x1536"},
                                                        deck::PictureJob{"six", "1536x1024"}};
  auto running = std::async(std::launch::async, [&] { return deck::make_pictures(jobs); });
  // All three are in flight before any answer: only then does the gate open.
  EXPECT_TRUE(server.wait_for_requests(3));
  server.open_gate();
  auto outcomes = running.get();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0], (deck::PictureOutcome{deck::Picture{"https://img.test/one.png", "one"}}));
  EXPECT_FALSE(outcomes[1]);
  EXPECT_EQ(outcomes[2], (deck::PictureOutcome{fail("Too many pictures at once.")}));
  EXPECT_EQ(outcomes[3], (deck::PictureOutcome{deck::Picture{"https://img.test/six.png", "six"}}));
  auto t = deck::tally(outcomes);
  EXPECT_EQ(t.wanted, 3);
  EXPECT_EQ(t.made, 2);
  EXPECT_EQ(t.first_error, "Too many pictures at once.");

  auto none = deck::tally(deck::make_pictures({std::nullopt, std::nullopt}));
  EXPECT_EQ(none.wanted, 0);
  EXPECT_EQ(none.made, 0);
  EXPECT_FALSE(none.first_error);
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(DeckPictures, AThreadThatCannotStartIsThatSlidesFailure) {
  server.set_fallback(Reply::json(200, R"({"url":"https://img.test/x.png","id":"x"})"));
  int started = 0;
  deck::ThreadStarter starter = [&](std::function<void()> work) {
    if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
  auto outcomes = deck::make_pictures(
      {deck::PictureJob{"a", "1024x1536"}, deck::PictureJob{"b", "1024x1536"}, deck::PictureJob{"c", "1024x1536"}},
      starter);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0] && *outcomes[0]);
  EXPECT_EQ(outcomes[1], (deck::PictureOutcome{fail("the picture could not be made")}));
  EXPECT_TRUE(outcomes[2] && *outcomes[2]);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(DeckPictures, ForgettingDeletesEachPictureMade) {
  server.set_fallback(Reply::json(500, R"({"error":"gone"})"));
  std::vector<deck::PictureOutcome> outcomes = {deck::Picture{"https://img.test/1.png", "a/b c?"}, std::nullopt,
                                                fail("no picture came back"), deck::Picture{"https://img.test/2.png", "x9"}};
  deck::forget_pictures(outcomes);
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].target, "/v1/images/a%2Fb%20c%3F");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer session-1");
  EXPECT_EQ(sent[1].target, "/v1/images/x9");

  backend::set_session_token(std::nullopt);
  deck::forget_pictures(outcomes);
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
