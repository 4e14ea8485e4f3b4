// An e-mail card written in the user's voice, carried out against the
// Google fake with the program's own writing and sending hooks: the send
// settles the card's voice draft as sent as written or edited, a Gmail
// draft leaves it waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db_lock.h"
#include "google/actions_confirm.h"
#include "google/actions_run.h"
#include "storage/conversations/conversations.h"
#include "tests/google/actions_fixture.h"

namespace {

using actions_test::chat_reply;
using actions_test::json;
using testsupport::Reply;

// What Nimbo wrote, and the take in the user's manner the rewrite keeps.
constexpr const char* kWritten =
    "Hello! I would be delighted to confirm that we will meet at 5pm, as previously discussed with the team.";
constexpr const char* kTheirs = "ok see you at 5pm";

class VoiceDraftSent : public actions_test::Proposals {
 protected:
  void SetUp() override {
    Proposals::SetUp();
    if (IsSkipped()) return;
    connect_google("openid email gmail.readonly gmail.send gmail.compose contacts.readonly");
    actions::set_run_hooks(app_hooks::action_run_hooks());
    // Enough of the user's own Gmail for the rewrite to measure their manner.
    auto thread = storage::upsert_conversation(db, "Chromium", "Chromium|Gmail:Ann Lee", "Ann Lee - Gmail",
                                               std::nullopt, kT0 - kDay);
    ASSERT_TRUE(thread) << thread.error();
    int64_t at = kT0 - kDay;
    for (const char* text : {"ok see you at 5pm then", "sounds good, will bring it", "yeah that works for me",
                             "cool, sending it over now", "no worries, talk tomorrow", "on my way, five minutes",
                             "sure thing, i can do monday", "got it, thanks for the heads up"}) {
      storage::NewMessage m;
      m.direction = "outgoing";
      m.text = text;
      m.ts_utc = at += 60'000;
      ASSERT_TRUE(storage::insert_message_full(db, *thread, m));
    }
  }
  void TearDown() override {
    actions::set_run_hooks({});
    Proposals::TearDown();
  }
  // An e-mail card to Ann, its body rewritten in the user's voice.
  actions::PendingAction propose() {
    clock.advance_ms(60'000);
    model.enqueue_for("voice_rewrite", Reply::json(200, chat_reply(fmt::format(
                                                            R"({{"verbatim": false, "takes": ["{}"]}})", kTheirs))));
    const size_t before = card_count();
    actions::propose_email(db, json{{"to", "ann@x.com"}, {"subject", "Friday"}, {"body", kWritten}});
    EXPECT_EQ(card_count(), before + 1);
    auto all = actions::cards_where([](const actions::PendingAction&) { return true; });
    return all.empty() ? actions::PendingAction{} : all.back();
  }
  // Each e-mail voice draft, oldest first: outcome, text, what went out.
  std::vector<std::string> drafts() {
    auto guard = db_lock::lock(db.db());
    return storage_test::rows_of(guard.conn(),
                                 "SELECT outcome || '|' || text || '|' || coalesce(sent_text, '-') FROM voice_drafts "
                                 "WHERE purpose = 'email' ORDER BY at, rowid");
  }
};

TEST_F(VoiceDraftSent, ASentCardSettlesItsDraftAndASavedDraftLeavesItWaiting) {
  const std::string waiting = fmt::format("waiting|{}|-", kTheirs);

  // Saved as a Gmail draft: nothing has gone out yet.
  auto saved = propose();
  ASSERT_EQ(saved.payload["body"], kTheirs) << saved.payload.dump();
  ASSERT_EQ(drafts(), std::vector<std::string>{waiting});
  auto r = actions::confirm(app, saved.id, std::string("draft"), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->result, "Saved as a draft in Gmail.");
  EXPECT_EQ(drafts(), std::vector<std::string>{waiting});

  // Sent as the card showed it: the newest waiting draft went out as written,
  // the older one still waits.
  auto as_is = propose();
  r = actions::confirm(app, as_is.id, std::string("send"), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->result, "Sent.");
  EXPECT_EQ(drafts(), (std::vector<std::string>{waiting, fmt::format("sent_as_is|{0}|{0}", kTheirs)}));

  // The user changed a word on the card before sending it.
  auto changed = propose();
  ASSERT_TRUE(actions::edit(app, changed.id, json{{"body", "ok see you at 6pm"}}));
  r = actions::confirm(app, changed.id, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->result, "Sent.");
  EXPECT_EQ(drafts(), (std::vector<std::string>{waiting, fmt::format("sent_as_is|{0}|{0}", kTheirs),
                                                fmt::format("edited|{}|ok see you at 6pm", kTheirs)}));

  // Gmail got the two sends and the one draft, with the bodies above.
  std::vector<std::string> went;
  for (const auto& w : fake.call("/_writes"))
    if (w.contains("kind")) went.push_back(w["kind"].get<std::string>() + ": " + w["text"].get<std::string>());
  EXPECT_EQ(went, (std::vector<std::string>{fmt::format("draft: {}", kTheirs), fmt::format("send: {}", kTheirs),
                                            "send: ok see you at 6pm"}));
}

}  // namespace
