// The payloads of "meeting-state" and "meeting-offer" as the pages get them.
#include "core/meeting_events.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

using meeting_events::MeetingOffer;
using meeting_events::MeetingState;

TEST(MeetingEvents, PayloadsInTheirFixedOrder) {
  EXPECT_EQ(jsonx::dump(to_json(MeetingState{true, "Google Meet"})), R"({"listening":true,"service":"Google Meet"})");
  EXPECT_EQ(jsonx::dump(to_json(MeetingState{false, std::nullopt})), R"({"listening":false,"service":null})");
  // The service before the key, though "key" sorts first.
  EXPECT_EQ(jsonx::dump(to_json(MeetingOffer{"Zoom \"Team\"", "zoom:mic"})),
            R"({"service":"Zoom \"Team\"","key":"zoom:mic"})");
}

}  // namespace
