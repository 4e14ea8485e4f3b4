// Help cards, written pieces and the user's own writing pool, on a real
// store with a loopback model server.
#include "agents/task_help.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "memory/vector_store.h"
#include "storage/conversations/conversations.h"
#include "tests/loops/loops_fixture.h"

namespace {

using json = nlohmann::json;
using task_help::Suggestion;
using task_help::TaskHelp;
using testsupport::Reply;

std::vector<std::string> texts(const std::vector<Suggestion>& items) {
  std::vector<std::string> out;
  for (const auto& s : items) out.push_back(s.text);
  return out;
}

class TaskHelpTest : public loops_test::LoopsAppTest {
 protected:
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());
  std::vector<std::string> searched;

  void SetUp() override {
    LoopsAppTest::SetUp();
    sign_in_with_key();
    task_help::set_search([this](const storage::Storage&, const vector_store::VectorStore&, std::string_view query,
                                 int64_t) {
      searched.emplace_back(query);
      std::vector<storage::Event> hits;
      for (int i = 0; i < 6; ++i) {
        storage::Event e;
        e.content = i == 0 ? std::string(1000, 'r') : "hit " + std::to_string(i);
        hits.push_back(e);
      }
      return hits;
    });
  }
  void TearDown() override {
    task_help::set_search(nullptr);
    task_help::set_voice_hooks({});
    LoopsAppTest::TearDown();
  }
  void answer(const std::string& reply, const std::string& purpose = "task_help") {
    server.enqueue_for(purpose, Reply::json(200, testsupport::chat_reply(reply)));
  }
  json last_request() { return json::parse(server.requests().back().body); }
  std::string last_user() { return last_request()["messages"][1]["content"]; }
};

TEST_F(TaskHelpTest, RunTogetherListsAreSplitBack) {
  struct Case {
    const char* answer;
    bool reply_mode;
    std::string kind, intro;
    std::vector<std::string> items;
  } cases[] = {
      {R"({"steps":[{"title":"Plan: 1. Write the brief 2. Build it 3. Ship","body":"","why":"w"}]})", false, "steps",
       "Plan", {"Write the brief", "Build it", "Ship"}},
      // "1." then "3.": one marker kept, nothing split.
      {R"({"points":[{"title":"1. Write it 3. Ship it"}]})", false, "points", "", {"Write it 3. Ship it"}},
      // A body keeps the item whole; marks are cleaned off points.
      {R"({"intro":"Start","points":[{"title":"- **1) Draft** ","body":"b"},"• · two"]})", false, "points", "Start",
       {"Draft", "two"}},
      {R"({"intro":"Start","points":[{"text":"Lead — 1. a 2) b"}]})", false, "steps", "Start Lead", {"a", "b"}},
      // Drafts in reply mode are messages, never cleaned or split.
      {R"({"drafts":[{"text":"- 1. Sure 2. Later"},{"text":"  "}]})", true, "messages", "", {"- 1. Sure 2. Later"}},
      {R"({"drafts":[{"text":"- ok"}]})", false, "points", "", {"ok"}},
      // An empty list falls back on the headline.
      {R"({"headline":"Do this: 1. Open it 2. Fix the flaky test. It fails on CI","steps":[]})", false, "steps", "",
       {"Open it", "Fix the flaky test."}},
      {R"(["not", "an object"])", false, "points", "", {}},
  };
  for (const auto& c : cases) {
    auto card = task_help::read_card(c.answer, "t1", "Help me start", c.reply_mode);
    ASSERT_TRUE(card) << c.answer;
    EXPECT_EQ(card->list_kind, c.kind) << c.answer;
    EXPECT_EQ(card->intro, c.intro) << c.answer;
    EXPECT_EQ(texts(card->drafts), c.items) << c.answer;
  }
  auto headline = task_help::read_card(R"({"headline":"Do this: 1. Open it 2. Fix the flaky test. It fails on CI"})",
                                       "", "Help me start", false);
  EXPECT_EQ(headline->headline, "Do this");
  EXPECT_EQ(headline->drafts[1].body, "It fails on CI");
  auto split = task_help::read_card(R"({"steps":[{"title":"Plan: 1. Write the brief 2. Build it","why":"w"}]})", "",
                                    "Help me start", false);
  EXPECT_EQ(split->drafts[0].why, "w");
  EXPECT_FALSE(task_help::read_card("{broken", "", "Help me start", false));
}

TEST_F(TaskHelpTest, PartsAndItemsAreTidied) {
  EXPECT_EQ(task_help::title_and_body(" Write the brief. Then share it "),
            (std::pair<std::string, std::string>{"Write the brief.", "Then share it"}));
  EXPECT_EQ(task_help::title_and_body("Short one. Then more"),
            (std::pair<std::string, std::string>{"Short one. Then more", ""}));
  EXPECT_EQ(task_help::title_and_body("Long enough sentence. "),
            (std::pair<std::string, std::string>{"Long enough sentence.", ""}));
  EXPECT_EQ(task_help::clean_item(" * - 2. **Bold step** "), "Bold step");
  EXPECT_EQ(task_help::clean_item("123. keep"), "123. keep");
  EXPECT_EQ(task_help::clean_item("12) ** x **"), "x");
  EXPECT_FALSE(task_help::split_numbered("1.5 and 2.5"));
  EXPECT_FALSE(task_help::split_numbered("a1. x 2. y"));
  auto s = task_help::split_numbered("Steps:\n1) a\n2) \n3) c");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lead_in, "Steps");
  EXPECT_EQ(s->items, (std::vector<std::string>{"a", "c"}));
}

TEST_F(TaskHelpTest, NotesOfAStepsCardAndAReplyCard) {
  TaskHelp steps{"t1", "Help me start", "ways to start", " Ship it ", "Two moves", "steps",
                 {{"Due Friday", "", "Ana's message"}},
                 {{"Write the brief", "One page.", "cheap"}, {"Build it", "", ""}},
                 std::nullopt};
  EXPECT_EQ(task_help::note_body(" Launch ", steps),
            "Launch\n\n**Ship it**\n\nTwo moves\n\n## Ways to start\n1. **Write the brief**: One page.\n*cheap*\n"
            "2. **Build it**\n\n## What Nimbo already knows\n- Due Friday\n*Ana's message*\n\nSaved from Quillet.");
  TaskHelp reply{"t2", "Draft a reply", "messages you could send", "", "", "messages", {},
                 {{"Sure, Friday works", "", "short"}, {"Can we do Monday?", "", ""}}, std::nullopt};
  EXPECT_EQ(task_help::note_body("Reply to Ana", reply),
            "Reply to Ana\n\n## Messages you could send\nSure, Friday works\n*short*\n\nCan we do Monday?\n\n\n"
            "Saved from Quillet.");
  TaskHelp points = steps;
  points.list_kind = "points";
  points.knows.clear();
  points.drafts_label = "ñame";
  EXPECT_NE(task_help::note_body("x", points).find("## Ñame\n- **Write the brief**: One page."), std::string::npos);
}

TEST_F(TaskHelpTest, KindsChooseTheActionAndReplyCardsSkipTheSearch) {
  struct Case {
    std::string extra;
    std::string action, label;
    bool searched;
  } cases[] = {
      {"", "Help me start", "ways to start", true},
      {"also_needs_reply = 1", "Draft a reply", "messages you could send", false},
      {"kind = 'reply'", "Draft a reply", "messages you could send", false},
      {"kind = 'followup'", "Draft a nudge", "nudges you could send", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(n++);
    add(id, "Send the deck", c.extra, loops_test::kNow, "Slack", "NULL", "can you send the deck");
    searched.clear();
    answer(R"({"headline":"h","drafts":[{"text":"Here it is"}],"steps":[]})");
    auto card = task_help::help_for_task(s, vectors, id, "");
    ASSERT_TRUE(card) << card.error();
    EXPECT_EQ(card->task_id, id);
    EXPECT_EQ(card->action, c.action) << c.extra;
    EXPECT_EQ(card->drafts_label, c.label) << c.extra;
    EXPECT_EQ(!searched.empty(), c.searched) << c.extra;
    const std::string user = last_user();
    EXPECT_EQ(user.find("RELATED MATERIAL") != std::string::npos, c.searched) << c.extra;
    EXPECT_EQ(server.requests().back().header("x-nimbo-purpose"), "task_help");
  }
  // The engineering card's message: the loop, what was said, and the first
  // five hits cut to 900 characters.
  EXPECT_EQ(searched.size(), 0u);
  add("e1", "Fix the login form", "deadline_label = 'Friday'", loops_test::kNow, "Slack", "NULL", " it breaks ");
  answer(R"({"steps":[{"title":"Reproduce it"}]})");
  ASSERT_TRUE(task_help::help_for_task(s, vectors, "e1", " use the staging box "));
  EXPECT_EQ(searched, std::vector<std::string>{"Fix the login form  it breaks "});
  std::string related = "\nRELATED MATERIAL FROM THEIR OWN HISTORY:\n---\n" + std::string(900, 'r') + "\n";
  for (int i = 1; i < 5; ++i) related += "---\nhit " + std::to_string(i) + "\n";
  EXPECT_TRUE(last_user().starts_with(
      "WHAT THEY JUST ASKED FOR, IN THEIR WORDS (follow every detail of it; the loop below is only the background): "
      "use the staging box\n\nTHE OPEN LOOP: Fix the login form\nWHAT WAS ACTUALLY SAID: \"it breaks\"\n"
      "DEADLINE MENTIONED: Friday\n" + related))
      << last_user();
  const std::string system = last_request()["messages"][0]["content"];
  EXPECT_TRUE(system.starts_with("You are helping a working engineer start something they wrote down"));
  EXPECT_TRUE(system.ends_with("\n\nNever write an em dash or an en dash in anything you produce: use a comma, a "
                               "colon or a full stop instead. Words you copy from the text as a quote keep their "
                               "exact characters."));
}

TEST_F(TaskHelpTest, TheConversationKeepsItsLastFourteenAndShortContactsAreNotLookedUp) {
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('p1', 'Ana', 'person', 1), "
       "('p2', 'A', 'person', 1)");
  exec("INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) VALUES "
       "('p1', 'role', 'designer', 'user_confirmed', 1, 1), ('p2', 'role', 'pilot', 'user_confirmed', 1, 1)");
  auto thread = storage::upsert_conversation(s, "Slack", "slack:ana", "Ana", std::nullopt, loops_test::kNow);
  ASSERT_TRUE(thread);
  for (int i = 0; i < 15; ++i) {
    storage::NewMessage m;
    m.direction = i % 2 ? "outgoing" : "incoming";
    if (i == 2) m.sender = "Ana";
    if (i == 4) m.reply_to_text = "  " + std::string(200, 'q') + " ";
    m.text = i == 3 ? std::string(500, 'x') : "message " + std::to_string(i);
    m.ts_utc = loops_test::kNow - 100'000 + i * 1000;
    ASSERT_TRUE(storage::insert_message_full(s, *thread, m));
  }
  add("r1", "Answer Ana", "kind = 'reply', contact = 'Ana'", loops_test::kNow, "Slack", "Ana");
  add("r2", "Answer A", "kind = 'reply', contact = ' A '", loops_test::kNow, "Slack", "Ana");
  answer(R"({"drafts":[]})");
  ASSERT_TRUE(task_help::help_for_task(s, vectors, "r1", ""));
  const std::string user = last_user();
  EXPECT_NE(user.find("WITH: Ana\n"), std::string::npos);
  EXPECT_NE(user.find("\nWHAT NIMBO KNOWS ABOUT THIS PERSON: "), std::string::npos) << user;
  const std::string convo = user.substr(user.find("\nRECENT CONVERSATION (oldest first):\n"));
  EXPECT_EQ(convo.find("message 0\n"), std::string::npos);
  EXPECT_NE(convo.find("[Ana] message 2\n"), std::string::npos) << convo;
  EXPECT_NE(convo.find("[You] " + std::string(400, 'x') + "\n"), std::string::npos);
  EXPECT_NE(convo.find("[Them] (replying to: \"" + std::string(160, 'q') + "\") message 4\n"), std::string::npos);
  EXPECT_TRUE(convo.ends_with("[Them] message 14\n")) << convo;
  size_t lines = 0;
  for (char c : convo) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 1u + 14u);
  answer(R"({"drafts":[]})");
  ASSERT_TRUE(task_help::help_for_task(s, vectors, "r2", ""));
  EXPECT_EQ(last_user().find("WHAT NIMBO KNOWS ABOUT THIS PERSON"), std::string::npos);
  EXPECT_NE(last_user().find("WITH:  A \n"), std::string::npos);
}

TEST_F(TaskHelpTest, ReplyDraftsAreRankedOfferedAndMeasured) {
  add("r1", "Answer Ana", "kind = 'reply'", loops_test::kNow, "Slack", "Ana");
  std::vector<std::string> offered;
  std::vector<std::optional<int>> measured;
  task_help::VoiceHooks hooks;
  hooks.style_block = [](const storage::Storage&, const task_help::VoiceContext& c) {
    return "HOW THEY WRITE in " + c.app + " to " + c.thread;
  };
  hooks.rank = [](const storage::Storage&, const task_help::VoiceContext&, const std::vector<std::string>& t) {
    return std::vector<task_help::RankedText>{{t[2], 90}, {"not a draft", 80}, {t[0], std::nullopt}};
  };
  hooks.offer_takes = [&](const storage::Storage&, std::string_view purpose, const task_help::VoiceContext&,
                          const std::vector<task_help::RankedText>& takes) {
    offered.emplace_back(purpose);
    offered.push_back(takes.front().text);
  };
  hooks.rules_block = [&](const storage::Storage&, const task_help::VoiceContext&,
                          const std::vector<std::optional<int>>& m) {
    measured = m;
    storage::VoiceMatch v;
    v.where = "your Slack messages";
    return std::optional(v);
  };
  task_help::set_voice_hooks(hooks);
  answer(R"({"drafts":[{"text":"one"},{"text":"two"},{"text":"three"}]})");
  auto card = task_help::help_for_task(s, vectors, "r1", "");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(texts(card->drafts), (std::vector<std::string>{"three", "one", "two"}));
  EXPECT_EQ(offered, (std::vector<std::string>{"reply_card", "three"}));
  EXPECT_EQ(measured, (std::vector<std::optional<int>>{90, std::nullopt, std::nullopt}));
  ASSERT_TRUE(card->voice);
  EXPECT_EQ(card->voice->where, "your Slack messages");
  EXPECT_TRUE(last_user().ends_with("\nHOW THEY WRITE in Slack to Ana")) << last_user();
  // The card in the page's key order, its voice last.
  const auto shown = task_help::to_json(*card);
  std::vector<std::string> keys;
  for (const auto& [k, v] : shown.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"task_id", "action", "drafts_label", "headline", "intro", "list_kind",
                                            "knows", "drafts", "voice"}));
  EXPECT_EQ(shown["drafts"][0].dump(), R"({"text":"three","body":"","why":""})");
}

TEST_F(TaskHelpTest, FailuresOfACard) {
  EXPECT_EQ(task_help::help_for_task(s, vectors, "nope", "").error(), "task not found");
  EXPECT_EQ(task_help::help_for_request(s, vectors, "  ").error(), "nothing was asked");
  add("t1", "Ship it");
  answer("Sorry,\tI \"can't\"");
  EXPECT_EQ(task_help::help_for_task(s, vectors, "t1", "").error(),
            "could not read the model's answer: \"Sorry,\\tI \\\"can't\\\"\"");
  unsetenv("OPENAI_API_KEY");
  EXPECT_EQ(task_help::help_for_task(s, vectors, "t1", "").error().find("could not read"), std::string::npos);
}

TEST_F(TaskHelpTest, ARequestForAMessageGetsDrafts) {
  answer(R"({"headline":"h","drafts":[{"text":"Hi Sam, Friday?","why":"short"}]})");
  auto card = task_help::help_for_request(s, vectors, "  Draft a message to Sam about Friday ");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->task_id, "");
  EXPECT_EQ(card->action, "Help me");
  EXPECT_EQ(card->list_kind, "messages");
  EXPECT_EQ(card->drafts_label, "drafts you could send");
  EXPECT_TRUE(last_user().starts_with("THE REQUEST, IN THEIR WORDS: Draft a message to Sam about Friday\n\n"
                                      "RELATED MATERIAL FROM THEIR OWN HISTORY:\n"));
  answer(R"({"drafts":[{"text":"- plan it"}]})");
  auto plan = task_help::help_for_request(s, vectors, "how do I start the migration");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->list_kind, "points");
  EXPECT_EQ(plan->drafts_label, "ways to do it");
  EXPECT_EQ(texts(plan->drafts), std::vector<std::string>{"plan it"});
}

TEST_F(TaskHelpTest, PieceAnswersAreReadWithDefaults) {
  struct Case {
    const char* answer;
    std::string error, title, kind;
  } cases[] = {
      {"Here you go:\n```json\n{\"title\":\" Launch \",\"kind\":\" Post \",\"text\":\"We ship.\"}\n```", "", "Launch",
       "post"},
      {R"({"text":"Body"})", "", "Draft", "other"},
      {R"({"kind":" None ","text":""})", "not a writing request", "", ""},
      {R"({"kind":"NONE"})", "not a writing request", "", ""},
      {R"({"kind":"nonesuch","text":"x"})", "", "Draft", "nonesuch"},
      {R"({"kind":"post","text":"   "})", "could not read the model's answer: \"{\\\"kind\\\":\\\"post\\\",\\\"text\\\":\\\"   \\\"}\"", "", ""},
      {"no braces", "could not read the model's answer: \"no braces\"", "", ""},
  };
  for (const auto& c : cases) {
    auto p = task_help::read_piece(c.answer);
    if (!c.error.empty()) {
      EXPECT_EQ(p ? "" : p.error(), c.error) << c.answer;
      continue;
    }
    ASSERT_TRUE(p) << c.answer << p.error();
    EXPECT_EQ(p->title, c.title);
    EXPECT_EQ(p->kind, c.kind);
  }
  struct Where {
    std::string goes_to, to, app, thread;
  } where[] = {
      {"LinkedIn", "", "LinkedIn", ""}, {"email", " sam@example.com", "Gmail", "sam@example.com"},
      {"x", "", "X", ""},               {"", "", "Notepad", ""},
      {"slack", "", "Notepad", ""},
  };
  for (const auto& w : where) {
    const auto c = task_help::destination({"t", "post", w.goes_to, w.to, "x"});
    EXPECT_EQ(c.app, w.app) << w.goes_to;
    EXPECT_EQ(c.thread, w.thread) << w.goes_to;
    EXPECT_TRUE(c.long_form);
  }
}

TEST_F(TaskHelpTest, APieceGathersTheConversationAndGoesToItsPlace) {
  EXPECT_EQ(task_help::write_piece(s, vectors, " ", {}, std::nullopt).error(), "nothing was asked");
  storage::Task loop;
  loop.description = "Launch the beta";
  answer(R"({"title":"Beta note","kind":"email","goes_to":"email","to":"Sam","text":"Hi Sam"})", "voice_write");
  std::optional<task_help::VoiceContext> measured_for;
  task_help::VoiceHooks hooks;
  hooks.general_style_note = [&](const storage::Storage&, std::string_view title, std::string_view text,
                                 std::string_view kind, const task_help::VoiceContext& c) {
    measured_for = c;
    return task_help::Piece{std::string(title), std::string(text), task_help::VoiceFit{true, 64}, std::string(kind),
                            c.app};
  };
  task_help::set_voice_hooks(hooks);
  auto piece = task_help::write_piece(s, vectors, " write the beta email ", {" first ", "", "second"}, loop);
  ASSERT_TRUE(piece) << piece.error();
  EXPECT_EQ(piece->title, "Beta note");
  EXPECT_EQ(piece->kind, "email");
  EXPECT_EQ(piece->voice->percent, 64);
  ASSERT_TRUE(measured_for);
  EXPECT_EQ(measured_for->app, "Gmail");
  EXPECT_EQ(measured_for->thread, "Sam");
  EXPECT_EQ(searched.back(), "write the beta email Launch the beta");
  EXPECT_TRUE(last_user().starts_with(
      "THE REQUEST: write the beta email\n\nWHAT THEY SAID IN THIS CONVERSATION, IN THEIR WORDS (oldest first; every "
      "detail counts):\n- first\n- second\n\nTHE OPEN LOOP IT BELONGS TO: Launch the beta\n\nRELATED MATERIAL"))
      << last_user();
  // Without the writing voice the piece is left unmeasured.
  task_help::set_voice_hooks({});
  answer(R"({"title":"T","kind":"none","text":""})", "voice_write");
  EXPECT_EQ(task_help::write_piece(s, vectors, "put it back", {}, std::nullopt).error(), "not a writing request");
  answer(R"({"text":"Words"})", "voice_write");
  auto plain = task_help::write_piece(s, vectors, "a bio", {}, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->voice);
  EXPECT_EQ(plain->app, "Notepad");
}

TEST_F(TaskHelpTest, ThePoolHoldsOnlyTheUsersOwnLongerWriting) {
  auto post = [&](const std::string& id, size_t chars, int mine, const char* replying, int64_t posted) {
    exec(fmt::format("INSERT INTO social_posts (id, platform, url, handle, text, is_mine, replying_to, posted_at, "
                     "first_seen_at, last_seen_at) VALUES ('{}', 'x', 'u', 'h', '{}', {}, {}, {}, {}, {})",
                     id, std::string(chars, 'p'), mine, replying, posted < 0 ? "NULL" : std::to_string(posted),
                     1000 + chars, 1000 + chars));
  };
  post("a", 59, 1, "NULL", 5);
  post("b", 60, 1, "NULL", 5);
  post("c", 80, 1, "'someone'", 9);
  post("d", 90, 0, "NULL", 9);
  post("e", 70, 1, "NULL", -1);  // first seen at 1070: newer than b's post time
  auto with_url = storage::upsert_conversation(s, "Mail", "mail:1", "", std::string("https://mail/1"), 1);
  auto without = storage::upsert_conversation(s, "Slack", "slack:1", "Team", std::nullopt, 1);
  ASSERT_TRUE(with_url && without);
  int64_t t = 0;
  for (auto [conv, chars, direction] : std::vector<std::tuple<std::string, size_t, std::string>>{
           {*with_url, 119, "outgoing"}, {*with_url, 120, "outgoing"}, {*without, 4000, "outgoing"},
           {*without, 4001, "outgoing"}, {*without, 300, "incoming"}}) {
    storage::NewMessage m;
    m.direction = direction;
    m.text = std::string(chars, 'm');
    m.ts_utc = ++t;
    ASSERT_TRUE(storage::insert_message_full(s, conv, m));
  }
  const auto pool = task_help::own_writing_pool(s);
  ASSERT_EQ(pool.posts.size(), 2u);
  EXPECT_EQ(pool.posts[0].text.size(), 70u);
  EXPECT_EQ(pool.posts[1].text.size(), 60u);
  EXPECT_EQ(pool.posts[1].platform, "x");
  ASSERT_EQ(pool.messages.size(), 2u);
  EXPECT_EQ(pool.messages[0].text.size(), 4000u);
  EXPECT_EQ(pool.messages[0].app_name, "Slack");
  EXPECT_EQ(pool.messages[0].url, std::nullopt);
  EXPECT_EQ(pool.messages[0].title, "Team");
  EXPECT_EQ(pool.messages[1].url, "https://mail/1");
  EXPECT_EQ(pool.messages[1].title, "");
}

}  // namespace
