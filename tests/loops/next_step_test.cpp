// The next-step decision: its text rules, the strict reading of the reply,
// the checks every candidate must pass and their order, the people of a
// moment and the numbered context, against a real database and a loopback
// model server.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <fmt/format.h>

#include "core/log.h"
#include "loops/next_step.h"
#include "loops_fixture.h"
#include "storage/loops/loops.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using next_step::Cand;
constexpr int64_t kDay = 86'400'000;

TEST(NextStepText, CleanForReader) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"You owe Mira the deck [L1] — she asked twice (see [C2]).", "You owe Mira the deck, she asked twice."},
      {"Pages 3 – 5 and 6–7", "Pages 3, 5 and 6–7"},
      {"one—two", "one, two"},
      {"[Note] stays, [L12345] stays, [x1] goes , ok", "[Note] stays, [L12345] stays, goes, ok"},
      {"Said so ( ) () (see: [D1]) [H3]", "Said so"},
      {"  [L1]  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(next_step::clean_for_reader(c.in), c.out) << c.in;
}

TEST(NextStepText, ClipWordsAndNames) {
  EXPECT_EQ(next_step::clip("  abc  ", 2), "ab…");
  EXPECT_EQ(next_step::clip("  abc  ", 3), "abc");
  EXPECT_EQ(next_step::normalize_id(" [l2] "), "L2");
  struct Case {
    const char* text;
    const char* name;
    bool found;
  } cases[] = {
      {"lunch with ann today", "Ann", false},          // one ASCII word: left to the model
      {"lunch with ann lee today", "Ann Lee", true},   // two words
      {"lunch with ann leeds today", "Ann Lee", false},
      {"call @mira shah", "@Mira Shah", true},
      {"राहुल से बात हुई", "राहुल", true},           // another script
      {"coffee with josé.", "José", true},             // an accented letter
      {"the zoëlla file", "Zoë", false},               // inside a longer word
      {"met zoë3 there", "Zoë", false},
      {"met zoë", "Zoë", true},
      {"ok", "Ö", false},                              // one character
  };
  for (const auto& c : cases) EXPECT_EQ(next_step::named_in(c.text, c.name), c.found) << c.name << " in " << c.text;
  EXPECT_FALSE(next_step::contains_word("anything", ""));
  EXPECT_TRUE(next_step::contains_word("joann and ann", "ann"));
  EXPECT_TRUE(next_step::same_name("MIRA shah", "Mira Shah"));
}

TEST(NextStepReply, ReadingIsStrictAboutTypes) {
  struct Case {
    const char* reply;
    bool readable;
    size_t candidates;
    std::optional<int64_t> pick;
  } cases[] = {
      {R"({})", true, 0, std::nullopt},
      {R"({"pick": null, "moment": "x"})", true, 0, std::nullopt},
      {R"({"candidates": [{"kind": "email", "extra": [1]}], "pick": 0, "other": true})", true, 1, 0},
      {R"({"candidates": [{"trigger": null}], "pick": 0})", false, 0, std::nullopt},
      {R"({"pick": -1})", false, 0, std::nullopt},
      {R"({"pick": 1.5})", false, 0, std::nullopt},
      {R"({"pick": "0"})", false, 0, std::nullopt},
      {R"({"candidates": [{"claims_habit": "true"}]})", false, 0, std::nullopt},
      {R"({"candidates": [{"evidence": ["L1", 2]}]})", false, 0, std::nullopt},
      {R"({"candidates": [{"choices": [{"label": null}]}]})", false, 0, std::nullopt},
      {R"({"candidates": null})", false, 0, std::nullopt},
      {R"([1])", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = next_step::read_reply(nlohmann::json::parse(c.reply));
    ASSERT_EQ(got.has_value(), c.readable) << c.reply;
    if (!got) continue;
    EXPECT_EQ(got->candidates.size(), c.candidates) << c.reply;
    EXPECT_EQ(got->pick, c.pick) << c.reply;
  }
  EXPECT_EQ(*next_step::parse_json_object("Sure:\n```json\n{\"pick\": 0}\n```"), nlohmann::json::parse(R"({"pick":0})"));
  EXPECT_FALSE(next_step::parse_json_object("no object here"));
  EXPECT_FALSE(next_step::parse_json_object("} then {"));
  EXPECT_FALSE(next_step::parse_json_object("{\"a\": }"));
}

TEST(NextStepOffer, ChoicesAndPerson) {
  Cand c;
  c.kind = "agent_work";
  c.why = "Because [L1].";
  c.question = "Start it?";
  c.choices = {{"", std::string("Write the [L1] summary"), std::string("video")},
               {"Skip", std::string(" [L2] "), std::nullopt},
               {std::string(50, 'x'), std::string("Draft the docs"), std::string(" docs ")},
               {"Third", std::string("Never kept"), std::nullopt}};
  c.person = "NuLl";
  auto offer = next_step::make_offer(c, "brief");
  EXPECT_EQ(offer.id.size(), 36u);
  EXPECT_FALSE(offer.person);
  EXPECT_EQ(offer.why, "Because.");
  ASSERT_EQ(offer.choices.size(), 3u);
  EXPECT_EQ(offer.choices[0].label, "Do it");
  EXPECT_EQ(offer.choices[0].ask, "Write the summary");
  EXPECT_EQ(offer.choices[0].agent->kind, "research");
  EXPECT_EQ(offer.choices[1].label, std::string(40, 'x'));
  EXPECT_EQ(offer.choices[1].agent->kind, "docs");
  EXPECT_EQ(offer.choices[2].label, "Not now");
  EXPECT_FALSE(offer.choices[2].ask);
  EXPECT_FALSE(offer.choices[2].agent);

  c.kind = "reminder";
  c.person = " null ";
  c.choices = {{"Go", std::nullopt, std::nullopt}};
  offer = next_step::make_offer(c, "answer");
  EXPECT_EQ(offer.person, " null ");
  ASSERT_EQ(offer.choices.size(), 1u);
  EXPECT_EQ(offer.choices[0].label, "Not now");
  EXPECT_FALSE(next_step::to_offer_choice({"x", std::string("ask"), std::string("code")}, "email")->agent);
}

// A context about Mira: a card, a chat and a mail place, two loops and a
// habit.
next_step::Context mira_context() {
  next_step::Context ctx;
  ctx.people = {"Mira Shah"};
  std::map<char, int> n;
  next_step::add_item(n, ctx, 'P', "Mira Shah", "card");
  next_step::add_item(n, ctx, 'C', "Mira Shah", "where Mira Shah and the reader talk: WhatsApp", true, false);
  next_step::add_item(n, ctx, 'C', "Mira Shah", "where Mira Shah and the reader talk: mail", false, true);
  next_step::add_item(n, ctx, 'L', "Mira Shah", "open loop");
  next_step::add_item(n, ctx, 'L', "Mira Shah", "open loop");
  next_step::add_item(n, ctx, 'H', std::nullopt, "how the reader works: mornings");
  return ctx;
}

Cand good() {
  Cand c;
  c.kind = "reminder";
  c.person = "Mira Shah";
  c.trigger = "L1";
  c.evidence = {"L1", "[c1]"};
  c.likely = " very ";
  c.question = "Remind you?";
  c.choices = {{"Remind me", std::string("Remind me at 5"), std::nullopt}};
  return c;
}

storage::OfferDecision decision(const char* kind, const char* state, int64_t ago, const char* person = "Mira Shah") {
  return {kind, std::string(person), state, std::string("Shall I?"), kNow - ago};
}

TEST(NextStepChecks, EveryReasonInOrder) {
  setenv("VELLORY_LOG_CONTENT", "1", 1);
  const next_step::KindFlags google{true, true, true, false};
  struct Case {
    const char* name;
    std::function<void(Cand&, next_step::Context&, std::vector<storage::OfferDecision>&)> change;
    const char* reason;  // nullptr: kept
    next_step::KindFlags flags = {};
  } cases[] = {
      {"passes", [](auto&, auto&, auto&) {}, nullptr},
      {"capital V", [](Cand& c, auto&, auto&) { c.likely = "Very"; }, "not very likely wanted"},
      {"words after", [](Cand& c, auto&, auto&) { c.likely = "very much"; }, "not very likely wanted"},
      {"done", [](Cand& c, auto&, auto&) { c.already_done = true; }, "already done"},
      {"declined", [](Cand& c, auto&, auto&) { c.declined_before = true; }, "turned down before"},
      {"kind", [](Cand& c, auto&, auto&) { c.kind = "Reminder"; }, "not something Nimbo makes"},
      {"no gmail", [](Cand& c, auto&, auto&) { c.kind = "email"; }, "Nimbo can't do it now"},
      {"no agents", [](Cand& c, auto&, auto&) { c.kind = "agent_work"; }, "Nimbo can't do it now"},
      {"blank question", [](Cand& c, auto&, auto&) { c.question = " "; }, "no question or choice"},
      {"no ask", [](Cand& c, auto&, auto&) { c.choices[0].ask = " "; }, "no question or choice"},
      {"stranger", [](Cand& c, auto&, auto&) { c.person = "Tom Reed"; }, "a person not in the context"},
      {"no trigger", [](Cand& c, auto&, auto&) { c.trigger = ""; }, "its trigger isn't in the context"},
      {"trigger in brackets", [](Cand& c, auto&, auto&) { c.trigger = " [l2] "; }, nullptr},
      {"bad evidence", [](Cand& c, auto&, auto&) { c.evidence.push_back("M1"); }, "cites something that isn't there"},
      {"habit null, not claimed", [](Cand& c, auto&, auto&) { c.habit = "null"; }, nullptr},
      {"habit null, claimed",
       [](Cand& c, auto&, auto&) {
         c.habit = "null";
         c.claims_habit = true;
       },
       "claims a habit without one"},
      {"habit H9", [](Cand& c, auto&, auto&) { c.habit = "H9"; }, "cites a habit that isn't there"},
      {"habit L1", [](Cand& c, auto&, auto&) { c.habit = "L1"; }, "cites a habit that isn't there"},
      {"habit H1", [](Cand& c, auto&, auto&) { c.habit = "[h1]"; }, nullptr},
      {"chat, no channel", [](Cand& c, auto&, auto&) { c.kind = "chat_message"; }, "no place to send it"},
      {"chat, unknown channel",
       [](Cand& c, auto&, auto&) {
         c.kind = "chat_message";
         c.channel = "C9";
       },
       "no place to send it"},
      {"email through a chat",
       [](Cand& c, auto&, auto&) {
         c.kind = "email";
         c.channel = "C1";
       },
       "not a place the two talk", google},
      {"chat through another's place",
       [](Cand& c, next_step::Context& x, auto&) {
         c.kind = "chat_message";
         c.channel = "C1";
         x.items[1].person = "Tom Reed";
       },
       "not a place the two talk"},
      {"reminder names nothing", [](Cand& c, auto&, auto&) { c.channel = "Z1"; }, nullptr},
      {"drafted",
       [](Cand& c, next_step::Context& x, auto&) {
         c.kind = "chat_message";
         c.channel = "C1";
         x.ready.push_back({"mira shah", "nudge", "ready", kNow - 2 * kDay});
       },
       "Nimbo already drafted it"},
      {"drafted long ago",
       [](Cand& c, next_step::Context& x, auto&) {
         c.kind = "chat_message";
         c.channel = "C1";
         x.ready.push_back({"Mira Shah", "nudge", "ready", kNow - 4 * kDay});
       },
       nullptr},
      {"email turned down 10 days ago",
       [](Cand& c, auto&, auto& d) {
         c.kind = "email";
         c.channel = "C2";
         d.push_back(decision("email", "dismissed", 10 * kDay));
       },
       "turned down for them lately", google},
      {"email turned down 15 days ago",
       [](Cand& c, auto&, auto& d) {
         c.kind = "email";
         c.channel = "C2";
         d.push_back(decision("email", "dismissed", 15 * kDay));
       },
       nullptr, google},
      {"three docs turned down",
       [](Cand& c, auto&, auto& d) {
         c.kind = "doc";
         for (int i = 0; i < 3; ++i) d.push_back(decision("doc", "dismissed", 20 * kDay, "Tom Reed"));
       },
       "a kind the reader keeps turning down", google},
      {"three docs turned down, one taken",
       [](Cand& c, auto&, auto& d) {
         c.kind = "doc";
         for (int i = 0; i < 3; ++i) d.push_back(decision("doc", "dismissed", 20 * kDay, "Tom Reed"));
         d.push_back(decision("doc", "taken", 59 * kDay, "Tom Reed"));
       },
       nullptr, google},
      {"spaced null person is no person",
       [](Cand& c, auto&, auto& d) {
         c.person = " null ";
         d.push_back(decision("reminder", "dismissed", kDay));
       },
       nullptr},
  };
  for (const auto& c : cases) {
    Cand cand = good();
    auto ctx = mira_context();
    std::vector<storage::OfferDecision> decisions;
    c.change(cand, ctx, decisions);
    vlog::Capture log;
    auto kept = next_step::kept({"m", {cand}, 0}, ctx, decisions, c.flags, kNow);
    if (!c.reason) {
      EXPECT_EQ(kept.size(), 1u) << c.name << ": " << log.text();
      continue;
    }
    EXPECT_TRUE(kept.empty()) << c.name;
    EXPECT_EQ(log.text(), fmt::format("[next-step] dropped {} for {}: {}\n", cand.kind,
                                      cand.person ? *cand.person : "-", c.reason))
        << c.name;
  }
  unsetenv("VELLORY_LOG_CONTENT");
}

TEST(NextStepChecks, SurvivorsByTakeRateThenPick) {
  Cand email = good(), calendar = good();
  email.kind = "email";
  calendar.kind = "calendar";
  std::vector<storage::OfferDecision> d{decision("email", "taken", kDay)};
  for (int i = 0; i < 4; ++i) d.push_back(decision("email", "dismissed", kDay));
  EXPECT_DOUBLE_EQ(next_step::take_rate("email", d), 2.0 / 7);
  EXPECT_DOUBLE_EQ(next_step::take_rate("calendar", d), 0.5);
  std::vector<std::pair<size_t, Cand>> pairs{{0, email}, {1, calendar}};
  next_step::survivors(pairs, 0, d);
  EXPECT_EQ(pairs.front().first, 1u);

  std::vector<std::pair<size_t, Cand>> even{{0, good()}, {1, good()}, {2, good()}};
  next_step::survivors(even, 1, {});
  EXPECT_EQ(even[0].first, 1u);
  EXPECT_EQ(even[1].first, 0u);
  next_step::survivors(even, 7, {});
  EXPECT_EQ(even[0].first, 0u);
}

class NextStepDbTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    sign_in_with_key();
  }
  void next_step_reply(const std::string& content) {
    server.enqueue_for("next_step", testsupport::Reply::json(200, chat_reply(content)));
  }
  std::vector<std::string> item_lines(const next_step::Context& ctx) {
    std::vector<std::string> out;
    for (const auto& i : ctx.items) out.push_back(i.id + " " + i.text);
    return out;
  }
  std::string body_of(const std::string& purpose) {
    for (const auto& r : server.requests())
      if (r.header("x-nimbo-purpose") == purpose) return nlohmann::json::parse(r.body)["messages"][1]["content"];
    return "";
  }
};

TEST_F(NextStepDbTest, LoopsAreNumberedAcrossPeople) {
  add("m1", "Send Mira the deck", "contact = 'Mira Shah'", kNow - 3 * kDay);
  add("m2", "Mira sends the pricing", "kind = 'followup', deadline_ts = " + std::to_string(kNow + kDay) +
                                          ", deadline_label = 'Friday'");
  add("t1", "Book the room for Tom", "", kNow - kDay);
  add("t2", "Call Tom about the lease", "contact = 'Tom Reed'", kNow - 2 * kDay);
  add("old", "Mira got the contract", "status = 'done', contact = 'Mira Shah', completed_at = " +
                                          std::to_string(kNow - 8 * kDay));
  add("new", "Mira got the invoice", "status = 'done', contact = 'Mira Shah', completed_at = " +
                                         std::to_string(kNow - 6 * kDay));
  next_step::Moment m{"k", "what happened", "", {}, "answer"};
  auto ctx = next_step::gather_context(s, m, {"Mira Shah", "Tom Reed"}, kNow);
  EXPECT_EQ(item_lines(ctx),
            (std::vector<std::string>{
                "L1 open loop, Mira Shah owes the reader: Mira sends the pricing (since Tue 14 Nov, due Friday)",
                "L2 open loop, the reader owes Mira Shah: Send Mira the deck (since Sat 11 Nov)",
                "L3 DONE Wed 8 Nov: Mira got the invoice",
                "L4 open loop, the reader owes Tom Reed: Book the room for Tom (since Mon 13 Nov)",
                "L5 open loop, the reader owes Tom Reed: Call Tom about the lease (since Sun 12 Nov)",
            }));
  EXPECT_TRUE(next_step::gather_context(s, m, {}, kNow).items.empty());
}

TEST_F(NextStepDbTest, AnAnswerTagsPeopleThenOffersTheSurvivor) {
  exec(fmt::format("INSERT INTO people (id, display_name, created_at) VALUES ('p1', 'Mira Shah', {0}), "
                   "('p2', 'Tom', {0})",
                   kNow));
  exec("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at, is_group) "
       "VALUES ('c1', 'WhatsApp', 'c1', 'Mira Shah', 0, 0, 0, 0), ('c2', 'WhatsApp', 'c2', 'Tom', 0, 0, 0, 0)");
  exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, person_id) "
                   "VALUES ('c1', 'Mira Shah', 'incoming', 'hi', 'h1', {0}, 'p1'), "
                   "('c2', 'Tom', 'incoming', 'yo', 'h2', {1}, 'p2')",
                   kNow - 1000, kNow - 500));
  add("m1", "Send Mira the deck", "contact = 'Mira Shah'");
  server.enqueue_for("next_step_people",
                     testsupport::Reply::json(200, chat_reply(R"({"people": ["TOM", "Mira", 3, "Nobody"]})")));
  next_step_reply(R"(Here: {"moment": "answered about the deck", "candidates": [
      {"kind": "email", "person": "Mira Shah", "trigger": "L1", "likely": "very", "question": "Mail her?",
       "choices": [{"label": "Mail", "ask": "Mail Mira"}]},
      {"kind": "reminder", "person": "Mira Shah", "trigger": "[l1]", "evidence": ["L1"], "likely": "very",
       "why": "You owe Mira the deck [L1] — she asked.", "question": "Remind you to send the deck?",
       "choices": [{"label": "Remind me", "ask": "Remind me at 5 to send Mira the deck"}]}], "pick": 0} Thanks)");
  setenv("VELLORY_LOG_CONTENT", "1", 1);
  vlog::Capture log;
  auto offer = next_step::decide(s, {"chat:3", "You still owe Mira Shah the deck from Tuesday.", "What do I owe?",
                                     {}, "answer"});
  unsetenv("VELLORY_LOG_CONTENT");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->kind, "reminder");
  EXPECT_EQ(offer->person, "Mira Shah");
  EXPECT_EQ(offer->moment, "answer");
  EXPECT_EQ(offer->why, "You owe Mira the deck, she asked.");
  ASSERT_EQ(offer->choices.size(), 2u);
  EXPECT_EQ(offer->choices[1].label, "Not now");
  // Each of the two has a chat with the user: C1 for Mira, then her loop,
  // then C2 for Tom.
  EXPECT_EQ(log.text(),
            "[next-step] answer chat:3: answered about the deck (2 people, 3 items, 2 candidates, pick Some(0))\n"
            "[next-step] dropped email for Mira Shah: Nimbo can't do it now\n"
            "[next-step] offering reminder for Mira Shah: Remind you to send the deck?\n");
  // Tom was talked to last, so he leads the tagging list; the model's
  // "TOM" names him, "Mira" alone names nobody.
  EXPECT_EQ(body_of("next_step_people"),
            "THE PEOPLE:\nTom\nMira Shah\n\nTHE TEXT:\nWhat do I owe?\nYou still owe Mira Shah the deck from Tuesday.");
  const std::string body = body_of("next_step");
  EXPECT_TRUE(body.starts_with(
      "THE READER: (name unknown)\nNOW: Tue 14 Nov, 10:13 PM\nTHE MOMENT: You just answered the reader in Ask "
      "Nimbo (THE QUESTION, then WHAT HAPPENED is your answer).\nTHE QUESTION: What do I owe?\nWHAT HAPPENED:\n"
      "You still owe Mira Shah the deck from Tuesday.\n\nKINDS NIMBO CAN DO NOW: chat_message (a message drafted "
      "for a chat app, copied for the reader to paste), reminder, call_prep (the prep for a call), research "
      "(looking something up)\n\nWHAT YOU KNOW (cite by id):\n[C1] where Mira Shah and the reader talk: "))
      << body;
  EXPECT_NE(body.find("\n[L1] open loop, the reader owes Mira Shah: Send Mira the deck (since Tue 14 Nov)\n[C2] "
                      "where Tom and the reader talk: "),
            std::string::npos)
      << body;
}

TEST_F(NextStepDbTest, MalformedRepliesOfferNothing) {
  add("m1", "Send Rezi the deck", "contact = 'Rezi'");
  const std::string good_cand =
      R"({"kind": "reminder", "person": "Rezi", "trigger": "L1", "likely": "very", "question": "Remind?",
          "choices": [{"label": "Yes", "ask": "Remind me"}]})";
  struct Case {
    const char* name;
    testsupport::Reply reply;
    const char* log;  // the decision's first line after the key
  } cases[] = {
      {"not JSON", testsupport::Reply::json(200, chat_reply("I would not offer anything.")),
       ":  (1 people, 1 items, 0 candidates, pick None)"},
      {"trigger null",
       testsupport::Reply::json(200, chat_reply(R"({"candidates": [{"trigger": null}], "pick": 0})")),
       ":  (1 people, 1 items, 0 candidates, pick None)"},
      {"negative pick", testsupport::Reply::json(200, chat_reply(R"({"candidates": [)" + good_cand + R"(], "pick": -1})")),
       ":  (1 people, 1 items, 0 candidates, pick None)"},
      {"pick null", testsupport::Reply::json(200, chat_reply(R"({"candidates": [)" + good_cand + R"(], "pick": null})")),
       ":  (1 people, 1 items, 1 candidates, pick None)"},
      {"content null",
       testsupport::Reply::json(200, R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":null}}]})"),
       nullptr},
      {"HTTP 500", testsupport::Reply::json(500, R"({"error":{"message":"down"}})"), nullptr},
  };
  setenv("VELLORY_LOG_CONTENT", "1", 1);
  for (auto& c : cases) {
    server.enqueue_for("next_step", c.reply);
    vlog::Capture log;
    EXPECT_FALSE(next_step::decide(s, {"m1", "It went fine, she liked the plan a lot.", "", {"Rezi"}, "checkin"}))
        << c.name;
    if (c.log)
      EXPECT_EQ(log.text(), std::string("[next-step] checkin m1") + c.log + "\n") << c.name;
    else
      EXPECT_EQ(log.text().find("offering"), std::string::npos) << c.name << ": " << log.text();
  }
  unsetenv("VELLORY_LOG_CONTENT");
  EXPECT_TRUE(server.unscripted_purposes().empty());

  next_step_reply("```json\n{\"candidates\": [" + good_cand + "], \"pick\": 0}\n```");
  EXPECT_TRUE(next_step::decide(s, {"m1", "It went fine, she liked the plan a lot.", "", {"Rezi"}, "checkin"}));
  // Nineteen characters after trimming: no call at all.
  const size_t calls = server.request_count();
  EXPECT_FALSE(next_step::decide(s, {"m1", "  nineteen characters  ", "", {"Rezi"}, "checkin"}));
  EXPECT_EQ(server.request_count(), calls);
}

TEST(NextStepKinds, DescriptionsInTheFixedOrder) {
  const std::set<std::string> allowed = {"research", "email", "unknown"};
  auto got = next_step::action_kinds_text([&](std::string_view k) { return allowed.contains(std::string(k)); });
  EXPECT_EQ(got, (std::vector<std::string>{"email (a Gmail draft)", "research (looking something up)"}));
  EXPECT_EQ(next_step::action_kind_description("fax"), "research (looking something up)");
  EXPECT_TRUE(next_step::action_kinds_text([](std::string_view) { return false; }).empty());
}

}  // namespace
