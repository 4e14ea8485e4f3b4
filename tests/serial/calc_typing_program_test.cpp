// Words typed into LibreOffice Calc while the freshly started program (its
// first-run window up) watches the sheet, on a machine kept busy: every word
// is in its cell, read from Calc's own tree. A sheet drops keys that come
// while it answers a read, so this fails when a read meets the typing.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/child.h"
#include "platform/atspi.h"
#include "platform/x11.h"
#include "support/loopback_models.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;

// Keys as a person types them: each key down and up, then a short pause.
struct Typist {
  Display* d = XOpenDisplay(nullptr);
  ~Typist() {
    if (d) XCloseDisplay(d);
  }
  void key(KeySym sym, KeySym held = NoSymbol) {
    const KeyCode h = held == NoSymbol ? 0 : XKeysymToKeycode(d, held);
    if (h) XTestFakeKeyEvent(d, h, True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, 0);
    if (h) XTestFakeKeyEvent(d, h, False, 0);
    XSync(d, False);
    std::this_thread::sleep_for(80ms);
  }
  void text(const std::string& s) {
    for (char c : s) {
      if (c == ' ') key(XK_space);
      else if (c >= 'A' && c <= 'Z') key(XK_a + (c - 'A'), XK_Shift_L);
      else key(static_cast<KeySym>(static_cast<unsigned char>(c)));
    }
  }
};

// The texts of the cells the sheet shows, asked of Calc afresh (nothing
// kept from an earlier read).
std::vector<std::string> shown_cells(ax::Accessibility& ax, int pid) {
  std::vector<std::string> out;
  auto app = ax.application(pid);
  if (!app) return out;
  auto windows = ax.windows(*app);
  if (!windows) return out;
  std::vector<ax::Element> todo(windows->begin(), windows->end());
  for (size_t visited = 0; !todo.empty() && visited < 3000; ++visited) {
    auto e = todo.back();
    todo.pop_back();
    const auto role = ax.string_attr(e, "AXRole");
    if (role == "AXTable") {
      for (auto& cell : ax.children(e).value_or(std::vector<ax::Element>{}))
        if (auto v = ax.string_attr(cell, "AXValue"); v && !v->empty()) out.push_back(*v);
      continue;
    }
    for (auto& c : ax.children(e).value_or(std::vector<ax::Element>{})) todo.push_back(c);
  }
  return out;
}

// What the desktop and the app's tree show when the program never read the
// sheet: which process is in front, the app's windows, and which of them
// says it is active (the program reads only that one).
std::string what_shows(ax::Accessibility& ax, x11::Workspace& ws, int pid) {
  std::string out = fmt::format("in front: pid {}; Calc (pid {}):", ws.active_pid().value_or(0), pid);
  auto app = ax.application(pid);
  if (!app) return out + " not on the accessibility bus";
  auto windows = ax.windows(*app);
  if (!windows) return out + " its windows could not be read: " + windows.error();
  for (const auto& w : *windows) out += fmt::format(" window \"{}\";", ax.string_attr(w, "AXTitle").value_or("?"));
  auto active = ax.focused_window(*app);
  return out + (active ? fmt::format(" active: \"{}\"", ax.string_attr(*active, "AXTitle").value_or("?"))
                       : std::string(" none says it is active"));
}

TEST(CalcTypingProgram, WordsTypedIntoASheetLandWhileTheProgramWatchesOnABusyMachine) {
  if (!std::filesystem::exists("/usr/bin/soffice")) GTEST_SKIP() << "libreoffice-calc is installed by the test command";
  testsupport::TempHome home;
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  rig::Keyring keyring{home.root()};
  ASSERT_TRUE(keyring.ready()) << "the rig's keyring never came up";
  const auto csv = home.root() / "budget.csv";
  std::ofstream(csv) << "Item,Owner,Due\nQ3 budget,Priya,Friday\nTravel plan,Lisbon,Monday\n";
  rig::Child launcher;
  ASSERT_TRUE(launcher.start(
      rig::office_command(home.root() / "lo", "--calc", {"--infilter=CSV:44,34,76,1", csv.string()}), false));
  auto ws = x11::Workspace::open();
  ASSERT_TRUE(ws) << ws.error();
  // The launcher starts the office in a process of its own.
  std::optional<x11::ClientWindow> sheet;
  ASSERT_TRUE(rig::wait_until([&] {
    for (const auto& w : (*ws)->client_windows())
      if (w.pid > 0 && w.title && w.title->find("LibreOffice Calc") != std::string::npos) sheet = w;
    return sheet.has_value();
  }, 120s)) << "Calc never showed its window";
  struct Stop {
    int pid;
    ~Stop() { kill(pid, SIGKILL); }
  } stop{sheet->pid};

  // A busy loop on every core, ended with the test.
  std::vector<std::unique_ptr<rig::Child>> busy;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    busy.push_back(std::make_unique<rig::Child>());
    ASSERT_TRUE(busy.back()->start({"sh", "-c", "while :; do :; done"}, false));
  }

  testsupport::LoopbackServer models{std::chrono::seconds(600)};
  models.set_fallback(Reply::json(200, "{}"));
  testapp::Child program({}, {"NIMBO_OPENAI_URL=" + models.base_url(), "OPENAI_API_KEY=sk-rig",
                              "NIMBO_PROXY_URL=" + models.base_url(), "VELLORY_LOG_CONTENT=0", "GDK_BACKEND=x11"});
  program.wait_for(R"(\[startup\] \+\d+ ms setup ends)", 120s);
  // Its first-run window comes up over the sheet once its page is ready,
  // which can be after the sheet was brought back in front: the sheet is
  // brought back only once the window is up.
  program.wait_for(R"(\[startup\] \+\d+ ms frontend: main)", 120s);

  auto reader = ax::open_bus(ax::Reading::PerCall);
  ASSERT_TRUE(reader) << reader.error();
  Typist typist;
  ASSERT_NE(typist.d, nullptr);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    // The sheet in front, as the user's click would make it; the program's
    // first-run window came up over it at the start.
    ASSERT_TRUE(rig::wait_until([&] {
      if ((*ws)->active_pid() == sheet->pid) return true;
      (*ws)->activate(sheet->id);
      return false;
    }, 30s)) << "Calc never came to the front";
    // Reads of the sheet go on meanwhile: the program watches it.
    if (run == 0) {
      try {
        program.wait_for(R"(\[capture\] LibreOffice Calc: nodes=)", 120s);
      } catch (const std::exception& e) {
        FAIL() << "the program never read the sheet; " << what_shows(**reader, **ws, sheet->pid) << "\n" << e.what();
      }
    }
    const std::string words = fmt::format("Dock paint order {}", run);
    typist.key(XK_Home, XK_Control_L);
    for (int i = 0; i < 3 + run; ++i) typist.key(XK_Down);
    typist.text(words);
    typist.key(XK_Return);
    EXPECT_TRUE(rig::wait_until([&] {
      auto cells = shown_cells(**reader, sheet->pid);
      return std::find(cells.begin(), cells.end(), words) != cells.end();
    }, 30s)) << words << " is not in the sheet: "
             << ::testing::PrintToString(shown_cells(**reader, sheet->pid));
  }
}

}  // namespace
