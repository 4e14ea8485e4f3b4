// The panel pages in WebKitGTK inside the real window shell under Xvfb:
// each loads under its own content policy with no script error, copes
// with commands that answer an error (only the ready-item commands are
// registered here, over a real database), and answers an event the shell
// sends, keeping the markup in it as text; a panel built hidden gets its
// page only when first shown, with the content sent as it opens; our own
// pages share one web process while the look page has one of its own; the
// main window draws a card.
#include <gtest/gtest.h>

#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/gtk_shell.h"
#include "app/panels.h"
#include "commands/ready_commands.h"
#include "commands/registry.h"
#include "core/clock.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "support/own_process.h"
#include "tests/app/shell_on_x.h"
#include "tests/app/web_processes.h"
#include "tests/app/web_views.h"
#include "tests/storage/storage_fixture.h"

namespace {

using namespace testapp;
using nlohmann::json;

// The page's answer to `script` as text ("" when it threw).
std::string evaluate(WebKitWebView* view, const std::string& script) { return page_answer(view, script); }

// Put in before any script of the page runs: every uncaught error, failed
// load, unhandled rejection and policy violation is kept for the test, and
// so is what goes to console.error (the bridge reports a listener that
// threw there).
constexpr const char* kRecorder = R"(
  window.__problems = [];
  const keep = (s) => window.__problems.push(String(s));
  window.addEventListener("error", (e) => {
    if (e.target && e.target !== window) keep("failed to load " + (e.target.src || e.target.href || e.target.tagName));
    else keep(e.message + " at " + e.filename + ":" + e.lineno);
  }, true);
  window.addEventListener("unhandledrejection", (e) => keep("unhandled rejection: " + (e.reason && e.reason.message || e.reason)));
  const report = console.error.bind(console);
  console.error = (...args) => { keep("console.error: " + args.map(String).join(" ")); report(...args); };
  window.addEventListener("securitypolicyviolation", (e) => keep("refused by the policy: " + e.violatedDirective + " " + e.blockedURI), true);
)";

// The window shell on a private X server of the test's own.
class PanelPages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::ran_in_own_process()) return;
    if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
    x.emplace();
    ASSERT_FALSE(x->display().empty());
    auto created = testapp::shell_on(*x, "panel_pages_test");
    ASSERT_TRUE(created) << created.error();
    gtk = std::move(*created);
  }
  std::optional<Xvfb> x;
  std::unique_ptr<shell::GtkApp> gtk;
};

struct Panel {
  const char* label;
  const char* page;
  int width, height;
  const char* event;
  json payload;
  const char* shown;  // a selector of the node that shows the event's text
  std::string text;   // what it must show
};

TEST_F(PanelPages, LoadInTheWindowShellWithoutAScriptErrorAndAnswerAnEvent) {
  if (testsupport::ran_in_own_process()) return;
  auto& app = *gtk;

  const std::string heard = "Send <b>Ada</b> the deck";
  const std::string headline = "Reply to <i>Grace</i>";
  const std::string card_title = "Ship <img src=x onerror=\"window.__pwned=1\">date";
  const std::string notice = "Nimbo noticed <b>a task</b>";
  const std::string ready_title = "Follow up with <b>Ann</b> about the figures";
  const Panel panels[] = {
      {"overlay", "overlay.html", 460, 70, "voice-transcript", {{"text", heard}, {"is_final", true}}, "#transcript", heard},
      {"sticky", "sticky.html", 340, 540, "sticky-help",
       {{"action", "Help me start"}, {"drafts", json::array({{{"body", ""}, {"text", "Open the deck"}, {"why", ""}}})},
        {"drafts_label", "ways to start"}, {"headline", headline}, {"intro", ""}, {"knows", json::array()},
        {"list_kind", "steps"}, {"task_id", "t1"}},
       "#headline", headline},
      {"card", "card.html", 420, 260, "helper-card",
       {{"kind", "assist"}, {"title", card_title}, {"body", "Friday"}, {"id", "c1"}, {"label", "Live answer"},
        {"sources", json::array()}, {"streaming", false}},
       "#title", card_title},
      {"notch", "notch.html", 640, 164, "notch-notify", {{"kind", "task"}, {"title", notice}, {"body", "Send the deck"}},
       "#notice-title", notice},
      // The inbox reads its list again on the event and shows the stored item.
      {"popover", "popover.html", 360, 480, "ready-changed", nullptr, "#ready .ready-title", ready_title},
  };

  // What the inbox lists: one ready item in a real database, read by the
  // program's own ready-item commands.
  storage_test::TempDir dir;
  auto db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
  storage::NewReadyItem item{.kind = "followup", .ref_key = "followup:ann", .title = ready_title,
                             .why = "Ann has not answered since Tuesday", .source = "Thunderbird", .contact = "Ann Lee"};
  ASSERT_TRUE(storage::insert_ready(*db, item, vclock::get().now_ms()));
  app.registry().manage(db);
  commands::register_ready_commands(commands::registry());

  // The first panel is the shell's first window; the others are added as
  // start-up adds them. Titles tell them apart from outside.
  auto spec = [](const Panel& p) {
    return shell::WindowSpec{.label = p.label, .page = std::string(p.page) + "?v=1", .title = std::string("test ") + p.label,
                             .width = p.width, .height = p.height, .visible = true, .decorated = false,
                             .transparent = true, .always_on_top = true, .accepts_keys = false};
  };
  shell::AppConfig config;
  config.main_window = spec(panels[0]);
  ASSERT_TRUE(app.build(config));
  for (size_t i = 1; i < std::size(panels); ++i) ASSERT_TRUE(app.create_window(spec(panels[i])));

  std::map<std::string, WebKitWebView*> views;
  for (const auto& p : panels) {
    WebKitWebView* v = view_titled(std::string("test ") + p.label);
    ASSERT_TRUE(v) << p.label;
    WebKitUserScript* s = webkit_user_script_new(kRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(v), s);
    webkit_user_script_unref(s);
    webkit_web_view_reload(v);
    views[p.label] = v;
  }
  for (const auto& p : panels) {
    WebKitWebView* v = views[p.label];
    EXPECT_TRUE(pump_until(
        [&] {
          return evaluate(v, "String(document.readyState === 'complete' && !!window.__quilletEvent && "
                             "Array.isArray(window.__problems))") == "true";
        },
        30))
        << p.label << " never finished loading";
    // Its first calls have come back refused by now.
    pump_until([] { return false; }, 1);
  }

  for (const auto& p : panels) ASSERT_TRUE(app.emit(p.event, p.payload)) << p.event;
  for (const auto& p : panels) {
    WebKitWebView* v = views[p.label];
    // A node not there yet reads as empty rather than throwing in the page.
    const std::string node = std::string("(document.querySelector('") + p.shown + "') || document.createElement('i'))";
    const bool answered = pump_until([&] { return evaluate(v, node + ".textContent") == p.text; }, 20);
    EXPECT_TRUE(answered) << p.label << " shows \"" << evaluate(v, node + ".textContent") << "\"";
    EXPECT_EQ(evaluate(v, node + ".childElementCount"), "0") << p.label << ": the markup became elements";
    EXPECT_EQ(evaluate(v, "JSON.stringify(window.__problems)"), "[]") << p.label;
    EXPECT_EQ(evaluate(v, "String(window.__pwned)"), "undefined") << p.label;
  }
}

// The panels start-up builds hidden have no page, and so no web process,
// until first shown; the sticky plan opened then shows what it was sent as
// it opened, and a panel never shown still has none.
TEST_F(PanelPages, AHiddenPanelGetsItsPageWhenFirstShownWithWhatItWasSent) {
  if (testsupport::ran_in_own_process()) return;
  auto& app = *gtk;
  auto hidden = [](const char* label, const char* page, int w, int h) {
    return shell::WindowSpec{.label = label, .page = std::string(page) + "?v=1", .title = std::string("test ") + label,
                             .width = w, .height = h, .visible = false, .decorated = false, .transparent = true,
                             .always_on_top = true, .accepts_keys = false};
  };
  shell::AppConfig config;
  config.main_window = hidden("notch", "notch.html", 640, 164);
  config.main_window.visible = true;
  ASSERT_TRUE(app.build(config));
  ASSERT_TRUE(app.create_window(hidden("sticky", "sticky.html", 340, 540)));
  ASSERT_TRUE(app.create_window(hidden("card", "card.html", 420, 260)));
  EXPECT_TRUE(view_titled("test notch")) << "a window built shown has its page at once";
  EXPECT_FALSE(view_titled("test sticky"));
  EXPECT_FALSE(view_titled("test card"));

  sticky::StickyHelp help;
  help.task_id = "t1";
  help.action = "Help me start";
  help.headline = "Send <b>Ada</b> the signed lease";
  help.drafts_label = "ways to start";
  help.list_kind = "steps";
  help.drafts.push_back(sticky::StickyItem{.text = "Open the lease"});
  panels::show_sticky(app, help);
  WebKitWebView* v = view_titled("test sticky");
  ASSERT_TRUE(v) << "shown without a page";
  const std::string node = "(document.querySelector('#headline') || document.createElement('i'))";
  EXPECT_TRUE(pump_until([&] { return evaluate(v, node + ".textContent") == help.headline; }, 30))
      << "the sticky shows \"" << evaluate(v, node + ".textContent") << "\"";
  EXPECT_EQ(evaluate(v, node + ".childElementCount"), "0");
  EXPECT_TRUE(app.window_visible("sticky"));
  EXPECT_FALSE(view_titled("test card")) << "a panel never shown still has no page";
}

// Our own pages share one web process (each costs some 70 MB), each still
// with its own message handler; the look page, which runs code a model
// wrote, gets a process of its own.
TEST_F(PanelPages, OurPagesShareOneWebProcessAndTheLookPageHasItsOwn) {
  if (testsupport::ran_in_own_process()) return;
  auto& app = *gtk;
  auto spec = [](const char* label, const char* page, bool own) {
    return shell::WindowSpec{.label = label, .page = std::string(page) + "?v=1", .title = std::string("test ") + label,
                             .width = 400, .height = 300, .visible = false, .decorated = false, .transparent = true,
                             .always_on_top = true, .accepts_keys = false, .own_process = own};
  };
  shell::AppConfig config;
  config.main_window = spec("notch", "notch.html", false);
  config.main_window.visible = true;
  ASSERT_TRUE(app.build(config));
  ASSERT_TRUE(app.create_window(spec("sticky", "sticky.html", false)));
  ASSERT_TRUE(app.create_window(spec("look", "look.html", true)));
  ASSERT_TRUE(app.show_window("sticky"));
  const auto loaded = [&](const char* title) {
    return pump_until(
        [&] {
          WebKitWebView* v = view_titled(title);
          return v && evaluate(v, "document.readyState + ' ' + location.protocol") == "complete quillet-app:";
        },
        30);
  };
  const auto state = [&](const char* title) {
    WebKitWebView* v = view_titled(title);
    return v ? evaluate(v, "document.readyState + ' ' + location.href") : std::string("no view");
  };
  ASSERT_TRUE(loaded("test notch")) << state("test notch");
  ASSERT_TRUE(loaded("test sticky")) << state("test sticky");
  EXPECT_EQ(web_processes_of(::getpid()).size(), 1u) << "the notch and the sticky each have a process";

  sticky::StickyHelp help;
  help.task_id = "t1";
  help.action = "Help me start";
  help.headline = "Sent to the sticky alone";
  help.drafts_label = "ways to start";
  help.list_kind = "steps";
  panels::show_sticky(app, help);
  WebKitWebView* v = view_titled("test sticky");
  const std::string node = "(document.querySelector('#headline') || document.createElement('i'))";
  EXPECT_TRUE(pump_until([&] { return evaluate(v, node + ".textContent") == help.headline; }, 30));
  EXPECT_EQ(evaluate(view_titled("test notch"), "document.body.textContent").find(help.headline), std::string::npos)
      << "what was sent to the sticky reached the notch";

  ASSERT_TRUE(app.show_window("look"));
  ASSERT_TRUE(loaded("test look")) << state("test look");
  EXPECT_EQ(web_processes_of(::getpid()).size(), 2u) << "the look page shares the others' process";
}

// The main window's Today list in WebKitGTK draws the card an item's chat
// holds, read through the program's own ready and card commands from a real
// database; the card's text stays text.
TEST_F(PanelPages, MainWindowDrawsAnItemsCard) {
  if (testsupport::ran_in_own_process()) return;
  auto& app = *gtk;

  const std::string title = "Email Ann: Q2 <img src=x onerror=\"window.__pwned=1\">figures";
  storage_test::TempDir dir;
  auto db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
  nlohmann::ordered_json card = {{"id", "a1"}, {"session_id", "chat-1"}, {"kind", "email"}, {"title", title},
                                 {"preview", "To: ann@example.org\nSubject: Q2 figures\n\nAny news?"},
                                 {"payload", {{"to", {"ann@example.org"}}}}, {"created_at", 1}, {"state", "proposed"},
                                 {"result", nullptr}, {"link", nullptr}, {"unasked", true}};
  storage::NewReadyItem item{.kind = "followup", .ref_key = "followup:ann", .title = "Follow up with Ann",
                             .why = "No answer since Tuesday", .source = "Thunderbird", .contact = "Ann Lee",
                             .chat_id = "chat-1", .action = card};
  ASSERT_TRUE(storage::insert_ready(*db, item, vclock::get().now_ms()));
  app.registry().manage(db);
  commands::register_ready_commands(commands::registry());

  shell::AppConfig config;
  config.main_window = shell::WindowSpec{.label = "main", .page = "index.html?v=1", .title = "test main",
                                         .width = 1100, .height = 800, .visible = true};
  ASSERT_TRUE(app.build(config));
  WebKitWebView* v = view_titled("test main");
  ASSERT_TRUE(v);
  const std::string node = "(document.querySelector('#ready .action-card') || document.createElement('i'))";
  EXPECT_TRUE(pump_until([&] { return evaluate(v, node + ".textContent").find("Any news?") != std::string::npos; }, 30))
      << "the main window shows: " << evaluate(v, "document.body ? document.body.innerText : ''");
  const std::string shown = evaluate(v, node + ".textContent");
  EXPECT_NE(shown.find(title), std::string::npos) << shown;
  EXPECT_EQ(evaluate(v, node + ".querySelectorAll('img').length"), "0");
  EXPECT_EQ(evaluate(v, "String(document.querySelectorAll('#ready .action-card').length)"), "1");
  EXPECT_NE(evaluate(v, node + ".querySelector('button') ? 'button' : ''"), "");
  EXPECT_EQ(evaluate(v, "String(window.__pwned)"), "undefined");
}

}  // namespace
