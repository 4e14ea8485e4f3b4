// The chat call's own overhead over loopback (p50 target 2 ms): chat_text
// against an immediate reply, beside a bare HTTP POST of the same body.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "platform/http.h"
#include "support/loopback_server.h"

using Clock = std::chrono::steady_clock;

int main() {
  testsupport::LoopbackServer server;
  std::string reply =
      R"({"id":"x","model":"gpt-6-luna","choices":[{"message":{"content":"A short answer."}}],)"
      R"("usage":{"prompt_tokens":120,"completion_tokens":5}})";
  server.set_fallback(testsupport::Reply::json(200, reply));
  endpoints::Table t;
  t.openai = server.base_url();
  endpoints::set(t);
  setenv("OPENAI_API_KEY", "sk-bench", 1);
  std::string system(2000, 's'), user(1000, 'u');

  constexpr int kRuns = 300;
  std::vector<double> chat, raw;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    auto out = openai::chat_text(system, user, "briefing");
    chat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!out) {
      std::fprintf(stderr, "chat failed: %s\n", out.error().c_str());
      return 1;
    }
  }
  std::string body = server.requests().back().body;
  for (int i = 0; i < kRuns; ++i) {
    http::Request req;
    req.method = "POST";
    req.url = server.base_url() + "/v1/chat/completions";
    req.headers = {{"content-type", "application/json"}};
    req.body = body;
    req.timeout = std::chrono::seconds(10);
    auto t0 = Clock::now();
    auto out = http::send(std::move(req));
    raw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!out) return 1;
  }
  double c50 = percentile(chat, 0.5), r50 = percentile(raw, 0.5);
  std::printf("chat_text p50 %.3f ms; bare POST p50 %.3f ms; overhead p50 %.3f ms (target <= 2 ms); ratio %.2fx\n",
              c50, r50, c50 - r50, r50 > 0 ? c50 / r50 : 0);
  return (c50 - r50) <= 2.0 ? 0 : 2;
}
