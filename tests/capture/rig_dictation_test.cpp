// The dictation typist on the rig (X, openbox, AT-SPI, the fixture app) with
// a loopback model: a heard sentence is typed and polished in place after
// what the box already held, and a take-back while another window is in
// front presses nothing there; with the key held, the corrected dictation
// is typed once at let-go.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/screen_look.h"
#include "core/json.h"
#include "core/log.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "tests/capture/rig.h"
#include "tests/capture/rig_desk.h"
#include "tests/support/temp_home.h"
#include "voice/dictate_typist.h"

namespace {

using namespace std::chrono_literals;
using dictate::TypistMsg;
using testsupport::Reply;

// The real keyboard, counting the Backspaces and the texts it is asked for.
class CountingKeyboard final : public keys::Keyboard {
 public:
  explicit CountingKeyboard(std::shared_ptr<keys::Keyboard> inner) : inner_(std::move(inner)) {}
  bool press(uint16_t code, bool control = false) override {
    if (code == keys::kBackspace) ++backspaces;
    return inner_->press(code, control);
  }
  bool type_text(std::string_view text, keys::LineBreak line_break = keys::LineBreak::ShiftReturn) override {
    ++texts;
    return inner_->type_text(text, line_break);
  }
  std::atomic<int> backspaces{0};
  std::atomic<int> texts{0};

 private:
  std::shared_ptr<keys::Keyboard> inner_;
};

struct RigDictation : ::testing::Test {
  testsupport::TempHome home;
  rig::Desktop desktop;
  rig::Child app;
  testsupport::LoopbackServer server;
  std::shared_ptr<CountingKeyboard> keyboard;
  std::shared_ptr<dictate::TypistChannel> channel;
  std::shared_ptr<std::atomic<uint64_t>> words = std::make_shared<std::atomic<uint64_t>>(0);
  std::thread typist;
  vlog::Capture log;

  void SetUp() override {
    setenv("OPENAI_API_KEY", "sk-rig", 1);
    testsupport::point_models_at(server);
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(desktop.start_fixture(app));
    ASSERT_TRUE(rig::open_rig_desk(app.pid()));
    keyboard = std::make_shared<CountingKeyboard>(screen_look::desk()->keys);
    screen_look::desk()->keys = keyboard;
  }
  void TearDown() override {
    finish();
    screen_look::install_desk(nullptr);
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
  }
  void run(const std::string& c, rig::Child& to) {
    to.send(c);
    ASSERT_TRUE(to.expect("ok")) << c;
  }
  void focus(const std::string& name, rig::Child& in) {
    run("focus " + name, in);
    ASSERT_TRUE(rig::wait_until([&] { return screen_look::is_frontmost(in.pid()) && screen_look::focus_is_text_box(); },
                                20s));
  }
  void start(bool held = false) {
    finish();
    channel = std::make_shared<dictate::TypistChannel>();
    dictate::Context ctx;
    ctx.app_name = "Fixture";
    ctx.kind = "a chat";
    typist = std::thread(
        [ch = channel, ctx, w = words, held] { dictate::run_typist(dictate::TypistStart{ch, nullptr, ctx, w, held}); });
  }
  void heard(const std::string& t) { channel->send(TypistMsg{TypistMsg::Kind::Heard, t, {}, {}, false}); }
  void finish() {
    if (!typist.joinable()) return;
    channel->send(TypistMsg{TypistMsg::Kind::End, {}, {}, {}, false});
    channel->close();
    typist.join();
  }
  void polish_reply(const std::string& text) {
    server.enqueue_for("dictation",
                       Reply::json(200, testsupport::chat_reply(jsonx::json{{"delete_last", false}, {"text", text}}.dump())));
  }
  void recheck_keeps(const std::string& text) {
    server.enqueue_for("dictation_recheck",
                       Reply::json(200, testsupport::chat_reply(jsonx::json{{"text", text}}.dump())));
  }
};

TEST_F(RigDictation, TheHeardSentenceIsPolishedInPlaceAfterWhatTheBoxHeld) {
  struct Case {
    const char* box;
    std::string held, said, polished, after;
  };
  for (const auto& c : std::vector<Case>{
           {"empty", "", "lets meet at 5 sorry 6.", "Let's meet at 6.", "Let's meet at 6."},
           {"after an emoji with a skin tone", "Hi \U0001F44B\U0001F3FD ", "good morning.", "Good morning!",
            "Hi \U0001F44B\U0001F3FD Good morning!"},
       }) {
    SCOPED_TRACE(c.box);
    const std::string name = c.held.empty() ? "plain" : "emoji";
    run("field " + name + " " + c.held, app);
    focus(name, app);
    polish_reply(c.polished);
    recheck_keeps(c.polished);
    start();
    heard(c.said);
    EXPECT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, name) == c.after; }, 30s))
        << "the box holds \"" << rig::fixture_field(app, name) << "\"\n"
        << log.text();
    finish();
    EXPECT_EQ(rig::fixture_field(app, name), c.after) << log.text();
  }
}

TEST_F(RigDictation, ATakeBackWithAnotherWindowInFrontPressesNothingThere) {
  struct Case {
    const char* other;
    const char* field;  // the other window's focused box, or none
    const char* logged;
  };
  for (const auto& c : std::vector<Case>{
           {"a box of its own, read", "Dear Sam,", "the field does not end with what was typed; leaving it as is"},
           {"no box: the take-back would be blind", nullptr, "another window is in front; nothing is taken back"},
       }) {
    SCOPED_TRACE(c.other);
    const size_t from = log.text().size();
    run("field subject", app);
    focus("subject", app);
    polish_reply("First.");
    recheck_keeps("First.");
    start();
    heard("first.");
    ASSERT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, "subject") == "First."; }, 30s))
        << rig::fixture_field(app, "subject") << "\n"
        << log.text();

    rig::Child other;
    ASSERT_TRUE(desktop.start_fixture(other, "Other"));
    if (c.field) {
      run(std::string("field notes ") + c.field, other);
      focus("notes", other);
    } else {
      ASSERT_TRUE(rig::wait_until([&] { return screen_look::is_frontmost(other.pid()); }, 20s));
    }
    const int before = keyboard->backspaces.load();
    heard("scratch that");
    EXPECT_TRUE(rig::wait_until([&] { return log.text().find(c.logged, from) != std::string::npos; }, 30s)) << log.text();
    EXPECT_EQ(keyboard->backspaces.load(), before) << "a Backspace was pressed into the other window";
    if (c.field) { EXPECT_EQ(rig::fixture_field(other, "notes"), c.field); }
    EXPECT_EQ(rig::fixture_field(app, "subject"), "First.");

    // Back in the box typed into, the same words take the sentence back.
    focus("subject", app);
    heard("scratch that");
    EXPECT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, "subject").empty(); }, 30s))
        << rig::fixture_field(app, "subject") << "\n"
        << log.text();
    finish();
  }
}

TEST_F(RigDictation, HoldingTheKeyTypesTheCorrectedDictationOnceAtLetGo) {
  run("field subject", app);
  focus("subject", app);
  recheck_keeps("Ship it on Friday.");
  start(true);
  heard("ship it tomorrow.");
  heard("scratch that");
  heard("ship it on friday.");
  finish();
  EXPECT_TRUE(rig::wait_until([&] { return rig::fixture_field(app, "subject") == "Ship it on Friday."; }, 30s))
      << rig::fixture_field(app, "subject") << "\n"
      << log.text();
  EXPECT_EQ(keyboard->texts.load(), 1);
  EXPECT_EQ(keyboard->backspaces.load(), 0);
  EXPECT_EQ(server.requests().size(), 1u) << "only the let-go recheck asks the model";
}

}  // namespace
