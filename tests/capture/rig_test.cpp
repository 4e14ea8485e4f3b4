// Reads the fixture app through the real accessibility bus.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "capture/text.h"
#include "capture/tree.h"
#include "core/clock.h"
#include "platform/atspi.h"
#include "platform/x11.h"
#include "tests/capture/reading_summary.h"
#include "tests/capture/call_watch.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;

std::string fixture(const char* name) { return std::string(QUILLET_TESTS_DIR) + "/capture/fixtures/" + name; }

struct RigTest : ::testing::Test {
  rig::Desktop desktop;
  rig::Child app;
  std::unique_ptr<ax::Accessibility> ax;
  std::optional<ax::Element> window;

  void SetUp() override {
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(desktop.start_fixture(app));
    auto bus = ax::open_bus();
    ASSERT_TRUE(bus) << bus.error();
    ax = std::move(*bus);
    ASSERT_TRUE(rig::wait_until([&] { return ax->trusted(); }));
    // The window manager makes the new window the active one.
    ASSERT_TRUE(rig::wait_until([&] {
      auto f = ax->front_app();
      return f && f->pid == app.pid();
    }));
    ASSERT_TRUE(rig::wait_until([&] {
      auto a = ax->application(app.pid());
      if (!a) return false;
      auto w = ax->focused_window(*a);
      if (w) window = w;
      return w.has_value();
    }));
  }

  // Reads the focused window until `done` accepts the reading.
  capture::WindowRead read_until(const std::function<bool(const capture::WindowRead&)>& done,
                                 std::chrono::milliseconds wait = 60s) {
    capture::WindowRead r;
    rig::wait_until([&] {
      r = capture::read_window_tree(*ax, *window);
      return done(r);
    }, wait);
    return r;
  }
};

bool has(const std::vector<std::string>& v, std::string_view s) {
  return std::any_of(v.begin(), v.end(), [&](const std::string& t) { return t.find(s) != std::string::npos; });
}

TEST_F(RigTest, FrontAppIsTheFixtureWithItsLinuxIdentity) {
  auto f = ax->front_app();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->bundle_id, "Quillet-fixture");
  ASSERT_TRUE(f->exe_path);
  EXPECT_NE(f->exe_path->find("capture_fixture_app"), std::string::npos);
  EXPECT_FALSE(f->name.empty());
  // The rig's window manager as the accessibility step tells openbox.
  auto ws = x11::Workspace::open();
  ASSERT_TRUE(ws) << ws.error();
  EXPECT_EQ((*ws)->window_manager(), "Openbox");
}

TEST_F(RigTest, ReadsEntriesAndNeverAPasswordEntry) {
  app.send("field subject Quarterly numbers draft");
  ASSERT_TRUE(app.expect("ok"));
  app.send("password");
  ASSERT_TRUE(app.expect("ok"));
  auto r = read_until([](const auto& r) { return has(r.texts, "Quarterly numbers draft") && r.secure_field; });
  EXPECT_TRUE(has(r.texts, "Quarterly numbers draft"));
  EXPECT_TRUE(r.secure_field);
  EXPECT_FALSE(has(r.texts, "correct horse"));
}

TEST_F(RigTest, ChatPageGivesPageTextAndAddressOnly) {
  app.send("field subject Outside the page");
  ASSERT_TRUE(app.expect("ok"));
  app.send("html https://chat.example.org/room/42 " + fixture("chat.html"));
  ASSERT_TRUE(app.expect("loaded"));
  auto r = read_until([](const auto& r) { return has(r.texts, "Thursday"); });
  EXPECT_EQ(r.page_url, "https://chat.example.org/room/42");
  EXPECT_TRUE(has(r.texts, "Can you send the slides before Friday?")) << ::testing::PrintToString(r.texts);
  EXPECT_TRUE(has(r.texts, "Yes, I will send them on Thursday.")) << ::testing::PrintToString(r.texts);
  EXPECT_FALSE(has(r.texts, "Outside the page"));
  EXPECT_FALSE(has(r.texts, "Settings")) << "navigation is skipped";
  EXPECT_FALSE(has(r.texts, "Footer links")) << "content info is skipped";
  EXPECT_GT(r.web_area_fragments, 0u);
  for (const auto& t : r.texts) EXPECT_EQ(std::count(r.texts.begin(), r.texts.end(), t), 1) << "repeated: " << t;
}


std::optional<ax::Element> focused_window(ax::Accessibility& ax, int pid) {
  auto a = ax.application(pid);
  if (!a) return std::nullopt;
  return ax.focused_window(*a);
}

// The batched reads (what the program uses) against the reference that asks
// the app once per attribute: same reading of plain entries, a password
// entry, a chat page and a page with a key on it.
TEST_F(RigTest, BatchedReadsGiveTheSameReadingAsPerCallReads) {
  auto per_call_bus = ax::open_bus(ax::Reading::PerCall);
  ASSERT_TRUE(per_call_bus) << per_call_bus.error();
  auto& per_call = **per_call_bus;
  auto reference = focused_window(per_call, app.pid());
  ASSERT_TRUE(reference);
  app.send("field subject Quarterly numbers draft");
  ASSERT_TRUE(app.expect("ok"));
  app.send("field notes Second entry");
  ASSERT_TRUE(app.expect("ok"));
  app.send("password");
  ASSERT_TRUE(app.expect("ok"));
  for (const char* page : {"chat.html", "secret.html"}) {
    SCOPED_TRACE(page);
    app.send(std::string("html https://chat.example.org/room/42 ") + fixture(page));
    ASSERT_TRUE(app.expect("loaded"));
    std::string batched, expected;
    // The page settles a moment after it reports loaded; the two readings
    // must agree once it has.
    rig::wait_until([&] {
      expected = rig::summary(capture::read_window_tree(per_call, *reference));
      batched = rig::summary(capture::read_window_tree(*ax, *window));
      return batched == expected && expected.find("room/42") != std::string::npos;
    }, 30s);
    EXPECT_EQ(batched, expected);
    EXPECT_NE(expected.find("room/42"), std::string::npos) << expected;
    // Read again from what was kept: still the same.
    EXPECT_EQ(rig::summary(capture::read_window_tree(*ax, *window)), expected);
  }
}

// A read stopped part-way (the user began typing) keeps what it had read
// ahead, and nothing wrong: read again, the window gives the whole reading
// the per-call reference gives.
TEST_F(RigTest, AReadStoppedPartWayGivesTheWholeReadingWhenReadAgain) {
  auto per_call_bus = ax::open_bus(ax::Reading::PerCall);
  ASSERT_TRUE(per_call_bus) << per_call_bus.error();
  auto reference = focused_window(**per_call_bus, app.pid());
  ASSERT_TRUE(reference);
  app.send("field subject Quarterly numbers draft");
  ASSERT_TRUE(app.expect("ok"));
  app.send("html https://chat.example.org/room/42 " + fixture("chat.html"));
  ASSERT_TRUE(app.expect("loaded"));
  std::string expected;
  ASSERT_TRUE(rig::wait_until([&] {
    expected = rig::summary(capture::read_window_tree(**per_call_bus, *reference));
    return expected.find("Thursday") != std::string::npos;
  }, 30s)) << expected;
  for (int after : {0, 3, 40}) {
    SCOPED_TRACE(fmt::format("stopped after {} look(s)", after));
    // A connection of its own, so nothing is kept from another read.
    auto bus = ax::open_bus();
    ASSERT_TRUE(bus) << bus.error();
    auto w = focused_window(**bus, app.pid());
    ASSERT_TRUE(w);
    auto looks = std::make_shared<std::atomic<int>>(0);
    auto r = capture::read_window_tree(**bus, *w, capture::Senderless::InThreadOnly,
                                       [looks, after] { return looks->fetch_add(1) >= after; });
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(r.texts.empty()) << "a part of the window is no reading";
    EXPECT_EQ(rig::summary(capture::read_window_tree(**bus, *w)), expected);
  }
}

// What the batched reads keep is dropped when the app reports a change, so
// a later read sees new text at once (well before kept reads expire).
TEST_F(RigTest, BatchedReadsSeeChangesTheAppReports) {
  app.send("field subject First words");
  ASSERT_TRUE(app.expect("ok"));
  auto r = read_until([](const auto& r) { return has(r.texts, "First words"); });
  ASSERT_TRUE(has(r.texts, "First words"));
  // Kept: the same reading again.
  EXPECT_EQ(rig::summary(capture::read_window_tree(*ax, *window)), rig::summary(r));

  app.send("field subject Second words");
  ASSERT_TRUE(app.expect("ok"));
  app.send("field added A new entry");
  ASSERT_TRUE(app.expect("ok"));
  EXPECT_TRUE(rig::wait_until([&] {
    r = capture::read_window_tree(*ax, *window);
    return has(r.texts, "Second words") && has(r.texts, "A new entry") && !has(r.texts, "First words");
  }, 20s)) << ::testing::PrintToString(r.texts);

  app.send("html https://chat.example.org/room/42 " + fixture("chat.html"));
  ASSERT_TRUE(app.expect("loaded"));
  EXPECT_TRUE(rig::wait_until([&] {
    r = capture::read_window_tree(*ax, *window);
    return has(r.texts, "Thursday");
  }, 20s)) << ::testing::PrintToString(r.texts);
  app.send("html https://chat.example.org/notes " + fixture("secret.html"));
  ASSERT_TRUE(app.expect("loaded"));
  EXPECT_TRUE(rig::wait_until([&] {
    r = capture::read_window_tree(*ax, *window);
    return has(r.texts, "AKIA4Q7ZKX2MRTB3WJ5N") && !has(r.texts, "Thursday");
  }, 20s)) << ::testing::PrintToString(r.texts);
  EXPECT_EQ(r.page_url, "https://chat.example.org/notes");
}

// A focus move changes only states, and a new entry only its box's
// children: the reads after them ask no element seen before for its role
// or names again, and still see what changed.
TEST_F(RigTest, ChangeEventsMakeOnlyWhatTheyTouchBeAskedAgain) {
  app.send("field subject First words");
  ASSERT_TRUE(app.expect("ok"));
  app.send("field other Other words");
  ASSERT_TRUE(app.expect("ok"));
  auto r = read_until([](const auto& r) { return has(r.texts, "First words") && has(r.texts, "Other words"); });
  ASSERT_TRUE(has(r.texts, "Other words")) << ::testing::PrintToString(r.texts);
  rig::CallWatch watch;
  ASSERT_TRUE(watch.ok());
  const int roles = watch.calls("GetRole"), names = watch.calls("GetAll"), states = watch.calls("GetState");

  app.send("focus subject");
  ASSERT_TRUE(app.expect("ok"));
  app.send("focus other");
  ASSERT_TRUE(app.expect("ok"));
  // Two reads: the focus events reach the reader before one of them.
  for (int i = 0; i < 2; ++i) r = capture::read_window_tree(*ax, *window);
  EXPECT_TRUE(has(r.texts, "First words") && has(r.texts, "Other words")) << ::testing::PrintToString(r.texts);
  EXPECT_EQ(watch.calls("GetRole"), roles);
  EXPECT_EQ(watch.calls("GetAll"), names);
  EXPECT_GT(watch.calls("GetState"), states);

  // The new entry alone is asked for its role (the box for its names too,
  // which come with its child count).
  app.send("field added A new entry");
  ASSERT_TRUE(app.expect("ok"));
  r = read_until([](const auto& r) { return has(r.texts, "A new entry"); });
  ASSERT_TRUE(has(r.texts, "A new entry")) << ::testing::PrintToString(r.texts);
  EXPECT_TRUE(has(r.texts, "First words") && has(r.texts, "Other words")) << ::testing::PrintToString(r.texts);
  EXPECT_EQ(watch.calls("GetRole"), roles + 1);
}

// A web view's socket tells of no change of its own states (its panel
// does): a page whose view was hidden at one read is read at the next read
// once the view shows, not once what was kept of the view grows old.
TEST_F(RigTest, APageShownAfterAReadIsReadTheNextTime) {
  app.send("lateview https://chat.example.org/room/42 " + fixture("chat.html"));
  ASSERT_TRUE(app.expect("loaded"));
  app.send("field subject Page not shown yet");
  ASSERT_TRUE(app.expect("ok"));
  auto r = read_until([](const auto& r) { return has(r.texts, "Page not shown yet"); });
  ASSERT_TRUE(has(r.texts, "Page not shown yet")) << ::testing::PrintToString(r.texts);
  EXPECT_FALSE(has(r.texts, "Thursday")) << ::testing::PrintToString(r.texts);

  app.send("lateview show");
  ASSERT_TRUE(app.expect("ok"));
  // The app lays the view out on its next frame; a read after that holds
  // the page.
  int reads = 0;
  EXPECT_TRUE(rig::wait_until([&] {
    ++reads;
    r = capture::read_window_tree(*ax, *window);
    return has(r.texts, "Thursday");
  }, 20s)) << reads << " reads: " << ::testing::PrintToString(r.texts);
}

// A panel hidden by its states tells when it shows: the reads while it
// stays hidden ask it nothing (a sheet keeps a dozen such panels), and the
// read after it shows holds its words.
TEST_F(RigTest, APanelHiddenByItsStatesIsAskedAgainOnceItShows) {
  app.send("field subject Words in front");
  ASSERT_TRUE(app.expect("ok"));
  auto r = read_until([](const auto& r) { return has(r.texts, "Words in front"); });
  ASSERT_TRUE(has(r.texts, "Words in front")) << ::testing::PrintToString(r.texts);
  rig::CallWatch watch;
  ASSERT_TRUE(watch.ok());
  // What two reads of the unchanged window ask, before and after a hidden
  // panel is added.
  auto asked_by_two_reads = [&] {
    const int before = watch.calls();
    for (int i = 0; i < 2; ++i) r = capture::read_window_tree(*ax, *window);
    return watch.calls() - before;
  };
  (void)asked_by_two_reads();
  const int without_panel = asked_by_two_reads();
  app.send("hidden Behind the curtain");
  ASSERT_TRUE(app.expect("ok"));
  // The box's new child is read once; the panel is then known hidden.
  rig::wait_until([&] { return asked_by_two_reads() == without_panel; });
  EXPECT_EQ(asked_by_two_reads(), without_panel);
  EXPECT_FALSE(has(r.texts, "Behind the curtain")) << ::testing::PrintToString(r.texts);

  app.send("reveal");
  ASSERT_TRUE(app.expect("ok"));
  r = read_until([](const auto& r) { return has(r.texts, "Behind the curtain"); });
  EXPECT_TRUE(has(r.texts, "Behind the curtain")) << ::testing::PrintToString(r.texts);
  EXPECT_TRUE(has(r.texts, "Words in front")) << ::testing::PrintToString(r.texts);
}

// An app's own form, display and notice are not what the user reads: a
// set-up form of nicks with its check box, a calculator's display over its
// keys and an info bar give no text, alone or beside a text area, whose
// text is read.
TEST_F(RigTest, AFormADisplayAndAnInfoBarAreNoText) {
  const uint64_t before = capture::read_window_tree(*ax, *window).nodes;
  for (const char* c : {"form User Information", "display 1234.5", "infobar Help us make the fixture even better"}) {
    app.send(c);
    ASSERT_TRUE(app.expect("ok")) << c;
  }
  auto r = read_until([&](const auto& r) { return r.nodes >= before + 15; });
  ASSERT_GE(r.nodes, before + 15) << "the new parts were never read";
  EXPECT_EQ(r.texts, std::vector<std::string>{});
  app.send("area notes Notes the user wrote");
  ASSERT_TRUE(app.expect("ok"));
  r = read_until([](const auto& r) { return has(r.texts, "Notes the user wrote"); });
  EXPECT_TRUE(has(r.texts, "Notes the user wrote")) << ::testing::PrintToString(r.texts);
  for (const char* chrome : {"root", "Nick name", "User Information", "Skip the network", "1234.5", "Help us make"})
    EXPECT_FALSE(has(r.texts, chrome)) << chrome << " in " << ::testing::PrintToString(r.texts);
}

// The first element below `e` with more than `least` children, depth first.
std::optional<ax::Element> crowded(ax::Accessibility& ax, const ax::Element& e, size_t least, int depth = 0) {
  auto kids = ax.children(e);
  if (!kids) return std::nullopt;
  if (kids->size() > least) return e;
  if (depth < 12)
    for (const auto& k : *kids)
      if (auto c = crowded(ax, k, least, depth + 1)) return c;
  return std::nullopt;
}

// A long web page whose body holds more elements side by side than a sheet
// is asked to list: read whole as the page it is, not through what shows,
// by the batched reads, by the per-call reads, and after a call on the
// crowded element itself made what was kept of it go.
TEST_F(RigTest, ALongWebPageIsReadWhole) {
  const std::string file = ::testing::TempDir() + "quillet-long-page-" + std::to_string(getpid()) + ".html";
  {
    std::string html = "<!doctype html><html><head><meta charset=utf-8><title>Long</title></head><body><main>";
    for (int i = 0; i < 1200; ++i) html += fmt::format("<h3>Entry {} begins</h3><p>Entry {} ends</p>", i, i);
    std::ofstream(file) << html << "</main></body></html>";
  }
  app.send("html https://log.example.org/long " + file);
  ASSERT_TRUE(app.expect("loaded"));
  auto r = read_until([](const auto& r) { return has(r.texts, "Entry 1199 ends"); });
  std::remove(file.c_str());
  EXPECT_TRUE(has(r.texts, "Entry 0 begins")) << r.nodes << " elements";
  EXPECT_TRUE(has(r.texts, "Entry 1199 ends")) << r.nodes << " elements";
  EXPECT_GE(r.nodes, 2400u);

  auto per_call_bus = ax::open_bus(ax::Reading::PerCall);
  ASSERT_TRUE(per_call_bus) << per_call_bus.error();
  for (ax::Accessibility* bus : {per_call_bus->get(), ax.get()}) {
    auto w = focused_window(*bus, app.pid());
    ASSERT_TRUE(w);
    auto body = crowded(*bus, *w, 1000);
    ASSERT_TRUE(body) << "no element lists the page's 2,400 elements";
    EXPECT_EQ(bus->children(*body)->size(), 2400u);
    (void)bus->frame(*body);
    auto again = bus->children(*body);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 2400u);
  }
}

// A sheet builds a cell each time it is asked for one and lets the cells
// it handed out go later without a word (a spreadsheet's bridge does so
// some seconds after handing one out): what the sheet shows is still read
// whole, each cell found anew where it was, and a line entered after that
// is read with the rest, by the first read after it.
TEST_F(RigTest, ASheetsCellsLetGoAreFoundAnewWhereTheyWere) {
  app.send("sheet 2 Task|Owner|Hull survey|Priya|Sail repair|Omar");
  ASSERT_TRUE(app.expect("ok"));
  auto r = read_until([](const auto& r) { return has(r.texts, "Omar"); });
  ASSERT_TRUE(has(r.texts, "Omar")) << ::testing::PrintToString(r.texts);
  app.send("letgo");
  ASSERT_TRUE(app.expect("ok"));
  app.send("enter Keel paint");
  ASSERT_TRUE(app.expect("ok"));
  // At once, not at the next reading afresh of all that is kept (a minute),
  // nor at the read after the one that found the cells anew.
  r = capture::read_window_tree(*ax, *window);
  for (const char* text : {"Keel paint", "Owner", "Hull survey", "Priya", "Sail repair", "Omar"})
    EXPECT_TRUE(has(r.texts, text)) << text << " missing from " << ::testing::PrintToString(r.texts);
  EXPECT_FALSE(has(r.texts, "Task")) << ::testing::PrintToString(r.texts);
}

// A sheet's kept cells stay kept however long ago they were found: once
// lines were typed and the sheet scrolled, the read that asks every shown
// cell's text again (its texts are old) asks the cells it holds for their
// texts and finds none anew, and reads the same. The cells the sheet let go
// meanwhile are found anew, by that read, when their texts are asked.
TEST_F(RigTest, AKeptSheetIsNotWalkedAgainWhenItsCellsAreOld) {
  vclock::ManualClock clock{vclock::get().now_ms(), vclock::get().mono_ns()};
  ax::set_read_clock(&clock);
  struct Restore {
    ~Restore() { ax::set_read_clock(nullptr); }
  } restore;
  app.send("sheet 2 Task|Owner|Hull survey|Priya|Sail repair|Omar|Mast check|Lena");
  ASSERT_TRUE(app.expect("ok"));
  auto r = read_until([](const auto& r) { return has(r.texts, "Lena"); });
  ASSERT_TRUE(has(r.texts, "Lena")) << ::testing::PrintToString(r.texts);
  // A line typed (the program tells the reader of keys as capture does),
  // the sheet scrolled a row down, another line typed.
  app.send("enter Keel paint");
  ASSERT_TRUE(app.expect("ok"));
  ax->recheck_kept_views();
  r = read_until([](const auto& r) { return has(r.texts, "Keel paint"); });
  ASSERT_TRUE(has(r.texts, "Keel paint")) << ::testing::PrintToString(r.texts);
  app.send("scroll 1");
  ASSERT_TRUE(app.expect("ok"));
  r = read_until([](const auto& r) { return !has(r.texts, "Keel paint"); });
  ASSERT_FALSE(has(r.texts, "Keel paint")) << ::testing::PrintToString(r.texts);
  app.send("enter Deck wash");
  ASSERT_TRUE(app.expect("ok"));
  ax->recheck_kept_views();
  r = read_until([](const auto& r) { return has(r.texts, "Deck wash"); });
  ASSERT_TRUE(has(r.texts, "Deck wash")) << ::testing::PrintToString(r.texts);

  rig::CallWatch watch;
  ASSERT_TRUE(watch.ok());
  const int found = watch.calls("GetAccessibleAt"), roles = watch.calls("GetRole"), texts = watch.calls("GetText");
  clock.advance_ms(11'000);
  const auto again = capture::read_window_tree(*ax, *window);
  EXPECT_EQ(rig::summary(again), rig::summary(r));
  EXPECT_EQ(watch.calls("GetAccessibleAt"), found) << "cells the sheet still holds were found anew";
  EXPECT_EQ(watch.calls("GetRole"), roles);
  EXPECT_GT(watch.calls("GetText"), texts) << "the old texts were not asked again";

  app.send("letgo");
  ASSERT_TRUE(app.expect("ok"));
  app.send("enter Mast oil");
  ASSERT_TRUE(app.expect("ok"));
  ax->recheck_kept_views();
  clock.advance_ms(11'000);
  r = capture::read_window_tree(*ax, *window);
  for (const char* text : {"Deck wash", "Priya", "Mast oil", "Omar", "Mast check", "Lena"})
    EXPECT_TRUE(has(r.texts, text)) << text << " missing from " << ::testing::PrintToString(r.texts);
  EXPECT_FALSE(has(r.texts, "Sail repair")) << ::testing::PrintToString(r.texts);
}

// A session bus that ended and another that took its place, as when the
// desktop session restarts: GLib's shared connection, held here the way a
// toolkit in the same process holds it, stays on the first bus, and the
// reader must still find the app on the second.
TEST(RigSessions, TheReaderReachesASessionBusStartedAfterAnotherEnded) {
  GDBusConnection* shared = nullptr;
  {
    rig::Desktop first;
    ASSERT_TRUE(first.ok()) << first.error();
    shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(shared);
    // Else the first bus's end would end this process.
    g_dbus_connection_set_exit_on_close(shared, FALSE);
  }
  rig::Desktop second;
  ASSERT_TRUE(second.ok()) << second.error();
  rig::Child app;
  ASSERT_TRUE(second.start_fixture(app));
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  EXPECT_TRUE(rig::wait_until([&] { return (*bus)->trusted(); }));
  EXPECT_TRUE(rig::wait_until([&] { return focused_window(**bus, app.pid()).has_value(); }));
  g_object_unref(shared);
}

}  // namespace
