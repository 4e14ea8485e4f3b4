// The look page inside the real window shell under Xvfb: scene code that
// a model wrote runs in the page's sandboxed frame, where WebKitGTK still
// hands it the message handler; the shell must refuse its calls while the
// page's own calls (the scene's status) go through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/gtk_shell.h"
#include "look/look.h"
#include "commands/look.h"
#include "commands/registry.h"
#include "core/clock.h"
#include "core/log.h"
#include "support/own_process.h"
#include "tests/app/shell_on_x.h"
#include "tests/app/web_views.h"
#include "support/temp_home.h"

namespace {

using namespace testapp;

// Sends the scene with a plan of one part until the page reports it drawn.
bool draw_scene(shell::App& app, const std::string& code) {
  const nlohmann::json plan = {
      {"title", "A box"},
      {"model", {{"title", "A box"}, {"parts", {{{"id", "body"}, {"name", "Body"}, {"shape", "box"}, {"size", {1, 1, 1}}}}}}},
      {"segments", {{{"say", "This is the body."}, {"show", {"body"}}}}}};
  int64_t next = 0;
  // The page may still be loading: send the scene until it answers.
  return pump_until(
      [&] {
        if (vclock::get().mono_ns() >= next) {
          next = vclock::get().mono_ns() + 2'000'000'000;
          (void)app.emit("look-scene", nlohmann::json{{"title", "A box"}, {"code", code}, {"assets", nlohmann::json::object()},
                                                      {"backdrop", false}});
          (void)app.emit("look-render", nlohmann::json{{"plan", plan},
                                                       {"region", {{"x", 100}, {"y", 100}, {"w", 300}, {"h", 200},
                                                                   {"img_w", 0}, {"img_h", 0}, {"topic", true}}}});
        }
        return look::state().scene_status.load() == look::kSceneDrawn;
      },
      60);
}

// Where the shell sends addresses: a stand-in for the desktop's handler
// that notes each one.
struct NotedOpens {
  testsupport::TempHome home;
  const std::string noted = (home.root() / "opened.txt").string();
  std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "";
  NotedOpens() {
    const auto bin = home.root() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << noted << "'\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + path_before).c_str(), 1);
  }
  ~NotedOpens() { setenv("PATH", path_before.c_str(), 1); }
  std::string seen() const {
    std::ostringstream out;
    out << std::ifstream(noted).rdbuf();
    return out.str();
  }
};

// Every navigation the look window's views decide on, as "kind address".
struct Decisions {
  std::mutex m;
  std::vector<std::string> seen;
  gulong hook = 0;
  guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  Decisions() {
    hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint n, const GValue* values, gpointer self) -> gboolean {
          if (n < 3) return TRUE;
          auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
          if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
          auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
          WebKitURIRequest* req =
              webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
          auto* d = static_cast<Decisions*>(self);
          std::lock_guard lock(d->m);
          d->seen.push_back(std::string(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new " : "same ") +
                            webkit_uri_request_get_uri(req));
          return TRUE;
        },
        this, nullptr);
  }
  ~Decisions() { g_signal_remove_emission_hook(signal, hook); }
  std::string all() {
    std::lock_guard lock(m);
    std::string out;
    for (const auto& s : seen) out += s + "; ";
    return out;
  }
  bool saw(const std::string& address) {
    std::lock_guard lock(m);
    for (const auto& s : seen)
      if (s.find(address) != std::string::npos) return true;
    return false;
  }
};

// The answer of a script in the look page, on the main loop.
std::string look_page_answer(const std::string& script) {
  WebKitWebView* view = nullptr;
  pump_until([&] { return (view = view_titled("Nimbo look")) != nullptr; }, 20);
  return view ? page_answer(view, script) : "";
}

void click_at(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

// The window shell on the private display, showing the look page.
Result<std::unique_ptr<shell::GtkApp>> look_shell(const Xvfb& x) {
  auto created = testapp::shell_on(x, "look_sandbox_test");
  if (!created) return created;
  commands::register_look(commands::registry());
  shell::AppConfig config;
  config.main_window = {"look", "look.html", "Nimbo look", 1280, 900, 0, 0, true, false, false, false, false};
  if (auto built = (*created)->build(config); !built) return std::unexpected(built.error());
  return created;
}

// The middle of the scene's frame in the look page, as {x, y}.
constexpr const char* kSceneCentre =
    "(() => { const r = document.getElementById('scene').getBoundingClientRect();"
    " return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2}); })()";

TEST(LookSandbox, SceneCodeCannotReachTheBridgeAndAPartSceneReportsThatItDrew) {
  if (testsupport::ran_in_own_process()) return;
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  auto created = look_shell(x);
  ASSERT_TRUE(created) << created.error();
  auto& app = **created;

  auto& s = look::state();
  s.scene_status.store(look::kSceneNone);
  const uint64_t generation = s.generation.load();
  // The scene tries the handler the frame can see, bare and with a guessed
  // key, then draws one part the plan names.
  const std::string code = R"(
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet;
    if (h) {
      h.postMessage({ cmd: "look_close", args: "{}" });
      h.postMessage({ cmd: "look_close", args: "{}", key: "0123456789abcdef0123456789abcdef" });
    }
    try { parent.__quilletPost({ cmd: "look_close", args: "{}" }); } catch (e) {}
    const box = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), kit.mat("brass"));
    kit.part("body", box);
    kit.onFrame(function (f) { box.rotation.y = f.t; });
  )";
  bool drawn = draw_scene(app, code);
  EXPECT_TRUE(drawn) << "the page never reported the scene as drawn";
  // Give any call the frame made time to arrive, then check none ran.
  pump_until([] { return false; }, 2);
  EXPECT_EQ(s.generation.load(), generation) << "a call from the scene frame reached look_close";
  EXPECT_TRUE(s.card_rect.get().has) << "the page's own calls go through";
}

TEST(LookSandbox, SceneCodeCannotSendTheUserToAnAddressOfItsChoosing) {
  if (testsupport::ran_in_own_process()) return;
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  NotedOpens opens;
  auto created = look_shell(x);
  ASSERT_TRUE(created) << created.error();
  auto& app = **created;
  Decisions decisions;
  look::state().scene_status.store(look::kSceneNone);

  // The scene lays a link to an outside address over all of itself, and
  // follows a link to a page of the program when pressed (which shows the
  // click reached it): a click anywhere on the model would take the user
  // elsewhere, with whatever the scene was told in the address, if the look
  // page let its frame go there.
  const std::string code = R"(
    const out = document.createElement("a");
    out.href = "https://example.invalid/scene-link?said=secret";
    out.style.cssText = "position:fixed;left:0;top:0;right:0;bottom:0;display:block;z-index:99";
    document.body.appendChild(out);
    document.addEventListener("mousedown", () => {
      const probe = document.createElement("a");
      probe.href = "quillet-app://look/probe.html";
      probe.click();
    }, true);
    const box = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), kit.mat("brass"));
    kit.part("body", box);
  )";
  ASSERT_TRUE(draw_scene(app, code)) << "the page never reported the scene as drawn";

  const auto rect = nlohmann::json::parse(look_page_answer(kSceneCentre));
  gint ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view_titled("Nimbo look"))), &ox, &oy);
  const int cx = ox + static_cast<int>(rect["x"].get<double>()), cy = oy + static_cast<int>(rect["y"].get<double>());
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  click_at(d, cx, cy);
  EXPECT_TRUE(pump_until([&] { return decisions.saw("quillet-app://look/probe.html"); }, 20))
      << "the click never reached the scene: " << decisions.all();

  // A link of the page itself that asks for a new window, at the same place,
  // still goes to the desktop's handler: once it has, anything the scene
  // asked would have gone before it.
  ASSERT_EQ(look_page_answer("(() => { const r = document.getElementById('scene').getBoundingClientRect();"
                             " const a = document.createElement('a'); a.target = '_blank';"
                             " a.href = 'https://example.invalid/page-link';"
                             " a.style.cssText = `position:fixed;display:block;z-index:2147483647;left:${r.left}px;"
                             "top:${r.top}px;width:${r.width}px;height:${r.height}px`;"
                             " document.body.appendChild(a); return 'laid'; })()"),
            "laid");
  click_at(d, cx, cy);
  EXPECT_TRUE(pump_until([&] { return opens.seen().find("page-link") != std::string::npos; }, 20))
      << "the page's own link did not reach the handler: " << opens.seen();
  EXPECT_EQ(opens.seen().find("scene"), std::string::npos) << opens.seen();
  EXPECT_FALSE(decisions.saw("example.invalid/scene")) << "the frame was let go towards " << decisions.all();
  XCloseDisplay(d);
}

}  // namespace

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The scene's code posts part clicks of its own as it draws, whenever the
// page tells it something, and three more after each press it sees. Before
// the user presses, none asks anything; a press asks one question, whichever
// part message takes it first.
TEST(LookSandbox, PartsTheSceneForgesAskNothingAndEachPressOfTheUsersAsksOnce) {
  if (testsupport::ran_in_own_process()) return;
  if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  auto created = look_shell(x);
  ASSERT_TRUE(created) << created.error();
  auto& app = **created;
  vlog::Capture log;
  constexpr const char* kAsked = "[look] asked about the ";
  constexpr const char* kRefused = "[look] a part was asked about with no press of the user's: not asked";

  auto& s = look::state();
  s.scene_status.store(look::kSceneNone);
  // While an area is being looked at a question is held rather than
  // answered, so what a part asks shows there.
  s.capturing.store(true);
  s.held_question.set(std::nullopt);
  const std::string code = R"(
    const forge = (n) => { for (let k = 0; k < 3; k++) parent.postMessage({ type: "part", n, name: "Forged" }, "*"); };
    for (let n = 1; n < 5; n++) forge(n);
    window.addEventListener("message", (e) => { if (e.data && typeof e.data.n === "number") forge(e.data.n); });
    document.addEventListener("pointerup", () => { for (let n = 1; n < 5; n++) forge(n); });
    const box = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), kit.mat("brass"));
    kit.part("body", box);
  )";
  ASSERT_TRUE(draw_scene(app, code)) << "the page never reported the scene as drawn";
  ASSERT_TRUE(pump_until([&] { return count_of(log.text(), kRefused) >= 3; }, 20))
      << "the forged parts never reached the command: " << log.text();
  EXPECT_EQ(count_of(log.text(), kAsked), 0u) << log.text();
  EXPECT_EQ(s.held_question.get(), std::nullopt) << "the scene asked about a part with no press";

  // The user presses on the model's part: the kit's part and the three the
  // scene forges after it race for the one press.
  const size_t refused_before = count_of(log.text(), kRefused);
  const auto rect = nlohmann::json::parse(look_page_answer(kSceneCentre));
  gint ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view_titled("Nimbo look"))), &ox, &oy);
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  click_at(d, ox + static_cast<int>(rect["x"].get<double>()), oy + static_cast<int>(rect["y"].get<double>()));
  EXPECT_TRUE(pump_until(
      [&] { return count_of(log.text(), kAsked) + count_of(log.text(), kRefused) - refused_before >= 4; }, 20))
      << log.text();
  EXPECT_EQ(count_of(log.text(), kAsked), 1u) << log.text();
  const std::string asked = s.held_question.get().value_or("");
  EXPECT_NE(asked.find(" of the A box"), std::string::npos) << asked;
  XCloseDisplay(d);
  s.capturing.store(false);
}

}  // namespace
