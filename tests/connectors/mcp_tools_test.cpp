// The memory tools of connected apps over a seeded database: reading refs,
// cutting long items, the lenient day counts and members, periods that cannot be read,
// people by name, the search's cap, and the export policy around every
// answer.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <regex>

#include "app/headless_shell.h"
#include "commands/memory_rows.h"
#include "assistant/mcp_tools.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/text.h"
#include "core/timeref.h"
#include "memory/memory_search.h"
#include "memory/vector_store.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/forget/forget.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/secret_forms.h"

namespace {

using nlohmann::json;
using export_::ExportPolicy;

class McpTools : public ::testing::Test {
 protected:
  McpTools()
      : db(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key())),
        vectors(vector_store::VectorStore::open(dir.path())) {}
  ~McpTools() override { memory_search::set_event_search(nullptr); }

  std::string run(const std::string& name, const json& args, ExportPolicy policy = ExportPolicy::full) {
    return answer(name, args, policy).text;
  }
  mcp_tools::Answer answer(const std::string& name, const json& args, ExportPolicy policy = ExportPolicy::full) {
    return mcp_tools::run(db, vectors, name, args, policy, now);
  }
  int64_t event(std::string_view content) {
    return storage::insert_event(db, "Slack", std::nullopt, "general", "ax", content, content,
                                 static_cast<int64_t>(content.size()), 0, 0, 0.5)
        .second;
  }
  int64_t usage_marks() {
    auto guard = db_lock::lock(db.db());
    return std::stoll(storage_test::rows_of(guard.conn(), "SELECT count(*) FROM usage_marks WHERE kind = 'mcp_call'")[0]);
  }

  storage_test::TempDir dir;
  storage::Storage db;
  vector_store::VectorStore vectors;
  int64_t now = vclock::get().now_ms();
};

TEST_F(McpTools, EventRefsReadOnlyWholeNumbers) {
  const int64_t id = event("Ship the build on Friday");
  const std::string gone = " any more -- it may have been forgotten.";
  struct Case {
    std::string ref;
    bool found;
  } cases[] = {{"event:" + std::to_string(id), true}, {"event:+" + std::to_string(id), true},
               {"event:" + std::to_string(id) + "x", false}, {"event:", false}, {"event:+", false},
               {"event:99999999999999999999", false}};
  for (const auto& c : cases) {
    const std::string got = run("read_memory", {{"ref", "  " + c.ref + " "}});
    if (c.found) EXPECT_EQ(got.rfind("Seen in Slack -- general\n", 0), 0u) << c.ref << ": " << got;
    else EXPECT_EQ(got, "Nothing is stored under \"" + c.ref + "\"" + gone) << c.ref;
  }
  EXPECT_EQ(run("read_memory", {{"ref", "MEETING:abc"}}),
            "\"MEETING\" is not a kind of memory read_memory knows. Refs look like event:123, meeting:abc, "
            "note:abc, person:abc.");
  EXPECT_EQ(run("read_memory", {{"ref", "event12"}}),
            "read_memory needs a ref like \"event:123\" or \"meeting:abc\", from search_memory or recent_notes.");
  EXPECT_EQ(run("read_memory", {{"ref", 12}}),
            "read_memory needs a ref like \"event:123\" or \"meeting:abc\", from search_memory or recent_notes.")
      << "a number is no ref: it reads as none given";
  EXPECT_EQ(run("read_memory", {{"ref", "person:nobody"}}), "Nothing is stored under \"person:nobody\"" + gone)
      << "a person who is not stored reads as forgotten, never as known";
}

TEST_F(McpTools, LongItemsAreCutAtCharactersWithANote) {
  const std::string note = "\n[... cut here; the rest is longer than one answer]";
  EXPECT_EQ(mcp_tools::cut_long(std::string(24000, 'a')), std::string(24000, 'a'));
  // Two-byte characters: the cut counts characters, not bytes.
  std::string wide;
  for (int i = 0; i < 24001; ++i) wide += "é";
  EXPECT_EQ(mcp_tools::cut_long(wide), wide.substr(0, 48000) + note);

  auto id = storage::start_meeting_note(db, "Meet", std::string_view("Budget sync"));
  ASSERT_TRUE(id);
  storage::end_meeting_note(db, *id, std::string(30000, 't'), 0);
  const std::string got = run("read_memory", {{"ref", "meeting:" + *id}});
  ASSERT_TRUE(got.ends_with(note)) << got.substr(0, 200);
  EXPECT_EQ(text::char_count(got), 24000 + text::char_count(note)) << "the whole rendered text is cut";
  EXPECT_EQ(got.rfind("Meeting: Budget sync\n", 0), 0u);

  // A long event keeps its header lines and is cut inside the content (of
  // a letter that is no hex digit: a long hex run is withheld as a secret).
  const std::string long_event = run("read_memory", {{"ref", "event:" + std::to_string(event(std::string(30000, 'q')))}});
  EXPECT_EQ(long_event.rfind("Seen in Slack -- general\n", 0), 0u);
  EXPECT_TRUE(long_event.ends_with(std::string(10, 'q') + note));
}

TEST_F(McpTools, DayCountsAreReadLeniently) {
  struct Case {
    json days;
    const char* shown;
  } notes[] = {{0, "1"}, {1000, "365"}, {nullptr, "14"}, {-4, "1"}, {2.5, "14"}, {30, "30"}, {"7", "14"}};
  for (const auto& c : notes)
    EXPECT_EQ(run("recent_notes", {{"days", c.days}}),
              fmt::format("No notes, call cards or meetings in the last {} day(s).", c.shown))
        << c.days;
  // A date that names no real day gives way to the days.
  for (const json& date : {json("2025-02-30"), json("27/12/2025"), json(""), json(20250304)})
    EXPECT_EQ(answer("recent_activity", {{"date", date}, {"days", 3}}).text,
              "No activity recorded in the last 3 day(s).")
        << date;
  EXPECT_EQ(run("recent_activity", {{"days", 90}}), "No activity recorded in the last 30 day(s).");
  EXPECT_EQ(run("recent_activity", {{"date", " 2025-03-04 "}, {"days", 3}}), "No activity recorded on 2025-03-04.");

  // Episodes inside the window are listed newest first with their refs.
  const int64_t start = now - 3'600'000;
  const std::string id = storage::insert_episode(
      db, {start, start + 25 * 60'000, "Budget review", "work", std::nullopt, {"Sheets"}, std::nullopt, std::nullopt}).value();
  storage::insert_episode(db, {now - 3 * 86'400'000LL, now - 3 * 86'400'000LL + 60'000, "Old", "work", std::nullopt,
                               {}, std::nullopt, std::nullopt}).value();
  const std::string got = run("recent_activity", json::object());
  EXPECT_EQ(got, fmt::format("What the user was doing in the last 1 day(s):\n- {} {} (25 min) [work] Budget review  "
                             "(ref: episode:{})",
                             storage::day_label(start), storage::time_label(start), id));
}

TEST_F(McpTools, EntriesReadAsOneOrTwoLines) {
  storage::Episode e;
  e.id = "e81";
  e.started_at = now;
  e.title = "Budget review";
  e.activity = "work";
  e.duration_minutes = 0;
  const std::string head = fmt::format("- {} {} (1 min) [work] Budget review  (ref: episode:e81)",
                                       storage::day_label(now), storage::time_label(now));
  EXPECT_EQ(mcp_tools::episode_line(e), head) << "0 minutes shows 1";
  e.subject = "Q3";
  e.summary = "Went through the numbers";
  EXPECT_EQ(mcp_tools::episode_line(e),
            fmt::format("- {} {} (1 min) [work] Budget review -- Q3  (ref: episode:e81)\n    Went through the numbers",
                        storage::day_label(now), storage::time_label(now)));

  storage::RecentNote card{"card", "c1", "Pricing", std::string(500, 'p') + "\nrest", {"Ann", "Bo"}, now};
  EXPECT_EQ(mcp_tools::note_line(card), fmt::format("- {} [call card] Pricing with Ann, Bo  (ref: card:c1)\n  {}",
                                                    storage::day_label(now), std::string(300, 'p')));
  EXPECT_EQ(mcp_tools::association_line(db, "person", "p-gone", 0.734), "- [person] p-gone (association 73%)");
  EXPECT_EQ(mcp_tools::association_line(db, "episode", "e1", 0.5), "- [episode] a stretch of activity (association 50%)");
  EXPECT_EQ(storage::participant_names(" Ann \nMute\n\nCHAT\nYou\nBo"), (std::vector<std::string>{"Ann", "Bo"}));
}

TEST_F(McpTools, NamesPolicyAndUsageMarks) {
  EXPECT_EQ(run("ping", json::object(), ExportPolicy::minimal), "There is no tool called \"ping\".");
  EXPECT_EQ(run("search_memory", {{"query", "anything"}}, ExportPolicy::minimal),
            "Quillet's sharing setting is \"Minimal: no names or quotes\", so its memory can't be searched from here. "
            "The user can change this in Quillet > Settings > Connections.");
  EXPECT_EQ(usage_marks(), 0) << "minimal writes no usage mark";
  EXPECT_EQ(run("search_memory", json::object()), "search_memory needs a query.");
  EXPECT_EQ(usage_marks(), 1);
  // Each way a call is refused says so, whatever its text; answers do not.
  struct Case {
    const char* tool;
    json args;
    ExportPolicy policy;
    bool refused;
  } cases[] = {
      {"ping", json::object(), ExportPolicy::full, true},
      {"search_memory", {{"query", "x"}}, ExportPolicy::minimal, true},
      {"search_memory", {{"query", "  "}}, ExportPolicy::full, true},
      {"read_memory", json::object(), ExportPolicy::full, true},
      {"read_memory", {{"ref", "event12"}}, ExportPolicy::full, true},
      {"read_memory", {{"ref", "MEETING:abc"}}, ExportPolicy::full, true},
      {"lookup_person", {{"name", ""}}, ExportPolicy::full, true},
      {"how_they_work", json::object(), ExportPolicy::full, true},
      {"related_memories", {{"about", nullptr}}, ExportPolicy::full, true},
      {"recent_notes", json::array(), ExportPolicy::full, false},
      {"read_memory", {{"ref", "event:999"}}, ExportPolicy::full, false},
      {"lookup_person", {{"name", "Nobody Known"}}, ExportPolicy::full, false},
      {"recent_notes", nullptr, ExportPolicy::full, false},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.tool, c.args, c.policy).refused, c.refused) << c.tool << " " << c.args;
  const std::string ref = "event:" + std::to_string(event("Call Ann on +1 415 555 0199 tomorrow"));
  EXPECT_NE(run("read_memory", {{"ref", ref}}, ExportPolicy::standard).find("Call Ann on [number ending 99]"),
            std::string::npos);
  EXPECT_NE(run("read_memory", {{"ref", ref}}, ExportPolicy::full).find("+1 415 555 0199"), std::string::npos);

  // A megabyte where a name goes is said back in its first 200 characters.
  const std::string huge(1u << 20, 'x');
  const std::string echoed = std::string(200, 'x') + "…";
  struct Echo {
    const char* tool;
    json args;
    std::string said;
  } echoes[] = {
      {"lookup_person", {{"name", huge}}, "Nimbo does not know anyone called " + echoed + "."},
      {"related_memories", {{"about", huge}}, "Nothing in memory is associated with " + echoed + " yet."},
      {huge.c_str(), json::object(), "There is no tool called \"" + echoed + "\"."},
  };
  for (const auto& e : echoes) EXPECT_EQ(run(e.tool, e.args), e.said) << std::string_view(e.tool).substr(0, 20);
}

TEST_F(McpTools, SearchShowsAtMost25HitsAndCountsThoseShown) {
  std::vector<storage::Event> found;
  for (int i = 0; i < 30; ++i) {
    storage::Event e;
    e.id = 100 + i;
    e.ts_utc = now - i;
    e.app_name = "Mail";
    e.content = fmt::format("Invoice {} for the launch, call +1 415 555 01{:02}", i, i);
    found.push_back(e);
  }
  memory_search::set_event_search([found](auto&&...) { return found; });
  struct Case {
    json limit;
    size_t shown;
  } cases[] = {{100, 25}, {0, 1}, {3, 3}, {-2, 10}, {2.5, 10}, {"4", 10}, {json::array({4}), 10}};
  for (const auto& c : cases) {
    const std::string got = run("search_memory", {{"query", " launch invoice "}, {"limit", c.limit}}, ExportPolicy::standard);
    EXPECT_EQ(got.rfind(fmt::format("{} result(s) for \"launch invoice\", best first.", c.shown), 0), 0u)
        << c.limit << ": " << got.substr(0, 120);
    size_t blocks = 0;
    for (size_t at = got.find("ref: event:"); at != std::string::npos; at = got.find("ref: event:", at + 1)) ++blocks;
    EXPECT_EQ(blocks, c.shown) << c.limit;
    EXPECT_EQ(got.find("555"), std::string::npos) << "standard masks the numbers of hits";
  }
  memory_search::set_event_search([](auto&&...) { return std::vector<storage::Event>{}; });
  EXPECT_EQ(run("search_memory", {{"query", "nothing \"here\""}}),
            "Quillet remembers nothing that matches \"nothing \\\"here\\\"\". Try other words, a person's name, or "
            "a wider period.");
}

TEST_F(McpTools, EveryRefRecentNotesGivesOpensInFull) {
  // Written the way the notepad and the in-call helper write them.
  auto note = storage::insert_nimbo_note(db, "Lease terms", "Dana wants the lease signed by Friday.", "written",
                                         std::nullopt);
  ASSERT_TRUE(note);
  auto meeting = storage::start_meeting_note(db, "zoom", "Budget call");
  ASSERT_TRUE(meeting);
  storage::set_meeting_participants(db, *meeting, {"Omar Haddad", "Mute"});
  storage::HelperCard card;
  card.kind = "fact";
  card.title = "Budget";
  card.body = "The budget is 40k.";
  card.created_at = now - 1000;
  storage::save_helper_card(db, *meeting, card);

  const std::string listed = run("recent_notes", json::object());
  std::vector<std::string> refs;
  for (size_t at = listed.find("(ref: "); at != std::string::npos; at = listed.find("(ref: ", at + 1))
    refs.push_back(listed.substr(at + 6, listed.find(')', at) - at - 6));
  ASSERT_EQ(refs.size(), 2u) << listed;
  const std::string note_text = run("read_memory", {{"ref", "note:" + *note}});
  EXPECT_EQ(note_text, fmt::format("Note: Lease terms\n{}\n\nDana wants the lease signed by Friday.",
                                   storage::day_label(storage::get_nimbo_note(db, *note)->created_at)));
  const std::string card_text = run("read_memory", {{"ref", refs[0].starts_with("card:") ? refs[0] : refs[1]}});
  EXPECT_EQ(card_text, fmt::format("Card shown during a call: Budget\n{}\nWith: Omar Haddad\n\nThe budget is 40k.",
                                   storage::day_label(now - 1000)));
  for (const auto& ref : refs) EXPECT_EQ(run("read_memory", {{"ref", ref}}).find("Nothing is stored"), std::string::npos) << ref;
  EXPECT_EQ(run("read_memory", {{"ref", "note:missing"}}),
            "Nothing is stored under \"note:missing\" any more -- it may have been forgotten.");
  EXPECT_EQ(run("read_memory", {{"ref", "card:" + *note}}).rfind("Nothing is stored", 0), 0u)
      << "a note's id is no card";
}

// No secret form leaves by the notes list at either sharing level, also
// one that begins just before the note's cut: a note is scrubbed whole
// before it is cut. Ordinary lines are listed as written.
TEST_F(McpTools, NoSecretLeavesByTheNotesListWhereverTheCutFalls) {
  std::string lead;
  while (lead.size() < 285) lead += "Notes from the Tuesday call. ";
  lead.resize(284);
  lead += " ";
  const std::string key = "sk-ant-api03-Qm9vZ2xlU2VjcmV0S2V5Rm9yVGVzdGluZ09ubHk";
  auto forms = secret_forms::all();
  forms.push_back({"key " + key, {}});
  for (const auto& form : forms) {
    ASSERT_TRUE(storage::insert_nimbo_note(db, "Reminder", form.text, "written", std::nullopt));
    ASSERT_TRUE(storage::insert_nimbo_note(db, "Long reminder", lead + form.text, "written", std::nullopt));
    for (auto policy : {ExportPolicy::standard, ExportPolicy::full}) {
      // The refs go: a note's random id can hold a piece's digits ("d33b-4821-").
      const std::string out =
          std::regex_replace(run("recent_notes", json::object(), policy), std::regex(R"(\(ref: [^)]*\))"), "(ref)");
      for (const auto& piece : form.pieces)
        EXPECT_FALSE(secret_forms::holds_word(out, piece)) << form.text << " ->\n" << out;
      EXPECT_EQ(out.find(key.substr(0, 10)), std::string::npos) << "the cut kept the key's first part:\n" << out;
    }
  }
  for (const auto& line : secret_forms::ordinary()) {
    ASSERT_TRUE(storage::insert_nimbo_note(db, "Plain", line, "written", std::nullopt));
    // The list gives each note on one line.
    std::string listed = line;
    std::replace(listed.begin(), listed.end(), '\n', ' ');
    EXPECT_NE(run("recent_notes", json::object(), ExportPolicy::standard).find("\n  " + listed), std::string::npos)
        << line;
  }
}

TEST_F(McpTools, APeriodKeepsOnlyWhatLiesInsideIt) {
  // The event search falls back to all time when a period holds nothing,
  // as the real one does for the ask command.
  const auto at = [](const char* day) { return *timeref::local_time_on(*timeref::parse_iso_date(day), 12, 0); };
  std::vector<storage::Event> found;
  for (auto [id, day] : {std::pair{1, "2025-08-03"}, {2, "2025-09-20"}, {3, "2025-08-30"}}) {
    storage::Event e;
    e.id = id;
    e.ts_utc = at(day);
    e.app_name = "Mail";
    e.window_title = "Lease";
    e.content = "The lease for the flat";
    found.push_back(e);
  }
  memory_search::set_event_search([found](auto&&...) { return found; });
  mcp_tools::set_hit_text(commands::hit_row);  // as start-up sets it
  struct Case {
    json args;
    std::vector<std::string> refs;  // none: the nothing-matches answer
  } cases[] = {
      {{{"start_date", "2025-08-01"}, {"end_date", "2025-08-31"}}, {"event:1", "event:3"}},
      {{{"start_date", "2025-09-20"}}, {"event:2"}},
      // A start alone runs to now.
      {{{"start_date", "2025-08-30"}}, {"event:2", "event:3"}},
      {{{"start_date", "2020-01-01"}, {"end_date", "2020-12-31"}}, {}},
      {{{"start_date", nullptr}, {"end_date", nullptr}}, {"event:1", "event:2", "event:3"}},
  };
  for (auto& c : cases) {
    c.args["query"] = "lease";
    const std::string got = run("search_memory", c.args);
    if (c.refs.empty()) {
      EXPECT_EQ(got, "Quillet remembers nothing that matches \"lease\". Try other words, a person's name, or a wider "
                     "period.")
          << c.args;
      continue;
    }
    std::vector<std::string> refs;
    for (size_t p = got.find("ref: "); p != std::string::npos; p = got.find("ref: ", p + 1))
      refs.push_back(got.substr(p + 5, got.find('\n', p) - p - 5));
    std::sort(refs.begin(), refs.end());
    EXPECT_EQ(refs, c.refs) << c.args;
    // Each event line says its day.
    for (const auto& e : found)
      if (std::ranges::find(c.refs, "event:" + std::to_string(e.id)) != c.refs.end()) {
        EXPECT_NE(got.find("Mail -- Lease (" + storage::day_label(e.ts_utc) + ")"), std::string::npos) << got;
      }
  }
  mcp_tools::set_hit_text(nullptr);
}

// A period the tool cannot read is refused with the member and the form it
// takes; answering for all time instead would look like an answer.
TEST_F(McpTools, UnreadablePeriodsAreRefusedNamingTheMember) {
  storage::Event e;
  e.id = 1;
  e.ts_utc = *timeref::local_time_on(*timeref::parse_iso_date("2026-12-27"), 10, 0);
  e.app_name = "Mail";
  e.window_title = "Lease";
  e.content = "The lease for the flat";
  memory_search::set_event_search([e](auto&&...) { return std::vector<storage::Event>{e}; });
  const auto unread = [](std::string_view member, std::string_view given, std::string_view not_done) {
    return fmt::format("{} {} is not a date written YYYY-MM-DD (a real day, no time), so {}.", member, given,
                       not_done);
  };
  const std::string searched = "nothing was searched";
  struct Case {
    std::string tool;
    json args;
    std::string answer;  // empty: the tool answered from the memory
  } cases[] = {
      {"search_memory", {{"start_date", ""}},
       "start_date is empty, so nothing was searched. Give a day written YYYY-MM-DD, or leave start_date out."},
      {"search_memory", {{"start_date", "2026-12-01"}, {"end_date", " "}},
       "end_date is empty, so nothing was searched. Give a day written YYYY-MM-DD, or leave end_date out."},
      {"search_memory", {{"start_date", "2026-12-27T10:00:00Z"}}, unread("start_date", "\"2026-12-27T10:00:00Z\"", searched)},
      {"search_memory", {{"start_date", "27/12/2026"}}, unread("start_date", "\"27/12/2026\"", searched)},
      {"search_memory", {{"start_date", "2026-02-30"}}, unread("start_date", "\"2026-02-30\"", searched)},
      {"search_memory", {{"start_date", "2026-12-01"}, {"end_date", "2026-12-32"}}, unread("end_date", "\"2026-12-32\"", searched)},
      {"search_memory", {{"start_date", "2026-12-27"}, {"end_date", "2026-12-20"}},
       "end_date \"2026-12-20\" is before start_date \"2026-12-27\", so nothing was searched. Give an end on or after "
       "the start."},
      {"search_memory", {{"end_date", "2026-12-27"}},
       "end_date needs a start_date as well (both written YYYY-MM-DD), so nothing was searched."},
      {"search_memory", {{"start_date", "2026-12-01"}, {"end_date", "2026-12-26"}},
       "Quillet remembers nothing that matches \"lease\". Try other words, a person's name, or a wider period."},
      {"search_memory", {{"start_date", " 2026-12-27 "}}, ""},
      {"search_memory", {{"start_date", "2026-12-20"}, {"end_date", "2026-12-27"}}, ""},
      {"calendar", {{"start_date", "2026-12-27T10:00:00Z"}}, unread("start_date", "\"2026-12-27T10:00:00Z\"", "no calendar was read")},
      {"calendar", {{"start_date", "2026-12-27"}, {"end_date", "2026-12-20"}},
       "end_date \"2026-12-20\" is before start_date \"2026-12-27\", so no calendar was read. Give an end on or after "
       "the start."},
      {"calendar", {{"start_date", "2026-12-27"}}, ""},
      {"calendar", {{"end_date", "2026-12-27"}}, ""},
  };
  for (auto& c : cases) {
    if (!c.args.contains("query")) c.args["query"] = "lease";
    const auto [got, refused] = answer(c.tool, c.args);
    // Only an answer from the memory, or finding nothing, is no refusal.
    EXPECT_EQ(refused, !c.answer.empty() && !c.answer.starts_with("Quillet remembers nothing"))
        << c.tool << " " << c.args;
    if (!c.answer.empty()) {
      EXPECT_EQ(got, c.answer) << c.tool << " " << c.args;
      continue;
    }
    EXPECT_EQ(got.find("is not a date"), std::string::npos) << c.tool << " " << c.args << ": " << got;
    EXPECT_EQ(got.find("was searched"), std::string::npos) << c.tool << " " << c.args << ": " << got;
    if (c.tool == "search_memory") {
      EXPECT_NE(got.find("ref: event:1"), std::string::npos) << c.args << ": " << got;
    }
  }
}

// A member of another JSON type than its schema gives is read as left out:
// each call answers as the same call without it.
TEST_F(McpTools, AMemberOfAnotherTypeCountsAsAbsent) {
  storage::Event e;
  e.id = 1;
  e.ts_utc = now - 60'000;
  e.app_name = "Mail";
  e.content = "The lease for the flat";
  memory_search::set_event_search([e](auto&&...) { return std::vector<storage::Event>{e}; });
  struct Case {
    const char* tool;
    json with, without;
  } cases[] = {
      {"search_memory", {{"query", "lease"}, {"start_date", 20261227}}, {{"query", "lease"}}},
      {"search_memory", {{"query", "lease"}, {"end_date", {{"day", 3}}}}, {{"query", "lease"}}},
      {"search_memory", {{"query", "lease"}, {"kind", true}}, {{"query", "lease"}}},
      {"search_memory", {{"query", 42}}, json::object()},
      {"recent_notes", {{"days", {1, 2}}}, json::object()},
      {"recent_notes", json::array({7}), json::object()},
      {"recent_activity", {{"date", 20261227}, {"days", "3"}}, json::object()},
      {"read_memory", {{"ref", 12}}, json::object()},
      {"related_memories", {{"about", {"lease"}}}, json::object()},
      {"lookup_person", {{"name", {{"first", "Marta"}}}}, json::object()},
      {"mail", {{"needs_attention", "yes"}, {"days", "3"}}, json::object()},
      {"calendar", {{"start_date", 20261227}}, json::object()},
  };
  for (const auto& c : cases) {
    const auto got = answer(c.tool, c.with);
    const auto left_out = answer(c.tool, c.without);
    EXPECT_EQ(got.text, left_out.text) << c.tool << " " << c.with;
    EXPECT_EQ(got.refused, left_out.refused) << c.tool << " " << c.with;
    EXPECT_EQ(got.text.find("must be"), std::string::npos) << c.tool << " " << c.with << ": " << got.text;
  }
  EXPECT_EQ(run("search_memory", {{"query", 42}}), "search_memory needs a query.");
}

// lookup_person names the one person the same-person rule takes the name
// for, or no one.
TEST_F(McpTools, LookupPersonAnswersWithTheOneNamed) {
  {
    auto guard = db_lock::lock(db.db());
    for (auto [id, name] : {std::pair{"marta", "Marta Silva"}, {"martha", "Martha Jones"}, {"martin", "Martin Keller"}})
      storage_test::rows_of(guard.conn(), fmt::format("INSERT INTO people (id, display_name, kind, created_at) "
                                                       "VALUES ('{}', '{}', 'person', 1)", id, name));
  }
  for (auto id : {"marta", "martha", "martin"}) storage::set_person_fact_user_confirmed(db, id, "relation", "colleague");
  const auto nobody = [](std::string_view asked) { return fmt::format("Nimbo does not know anyone called {}.", asked); };
  struct Case {
    std::string asked;
    std::string before, after;  // the person answered, or "" for no one
  } cases[] = {
      // The whole name beats a slip; once that person is forgotten, the
      // name one letter away is the one meant.
      {"Martha", "Martha Jones", "Martha Jones"}, {"Marta", "Marta Silva", "Martha Jones"},
      // One letter more or less, or one changed, in a word of four or more.
      {"Mart", "Marta Silva", ""},                {"marta silva", "Marta Silva", ""},
      {"Marta Jones", "Martha Jones", "Martha Jones"}, {"Martha Silva", "Marta Silva", ""},
      {"M\u00e1rta", "Marta Silva", ""},          {"Mart\u00edn", "Martin Keller", "Martin Keller"},
      // Two slips, or a short name cut, is no one.
      {"Martyna", "", ""},                        {"Mar", "", ""},
  };
  for (bool forgotten : {false, true}) {
    if (forgotten) {
      ASSERT_TRUE(storage::forget(db, "person", "marta", true, {}, now));
    }
    for (const auto& c : cases) {
      const std::string& who = forgotten ? c.after : c.before;
      const std::string got = run("lookup_person", {{"name", c.asked}});
      const char* when = forgotten ? " (Marta forgotten)" : "";
      if (who.empty()) {
        EXPECT_EQ(got, nobody(c.asked)) << c.asked << when;
      } else {
        EXPECT_EQ(got.rfind(who + " (colleague)", 0), 0u) << c.asked << when << ": " << got;
      }
    }
  }
  EXPECT_EQ(run("read_memory", {{"ref", "person:marta"}}),
            "Nothing is stored under \"person:marta\" any more -- it may have been forgotten.");
}

}  // namespace
