// The day's story and the journal note on a real store with the loopback
// model: the exact record the model reads, when no call is made, the
// journal's fallback to the raw record, and the note file it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <fmt/format.h>

#include "commands/notes_export.h"
#include "commands/day_narrative.h"
#include "commands/export_commands.h"
#include "commands/journal.h"
#include "core/json.h"
#include "core/log.h"
#include "core/timeref.h"
#include "loops/loops_fixture.h"
#include "storage/episodes/episodes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Reply;
using loops_test::chat_reply;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
// Wednesday 16 December 2026, 15:00 UTC.
constexpr int64_t kDec16 = 1'797'433'200'000;
constexpr int64_t kDec16Midnight = kDec16 - 15 * kHour;

class DayStory : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    LoopsAppTest::SetUp();
    clock.set_now_ms(kDec16);
    if (const char* x = std::getenv("XDG_DATA_HOME")) old_data = x;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  void TearDown() override {
    LoopsAppTest::TearDown();
    if (old_data) setenv("XDG_DATA_HOME", old_data->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    if (old_tz) setenv("TZ", old_tz->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string episode(int64_t start, int64_t minutes, const std::string& title, const std::string& activity,
                      std::optional<std::string> subject = std::nullopt,
                      std::optional<std::string> summary = std::nullopt,
                      std::optional<std::string> meeting = std::nullopt) {
    storage::NewEpisode e;
    e.started_at = start;
    e.ended_at = start + minutes * kMin;
    e.title = title;
    e.activity = activity;
    e.subject = std::move(subject);
    e.summary = std::move(summary);
    e.meeting_id = std::move(meeting);
    return storage::insert_episode(s, e).value();
  }
  std::string body_text(size_t i, int message) {
    auto body = jsonx::parse_strict(server.requests().at(i).body);
    return body ? (*body)["messages"][message]["content"].get<std::string>() : "";
  }
  std::vector<fs::path> notes() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(dir / "data" / "Quillet" / "Notes", ec)) out.push_back(f.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::optional<std::string> old_tz, old_data;
};

TEST_F(DayStory, TheRecordListsTheDaysEpisodesMeetingsAndLoopsClosedSinceItBegan) {
  const int64_t day = kDec16Midnight;
  exec(fmt::format("INSERT INTO meeting_notes (id, service, title, started_at, participants, summary) VALUES "
                   "('n1', 'Zoom', 'Roadmap sync', {}, 'Ann, Bo', '  Decided: ship Friday \n\nOwner: Ann\nl4\nl5\nl6\nl7')",
                   day + 10 * kHour));
  episode(day + 9 * kHour, 95, "Fixing the parser", "work", "lexer", "  Rewrote the tokenizer.  ");
  episode(day + 10 * kHour, 0, "Roadmap call", "meeting", std::nullopt, "   ", "n1");
  episode(day - kHour, 30, "Yesterday's work", "work");
  episode(day + 24 * kHour, 30, "Tomorrow's work", "work");
  add("t1", "Send the lease", fmt::format("status = 'done', completed_at = {}", day));
  add("t2", "Old promise", fmt::format("status = 'done', completed_at = {}", day - 1));
  add("t3", "Still open");
  EXPECT_EQ(commands::day_record(s, day),
            "EPISODES:\n"
            "  09:00 (95 min) [work] Fixing the parser -- lexer\n"
            "      Rewrote the tokenizer.\n"
            "  10:00 (1 min) [meeting] Roadmap call\n"
            "      MEETING: Roadmap sync\n"
            "      with: Ann, Bo\n"
            "      Decided: ship Friday\n"
            "      Owner: Ann\n"
            "      l4\n"
            "      l5\n"
            "      l6\n"
            "\nTASKS CLOSED TODAY:\n"
            "  - Send the lease\n");
  sign_in_with_key();
  server.enqueue_for("day_narrative", Reply::json(200, chat_reply("The morning went on the parser.")));
  EXPECT_EQ(commands::day_narrative_body(s, day), "The morning went on the parser.");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(body_text(0, 1), commands::day_record(s, day));
  EXPECT_EQ(body_text(0, 0).rfind("You are writing the story of one person's day from a record of it", 0), 0u);
}

TEST_F(DayStory, ADayWithoutEpisodesIsEmptyWithoutACallAndNoRouteIsRefused) {
  const int64_t day = kDec16Midnight;
  add("t1", "Send the lease", fmt::format("status = 'done', completed_at = {}", day + kHour));
  sign_in_with_key();
  EXPECT_EQ(commands::day_narrative_body(s, day), "");
  EXPECT_TRUE(server.requests().empty());

  episode(day + kHour, 20, "Mail", "comms");
  unsetenv("OPENAI_API_KEY");
  auto r = commands::day_narrative_body(s, day);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not signed in, so day_narrative cannot run -- sign in under Settings");
  EXPECT_TRUE(server.requests().empty());
  // A start at either end of time is a day without episodes, not an overflow.
  for (int64_t edge : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
    EXPECT_EQ(commands::day_record(s, edge), "") << edge;
  // Without a closed loop there is no closed part at all.
  exec("DELETE FROM tasks");
  EXPECT_EQ(commands::day_record(s, day), "EPISODES:\n  01:00 (20 min) [comms] Mail\n");
}

TEST_F(DayStory, TheDayRecordFollowsThePolicy) {
  const int64_t day = kDec16Midnight;
  EXPECT_EQ(notes_export::day_note(s, export_::ExportPolicy::full),
            "Today is Wednesday 16 December 2026.\n\nCLOSED TODAY: nothing.\n");
  episode(day + 8 * kHour, 45, "Call 0612345678 back", "comms", "Ann", "Rang about the lease.");
  add("a", "Send the lease", fmt::format("status = 'done', completed_at = {}, completed_by = 'auto', "
                                         "completion_understanding = 'Ann replied', contact = 'Ann'", day + kHour));
  add("b", "Pay rent", fmt::format("status = 'done', completed_at = {}, completed_by = 'auto', "
                                   "completion_evidence = 'receipt'", day + kHour), day - 2 * 86'400'000);
  add("c", "File taxes", fmt::format("status = 'done', completed_at = {}, completed_by = 'auto'", day + kHour),
      day - 2 * 86'400'000);
  add("d", "Book flights", fmt::format("status = 'done', completed_at = {}", day + kHour), day - 2 * 86'400'000);
  add("e", "Review the deck", "contact = 'Bo', deadline_label = 'Friday'", day + 2 * kHour);
  exec(fmt::format("INSERT INTO meeting_notes (id, service, title, started_at, participants, summary) VALUES "
                   "('n1', 'Zoom', 'Roadmap sync', {}, 'Ann\nBo', 'Ship Friday\n\nCall 0612345678'), "
                   "('n0', 'Meet', 'Old sync', {}, NULL, NULL), ('n2', 'Teams', 'Quick check', {}, NULL, '  ')",
                   day + 3 * kHour, day - kHour, day + 4 * kHour));
  EXPECT_EQ(notes_export::day_note(s, export_::ExportPolicy::standard),
            "Today is Wednesday 16 December 2026.\n\n"
            "EPISODES (1):\n"
            "  - 08:00 (45 min) [comms] Call [number ending 78] back -- Ann\n"
            "      Rang about the lease.\n\n"
            "CLOSED TODAY (4):\n"
            "  - Pay rent -- closed itself: receipt\n"
            "  - File taxes -- closed itself\n"
            "  - Book flights -- you marked it done\n"
            "  - Send the lease (with Ann) -- closed itself: Ann replied\n"
            "\nASKED OF YOU TODAY (1):\n"
            "  - Review the deck (from Bo) [due Friday]\n"
            "\nCONVERSATIONS TODAY (2):\n"
            "  - Quick check (Teams)\n"
            "  - Roadmap sync (Ann, Bo)\n"
            "      Ship Friday\n"
            "      Call [number ending 78]\n"
            "\nSTILL OPEN (1):\n"
            "  - Review the deck [Friday] (with Bo)\n");
  EXPECT_NE(notes_export::day_note(s, export_::ExportPolicy::minimal).find("[comms] [withheld] -- [withheld]\n"),
            std::string::npos);
}

TEST_F(DayStory, NoteHtmlBlocksAndEmphasis) {
  struct Case {
    const char* line;
    const char* html;
  } cases[] = {
      {"", "<div><br></div>"},
      {"   \r", "<div><br></div>"},
      {"### Small", "<div><h3>Small</h3></div>"},
      {"#### Four", "<div>#### Four</div>"},
      {"## What you got done", "<div><h2>What you got done</h2></div>"},
      {"# Big", "<div><h1>Big</h1></div>"},
      {"  - an **item**", "<ul><li>an <b>item</b></li></ul>"},
      {"* *quiet* day", "<ul><li><i>quiet</i> day</li></ul>"},
      {"1. first", "<div>1. first</div>"},
      {"  2. second  ", "<div>  2. second</div>"},
      {"a **b** and **c", "<div>a <b>b</b> and **c</div>"},
      {"**c *d*", "<div>**c <i>d</i></div>"},
      {"x < y & z > w", "<div>x &lt; y &amp; z &gt; w</div>"},
      {"*one* **two** *", "<div><i>one</i> <b>two</b> *</div>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notes_export::note_html("T", c.line), std::string("<div><h1>T</h1></div>") + c.html) << c.line;
  EXPECT_EQ(notes_export::note_html("A <b>**x**</b>", "one\r\ntwo"),
            "<div><h1>A &lt;b&gt;**x**&lt;/b&gt;</h1></div><div>one</div><div>two</div>");
}

TEST_F(DayStory, TheJournalWithoutARouteWritesTheRawRecordAsTwoNotes) {
  unsetenv("OPENAI_API_KEY");
  s.set_string_setting("export_policy", "Full");
  add("e", "Call 0612345678", "", kDec16Midnight + kHour);  // asked today
  vlog::Capture log;
  auto title = commands::export_to_apple_notes_inner(s);
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "Journal, Wednesday 16 December 2026");
  EXPECT_NE(log.text().find("[journal] synthesis failed"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[journal] wrote Journal, Wednesday 16 December 2026 to the Notes folder (standard)"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(commands::export_to_apple_notes_inner(s));
  auto files = notes();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "Journal, Wednesday 16 December 2026 (2).html");
  EXPECT_EQ(files[1].filename(), "Journal, Wednesday 16 December 2026.html");
  const std::string html = read(files[1]);
  EXPECT_EQ(html.rfind("<div><h1>Journal, Wednesday 16 December 2026</h1></div><div>Today is Wednesday 16 December "
                       "2026.</div><div><br></div>",
                       0),
            0u);
  // Standard masks the number: "Full" in another case is no policy.
  EXPECT_NE(html.find("<ul><li>Call [number ending 78]</li></ul>"), std::string::npos) << html;
  struct stat st{};
  ASSERT_EQ(::stat(files[1].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(files[1].parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// With the admin's "apple_notes" switch off the journal is neither written
// nor asked of the model.
TEST_F(DayStory, TheJournalWaitsForTheAdminsSwitch) {
  sign_in_with_key();
  s.set_string_setting("admin_features", R"({"apple_notes":false})");
  auto r = commands::export_to_apple_notes_inner(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Saving to Notes is switched off for this account.");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(notes().empty());
}

TEST_F(DayStory, TheJournalEntryIsTheModelsReplyAndAFailedWriteLeavesNoFile) {
  sign_in_with_key();
  server.enqueue_for("journal", Reply::json(200, chat_reply("*A quiet day.*\n\n## What came in\n- Ann asked")));
  EXPECT_EQ(commands::write_journal_entry("the record"), "*A quiet day.*\n\n## What came in\n- Ann asked");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(body_text(0, 1), "the record");
  EXPECT_EQ(body_text(0, 0).rfind("You are writing the reader's own journal entry for today", 0), 0u);
  EXPECT_EQ(server.requests().at(0).header("x-nimbo-purpose"), "journal");

  // Slashes and control characters of a title do not make folders.
  ASSERT_TRUE(notes_export::write_to_notes("a/b\tc", "x"));
  EXPECT_EQ(notes().at(0).filename(), "a b c.html");
  // A name too long for the file system: the reason, and nothing left.
  auto r = notes_export::write_to_notes(std::string(300, 'n'), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("could not write the note: ", 0), 0u) << r.error();
  EXPECT_EQ(notes().size(), 1u);
}

TEST_F(DayStory, ADayStartsAtItsFirstRealMinute) {
  // Santiago skipped 00:00-01:00 on 3 September 2023 (UTC-4 to UTC-3).
  setenv("TZ", "America/Santiago", 1);
  tzset();
  const int64_t noon = 1'693'753'200'000;  // 3 Sep 2023 12:00 -03
  EXPECT_EQ(timeref::local_day_start(noon), noon - 11 * kHour);
  EXPECT_EQ(timeref::local_day_start(kDec16), kDec16 - 12 * kHour);  // 12:00 -03
}

}  // namespace
