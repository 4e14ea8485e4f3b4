// The assistant's screen and typing tools on the rig (X, openbox, AT-SPI,
// the fixture app), with a real store and a loopback model answering the
// typing check, the send check and the screen reading: what is typed,
// what is sent, and what stays in the box.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "capture/screen_look.h"
#include "tests/assistant/tools_fixture.h"
#include "tests/capture/rig.h"
#include "tests/capture/rig_desk.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::RecordedRequest;
using testsupport::Reply;

std::string fixture(const char* name) { return std::string(QUILLET_TESTS_DIR) + "/capture/fixtures/" + name; }

// What the loopback model answers, by which question it was asked.
struct Model {
  std::mutex mu;
  std::string typing = R"({"allowed":true})";
  std::string send = R"({"allowed":true})";
  int send_status = 200;
  std::string screen = "APP: Fixture; nothing else";
  int send_checks = 0;
};

class RigTypingTools : public tools_test::ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    // The checks' reply cache outlives a test: start each past it.
    clock.advance_ms(1'000'000 * ++round_);
    server.set_responder([this](const RecordedRequest& r) -> std::optional<Reply> {
      std::lock_guard lock(model.mu);
      auto says = [](const std::string& content) { return Reply::json(200, memory_test::chat_reply(content)); };
      if (r.body.find("sending cannot be undone") != std::string::npos) {
        ++model.send_checks;
        if (model.send_status != 200) return Reply::with(model.send_status, "down");
        return says(model.send);
      }
      if (r.body.find("typing into someone's chat unasked") != std::string::npos) return says(model.typing);
      return says(model.screen);
    });
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(desktop.start_fixture(app));
    ASSERT_TRUE(rig::open_rig_desk(app.pid()));
    screen_look::set_typed_draft(std::nullopt);
  }
  void TearDown() override {
    screen_look::set_typed_draft(std::nullopt);
    screen_look::install_desk(nullptr);
    ToolsTest::TearDown();
  }
  void command(const std::string& c) {
    app.send(c);
    ASSERT_TRUE(app.expect("ok")) << c;
  }
  std::string field(const std::string& name) { return rig::fixture_field(app, name); }
  json sent() { return rig::report(app).value("sent", json()); }
  // The page's own account of its box and what it sent.
  json page_state() {
    app.send("eval state()");
    auto l = app.line(20s);
    if (!l) return json();
    return json::parse(json::parse(*l).get<std::string>());
  }
  void focus(const std::string& name) {
    command("focus " + name);
    ASSERT_TRUE(rig::wait_until([] { return screen_look::focus_is_text_box(); }, 20s));
  }
  // Puts the cursor in the page's box named `title`.
  void focus_in_page(const std::string& title) {
    ASSERT_TRUE(rig::wait_until(
        [&] {
          auto& ax = *screen_look::desk()->ax;
          auto a = ax.application(app.pid());
          if (!a) return false;
          std::vector<ax::Element> stack{*a};
          while (!stack.empty()) {
            auto e = stack.back();
            stack.pop_back();
            if (ax.editable(e) && ax.string_attr(e, "AXTitle") == title) return ax.focus(e);
            if (auto k = ax.children(e)) stack.insert(stack.end(), k->begin(), k->end());
          }
          return false;
        },
        30s));
    ASSERT_TRUE(rig::wait_until([] { return screen_look::focus_is_text_box(); }, 20s));
  }
  // A fresh, empty box and no draft on record.
  void empty_chat_box() {
    command("field chat");
    screen_look::set_typed_draft(std::nullopt);
    focus("chat");
  }
  void set(std::function<void(Model&)> change) {
    std::lock_guard lock(model.mu);
    change(model);
  }
  int send_checks() {
    std::lock_guard lock(model.mu);
    return model.send_checks;
  }

  rig::Desktop desktop;
  rig::Child app;
  Model model;
  static inline int round_ = 0;
};

constexpr const char* kText = "On my way, five minutes";
constexpr const char* kLabel = "Typed 5 words into Fixture's message box. Not sent: they read it and send it.";

TEST_F(RigTypingTools, OnlyAnAllowedSendLetsTheDraftOutOfTheBox) {
  command("sendbox chat");
  focus("chat");

  // A typing check that objects: nothing is typed.
  set([](Model& m) { m.typing = R"({"allowed":false})"; });
  said("what should I answer him?");
  EXPECT_EQ(run("type_into_app", {{"text", kText}, {"app", "Fixture"}}),
            "Not typed: They did not ask you to type this. Say your suggestion out loud instead, and type only when "
            "they ask you to put it in the box.");
  EXPECT_EQ(field("chat"), "");
  set([](Model& m) { m.typing = R"({"allowed":true})"; });

  // "true" as a string is no request to send: no send check, no Return.
  said("type that I'm on my way");
  EXPECT_EQ(run("type_into_app", {{"text", kText}, {"app", "Fixture"}, {"send", "true"}}), kLabel);
  EXPECT_EQ(send_checks(), 0);
  EXPECT_EQ(sent(), json::array());
  EXPECT_EQ(field("chat"), kText);

  struct Case {
    std::string what, request;
    std::string reply;
    int status;
    std::string after_label;
  };
  const Case refused[] = {
      {"the check objects", "type that I'm on my way, I'll check it first", R"({"allowed":false})", 200,
       " Not sent: They did not say to send it. It is typed and waiting in the box; they can say \"send it\"."},
      {"the check answers a string", "type I'm on my way and maybe send", R"({"allowed":"true"})", 200,
       " Not sent: They did not say to send it. It is typed and waiting in the box; they can say \"send it\"."},
      {"the check cannot be made", "type I'm on my way and send it", "", 500,
       " Not sent: Not sent: I couldn't double-check that they said to send it, because my connection is slow right "
       "now. It is typed and waiting in the box. Ask them to say \"send it\" once more, or to press Return."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    empty_chat_box();
    set([&](Model& m) {
      m.send = c.reply;
      m.send_status = c.status;
    });
    said(c.request);
    const int checks = send_checks();
    EXPECT_EQ(run("type_into_app", {{"text", kText}, {"app", "Fixture"}, {"send", true}}), kLabel + c.after_label);
    EXPECT_EQ(send_checks(), checks + 1);
    EXPECT_EQ(sent(), json::array());
    EXPECT_EQ(field("chat"), kText);
  }

  empty_chat_box();
  set([](Model& m) {
    m.send = R"({"allowed":true})";
    m.send_status = 200;
  });
  said("tell him I'm on my way and send it");
  EXPECT_EQ(run("type_into_app", {{"text", kText}, {"app", "Fixture"}, {"send", true}}),
            "Typed and sent. Sent in Fixture.");
  EXPECT_EQ(sent(), json::array({kText}));
  EXPECT_EQ(field("chat"), "");
}

TEST_F(RigTypingTools, LineBreaksNeverSendFromABoxThatSendsOnReturn) {
  app.send("html https://chat.example/ " + fixture("send_on_return.html"));
  ASSERT_TRUE(app.expect("loaded"));
  focus_in_page("Message");

  const std::string one_break = "Agenda for Friday\nBring the deck";
  said("type the agenda into the chat");
  EXPECT_EQ(run("type_into_app", {{"text", one_break}, {"app", "Fixture"}}),
            "Typed 6 words into Fixture's message box. Not sent: they read it and send it.");
  EXPECT_EQ(page_state(), (json{{"box", one_break}, {"sent", json::array()}}));

  // Two paragraphs go in unchanged, and only the allowed send presses
  // Return: the message leaves whole, once.
  app.send("eval box.value = ''; 'emptied'");
  ASSERT_TRUE(app.expect("\"emptied\""));
  screen_look::set_typed_draft(std::nullopt);
  const std::string two_paragraphs = "Agenda for Friday\n\nBring the deck";
  said("type the agenda with a blank line and send it");
  EXPECT_EQ(run("type_into_app", {{"text", two_paragraphs}, {"app", "Fixture"}, {"send", true}}),
            "Typed and sent. Sent in Fixture.");
  EXPECT_EQ(page_state(), (json{{"box", ""}, {"sent", json::array({two_paragraphs})}}));
}

TEST_F(RigTypingTools, LookAtScreenNamesTheAppAndATitleOnlyWhenThereIsOne) {
  set([](Model& m) { m.screen = "APP: Fixture; OPEN: the quarterly form. Name: Ada"; });
  command("title Quarterly \"Q3\" form");
  ASSERT_TRUE(rig::wait_until([] { auto w = screen_look::window_of_app(); return w && w->title.starts_with("Q"); }));
  EXPECT_EQ(run("look_at_screen", json::object()),
            "ON THEIR SCREEN NOW (Fixture, \"Quarterly \\\"Q3\\\" form\"):\nAPP: Fixture; OPEN: the quarterly form. "
            "Name: Ada");

  command("title ");
  ASSERT_TRUE(rig::wait_until([] { auto w = screen_look::window_of_app(); return w && w->title.empty(); }));
  EXPECT_EQ(run("look_at_screen", json::object()),
            "ON THEIR SCREEN NOW (Fixture):\nAPP: Fixture; OPEN: the quarterly form. Name: Ada");

  command("title My bank");
  ASSERT_TRUE(rig::wait_until([] { auto w = screen_look::window_of_app(); return w && w->title == "My bank"; }));
  const std::string refused = run("look_at_screen", json::object());
  EXPECT_TRUE(refused.starts_with("Could not look: ")) << refused;
  EXPECT_NE(refused.find("Nimbo never reads"), std::string::npos) << refused;
}

}  // namespace
