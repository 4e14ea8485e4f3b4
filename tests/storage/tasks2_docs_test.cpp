// Documents from window titles and the document each open loop is worked in.
#include "storage/loops/loops.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/sql.h"
#include "tasks2_fixture.h"

namespace tasks2_test {
namespace {

TEST(DocumentTitle, SuffixesNamesAndStartPages) {
  struct Case {
    const char* title;
    const char* name;  // nullptr: no document
    const char* tool;
  } cases[] = {
      {"Budget 2025 - Google Sheets", "Budget 2025", "Google Sheets"},
      {"  Budget 2025 - GOOGLE SHEETS \t", "Budget 2025", "Google Sheets"},
      {"Budget 2025 -Google Sheets", nullptr, nullptr},
      {"Design system \u2013 Figma", "Design system", "Figma"},
      {"Design system - figma", "Design system", "Figma"},
      {"Untitled document - Google Docs", nullptr, nullptr},
      {"UNTITLED - Canva", nullptr, nullptr},
      {"Recent - Figma", nullptr, nullptr},
      {"home - Notion", nullptr, nullptr},
      {" - Google Docs", nullptr, nullptr},
      {"Plan - Keynote", "Plan", "Keynote"},
      {"Just a chat", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto doc = storage::document_from_title(c.title);
    if (!c.name) {
      EXPECT_FALSE(doc) << c.title;
      continue;
    }
    ASSERT_TRUE(doc) << c.title;
    EXPECT_EQ(doc->name, c.name);
    EXPECT_EQ(doc->tool, c.tool);
  }
}

TEST(DocumentKeys, GoogleDocsAndFigmaAddresses) {
  EXPECT_EQ(storage::document_key_from_url("https://docs.google.com/document/d/1AbC-def_GHIjklMNOpqrST/edit"),
            "1AbC-def_GHIjklMNOpqrST");
  EXPECT_FALSE(storage::document_key_from_url("https://docs.google.com/document/d/short/edit"));
  EXPECT_EQ(storage::document_key_from_url("https://www.figma.com/file/AbCdEf0123456789xy/Deck"), "AbCdEf0123456789xy");
  EXPECT_EQ(storage::document_key_from_url("https://figma.com/design/AbCdEf0123456789/x"), "AbCdEf0123456789");
  EXPECT_FALSE(storage::document_key_from_url("https://example.com/d/AbCdEf0123456789abcdef"));
}

TEST(ExportedFile, NameAsWrittenAndExtensionLowerCased) {
  EXPECT_EQ(storage::exported_file_name("Quarterly Budget", "saved quarterly budget.PDF to Desktop"),
            "quarterly budget.pdf");
  EXPECT_EQ(storage::exported_file_name("Deck", "Deck.pptx"), "Deck.pptx");
  EXPECT_FALSE(storage::exported_file_name("Deck", "Deck.pdfx"));
  EXPECT_FALSE(storage::exported_file_name("Deck (v2)", "Deck v2.pdf"));
  EXPECT_EQ(storage::exported_file_name("Deck (v2)", "see Deck (v2).key."), "Deck (v2).key");
}

TEST(LikeEscape, WildcardsAndBackslashMatchThemselves) {
  EXPECT_EQ(storage::like_escape("50%_off\\x"), "50\\%\\_off\\\\x");
}

class ArtifactWorkTest : public Store2Test {};

TEST_F(ArtifactWorkTest, ActiveTimeCountsGapsUpToTenMinutes) {
  struct Case {
    std::vector<int64_t> offsets_ms;
    int64_t active;
  } cases[] = {
      {{0, 9 * kMin, 30 * kMin}, 9 * kMin},  // the 21-minute gap does not count
      {{0, 10 * kMin}, 10 * kMin},           // exactly ten minutes counts
      {{0, 10 * kMin + 1}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    exec("DELETE FROM events; DELETE FROM tasks;");
    int64_t start = kNow - 5 * 3'600'000;
    add("t" + std::to_string(n), "Finish the budget forecast", "", start - 1);
    for (int64_t off : c.offsets_ms) event(start + off, "Chrome", "Budget forecast - Google Sheets");
    auto work = storage::artifact_work_for_open_tasks(s);
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work[0].active_ms, c.active);
    EXPECT_EQ(work[0].last_seen, start + c.offsets_ms.back());
    ++n;
  }
}

TEST_F(ArtifactWorkTest, FirstSightingKeepsToolAndAppAndOldDocumentsNeverMatch) {
  int64_t t0 = kNow - 3'600'000;
  add("a", "Review the hiring plan", "", t0 - 10);
  event(t0, "Safari", "Hiring plan - Google Docs");
  event(t0 + kMin, "Microsoft Word", "Hiring plan - Word");
  add("b", "Send the pricing sheet", "", t0 + 10 * kMin);
  event(t0 + 5 * kMin, "Chrome", "Pricing sheet - Google Sheets");  // seen before the loop began
  add("c", "please can you", "", t0 - 10, "Slack", "Rezi", "the a");  // only stop words
  event(t0 + 2 * kMin, "Chrome", "Please can you - Notion");
  auto work = storage::artifact_work_for_open_tasks(s);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].task_id, "a");
  EXPECT_EQ(work[0].tool, "Google Docs");
  EXPECT_EQ(work[0].app_name, "Safari");
  EXPECT_EQ(storage::artifact_work_json(work[0]),
            fmt::format("{{\"task_id\":\"a\",\"artifact\":\"Hiring plan\",\"tool\":\"Google Docs\",\"app_name\":"
                        "\"Safari\",\"first_seen\":{},\"last_seen\":{},\"active_ms\":{}}}",
                        t0, t0 + kMin, kMin));
}

TEST_F(ArtifactWorkTest, ShareOfEitherSideDecides) {
  // The loop's only two content words among the document's five: max(2/5, 2/2).
  add("a", "Board deck", "", kNow - 3'600'000, "Slack", "Rezi", "");
  event(kNow - 60'000, "Chrome", "Board deck annual review final - Google Slides");
  auto work = storage::artifact_work_for_open_tasks(s);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].artifact, "Board deck annual review final");
}

}  // namespace
}  // namespace tasks2_test
