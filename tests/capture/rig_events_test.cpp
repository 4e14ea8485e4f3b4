// The engine's event interest and focus finding on the rig, where the
// accessibility registry starts only when something first needs it.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <set>
#include <string>

#include "platform/atspi.h"
#include "tests/capture/registry_events.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;

// The event kinds the registry passes on to apps.
std::set<std::string> registered_events() {
  std::set<std::string> out;
  for (const auto& [kind, listeners] : rig::registered_event_kinds()) out.insert(kind);
  return out;
}

}  // namespace

// Before any app is up the registry is not running yet; the engine's
// interest must still reach the apps that start later, or they never send
// it a focus move.
TEST(RigEvents, InterestRegisteredBeforeAnyAppReachesLaterApps) {
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  auto& ax = *bus;
  const auto kinds = registered_events();
  for (const char* k : {"Object:StateChanged:Focused", "Object:ChildrenChanged:", "Object:TextChanged:",
                        "Object:PropertyChange:AccessibleName", "Object:PropertyChange:AccessibleValue",
                        "Object:AttributesChanged:", "Document:LoadComplete:"})
    EXPECT_TRUE(kinds.count(k)) << k;
  // Not every property change: a toolkit announces each of its own
  // properties it sets, which tells the reader nothing.
  EXPECT_FALSE(kinds.count("Object:PropertyChange:"));

  rig::Child app;
  ASSERT_TRUE(desktop.start_fixture(app));
  ASSERT_TRUE(rig::wait_until([&] { return ax->trusted(); }));
  ASSERT_TRUE(ax->watch(app.pid()));
  app.send("field msg hello");
  ASSERT_TRUE(app.expect("ok"));
  app.send("focus msg");
  ASSERT_TRUE(app.expect("ok"));
  // The focus move itself arrives as an event of the watched app.
  EXPECT_TRUE(rig::wait_until([&] { return ax->take_notifications() > 0; }, 20s));
}

// A focus taken before the engine started is found by asking the app,
// since no event will tell of it.
TEST(RigEvents, AFocusTakenBeforeTheEngineStartedIsFound) {
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  rig::Child app;
  ASSERT_TRUE(desktop.start_fixture(app));
  app.send("field msg hello");
  ASSERT_TRUE(app.expect("ok"));
  app.send("focus msg");
  ASSERT_TRUE(app.expect("ok"));
  {
    // A first engine waits until the box really holds the focus.
    auto first = ax::open_bus();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(rig::wait_until([&] {
      auto f = (*first)->focused_element();
      return f && (*first)->string_attr(*f, "AXValue") == "hello";
    }, 20s));
  }
  // A second one has seen no focus move at all.
  auto bus = ax::open_bus();
  ASSERT_TRUE(bus) << bus.error();
  auto f = (*bus)->focused_element();
  ASSERT_TRUE(f);
  EXPECT_EQ((*bus)->string_attr(*f, "AXValue"), "hello");
  EXPECT_TRUE((*bus)->editable(*f));
}
