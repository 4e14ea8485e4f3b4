// The hotkey, permission, voice, persona, resolution-switch, progress and
// tour commands through the command table, on a real database.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/scoped_env.h"
#include "app/hotkeys.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/notch.h"
#include "app/setup_services.h"
#include "commands/hotkeys.h"
#include "commands/loop_extras.h"
#include "commands/permissions.h"
#include "commands/switches.h"
#include "commands/voice.h"
#include "memory/persona.h"
#include "models/backend.h"
#include "core/app_paths.h"
#include "platform/atspi.h"
#include "platform/child_process.h"
#include "platform/pulse.h"
#include "storage/loops/loops.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/temp_home.h"
#include "voice/modifier_chord.h"
#include "voice/speak_hosted.h"
#include "meetings/voice_out.h"

extern char** environ;

namespace rig {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

// A helper program for the length of a test.
struct Child {
  pid_t pid = -1;
  bool start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Without the session bus: a sound server there claims one bus name,
    // which another test's server may hold already.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 25) != "DBUS_SESSION_BUS_ADDRESS=") env.push_back(*e);
    env.push_back(nullptr);
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) == 0;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace rig

namespace {

using command_test::CommandFixture;
using command_test::json;
using namespace std::chrono_literals;

class Keys : public CommandFixture {
 protected:
  Keys() {
    commands::register_hotkeys(reg);
    commands::register_permissions(reg);
    commands::register_voice(reg);
    commands::register_loop_extras(reg);
    commands::register_resolution_switches(reg);
  }
  std::optional<std::string> row(const char* key) { return db->get_string_setting(key); }
};

TEST_F(Keys, ResolutionSwitchesAreReadFromTheirRows) {
  EXPECT_EQ(ok("get_people_context_enabled"), true);
  EXPECT_EQ(ok("set_people_context_enabled", R"({"enabled":false})"), false);
  EXPECT_EQ(row("persona_context"), "off");
  EXPECT_FALSE(shell::switches::persona_context);
  // The getter reads the row, not the flag: what a restart would load.
  shell::switches::persona_context = true;
  EXPECT_EQ(ok("get_people_context_enabled"), false);
  EXPECT_EQ(ok("set_cross_app_resolution_enabled", R"({"enabled":false})"), false);
  db->set_string_setting("cross_app_resolution", "yes");
  EXPECT_EQ(ok("get_cross_app_resolution_enabled"), false);
  ok("set_people_context_enabled", R"({"enabled":true})");
  ok("set_cross_app_resolution_enabled", R"({"enabled":true})");
}

TEST_F(Keys, TourLoopClosesOnceAndAlwaysSaysSo) {
  record("tasks-changed");
  json id = ok("tour_loop_create", R"({"description":"Send Ana the deck","quote":"I'll send the deck"})");
  ASSERT_TRUE(id.is_string());
  auto task = storage::get_task(*db, id.get<std::string>());
  ASSERT_TRUE(task);
  EXPECT_EQ(task->source_app_name, "Onboarding meeting");
  std::string args = json{{"id", id}, {"evidence", "Sent it"}}.dump();
  EXPECT_EQ(ok("tour_loop_close", args), true);
  EXPECT_EQ(ok("tour_loop_close", args), false);
  EXPECT_EQ(emitted("tasks-changed").size(), 3u);
  EXPECT_EQ(storage::get_task(*db, id.get<std::string>())->status, "done");
}

TEST_F(Keys, ProgressNotYetTellsTheLoopsAndTheReview) {
  std::vector<std::string> order;
  std::mutex m;
  for (const char* e : {"tasks-changed", "review-changed"})
    app.listen(e, [&, e](const json&) {
      std::lock_guard lock(m);
      order.push_back(e);
    });
  EXPECT_TRUE(ok("progress_not_yet", R"({"taskId":"nope"})").is_null());
  EXPECT_EQ(order, (std::vector<std::string>{"tasks-changed", "review-changed"}));
  EXPECT_EQ(ok("task_progress"), json::array());
}

TEST_F(Keys, HotkeySettingsNormaliseAndPersist) {
  EXPECT_EQ(ok("get_tap_chord"), true);
  EXPECT_EQ(ok("get_dictation_fn_mode"), "hold");
  EXPECT_EQ(ok("get_ask_key_mode"), "tap_or_hold");
  EXPECT_EQ(ok("set_dictation_fn_mode", R"({"mode":"TAP"})"), "hold");
  EXPECT_EQ(ok("set_dictation_fn_mode", R"({"mode":"tap"})"), "tap");
  EXPECT_EQ(modifier_chord::fn_mode(), modifier_chord::FnMode::Tap);
  EXPECT_EQ(row("dictation_fn_mode"), "tap");
  EXPECT_EQ(ok("set_ask_key_mode", R"({"mode":"whatever"})"), "tap_or_hold");
  EXPECT_EQ(ok("set_tap_chord", R"({"enabled":false})"), false);
  EXPECT_EQ(row("tap_cmd_opt"), "false");
  EXPECT_FALSE(modifier_chord::chord_on);
  EXPECT_EQ(ok("set_dictation_key", R"({"keys":["fn"]})"), json::array({"fn"}));
  EXPECT_EQ(row("dictation_key"), "[]");
  EXPECT_EQ(ok("get_dictation_key"), json::array({"fn"}));
  EXPECT_EQ(rejected("set_dictation_key", R"({"keys":["⌘","⌥"]})"), "Super+Alt already asks Nimbo. Pick another.");
  EXPECT_EQ(rejected("set_overlay_hotkey", R"({"chord":"alt+foo"})"), "alt+foo is not a shortcut this app can read");
  EXPECT_EQ(ok("get_fn_key_conflict"), false);
  modifier_chord::set_fn_mode(modifier_chord::FnMode::Hold);
  modifier_chord::chord_on = true;
}

TEST_F(Keys, DictationFnModeIsAppliedAndLoggedByItsWord) {
  struct Case {
    const char* given;
    modifier_chord::FnMode mode;
    const char* word;
  } cases[] = {{"Tap", modifier_chord::FnMode::Hold, "hold"},
               {"", modifier_chord::FnMode::Hold, "hold"},
               {"off", modifier_chord::FnMode::Off, "off"},
               {"tap", modifier_chord::FnMode::Tap, "tap"}};
  for (const auto& c : cases) {
    vlog::Capture out;
    commands::apply_dictation_fn_mode(c.given);
    EXPECT_EQ(modifier_chord::fn_mode(), c.mode) << c.given;
    EXPECT_NE(out.text().find(std::string("[chord] fn for dictation: ") + c.word + "\n"), std::string::npos)
        << c.given << ": " << out.text();
  }
  modifier_chord::set_fn_mode(modifier_chord::FnMode::Hold);
}

TEST_F(Keys, QuickAskTogglesItsWindowAndSaysWhenItOpens) {
  record("quick-ask-opened");
  testing::internal::CaptureStdout();
  shell::toggle_quick_ask(app);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[quickask] no window -- did setup() fail to build it?\n");
  ASSERT_TRUE(app.create_window({.label = "quickask", .width = 680, .height = 480}));
  shell::toggle_quick_ask(app);
  EXPECT_TRUE(app.window_visible("quickask"));
  shell::toggle_quick_ask(app);
  EXPECT_FALSE(app.window_visible("quickask"));
  EXPECT_EQ(emitted("quick-ask-opened").size(), 1u);
}

TEST_F(Keys, VoicesAndPersona) {
  json voices = ok("list_nimbo_voices");
  ASSERT_EQ(voices.size(), 12u);
  EXPECT_EQ(voices.front(), json::array({"aura-2-thalia-en", "Thalia — clear, confident"}));
  EXPECT_EQ(voices.back()[0], "aura-2-atlas-en");
  EXPECT_EQ(ok("get_nimbo_voice"), "aura-2-thalia-en");
  for (auto [stored, read] : std::vector<std::pair<std::string, std::string>>{
           {"aura-2-zeus-en", "aura-2-zeus-en"}, {"Aura-2-zeus-en", "aura-2-thalia-en"}, {"", "aura-2-thalia-en"}}) {
    EXPECT_EQ(ok("set_nimbo_voice", json{{"voice", stored}}.dump()), stored);
    EXPECT_EQ(ok("get_nimbo_voice"), read) << stored;
  }
  EXPECT_EQ(ok("get_nimbo_persona"), "");
  EXPECT_EQ(ok("set_nimbo_persona", R"({"persona":"  dry wit  "})"), "  dry wit  ");
  EXPECT_EQ(row("nimbo_persona"), "  dry wit  ");
  EXPECT_EQ(persona::current_persona(),
            "\n\nYOUR PERSONA: dry wit\nWord your reply in this persona -- its tone, warmth, and phrasing -- but never "
            "let the persona change the facts or override the rules above.");
  ok("set_nimbo_persona", R"({"persona":"   "})");
  EXPECT_EQ(persona::current_persona(), "");
  setenv("VELLORY_VOICE", " aura-2-luna-en ", 1);
  EXPECT_EQ(persona::voice(), "aura-2-luna-en");
  setenv("VELLORY_VOICE", "  ", 1);
  EXPECT_EQ(persona::voice(), std::nullopt);  // the held voice, set blank above
  unsetenv("VELLORY_VOICE");
  EXPECT_EQ(ok("agent_active"), false);
  EXPECT_TRUE(ok("agent_stop").is_null());
  json system = ok("list_system_voices");
  ASSERT_FALSE(system.empty());
  for (const auto& v : system) EXPECT_EQ(v[2], "Standard");
}

// A row the database refuses to write is reported to the page; the value
// in force stays the one saved before.
TEST_F(Keys, AVoiceOrPersonaThatCannotBeSavedSaysSo) {
  ok("set_nimbo_persona", R"({"persona":"warm"})");
  ok("set_nimbo_voice", R"({"voice":"aura-2-zeus-en"})");
  ok("set_nimbo_local_voice", R"x({"voice":"English (America)"})x");
  exec("CREATE TRIGGER no_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  exec("CREATE TRIGGER no_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  struct Case {
    const char* command;
    const char* args;
    const char* message;
    const char* key;
    const char* kept;
  };
  const Case cases[] = {
      {"set_nimbo_persona", R"({"persona":"dry wit"})", "Could not save the persona. Try again.", "nimbo_persona",
       "warm"},
      {"set_nimbo_voice", R"({"voice":"aura-2-luna-en"})", "Could not save the voice. Try again.", "nimbo_voice",
       "aura-2-zeus-en"},
      {"set_nimbo_local_voice", R"({"voice":"German"})", "Could not save the on-device voice. Try again.",
       "nimbo_local_voice", "English (America)"},
  };
  for (const auto& c : cases) {
    vlog::Capture log;
    EXPECT_EQ(rejected(c.command, c.args), c.message) << c.command;
    EXPECT_EQ(row(c.key), c.kept) << c.command;
    EXPECT_NE(log.text().find(fmt::format("[voice] could not save {}: ", c.key)), std::string::npos) << log.text();
  }
  EXPECT_NE(persona::current_persona().find("YOUR PERSONA: warm\n"), std::string::npos);
  EXPECT_EQ(persona::voice(), "aura-2-zeus-en");
  EXPECT_EQ(persona::local_voice(), "English (America)");
}

TEST(Speakable, MarkersGoAndLinesJoin) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"- **Hi** there\n# World", "Hi there World"},
      {"  * `code`  and\r\n\n• bullet  \n### ", "code and bullet"},
      {"plain   text", "plain text"},
      {"## Plan\n- one\n- two\n- three", "Plan one two three"},
      {"above\n---\nbelow", "above below"},
      {"**bold** and *italic*", "bold and *italic*"},
      {"see https://a.example http://b.example now", "see (links on screen) now"},
      {"https://a.example and https://b.example", "(links on screen) and (links on screen)"},
      {"HTTPS://a.example www.example.com ftp://x", "HTTPS://a.example www.example.com ftp://x"},
      {"1. First step", "1. First step"},
      {"  \n***\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::speakable_text(c.in), c.out) << c.in;
}

// Speech that starts late and never ends: the start is reported at 8 s and
// the end 120 s after that, on the program's clock.
TEST_F(Keys, TheSpeakingEventsComeAtTheirLimitsWhenSpeechNeverReportsItself) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  record("nimbo-started-speaking");
  record("nimbo-finished-speaking");
  auto speaking = std::make_shared<std::atomic<bool>>(false);
  auto asked = std::make_shared<std::atomic<int>>(0);
  // Once reported started, the speech is "under way" and stays so.
  app.listen("nimbo-started-speaking", [speaking](const json&) { speaking->store(true); });
  commands::watch_speaking(app, [speaking, asked] {
    ++*asked;
    return speaking->load();
  });
  // The watcher has looked at the moved clock twice and still waits.
  auto looks_twice = [&] {
    const int from = asked->load();
    return rig::wait_until([&] { return asked->load() >= from + 2; }, 10s);
  };
  auto heard = [&](const char* event) { return emitted(event).size(); };

  ASSERT_TRUE(looks_twice());  // its limit is taken from the clock before it moves
  clock.advance_ms(7'999);
  ASSERT_TRUE(looks_twice());
  EXPECT_EQ(heard("nimbo-started-speaking"), 0u);
  clock.advance_ms(1);
  ASSERT_TRUE(rig::wait_until([&] { return heard("nimbo-started-speaking") == 1; }, 10s));
  ASSERT_TRUE(looks_twice());
  clock.advance_ms(119'999);
  ASSERT_TRUE(looks_twice());
  EXPECT_EQ(heard("nimbo-finished-speaking"), 0u);
  clock.advance_ms(1);
  ASSERT_TRUE(rig::wait_until([&] { return heard("nimbo-finished-speaking") == 1; }, 10s));
  vclock::install(nullptr);
}

// The accessibility bus of the test's session: IsEnabled set from outside.
bool set_a11y(bool on) {
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!c) return false;
  GVariant* v = g_dbus_connection_call_sync(c, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                            "Set",
                                            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled",
                                                          g_variant_new_boolean(on)),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(c);
  if (v) g_variant_unref(v);
  return v != nullptr;
}

TEST_F(Keys, AccessibilityCheckFollowsIsEnabled) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  ASSERT_TRUE(set_a11y(false));
  EXPECT_EQ(ok("check_accessibility"), false);
  ASSERT_TRUE(set_a11y(true));
  EXPECT_EQ(ok("check_accessibility"), true);
  set_a11y(false);
  // Asking switches it on.
  EXPECT_EQ(ok("allow_accessibility"), true);
  EXPECT_TRUE(ax::accessibility_enabled());
}

TEST_F(Keys, PrivacySettingsStartTheSettingsProgramAtItsPanel) {
  testsupport::TempHome home;
  const auto bin = home.root() / "bin";
  const auto out = home.root() / "args";
  std::filesystem::create_directories(bin);
  testsupport::write_file(bin / "gnome-control-center", "#!/bin/sh\necho \"$@\" > '" + out.string() + ".tmp'\nmv '" +
                                                             out.string() + ".tmp' '" + out.string() + "'\n");
  ::chmod((bin / "gnome-control-center").c_str(), 0755);
  const std::string old_path = std::getenv("PATH");
  testsupport::ScopedEnv path("PATH", (bin.string() + ":" + old_path).c_str());
  for (auto [pane, panel] : std::vector<std::pair<std::string, std::string>>{
           {"Screen", "privacy"}, {"accessibility", "universal-access"}, {"audio", "sound"}, {"keyboard", "keyboard"}}) {
    std::filesystem::remove(out);
    EXPECT_EQ(ok("open_privacy_settings", json{{"pane", pane}}.dump()), true);
    ASSERT_TRUE(rig::wait_until([&] { return std::filesystem::exists(out); }, 10s)) << pane;
    EXPECT_EQ(testsupport::slurp(out), panel + "\n") << pane;
  }
  path.set("/nonexistent");
  EXPECT_EQ(ok("open_privacy_settings", R"({"pane":"microphone"})"), false);
}

TEST_F(Keys, NotesFolderStatusIsRememberedWhileKnown) {
  testsupport::TempHome home;
  EXPECT_EQ(ok("check_apple_notes_access"), "authorized");  // creatable
  EXPECT_EQ(ok("request_apple_notes_access"), "authorized");
  struct stat st{};
  ASSERT_EQ(::stat(app_paths::notes_export_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(row("apple_notes_access"), "authorized");
  if (::geteuid() != 0) {  // root writes anywhere
    ::chmod(app_paths::notes_export_dir().c_str(), 0500);
    EXPECT_EQ(ok("check_apple_notes_access"), "denied");
  }
}

TEST_F(Keys, SpeechRecognitionLoadsTheEnglishModel) {
  EXPECT_EQ(ok("check_speech_recognition"), "authorized");
  // Nothing to ask on this desktop: a request answers what the probe finds.
  EXPECT_EQ(ok("request_speech_recognition"), true);
  EXPECT_EQ(ok("request_microphone"), ok("check_microphone") == "authorized");
}

TEST_F(Keys, NotchModeIsOneOfThreeExactWordsAndThePointerAreaIsKept) {
  struct Case {
    const char* sent;
    const char* kept;
  } cases[] = {{"floating", "floating"}, {"off", "off"},   {"auto", "auto"},
               {"Floating", "auto"},     {" off", "auto"}, {"", "auto"}};
  for (const auto& c : cases) {
    vlog::Capture log;
    EXPECT_EQ(ok("set_notch_mode", json{{"mode", c.sent}}.dump()), c.kept) << c.sent;
    EXPECT_EQ(row("notch_mode"), c.kept) << c.sent;
    EXPECT_EQ(log.text(), std::string("[notch] mode -> ") + c.kept + "\n");
  }
  EXPECT_EQ(ok("set_notch_hit_rect", R"({"x": 12.5, "y": 4, "width": 180, "height": 32.25})"), nullptr);
  const auto r = notch::hit_rect();
  EXPECT_TRUE(r.set);
  EXPECT_EQ(r.x, 12.5);
  EXPECT_EQ(r.y, 4);
  EXPECT_EQ(r.width, 180);
  EXPECT_EQ(r.height, 32.25);
  EXPECT_NE(rejected("set_notch_hit_rect", R"({"x": "12", "y": 4, "width": 180, "height": 32})"), "");
  EXPECT_EQ(notch::hit_rect().x, 12.5) << "a rejected call keeps the area";
}

// A private sound server with a null sink; the answer is spoken into it.
class Speech : public Keys {
 protected:
  void SetUp() override {
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) runtime_ = r;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // A server of its own: another test's server may run beside it.
    setenv("PULSE_RUNTIME_PATH", (dir / "pulse").c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir / "pulse-state").c_str(), 1);
    socket_ = (dir / "native").string();
    ASSERT_TRUE(server_.start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                               "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1", "-L",
                               "module-null-sink sink_name=speaker", "-L", "module-null-source source_name=mic"}));
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    ASSERT_TRUE(rig::wait_until([] { return pulse::recording_pids().has_value(); }, 30s));
  }
  void TearDown() override {
    voice_out::stop();
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_RUNTIME_PATH");
    unsetenv("PULSE_STATE_PATH");
    if (runtime_) setenv("XDG_RUNTIME_DIR", runtime_->c_str(), 1);
  }
  // The playback streams on the server now.
  size_t sink_inputs() {
    std::string out = run_capture({"pactl", "list", "short", "sink-inputs"});
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }
  static std::string run_capture(const std::vector<std::string>& argv) {
    auto r = child_process::run(argv[0], {argv.begin() + 1, argv.end()});
    return r ? r->out : std::string();
  }
  std::string socket_;
  std::optional<std::string> runtime_;
  rig::Child server_;
};

TEST_F(Speech, AnAnswerIsSpokenIntoTheSoundServerBetweenItsEvents) {
  EXPECT_EQ(ok("check_microphone"), "authorized");
  record("nimbo-started-speaking");
  record("nimbo-finished-speaking");
  ok("speak_answer", R"({"text":"- **Hi** there\n# World"})");
  // A playback stream shows on the server before the speech is reported
  // finished.
  bool stream_seen = false;
  ASSERT_TRUE(rig::wait_until(
      [&] {
        const bool finished = !emitted("nimbo-finished-speaking").empty();
        if (!finished && sink_inputs() >= 1) stream_seen = true;
        return finished;
      },
      30s));
  EXPECT_TRUE(stream_seen);
  ASSERT_EQ(emitted("nimbo-started-speaking").size(), 1u);
  EXPECT_TRUE(rig::wait_until([&] { return sink_inputs() == 0; }, 5s));
}

TEST_F(Speech, StopSpeakingEndsItEarly) {
  record("nimbo-started-speaking");
  record("nimbo-finished-speaking");
  std::string longer;
  for (int i = 0; i < 40; ++i) longer += "This sentence goes on for a while so that it takes time to say. ";
  ok("speak_continuous", json{{"text", longer}}.dump());
  ASSERT_TRUE(rig::wait_until([&] { return !emitted("nimbo-started-speaking").empty(); }, 10s));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(ok("stop_speaking").is_null());
  ASSERT_TRUE(rig::wait_until([&] { return !emitted("nimbo-finished-speaking").empty(); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

// Signed in, a preview that names no voice is still this computer's voice;
// one that names a hosted voice is spoken in it.
TEST_F(Speech, APreviewSpeaksHostedOnlyWhenAVoiceIsNamed) {
  backend::set_session_token("T");
  std::mutex mutex;
  std::vector<std::string> hosted;
  voice_out::set_hosted_player([&](uint64_t, std::string, std::string voice) {
    std::lock_guard lock(mutex);
    hosted.push_back(std::move(voice));
  });
  struct Restore {
    ~Restore() {
      voice_out::set_hosted_player({});
      voice_out::SPEECH_PENDING = false;
      backend::reset_for_tests();
    }
  } restore;
  EXPECT_TRUE(ok("preview_nimbo_voice").is_null());
  ASSERT_TRUE(rig::wait_until([&] { return sink_inputs() >= 1; }, 30s));
  voice_out::stop();
  ok("preview_nimbo_voice", R"({"voice":"aura-2-luna-en"})");
  ASSERT_TRUE(rig::wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return !hosted.empty();
      },
      10s));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(hosted, std::vector<std::string>{"aura-2-luna-en"});
  }
}

TEST_F(Keys, WithoutASoundServerSpeechIsDropped) {
  setenv("PULSE_SERVER", "unix:/nonexistent/socket", 1);
  record("nimbo-finished-speaking");
  testing::internal::CaptureStdout();
  voice_out::speak_on_device("hello");
  ASSERT_TRUE(rig::wait_until([] { return !voice_out::speaking(); }, 10s));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[voice_out] no sound server"), std::string::npos) << out;
  unsetenv("PULSE_SERVER");
}

}  // namespace
