// The pages in real engines: WebKitGTK inside the window shell under
// Xvfb, and headless Chromium, driven by playwright, against scripted
// replies and against the program's headless transport.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/tree.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/timeref.h"
#include "memory/vector_store.h"
#include "platform/atspi.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/meetings/meetings.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "support/own_process.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/program_desktop.h"
#include "tests/app/web_processes.h"
#include "tests/app/x_errors.h"
#include "tests/app/x_keys.h"
#include "tests/app/xvfb.h"
#include "tests/capture/rig.h"

namespace {

using namespace testapp;


constexpr auto& run = testapp::shell_output;

// Skips unless Chromium and the page driver (scripts/test.sh installs it)
// are there.
#define NEED_BROWSER_DRIVER()                                                                            \
  do {                                                                                                   \
    if (!have("chromium")) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";     \
    if (!have("node")) GTEST_SKIP() << "node is not installed (scripts/deps.sh installs it)";             \
    ASSERT_TRUE(fs::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";        \
  } while (0)

// A chat as the ask road leaves it: the question, an answer whose text
// carries markup from a captured page, and its source.
std::string seed_chat(const std::string& answer) {
  auto db = storage::Storage::open();
  const int64_t now = vclock::get().now_ms();
  std::string id = *storage::open_session(db, "Quillet", "chat", now);
  storage::close_session(db, id, now);
  storage::update_session_title(db, id, "Atlas launch date");
  storage::insert_session_turn(db, id, "user", "When is the Atlas launch?");
  storage::insert_session_turn(db, id, "nimbo", answer);
  storage::set_last_answer_sources(db, id, {{7, "Slack", "#launch", now - 3'600'000, std::nullopt}});
  return id;
}

TEST(Pages, ChatPagesHandleScriptedRepliesAndEventsInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test scripted.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, ACallsReplyWaitsForTheEventsItsCallSentInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test bridge.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, MainWindowViewsHandleScriptedRepliesAndKeysInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test home.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, MeetingsViewWorksOnAPreparationByKeyboardInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test meetings.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, MeetingNotesAndBriefsHandleScriptedRepliesInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test meeting-notes.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, SettingsSectionsHandleScriptedRepliesByKeyboardInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test settings.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, AccountUpdatesAndTheUpdateBannerInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test updates.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, FirstRunStepsHandleScriptedRepliesByKeyboardInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test onboarding.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, LookPageDrawsBoardsScenesAndStagesInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test look.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, CardAndNotchPagesHandleScriptedEventsInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test island.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, OverlayStickyAndCardPanelsHandleScriptedEventsInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test panels.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, InboxPanelAndTodaysReadyListHandleScriptedRepliesInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test popover.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, VoiceChatButtonHandlesScriptedRepliesInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test calls.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, LearnedPageEditsSectionsAndCompilesByKeyboardInChromium) {
  NEED_BROWSER_DRIVER();
  auto [status, out] = run("cd '" + kNodeDir + "' && timeout 300 node --test learned.test.mjs");
  EXPECT_EQ(status, 0) << out;
}

TEST(Pages, MainPageShowsAStoredChatInTheWindowShell) {
  if (testsupport::ran_in_own_process()) return;
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  // A desktop of the test's own: the reader below sees this program only.
  testapp::ProgramDesktop desktop;
  ASSERT_EQ(desktop.trouble(), "");
  seed_chat("It moves to **14 May**. <img src=x onerror=\"document.title='pwned'\">");
  // The window's title is the chat's, which the trace logs only with content allowed.
  Child app({}, {"QUILLET_SHELL_TRACE=1", "GDK_BACKEND=x11", "VELLORY_LOG_CONTENT=1"});
  app.wait_for(R"(\+\d+ ms setup ends)");
  // The page's modules load from the shell's scheme, list the chats and
  // open the newest, with its turns, through the real bridge.
  app.wait_for(R"(\[shell\] main called list_chats -> ok)");
  app.wait_for(R"(\[shell\] main title: Atlas launch date – Quillet)");
  app.wait_for(R"(\[shell\] main called get_session_turns -> ok)");
  // The shell page lands on Today and asks for the home feed.
  app.wait_for(R"(\[shell\] main called home_feed -> ok)");
  // A stored answer holding an image tag is text: its handler never runs
  // (a failed image load would fire it within moments).
  EXPECT_THROW(app.wait_for("pwned", std::chrono::seconds(3)), std::runtime_error);
  // Screen readers read the shell's own windows: a reader in another
  // process finds the main window with the chat's text on the page.
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  capture::WindowRead read;
  auto shows_the_chat = [&] {
    auto own = (*bus)->application(app.pid());
    if (!own) return false;
    auto windows = (*bus)->windows(*own);
    if (!windows) return false;
    for (const auto& w : *windows) {
      read = capture::read_window_tree(**bus, w);
      if (std::any_of(read.texts.begin(), read.texts.end(),
                      [](const std::string& t) { return t.find("14 May") != std::string::npos; }))
        return true;
    }
    return false;
  };
  bool found = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !(found = shows_the_chat()) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(found) << "the main window's page text was not on the accessibility bus";
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// What a screen reader hears in the real program on a desktop of its own
// (openbox, no compositor): Ctrl+2 puts the focus on the Loops view's named
// region, not on a heading; the overlay key opens the conversation on the
// notch island (no notch here: the floating layout), which, with no sign-in,
// says why nothing listens rather than "Listening…", its text on the
// accessibility bus while the overlay window stays unmapped; and a held key
// maps no opaque full-screen look window.
TEST(Pages, ScreenReadersHearThePageSwitchAndTheConversationOnTheIsland) {
  if (testsupport::ran_in_own_process()) return;
  if (!have("Xvfb") || !have("openbox")) GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/deps.sh installs them)";
  testapp::ProgramDesktop desktop;
  ASSERT_EQ(desktop.trouble(), "");
  Child app({}, {"QUILLET_SHELL_TRACE=1", "GDK_BACKEND=x11"});
  testapp::main_page_up(app);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  auto keys = [&](std::initializer_list<KeySym> held) { testapp::press(d, held); };
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();

  // Ctrl+2: the Loops view (an empty list here) takes the focus on its
  // region, named by its heading.
  XTestFakeMotionEvent(d, -1, 600, 400, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  std::string focused;
  auto focus_is_loops = [&] {
    auto e = (*bus)->focused_element();
    auto b = e ? (*bus)->read_batch(*e) : std::nullopt;
    focused = b ? b->role.value_or("?") + "/" + b->subrole.value_or("") + " \"" + b->title.value_or("") + "\""
                : "nothing";
    return b && b->title == "Loops" && b->subrole == "AXLandmarkMain";
  };
  bool moved = false;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    // The page's focus events reach the bus only once its process has
    // heard of the listener just opened here: a move made before then can
    // go untold, and pressing Ctrl+2 again on the Loops view moves nothing.
    // A retry goes through the Today view first.
    if (attempt > 0) keys({XK_Control_L, XK_1});
    keys({XK_Control_L, XK_2});
    moved = rig::wait_until(focus_is_loops, std::chrono::seconds(15));
  }
  EXPECT_TRUE(moved) << "the focus is on " << focused;

  // The overlay key: the island shows the conversation, readable from
  // outside; the overlay window is not mapped.
  keys({XK_Alt_L, XK_a});
  app.wait_for(R"(\[ptt\] pressed, was open=false)");
  // Not signed in, nothing listens: the island says why, and never that it
  // listens.
  std::string seen;
  bool listened = false;
  auto island_says = [&] {
    seen.clear();
    auto own = (*bus)->application(app.pid());
    auto windows = own ? (*bus)->windows(*own) : Result<std::vector<ax::Element>>(std::unexpected(std::string("none")));
    if (!windows) return false;
    for (const auto& w : *windows) {
      auto read = capture::read_window_tree(**bus, w);
      for (const auto& t : read.texts) seen += "[" + t + "]";
      seen += " | ";
      for (const auto& t : read.texts) listened = listened || t.starts_with("Listening\u2026");
      const auto says = [&](std::string_view want) {
        return std::any_of(read.texts.begin(), read.texts.end(), [&](const std::string& t) { return t.starts_with(want); });
      };
      if (says("The voice needs sign-in.") && says("Not listening")) return true;
    }
    return false;
  };
  EXPECT_TRUE(rig::wait_until(island_says, std::chrono::seconds(30))) << "no window says why nothing listens: " << seen
                                                                      << "\n" << app.output();
  EXPECT_FALSE(listened) << seen;
  // Mapped windows with this title, the window manager's frames looked
  // into.
  auto viewable = [&](const char* title) {
    std::vector<::Window> out;
    std::function<void(::Window, int)> walk = [&](::Window at, int depth) {
      ::Window root_ret, parent;
      ::Window* kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, at, &root_ret, &parent, &kids, &n)) return;
      for (unsigned i = 0; i < n; ++i) {
        char* name = nullptr;
        XWindowAttributes a{};
        if (XFetchName(d, kids[i], &name) && name) {
          if (std::string(name) == title && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
            out.push_back(kids[i]);
          XFree(name);
        } else if (depth < 2) {
          walk(kids[i], depth + 1);
        }
      }
      if (kids) XFree(kids);
    };
    walk(DefaultRootWindow(d), 0);
    return out;
  };
  ASSERT_EQ(viewable("Nimbo status").size(), 1u) << "the island's window is not mapped";
  EXPECT_EQ(viewable("Nimbo").size(), 0u) << "the overlay (or the card) was mapped";

  // Held past a tap: circling starts, and the look window draws nothing
  // where no compositor could make it see-through.
  const size_t before = app.output().size();
  for (KeySym k : {XK_Alt_L, XK_a}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  XSync(d, False);
  app.wait_for(R"(\[look\] circling)", std::chrono::seconds(60), before);
  EXPECT_TRUE(rig::wait_until([&] { return !viewable("Nimbo look").empty(); }, std::chrono::seconds(10)))
      << "circling shows the look window";
  for (::Window w : viewable("Nimbo look")) {
    int count = -1, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
    std::string drawn;
    for (int i = 0; i < count && r; ++i)
      drawn += fmt::format(" {},{} {}x{}", r[i].x, r[i].y, r[i].width, r[i].height);
    if (r) XFree(r);
    EXPECT_EQ(count, 0) << "the look window is drawn over the desktop:" << drawn << "\n" << app.output();
  }
  for (KeySym k : {XK_a, XK_Alt_L}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// Meetings and Settings load in WebKitGTK: Ctrl+4 and Ctrl+6 typed into
// the main window (through XTest) show each view, whose modules then read
// every list and section through the real bridge. A script error on the
// way would stop the reads before the last one.
TEST(Pages, MeetingsAndSettingsLoadInTheWindowShell) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  testapp::past_first_run();
  {
    auto db = storage::Storage::open();
    auto id = storage::start_meeting_note(db, "Zoom", std::string_view("Launch sync"));
    ASSERT_TRUE(id);
    storage::end_meeting_note(db, *id, "You: hello <b>there</b>", 0);
    storage::set_meeting_summary(db, *id, "## Launch\n- **Ship** on Monday <img src=x onerror=\"document.title='pwned'\">");
  }
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Child app({}, {"DISPLAY=" + x.display(), "QUILLET_SHELL_TRACE=1", "GDK_BACKEND=x11"});
  app.wait_for(R"(\+\d+ ms setup ends)");
  app.wait_for(R"(\[shell\] main called home_feed -> ok)");
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  testapp::IgnoredXErrors quiet;
  // No window manager runs: the keys go where the pointer is, on the page.
  XTestFakeMotionEvent(d, -1, 600, 400, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  auto chord = [&](KeySym key, const std::string& until) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), True, CurrentTime);
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, CurrentTime);
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, CurrentTime);
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), False, CurrentTime);
      XSync(d, False);
      try {
        app.wait_for(until, std::chrono::seconds(20));
        return true;
      } catch (const std::runtime_error&) {
      }
    }
    return false;
  };
  ASSERT_TRUE(chord(XK_4, R"(\[shell\] main called list_meeting_notes -> ok)")) << app.output();
  app.wait_for(R"(\[shell\] main called upcoming_meetings -> ok)");
  ASSERT_TRUE(chord(XK_6, R"(\[shell\] main called get_retention_days -> ok)")) << app.output();
  // The last section read: every section before it was drawn.
  app.wait_for(R"(\[shell\] main called check_apple_notes_access -> (ok|rejected))");
  EXPECT_THROW(app.wait_for("pwned", std::chrono::seconds(2)), std::runtime_error);
  XCloseDisplay(d);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// A web process that crashes takes its page with it: the main window loads
// its page again rather than staying blank.
TEST(Pages, TheMainWindowLoadsItsPageAgainAfterItsWebProcessCrashed) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testsupport::TempHome home;
  testapp::past_first_run();
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Child app({}, {"DISPLAY=" + x.display(), "QUILLET_SHELL_TRACE=1", "GDK_BACKEND=x11"});
  app.wait_for(R"(\[shell\] main called home_feed -> ok)");
  const auto crash_all = [&] {
    const auto pids = web_processes_of(app.pid());
    for (pid_t p : pids) ::kill(p, SIGKILL);
    return pids.size();
  };
  const size_t before = app.output().size();
  ASSERT_GT(crash_all(), 0u) << "no web process found";
  app.wait_for(R"(\[shell\] main page's web process crashed: loading the page again)", std::chrono::seconds(60), before);
  app.wait_for(R"(\[shell\] main called home_feed -> ok)", std::chrono::seconds(60), before);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// The program's headless transport, with the drivers of the main window.
struct Headless : PageDriver {
  using PageDriver::PageDriver;
  // One scenario of the main window's views (tests/node/drive_home.mjs).
  nlohmann::json drive_home(const std::string& scenario, const std::string& arg = "") {
    return run_driver("drive_home.mjs", " " + scenario + " '" + arg + "'");
  }
  nlohmann::json drive(const std::string& question = "") {
    return run_driver("drive_program.mjs", question.empty() ? "" : " '" + question + "'");
  }
};

TEST(Pages, MainPageOpensAStoredChatOverTheHeadlessTransport) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  NEED_BROWSER_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  seed_chat("It moves to **14 May**. <img src=x onerror=\"alert('pwned')\">");
  Child app({"--headless"});
  Headless page(home, app);
  auto seen = page.drive();
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_EQ(seen["chats"], nlohmann::json::array({"Atlas launch date"}));
  EXPECT_EQ(seen["title"], "Atlas launch date – Quillet");
  EXPECT_EQ(seen["turns"], nlohmann::json::parse(R"([
    {"who":"You","text":"When is the Atlas launch?","sources":0},
    {"who":"Nimbo","text":"It moves to 14 May. <img src=x onerror=\"alert('pwned')\">","sources":1}])"));
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// The model interface on loopback: embeddings get unit vectors, answers
// that stream come in words with pauses (long enough that a loaded machine
// still shows each word on its own), an answer asked for whole gets the
// words at once, and every other call (intent, plan) gets a small JSON
// answer.
std::optional<testsupport::Reply> as_model(const testsupport::RecordedRequest& req,
                                           const std::vector<std::string>& words) {
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (req.target.ends_with("/embeddings")) {
    size_t n = body.contains("input") && body["input"].is_array() ? body["input"].size() : 1;
    nlohmann::json data = nlohmann::json::array();
    for (size_t i = 0; i < n; ++i) {
      std::vector<float> v(vector_store::kWidth, 0.0f);
      v[0] = 1.0f;
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", v}});
    }
    return testsupport::Reply::json(200, nlohmann::json{{"data", data}, {"usage", {{"prompt_tokens", 3}}}}.dump());
  }
  if (body.is_object() && body.value("stream", false)) {
    auto reply = testsupport::Reply::stream(200);
    for (const auto& w : words)
      reply.piece("data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", w}}}}}}}.dump() + "\n\n",
                  std::chrono::milliseconds(500));
    reply.piece("data: [DONE]\n\n");
    return reply;
  }
  std::string content = R"({"intent":"chat","app":null,"reply":null,"action":null,"task_ref":null,"person":null,"side":null})";
  if (req.header("x-nimbo-purpose") == "ask_step") {
    content.clear();
    for (const auto& w : words) content += w;
  }
  auto reply = testsupport::Reply::json(
      200, nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}},
                          {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 3}}}}
               .dump());
  // The route is known while the early answer still streams, however
  // loaded the machine, so the page sees it adopted mid-way.
  if (req.header("x-nimbo-purpose") == "intent") reply.held_until("ask_step");
  return reply;
}
void answer_as_model(testsupport::LoopbackServer& server, const std::vector<std::string>& words) {
  server.set_responder([words](const testsupport::RecordedRequest& req) { return as_model(req, words); });
}

// A question typed into the quick-ask box goes the whole road: it streams
// in, lists its source, and the chat is there when the main window's page
// opens afresh.
TEST(Pages, AQuestionTypedInTheQuickAskBoxStreamsAndStays) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  NEED_BROWSER_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  {
    auto db = storage::Storage::open();
    const std::string text = "Atlas launch moves to 14 May";
    storage::insert_event(db, "Slack", std::nullopt, "#launch", "screen", text, text,
                          static_cast<int64_t>(text.size()), 0, 0, 0.0);
  }
  testsupport::LoopbackServer server{std::chrono::seconds(240)};
  answer_as_model(server, {"The Atlas ", "launch moves ", "to **14 May**."});
  testsupport::LoopbackServer backend{std::chrono::seconds(240)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-pages",
                             "NIMBO_PROXY_URL=" + backend.base_url()});
  Headless page(home, app);
  auto seen = page.drive("When is the Atlas launch?");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  // The words arrived one after another before the answer was complete.
  ASSERT_TRUE(seen["stream"].is_array()) << seen.dump(2);
  EXPECT_GE(seen["stream"].size(), 2u) << seen.dump(2);
  EXPECT_EQ(seen["answer"], "The Atlas launch moves to 14 May.") << seen.dump(2) << app.output();
  ASSERT_EQ(seen["sources"].size(), 1u) << seen.dump(2);
  EXPECT_TRUE(seen["sources"][0].get<std::string>().starts_with("#launchSlack · ")) << seen.dump(2);
  EXPECT_EQ(seen["chats"], nlohmann::json::array({"When is the Atlas launch?"})) << seen.dump(2);
  EXPECT_EQ(seen["turns"], nlohmann::json::parse(R"([
    {"who":"You","text":"When is the Atlas launch?","sources":0},
    {"who":"Nimbo","text":"The Atlas launch moves to 14 May.","sources":1}])"))
      << seen.dump(2);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// A file picked with the attach button and one dropped on the chat each
// reach the model in full with the question, and each answer lists its file
// as a "File" source; so does the text the program reads in a picture, and
// a picture without text is said to have none. Of files that together would
// not fit in one call, those that fit are sent and the one that does not is
// named.
TEST(Pages, FilesAttachedInTheChatReachTheAnswerAsFileSources) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  NEED_BROWSER_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  testsupport::LoopbackServer server{std::chrono::seconds(240)};
  answer_as_model(server, {"Noted ", "from your file."});
  testsupport::LoopbackServer backend{std::chrono::seconds(240)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-pages",
                             "NIMBO_PROXY_URL=" + backend.base_url()});
  Headless page(home, app);
  auto seen = page.run_driver("drive_chat_files.mjs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_EQ(seen["picked"], nlohmann::json::array({"plan.txt"})) << seen.dump(2);
  EXPECT_EQ(seen["dropped"], nlohmann::json::array({"budget.csv"})) << seen.dump(2);
  EXPECT_EQ(seen["chipsAfter"], 0) << seen.dump(2);
  EXPECT_EQ(seen["pictures"], nlohmann::json::array({"venue.png"})) << seen.dump(2);
  EXPECT_EQ(seen["picturesLine"], "There is no text in blank.png for Nimbo to read.") << seen.dump(2);
  EXPECT_EQ(seen["big"], nlohmann::json::array({"first.log", "second.log", "plan-ja.txt"})) << seen.dump(2);
  EXPECT_EQ(seen["bigLine"],
            "budget-ja.txt was not attached: the files of one question can hold up to 1 MB of text together, and it "
            "would go past that. Ask about it in a question of its own.")
      << seen.dump(2);
  ASSERT_EQ(seen["fourth"]["sources"].size(), 3u) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["fourth"]["answer"], "Noted from your file.") << seen.dump(2);
  for (const auto& [turn, file] :
       {std::pair{"first", "plan.txt"}, std::pair{"second", "budget.csv"}, std::pair{"third", "venue.png"}}) {
    EXPECT_EQ(seen[turn]["answer"], "Noted from your file.") << seen.dump(2) << app.output();
    ASSERT_EQ(seen[turn]["sources"].size(), 1u) << seen.dump(2);
    EXPECT_TRUE(seen[turn]["sources"][0].get<std::string>().starts_with(std::string(file) + "File · ")) << seen.dump(2);
  }
  // The answering calls carry each file's text under its name.
  auto carries = [&](const std::string& text) {
    for (const auto& r : server.requests()) {
      if (r.header("x-nimbo-purpose") != "ask_step") continue;
      auto j = nlohmann::json::parse(r.body, nullptr, false);
      if (!j.is_object() || !j.contains("messages")) continue;
      for (const auto& m : j["messages"])
        if (m.contains("content") && m["content"].is_string() &&
            m["content"].get<std::string>().find(text) != std::string::npos)
          return true;
    }
    return false;
  };
  EXPECT_TRUE(carries("FILE THE USER ATTACHED (\"plan.txt\"):\nAtlas launch plan: the launch moves to 14 May.\n\n"));
  EXPECT_TRUE(carries("FILE THE USER ATTACHED (\"budget.csv\"):\nAtlas budget: 40k for the launch party.\n\n"));
  EXPECT_TRUE(carries("FILE THE USER ATTACHED (\"venue.png\"):\nAtlas venue: the Harbour Hall\n\n"));
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// A question with a file, in the main window: its answer shows while it is
// written (the model holds the rest until the page has shown the start),
// the file attached meanwhile stays for the next question, and the file
// stays attached when the answer fails or the send is refused.
TEST(Pages, AnAnswerAboutAFileStreamsInAndAFailedSendKeepsTheFiles) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  NEED_BROWSER_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  // The driver opens the gate and makes the answers fail through the
  // server itself.
  std::atomic<bool> failing{false};
  testsupport::LoopbackServer server{std::chrono::seconds(240)};
  server.set_responder([&](const testsupport::RecordedRequest& req) -> std::optional<testsupport::Reply> {
    if (req.target == "/open-gate") server.open_gate();
    if (req.target == "/fail-answers") failing = true;
    if (req.target == "/open-gate" || req.target == "/fail-answers") return testsupport::Reply::with(200);
    if (failing && req.header("x-nimbo-purpose") == "ask_step")
      return testsupport::Reply::json(400, R"({"error":{"message":"The model is not available."}})");
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("stream", false)) return as_model(req, {"Noted from your file."});
    auto delta = [](const std::string& text) {
      return "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n";
    };
    return testsupport::Reply::stream(200)
        .piece(delta("Noted "))
        .gate()
        .piece(delta("from your file."))
        .piece("data: [DONE]\n\n");
  });
  testsupport::LoopbackServer backend{std::chrono::seconds(240)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-pages",
                             "NIMBO_PROXY_URL=" + backend.base_url()});
  Headless page(home, app);
  auto seen = page.run_driver("drive_chat_sends.mjs", " '" + server.base_url() + "'");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  // The first words, shown while the rest was still held by the model.
  EXPECT_EQ(seen["writing"], nlohmann::json({{"answer", "Noted"}, {"busy", "true"}, {"sources", 0}})) << seen.dump(2);
  EXPECT_EQ(seen["first"]["answer"], "Noted from your file.") << seen.dump(2) << app.output();
  EXPECT_EQ(seen["first"]["sources"].size(), 1u) << seen.dump(2);
  EXPECT_EQ(seen["afterAnswer"], nlohmann::json::array({"later.txt"})) << seen.dump(2);
  EXPECT_TRUE(seen["modelFailed"]["said"].get<std::string>().starts_with("That did not go through: ")) << seen.dump(2);
  EXPECT_EQ(seen["modelFailed"]["chips"], nlohmann::json::array({"later.txt"})) << seen.dump(2);
  EXPECT_EQ(seen["modelFailed"]["sources"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_EQ(seen["chatGone"]["said"], "That chat is gone -- start a new one.") << seen.dump(2);
  EXPECT_EQ(seen["chatGone"]["chips"], nlohmann::json::array({"later.txt"})) << seen.dump(2);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// What the main window is told to show reaches it whichever of its pages
// it shows: another window (the quick-ask box) asks the program to show a
// view, open a chat, put a question in the ask box, show an agent or a
// meeting's preparation.
TEST(Pages, WhatTheMainWindowIsToldToShowReachesItOnEveryPage) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  NEED_BROWSER_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  const std::string chat = seed_chat("It moves to **14 May**.");
  {
    // The newest chat, which Today opens by itself.
    auto db = storage::Storage::open();
    const int64_t now = vclock::get().now_ms();
    const std::string other = *storage::open_session(db, "Quillet", "chat", now);
    storage::close_session(db, other, now + 60'000);
    storage::update_session_title(db, other, "Party budget");
    storage::insert_session_turn(db, other, "user", "How much for the launch party?");
    storage::insert_session_turn(db, other, "nimbo", "40k.");
  }
  testsupport::LoopbackServer backend{std::chrono::seconds(240)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url()});
  Headless page(home, app);
  auto seen = page.run_driver("drive_main_events.mjs", " '" + chat + "'");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  const auto want = nlohmann::json::parse(R"({
    "loops from people": {"page": "index.html", "view": "tasks"},
    "a setting from studio": {"page": "index.html", "view": "settings", "focus": "settings-keys-title"},
    "a chat from world": {"page": "index.html", "view": "today", "title": "Atlas launch date", "question": ""},
    "a question from notes": {"page": "index.html", "view": "today", "title": "New chat",
                              "question": "What did Priya promise?\nAnd when?"},
    "the memory from people": {"page": "world.html", "query": ""},
    "the notepad from today": {"page": "notes.html", "query": ""},
    "an agent from notes": {"page": "agents.html", "query": "?agent=agent-1"},
    "a meeting's preparation from learned": {"page": "index.html", "view": "meetings"},
    "a chat from today's loops": {"page": "index.html", "view": "today", "title": "Atlas launch date", "question": ""}
  })");
  EXPECT_EQ(seen["cases"], want) << seen.dump(2);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// A time zone in which it is about ten in the morning now, for the test and
// the program it starts, so a meeting at 14:05 today is still ahead.
class MorningZone {
 public:
  MorningZone() {
    const int64_t now_min = vclock::get().now_ms() / 60'000;
    int off = static_cast<int>(((10 * 60 - now_min % 1440) % 1440 + 1440) % 1440);
    if (off > 720) off -= 1440;
    // POSIX writes the offset west of UTC: "QLT-2:30" is two and a half hours ahead.
    setenv("TZ", fmt::format("QLT{}{}:{:02}", off > 0 ? "-" : "+", std::abs(off) / 60, std::abs(off) % 60).c_str(), 1);
    tzset();
  }
  ~MorningZone() {
    unsetenv("TZ");
    tzset();
  }
};

TEST(Pages, AChipForTheNextMeetingAsksItsQuestionInANewChat) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  NEED_BROWSER_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  MorningZone zone;
  {
    auto db = storage::Storage::open();
    const std::string text = "Atlas launch moves to 14 May";
    storage::insert_event(db, "Slack", std::nullopt, "#launch", "screen", text, text,
                          static_cast<int64_t>(text.size()), 0, 0, 0.0);
    time_t secs = static_cast<time_t>(vclock::get().now_ms() / 1000);
    struct tm local {};
    localtime_r(&secs, &local);
    storage::google::GcalEvent e;
    e.id = "primary|atlas";
    e.calendar_id = "primary";
    e.title = "Atlas sync";
    e.start_ms = *timeref::local_time_on(
        {local.tm_year + 1900, static_cast<uint32_t>(local.tm_mon + 1), static_cast<uint32_t>(local.tm_mday)}, 14, 5);
    e.end_ms = e.start_ms + 30 * 60'000;
    e.attendees = "Ann Lee <ann@lee.example> (accepted)\nMe <me@x.example> (accepted) (self)";
    storage::upsert_gcal_event(db, e);
  }
  testsupport::LoopbackServer server{std::chrono::seconds(240)};
  answer_as_model(server, {"The Atlas ", "launch moves ", "to **14 May**."});
  testsupport::LoopbackServer backend{std::chrono::seconds(240)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-pages",
                             "NIMBO_PROXY_URL=" + backend.base_url()});
  Headless page(home, app);
  auto seen = page.drive_home("chip", "Prep me for 14:05 with Ann");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  ASSERT_TRUE(seen["chips"].is_array()) << seen.dump(2);
  EXPECT_EQ(seen["chips"][0], "Prep me for 14:05 with Ann") << seen.dump(2);
  EXPECT_GE(seen["stream"].size(), 2u) << seen.dump(2);
  EXPECT_EQ(seen["turns"], nlohmann::json::parse(R"([
    {"who":"You","text":"Prep me for 14:05 with Ann"},
    {"who":"Nimbo","text":"The Atlas launch moves to 14 May."}])"))
      << seen.dump(2);
  EXPECT_EQ(seen["chats"], nlohmann::json::array({"Prep me for 14:05 with Ann"})) << seen.dump(2);
  EXPECT_TRUE(seen["hash"].get<std::string>().starts_with("#chat=")) << seen.dump(2);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// Seeds the program's database with SQL of the test's own.
void seed_sql(const std::string& sql) {
  auto db = storage::Storage::open();
  auto guard = db_lock::lock(db.db());
  char* err = nullptr;
  int rc = sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err);
  std::string m = err ? err : "";
  sqlite3_free(err);
  ASSERT_EQ(rc, SQLITE_OK) << m;
}

// Loops, mail and a conversation as the stores hold them, with markup in
// their text.
void seed_views() {
  const int64_t now = vclock::get().now_ms();
  const std::string img = "<img src=x onerror=\"document.title=''pwned''\">";
  seed_sql(fmt::format(
      "INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at) VALUES "
      "('l1', 'Send Ann the Q2 plan', 'Slack', 'I will send it', 'high', {0}, {0}),"
      "('l2', 'Book the venue {1}', 'Slack', 'snippet', 'high', {2}, {2});"
      "INSERT INTO mail_items (id, app_name, category, sender, summary, raw_excerpt, created_at, state) VALUES "
      "('m1', 'Thunderbird', 'ask', 'Ann Lee', 'Ann asks for the Q2 figures {1}', 'Could you send them?', {0}, "
      "'pending');"
      "INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at, "
      "message_count) VALUES ('c1', 'WhatsApp', 'k1', 'Ann Lee', {0}, {0}, {0}, 1);"
      "INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) VALUES "
      "('c1', 'Ann Lee', 'incoming', 'Can you send it? {1}', 'h1', {0});",
      now - 3'600'000, img, now - 7'200'000));
}

TEST(Pages, TheMainWindowsViewsWorkOverTheHeadlessTransport) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  NEED_BROWSER_DRIVER();
  testsupport::TempHome home;
  testapp::past_first_run();
  seed_views();
  Child app({"--headless"});
  Headless page(home, app);
  const std::string img = "<img src=x onerror=\"document.title='pwned'\">";

  // "navigate" from the program switches the view.
  auto seen = page.drive_home("navigate");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["before"], nlohmann::json::array({"today"})) << seen.dump(2);
  EXPECT_EQ(seen["after"], nlohmann::json::array({"tasks"})) << seen.dump(2);

  // Markup in a loop, a mail summary and a message is text.
  seen = page.drive_home("text");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_EQ(seen["loops"], nlohmann::json::array({"Send Ann the Q2 plan", "Book the venue " + img})) << seen.dump(2);
  EXPECT_EQ(seen["mail"], nlohmann::json::array({"Ann asks for the Q2 figures " + img})) << seen.dump(2);
  EXPECT_EQ(seen["messages"], nlohmann::json::array({"Can you send it? " + img})) << seen.dump(2);
  EXPECT_EQ(seen["images"], 0) << seen.dump(2);
  EXPECT_EQ(seen["pwned"], false) << seen.dump(2);

  // A loop closed with the keyboard, then reopened.
  seen = page.drive_home("loop", "l1");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  auto status_of = [&](const char* list, const char* id) {
    for (const auto& r : seen[list])
      if (r["id"] == id) return r["status"].get<std::string>();
    return std::string("absent");
  };
  EXPECT_EQ(status_of("before", "l1"), "open") << seen.dump(2);
  EXPECT_EQ(status_of("done", "l1"), "done") << seen.dump(2);
  EXPECT_EQ(status_of("done", "l2"), "open") << seen.dump(2);
  EXPECT_EQ(seen["focused"], "l1") << seen.dump(2);
  EXPECT_EQ(seen["tabbedTo"], "Reopen") << seen.dump(2);
  EXPECT_EQ(status_of("reopened", "l1"), "open") << seen.dump(2);

  // A promoted mail item is a loop.
  seen = page.drive_home("promote", "m1");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  bool found = false;
  for (const auto& r : seen["loops"]) found = found || r["text"] == "Ann asks for the Q2 figures " + img;
  EXPECT_TRUE(found) << seen.dump(2);
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

// The inbox's three ready items (the newest has an unasked e-mail card in
// its chat), a check-in about a call, and a mail item, with markup in
// their text.
void seed_inbox(int64_t now) {
  const std::string img = "<img src=x onerror=\"document.title=''pwned''\">";
  // The quotes column is JSON text, put in as an SQL literal.
  std::string quotes =
      nlohmann::json::array({{{"who", "Ann Lee"}, {"text", "I will check <img src=x onerror=\"document.title='pwned'\">"}}})
          .dump();
  for (size_t at = quotes.find('\''); at != std::string::npos; at = quotes.find('\'', at + 2))
    quotes.insert(at, 1, '\'');
  const std::string card =
      R"({"id":"a1","session_id":"chat-1","kind":"email","title":"Email Ann: Q2 figures",)"
      R"("preview":"To: ann@example.org\nSubject: Q2 figures\n\nAny news?","payload":{"to":["ann@example.org"]},)"
      R"("created_at":1,"state":"proposed","result":null,"link":null,"unasked":true})";
  seed_sql(fmt::format(
      "INSERT INTO ready_items (id, kind, ref_key, title, why, source, contact, chat_id, action, quotes, state, "
      "created_at, updated_at) VALUES "
      "('r1', 'followup', 'k1', 'Follow up with Ann', 'No answer since Tuesday', 'Thunderbird', 'Ann Lee', "
      "'chat-1', '{0}', '{5}', 'ready', {2}, {2}),"
      "('r2', 'brief', 'k2', 'Brief for the Atlas sync', 'At 14:00', 'Google Calendar', NULL, NULL, NULL, '[]', "
      "'ready', {3}, {3}),"
      "('r3', 'nudge', 'k3', 'Nudge Bo {1}', 'The venue', 'Slack', 'Bo', NULL, NULL, '[]', 'ready', {4}, {4});"
      "INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, updated_at, "
      "deadline_ts, kind, contact) VALUES ('c1', 'Call with Ann', 'Google Calendar', 'Call', 'high', {4}, {4}, {3}, "
      "'meeting', 'Ann Lee');"
      "INSERT INTO checkins (task_id, is_event, question, deadline_ts, state, judged_at) VALUES "
      "('c1', 1, 'Did the call with Ann happen?', {3}, 'asked', {2});"
      "INSERT INTO mail_items (id, app_name, category, sender, summary, raw_excerpt, created_at, state) VALUES "
      "('m1', 'Thunderbird', 'ask', 'Ann Lee', 'Ann asks for the Q2 figures {1}', 'Could you send them?', {2}, "
      "'pending');",
      card, img, now - 60'000, now - 120'000, now - 180'000, quotes));
}

TEST(Pages, TheInboxPanelWorksByKeyboardOverTheHeadlessTransport) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  NEED_BROWSER_DRIVER();
  testsupport::TempHome home;
  const int64_t start = vclock::get().now_ms();
  seed_inbox(start);
  testapp::past_first_run();
  // The model reads the check-in line as "it happened"; the next step it is
  // asked for at the same time offers nothing.
  testsupport::LoopbackServer server{std::chrono::seconds(240)};
  server.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<testsupport::Reply> {
    const std::string content = req.header("x-nimbo-purpose") == "checkin_answer"
                                    ? R"({"outcome":"happened","moved_to":null,"done":[],"new":[],"ask":null})"
                                    : "{}";
    return testsupport::Reply::json(
        200, nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}},
                            {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 3}}}}
                 .dump());
  });
  testsupport::LoopbackServer backend{std::chrono::seconds(240)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + server.base_url(), "OPENAI_API_KEY=sk-pages",
                             "NIMBO_PROXY_URL=" + backend.base_url(), "BROWSER=/nonexistent/quillet-no-browser"});
  Headless page(home, app);
  auto seen = page.run_driver("drive_inbox.mjs");
  const std::string img = "<img src=x onerror=\"document.title='pwned'\">";
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_EQ(seen["ready"], nlohmann::json::array({"r1", "r2", "r3"})) << seen.dump(2);
  EXPECT_EQ(seen["titles"], nlohmann::json::array({"Follow up with Ann", "Brief for the Atlas sync", "Nudge Bo " + img}))
      << seen.dump(2);
  EXPECT_EQ(seen["quotes"], nlohmann::json::array({"Ann Lee: I will check " + img})) << seen.dump(2);
  EXPECT_EQ(seen["mail"], nlohmann::json::array({"Ann asks for the Q2 figures " + img})) << seen.dump(2);
  // The stored card of the item's chat came back with its e-mail buttons.
  EXPECT_EQ(seen["card"], nlohmann::json::array({"Email Ann: Q2 figures"})) << seen.dump(2);
  EXPECT_EQ(seen["buttons"], nlohmann::json::array({"Send", "Save as draft", "Edit", "Cancel"})) << seen.dump(2);
  EXPECT_EQ(seen["afterLater"], nlohmann::json::array({"r1", "r3"})) << seen.dump(2);
  EXPECT_EQ(seen["afterDismiss"], nlohmann::json::array({"r1"})) << seen.dump(2);
  EXPECT_EQ(seen["tabbedTo"], "Send") << seen.dump(2);
  // Without Gmail the offered e-mail opens the compose page, and with no
  // browser to open it the card fails in words and the item stays.
  EXPECT_TRUE(seen.value("cardResult", "").starts_with("couldn't open it: ")) << seen.dump(2);
  EXPECT_EQ(seen["understood"], "It happened.") << seen.dump(2);
  EXPECT_EQ(seen["focusedAfterUnderstanding"], "Apply") << seen.dump(2);
  EXPECT_EQ(seen["loops"], nlohmann::json::parse(R"([{"id":"c1","status":"done"}])")) << seen.dump(2);
  EXPECT_EQ(seen["images"], 0) << seen.dump(2);
  EXPECT_EQ(seen["pwned"], false) << seen.dump(2);
  EXPECT_EQ(app.stop(SIGTERM), 0);

  // What the store holds now: the second item put off an hour, the third
  // dismissed, the first untouched, the mail seen.
  auto db = storage::Storage::open();
  auto guard = db_lock::lock(db.db());
  auto row = [&](const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(guard.conn(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> out;
    if (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto* t = sqlite3_column_text(st, i);
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "null");
      }
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ(row("SELECT state, later_until IS NULL FROM ready_items WHERE id = 'r1'"),
            (std::vector<std::string>{"ready", "1"}));
  auto r2 = row("SELECT state, later_until FROM ready_items WHERE id = 'r2'");
  ASSERT_EQ(r2.size(), 2u);
  EXPECT_EQ(r2[0], "ready");
  EXPECT_GE(std::stoll(r2[1]), start + 3'600'000);
  EXPECT_EQ(row("SELECT state FROM ready_items WHERE id = 'r3'"), std::vector<std::string>{"dismissed"});
  EXPECT_EQ(row("SELECT state FROM mail_items WHERE id = 'm1'"), std::vector<std::string>{"seen"});
}

}  // namespace
