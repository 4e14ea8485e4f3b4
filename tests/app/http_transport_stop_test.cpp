// The headless transport at its stop: a call already under way still gets
// its answer written to its caller before the serving threads go.
#include <gtest/gtest.h>

#include <future>

#include "commands/registry.h"
#include "tests/app/in_process_transport.h"

namespace {

using namespace testapp;

TEST(HttpTransportStop, ACallAnsweredWhileTheTransportStopsStillReachesItsCaller) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  commands::registry().add("transport_test_answer_late", commands::Exec::blocking, [&entered, released] {
    entered.set_value();
    released.wait();
    return nlohmann::json("answered late");
  });

  InProcessTransport served;
  const fs::path& token_file = served.token_file;
  const std::string& token = served.token;
  const uint16_t port = served.port;
  auto& transport = served.transport;

  std::future<Response> call =
      std::async(std::launch::async, [&] { return invoke(port, token, "transport_test_answer_late"); });
  entered.get_future().wait();
  std::thread stopper([&] { transport->stop(); });
  // The stop has begun once the token file is gone; only then is the
  // answer given.
  for (int i = 0; i < 5000 && fs::exists(token_file); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(fs::exists(token_file));
  release.set_value();
  stopper.join();
  Response r = call.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\"answered late\"");
}

}  // namespace
