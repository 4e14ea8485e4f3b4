// Meeting notes leaving the app: the Markdown and file name of a call, the
// export commands with a summary written on the way, and the clipboard as
// another X client reads it.
#include "commands/notes_export.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "commands/export_commands.h"
#include "core/log.h"
#include "platform/clipboard.h"
#include "storage/meetings/meetings.h"
#include "tests/app/xvfb.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/loopback_models.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using command_test::json;
using testsupport::chat_reply;
using testsupport::Reply;

constexpr int64_t kWed1507 = 1797433620000;  // Wednesday 16 December 2026, 15:07 UTC

storage::MeetingNote meeting(std::string title) {
  storage::MeetingNote n;
  n.id = "m1";
  n.service = "Zoom";
  n.display_title = std::move(title);
  n.started_at = kWed1507;
  n.my_notes = "- one";
  return n;
}

class NotesExport : public command_test::CommandFixture {
 protected:
  testsupport::TempHome home;
  testsupport::LoopbackServer server;
  std::vector<std::pair<fs::path, bool>> revealed;
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    commands::register_exports(reg);
    notes_export::set_revealer_for_tests([this](const fs::path& p, bool select) { revealed.emplace_back(p, select); });
    record("meeting-notes-changed");
  }
  void TearDown() override {
    notes_export::set_revealer_for_tests({});
    unsetenv("OPENAI_API_KEY");
    unsetenv("TZ");
    tzset();
    testsupport::restore_models();
  }
  fs::path folder() const { return home.root() / "Downloads" / "Quillet notes"; }
  std::string note(const std::string& transcript, const std::string& mine = "", const std::string& summary = "") {
    auto id = storage::start_meeting_note(*db, "Zoom", std::string_view("Weekly sync"));
    EXPECT_TRUE(id);
    storage::end_meeting_note(*db, *id, transcript, 0);
    if (!mine.empty()) storage::set_meeting_my_notes(*db, *id, mine);
    if (!summary.empty()) storage::set_meeting_summary(*db, *id, summary);
    return *id;
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder(), ec)) out.push_back(e.path());
    return out;
  }
};

TEST_F(NotesExport, TheMarkdownAndFileNameOfACall) {
  const std::string long_title = std::string(79, 'a') + " " + std::string(20, 'b');
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\u00e9";
  struct Case {
    std::string title;
    std::optional<int64_t> ended_after;  // ms after the start
    int64_t started_at;
    std::string summary;
    std::string file;       // the file's name
    std::string markdown;   // all of it, or a part that must be there
    std::string absent;     // a part that must not be there
  } cases[] = {
      {"Q3/Q4: plan", 20'000, kWed1507, "", "2026-12-16 15.07 Q3-Q4- plan.md",
       "# Q3/Q4: plan\n\nWednesday 16 December 2026, 3:07 PM \u00b7 1 min \u00b7 Zoom\n\n## Your notes\n\n- one\n", ""},
      {"    ", std::nullopt, kWed1507, "", "2026-12-16 15.07 Meeting.md", "# \n\n", " min"},
      {long_title, 125 * 60'000 + 59'999, kWed1507, "", "2026-12-16 15.07 " + std::string(79, 'a') + ".md",
       "\u00b7 125 min \u00b7", ""},
      {accents, std::nullopt, kWed1507, "", "2026-12-16 15.07 " + accents.substr(0, 160) + ".md", "", ""},
      {"Call", std::nullopt, INT64_MAX, "", "undated Call.md", "# Call\n\nZoom\n", "On the call"},
      {"Call", 60'000, 9'000'000'000'000'000, "", "undated Call.md", "# Call\n\n1 min \u00b7 Zoom\n", "On the call"},
      {"weekly sync", std::nullopt, kWed1507, "## Weekly Sync\n\nWe met.", "2026-12-16 15.07 weekly sync.md",
       "\n## Notes\n\nWe met.\n", "Weekly Sync"},
      {"weekly sync", std::nullopt, kWed1507, "## Budget\nTight.", "", "\n## Notes\n\n## Budget\nTight.\n", ""},
      {"weekly sync", std::nullopt, kWed1507, "  # Weekly sync  ", "", "\n## Notes\n\n# Weekly sync\n", ""},
  };
  for (const auto& c : cases) {
    auto n = meeting(c.title);
    n.started_at = c.started_at;
    if (c.ended_after) n.ended_at = c.started_at + *c.ended_after;
    if (!c.summary.empty()) n.summary = c.summary;
    const std::string md = notes_export::meeting_markdown(n);
    if (c.markdown.starts_with("# ") && c.summary.empty() && c.absent.empty()) {
      EXPECT_EQ(md, c.markdown) << c.title;
    } else {
      EXPECT_NE(md.find(c.markdown), std::string::npos) << c.title << "\n" << md;
    }
    if (!c.absent.empty()) { EXPECT_EQ(md.find(c.absent), std::string::npos) << c.title << "\n" << md; }
    if (c.file.empty()) continue;
    auto path = notes_export::write_meeting_file(n);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, folder() / c.file);
    EXPECT_EQ(testsupport::slurp(*path), md);
  }
  auto n = meeting("Team");
  n.participants = {"Ann Lee", "Bo"};
  n.meeting_code = "abc-defg-hij";
  n.summary = "Short.";
  EXPECT_EQ(notes_export::meeting_markdown(n),
            "# Team\n\nWednesday 16 December 2026, 3:07 PM \u00b7 Zoom \u00b7 abc-defg-hij\nOn the call: Ann Lee, Bo\n"
            "\n## Your notes\n\n- one\n\n## Notes\n\nShort.\n");
  EXPECT_EQ(notes_export::file_safe("a\tb\nc\rd\"e/f:g\\h|i"), "a-b-c-d-e-f-g-h|i");
}

TEST_F(NotesExport, ExportingOneCallSummarisesItOnTheWayAndShowsTheFile) {
  const std::string heard = note("You: we should ship on Friday and tell the whole team about the new plan today");
  server.enqueue_for("meeting_summary", Reply::json(200, chat_reply("We chose Friday.")));
  const json path = ok("export_meeting_note", json{{"id", heard}}.dump());
  ASSERT_TRUE(path.is_string());
  const std::string md = testsupport::slurp(path.get<std::string>());
  EXPECT_NE(md.find("\n## Notes\n\nWe chose Friday.\n"), std::string::npos) << md;
  EXPECT_EQ(fs::path(path.get<std::string>()).parent_path(), folder());
  EXPECT_EQ(emitted("meeting-notes-changed").size(), 1u);
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0], std::pair(fs::path(path.get<std::string>()), true));
  // Again: the same file, replaced, nothing summarised and no event.
  EXPECT_EQ(ok("export_meeting_note", json{{"id", heard}}.dump()), path);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(emitted("meeting-notes-changed").size(), 1u);
  EXPECT_EQ(files().size(), 1u);

  const std::string typed = note("", "  my own line  ");
  const std::string md2 = testsupport::slurp(ok("export_meeting_note", json{{"id", typed}}.dump()).get<std::string>());
  EXPECT_NE(md2.find("\n## Your notes\n\nmy own line\n"), std::string::npos) << md2;
  EXPECT_EQ(md2.find("## Notes"), std::string::npos);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(emitted("meeting-notes-changed").size(), 1u);
}

TEST_F(NotesExport, WhatCannotBeExportedSaysWhy) {
  EXPECT_EQ(rejected("export_meeting_note", R"({"id":"nope"})"), "That meeting is gone.");
  EXPECT_EQ(rejected("copy_meeting_note_markdown", R"({"id":"nope"})"), "That meeting is gone.");
  EXPECT_EQ(rejected("export_meeting_note", json{{"id", note("  ")}}.dump()),
            "There are no notes for this meeting yet, and nothing was heard to write them from.");
  // The summariser's own sentence, unchanged.
  EXPECT_EQ(rejected("export_meeting_note", json{{"id", note("only a few words here")}}.dump()),
            "Only 5 words were transcribed -- not enough to summarise. Open the meeting to read what was picked up.");
  // A Downloads that is a file: no folder, nothing written.
  testsupport::write_file(home.root() / "Downloads", "not a folder");
  note("", "typed");
  EXPECT_TRUE(rejected("export_all_meeting_notes").starts_with("Nimbo could not make the folder: "));
  EXPECT_TRUE(revealed.empty());
}

TEST_F(NotesExport, NothingIsWrittenThroughALinkOrIntoAPipe) {
  // A notes folder linked elsewhere is refused, and where it points gets nothing.
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(elsewhere, folder());
  note("", "typed");
  const std::string refused = "Nimbo could not make the folder: " + folder().string() + " is there and is not a folder";
  EXPECT_EQ(rejected("export_all_meeting_notes"), refused);
  auto one = notes_export::write_meeting_file(meeting("Plan"));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), refused);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(revealed.empty());

  // A link, a pipe or a second name of another file at a note's own name is
  // replaced by the note; an earlier export is written over.
  fs::remove(folder());
  fs::create_directory(folder());
  const fs::path outside = home.root() / ".bashrc";
  testsupport::write_file(outside, "keep\n");
  fs::create_symlink(outside, folder() / "2026-12-16 15.07 Plan.md");
  ASSERT_EQ(::mkfifo((folder() / "2026-12-16 15.07 Pipe.md").c_str(), 0600), 0);  // a blocking open would hang
  fs::create_hard_link(outside, folder() / "2026-12-16 15.07 Hard.md");
  testsupport::write_file(folder() / "2026-12-16 15.07 Again.md", "an earlier export, longer than the note will be\n");
  for (const char* title : {"Plan", "Pipe", "Hard", "Again"}) {
    auto path = notes_export::write_meeting_file(meeting(title));
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*path))) << *path;
    EXPECT_EQ(testsupport::slurp(*path), notes_export::meeting_markdown(meeting(title)));
  }
  EXPECT_EQ(testsupport::slurp(outside), "keep\n");
  EXPECT_EQ(files().size(), 4u) << "no temporary file is left";
}

TEST_F(NotesExport, ExportingAllWritesTheCallsWithNotesAndSkipsTheRest) {
  note("", "typed only");
  note("You: lots of words were heard but never summarised here");
  note("heard", "", "## Summary\nDone.");
  vlog::Capture log;
  const commands::Reply r = call("export_all_meeting_notes");
  ASSERT_TRUE(r.ok) << r.message();
  const std::string folder_text = folder().string();
  EXPECT_EQ(r.text, R"({"count":2,"written":0,"skipped":1,"folder":)" + json(folder_text).dump() + "}");
  EXPECT_EQ(files().size(), 1u) << "two calls of one title and minute make one file";
  EXPECT_EQ(server.request_count(), 0u) << "nothing is summarised";
  EXPECT_NE(log.text().find("[notes] exported 2 call(s) to " + folder_text + ", 1 without notes"), std::string::npos);
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0], std::pair(folder(), false));

  // The download folder the desktop names wins over ~/Downloads.
  testsupport::write_file(home.root() / ".config" / "user-dirs.dirs",
                          "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n");
  EXPECT_EQ(ok("export_all_meeting_notes")["folder"],
            (home.root() / "T\u00e9l\u00e9chargements" / "Quillet notes").string());
  testsupport::write_file(home.root() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(ok("export_all_meeting_notes")["folder"], folder_text) << "a folder set to home means none";
}

TEST_F(NotesExport, TheCopyStaysOnTheClipboardAfterTheCommandAnswers) {
  notes_export::release_clipboard_for_tests();
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  const std::string id = note("", "- call the bank");
  EXPECT_EQ(rejected("copy_meeting_note_markdown", json{{"id", id}}.dump()),
            "Nimbo could not reach the clipboard: no X display for the clipboard");

  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", x.display().c_str(), 1);
  EXPECT_EQ(ok("copy_meeting_note_markdown", json{{"id", id}}.dump()), json());
  auto reader = clip::open_x11();
  ASSERT_TRUE(reader) << reader.error();
  const auto snap = (*reader)->snapshot();
  EXPECT_TRUE(snap.owned);
  std::string pasted;
  for (const auto& [target, bytes] : snap.targets)
    if (target == "UTF8_STRING") pasted = bytes;
  auto stored = notes_export::find_note(*db, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(pasted, notes_export::meeting_markdown(*stored));
  EXPECT_NE(pasted.find("## Your notes\n\n- call the bank\n"), std::string::npos) << pasted;
  EXPECT_TRUE(emitted("meeting-notes-changed").empty());
  reader->reset();
  notes_export::release_clipboard_for_tests();
  if (saved.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
