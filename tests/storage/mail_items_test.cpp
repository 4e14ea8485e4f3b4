// Mail items on a real store: filing and its repeat check, the life cycle,
// retention, the resolution watch, forgotten senders and the mails never
// filed.
#include <gtest/gtest.h>

#include "conversations_fixture.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/people/people.h"

namespace {

using storage_test::ConversationStore;

class MailItems : public ConversationStore {
 protected:
  static constexpr int64_t kThreeDays = 259'200'000;

  int64_t event_ = add("Mail", "a captured mail");

  storage::NewMailItem mail(std::string_view sender, std::string_view summary, int64_t at = kT0,
                            std::string_view category = "work") {
    storage::NewMailItem m;
    m.source_event_id = event_;
    m.app_name = "Mail";
    m.category = std::string(category);
    m.sender = std::string(sender);
    m.summary = std::string(summary);
    m.raw_excerpt = fmt::format("{} wrote: {}", sender, summary);
    m.created_at = at;
    return m;
  }
  // Files the mail; its id, or "" when refused as a repeat.
  std::string file(const storage::NewMailItem& m) {
    auto id = storage::insert_mail_item(s, m);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    return id && *id ? **id : std::string();
  }
  std::string state_of(const std::string& id) { return storage::get_mail_item(s, id).value().state; }
  void set_state(const std::string& id, std::string_view state) {
    auto r = storage::set_mail_item_state(s, id, state);
    ASSERT_TRUE(r) << r.error();
  }
};

TEST_F(MailItems, ARepeatOfAnOpenItemWithinThreeDaysIsRefused) {
  const std::string first = file(mail("Anna Smith", "Invoice 42 for the March design work is due"));
  ASSERT_FALSE(first.empty());
  // Same person by the name rule, same content words, the window's far edge.
  EXPECT_EQ(file(mail("anna", "The invoice 42 for March design work is due", kT0 + kThreeDays)), "");
  // One millisecond further the first item is out of the window.
  EXPECT_NE(file(mail("Anna Smith", "Invoice 42 for the March design work is due", kT0 + kThreeDays + 1)), "");
  // Another sender, or another subject, is a mail of its own.
  EXPECT_NE(file(mail("Bob Jones", "Invoice 42 for the March design work is due")), "");
  EXPECT_NE(file(mail("Anna Smith", "Lunch on Friday at the usual place")), "");
}

TEST_F(MailItems, OnlyDismissedArchivedAndResolvedItemsLetTheSameMailBeFiledAgain) {
  struct Case {
    const char* state;
    bool filed_again;
  } cases[] = {{"dismissed", true},      {"archived", true}, {"resolved", true}, {"promoted", false},
               {"kept", false},          {"seen", false},    {"pending", false}, {"remind_pending", false}};
  int64_t at = kT0;
  for (const auto& c : cases) {
    at += 10 * kDay;  // each case on its own, outside the others' windows
    const std::string summary = fmt::format("Your parcel {} has shipped", c.state);
    const std::string id = file(mail("Courier", summary, at));
    ASSERT_FALSE(id.empty()) << c.state;
    set_state(id, c.state);
    EXPECT_EQ(!file(mail("Courier", summary, at + kHour)).empty(), c.filed_again) << c.state;
  }
}

TEST_F(MailItems, APromotedItemStillBlocksItsRepeat) {
  const std::string id = file(mail("Anna", "Sign the supplier contract by Friday"));
  storage::NewTask t;
  t.description = "Sign the supplier contract";
  t.source_app_name = "Mail";
  t.confidence = "high";
  const auto loop = storage::promote_mail_item_to_task(s, id, t);
  ASSERT_TRUE(loop);
  EXPECT_EQ(storage::get_mail_item(s, id)->promoted_task_id, loop->id);
  EXPECT_EQ(file(mail("Anna", "Sign the supplier contract by Friday", kT0 + kHour)), "");
}

TEST_F(MailItems, AnItemReadsBackWithEveryFieldAndItsPageForm) {
  auto m = mail("Anna", "Meeting moved to 3pm", kT0, "event");
  m.watch_sender = "calendar@x.com";
  m.watch_topic = "meeting confirmed";
  m.event_ts = kT0 + kDay;
  m.account_id = "anna@work.com";
  m.site = "Gmail";
  const std::string id = file(m);
  storage::set_mail_item_from_person(s, id, true);
  auto item = storage::get_mail_item(s, id).value();
  EXPECT_EQ(item.state, "pending");
  EXPECT_TRUE(item.from_person);
  EXPECT_EQ(item.raw_excerpt, "Anna wrote: Meeting moved to 3pm");
  EXPECT_EQ(item.event_ts, kT0 + kDay);
  EXPECT_EQ(item.account_id, "anna@work.com");
  EXPECT_EQ(item.site, "Gmail");
  EXPECT_FALSE(item.seen_at);
  const auto j = storage::mail_item_json(item);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "from_person", "app_name", "account_id", "category", "sender",
                                            "summary", "raw_excerpt", "created_at", "seen_at", "state", "remind_at",
                                            "resolved_at", "resolved_reason", "promoted_task_id", "event_ts", "site"}));
  EXPECT_TRUE(j["seen_at"].is_null());
  EXPECT_FALSE(storage::get_mail_item(s, "no-such-id"));
}

TEST_F(MailItems, ListingFiltersByStateNewestFirst) {
  const std::string old_one = file(mail("A", "first thing happened", kT0));
  const std::string new_one = file(mail("B", "second thing happened", kT0 + kHour));
  const std::string gone = file(mail("C", "third thing happened", kT0 + 2 * kHour));
  set_state(gone, "dismissed");
  auto open = storage::list_mail_items(s, {"pending", "seen", "kept", "remind_pending"});
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].id, new_one);
  EXPECT_EQ((*open)[1].id, old_one);
  EXPECT_EQ(storage::list_mail_items(s, {"dismissed"})->size(), 1u);
  EXPECT_TRUE(storage::list_mail_items(s, {})->empty());
}

TEST_F(MailItems, AnUnknownStateIsRefusedAndChangesNothing) {
  const std::string id = file(mail("A", "something to keep"));
  for (const char* bad : {"Kept", "deleted", ""}) {
    auto r = storage::set_mail_item_state(s, id, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Unknown state.");
  }
  EXPECT_EQ(state_of(id), "pending");
  set_state(id, "kept");
  EXPECT_EQ(state_of(id), "kept");
}

TEST_F(MailItems, SeeingMovesOnlyPendingItemsAndKeepsTheFirstTime) {
  const std::string pending = file(mail("A", "one thing happened"));
  const std::string kept = file(mail("B", "other thing happened"));
  set_state(kept, "kept");
  ASSERT_TRUE(storage::mark_mail_items_seen(s, {pending, kept}, kT0 + kMinute));
  ASSERT_TRUE(storage::mark_mail_items_seen(s, {pending}, kT0 + kHour));
  auto seen = storage::get_mail_item(s, pending).value();
  EXPECT_EQ(seen.state, "seen");
  EXPECT_EQ(seen.seen_at, kT0 + kMinute);
  auto still = storage::get_mail_item(s, kept).value();
  EXPECT_EQ(still.state, "kept");
  EXPECT_FALSE(still.seen_at);
}

TEST_F(MailItems, RetentionArchivesSeenItemsWhenTheirCategoryIsDue) {
  const int64_t seen = kT0 + kMinute;
  struct Case {
    const char* category;
    std::optional<int64_t> event_ts;
    int64_t now;
    bool archived;
  } cases[] = {
      {"delivery", std::nullopt, seen + kDay, true},
      {"delivery", std::nullopt, seen + kDay - 1, false},
      {"work", std::nullopt, seen + 3 * kDay, true},
      {"work", std::nullopt, seen + 3 * kDay - 1, false},
      {"billing", std::nullopt, seen + 5 * kDay, true},
      {"billing", std::nullopt, seen + 5 * kDay - 1, false},
      {"security", std::nullopt, seen + 365 * kDay, false},
      {"event", std::nullopt, seen + 365 * kDay, false},
      {"Delivery", std::nullopt, seen + 365 * kDay, false},
      // A time of its own decides, whatever the category.
      {"delivery", seen + 10 * kDay, seen + 7 * kDay, false},
      {"delivery", seen + 10 * kDay, seen + 10 * kDay, true},
      {"security", seen + kHour, seen + kHour, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto m = mail(fmt::format("Sender {}", n), fmt::format("notice number {} arrived", n), kT0, c.category);
    m.event_ts = c.event_ts;
    ++n;
    const std::string id = file(m);
    ASSERT_TRUE(storage::mark_mail_items_seen(s, {id}, seen));
    auto swept = storage::sweep_mail_item_retention(s, c.now);
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_EQ(*swept, c.archived ? 1 : 0) << c.category << " at +" << c.now - seen;
    EXPECT_EQ(state_of(id), c.archived ? "archived" : "seen") << c.category;
    set_state(id, "dismissed");  // out of the next case's sweep
  }
}

TEST_F(MailItems, ItemsThatWereNeverSeenOrWereKeptStayWhateverTheirAge) {
  const std::string pending = file(mail("A", "parcel one shipped", kT0, "delivery"));
  const std::string kept = file(mail("B", "parcel two shipped", kT0, "delivery"));
  ASSERT_TRUE(storage::mark_mail_items_seen(s, {kept}, kT0));
  set_state(kept, "kept");
  EXPECT_EQ(*storage::sweep_mail_item_retention(s, kT0 + 400 * kDay), 0);
  EXPECT_EQ(state_of(pending), "pending");
  EXPECT_EQ(state_of(kept), "kept");
}

TEST_F(MailItems, ResolvingTouchesOnlyOpenItemsAndClearsTheReminder) {
  const std::string put_off = file(mail("Bank", "Card payment of 40 failed"));
  ASSERT_TRUE(storage::set_mail_item_remind_at(s, put_off, kT0 + kDay));
  EXPECT_EQ(storage::get_mail_item(s, put_off)->remind_at, kT0 + kDay);
  EXPECT_TRUE(storage::mark_mail_item_resolved(s, put_off, kT0 + kHour, "paid later"));
  auto item = storage::get_mail_item(s, put_off).value();
  EXPECT_EQ(item.state, "resolved");
  EXPECT_FALSE(item.remind_at);
  EXPECT_EQ(item.resolved_reason, "paid later");

  const std::string dismissed = file(mail("Bank", "Statement for May is ready"));
  set_state(dismissed, "dismissed");
  EXPECT_FALSE(storage::mark_mail_item_resolved(s, dismissed, kT0 + kHour, "x"));
  EXPECT_EQ(state_of(dismissed), "dismissed");
  EXPECT_FALSE(storage::get_mail_item(s, dismissed)->resolved_at);
}

TEST_F(MailItems, TheWatchFindsItemsByTheirWatchSenderOrTheirOwnSender) {
  auto billing = mail("Acme Billing", "Your account was suspended", kT0, "billing");
  billing.watch_sender = "Someone Else";
  billing.watch_topic = "account reinstated";
  const std::string watched = file(billing);
  const std::string by_sender = file(mail("Acme Billing", "Invoice 7 is overdue", kT0, "work"));
  file(mail("Acme Billing", "Parcel shipped to you", kT0, "delivery"));  // not a watched category
  const std::string closed = file(mail("Acme Billing", "Password was changed", kT0, "security"));
  set_state(closed, "promoted");
  const auto got = storage::open_watched_mail_items_from(s, "acme billing");
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{watched, "account reinstated"},
                                                                    {by_sender, "Invoice 7 is overdue"}}));
  EXPECT_EQ(storage::open_watched_mail_items_from(s, "someone else"),
            (std::vector<std::pair<std::string, std::string>>{{watched, "account reinstated"}}));
}

TEST_F(MailItems, AResolveCheckIsRememberedWhateverItsVerdict) {
  EXPECT_FALSE(storage::mail_resolve_checked(s, "item", "00aa"));
  storage::remember_mail_resolve_check(s, "item", "00aa", false, kT0);
  storage::remember_mail_resolve_check(s, "item", "00aa", true, kT0 + 1);
  EXPECT_TRUE(storage::mail_resolve_checked(s, "item", "00aa"));
  EXPECT_FALSE(storage::mail_resolve_checked(s, "item", "00ab"));
  EXPECT_EQ(rows("SELECT resolves, at FROM mail_resolve_checks"), (std::vector<std::string>{"1|1700000000001"}));
}

TEST_F(MailItems, ForgettingASenderStoresItsCleanedNameAndDismissesItsOpenMail) {
  const std::string acme = file(mail("Acme", "Spring sale starts today"));
  const std::string acme_news = file(mail("ACME news", "Product update for April"));
  const std::string done = file(mail("Acme", "Order 12 delivered"));
  set_state(done, "resolved");
  const std::string other = file(mail("Bob", "Lunch tomorrow?"));

  auto forgotten = storage::forget_mail_sender(s, "Acme newsletters");
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_EQ(*forgotten, 2);
  EXPECT_EQ(rows("SELECT pattern FROM mail_ignored_senders"), (std::vector<std::string>{"Acme"}));
  EXPECT_EQ(state_of(acme), "dismissed");
  EXPECT_EQ(state_of(acme_news), "dismissed");
  EXPECT_EQ(state_of(done), "resolved");
  EXPECT_EQ(state_of(other), "pending");

  // The same sender in other letters adds no pattern but still dismisses.
  const std::string later = file(mail("acme", "Summer sale starts today", kT0 + kHour));
  EXPECT_EQ(*storage::forget_mail_sender(s, "the acme emails"), 1);
  EXPECT_EQ(state_of(later), "dismissed");
  EXPECT_EQ(rows("SELECT pattern FROM mail_ignored_senders"), (std::vector<std::string>{"Acme"}));

  // A phrase of filler words alone is kept whole.
  EXPECT_EQ(*storage::forget_mail_sender(s, "  the newsletters "), 0);
  EXPECT_EQ(rows("SELECT pattern FROM mail_ignored_senders ORDER BY pattern"),
            (std::vector<std::string>{"Acme", "the newsletters"}));
}

TEST_F(MailItems, AnIgnoredSenderMatchesWordForWordSoANearNameIsNotSilenced) {
  const std::string anna = file(mail("Anna Smith", "Draft of the report attached"));
  EXPECT_EQ(*storage::forget_mail_sender(s, "Anne"), 0);
  EXPECT_EQ(state_of(anna), "pending");
  struct Case {
    const char* sender;
    bool ignored;
  } cases[] = {{"Anne", true}, {"anne", true}, {"Anne Lee", true}, {"Anna Smith", false}, {"Ann", false}};
  for (const auto& c : cases) EXPECT_EQ(*storage::is_mail_sender_ignored(s, c.sender), c.ignored) << c.sender;
  // The loop engine's own rule still forgives one letter.
  EXPECT_TRUE(resolution::same_person("Anne", "Anna Smith"));
  EXPECT_FALSE(resolution::same_person_strict("Anne", "Anna Smith"));
}

TEST_F(MailItems, DroppingIgnoredSendersKeepsTheOtherRowsInOrder) {
  const std::vector<storage::MailCandidate> batch = {
      {"Acme", "sale", 1}, {"Bob", "hi", 2}, {"ACME Deals", "more sale", 3}, {"Carol", "notes", 4}};
  auto unchanged = storage::drop_ignored_mail_senders(s, batch);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->size(), 4u);
  ASSERT_TRUE(storage::forget_mail_sender(s, "Acme"));
  auto kept = storage::drop_ignored_mail_senders(s, batch);
  ASSERT_TRUE(kept);
  std::vector<int64_t> ids;
  for (const auto& r : *kept) ids.push_back(r.event_id);
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 4}));
  EXPECT_TRUE(storage::drop_ignored_mail_senders(s, {})->empty());
}

TEST_F(MailItems, MailNeverFiledIsListedOldestFirst) {
  const std::string inbox = thread("Mail", "Inbox", kT0, "https://mail.example.com/inbox");
  auto m1 = in("Anna", "Invoice attached", kT0 + kMinute);
  m1.source_event_id = event_;
  auto m2 = in("Bob", "Lunch?", kT0 + 2 * kMinute);
  m2.source_event_id = event_;
  auto mine = out("Sure", kT0 + 3 * kMinute);
  mine.source_event_id = event_;
  ASSERT_TRUE(put(inbox, m2));
  ASSERT_TRUE(put(inbox, m1));
  ASSERT_TRUE(put(inbox, mine));
  auto filed = mail("Bob", "Bob asks about lunch");
  filed.raw_excerpt = "Lunch?";
  file(filed);
  const auto rows_left = storage::mail_rows_never_kept(s, kT0);
  ASSERT_EQ(rows_left.size(), 1u);
  EXPECT_EQ(rows_left[0].sender, "Anna");
  EXPECT_EQ(rows_left[0].conversation_title, "Inbox");
  EXPECT_EQ(rows_left[0].conversation_url, "https://mail.example.com/inbox");
  EXPECT_EQ(rows_left[0].source_event_id, event_);
  EXPECT_TRUE(storage::mail_rows_never_kept(s, kT0 + 2 * kMinute).empty());
}

}  // namespace
