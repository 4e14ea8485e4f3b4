// Progress rows: proposals and closings on evidence, finishing signals,
// assistant time, and the progress pass over titles and messages.
#include <variant>

#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "tasks2_fixture.h"

namespace tasks2_test {
namespace {

class ProgressTest : public Store2Test {
 protected:
  std::string row(const std::string& id) {
    return one("SELECT state, COALESCE(signal_kind, 'NULL'), COALESCE(signal_evidence, 'NULL'), "
               "COALESCE(signal_at, 'NULL') FROM task_progress WHERE task_id = '" + id + "'");
  }
  int64_t pending(const std::string& id) {
    return std::stoll(one("SELECT COUNT(*) FROM review_signals WHERE task_id = '" + id +
                          "' AND kind = 'document_finished_proposed' AND reviewed = 0"));
  }
};

TEST_F(ProgressTest, OneUnreviewedProposalAtATimeAndNotYetKeepsTheSignalTime) {
  add("a", "Write the launch memo");
  progress("a", "Launch memo");
  EXPECT_TRUE(storage::propose_finished(s, "a", "Write the launch memo", "seen on Docs: done", "looks done", "Chrome", "screen",
                                 kNow - 5));
  EXPECT_EQ(row("a"), fmt::format("looks_finished|screen|seen on Docs: done|{}", kNow - 5));
  EXPECT_FALSE(storage::propose_finished(s, "a", "Write the launch memo", "other", "again", "Chrome", "commit", kNow));
  EXPECT_EQ(pending("a"), 1);
  EXPECT_EQ(row("a"), fmt::format("looks_finished|screen|seen on Docs: done|{}", kNow - 5));

  storage::progress_not_yet(s, "a");
  EXPECT_EQ(row("a"), fmt::format("in_progress|NULL|NULL|{}", kNow - 5));
  EXPECT_EQ(pending("a"), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM usage_marks WHERE kind = 'not_yet'"), "1");
  EXPECT_TRUE(storage::propose_finished(s, "a", "Write the launch memo", "e2", "r2", "Chrome", "commit", kNow));
}

TEST_F(ProgressTest, CloseFinishedOnlyClosesLiveLoops) {
  add("done", "Already finished thing", "status = 'done'");
  progress("done", "Thing");
  EXPECT_FALSE(storage::close_finished(s, "done", "evidence one", "u", "renamed", kNow));
  EXPECT_EQ(row("done").substr(0, 12), "in_progress|");
  add("open", "Open thing");
  EXPECT_TRUE(storage::close_finished(s, "open", "evidence two", "u", "renamed", kNow));
  EXPECT_EQ(status("open"), "done");
  EXPECT_EQ(row("open"), "<none>");
}

TEST_F(ProgressTest, ListingFollowsTheFilterAndTheNewestReason) {
  add("o", "Open work");
  add("d", "Done work", "status = 'done'");
  add("x", "Dismissed work", "status = 'dismissed'");
  progress("o", "A", "in_progress", "last_seen = 3");
  progress("d", "B", "done", "last_seen = 2");
  progress("x", "C");
  progress("gone", "D");
  exec("INSERT INTO review_signals (id, kind, task_id, description, reasoning, created_at) VALUES "
       "('1', 'document_finished_proposed', 'o', 'x', 'older', 1), "
       "('2', 'document_finished_proposed', 'o', 'x', 'newer', 2), ('3', 'other', 'o', 'x', 'other', 3)");
  auto open = storage::list_task_progress(s, storage::ProgressFilter::OpenOrSnoozed);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].task_id, "o");
  EXPECT_EQ(open[0].signal_reason, "newer");
  auto page = storage::list_task_progress(s, storage::ProgressFilter::OpenSnoozedOrDone);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].task_id, "o");
  EXPECT_EQ(page[1].task_id, "d");
}

TEST_F(ProgressTest, AssistantTimeSittings) {
  add("a", "Draft the essay");
  int64_t ten = kNow - 5 * 3'600'000;
  struct Step {
    int64_t from, to;
    bool written;
    int64_t active, sittings;
  } steps[] = {
      {ten, ten + 20 * kMin, true, 20 * kMin, 1},
      {ten + 25 * kMin, ten + 40 * kMin, true, 40 * kMin, 1},   // a 5-minute gap counts
      {ten + 60 * kMin, ten + 65 * kMin, true, 45 * kMin, 2},   // a 20-minute gap starts a sitting
      {ten, ten + 20 * kMin, false, 45 * kMin, 2},              // counted already
  };
  for (const auto& st : steps) {
    EXPECT_EQ(storage::record_assistant_progress(s, "a", "essay", "Claude", "Claude", st.from, st.to), st.written);
    EXPECT_EQ(one("SELECT active_ms, sittings, tool FROM task_progress WHERE task_id = 'a'"),
              fmt::format("{}|{}|Claude", st.active, st.sittings));
  }
}

TEST_F(ProgressTest, CommitAdvances) {
  add("lf", "Ship the parser");
  progress("lf", "parser", "looks_finished");
  EXPECT_FALSE(storage::commit_advanced(s, "lf", "repo", "abc12345 fix", "did it", "", kNow));
  add("closed", "Closed", "status = 'done'");
  EXPECT_FALSE(storage::commit_advanced(s, "closed", "repo", "abc12345 fix", "did it", "", kNow));
  add("reopened", "Reopened work");
  progress("reopened", "doc", "done");
  EXPECT_TRUE(storage::commit_advanced(s, "reopened", "quillet", "abc12345 fix", "   ", "  tests left ", kNow - 7));
  EXPECT_EQ(one("SELECT state, artifact, tool, signal_kind, signal_evidence, left_text, signal_at FROM task_progress "
                "WHERE task_id = 'reopened'"),
            fmt::format("in_progress|quillet|git|commit|abc12345 fix: abc12345 fix|tests left|{}", kNow - 7));
}

TEST_F(ProgressTest, ScreenAndSocialWriters) {
  add("s", "Publish the launch post");
  EXPECT_TRUE(storage::complete_from_social(s, "s", "X", "We launched today", kNow - 9));
  EXPECT_EQ(one("SELECT artifact, tool, app_name, state, signal_kind, signal_evidence, signal_at FROM task_progress"),
            fmt::format("X|X|X|done|posted|posted on X: \u201cWe launched today\u201d|{}", kNow - 9));

  add("p", "Check the status page");
  storage::ScreenPage page{kNow - 3, "Chrome", "   ", "about:blank", ""};
  std::string quote(200, 'q');
  EXPECT_TRUE(storage::propose_from_screen(s, "p", "Check the status page", page, quote, "it says so"));
  EXPECT_EQ(one("SELECT artifact, state, signal_kind FROM task_progress WHERE task_id = 'p'"),
            "a page|looks_finished|screen");
  EXPECT_EQ(one("SELECT evidence FROM review_signals WHERE task_id = 'p'"),
            "seen on a page: \u201c" + std::string(140, 'q') + "\u2026\u201d");

  // Forgetting screen proposals: unreviewed ones go, reviewed ones and done rows stay.
  add("r", "Reviewed one");
  progress("r", "Doc", "looks_finished", "signal_kind = 'screen'");
  exec("INSERT INTO review_signals (id, kind, task_id, description, evidence, created_at, reviewed) VALUES "
       "('rv', 'document_finished_proposed', 'r', 'x', 'seen on x: y', 1, 1)");
  progress("dn", "Done doc", "done", "signal_kind = 'screen', tool = 'browser'");
  EXPECT_EQ(storage::forget_screen_proposals(s), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM task_progress WHERE task_id = 'p'"), "0");
  EXPECT_EQ(one("SELECT state, COALESCE(signal_kind, 'NULL') FROM task_progress WHERE task_id = 'r'"),
            "in_progress|NULL");
  EXPECT_EQ(one("SELECT state FROM task_progress WHERE task_id = 'dn'"), "done");
  EXPECT_EQ(one("SELECT COUNT(*) FROM review_signals WHERE id = 'rv'"), "1");
}

// ---- the progress pass ----

class TrackTest : public ProgressTest {
 protected:
  int64_t t0 = kNow - 5 * 3'600'000;
  std::vector<storage::ProgressEffect> effects;
  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& e : effects)
      if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
    return out;
  }
};

TEST_F(TrackTest, TitlesGiveActiveTimeSittingsAndSaves) {
  add("k", "Plan Q3 deck", "", t0 - kMin);
  event(t0, "Keynote", "Plan Q3 \u2014 Edited");
  event(t0 + 9 * kMin, "Keynote", "Plan Q3");  // the clean sighting after an edited one is a save
  event(t0 + 30 * kMin, "Keynote", "Plan Q3 \u2014 Edited");
  event(t0 + 31 * kMin, "Keynote", "Keynote");  // the app's own label is no document
  effects = storage::track_progress(s, kNow);
  EXPECT_EQ(one("SELECT artifact, tool, active_ms, sittings, saved_at FROM task_progress WHERE task_id = 'k'"),
            fmt::format("Plan Q3|Keynote|{}|2|{}", 9 * kMin, t0 + 9 * kMin));
  EXPECT_EQ(s.get_int_setting("progress_scanned_to", 0), t0 + 31 * kMin);
}

TEST_F(TrackTest, RenameToFinalClosesButFinalPdfDoesNot) {
  std::string url = "https://docs.google.com/document/d/ABCDEFGHIJKLMNOPQRSTUV12/edit";
  add("m", "Write the launch memo", "", t0 - 3'600'000);
  progress("m", "Launch memo", "in_progress", "page_url = " + q(url));
  add("n", "Write the pricing brief", "", t0 - 3'600'000);
  progress("n", "Pricing brief", "in_progress", "page_url = " + q(url + "x"));
  event(t0, "Chrome", "Launch memo FINAL - Google Docs", "text", url);
  event(t0 + kMin, "Chrome", "Pricing brief final.pdf - Google Docs", "text", url + "x");
  effects = storage::track_progress(s, kNow);
  EXPECT_EQ(status("m"), "done");
  EXPECT_EQ(one("SELECT signal_kind, signal_evidence FROM task_progress WHERE task_id = 'm'"),
            "renamed|renamed to \u201cLaunch memo FINAL\u201d in Google Docs");
  EXPECT_EQ(status("n"), "open");
  ASSERT_EQ(of<storage::ProgressClosed>().size(), 1u);
}

TEST_F(TrackTest, ExportsSharedLinksAndMentions) {
  std::string url = "https://docs.google.com/document/d/ABCDEFGHIJKLMNOPQRSTUV99/edit";
  add("e", "Finish the quarterly budget", "", t0 - 3'600'000);
  progress("e", "Quarterly budget");
  add("short", "Finish the deck", "", t0 - 3'600'000);
  progress("short", "Deck");
  add("l", "Share the roadmap", "", t0 - 3'600'000);
  progress("l", "Roadmap 2025", "in_progress", "page_url = " + q(url));
  add("w", "Review the 50% plan", "", t0 - 3'600'000);
  progress("w", "50% plan");
  event(t0, "Preview", "Quarterly budget.pdf - Preview");
  event(t0 + kMin, "Preview", "Deck.pdf");
  outgoing(t0 + 2 * kMin, "here it is " + url);
  outgoing(t0 + 3 * kMin, "the 50% plan is nearly there");
  effects = storage::track_progress(s, kNow);
  EXPECT_EQ(one("SELECT signal_kind, signal_evidence FROM task_progress WHERE task_id = 'e'"),
            "exported|\u201cQuarterly budget.pdf\u201d seen in Preview \u2014 Quarterly budget.pdf - Preview");
  EXPECT_EQ(status("short"), "open");  // a short single-word name is not distinctive
  EXPECT_EQ(one("SELECT signal_kind FROM task_progress WHERE task_id = 'l'"), "shared");
  EXPECT_EQ(status("w"), "open");
  auto mentions = of<storage::ProgressMentioned>();
  ASSERT_EQ(mentions.size(), 1u);
  EXPECT_EQ(mentions[0].task_id, "w");
  EXPECT_EQ(mentions[0].place, "Slack \u2014 Ann");
  EXPECT_EQ(of<storage::ProgressClosed>().size(), 2u);
  // The messages read for evidence move the watermark too.
  EXPECT_EQ(s.get_int_setting("progress_scanned_to", 0), t0 + 3 * kMin);
}

TEST_F(TrackTest, NoOpenPlainLoopOnlyMovesTheWatermark) {
  add("r", "Reply to Ann", "kind = 'reply'");
  event(t0, "Chrome", "Reply - Google Docs");
  EXPECT_TRUE(storage::track_progress(s, kNow).empty());
  EXPECT_EQ(s.get_int_setting("progress_scanned_to", 0), kNow);
}

TEST_F(TrackTest, AssistantSessionsAndXVisits) {
  add("a", "Draft the essay", "", t0 - kMin);
  event(t0, "ChatGPT", "ChatGPT", "URL: https://chatgpt.com\nfirst");
  event(t0 + kMin, "Google Chrome", "chat", "one", "https://chatgpt.com/c/1");
  event(t0 + 2 * kMin, "chatgpt", "ChatGPT", "last\r\nlines");  // not read: the app list is exact
  event(t0 + 3 * kMin, "ChatGPT", "ChatGPT", "URL: https://x\nlast\r\nlines\nURL: https://y\nsecond page");
  event(t0 + 4 * kMin, "Safari", "c", "sub", "https://eu.claude.ai/chat");
  event(t0 + 5 * kMin, "Safari", "c", "no", "https://notclaude.ai/chat");
  for (int i = 0; i < 3; ++i) event(t0 + (10 + i) * kMin, "Safari", "Home / X", "URL: https://x.com\nsame feed");
  event(t0 + 14 * kMin, "Safari", "Home / X", "URL: https://x.com/only");
  effects = storage::track_progress(s, kNow);
  auto sessions = of<storage::AssistantSession>();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].label, "ChatGPT");
  EXPECT_EQ(sessions[0].captures, 3);
  EXPECT_EQ(sessions[0].text, "last\nlines");
  ASSERT_EQ(sessions[0].loops.size(), 1u);
  auto visits = of<storage::SocialVisit>();
  ASSERT_EQ(visits.size(), 1u);
  // Three equal screens give one block; a capture of only "URL: " lines adds nothing.
  EXPECT_EQ(visits[0].text, fmt::format("--- screen at {}\nsame feed\n", storage::time_label(t0 + 10 * kMin)));
  EXPECT_EQ(visits[0].last_at, t0 + 14 * kMin);
  // The pages of the range go on to the loop engine; which ones are skipped
  // as work surfaces is the page tests' business, but this one is plain.
  auto pages = of<storage::ScreenPages>();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(std::any_of(pages[0].pages.begin(), pages[0].pages.end(),
                          [](const storage::ScreenPage& p) { return p.page_url == "https://notclaude.ai/chat"; }));
}

TEST(AssistantLabel, AppsAndSites) {
  EXPECT_EQ(storage::assistant_app_label(" claude ", std::nullopt), "Claude");
  EXPECT_EQ(storage::assistant_app_label("Safari", "https://eu.claude.ai/x"), "Claude");
  EXPECT_FALSE(storage::assistant_app_label("Safari", "https://notclaude.ai/x"));
  EXPECT_FALSE(storage::assistant_app_label("Safari", "claude.ai/x"));  // no "://": no host
  EXPECT_EQ(storage::assistant_app_label("Safari", "https://CHAT.OPENAI.COM?q=1"), "ChatGPT");
}

}  // namespace
}  // namespace tasks2_test
