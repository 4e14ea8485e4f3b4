// The Gmail and Drive mirror: seen messages, the Gmail readers, Drive
// listings, the counts, and forgetting everything taken from Google.
#include "core/log.h"
#include "google_fixture.h"

namespace google_test {
namespace {

TEST_F(GoogleStore, AMessageIsRecordedOnceAndDeletedEventsStopCounting) {
  int64_t first = gmail("m1", "From: Ann <ann@x.io>\nhello", kT0 - kHour);
  storage::mark_gmail_seen(s, "m1", "other-thread", std::nullopt, kT0);
  EXPECT_EQ(one("SELECT thread_id || '|' || event_id || '|' || ts FROM google_gmail_seen"),
            fmt::format("thread-m1|{}|{}", first, kT0 - kHour));
  EXPECT_TRUE(storage::gmail_seen(s, "m1"));
  EXPECT_FALSE(storage::gmail_seen(s, "m2"));
  EXPECT_EQ(storage::gmail_thread_for_event(s, first), "thread-m1");
  storage::mark_gmail_seen(s, "skipped", "t", std::nullopt, kT0);

  int64_t newer = gmail("m3", "newer mail", kT0 - kMinute);
  EXPECT_EQ(storage::newest_gmail_ts(s), kT0 - kMinute);
  storage::delete_events_by_ids(s, {newer});
  EXPECT_EQ(storage::newest_gmail_ts(s), kT0 - kHour);
  EXPECT_EQ(storage::gmail_recent(s, 0, std::nullopt, 10).size(), 1u);
  // A message read without keeping it is not counted; one whose event is
  // gone still is.
  EXPECT_EQ(storage::google_counts(s).dump(), R"({"gmail":2,"calendar":0,"contacts":0,"drive":0})");
}

TEST_F(GoogleStore, RecentGmailIsNewestFirstFilteredAndLimited) {
  add_at(kT0 - kHour, "Gmail", "invoice read on screen, not through the sync");
  // 450 mails: the slices of 200 must keep the newest-first order.
  for (int i = 0; i < 450; ++i)
    gmail(fmt::format("m{}", i), fmt::format("mail {} {}", i, i % 150 == 0 ? "INVOICE due" : "chat"), kT0 - i);
  auto all = storage::gmail_recent(s, 0, std::nullopt, 300);
  ASSERT_EQ(all.size(), 300u);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].ts_utc, kT0 - static_cast<int64_t>(i));
  struct Case {
    std::optional<std::string> query;
    int64_t since, limit;
    std::vector<int64_t> times;
  } cases[] = {
      {"  invoice ", 0, 5, {kT0, kT0 - 150, kT0 - 300}},  // three matches under a limit of 5
      {"Invoice", 0, 2, {kT0, kT0 - 150}},
      {"invoice", kT0 - 200, 5, {kT0, kT0 - 150}},
      {"   ", kT0 - 1, 5, {kT0, kT0 - 1}},  // spaces are no query
  };
  for (const auto& c : cases) {
    std::vector<int64_t> got;
    for (const auto& e : storage::gmail_recent(s, c.since, c.query, c.limit)) got.push_back(e.ts_utc);
    EXPECT_EQ(got, c.times) << c.query.value_or("-");
  }
}

TEST_F(GoogleStore, MailItemsKnowWhetherTheyCameThroughGmail) {
  int64_t via_api = gmail("m1", "text", kT0);
  int64_t on_screen = add("Gmail", "seen on screen");
  for (auto [item, event] : {std::pair{"a", via_api}, std::pair{"b", on_screen}})
    exec(fmt::format("INSERT INTO mail_items (id, source_event_id, app_name, category, sender, summary, raw_excerpt, "
                     "created_at) VALUES ('{}', {}, 'Gmail', 'work', 's', 's', 'r', 0)",
                     item, event));
  EXPECT_TRUE(storage::mail_item_via_gmail_api(s, "a"));
  EXPECT_FALSE(storage::mail_item_via_gmail_api(s, "b"));
  EXPECT_FALSE(storage::mail_item_via_gmail_api(s, "missing"));
}

TEST_F(GoogleStore, DriveListsMatchLiterallyAndLeaveTheTextOut) {
  constexpr const char* kSheet = "application/vnd.google-apps.spreadsheet";
  storage::upsert_gdrive_file(s, drive("s1", "Budget 2024", kSheet, kT0 - 3));
  storage::upsert_gdrive_file(s, drive("s2", "budget_plan", kSheet, kT0 - 1));
  storage::upsert_gdrive_file(s, drive("s3", "budgetXplan", kSheet, kT0 - 2));
  storage::upsert_gdrive_file(s, drive("d1", "Budget notes", "application/vnd.google-apps.document", kT0));
  storage::upsert_gdrive_file(s, drive("p1", "Scan", "application/pdf", kT0 - 9));
  exec("UPDATE google_drive_files SET indexed_hash = 'h' WHERE id = 's1'");
  auto renamed = drive("s1", "Budget 2024 (final)", kSheet, kT0 - 3);
  renamed.link.reset();
  storage::upsert_gdrive_file(s, renamed);
  EXPECT_EQ(one("SELECT indexed_hash || '|' || name || '|' || (link IS NULL) FROM google_drive_files WHERE id = 's1'"),
            "h|Budget 2024 (final)|1");

  auto [total, files] = storage::gdrive_list(s, "spreadsheet", std::nullopt, 2);
  EXPECT_EQ(total, 3);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].id, "s2");
  EXPECT_EQ(files[1].id, "s3");
  EXPECT_EQ(files[0].text, "");
  EXPECT_EQ(files[0].owners, "Ann Lee");

  struct Case {
    std::optional<std::string> mime, name;
    std::vector<std::string> ids;
  } cases[] = {
      {std::nullopt, " budget ", {"d1", "s2", "s3", "s1"}},
      {std::nullopt, "_", {"s2"}},  // an underscore is that character, not any one
      {std::nullopt, "t%p", {}},
      {"document", std::nullopt, {"d1"}},
      {"sheet", "budget_", {"s2"}},
  };
  for (const auto& c : cases) {
    auto [n, got] = storage::gdrive_list(s, c.mime, c.name, 10);
    std::vector<std::string> ids;
    for (const auto& f : got) ids.push_back(f.id);
    EXPECT_EQ(ids, c.ids) << c.mime.value_or("-") << " " << c.name.value_or("-");
    EXPECT_EQ(n, static_cast<int64_t>(c.ids.size()));
  }

  auto recent = storage::gdrive_recent(s, kT0 - 2, 10);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].id, "d1");
  EXPECT_EQ(recent[0].text, "");
  EXPECT_EQ(storage::gdrive_file(s, "d1")->text, "text of Budget notes");
  EXPECT_EQ(storage::gdrive_modified_ms(s, "s3"), kT0 - 2);
  EXPECT_FALSE(storage::gdrive_modified_ms(s, "zz"));
  EXPECT_FALSE(storage::gdrive_file(s, "zz"));
}

TEST(GdriveFileKind, ByTheEndOfTheType) {
  struct Case {
    const char* mime;
    const char* label;
  } cases[] = {{"application/vnd.google-apps.spreadsheet", "Google Sheet"},
               {"application/vnd.google-apps.presentation", "Google Slides"},
               {"application/vnd.google-apps.document", "Google Doc"},
               {"application/pdf", "Google Doc"}};
  for (const auto& c : cases) {
    storage::google::GdriveFile f;
    f.mime = c.mime;
    EXPECT_EQ(f.kind_label(), c.label) << c.mime;
  }
}

class ForgetGoogle : public GoogleStore {
 protected:
  // A long mail text, different per n; a few carry a word found nowhere else.
  static std::string mail_text(int n) {
    std::string out = fmt::format("From: Sender {0} <s{0}@x.io>\nSubject: note {0}\n", n);
    if (n % 100 == 0) out += "zebracanary ";
    while (out.size() < 300) out += fmt::format("quarterly figures review {} ", n % 9);
    return out;
  }
  void conversation(const std::string& id, const std::string& app) {
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at) VALUES ('{0}', '{1}', 'k{0}', 't{0}', 0, 0, 0)",
                     id, app));
  }
  void message(const std::string& conversation, std::optional<int64_t> event, const std::string& text) {
    exec(fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc, source_event_id) "
                     "VALUES ('{}', 'incoming', '{}', hex(randomblob(8)), 0, {})",
                     conversation, text, event ? std::to_string(*event) : "NULL"));
  }

  std::vector<int64_t> mails;
  int64_t kept_event = 0;

  void SetUp() override {
    exec("BEGIN");
    for (int i = 0; i < 1201; ++i) mails.push_back(gmail(fmt::format("m{}", i), mail_text(i), kT0 - 20 * kDay - i));
    exec("COMMIT");
    ASSERT_GT(storage::compress_old_events(s, kDay, 300).first, 0u);  // some forgotten events are compressed
    kept_event = add("Slack", "zebrakeeper stays");
    conversation("gmail-only", "Gmail");
    message("gmail-only", mails[0], "from the sync");
    conversation("gmail-mixed", "Gmail");
    message("gmail-mixed", mails[1], "from the sync");
    message("gmail-mixed", std::nullopt, "read on screen");
    exec(fmt::format("INSERT INTO mail_items (id, source_event_id, app_name, category, sender, summary, raw_excerpt, "
                     "created_at) VALUES ('item', {}, 'Gmail', 'work', 's', 's', 'r', 0)",
                     mails[700]));
    exec(fmt::format("INSERT INTO tasks (id, description, source_event_id, source_app_name, source_snippet, "
                     "confidence, created_at, updated_at) VALUES ('loop', 'reply to Sender', {}, 'Gmail', 's', "
                     "'high', 0, 0)",
                     mails[1200]));
    put(gcal("c|1", kT0, kT0 + kHour));
    storage::upsert_gdrive_file(s, drive("f1", "Plan", "application/vnd.google-apps.document", kT0));
    contact("people/1", "Ann Lee", "ann@x.io");
    storage::mark_gmail_seen(s, "read-not-kept", "t", std::nullopt, kT0);
  }
};

TEST_F(ForgetGoogle, ForgetsEveryMailEventInOneGoAndSaysWhatWent) {
  ASSERT_EQ(storage::count_matching_events_for_tests(s, "zebracanary"), 13);
  vlog::Capture cap;
  auto forgotten = storage::forget_google_data(s);
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_EQ(forgotten->event_ids.size(), 1201u);
  auto sorted = forgotten->event_ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, mails);
  EXPECT_EQ(forgotten->calendar_ids, (std::vector<std::string>{"c|1"}));
  EXPECT_EQ(forgotten->drive_ids, (std::vector<std::string>{"f1"}));
  // The store says nothing: its caller reports what went, once.
  EXPECT_EQ(cap.text(), "");

  EXPECT_EQ(storage::all_event_ids(s), (std::vector<int64_t>{kept_event}));
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "zebracanary"), 0);
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "zebrakeeper"), 1);
  exec("INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', 1)");
  EXPECT_EQ(storage::google_counts(s).dump(), R"({"gmail":0,"calendar":0,"contacts":0,"drive":0})");
  EXPECT_EQ(count("SELECT count(*) FROM google_gmail_seen"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM mail_items"), 0);
  EXPECT_EQ(one("SELECT coalesce(source_event_id, 'none') FROM tasks WHERE id = 'loop'"), "none");
  EXPECT_EQ(one("SELECT group_concat(id) FROM conversations"), "gmail-mixed");
  EXPECT_EQ(one("SELECT group_concat(text) FROM messages"), "read on screen");
}

TEST_F(ForgetGoogle, AFailureChangesNothing) {
  exec("CREATE TRIGGER refuse BEFORE DELETE ON google_contacts BEGIN SELECT RAISE(ABORT, 'refused'); END");
  vlog::Capture cap;
  auto forgotten = storage::forget_google_data(s);
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error(), "failed to forget Google data");
  EXPECT_EQ(cap.text(), "[google] could not forget the Google data: refused\n");
  EXPECT_EQ(storage::all_event_ids(s).size(), 1202u);
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "zebracanary"), 13);
  EXPECT_EQ(storage::google_counts(s).dump(), R"({"gmail":1201,"calendar":1,"contacts":1,"drive":1})");
  EXPECT_EQ(count("SELECT count(*) FROM mail_items"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 3);
  EXPECT_EQ(one("SELECT source_event_id FROM tasks"), std::to_string(mails[1200]));
  // Once nothing stands in the way, the same call goes through.
  exec("DROP TRIGGER refuse");
  EXPECT_TRUE(storage::forget_google_data(s));
}

}  // namespace
}  // namespace google_test
