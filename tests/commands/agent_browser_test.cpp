// Which agent chat is open: remembered, its unread mark cleared and the
// windows told; and the agents' browser rows answer without a browser.
#include <gtest/gtest.h>

#include "commands/agent_browser.h"
#include "storage/storage.h"
#include "support/recording_app.h"
#include "tests/storage/storage_fixture.h"

namespace {

TEST(AgentViewing, OpeningAChatClearsOnlyItsMarkAndTellsTheWindows) {
  storage_test::TempDir dir;
  auto db = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
  testsupport::RecordingApp app(db);
  db.set_string_setting("agent_event_unread_ag-1", "2");
  db.set_string_setting("agent_event_unread_ag-2", "1");

  commands::mark_agent_viewing(app, "ag-1");
  EXPECT_EQ(commands::agent_viewing_now(), "ag-1");
  EXPECT_EQ(db.get_string_setting("agent_event_unread_ag-1").value_or(""), "");
  EXPECT_EQ(db.get_string_setting("agent_event_unread_ag-2"), "1");

  commands::mark_agent_viewing(app, std::nullopt);
  EXPECT_EQ(commands::agent_viewing_now(), std::nullopt);
  EXPECT_EQ(db.get_string_setting("agent_event_unread_ag-2"), "1");
  EXPECT_EQ(app.taken_events(), (std::vector<std::string>{"agent-unread \"ag-1\"", "agent-unread"}));
}

}  // namespace
