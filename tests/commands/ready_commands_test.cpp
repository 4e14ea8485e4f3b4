// The inbox's commands through the registry, on a real encrypted store and
// a clock the test moves: the ready list's size, order and put-off items,
// putting off until a time, decisions on offers, and a chat's cards
// brought back from its ready items and cancelled.
#include <gtest/gtest.h>

#include "core/action_cards.h"
#include "core/clock.h"
#include "loops/offers.h"
#include "storage/loops/loops.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;

constexpr int64_t kNow = 1'766'000'000'000;
constexpr int64_t kHour = 3'600'000;

class ReadyCommands : public command_test::CommandFixture {
 protected:
  ReadyCommands() {
    vclock::install(&clock);
    commands::register_all(reg);
    record("ready-changed");
  }
  ~ReadyCommands() override {
    actions::clear_cards_for_tests();
    vclock::install(nullptr);
  }
  // A waiting item made `at` ms after the epoch of the test.
  std::string add(const std::string& key, int64_t at, std::optional<std::string> chat = std::nullopt,
                  std::optional<nlohmann::ordered_json> action = std::nullopt) {
    storage::NewReadyItem n;
    n.kind = "followup";
    n.ref_key = key;
    n.title = "Follow up " + key;
    n.why = "Said so";
    n.source = "slack";
    n.chat_id = std::move(chat);
    n.action = std::move(action);
    return storage::insert_ready(*db, n, at).value_or("");
  }
  vclock::ManualClock clock{kNow};
};

TEST_F(ReadyCommands, TheListHoldsEightWaitingItemsNewestFirstAndTakesBackAnItemOnceItsTimeHasCome) {
  std::vector<std::string> ids;
  for (int i = 0; i < 11; ++i) ids.push_back(add("k" + std::to_string(i), kNow - 100'000 + i));
  // The newest is put off two hours, the next newest dismissed.
  ASSERT_EQ(ok("ready_later_until", json{{"id", ids[10]}, {"until", kNow + 2 * kHour}}.dump()), true);
  ASSERT_EQ(ok("ready_dismiss", json{{"id", ids[9]}}.dump()), true);
  auto listed = [&] {
    std::vector<std::string> out;
    for (const auto& item : ok("ready_list")) out.push_back(item["id"]);
    return out;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>(ids.rbegin() + 2, ids.rbegin() + 10)));
  const json first = ok("ready_list").at(0);
  EXPECT_EQ(first["title"], "Follow up k8");
  EXPECT_EQ(first["state"], "ready");
  EXPECT_TRUE(first.contains("quotes") && first.contains("later_until") && first.contains("chat_id"));
  // Two hours on, the put-off item is back at the top; still eight.
  clock.advance_ms(2 * kHour);
  EXPECT_EQ(listed(), (std::vector<std::string>{ids[10], ids[8], ids[7], ids[6], ids[5], ids[4], ids[3], ids[2]}));
}

TEST_F(ReadyCommands, PuttingOffUntilATimeIsAtLeastAnHourAndADismissedItemStillSendsTheEvent) {
  struct Case {
    const char* what;
    int64_t until;
    int64_t stored;
  };
  const Case cases[] = {
      {"in the past", kNow - 5 * kHour, kNow + kHour},
      {"half an hour ahead", kNow + kHour / 2, kNow + kHour},
      {"two hours ahead", kNow + 2 * kHour, kNow + 2 * kHour},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "c" + std::to_string(n++);
    const std::string id = add(key, kNow);
    EXPECT_EQ(ok("ready_later_until", json{{"id", id}, {"until", c.until}}.dump()), true) << c.what;
    EXPECT_EQ(storage::ready_by_key(*db, key)->later_until, c.stored) << c.what;
  }
  const std::string gone = add("gone", kNow);
  ASSERT_EQ(ok("ready_dismiss", json{{"id", gone}}.dump()), true);
  const size_t before = emitted("ready-changed").size();
  EXPECT_EQ(ok("ready_later_until", json{{"id", gone}, {"until", kNow + 2 * kHour}}.dump()), false);
  EXPECT_EQ(ok("ready_later_until", json{{"id", "no-such-item"}, {"until", kNow}}.dump()), false);
  EXPECT_EQ(emitted("ready-changed").size(), before + 2);
  EXPECT_EQ(emitted("ready-changed").back(), json(nullptr));
  EXPECT_FALSE(storage::ready_by_key(*db, "gone")->later_until);
}

TEST_F(ReadyCommands, AChatsNewestItemOrNull) {
  add("old", kNow - 10, "chat-1");
  add("new", kNow - 5, "chat-1");
  EXPECT_EQ(ok("ready_for_chat", R"({"chatId":"chat-1"})")["title"], "Follow up new");
  EXPECT_EQ(ok("ready_for_chat", R"({"chatId":"chat-2"})"), json(nullptr));
}

TEST_F(ReadyCommands, AnOfferIsDecidedOnceByTheAnswerItWasMadeIn) {
  auto state = [&](const std::string& key) { return storage::offer_logged(*db, "answer", key)->state; };
  storage::log_offer(*db, "answer", "chat-1:3", offers::Offer{"offer-a", "draft", "Ann", "answer", "why", "Draft it?", {{"Yes"}}},
                     kNow);
  storage::log_offer(*db, "answer", "chat-1:5", std::nullopt, kNow);
  // A turn that never had an offer, and one whose moment made none.
  EXPECT_EQ(ok("offer_done", R"({"chatId":"chat-1","turn":4,"state":"taken"})"), json(nullptr));
  EXPECT_EQ(ok("offer_done", R"({"chatId":"chat-1","turn":5,"state":"taken"})"), json(nullptr));
  EXPECT_EQ(state("chat-1:5"), "none");
  EXPECT_EQ(state("chat-1:3"), "shown");
  // Anything but "taken" is a dismissal; a decided offer stays decided.
  EXPECT_EQ(ok("offer_done", R"({"chatId":"chat-1","turn":3,"state":"later"})"), json(nullptr));
  EXPECT_EQ(state("chat-1:3"), "dismissed");
  EXPECT_EQ(ok("offer_done", R"({"chatId":"chat-1","turn":3,"state":"taken"})"), json(nullptr));
  EXPECT_EQ(state("chat-1:3"), "dismissed");

  storage::log_offer(*db, "answer", "chat-2:1", offers::Offer{"offer-b", "draft", "Bo", "answer", "why", "Send it?", {{"Yes"}}},
                     kNow);
  EXPECT_EQ(ok("offer_decided", R"({"id":"","state":"taken"})"), false);
  EXPECT_EQ(ok("offer_decided", R"({"id":"offer-b","state":"taken"})"), true);
  EXPECT_EQ(ok("offer_decided", R"({"id":"offer-b","state":"dismissed"})"), false);
  EXPECT_EQ(state("chat-2:1"), "taken");
}

TEST_F(ReadyCommands, AChatsStoredCardsComeBackAndCancellingSettlesTheirReadyItem) {
  // An unasked card stored with its item, cut short while running by a
  // restart; one card stored that does not read; one held in memory only.
  actions::PendingAction stored;
  stored.id = "card-1";
  stored.session_id = "chat-1";
  stored.kind = "email";
  stored.title = "Email Ann";
  stored.preview = "Hi Ann";
  stored.payload = nlohmann::ordered_json::object();
  stored.created_at = kNow - 50;
  stored.state = "running";
  stored.unasked = true;
  add("mail", kNow - 50, "chat-1", actions::card_json(stored));
  add("broken", kNow - 40, "chat-1", nlohmann::ordered_json{{"id", "card-x"}});
  auto held = actions::propose_unasked("chat-1", "event", "Book a call", "Tue 10:00", nlohmann::ordered_json::object());
  actions::propose_unasked("chat-2", "event", "Other chat", "", nlohmann::ordered_json::object());

  json cards = ok("pending_actions", R"({"sessionId":"chat-1"})");
  ASSERT_EQ(cards.size(), 2u) << cards.dump();
  EXPECT_EQ(cards[0]["id"], held.id);
  EXPECT_EQ(cards[1]["id"], "card-1");
  EXPECT_EQ(cards[1]["state"], "proposed");
  // Asked again, nothing is brought back twice.
  EXPECT_EQ(ok("pending_actions", R"({"sessionId":"chat-1"})").size(), 2u);

  // Refusals that run nothing: an unknown id, a choice no button gives,
  // and a version the user did not see.
  EXPECT_EQ(rejected("confirm_action", R"({"id":"no-such-card"})"), "That card has expired. Ask Nimbo again.");
  EXPECT_EQ(rejected("confirm_action", R"({"id":"card-1","choice":"Draft"})"), "Choose Send or Save as draft.");
  // An edit is a new version, mirrored into the item without settling it.
  json edited = ok("edit_action", R"({"id":"card-1","edit":{"subject":"x"}})");
  EXPECT_EQ(edited["payload"]["subject"], "x");
  EXPECT_EQ(edited["revision"], 1);
  EXPECT_EQ(storage::ready_actions_for_chat(*db, "chat-1").at(0)["revision"], 1);
  EXPECT_EQ(rejected("confirm_action", R"({"id":"card-1","choice":"send","revision":0})"),
            "This card just changed -- look at it again.");
  EXPECT_EQ(storage::ready_by_key(*db, "mail")->state, storage::ReadyState::Ready);

  const size_t before = emitted("ready-changed").size();
  json cancelled = ok("cancel_action", R"({"id":"card-1"})");
  EXPECT_EQ(cancelled["state"], "cancelled");
  EXPECT_EQ(storage::ready_by_key(*db, "mail")->state, storage::ReadyState::Dismissed);
  EXPECT_EQ(storage::ready_actions_for_chat(*db, "chat-1").at(0)["state"], "cancelled");
  EXPECT_EQ(emitted("ready-changed").size(), before + 1);
  // Nothing left to cancel: null, and no event.
  EXPECT_EQ(ok("cancel_action", R"({"id":"card-1"})"), json(nullptr));
  EXPECT_EQ(emitted("ready-changed").size(), before + 1);
  // A card with no ready item behind it: cancelled, no event.
  EXPECT_EQ(ok("cancel_action", json{{"id", held.id}}.dump())["state"], "cancelled");
  EXPECT_EQ(emitted("ready-changed").size(), before + 1);
}

}  // namespace
