// The real program: what the onboarding and settings commands store is what
// the next start reads.
#include <gtest/gtest.h>

#include "app/handoff.h"
#include "platform/keychain.h"

#include <nlohmann/json.hpp>

#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

// One running program and its loopback transport.
struct Running {
  Child child;
  uint16_t port = 0;
  std::string token;

  Running(const fs::path& data, const testsupport::LoopbackServer& backend)
      : child(std::vector<std::string>{"--headless"}, backend_env(backend)) {
    port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    child.wait_for(R"(\+\d+ ms setup ends)");
    std::ifstream in(data / "headless.token");
    std::getline(in, token);
  }
  Response invoke(const std::string& name, const std::string& body = "{}") {
    return request(port, http::verb::post, "/invoke/" + name,
                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body);
  }
};

TEST(OnboardingProgram, SigningOutAndTheScheduleOutliveARestart) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path data = home.root() / ".local/share/Quillet";
  ASSERT_TRUE(keychain::set_item(accounts::kHandoffItem, R"({"token":"secret-token-2","email":"ann@example.com","given":"Ann"})"));
  testsupport::LoopbackServer backend;
  {
    Running first(data, backend);
    EXPECT_NE(first.child.output().find("[reasoning] hosted backend: true"), std::string::npos);
    Response out = first.invoke("sign_out");
    EXPECT_EQ(out.status, 200) << out.body;
    EXPECT_EQ(out.body, "null");
    Response set = first.invoke("set_briefing_schedule", R"({"enabled": true, "hour": 23})");
    EXPECT_EQ(set.body, R"({"enabled":true,"hour":12})");
    EXPECT_EQ(first.invoke("set_intelligence_track", R"({"track": "local"})").body, R"("local")");
    EXPECT_EQ(first.invoke("frontend_ready", R"({"what": "main"})").body, "null");
    Response bad = first.invoke("set_signup_source", R"({"source": "tv"})");
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(json::parse(bad.body), "unknown source tv");
    EXPECT_EQ(first.child.stop(SIGTERM), 0);
  }
  Running second(data, backend);
  std::string out = second.child.output();
  EXPECT_NE(out.find("[reasoning] hosted backend: false"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret-token-2"), std::string::npos);
  EXPECT_EQ(second.invoke("get_briefing_schedule").body, R"({"enabled":true,"hour":12})");
  EXPECT_EQ(second.invoke("get_intelligence_track").body, R"("local")");
  EXPECT_NE(testsupport::slurp(home.root() / ".local/state/Quillet/startup.log").find("frontend: main"),
            std::string::npos);
  EXPECT_EQ(second.child.stop(SIGTERM), 0);
}

}  // namespace
