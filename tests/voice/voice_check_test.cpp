// The window query of the voice tools against the window-less shell: asked
// from a tool's thread it is answered on the main loop, asked on the main
// thread it answers at once, and a shell that takes no more tasks says no.
// The banner sender background work falls back on is the first
// conversation's.
#include <gtest/gtest.h>

#include <future>

#include "app/headless_shell.h"
#include "voice/banner.h"
#include "voice/voice_check.h"

namespace {

TEST(WindowQuery, AnsweredOnTheMainLoopAndNoWhenItCannotBeAsked) {
  shell::HeadlessApp app;  // this thread is its main thread
  ASSERT_TRUE(app.create_window({.label = "ask", .visible = true}));
  ASSERT_TRUE(app.create_window({.label = "main", .visible = false}));
  EXPECT_TRUE(agent::window_shown({&app, "ask"})) << "on the main thread it answers without the loop";
  EXPECT_FALSE(agent::window_shown({nullptr, "ask"}));

  auto from_tool = std::async(std::launch::async, [&app] {
    std::vector<bool> answers;
    for (const char* label : {"ask", "main", "gone"}) answers.push_back(agent::window_shown({&app, label}));
    app.request_exit(0);
    return answers;
  });
  EXPECT_EQ(app.run_loop(), 0);
  EXPECT_EQ(from_tool.get(), (std::vector<bool>{true, false, false}));

  // The loop has ended and takes no more tasks.
  auto late = std::async(std::launch::async, [&app] { return agent::window_shown({&app, "ask"}); });
  EXPECT_FALSE(late.get());
}

TEST(BannerSender, NoneBeforeAConversationThenTheFirstAppsEvents) {
  EXPECT_FALSE(agent::banner_emit());
  shell::HeadlessApp first, second;
  std::vector<std::string> seen;
  first.set_event_sink([&seen](const std::string& event, const std::string&) { seen.push_back(event); });
  agent::record_banner_sender(first);
  agent::record_banner_sender(second);  // a later conversation keeps the first sender
  auto emit = agent::banner_emit();
  ASSERT_TRUE(emit);
  notch::notify(*emit, "info", "Quillet", "The piece is ready.");
  EXPECT_FALSE(seen.empty());
}

}  // namespace
