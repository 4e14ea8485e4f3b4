// The tray on a real desktop (Xvfb, openbox, a private session bus): the
// menu the window shell builds, its notes item following the meeting state
// from another thread, the quit item, and tray.log's lines with the app in
// front, kept private.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/gtk_shell.h"
#include "commands/tray_log.h"
#include "commands/tray_commands.h"
#include "core/clock.h"
#include "core/log.h"
#include "meetings/notes_item.h"
#include "platform/x11.h"
#include "support/own_process.h"
#include "support/temp_home.h"
#include "tests/app/xvfb.h"
#include "tests/capture/rig.h"

#include <glib.h>

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST(TrayLog, LinesCarryTheTimeAndTheAppInFrontAndStayPrivate) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  rig::Child ledger;
  ASSERT_TRUE(desktop.start_fixture(ledger, "Ledger"));
  auto ws = x11::Workspace::open();
  ASSERT_TRUE(ws) << ws.error();
  ASSERT_TRUE(rig::wait_until([&] { return (*ws)->active_pid() == ledger.pid(); }, 20s));

  testsupport::TempHome home;
  vclock::ManualClock clock(1'760'000'000'123);
  vclock::install(&clock);
  vlog::Capture out;
  dock::tray_log("[tray] click Middle Up at none none");
  clock.advance_ms(5);
  dock::tray_log("[page] popover\nopened");
  // A clock before the epoch writes 0.
  clock.set_now_ms(-40);
  dock::tray_log("[popover] late");
  vclock::install(nullptr);

  const fs::path log = dock::tray_log_path();
  EXPECT_EQ(log, home.root() / ".local/state/Quillet/tray.log");
  EXPECT_EQ(testsupport::slurp(log),
            "1760000000123 [front: Ledger] [tray] click Middle Up at none none\n"
            "1760000000128 [front: Ledger] [page] popover\\nopened\n"
            "0 [front: Ledger] [popover] late\n");
  EXPECT_EQ(out.text(), "[tray] click Middle Up at none none\n[page] popover\\nopened\n[popover] late\n");
  EXPECT_EQ(mode_of(log.parent_path()), 0700);
  EXPECT_EQ(mode_of(log), 0600);

  // A link left in the log's place is not followed: the line only reaches
  // standard output.
  const fs::path elsewhere = home.root() / "elsewhere.txt";
  testsupport::write_file(elsewhere, "kept\n");
  fs::remove(log);
  fs::create_symlink(elsewhere, log);
  dock::tray_log("[tray] click Middle Up at none none");
  EXPECT_EQ(testsupport::slurp(elsewhere), "kept\n");
  EXPECT_TRUE(out.text().ends_with("[popover] late\n[tray] click Middle Up at none none\n")) << out.text();
}

TEST(TrayMenu, ItemsInOrderTheNotesTitleFollowsNotesAndQuitEndsWithZero) {
  if (testsupport::ran_in_own_process()) return;
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  setenv("GDK_BACKEND", "x11", 1);
  int argc = 1;
  std::string program = "tray_test";
  char* args[] = {program.data(), nullptr};
  char** argv = args;
  vlog::Capture log;
  auto created = shell::GtkApp::create(argc, argv);
  ASSERT_TRUE(created) << created.error();
  shell::GtkApp& app = **created;
  shell::AppConfig config;
  config.main_window = {.label = "main", .page = "none.html", .title = "tray test", .width = 400, .height = 300};
  ASSERT_TRUE(app.build(config));

  using Items = std::vector<std::pair<std::string, std::string>>;
  std::vector<std::string> failures;
  std::thread driver([&] {
    auto items = [&] {
      std::promise<Items> p;
      auto f = p.get_future();
      app.post_main([&] { p.set_value(app.tray_menu_items_for_tests()); });
      return f.get();
    };
    auto notes_title = [&] {
      for (const auto& [id, title] : items())
        if (id == "nimbo-notes") return title;
      return std::string("(no notes item)");
    };
    const Items built = items();
    const Items want{{"nimbo-inbox", "Open inbox"},
                     {"nimbo-open", "Open Quillet"},
                     {"separator", ""},
                     {"nimbo-notes", "Take notes on this call"},
                     {"separator", ""},
                     {"nimbo-quit", "Quit Quillet"}};
    if (built != want) failures.push_back("the menu differs");
    // The meeting code calls from its own threads; the title changes on the
    // main loop.
    std::thread([] { dock::set_notes_item(true); }).join();
    if (!rig::wait_until([&] { return notes_title() == "Stop taking notes"; }, 10s))
      failures.push_back("never flipped to stop: " + notes_title());
    std::thread([] { dock::set_notes_item(false); }).join();
    if (!rig::wait_until([&] { return notes_title() == "Take notes on this call"; }, 10s))
      failures.push_back("never flipped back: " + notes_title());
    // The desktop has no tray at start; one that comes later (an XEmbed
    // tray announcing itself) is said.
    auto logged = [&](const std::string& line) {
      std::promise<bool> p;
      auto f = p.get_future();
      app.post_main([&] { p.set_value(log.text().find(line) != std::string::npos); });
      return f.get();
    };
    const std::string appeared = "[dock] a tray appeared: a closed main window stays in the tray";
    if (!rig::wait_until([&] { return logged("[dock] no tray on this desktop"); }, 10s)) {
      failures.push_back("no tray was never said");
    } else if (Display* d = XOpenDisplay(nullptr)) {
      if (logged(appeared)) failures.push_back("a tray was said before there was one");
      const ::Window root = DefaultRootWindow(d);
      const ::Window owner = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
      const Atom tray = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str(), False);
      XSetSelectionOwner(d, tray, owner, CurrentTime);
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = root;
      e.xclient.message_type = XInternAtom(d, "MANAGER", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = CurrentTime;
      e.xclient.data.l[1] = static_cast<long>(tray);
      e.xclient.data.l[2] = static_cast<long>(owner);
      XSendEvent(d, root, False, StructureNotifyMask, &e);
      XSync(d, False);
      if (!rig::wait_until([&] { return logged(appeared); }, 10s)) failures.push_back("the tray that came was not said");
      XCloseDisplay(d);
    }
    // An id the menu does not have changes nothing; quit ends the loop.
    app.post_main([&] {
      commands::handle_menu_event(app, "nimbo-Quit");
      commands::handle_menu_event(app, "nimbo-quit");
    });
  });
  const int code = app.run_loop();
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
}

}  // namespace
