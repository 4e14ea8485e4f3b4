// The main window in headless Chromium against the real program while an
// answer breaks off (tests/node/drive_broken_answers.mjs): a model stream
// that ends before its end shows its part as cut short with why, and
// stores why rather than the part; the program stopped mid-answer is said
// in its own words, leaves the question in the box, and the chat with its
// question is listed when the program starts again.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "memory/vector_store.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"

namespace {

using nlohmann::json;
using testapp::Child;
using testsupport::RecordedRequest;
using testsupport::Reply;

const std::string kQuestion = "When is the Atlas launch?";
const std::string kLost = "Quillet stopped answering. Start it again, then try once more.";

std::string delta(const std::string& text) {
  return "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// The model interface: embeddings get one unit vector each, the sorting
// call a chat intent (sent once the answer has started, so the answer is
// adopted while it is written), and each streamed answer `answer`.
std::optional<Reply> as_model(const RecordedRequest& req, const Reply& answer) {
  auto body = json::parse(req.body, nullptr, false);
  if (req.target.ends_with("/embeddings")) {
    size_t n = body.contains("input") && body["input"].is_array() ? body["input"].size() : 1;
    json data = json::array();
    for (size_t i = 0; i < n; ++i) {
      std::vector<float> v(vector_store::kWidth, 0.0f);
      v[0] = 1.0f;
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", v}});
    }
    return Reply::json(200, json{{"data", data}, {"usage", {{"prompt_tokens", 3}}}}.dump());
  }
  if (body.is_object() && body.value("stream", false)) return answer;
  const std::string content =
      R"({"intent":"chat","app":null,"reply":null,"action":null,"task_ref":null,"person":null,"side":null})";
  auto reply = Reply::json(
      200, json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump());
  if (req.header("x-nimbo-purpose") == "intent") reply.held_until("ask_step");
  return reply;
}

struct Services {
  testsupport::LoopbackServer model{std::chrono::seconds(240)};
  testsupport::LoopbackServer backend{std::chrono::seconds(240)};
  Services() { backend.set_fallback(Reply::json(200, R"({"features":{}})")); }
  std::vector<std::string> env() const {
    return {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-broken", "NIMBO_PROXY_URL=" + backend.base_url()};
  }
};

json drive(Child& app, testsupport::TempHome& home, const std::string& scenario, const Services& services) {
  testapp::PageDriver page(home, app);
  json seen = page.run_driver("drive_broken_answers.mjs", " " + scenario + " '" + services.model.base_url() + "'");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  return seen;
}

// The one chat's stored turns, as speaker: text.
std::vector<std::string> stored_turns() {
  auto db = storage::Storage::open();
  auto chats = storage::list_chats(db, 10);
  EXPECT_EQ(chats.size(), 1u);
  std::vector<std::string> out;
  if (chats.empty()) return out;
  for (const auto& t : storage::get_session_turns(db, chats[0].id)) out.push_back(t.speaker + ": " + t.text);
  return out;
}

TEST(BrokenAnswerPages, AStreamCutShortShowsItsPartAsCutShortAndStoresWhy) {
  NEED_PAGE_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  Services services;
  const Reply cut = Reply::stream(200).piece(delta("The Atlas launch ")).piece(delta("moves to"));
  services.model.set_responder([&](const RecordedRequest& req) { return as_model(req, cut); });
  Child app({"--headless"}, services.env());
  const json seen = drive(app, home, "cut", services);
  const std::string why = "Nimbo couldn't write an answer just now. Try asking again in a moment.";
  EXPECT_EQ(seen["asked"], json({{"cut", "The Atlas launch moves toThe answer was cut short here."},
                                 {"alert", why},
                                 {"tools", json::array()}}))
      << seen.dump(2) << app.output();
  // Stored is why, never the half answer; so it reads after a reload.
  EXPECT_EQ(stored_turns(), (std::vector<std::string>{"user: " + kQuestion, "nimbo: " + why}));
  EXPECT_EQ(seen["reloadedText"], why) << seen.dump(2);
  EXPECT_EQ(seen["reloaded"]["tools"], json::array()) << seen.dump(2);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(BrokenAnswerPages, AProgramStoppedMidAnswerKeepsTheQuestionAndTheChat) {
  NEED_PAGE_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  Services services;
  std::mutex m;
  std::condition_variable cv;
  bool stop_now = false;
  const Reply held = Reply::stream(200).piece(delta("The Atlas launch ")).stall();
  services.model.set_responder([&](const RecordedRequest& req) -> std::optional<Reply> {
    if (req.target == "/stop-now") {
      {
        std::lock_guard lock(m);
        stop_now = true;
      }
      cv.notify_all();
      return Reply::with(200);
    }
    return as_model(req, held);
  });
  {
    Child app({"--headless"}, services.env());
    // The program goes when the page has shown the answer's first words.
    std::thread stopper([&] {
      std::unique_lock lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(120), [&] { return stop_now; })) app.stop(SIGKILL);
    });
    const json seen = drive(app, home, "stop", services);
    {
      std::lock_guard lock(m);
      stop_now = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_EQ(seen["asked"], json({{"cut", "The Atlas launchThe answer was cut short here."},
                                   {"alert", kLost},
                                   {"tools", json::array()}}))
        << seen.dump(2);
    EXPECT_EQ(seen["field"], kQuestion) << seen.dump(2);
    EXPECT_EQ(seen["listSaid"], kLost) << seen.dump(2);
    EXPECT_EQ(seen["notice"].get<std::string>().find("Failed to fetch"), std::string::npos) << seen.dump(2);
  }
  // Started again, the chat is listed with its question.
  Child again({"--headless"}, services.env());
  const json back = drive(again, home, "restarted", services);
  EXPECT_EQ(back["chats"], json::array({kQuestion})) << back.dump(2);
  EXPECT_EQ(back["turns"], json::array({"You: " + kQuestion})) << back.dump(2);
  EXPECT_EQ(again.stop(SIGTERM), 0) << again.output();
}

}  // namespace
