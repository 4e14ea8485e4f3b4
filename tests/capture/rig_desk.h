#pragma once
// The acting desk over the rig's accessibility bus, once the bus trusts us
// and the given app's window is in front: what every rig test that types
// or reads through the desk starts from.
#include <gtest/gtest.h>

#include "capture/screen_look.h"
#include "platform/atspi.h"
#include "tests/capture/rig.h"

namespace rig {

inline ::testing::AssertionResult open_rig_desk(int front_pid) {
  auto bus = ax::open_bus();
  if (!bus) return ::testing::AssertionFailure() << "no accessibility bus: " << bus.error();
  auto opened = screen_look::open_desk(std::move(*bus));
  if (!opened) return ::testing::AssertionFailure() << "no desk: " << opened.error();
  if (!wait_until([] { return screen_look::desk()->ax->trusted(); }))
    return ::testing::AssertionFailure() << "the bus never trusted us";
  if (!wait_until([&] { return screen_look::is_frontmost(front_pid); }))
    return ::testing::AssertionFailure() << "the app never came to the front";
  return ::testing::AssertionSuccess();
}

}  // namespace rig
