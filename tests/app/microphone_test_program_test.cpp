// The microphone test through the real program: a negative length is
// refused while decoding, and with spoken words playing into the private
// sound server's microphone a test hears them and counts down to a last
// event at zero. The test's seconds run from the request, before the
// microphone opens, so it asks for fifteen: on a busy machine five leave
// too little time after the microphone opens for the words to be heard.
#include <gtest/gtest.h>

#include "support/private_pulse.h"
#include "support/speech_fixture.h"
#include "tests/app/child.h"

namespace {

using testapp::Child;

TEST(MicrophoneTestProgram, CountsDownAndEndsWithTheWords) {
  const auto turn = testsupport::speech_turn();
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  pulse.set_default_source("micbus.monitor");
  Child child({"--headless"}, {});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = testapp::token_of(home);
  testapp::EventStream events(port, token);

  auto refused = testapp::invoke(port, token, "probe_transcription", {{"seconds", -1}});
  EXPECT_NE(refused.status, 200) << refused.body;
  EXPECT_NE(refused.body.find("invalid"), std::string::npos) << refused.body;

  auto started = testapp::invoke(port, token, "probe_transcription", {{"seconds", 15}});
  ASSERT_EQ(started.status, 200) << started.body << child.output();
  EXPECT_EQ(started.body, "null");
  child.wait_for(R"(\[meeting\] microphone open)", std::chrono::seconds(180));
  pulse.play("micbus", testsupport::said_twice(), 16000);
  const std::string& seen = events.read_until(R"("running":false)", std::chrono::seconds(60));
  const auto last = seen.rfind("probe-transcript");
  ASSERT_NE(last, std::string::npos) << seen << child.output();
  const std::string tail = seen.substr(last);
  EXPECT_NE(tail.find(R"("remaining":0)"), std::string::npos) << tail;
  // The last snapshot holds what the on-device model heard of "go forward".
  EXPECT_NE(tail.find(R"({"speaker":"me","text":"go)"), std::string::npos) << tail << child.output();
  EXPECT_NE(seen.find(R"("running":true)"), std::string::npos) << seen;
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
