// A message the capture filed as mail (its window showed the mail header) is
// mail to every later reader of the store, whatever app showed it, as one
// from a known mail app is; a chat from an unknown app stays a chat.
#include <gtest/gtest.h>

#include "app/setup_threads.h"
#include "chat_fixture.h"
#include "jobs/dispatch.h"
#include "memory/vector_store.h"
#include "relay/conversations.h"
#include "relay/mail.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/situation/situation.h"

namespace {

using conversations::ParsedMessage;
using loops_test::kNow;

constexpr const char* kText = "Could Sam sign the lease by Friday? We can go over it on meet.google.com/abc-defg-hij";

class FiledMail : public jobs_test::ChatAppTest {
 protected:
  // One message offered to the conversation path as the capture offers a
  // window it read, and the structuring job it queued run; the thread's
  // title.
  std::string file(std::string_view app_name, bool mail_shown) {
    const std::string title = mail_shown ? "Signed lease" : "Priya Raman";
    const std::string content = fmt::format("Priya Raman\n{}", kText);
    auto [again, id] = storage::insert_event(s, app_name, std::nullopt, title, "ax", content, content,
                                             static_cast<int64_t>(content.size()), 0, 0, 0.5);
    ParsedMessage m{"Priya Raman", "incoming", kText, false, std::nullopt, std::nullopt, std::nullopt};
    conversations::file_notification(s, id, app_name, title, "ax", {m}, title, false, mail_shown);
    auto job = storage::claim_next_job(s, kNow);
    EXPECT_TRUE(job && job->kind == "structure_event");
    if (job) {
      EXPECT_TRUE(jobs::run_job(jobs::Context{s, vectors, &app}, *job));
    }
    return title;
  }
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
  int count(const std::string& sql) { return std::stoi(one(sql)); }
};

TEST_F(FiledMail, EveryReaderOfTheStoreTakesItForMail) {
  struct Case {
    const char* name;
    const char* app;
    bool mail_shown;
    bool stored_before_the_mark;  // a thread filed by an older version
    bool mail;
  } cases[] = {
      {"a known mail app", "Thunderbird", true, false, true},
      {"a known mail app, filed before", "Thunderbird", true, true, true},
      {"an unknown app showing a mail header", "Trojitá", true, false, true},
      {"another one", "Foo Mail Reader", true, false, true},
      {"a chat in an unknown app", "Foo Chat", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM tasks; DELETE FROM jobs; DELETE FROM messages; DELETE FROM conversations; DELETE FROM events");
    s.set_string_setting("mail_reclassified_for_rules", "");
    storage::learn_self_identities(s, {"Sam"});
    // An unknown chat app's windows are filed once the user names it a source.
    s.set_string_setting("task_source_apps", "Foo Chat");
    const std::string title = file(c.app, c.mail_shown);
    ASSERT_EQ(count("SELECT count(*) FROM messages"), 1);
    // The thread keeps the app's own name, which no app-name test knows for
    // an app outside the table: only the filing tells it is mail.
    const std::string stored_app = one("SELECT app_name FROM conversations");
    EXPECT_EQ(conversations::is_mail_app(stored_app, title), std::string_view(c.app) == "Thunderbird");
    if (c.stored_before_the_mark) exec("UPDATE conversations SET is_mail = 0");

    // The mail relay judges it again when the rules change.
    exec("DELETE FROM jobs");
    mail::reclassify_for_rules(s);
    EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'classify_mail'"), c.mail ? 1 : 0);

    // A mail names the reader only with "@"; a chat anywhere past a greeting.
    exec("UPDATE messages SET mentions_me = 1");
    shell::recheck_mentions(s);
    EXPECT_EQ(one("SELECT mentions_me FROM messages"), c.mail ? "0" : "1");

    // No reply is owed on a mail thread by the chat rules.
    (void)storage::upsert_reply_item(s, c.app, title, "Priya Raman", kText, std::nullopt, kNow, std::nullopt,
                                     std::nullopt, std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM tasks WHERE kind = 'reply' AND status = 'open'") > 0, !c.mail);

    // A reply loop an older version opened on it is closed at upkeep.
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_window_title, source_snippet, "
                     "confidence, created_at, updated_at, kind, status) VALUES ('misread', 'Reply to Priya Raman', "
                     "'{}', '{}', 'x', 'high', {}, {}, 'reply', 'open')",
                     c.app, title, kNow, kNow));
    {
      auto guard = db_lock::lock(s.db());
      storage::dismiss_misread_loops(guard.conn());
    }
    EXPECT_EQ(one("SELECT status FROM tasks WHERE id = 'misread'"), c.mail ? "dismissed" : "open");

    // Meeting prep takes no mail thread for the call's chat.
    EXPECT_EQ(storage::meeting_thread_for_code(s, "abc-defg-hij").has_value(), !c.mail);

    // The situation records a mail's sender as not a direct chat.
    const auto senders = storage::recent_senders(s, 0, 10);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0].not_direct, c.mail);
  }
}

}  // namespace
