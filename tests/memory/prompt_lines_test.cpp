// The prompt lines of stored things: Drive blocks and lines (kinds, the
// character cut, owners and links), loop lines, the about-me lines, the two
// word finders and the source of a remote-memory hit.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "core/text.h"
#include "memory/prompt_lines.h"

namespace {

using storage::google::GdriveFile;

// Noon UTC on 7 October 2025: the 7th in every zone within twelve hours.
constexpr int64_t kOct7 = 1'759'838'400'000;

GdriveFile file(std::string name, std::string mime, std::string text = "Body") {
  GdriveFile f;
  f.id = name + "-id";
  f.name = std::move(name);
  f.mime = std::move(mime);
  f.modified_ms = kOct7;
  f.text = std::move(text);
  return f;
}

storage::Task loop(std::string id, std::string description, std::optional<std::string> contact,
                   std::optional<std::string> deadline) {
  storage::Task t;
  t.id = std::move(id);
  t.description = std::move(description);
  t.contact = std::move(contact);
  t.deadline_label = std::move(deadline);
  return t;
}

TEST(PromptLines, DriveBlocks) {
  constexpr const char* kDoc = "application/vnd.google-apps.document";
  GdriveFile owned = file("Q3 plan", kDoc, "  The plan.  ");
  owned.owners = "Ann Lee, Bo Chen";
  owned.link = "https://docs.example/d/1";
  // A text of 10,000 two-byte characters: the cut counts characters.
  std::string long_text;
  for (int i = 0; i < 10'000; ++i) long_text += "\xC3\xA9";
  struct Case {
    const char* what;
    GdriveFile f;
    std::string block;
  } cases[] = {
      {"owners and a link", owned,
       "Google Doc: \"Q3 plan\" (last edited 7 Oct, owned by Ann Lee, Bo Chen)\nLink: https://docs.example/d/1\n"
       "  The plan.  "},
      {"no owners, no link", file("Notes", "text/plain"), "Google Doc: \"Notes\" (last edited 7 Oct)\nBody"},
      {"an empty Sheet", file("Budget", "application/vnd.google-apps.spreadsheet", " \n "),
       "Google Sheet: \"Budget\" (last edited 7 Oct)\n(Its text could not be read from Google.)"},
      {"slides", file("Deck", "application/vnd.google-apps.presentation"),
       "Google Slides: \"Deck\" (last edited 7 Oct)\nBody"},
      {"a long text", file("Long", kDoc, long_text),
       "Google Doc: \"Long\" (last edited 7 Oct)\n" + text::first_chars(long_text, 6000)},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::drive_file_block(c.f), c.block) << c.what;
  EXPECT_EQ(text::char_count(commands::drive_file_block(cases[4].f)),
            text::char_count("Google Doc: \"Long\" (last edited 7 Oct)\n") + 6000);

  std::vector<GdriveFile> files{file("Deck", "application/vnd.google-apps.presentation"), file("Notes", "x")};
  EXPECT_EQ(commands::drive_file_line(files, 5),
            "- Deck (Google Slides, last edited 7 Oct)\n- Notes (Google Doc, last edited 7 Oct)");
  EXPECT_EQ(commands::drive_file_line(files, 1), "- Deck (Google Slides, last edited 7 Oct)");
}

TEST(PromptLines, LoopLinesAndFinders) {
  std::vector<storage::Task> loops{
      loop("t1", "Send the Invoice to the accountant", std::nullopt, ""),
      loop("t2", "Call back", std::string(""), std::nullopt),
      loop("t3", "Book the venue", std::string("Priya"), std::string("Friday")),
  };
  EXPECT_EQ(commands::open_loop_line(loops, 10),
            "- [t1] Send the Invoice to the accountant\n- [t2] Call back -- with \n"
            "- [t3] Book the venue -- with Priya -- due Friday");
  EXPECT_EQ(commands::open_loop_line(loops, 1), "- [t1] Send the Invoice to the accountant");

  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> loop_id;
  } cases[] = {
      {{"invoice"}, "t1"},            // the description is lower-cased
      {{"Invoice"}, std::nullopt},    // the word is not
      {{"zzz", "venue"}, "t3"},       // any word
      {{""}, "t1"},                   // an empty word is in every text
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = commands::first_loop_described(loops, c.words);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.loop_id) << testing::PrintToString(c.words);
  }
  std::vector<GdriveFile> files{file("Budget 2025", "x"), file("Invoice template", "x")};
  EXPECT_EQ(commands::first_file_named(files, {"invoice"})->name, "Invoice template");
  EXPECT_FALSE(commands::first_file_named(files, {"Invoice"}));
}

TEST(PromptLines, AboutMeNewestFirst) {
  std::vector<storage::Instruction> notes;
  for (int i = 1; i <= 4; ++i) notes.push_back({"id" + std::to_string(i), "about_me", " note " + std::to_string(i) + " ", kOct7});
  EXPECT_EQ(commands::about_me_line(notes, 2), "- (7 Oct) note 4\n- (7 Oct) note 3");
  EXPECT_EQ(commands::about_me_line(notes, 9), "- (7 Oct) note 4\n- (7 Oct) note 3\n- (7 Oct) note 2\n- (7 Oct) note 1");
  EXPECT_EQ(commands::about_me_line({}, 3), "");
}

TEST(PromptLines, RemoteMemorySources) {
  storage::NoteHit part1{"smdoc", "doc-7#part-1", "Atlas brief", "…", {}, kOct7};
  storage::NoteHit part2{"smdoc", "doc-7#part-2", "Atlas brief", "…", {}, kOct7};
  storage::NoteHit other_doc{"smdoc", "doc-8#part-1", "Other", "…", {}, kOct7};
  storage::NoteHit fact{"smem", "fact-1", "ignored", "…", {}, kOct7};
  auto a = commands::remote_memory_source(part1, "https://mem.example/doc-7");
  auto b = commands::remote_memory_source(part2, std::nullopt);
  ASSERT_TRUE(a && b);
  // Two parts of one document are one source.
  EXPECT_EQ(a->id, b->id);
  EXPECT_LT(a->id, 0);
  EXPECT_NE(commands::remote_memory_source(other_doc, std::nullopt)->id, a->id);
  EXPECT_EQ(a->id, commands::synthetic_id("smdoc|doc-7"));
  EXPECT_EQ(a->content, "https://mem.example/doc-7");
  EXPECT_EQ(a->window_title, "Atlas brief");
  EXPECT_EQ(a->app_name, "Supermemory");
  EXPECT_EQ(a->source_type, "supermemory");
  EXPECT_EQ(a->ts_utc, kOct7);
  EXPECT_EQ(a->recapture_count, 0);
  EXPECT_EQ(b->content, "");
  auto f = commands::remote_memory_source(fact, std::nullopt);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->window_title, "A fact in your Supermemory");
  EXPECT_NE(f->id, a->id);
  EXPECT_FALSE(commands::remote_memory_source({"gdoc", "x", "t", "", {}, 0}, std::nullopt));
}

TEST(PromptLines, SyntheticIdsAreNegativeAndStable) {
  // 64-bit FNV-1a from the shifted basis, then ~(h >> 2).
  EXPECT_EQ(commands::synthetic_id(""), -367'399'525'983'666'401);
  EXPECT_EQ(commands::synthetic_id("a"), -1'238'316'952'564'491'842);
  for (std::string_view key : {"", "a", "msg-1", "smdoc|doc-7", "\xff\xff\xff"}) {
    EXPECT_LT(commands::synthetic_id(key), 0) << key;
    EXPECT_EQ(commands::synthetic_id(key), commands::synthetic_id(std::string(key))) << key;
  }
  EXPECT_NE(commands::synthetic_id("msg-1"), commands::synthetic_id("msg-2"));
}

}  // namespace
