// The people view's and forget dialog's commands on a real database: the
// preview and the apply of one forget, refusals that change nothing,
// merging and splitting people, confirming and rejecting facts, the review
// list; and the look page's log line, part question and circled area.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "command_fixture.h"
#include "app/overlay.h"
#include "commands/look.h"
#include "commands/people.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"
#include "platform/image.h"
#include "storage/sql.h"
#include "support/loopback_models.h"
#include "voice/conversation_slot.h"

namespace {

using command_test::json;

class PeopleCommands : public command_test::CommandFixture {
 protected:
  void SetUp() override {
    commands::register_people(reg);
    record("memory-forgot");
    record("tasks-changed");
    exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p1', 'Jo Park', 'person', 1), "
         "('p2', 'Joe Park', 'person', 2)");
    exec("INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES ('p1', 'Slack', 'jo.park'), "
         "('p1', 'WhatsApp', 'Jo'), ('p2', 'Slack', 'joe')");
    exec("INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) VALUES "
         "('p1', 'employer', 'Acme', 'tentative', 1, 1), ('p1', 'relation', 'sister', 'tentative', 1, 1)");
  }
  // Every row of the tables a refused call must not touch.
  std::string snapshot() {
    return one("SELECT (SELECT group_concat(id || display_name) FROM people) || '|' || "
               "(SELECT group_concat(person_id || raw_name) FROM person_aliases) || '|' || "
               "(SELECT group_concat(value || confidence) FROM person_facts) || '|' || "
               "(SELECT COUNT(*) FROM usage_marks)");
  }
};

TEST_F(PeopleCommands, APreviewThenTheForgetShowTheSameGroups) {
  json preview = ok("forget_preview", R"({"kind": "person", "id": "p1"})");
  EXPECT_EQ(preview["applied"], false);
  EXPECT_EQ(preview["title"], "Jo Park");
  EXPECT_EQ(one("SELECT COUNT(*) FROM people WHERE id = 'p1'"), "1");
  EXPECT_TRUE(emitted("memory-forgot").empty());

  vlog::Capture log;
  json applied = ok("forget_apply", R"({"kind": "person", "id": "p1"})");
  EXPECT_EQ(applied["applied"], true);
  for (const char* group : {"removes", "unlinks", "stays"}) EXPECT_EQ(applied[group], preview[group]) << group;
  EXPECT_EQ(one("SELECT COUNT(*) FROM people WHERE id = 'p1'"), "0");
  EXPECT_EQ(emitted("memory-forgot"), std::vector<json>{(json{{"kind", "person"}, {"id", "p1"}, {"title", "Jo Park"}})});
  EXPECT_EQ(emitted("tasks-changed").size(), 1u);
  EXPECT_EQ(db->get_string_setting("profile_generated_at"), "0");
}

TEST_F(PeopleCommands, RefusedForgetsChangeNothing) {
  db->set_string_setting("self_identities", "Joe Park");
  const std::string before = snapshot();
  struct Case {
    const char* command;
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"forget_apply", R"({"kind": "place", "id": "p1"})", "nothing called place can be forgotten"},
      {"forget_preview", R"({"kind": "place", "id": "p1"})", "nothing called place can be forgotten"},
      {"forget_apply", R"({"kind": "person", "id": "nobody"})", "Nimbo does not know that person."},
      {"forget_apply", R"({"kind": "person", "id": "p2"})", "Joe Park is you. Nimbo will not forget you."},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(c.command, c.args), c.message) << c.command << " " << c.args;
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(emitted("memory-forgot").empty());
  EXPECT_TRUE(emitted("tasks-changed").empty());
  EXPECT_TRUE(db->get_string_setting("profile_generated_at") == std::nullopt);

  // forget_person never fails: it logs.
  vlog::Capture log;
  EXPECT_EQ(ok("forget_person", R"({"personId": "p2"})"), json(nullptr));
  EXPECT_NE(log.text().find("[people] forgotten: p2 (user correction)\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[forget] person p2: Joe Park is you. Nimbo will not forget you.\n"), std::string::npos)
      << log.text();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(ok("forget_person", R"({"personId": "p1"})"), json(nullptr));
  EXPECT_EQ(one("SELECT COUNT(*) FROM people WHERE id = 'p1'"), "0");
  EXPECT_EQ(emitted("memory-forgot").size(), 1u);
}

TEST_F(PeopleCommands, MergingAndSplitting) {
  const std::string before = snapshot();
  vlog::Capture log;
  for (const char* args : {R"({"keepId": "p1", "absorbId": "p1"})", R"({"keepId": "p1", "absorbId": "nobody"})"})
    EXPECT_EQ(ok("merge_people", args), false) << args;
  EXPECT_NE(log.text().find("[people] merge p1 into p1: no-op\n"), std::string::npos) << log.text();
  // An alias of another person: nothing moves.
  EXPECT_EQ(ok("split_person_alias", R"({"personId": "p1", "appName": "Slack", "rawName": "joe"})"), json(nullptr));
  EXPECT_NE(log.text().find("[people] split Slack/<3 bytes withheld> off p1: no-op, alias not found\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(snapshot(), before);

  json made = ok("split_person_alias", R"({"personId": "p1", "appName": "WhatsApp", "rawName": "Jo"})");
  ASSERT_TRUE(made.is_string());
  EXPECT_EQ(one("SELECT person_id FROM person_aliases WHERE raw_name = 'Jo'"), made.get<std::string>());

  EXPECT_EQ(ok("merge_people", R"({"keepId": "p1", "absorbId": "p2"})"), true);
  EXPECT_EQ(one("SELECT COUNT(*) FROM people WHERE id = 'p2'"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM people"), "2");
  EXPECT_EQ(one("SELECT person_id FROM person_aliases WHERE raw_name = 'joe'"), "p1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM usage_marks WHERE kind = 'people_merged'"), "1");
}

TEST_F(PeopleCommands, ConfirmingAndRejectingFacts) {
  vlog::Capture log;
  EXPECT_EQ(ok("confirm_person_fact", R"({"personId": "p1", "factType": "employer", "value": "Acme"})"), json(nullptr));
  EXPECT_EQ(ok("confirm_person_relation", R"({"personId": "p1", "relation": "sister"})"), json(nullptr));
  EXPECT_EQ(one("SELECT group_concat(fact_type || '=' || confidence) FROM person_facts"),
            "employer=user_confirmed,relation=user_confirmed");
  EXPECT_EQ(ok("reject_person_fact", R"({"personId": "p1", "factType": "employer", "value": "Acme"})"), json(nullptr));
  EXPECT_EQ(one("SELECT group_concat(fact_type) FROM person_facts"), "relation");
  EXPECT_EQ(one("SELECT value FROM person_fact_rejections"), "Acme");
  const std::string text = log.text();
  for (const char* line : {"[people] fact confirmed for p1: employer=<6 bytes withheld>\n",
                           "[people] relation confirmed for p1: <6 bytes withheld>\n",
                           "[people] fact rejected for p1: employer=<6 bytes withheld>\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // An argument missing or of the wrong kind rejects the call.
  EXPECT_FALSE(call("confirm_person_fact", R"({"personId": "p1", "factType": "employer"})").ok);
  EXPECT_FALSE(call("merge_people", R"({"keepId": 1, "absorbId": "p2"})").ok);
}

TEST_F(PeopleCommands, TheReviewList) {
  exec("INSERT INTO conversations (id, app_name, thread_key, title, is_group, created_at, updated_at, "
       "last_message_at) VALUES ('c1', 'Slack', 'c1', 'Jo Park', 0, 1, 1, 1)");
  exec("INSERT INTO messages (conversation_id, person_id, sender, direction, text, text_hash, ts_utc) VALUES "
       "('c1', 'p1', 'Jo Park', 'incoming', 'hi', 'h1', 1), ('c1', NULL, NULL, 'outgoing', 'hello', 'h2', 2)");
  json people = ok("get_people_for_review");
  ASSERT_TRUE(people.is_array());
  ASSERT_FALSE(people.empty()) << people.dump();
  EXPECT_EQ(people[0]["person_id"], "p1");
  EXPECT_EQ(people[0]["display_name"], "Jo Park");
  EXPECT_TRUE(people[0].contains("possible_duplicates"));
}

// Six hundred characters, not bytes: a cut inside two-byte text falls
// between characters.
TEST(LookLog, KeepsSixHundredCharactersOnOneLine) {
  struct Case {
    std::string text, printed;
  };
  std::string multi, kept;
  for (int i = 0; i < 601; ++i) multi += "é";
  for (int i = 0; i < 600; ++i) kept += "é";
  const Case cases[] = {
      {multi, kept},
      {std::string(700, 'a'), std::string(600, 'a')},
      {std::string(600, 'a'), std::string(600, 'a')},
      {"drawn\nnext", "drawn\\nnext"},
      {"", ""},
  };
  for (const auto& c : cases) {
    vlog::Capture log;
    commands::look_log(c.text);
    const std::string got = log.text();
    ASSERT_TRUE(got.starts_with("[look] layer: ")) << got;
    std::string printed = got.substr(14, got.size() - 15);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(got.back(), '\n');
    EXPECT_EQ(got.find('\n'), got.size() - 1) << got;
  }
}

}  // namespace

namespace {

class LookCommands : public command_test::CommandFixture {
 protected:
  void SetUp() override { commands::register_look(reg); }
};

// A shell that sees no presses of the user's (this one has no windows)
// asks nothing about a part: the asking is a click's, and the page's scene
// can post clicks of its own.
TEST_F(LookCommands, APartQuestionWithoutAPressIsNotAsked) {
  vlog::Capture log;
  EXPECT_EQ(ok("look_ask_part", R"({"part": "rotor", "model": "jet engine"})"), json(nullptr));
  EXPECT_NE(log.text().find("[look] a part was asked about with no press of the user's: not asked\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("rotor"), std::string::npos) << log.text();
  EXPECT_EQ(ok("look_log", R"({"text": "scene drawn"})"), json(nullptr));
  EXPECT_NE(log.text().find("[look] layer: scene drawn\n"), std::string::npos) << log.text();
  EXPECT_FALSE(call("look_log", "{}").ok);
}

// The circle answers with the app under it ("the screen" with no window
// there) and no model is asked; the running conversation is told the app.
// A failed capture gives the page its short reason and tells no one.
TEST_F(LookCommands, ACircledAreaAnswersWithTheAppUnderItOrTheShortReason) {
  testsupport::LoopbackServer server;
  setenv("OPENAI_API_KEY", "sk-look", 1);
  testsupport::point_models_at(server);
  image::Rgb noise{320, 200, std::string(320 * 200 * 3, '\0')};
  for (size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = static_cast<char>((i * 7919) % 251);
  const auto jpeg = image::jpeg_scaled(noise, 1600, 75);
  ASSERT_TRUE(jpeg);
  struct Case {
    const char* args;
    Result<look::Shot> shot;
    std::string answer, refusal;
  };
  const Case cases[] = {
      {R"({"x": 40, "y": 40, "w": 320, "h": 200})", look::Shot{*jpeg, 320, 200}, "the screen", ""},
      {R"({"x": 10, "y": 10, "w": 15, "h": 40})", look::Shot{*jpeg, 15, 40}, "", "too small"},
      {R"({"x": 10, "y": 10, "w": 40, "h": 15.9})", look::Shot{*jpeg, 40, 15}, "", "too small"},
      {R"({"x": 40, "y": 40, "w": 320, "h": 200})", fail("no picture"), "", "the picture could not be taken"},
      {R"({"x": 40, "y": 40, "w": 320, "h": 200})", look::Shot{std::string(999, 'x'), 320, 200}, "",
       "the picture came out empty"},
  };
  auto queue = std::make_shared<agent::TextQueue>();
  agent::register_conversation({std::make_shared<std::atomic<bool>>(true), queue});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    look::state().circled_area.set(std::nullopt);
    look::set_shooter_for_tests([&](double, double, double, double) { return c.shot; });
    if (c.refusal.empty()) {
      EXPECT_EQ(ok("look_circled", c.args), c.answer);
      auto note = queue->try_receive();
      ASSERT_TRUE(note);
      EXPECT_EQ(json::parse(*note)["prompt"],
                "\nRIGHT NOW: the user has just circled an area of their screen in the screen with the hotkey "
                "(Super+Alt) held. Their question now is about that area: call explain_on_screen with it, in their "
                "words, and say only a few words while it works. Do not call whats_in_front for it.");
      EXPECT_TRUE(look::state().circled_area.get());
    } else {
      EXPECT_EQ(rejected("look_circled", c.args), c.refusal);
      EXPECT_FALSE(queue->try_receive()) << "the conversation is told nothing";
      EXPECT_FALSE(look::state().circled_area.get());
    }
  }
  agent::unregister_conversation(queue);
  look::set_shooter_for_tests(nullptr);
  look::set_mode(app);
  look::settle();
  testsupport::restore_models();
  unsetenv("OPENAI_API_KEY");
  EXPECT_EQ(server.requests().size(), 0u) << "no model reads the circle";
}

// The "board at" line marks a board that was not there before: a zero size
// takes the board away, so the next one is told again; two at once from an
// empty board are told once.
TEST_F(LookCommands, TheBoardIsToldWhenItComesNotWhenItMoves) {
  look::set_mode(app);
  auto told = [](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("[look] board at "); at != std::string::npos; at = log.find("[look] board at ", at + 1))
      ++n;
    return n;
  };
  vlog::Capture log;
  for (const char* args : {R"({"x": 10, "y": 20, "w": 300, "h": 200})", R"({"x": 12, "y": 20, "w": 300, "h": 200})",
                           R"({"x": 12, "y": 20, "w": 0, "h": 200})", R"({"x": 14, "y": 22, "w": 310, "h": 210})"})
    EXPECT_EQ(ok("look_card_rect", args), json(nullptr));
  EXPECT_EQ(told(log.text()), 2u) << log.text();
  EXPECT_NE(log.text().find("[look] board at 14,22 310x210 (active false, circling false, watching "), std::string::npos)
      << log.text();
  EXPECT_EQ(look::state().card_rect.get().has, true);

  // Both reports let go at once, many times over.
  for (int round = 0; round < 500; ++round) {
    look::set_mode(app);
    vlog::Capture racing;
    std::atomic<int> ready{0};
    auto report = [&](double x) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      look::card_rect(app, x, 2, 30, 40);
    };
    std::thread a(report, 1.0), b(report, 5.0);
    a.join();
    b.join();
    ASSERT_EQ(told(racing.text()), 1u) << "round " << round << ": " << racing.text();
  }
  look::set_mode(app);
  look::settle();
}

}  // namespace
