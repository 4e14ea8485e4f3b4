// What Ask reads of the user's Google account while it answers, against the
// fake Google and a real store: blocks in plan order, the Gmail search and
// its second search (the fake's requests show each search text), the
// narrowed tool read read again whole, captured mail sources without
// repeats, and the Drive read's three outcomes. The typed tools behind the
// reads are stood in for by the test.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "assistant/memory_tools.h"
#include "commands/ask_google.h"
#include "commands/ask_memory.h"
#include "core/log.h"
#include "memory/prompt_lines.h"
#include "memory/vector_store.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "tests/google/google_fixture.h"

namespace {

using namespace google_test;

json mail_message(const std::string& id, int64_t at, const std::string& subject, const std::string& body) {
  return {{"id", id},
          {"threadId", "t-" + id},
          {"labelIds", json::array({"INBOX"})},
          {"internalDate", std::to_string(at)},
          {"payload",
           {{"mimeType", "text/plain"},
            {"headers", {{{"name", "From"}, {"value", "Priya Rao <priya@example.org>"}},
                         {{"name", "To"}, {"value", "ann@example.com"}},
                         {{"name", "Subject"}, {"value", subject}}}},
            {"body", {{"data", google_auth::b64url_encode(body)}}}}}};
}

const std::string kMessages = "/gmail/v1/users/me/messages";
const std::string kNoMail = R"({"messages":[],"resultSizeEstimate":0})";

// A stand-in for the typed tools: answers by name and arguments, records
// every call.
struct Tools {
  std::function<std::string(std::string_view, const json&)> answer;
  std::vector<std::string> calls;
  commands::ToolRun run() {
    return [this](std::string_view name, const json& args) {
      calls.push_back(std::string(name) + " " + args.dump());
      return answer(name, args);
    };
  }
};

class AskReads : public GoogleTest {
 protected:
  ask_plan::Plan plan(std::vector<std::string> google, std::optional<std::string> query = std::nullopt,
                      std::optional<std::string> search = std::nullopt) {
    ask_plan::Plan p;
    p.route = ask_plan::Route::direct;
    p.google = std::move(google);
    p.google_query = std::move(query);
    p.mail_search = std::move(search);
    return p;
  }
  // The q of every Gmail search the fake received.
  std::vector<std::string> searches() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests_to(kMessages)) out.push_back(r["query"].value("q", ""));
    return out;
  }
  int64_t captured_mail(const std::string& id, int64_t at, const std::string& text) {
    auto [again, event_id] = storage::insert_event(db, "Gmail", std::nullopt, text + " - Gmail", "google", text,
                                                   "hash-" + id, static_cast<int64_t>(text.size()), 0, 0, 0.5);
    storage::set_event_time(db, event_id, at);
    storage::mark_gmail_seen(db, id, "t-" + id, event_id, at);
    return event_id;
  }
  void drive_file(const std::string& id, const std::string& name, int64_t modified, const std::string& text = "") {
    storage::google::GdriveFile f;
    f.id = id;
    f.name = name;
    f.mime = "application/vnd.google-apps.document";
    f.modified_ms = modified;
    f.link = "https://docs.example/" + id;
    f.text = text;
    storage::upsert_gdrive_file(db, f);
  }
  Tools tools{[](std::string_view name, const json&) { return std::string(name) + " says hello."; }};
};

TEST_F(AskReads, BlocksComeInPlanOrder) {
  drive_file("d1", "Atlas brief", kT0 - kDay, "The Atlas brief.");
  auto got = commands::google_reads(db, plan({"calendar", "web", "drive"}, "atlas"), kT0, tools.run());
  EXPECT_EQ(got.blocks,
            "FROM GOOGLE CALENDAR (read through the user's Google connection):\ncalendar says hello.\n\n"
            "FROM GOOGLE DRIVE (read through the user's Google connection):\nThe files in the user's Google Drive "
            "whose names fit the question, with what each says. Decide which one is meant (versions of one file: the "
            "most recently edited, unless the user says otherwise), answer from it, and name it.\n" +
                commands::drive_file_block(*storage::gdrive_file(db, "d1")) + "\n\n");
  EXPECT_EQ(tools.calls, (std::vector<std::string>{"calendar {}"}));
  EXPECT_TRUE(got.found);
  ASSERT_EQ(got.sources.size(), 1u);
  EXPECT_EQ(got.sources[0].app_name, "Google Drive");
  EXPECT_EQ(got.sources[0].content, "https://docs.example/d1");
  EXPECT_EQ(got.sources[0].id, commands::synthetic_id("d1"));
}

TEST_F(AskReads, GmailSearchAndItsSecondSearch) {
  connect_google();
  fake.state({{"messages", {{"m1", mail_message("m1", kT0 - kDay, "Atlas dates", "The launch is on 14 May.")}}}});
  struct Case {
    const char* what;
    std::optional<std::string> query;
    bool first_finds;
    std::vector<std::string> searched;
    std::string says;
  } cases[] = {
      {"the first search finds", "Priya", true, {"subject:atlas -in:spam -in:trash"},
       "Searched all of the user's Gmail for subject:atlas, any date;"},
      {"a short name: mail from or to it", "Priya", false,
       {"subject:atlas -in:spam -in:trash", "{from:(Priya) to:(Priya)} -in:spam -in:trash"},
       "Nothing in the user's Gmail matches subject:atlas. The latest mail matching {from:(Priya) to:(Priya)},"},
      {"a comma: used unchanged", "Priya, Bo", false,
       {"subject:atlas -in:spam -in:trash", "Priya, Bo -in:spam -in:trash"},
       "Nothing in the user's Gmail matches subject:atlas. The latest mail matching Priya, Bo,"},
      {"four words: unchanged", "the Atlas launch plan", false,
       {"subject:atlas -in:spam -in:trash", "the Atlas launch plan -in:spam -in:trash"}, "The latest mail matching the Atlas launch plan,"},
      {"the query is the search", "SUBJECT:Atlas", false, {"subject:atlas -in:spam -in:trash"},
       "Nothing in the user's Gmail matches subject:atlas (all of Gmail searched, any date)."},
      {"no query", std::nullopt, false, {"subject:atlas -in:spam -in:trash"},
       "Nothing in the user's Gmail matches subject:atlas (all of Gmail searched, any date)."},
  };
  for (const auto& c : cases) {
    fake.reset();
    if (!c.first_finds) fake.script(kMessages, {{200, kNoMail}});
    const size_t searches_with_mail = c.searched.size() - (c.first_finds ? 0 : 1);
    auto got = commands::google_reads(db, plan({"mail"}, c.query, "subject:atlas"), kT0, tools.run());
    EXPECT_EQ(searches(), c.searched) << c.what;
    EXPECT_TRUE(got.blocks.starts_with("FROM GMAIL (searched through the user's Google connection):\n")) << c.what;
    EXPECT_NE(got.blocks.find(c.says), std::string::npos) << c.what << "\n" << got.blocks;
    EXPECT_TRUE(tools.calls.empty()) << c.what;
    EXPECT_EQ(got.found, searches_with_mail > 0) << c.what;
    if (!got.found) {
      EXPECT_TRUE(got.sources.empty()) << c.what;
      continue;
    }
    EXPECT_NE(got.blocks.find("Atlas dates"), std::string::npos) << c.what;
    EXPECT_NE(got.blocks.find("The launch is on 14 May."), std::string::npos) << c.what;
    ASSERT_EQ(got.sources.size(), 1u) << c.what;
    const auto& s = got.sources[0];
    EXPECT_EQ(s.id, commands::synthetic_id("m1")) << c.what;
    EXPECT_LT(s.id, 0);
    EXPECT_EQ(s.app_name, "Gmail");
    EXPECT_EQ(s.source_type, "google");
    EXPECT_EQ(s.window_title, "Atlas dates");
    EXPECT_EQ(s.ts_utc, kT0 - kDay);
    EXPECT_EQ(s.content, fake.base() + "/mail/u/?authuser=ann%40example.com#all/t-m1");
  }
}

TEST_F(AskReads, AFailedGmailSearchReadsRecentMail) {
  // Not connected: the search fails and the recent-mail tool answers.
  setenv("VELLORY_LOG_CONTENT", "1", 1);
  vlog::Capture log;
  auto got = commands::google_reads(db, plan({"mail"}, std::nullopt, "from:bo"), kT0, tools.run());
  unsetenv("VELLORY_LOG_CONTENT");
  EXPECT_TRUE(searches().empty());
  EXPECT_EQ(tools.calls, (std::vector<std::string>{R"(mail {"about":null,"days":7})"}));
  EXPECT_EQ(got.blocks, "FROM GMAIL (recent mail, read through the user's Google connection):\nmail says hello.\n\n");
  EXPECT_NE(log.text().find("[ask-plan] gmail search \"from:bo\" failed: Google isn't connected on this computer; "
                            "reading recent mail"),
            std::string::npos)
      << log.text();
}

TEST_F(AskReads, ANarrowedReadThatFindsNothingIsReadWhole) {
  tools.answer = [](std::string_view, const json& args) {
    return args.contains("about") ? std::string("No mail needs your attention about that.")
                                  : std::string("  Bo asked for the signed contract.  ");
  };
  for (bool content : {true, false}) {
    tools.calls.clear();
    if (content) setenv("VELLORY_LOG_CONTENT", "1", 1);
    vlog::Capture log;
    auto got = commands::google_reads(db, plan({"mail_attention"}, " contract "), kT0, tools.run());
    unsetenv("VELLORY_LOG_CONTENT");
    EXPECT_EQ(tools.calls, (std::vector<std::string>{R"(mail {"about":"contract","needs_attention":true})",
                                                     R"(mail {"needs_attention":true})"}));
    EXPECT_EQ(got.blocks,
              "FROM GMAIL (what needs the user's attention, read through the user's Google connection):\n"
              "Bo asked for the signed contract.\n\n");
    EXPECT_TRUE(got.found);
    const std::string named = content ? "\"contract\"" : "\"<8 bytes withheld>\"";
    EXPECT_NE(log.text().find("[ask-plan] google read \"mail_attention\" narrowed to " + named +
                              " found nothing; reading it whole"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("[ask-plan] google reads [\"mail_attention\"] in "), std::string::npos);
  }
  // Found nothing either way: the block says so and nothing counts as found.
  tools.answer = [](std::string_view, const json&) { return std::string("No mail in the last 7 days."); };
  auto none = commands::google_reads(db, plan({"mail"}, "contract"), kT0, tools.run());
  EXPECT_FALSE(none.found);
  // A tool this build does not have yet found nothing: the memory results
  // stay in the answer.
  tools.answer = [](std::string_view name, const json&) { return memory_tools::not_available(name); };
  auto unbuilt = commands::google_reads(db, plan({"calendar", "contacts"}), kT0, tools.run());
  EXPECT_FALSE(unbuilt.found);
  EXPECT_NE(unbuilt.blocks.find(memory_tools::not_available("calendar")), std::string::npos) << unbuilt.blocks;
  // Without a query there is nothing to narrow.
  tools.calls.clear();
  (void)commands::google_reads(db, plan({"mail"}), kT0, tools.run());
  EXPECT_EQ(tools.calls, (std::vector<std::string>{R"(mail {"about":null,"days":7})"}));
}

TEST_F(AskReads, CapturedMailIsASourceOnce) {
  const int64_t a = captured_mail("c1", kT0 - kHour, "Invoice 12 from Bo");
  const int64_t b = captured_mail("c2", kT0 - 2 * kHour, "Invoice 13 from Bo");
  (void)captured_mail("c3", kT0 - 8 * kDay, "Invoice 9 from Bo");  // older than a week
  (void)captured_mail("c4", kT0 - 3 * kHour, "Lunch on Friday");   // not about the query
  auto got = commands::google_reads(db, plan({"mail_attention", "mail"}, "invoice"), kT0, tools.run());
  std::vector<int64_t> ids;
  for (const auto& s : got.sources) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{a, b}));
}

TEST_F(AskReads, DriveReads) {
  auto drive = [&](std::string query) { return commands::google_reads(db, plan({"drive"}, query), kT0, tools.run()); };
  auto none = drive("budget");
  EXPECT_EQ(none.blocks,
            "FROM GOOGLE DRIVE (read through the user's Google connection):\nNo Google Docs, Sheets or Slides edited in "
            "the last six months.\n\n");
  EXPECT_FALSE(none.found);

  for (int i = 0; i < 25; ++i) drive_file("f" + std::to_string(i), "Notes " + std::to_string(i), kT0 - (i + 1) * kDay);
  auto unmatched = drive("budget");
  EXPECT_FALSE(unmatched.found);
  EXPECT_TRUE(unmatched.sources.empty());
  const std::string listing = unmatched.blocks.substr(unmatched.blocks.find("No file's name matches"));
  EXPECT_TRUE(listing.starts_with("No file's name matches; the most recently edited:\n- Notes 0 (Google Doc, "));
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1 + 20 + 1);  // heading, 20 lines, block end

  // Scores: words of three bytes or more ("q3" is dropped), best first,
  // ties in the listing's order (newest first).
  drive_file("b1", "Budget", kT0 - 30 * kHour, "one");
  drive_file("b2", "Budget plan 2025", kT0 - 40 * kHour, "two");
  drive_file("b3", "Old budget", kT0 - 10 * kHour, "three");
  drive_file("b4", "Budget draft", kT0 - 20 * kHour, "four");
  auto matched = drive("Q3 budget plan");
  EXPECT_TRUE(matched.found);
  std::vector<std::string> names;
  for (const auto& s : matched.sources) names.push_back(*s.window_title);
  EXPECT_EQ(names, (std::vector<std::string>{"Budget plan 2025", "Old budget", "Budget draft"}));
  EXPECT_NE(matched.blocks.find("Google Doc: \"Budget plan 2025\""), std::string::npos);
  EXPECT_NE(matched.blocks.find("\ntwo\n\nGoogle Doc: \"Old budget\""), std::string::npos) << matched.blocks;
  EXPECT_EQ(matched.blocks.find("\"Budget\" (last"), std::string::npos);
}

TEST_F(AskReads, GoogleItemsKeepTheirIds) {
  google_sync::Mail m;
  m.id = "m-9";
  m.subject = "Hello";
  m.time = kT0;
  const auto first = commands::mail_source(m, "");
  EXPECT_EQ(first.id, commands::mail_source(m, "ann@example.com").id);
  EXPECT_LT(first.id, 0);
  // No thread: the message's own id opens it.
  EXPECT_EQ(first.content, fake.base() + "/mail/u/0/#all/m-9");
  storage::google::GdriveFile f;
  f.id = "m-9";
  EXPECT_EQ(commands::drive_source(f).id, first.id);
  EXPECT_EQ(commands::drive_source(f).content, "");
}

// The memory search runs beside the reads; a search that throws gives no
// memory result and leaves the Google result whole, and reads not wanted
// make no Google request.
TEST_F(AskReads, ReadsBesideTheMemorySearch) {
  connect_google();
  fake.state({{"messages", {{"m1", mail_message("m1", kT0 - kDay, "Atlas dates", "On 14 May.")}}}});
  const auto vectors = vector_store::VectorStore::open(dir.path());
  storage::Event captured;
  captured.id = 42;
  captured.app_name = "Slack";
  captured.content = "Atlas moves";
  const auto p = plan({"mail"}, std::nullopt, "subject:atlas");
  struct Case {
    const char* what;
    bool memory, google, search_throws;
    bool memory_result;
    size_t google_searches;
  } cases[] = {
      {"both", true, true, false, true, 1},
      {"the memory search throws", true, true, true, false, 1},
      {"memory only", true, false, false, true, 0},
      {"Google only", false, true, false, false, 1},
  };
  for (const auto& c : cases) {
    fake.reset();
    memory_search::set_event_search([&](const storage::Storage&, const vector_store::VectorStore&, std::string_view,
                                        const memory_search::EventSearchOptions&) {
      if (c.search_throws) throw std::runtime_error("the index is gone");
      return std::vector<storage::Event>{captured};
    });
    // As the ask core runs them: the memory search starts, the Google reads
    // run meanwhile, then the memory result is taken.
    auto read = commands::MemoryRead::start(c.memory, db, vectors, "atlas", kT0);
    commands::GoogleReads google;
    if (c.google) google = commands::google_reads(db, vectors, p, kT0);
    const auto memory = read.result();
    EXPECT_EQ(memory.has_value(), c.memory_result) << c.what;
    EXPECT_EQ(memory && !memory->hits.empty(), c.memory_result) << c.what;
    if (memory && !memory->hits.empty()) {
      EXPECT_EQ(std::get<memory_search::MemoryHit::Event>(memory->hits[0].value).id, 42) << c.what;
    }
    EXPECT_EQ(searches().size(), c.google_searches) << c.what;
    EXPECT_EQ(google.found, c.google) << c.what;
    EXPECT_EQ(google.sources.size(), c.google ? 1u : 0u) << c.what;
    EXPECT_EQ(google.blocks.empty(), !c.google) << c.what;
  }
  memory_search::set_event_search(nullptr);
  // A plan without reads reads nothing.
  const auto empty = plan({});
  fake.reset();
  const auto got = commands::google_reads(db, vectors, empty, kT0);
  EXPECT_TRUE(got.blocks.empty());
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
