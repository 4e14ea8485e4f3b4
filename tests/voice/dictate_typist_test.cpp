// The dictation typist against the in-memory desktop (a box, its keyboard,
// the window list) and a loopback model: typing, polishing in place, the
// checks before and after a take-back, the unreadable box, the held key,
// and the readers and small rules it is made of.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/log.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "tests/capture/acting_fixture.h"
#include "tests/support/temp_home.h"
#include "capture/shortcut_hint.h"
#include "voice/dictate_typist.h"

namespace {

using dictate::TypistMsg;
using testsupport::chat_reply;
using testsupport::Reply;

TEST(DictateTypistRules, SpokenCommands) {
  struct Case {
    const char* said;
    std::optional<std::string> text;
    bool take_back;
  };
  for (const auto& c : std::vector<Case>{{"Scratch that.", "", true},
                                         {" undo!!, ", "", true},
                                         {"Delete this", "", true},
                                         {"New line.", "\n", false},
                                         {"newline", "\n", false},
                                         {"New paragraph", "\n\n", false},
                                         {"scratch that idea", std::nullopt, false},
                                         {"a new line of work", std::nullopt, false}}) {
    SCOPED_TRACE(c.said);
    const auto got = dictate::spoken_command(c.said);
    ASSERT_EQ(got.has_value(), c.text.has_value());
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text);
    EXPECT_EQ(got->take_back, c.take_back);
  }
}

TEST(DictateTypistRules, SplitAtCursorCountsCodePoints) {
  struct Case {
    const char* name;
    std::string value;
    int64_t location, length;
    std::string before, after;
  };
  for (const auto& c : std::vector<Case>{
           {"caret after an emoji", "Hi \U0001F44B\U0001F3FD there", 5, 0, "Hi \U0001F44B\U0001F3FD", " there"},
           {"a selection is left out", "abcdef", 2, 2, "ab", "ef"},
           {"past the end", "abc", 10, 5, "abc", ""},
           {"negative length", "abc", 1, -3, "a", "bc"},
           {"long texts are cut", std::string(900, 'a') + std::string(400, 'b'), 900, 0, std::string(800, 'a'),
            std::string(300, 'b')},
       }) {
    SCOPED_TRACE(c.name);
    const auto got = dictate::split_at_cursor(c.value, c.location, c.length);
    EXPECT_EQ(got.before, c.before);
    EXPECT_EQ(got.after, c.after);
  }
}

TEST(DictateTypistRules, HintsSpacesShortcutsAndTheFieldDiff) {
  EXPECT_TRUE(dictate::is_shortcut_hint("Press \u2318K to search"));
  EXPECT_TRUE(dictate::is_shortcut_hint("\u2303Space to ask"));
  EXPECT_FALSE(dictate::is_shortcut_hint("Press K to search"));
  EXPECT_FALSE(dictate::is_shortcut_hint("\u2318 " + std::string(80, 'x') + " to"));
  EXPECT_EQ(dictate::collapse_spaces("a \t\n b\u00a0\u2028c  "), "a b c ");
  const std::vector<dictate::Context::Shortcut> shortcuts{{"my addr", "12 Elm Road"}, {"sig", "Best, Mira"}};
  EXPECT_EQ(dictate::expand_shortcuts(shortcuts, "Send it to My Addr. Thanks, sig! Signal"),
            "Send it to 12 Elm Road Thanks, Best, Mira Signal");
  EXPECT_EQ(dictation::field_diff("Hello wor", "Hello world"),
            "field 9 units, expected 11; same last 0 chars; field then ends <9 bytes withheld>, expected <11 bytes "
            "withheld>");
}

class Typist : public acting_test::Acting {
 protected:
  void SetUp() override {
    Acting::SetUp();
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
  }
  void TearDown() override {
    finish();
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
    Acting::TearDown();
  }
  void start(bool held = false, bool latin_only = false) {
    dictate::Context ctx;
    ctx.app_name = "Fixture";
    ctx.kind = "a chat";
    ctx.latin_only = latin_only;
    thread = std::thread([this, ctx, held] {
      dictate::run_typist(dictate::TypistStart{channel, nullptr, ctx, words, held});
    });
  }
  void heard(const std::string& t) { channel->send(TypistMsg{TypistMsg::Kind::Heard, t, {}, {}, false}); }
  void finish() {
    if (!thread.joinable()) return;
    channel->send(TypistMsg{TypistMsg::Kind::End, {}, {}, {}, false});
    channel->close();
    thread.join();
  }
  std::string field() { return box->value.value_or(""); }
  void polish_reply(const std::string& text, bool delete_last = false, bool gated = false) {
    auto r = Reply::json(200, chat_reply(jsonx::json{{"delete_last", delete_last}, {"text", text}}.dump()));
    if (gated) r.gate_first();
    server.enqueue_for("dictation", r);
  }
  static void wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }

  testsupport::TempHome home;
  testsupport::LoopbackServer server;
  std::shared_ptr<dictate::TypistChannel> channel = std::make_shared<dictate::TypistChannel>();
  std::shared_ptr<std::atomic<uint64_t>> words = std::make_shared<std::atomic<uint64_t>>(0);
  std::thread thread;
  vlog::Capture log;
};

TEST_F(Typist, ASentenceIsTypedAsHeardThenPolishedInPlace) {
  polish_reply("Let's meet at 6.");
  start();
  heard("lets meet at 5 sorry 6.");
  wait_until([&] { return field() == "Let's meet at 6."; });
  EXPECT_EQ(field(), "Let's meet at 6.");
  finish();
  EXPECT_EQ(words->load(), 6u);
}

TEST_F(Typist, EditsElsewhereMeanNothingIsDeleted) {
  polish_reply("Hello there.", false, true);
  start();
  heard("hello there.");
  ASSERT_TRUE(server.wait_for_requests(1));
  // The user clicked into another spot and typed while the model thought.
  box->value = "hello there. And more";
  box->caret = static_cast<int64_t>(text::char_count(*box->value));
  server.open_gate();
  wait_until([&] { return log.text().find("leaving it as is") != std::string::npos; });
  finish();
  EXPECT_EQ(field(), "hello there. And more");
  EXPECT_NE(log.text().find("[dictate] the field does not end with what was typed; leaving it as is (field"),
            std::string::npos);
}

TEST_F(Typist, TakingBackRemovesOnlyTheTypedTailAfterAnEmoji) {
  for (bool editable_text : {true, false}) {
    SCOPED_TRACE(editable_text ? "exact delete" : "one Backspace per character");
    box->edit_iface = editable_text;
    box->value = "Hi \U0001F44B\U0001F3FD ";
    box->caret = static_cast<int64_t>(text::char_count(*box->value));
    channel = std::make_shared<dictate::TypistChannel>();
    polish_reply("Good morning!");
    start();
    heard("good morning.");
    wait_until([&] { return field() == "Hi \U0001F44B\U0001F3FD Good morning!"; });
    EXPECT_EQ(field(), "Hi \U0001F44B\U0001F3FD Good morning!");
    finish();
  }
}

TEST_F(Typist, AnUnreadableBoxGetsThePolishedTextOnly) {
  box->has_text = false;
  polish_reply("See you soon.");
  start();
  heard("see you soon.");
  wait_until([&] {
    for (const auto& k : keyboard->log)
      if (k == "text:See you soon.") return true;
    return false;
  });
  finish();
  ASSERT_FALSE(keyboard->log.empty());
  EXPECT_EQ(keyboard->log.front(), "text:See you soon.");
  EXPECT_NE(log.text().find("[dictate] the field cannot be read; each sentence is polished before it is typed"),
            std::string::npos);
}

TEST_F(Typist, HoldingTheKeyTypesOnceAtLetGoCorrected) {
  server.enqueue_for("dictation_recheck", Reply::json(200, chat_reply(R"({"text": "Ship it on Friday."})")));
  box->value = " later";  // text after the cursor starts with a blank: no space added
  box->caret = 0;
  start(true);
  heard("ship it tomorrow.");
  heard("scratch that");
  heard("ship it on friday.");
  finish();
  EXPECT_EQ(field(), "Ship it on Friday. later");
  EXPECT_EQ(words->load(), 4u);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_NE(log.text().find("[dictate] took back the last sentence (not yet typed)"), std::string::npos);
  EXPECT_NE(log.text().find("[dictate] typed at let-go: 4 words, once"), std::string::npos);
}

// An app that takes typed text but ignores Backspace.
class DeafToBackspace final : public keys::Keyboard {
 public:
  explicit DeafToBackspace(std::shared_ptr<keys::Keyboard> inner) : inner_(std::move(inner)) {}
  bool press(uint16_t code, bool control = false) override {
    return code == keys::kBackspace ? true : inner_->press(code, control);
  }
  bool type_text(std::string_view text, keys::LineBreak line_break = keys::LineBreak::ShiftReturn) override {
    return inner_->type_text(text, line_break);
  }

 private:
  std::shared_ptr<keys::Keyboard> inner_;
};

TEST_F(Typist, AFailedReadBackFreezesEditing) {
  box->edit_iface = false;
  screen_look::desk()->keys = std::make_shared<DeafToBackspace>(keyboard);
  polish_reply("One.");
  start();
  heard("one.");
  wait_until([&] { return log.text().find("no more edits this session") != std::string::npos; });
  heard("two.");
  wait_until([&] { return field().find("two.") != std::string::npos; });
  finish();
  EXPECT_EQ(field(), "one. two.");
  EXPECT_NE(log.text().find("[dictation] field differs: field 4 units"), std::string::npos);
  EXPECT_NE(log.text().find("[dictate] the take-back did not read back; no more edits this session"),
            std::string::npos);
  // Only the first sentence went to the model; no recheck ran at the end.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Another window takes the focus as the first text is typed.
class FocusMovesWhileTyping final : public keys::Keyboard {
 public:
  FocusMovesWhileTyping(std::shared_ptr<keys::Keyboard> inner, std::shared_ptr<acting_test::MemoryWindows> windows)
      : inner_(std::move(inner)), windows_(std::move(windows)) {}
  bool press(uint16_t code, bool control = false) override { return inner_->press(code, control); }
  bool type_text(std::string_view text, keys::LineBreak line_break = keys::LineBreak::ShiftReturn) override {
    const bool ok = inner_->type_text(text, line_break);
    if (!moved_.exchange(true)) windows_->active = 9999;
    return ok;
  }

 private:
  std::shared_ptr<keys::Keyboard> inner_;
  std::shared_ptr<acting_test::MemoryWindows> windows_;
  std::atomic<bool> moved_{false};
};

TEST_F(Typist, ABlindTakeBackNeedsTheSameWindowInFront) {
  box->has_text = false;
  // The window typed into is the one in front as typing starts, not
  // whichever took the focus by the time the text was in.
  screen_look::desk()->keys = std::make_shared<FocusMovesWhileTyping>(keyboard, windows);
  polish_reply("First.");
  start();
  heard("first.");
  wait_until([&] {
    for (const auto& k : keyboard->log)
      if (k == "text:First.") return true;
    return false;
  });
  heard("scratch that");
  wait_until([&] { return log.text().find("nothing is taken back") != std::string::npos; });
  for (const auto& k : keyboard->log) EXPECT_NE(k, "backspace");
  // Back in the window typed into, the same command deletes blind.
  windows->active = kPid;
  heard("scratch that");
  wait_until([&] { return log.text().find("[dictate] took back the last sentence") != std::string::npos; });
  finish();
  EXPECT_EQ(std::count(keyboard->log.begin(), keyboard->log.end(), "backspace"), 6);
}

}  // namespace

namespace {

TEST_F(Typist, AtTheEndAPolishThatDoesNotComeBackIsLeftAfterFiveSeconds) {
  polish_reply("One.", false, true);
  start();
  heard("one.");
  ASSERT_TRUE(server.wait_for_requests(1));
  channel->send(TypistMsg{TypistMsg::Kind::End, {}, {}, {}, false});
  channel->close();
  // The typist waits for the answer; five seconds on its clock end that.
  for (int i = 0; i < 400 && log.text().find("did not come back in time") == std::string::npos; ++i) {
    clock.advance_ms(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread.join();
  EXPECT_NE(log.text().find("[dictate] a polish did not come back in time; moving on"), std::string::npos);
  EXPECT_EQ(field(), "one.");
  server.open_gate();
}

}  // namespace
