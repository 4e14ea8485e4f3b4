// Storing captured events, recaptures, reading rows back and the event
// queries.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "events_fixture.h"
#include "storage/events/events.h"

namespace {

using namespace storage_test;
using storage::Event;

class EventsTest : public EventStore {};

TEST_F(EventsTest, LongTextsAreCutOnACharacterBoundaryWithOneLine) {
  struct Case {
    std::string text;
    size_t stored;
    std::string line;
  };
  // "é" is two bytes: the last one starts at byte 65,535 and would be cut.
  std::string multi = std::string(65'535, 'a') + "é";
  const Case cases[] = {
      {std::string(65'536, 'a'), 65'536, ""},
      {std::string(65'537, 'a'), 65'536, "[capture] truncated a 64 KB capture from Notes to 64 KB\n"},
      {multi, 65'535, "[capture] truncated a 64 KB capture from Notes to 63 KB\n"},
  };
  for (const auto& c : cases) {
    vlog::Capture cap;
    int64_t id = add("Notes", c.text);
    EXPECT_EQ(cap.text(), c.line);
    EXPECT_EQ(one(fmt::format("SELECT length(CAST(content AS BLOB)) FROM events WHERE id = {}", id)),
              std::to_string(c.stored));
    // What the caller measured is kept unchanged.
    EXPECT_EQ(one(fmt::format("SELECT char_count FROM events WHERE id = {}", id)), std::to_string(c.text.size()));
    auto back = storage::get_events_by_ids(s, {id});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(text::is_valid_utf8(back[0].content));
  }
}

TEST_F(EventsTest, TheSameDigestWithinTheHourIsARecaptureOfTheFirstEvent) {
  int64_t first = add("Mail", "hello", std::string_view("Inbox"), std::string_view("h1"));
  clock.advance_ms(59 * kMinute);
  // Another application within the hour still counts against the first.
  auto again = storage::insert_event(s, "Slack", "com.slack", "General", "ax", "hello", "h1", 5, 0, 0, 0.1);
  EXPECT_EQ(again, std::pair(true, first));
  EXPECT_EQ(one("SELECT count(*) || '|' || recapture_count || '|' || app_name || '|' || window_title FROM events"),
            "1|2|Mail|Inbox");
  EXPECT_EQ(one("SELECT last_recaptured_at FROM events"), std::to_string(kT0 + 59 * kMinute));
  // The hour counts from the first capture, not from the latest recapture.
  clock.advance_ms(2 * kMinute);
  auto later = storage::insert_event(s, "Mail", std::nullopt, std::nullopt, "ax", "hello", "h1", 5, 0, 0, 0.1);
  EXPECT_FALSE(later.first);
  EXPECT_NE(later.second, first);
  EXPECT_EQ(one(fmt::format("SELECT recapture_count FROM events WHERE id = {}", later.second)), "1");
}

// A page's title often comes after its text: the same app's recapture under
// a title naming the page brings the stored bare title (and the word index)
// up to date. The same text under any other title is another window, which
// leaves the stored title alone.
TEST_F(EventsTest, ARecaptureRetitlesOnlyAPageStoredUnderTheAppsBareTitle) {
  struct Case {
    const char* name;
    const char* first_app;
    std::optional<std::string_view> first_title;
    const char* app;
    std::optional<std::string_view> title;
    bool compressed;
    const char* stored;
  } cases[] = {
      {"the page's late title", "Firefox", "Mozilla Firefox", "Firefox", "Offsite plan for Lisbon — Mozilla Firefox",
       false, "Offsite plan for Lisbon — Mozilla Firefox"},
      {"stored without a title", "Firefox", std::nullopt, "Firefox", "Offsite plan — Mozilla Firefox", false,
       "Offsite plan — Mozilla Firefox"},
      {"no title", "Firefox", "Mozilla Firefox", "Firefox", std::nullopt, false, "Mozilla Firefox"},
      {"blank title", "Firefox", "Mozilla Firefox", "Firefox", "  ", false, "Mozilla Firefox"},
      {"another app's copy", "Firefox", "Mozilla Firefox", "Mousepad", "notes.txt - Mousepad", false,
       "Mozilla Firefox"},
      {"another file", "Mousepad", "notes.txt - Mousepad", "Mousepad", "copy.txt - Mousepad", false,
       "notes.txt - Mousepad"},
      {"another file whose name ends alike", "Mousepad", "notes.txt - Mousepad", "Mousepad",
       "old notes.txt - Mousepad", false, "notes.txt - Mousepad"},
      {"another page", "Firefox", "Plan — Mozilla Firefox", "Firefox", "Copy of Plan — Mozilla Firefox", false,
       "Plan — Mozilla Firefox"},
      {"compressed row", "Firefox", "Mozilla Firefox", "Firefox", "Offsite plan for Lisbon — Mozilla Firefox", true,
       "Mozilla Firefox"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = fmt::format("page{}", ++n);
    int64_t first = add(c.first_app, "The Lisbon offsite starts in March " + hash, c.first_title, std::string_view(hash));
    if (c.compressed) exec(fmt::format("UPDATE events SET content_z = x'00', content = '' WHERE id = {}", first));
    clock.advance_ms(kMinute);
    auto again = storage::insert_event(s, c.app, std::nullopt, c.title, "ax", "same text", hash, 9, 0, 0, 0.1);
    EXPECT_EQ(again, std::pair(true, first));
    EXPECT_EQ(one(fmt::format("SELECT coalesce(window_title, '') || '|' || recapture_count FROM events WHERE id = {}",
                              first)),
              std::string(c.stored) + "|2");
  }
  // The word index follows the new title.
  EXPECT_EQ(one("SELECT count(*) FROM events_fts WHERE events_fts MATCH 'window_title:lisbon'"), "1");
}

TEST_F(EventsTest, SimultaneousCapturesOfOneTextMakeOneRow) {
  std::vector<std::thread> threads;
  std::atomic<int> fresh{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (!storage::insert_event(s, "A", std::nullopt, std::nullopt, "ax", "same", "same", 4, 0, 0, 0).first) ++fresh;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fresh.load(), 1);
  EXPECT_EQ(one("SELECT count(*) || '|' || recapture_count FROM events"), "1|8");
}

TEST_F(EventsTest, ApplicationNamesLoseDirectionMarksAndSpaces) {
  struct Case {
    std::string given, stored;
  };
  const Case cases[] = {{"\u200EMail\u200F ", "Mail"}, {"\u200E \u202A\u2066 \uFEFF", ""}, {" Notes", "Notes"}};
  for (const auto& c : cases) {
    int64_t id = add(c.given, "text of " + c.given);
    EXPECT_EQ(one(fmt::format("SELECT app_name FROM events WHERE id = {}", id)), c.stored);
  }
}

TEST_F(EventsTest, RowsReadBackWithTheirFixedJsonForm) {
  int64_t id = add("Notes", "plain words", std::string_view("A title"));
  exec(fmt::format("UPDATE events SET salience_score = NULL WHERE id = {}", id));
  auto e = storage::get_events_by_ids(s, {id}).at(0);
  EXPECT_FALSE(e.salience_score);
  EXPECT_FALSE(e.site);
  EXPECT_EQ(storage::event_json(e).dump(),
            fmt::format("{{\"id\":{},\"ts_utc\":{},\"app_name\":\"Notes\",\"bundle_id\":null,\"window_title\":\"A "
                        "title\",\"source_type\":\"ax\",\"content\":\"plain words\",\"char_count\":11,"
                        "\"redaction_count\":0,\"salience_score\":null,\"recapture_count\":1,\"site\":null}}",
                        id, kT0));
  // A NaN salience is stored as NULL and written as null.
  auto [r, nan_id] = storage::insert_event(s, "Notes", std::nullopt, std::nullopt, "ax", "nan", "nan", 3, 0, 0, std::nan(""));
  EXPECT_TRUE(storage::event_json(storage::get_events_by_ids(s, {nan_id}).at(0))["salience_score"].is_null());
  // A row whose columns do not hold their types is left out of lists.
  exec(fmt::format("UPDATE events SET ts_utc = 'soon' WHERE id = {}", id));
  EXPECT_TRUE(storage::get_events_by_ids(s, {id}).empty());
  EXPECT_EQ(storage::list_events(s, 10).size(), 1u);
}

TEST_F(EventsTest, IdListsOfAnyLengthAreReadInChunks) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "SELECT i, 'A', 'ax', 'text ' || i, 'h' || i, 1 FROM n");
  EXPECT_TRUE(storage::get_events_by_ids(s, {}).empty());
  std::vector<int64_t> ids;
  for (int64_t i = 1; i <= 1001; ++i) ids.push_back(i);
  EXPECT_EQ(storage::get_events_by_ids(s, ids).size(), 1001u);
  // More ids than the engine binds in one statement; missing ids are absent.
  std::vector<int64_t> many;
  for (int64_t i = 1; i <= 40'000; ++i) many.push_back(i);
  EXPECT_EQ(storage::get_events_by_ids(s, many).size(), 1200u);
}

TEST_F(EventsTest, ListEventsTakesTheLimitAsGiven) {
  for (int i = 0; i < 5; ++i) add_at(kT0 + i, "A", fmt::format("event {}", i));
  struct Case {
    int64_t limit;
    size_t n;
  };
  for (auto c : {Case{0, 0}, Case{-1, 5}, Case{3, 3}, Case{1000, 5}}) EXPECT_EQ(storage::list_events(s, c.limit).size(), c.n);
  EXPECT_EQ(storage::list_events(s, 1).at(0).content, "event 4");
}

TEST_F(EventsTest, EventsForPromiseExtraction) {
  int64_t since = kT0;
  add_at(since, "Mail", "at since");                                       // not after since
  int64_t mail = add_at(since + 1, "Mail", "mail text");                   // named app
  int64_t chrome = add_at(since + 2, "Google Chrome", "page", std::string_view("Invoice 42 - Acme"));
  add_at(since + 3, "Google Chrome", "other page", std::string_view("Weather"));
  add_at(since + 4, "Notes", "notes", std::string_view("Invoice draft"));  // not a browser
  int64_t pct = add_at(since + 5, "Safari", "pct", std::string_view("100 off"));
  int64_t done = add_at(since + 6, "Mail", "structured already");
  storage::mark_event_structured(s, done);

  EXPECT_TRUE(storage::get_events_since_for_apps(s, since, {}, {}, 10).empty());
  auto ids = [](const std::vector<Event>& v) {
    std::vector<int64_t> out;
    for (const auto& e : v) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(storage::get_events_since_for_apps(s, since, {"Mail"}, {"invoice"}, 10)), (std::vector<int64_t>{mail, chrome}));
  EXPECT_EQ(ids(storage::get_events_since_for_apps(s, since, {}, {"invoice"}, 10)), (std::vector<int64_t>{chrome}));
  // "%" in a word matches more than the literal text.
  EXPECT_EQ(ids(storage::get_events_since_for_apps(s, since, {}, {"1%0"}, 10)), (std::vector<int64_t>{pct}));
  EXPECT_EQ(ids(storage::get_events_since_for_apps(s, since, {"Mail"}, {"invoice"}, 1)), (std::vector<int64_t>{mail}));
  // An application name is a value, never statement text.
  EXPECT_TRUE(storage::get_events_since_for_apps(s, since, {"x') OR 1=1 --"}, {}, 10).empty());
}

TEST_F(EventsTest, CapturesTitledGroupsByTextAndReadsCompressedText) {
  add_at(kT0, "Mail", "same text", std::string_view("Meeting with Dana Scully"));
  add_at(kT0 + 2 * kHour, "Mail", "same text", std::string_view("Re: Meeting with Dana Scully"));
  add_at(kT0 + 3 * kHour, "Mail", "other", std::string_view("Unrelated"));
  EXPECT_TRUE(storage::captures_titled(s, "  Dana S  ", 10).empty());  // 6 characters after trimming
  auto got = storage::captures_titled(s, "dana scully", 10);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window_title, "Re: Meeting with Dana Scully");
  EXPECT_EQ(got[0].ts, kT0 + 2 * kHour);
  EXPECT_EQ(got[0].content, "same text");
}

TEST_F(EventsTest, SpanSignalsListTitlesAddressesAndSamples) {
  int64_t first = add_at(kT0, "A", "   ", std::string_view("T"));
  for (int i = 1; i < 10; ++i) {
    int64_t id = add_at(kT0 + i, "A", std::string(700, static_cast<char>('a' + i)), std::string_view("T"));
    if (i == 1) storage::set_event_page_url(s, id, "https://a.example/x");
  }
  storage::set_event_page_url(s, first, "https://a.example/x");
  auto sig = storage::span_signals(s, kT0, kT0 + 9);
  EXPECT_EQ(sig.titles, (std::vector<std::string>{"T"}));
  EXPECT_EQ(sig.page_urls, (std::vector<std::string>{"https://a.example/x"}));
  // The blank first text gives no sample; the next three are cut to 600.
  ASSERT_EQ(sig.samples.size(), 3u);
  EXPECT_EQ(sig.samples[0], std::string(600, 'b'));
}

TEST_F(EventsTest, ScreenPagesListEachPageOnceWithItsLatestCapture) {
  auto page = [&](int64_t ts, std::string url, std::string text) {
    int64_t id = add_at(ts, "Safari", text + std::to_string(ts), std::string_view("Title"));
    storage::set_event_page_url(s, id, url);
  };
  page(kT0, "https://a.example/", "at from ");  // outside: from is excluded
  page(kT0 + 1, "https://a.example/", "first ");
  page(kT0 + 2, "https://a.example/", "second ");
  page(kT0 + 3, "https://a.example/", "third ");
  page(kT0 + 3, "https://d.example/", "URL: ");  // only its address line: nothing to show
  page(kT0 + 4, "https://b.example/", "URL: https://b.example/\nbody ");
  page(kT0 + 5, "ftp://c.example/", "not http ");
  auto got = storage::screen_pages_between(s, kT0, kT0 + 5, 10);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].page_url, "https://b.example/");
  EXPECT_EQ(got[0].text, "body " + std::to_string(kT0 + 4));
  EXPECT_EQ(got[1].text, "third " + std::to_string(kT0 + 3));
  EXPECT_TRUE(storage::screen_pages_between(s, kT0, kT0 + 5, 0).empty());
  EXPECT_EQ(storage::pages_since(s, kT0 + 4).size(), 2u);
}

TEST_F(EventsTest, VideoWorkSelectEventsAndKnownAppNames) {
  int64_t edit = add_at(kT0 + 1, "Edits", std::string(41, 'v'));
  add_at(kT0 + 2, "Edits", "short");
  auto video = storage::video_work_events(s, kT0, 10);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].id, edit);
  const auto is_short = [](const Event& e) { return e.content == "short"; };
  auto whole = storage::select_events(s, 0, is_short, [] { return true; });
  EXPECT_EQ(whole.flagged.size(), 1u);
  EXPECT_TRUE(whole.done);
  // A slice the caller stops after one row ends there, and the next slice
  // goes on from that row without reading it twice.
  auto first = storage::select_events(s, 0, is_short, [] { return false; });
  EXPECT_EQ(first.last_id, edit);
  EXPECT_FALSE(first.done);
  EXPECT_TRUE(first.flagged.empty());
  auto rest = storage::select_events(s, first.last_id, is_short, [] { return true; });
  EXPECT_EQ(rest.flagged, whole.flagged);
  EXPECT_TRUE(rest.done);
  exec("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at) "
       "VALUES ('c1', 'Slack', 'k1', 't', 0, 0, 0)");
  EXPECT_EQ(storage::known_app_names(s), (std::vector<std::string>{"Slack"}));
}

}  // namespace
