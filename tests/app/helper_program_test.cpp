// The real program with the in-call helper on: accepting notes starts the
// helper's thread, which finds no one to prepare for and watches; the
// meeting settings' probe of system audio answers at once during the call,
// the two microphone tests refuse, and summarising a meeting says it is not
// available yet.
#include <gtest/gtest.h>

#include <fstream>

#include "storage/storage.h"
#include "support/private_pulse.h"
#include "tests/app/child.h"

namespace {

using testapp::Child;
using testsupport::Reply;

TEST(HelperProgram, TheHelperWatchesAndTheProbesAnswerDuringTheCall) {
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
  Child child({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"},
                                                                    {"Authorization", "Bearer " + token}};
  auto post = [&](const std::string& name, const std::string& body) {
    return testapp::request(port, boost::beast::http::verb::post, "/invoke/" + name, headers, body);
  };

  auto r = post("accept_meeting_notes", R"({"service":"Google Meet","helper":true,"key":"Google Meet:abc-defg-hij"})");
  ASSERT_EQ(r.status, 200) << r.body << child.output();
  child.wait_for(R"(\[meeting\] helper: no one to prepare for yet \(no chat carries this link, roster empty\) -- watching)");

  r = post("probe_system_audio", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "true");
  r = post("summarise_meeting", R"({"id":"no-such-note"})");
  EXPECT_NE(r.status, 200);
  EXPECT_NE(r.body.find("That meeting is no longer here."), std::string::npos) << r.body;
  // The two microphone tests would garble the call's own transcript.
  for (const char* probe : {"probe_languages", "probe_transcription"}) {
    r = post(probe, R"({"seconds":5})");
    EXPECT_NE(r.status, 200) << probe;
    EXPECT_NE(r.body.find("A meeting is being transcribed right now -- stop it first."), std::string::npos)
        << probe << ": " << r.body;
  }

  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
