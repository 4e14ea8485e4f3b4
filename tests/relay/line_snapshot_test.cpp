// The cloud copy's sections, read from a real store: loop and note lines,
// the counts, and clipping at 24,000 characters.
#include "relay/line_sync.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/db_lock.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/procedures/procedures.h"
#include "storage/events_fixture.h"

namespace {

class LineSnapshot : public storage_test::EventStore {
 protected:
  LineSnapshot() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  storage::Task loop(const std::string& description, std::optional<std::string> label = std::nullopt,
                     std::optional<int64_t> deadline = std::nullopt) {
    storage::NewTask t;
    t.description = description;
    t.source_app_name = "Slack";
    t.source_snippet = "s";
    t.confidence = "high";
    t.deadline_label = std::move(label);
    t.deadline_ts = deadline;
    t.at = kT0;
    return storage::insert_task_at(s, t);
  }
};

TEST_F(LineSnapshot, LoopAndNoteLines) {
  loop("  Send the deck ", " Friday ");
  loop("Call Priya back", "  ", kT0 + kDay);
  loop("Book the room");
  const auto meeting = loop("Plan the offsite");
  storage::set_task_contact_and_kind(s, meeting.id, " Ravi ", "meeting");
  const auto done = loop("Already done");
  exec("UPDATE tasks SET status = 'done' WHERE id = '" + done.id + "'");
  ASSERT_TRUE(storage::insert_nimbo_note(s, " Groceries ", " eggs \n milk ", "typed", std::nullopt));

  auto snap = line::snapshot(s, kT0 + kHour);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  const std::string noted = " · from Slack · noted 2023-11-14 22:13";
  // In the store's order (the dated loop first).
  EXPECT_EQ(snap->loops, "- Call Priya back · due 2023-11-15 22:13" + noted + "\n- Send the deck · due Friday" + noted +
                             "\n- Book the room" + noted + "\n- Plan the offsite · with Ravi · meeting" + noted)
      << snap->loops;
  EXPECT_EQ(snap->counts.loops, 4u);
  EXPECT_EQ(snap->notes, "### Groceries (2023-11-14 22:13)\neggs \n milk");
  EXPECT_EQ(snap->counts.notes, 1u);
  EXPECT_EQ(snap->meetings, "");
  EXPECT_EQ(snap->counts.meetings, 0u);
  EXPECT_FALSE(snap->counts.profile);
}

TEST_F(LineSnapshot, SectionsClipAt24000Characters) {
  // 120 loops of some 290 characters each make a section over the limit;
  // counts are taken before the cut.
  const std::string word(250, 'x');
  for (int i = 0; i < 130; ++i) loop(word);
  auto snap = line::snapshot(s, kT0);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->counts.loops, 120u);
  ASSERT_TRUE(snap->loops.ends_with("\n[cut]"));
  EXPECT_EQ(text::char_count(snap->loops), 24'000u + 6);

  // A procedure line with its steps.
  {
    auto guard = db_lock::lock(s.db());
    procedural::NewProcedure p{"how_to", "general", " Expense a trip ", " Receipts first ", "t", {"scan", "file"}, std::nullopt};
    const auto id = procedural::insert_procedure(guard.conn(), p, "taught", "confirmed", kT0);
    ASSERT_TRUE(id.has_value());
  }
  snap = line::snapshot(s, kT0);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->counts.procedures, 1u);
  EXPECT_EQ(snap->procedures, "- Expense a trip [how_to]: Receipts first Steps: scan → file");
}

// The copy leaves the machine: what came from the memory goes with its
// secrets withheld, its addresses and phone numbers as stored (the phone
// line gives them), and the dates written beside it as they are.
TEST_F(LineSnapshot, MemoryTextKeepsAddressesAndNumbersAndWithholdsSecrets) {
  const std::string key = "sk-proj-Q7rT2vX9kL4mN8pB3cD6fG1hJ5sW0yZa";
  loop("Mail priya.sharma@example.com the card 4111 1111 1111 1111, call +44 20 7946 0958");
  ASSERT_TRUE(storage::insert_nimbo_note(s, "Keys", "the API key is " + key + " for priya.sharma@example.com", "typed",
                                         std::nullopt));
  auto snap = line::snapshot(s, kT0 + kHour);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_NE(snap->loops.find("- Mail priya.sharma@example.com the card "), std::string::npos) << snap->loops;
  EXPECT_NE(snap->loops.find("call +44 20 7946 0958"), std::string::npos) << snap->loops;
  EXPECT_EQ(snap->loops.find("4111 1111 1111 1111"), std::string::npos) << snap->loops;
  EXPECT_NE(snap->notes.find("for priya.sharma@example.com"), std::string::npos) << snap->notes;
  EXPECT_EQ(snap->notes.find(key), std::string::npos) << snap->notes;
  for (const std::string& section : {snap->loops, snap->notes}) {
    EXPECT_EQ(section.find("[email]"), std::string::npos) << section;
    EXPECT_EQ(section.find("[phone ending"), std::string::npos) << section;
  }
  EXPECT_NE(snap->loops.find("· noted 2023-11-14 22:13"), std::string::npos) << snap->loops;
  EXPECT_TRUE(snap->notes.starts_with("### Keys (2023-11-14 22:13)\n")) << snap->notes;
}

}  // namespace
