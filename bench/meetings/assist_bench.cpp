// Live-assist costs, each against a baseline measured in the same run: one
// tick of the assist loop over a 5,000-line transcript against the same
// tick over an empty one; and the time to the first words of a streamed
// answer (the card shown) against the time to the fake server's first
// byte with a bare client.
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "app/headless_shell.h"
#include "meetings/assist.h"
#include "meetings/meeting_audio.h"
#include "platform/http.h"
#include "support/loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double tick_ms(size_t lines, int rounds) {
  shell::HeadlessApp app;
  auto audio = std::make_shared<meeting_audio::MeetingAudio>();
  app.registry().manage(audio);
  for (size_t i = 0; i < lines; ++i)
    audio->transcript->append_final_in(i % 2 ? meeting_transcribe::Speaker::Me : meeting_transcribe::Speaker::Others,
                                       std::nullopt, fmt::format("line {} of the call with some words", i),
                                       std::string("en"));
  // Nothing new to answer, and no judge thread: the tick's own work only.
  meeting_assist::LIVE = true;
  meeting_assist::CURSOR = lines;
  meeting_assist::CALL_KIND.set({true, meeting_assist::CallKind::Unsure, std::nullopt});
  meeting_assist::AssistLoop loop(app, meeting_assist::GENERATION.load());
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) loop.tick();
  return ms_since(t0) / rounds;
}

std::string sse(const std::string& content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
}

}  // namespace

int main() {
  char home[] = "/tmp/quillet-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  unsetenv("XDG_STATE_HOME");

  const double empty = tick_ms(0, 2000);
  const double full = tick_ms(5000, 200);
  fmt::print("assist tick: {:.3f} ms at 5,000 lines, {:.4f} ms empty (x{:.1f})\n", full, empty, full / empty);

  const auto delay = std::chrono::milliseconds(40);
  const int rounds = 20;
  testsupport::LoopbackServer server;
  auto reply = [&] { return testsupport::Reply::stream(200).piece(sse("ANSWER\\nFirst words"), delay); };
  double raw_total = 0, first_total = 0;
  for (int i = 0; i < rounds; ++i) {
    server.enqueue(reply());
    http::Request req;
    req.method = "POST";
    req.url = server.base_url() + "/v1/chat/completions";
    Clock::time_point first{};
    const auto t0 = Clock::now();
    req.on_data = [&](std::string_view) {
      if (first == Clock::time_point{}) first = Clock::now();
      return true;
    };
    (void)http::send(std::move(req));
    raw_total += std::chrono::duration<double, std::milli>(first - t0).count();

    server.enqueue(reply());
    shell::HeadlessApp app;
    Clock::time_point shown{};
    app.listen("helper-card", [&](const nlohmann::json&) { shown = Clock::now(); });
    meeting_assist::clear_queue();
    meeting_assist::StreamLink link;
    link.generation = meeting_assist::GENERATION.load();
    link.app = &app;
    link.card_id = fmt::format("bench-{}", i);
    const auto t1 = Clock::now();
    (void)meeting_assist::stream_answer(server.base_url() + "/v1/chat/completions", "k", "meeting_assist", "m",
                                        nlohmann::json::object(), link);
    first_total += std::chrono::duration<double, std::milli>(shown - t1).count();
  }
  const double raw = raw_total / rounds, words = first_total / rounds;
  const double fake = static_cast<double>(delay.count());
  fmt::print("first words: {:.2f} ms beyond the fake's {} ms first-byte delay; a bare client's first byte {:.2f} ms "
             "beyond it (x{:.2f})\n",
             words - fake, delay.count(), raw - fake, (words - fake) / std::max(0.001, raw - fake));
  return 0;
}
