// The real program answering a typed question during a noted call: the
// windows see the card appear and finish, and the card is kept with the
// note; without notes running the question is refused.
#include <gtest/gtest.h>

#include <fstream>

#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "support/private_pulse.h"
#include "tests/app/child.h"

namespace {

using testapp::Child;
using testsupport::Reply;

std::string sse(const std::string& content) {
  return "data: " +
         nlohmann::json{{"choices", nlohmann::json::array({{{"delta", {{"content", content}}}}})}}.dump() + "\n\n";
}

TEST(AssistProgram, ATypedQuestionDuringNotesBecomesAStoredCard) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
  }
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  backend.route("/v1/chat/stream", std::string("meeting_assist"),
                Reply::stream(200)
                    .piece(sse("ANSWER\nLaunch is Friday (general knowledge)\n"))
                    .piece(sse("- set in March\nSay: Friday."), std::chrono::milliseconds(200)));
  std::string note;
  {
    Child child({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url()});
    const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    std::string token;
    std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
    child.wait_for(R"(\+\d+ ms setup ends)");
    testapp::EventStream events(port, token);
    const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    const std::string ask = R"({"question":"when is the launch?"})";

    auto r = testapp::request(port, boost::beast::http::verb::post, "/invoke/meeting_assist_ask", headers, ask);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "false");

    r = testapp::request(port, boost::beast::http::verb::post, "/invoke/accept_meeting_notes", headers,
                         R"({"service":"Google Meet","helper":true,"key":"Google Meet:abc-defg-hij"})");
    ASSERT_EQ(r.status, 200) << r.body << child.output();
    note = child.wait_for(R"(\[meeting\] taking notes in Google Meet \(note ([^)]+)\))");
    child.wait_for(R"(helper on for Google Meet)");

    r = testapp::request(port, boost::beast::http::verb::post, "/invoke/meeting_assist_ask", headers, ask);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "true");
    const std::string& seen = events.read_until(R"("streaming":false)");
    const size_t card = seen.find("event: helper-card\n");
    const size_t update = seen.find("event: helper-card-update\n");
    ASSERT_NE(card, std::string::npos) << seen;
    ASSERT_NE(update, std::string::npos) << seen;
    EXPECT_LT(card, update);
    child.wait_for(R"(assist: answered in \d+ ms)");
    r = testapp::request(port, boost::beast::http::verb::post, "/invoke/helper_state", headers, "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    auto state = nlohmann::json::parse(r.body);
    EXPECT_EQ(state["on"], true);
    EXPECT_EQ(state["cards_shown"], 1);
    EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
    EXPECT_EQ(child.output().find("when is the launch"), std::string::npos) << "a typed question reached the log";
  }
  auto db = storage::Storage::open();
  auto history = storage::helper_history(db, 5);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].note_id, note);
  ASSERT_EQ(history[0].cards.size(), 1u);
  EXPECT_EQ(history[0].cards[0].title, "Launch is Friday");
  EXPECT_EQ(history[0].cards[0].label, "You asked");
}

}  // namespace
