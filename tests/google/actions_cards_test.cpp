// Proposing cards: the request slots, the list's limit, what the model is
// told, whether Google may be used, and a chat's cards brought back.
#include <gtest/gtest.h>

#include <regex>

#include "core/db_lock.h"
#include "google/actions_cards.h"
#include "storage/loops/loops.h"
#include "storage/sql.h"
#include "tests/google/google_fixture.h"

namespace {

using ojson = nlohmann::ordered_json;

class ActionCards : public google_test::GoogleTest {
 protected:
  ActionCards() { actions::clear_cards_for_tests(); }
  ~ActionCards() override {
    actions::clear_cards_for_tests();
    actions::set_session(std::nullopt);
    actions::set_user_text(std::nullopt);
  }
  // A ready item of the chat whose action column holds exactly `text`.
  void store_action(const std::string& chat, const std::string& key, const std::string& text) {
    storage::NewReadyItem n;
    n.kind = "followup";
    n.ref_key = key;
    n.title = "Follow up";
    n.why = "w";
    n.source = "slack";
    n.chat_id = chat;
    n.action = ojson::object();
    auto id = storage::insert_ready(db, n, clock.now_ms());
    ASSERT_TRUE(id);
    auto guard = db_lock::lock(db.db());
    auto st = storage::sql::prepare(guard.conn(), "UPDATE ready_items SET action = ?1 WHERE id = ?2");
    ASSERT_TRUE(st);
    st->bind(1, text);
    st->bind(2, *id);
    ASSERT_EQ(st->step(), SQLITE_DONE);
  }
};

TEST_F(ActionCards, AProposedCardBelongsToTheSessionOfTheAnswerAndTheListKeepsTheNewest200) {
  actions::set_session("chat-1");
  actions::set_user_text("mail Ann");
  EXPECT_EQ(actions::user_text(), "mail Ann");
  auto first = actions::propose("sheet", "Google Sheets · Plan (0 rows)", "p", ojson{{"title", "Plan"}});
  EXPECT_TRUE(std::regex_match(first.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first.id;
  EXPECT_EQ(first.session_id, "chat-1");
  EXPECT_EQ(first.state, "proposed");
  EXPECT_EQ(first.created_at, clock.now_ms());
  EXPECT_FALSE(first.unasked);
  EXPECT_EQ(actions::card(first.id)->payload.dump(), R"({"title":"Plan"})");

  // Outside an answer the card has no session and no chat lists it.
  actions::set_session(std::nullopt);
  actions::set_user_text(std::nullopt);
  EXPECT_EQ(actions::user_text(), "");
  auto loose = actions::propose("doc", "Google Doc · x", "x", ojson::object());
  EXPECT_FALSE(loose.session_id);
  EXPECT_TRUE(actions::pending_for_session(db, "").empty());

  for (int i = 0; i < 198; ++i) actions::propose("doc", "d", "d", ojson::object());
  EXPECT_TRUE(actions::card(first.id));  // 200 held
  // The 201st pushes out the oldest only.
  actions::propose("doc", "d", "d", ojson::object());
  EXPECT_FALSE(actions::card(first.id));
  EXPECT_TRUE(actions::card(loose.id));
}

TEST_F(ActionCards, TheModelIsToldTheTitleAndWhatTheButtonDoes) {
  struct Case {
    const char* kind;
    const char* verb;
  } cases[] = {{"event", "add it to their calendar"},  {"event_move", "move it"},
               {"event_cancel", "cancel it"},          {"email", "send it or save it as a draft"},
               {"doc", "create it"},                   {"sheet", "create it"},
               {"slides", "create it"},                {"deck_update", "update the deck"},
               {"message", "create it"}};
  for (const auto& c : cases) {
    actions::PendingAction card;
    card.kind = c.kind;
    card.title = "T · x";
    EXPECT_EQ(actions::proposed_reply(card),
              std::string("PROPOSED, NOT DONE: a card now shows the user exactly this (T · x) with a button to "
                          "confirm. Nothing has been created or sent. In your answer, say in one short sentence what "
                          "is ready and that they can press the button on the card to ") +
                  c.verb + ". Do not repeat the whole content.")
        << c.kind;
  }
}

TEST_F(ActionCards, GoogleMustBeConnectedWithTheAppGranted) {
  const std::string not_connected =
      "Google isn't connected. Tell the user they can connect it in Settings \u203a Connections \u203a Google apps.";
  EXPECT_EQ(actions::google_ready("drive"), not_connected);
  ASSERT_TRUE(google_auth::save({"acc", "", 0, "openid email drive.readonly", "ann@example.com"}));
  EXPECT_EQ(actions::google_ready("drive"), not_connected);  // no refresh token
  connect_google("openid email gmail.readonly calendar.events");
  EXPECT_EQ(actions::google_ready("drive"),
            "Google drive wasn't allowed when the user connected Google. Tell them to disconnect and connect again "
            "in Settings \u203a Connections, ticking it.");
  EXPECT_EQ(actions::google_ready("gmail"), std::nullopt);
  EXPECT_EQ(actions::google_ready("calendar"), std::nullopt);
}

TEST_F(ActionCards, AChatsStoredCardsComeBackOnceWithTheCopyInMemoryWinning) {
  actions::set_session("chat-1");
  auto held = actions::propose("email", "Held title", "p", ojson::object());
  actions::set_session(std::nullopt);

  actions::PendingAction stale = held;
  stale.title = "Stored title";
  store_action("chat-1", "a", actions::card_json(stale).dump());
  actions::PendingAction running;
  running.id = "stored-running";
  running.session_id = "chat-1";
  running.kind = "email";
  running.state = "running";
  running.unasked = true;
  store_action("chat-1", "b", actions::card_json(running).dump());
  auto twice = actions::card_json(running);
  twice["id"] = "stored-twice";
  std::string repeated = twice.dump();
  repeated.insert(1, R"("state":"done",)");  // a key given twice rejects the record
  store_action("chat-1", "c", repeated);
  // 200 newer cards fill the list; bringing back does not push any out.
  for (int i = 0; i < 199; ++i) actions::propose("doc", "d", "d", ojson::object());

  auto cards = actions::pending_for_session(db, "chat-1");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].id, held.id);
  EXPECT_EQ(cards[0].title, "Held title");
  EXPECT_EQ(cards[1].id, "stored-running");
  EXPECT_EQ(cards[1].state, "proposed");
  EXPECT_FALSE(actions::card("stored-twice"));
  EXPECT_TRUE(actions::card(held.id));
  EXPECT_EQ(actions::pending_for_session(db, "chat-1").size(), 2u);
}

}  // namespace
