// The daily vocabulary pass: the candidate and link counters, and the whole
// pass over a real database with a words file and a loopback model.
#include <gtest/gtest.h>

#include <fstream>

#include "core/clock.h"
#include "core/log.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/vocab/vocab.h"
#include "storage/world/world.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "tests/storage/conversations_fixture.h"
#include "tests/support/temp_home.h"
#include "voice/vocab_daily.h"

namespace {

using testsupport::chat_reply;
using testsupport::Reply;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> words_of(const std::vector<vocab::Candidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.word + "=" + std::to_string(c.count));
  return out;
}

TEST(VocabDaily, CandidatesAreRecurringUnusualWords) {
  const vocab::Dictionary dict{"hello", "cat", "iphone", "api", "node.js", "meeting"};
  struct Case {
    const char* name;
    Entries entries;
    uint64_t min;
    std::vector<std::string> words;
  };
  for (const auto& c : std::vector<Case>{
           {"three messages make a candidate, two do not",
            {{"Kubernetes again", "Slack"}, {"kubernetes!", "Slack"}, {"(Kubernetes)", "Mail"}, {"Zephyr x", ""},
             {"Zephyr y", ""}},
            3,
            {"Kubernetes=3"}},
           {"five times in one message counts once", {{"Zork Zork Zork Zork Zork", ""}}, 1, {"Zork=1"}},
           {"dictionary words go unless they look distinctive",
            {{"Hello cats iPhone API node.js meeting", ""}}, 1, {"API=1", "iPhone=1", "node.js=1"}},
           {"numbers, addresses, links and lengths",
            {{"2024-05-01 3.14 me@x.org http://a.b/c ab " + std::string(31, 'q'), ""}}, 1, {}},
           {"a short message with a link is skipped whole", {{"Zork https://zork.example", ""}}, 1, {}},
       }) {
    SCOPED_TRACE(c.name);
    auto got = words_of(vocab::candidates(c.entries, dict, c.min));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.words);
  }
  // With no words file the dictionary words stay.
  EXPECT_EQ(words_of(vocab::candidates({{"hello", ""}}, {}, 1)), (std::vector<std::string>{"hello=1"}));
}

TEST(VocabDaily, RepeatedLinks) {
  using Links = std::vector<std::pair<std::string, uint64_t>>;
  EXPECT_EQ(vocab::repeated_links({"get it: <https://quillet.example/install>, https://quillet.example/install "
                                   "(https://quillet.example/install)"}),
            (Links{{"https://quillet.example/install", 3}}));
  EXPECT_EQ(vocab::repeated_links({"mira@kov.ac", "mira@kov.ac", "write mira@kov.ac"}), (Links{{"mira@kov.ac", 3}}));
  EXPECT_TRUE(vocab::repeated_links({"a.b/cde a.b/cde a.b/cde"}).empty());  // 7 bytes
  EXPECT_TRUE(vocab::repeated_links({"x.y/a x.y/a", "nothing"}).empty());
}

class DailyPass : public storage_test::ConversationStore {
 protected:
  void SetUp() override {
    vclock::install(&clock);
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    std::ofstream(words) << "hello\nthe\n";
  }
  void TearDown() override {
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
    vclock::install(nullptr);
  }
  void entity(const std::string& name, const std::string& kind) {
    storage::upsert_world_entity(s, storage::EntitySighting{name, kind, "x", std::nullopt, std::nullopt, std::nullopt,
                                                            std::nullopt, {}},
                                 storage::EntitySource{"", "Slack", "", "thread"});
  }
  void typed_three_times() {
    const std::vector<std::string> texts{"deploy Kubernetes rollout today via https://quillet.example/install",
                                         "the Kubernetes cluster wants https://quillet.example/install again",
                                         "why is Kubernetes slow, see https://quillet.example/install"};
    for (int i = 0; i < 3; ++i) {
      auto m = out(texts[i], kT0 + i * 60'000, true);
      m.source_event_id = i + 1;
      put(thread("Slack", "Team " + std::to_string(i)), m);
    }
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const auto& r : storage::vocab_rows(s))
      out.push_back(r.kind + ":" + r.text + ":" + r.heard + ":" + r.source + ":" + r.state);
    std::sort(out.begin(), out.end());
    return out;
  }
  vclock::ManualClock clock{kT0 + 1000};
  testsupport::TempHome home;
  testsupport::LoopbackServer server;
  std::filesystem::path words = home.root() / "words";
  vlog::Capture log;
};

TEST_F(DailyPass, NamesFirstThenTheModelsPicksOncePerDay) {
  entity("Atlas", "project");
  entity("Pizza", "preference");
  typed_three_times();
  server.enqueue_for(
      "vocab_daily",
      Reply::json(200, chat_reply(R"({"items": [
        {"kind": "word", "word": "Kubernetes", "source": "typed"},
        {"kind": "word", "word": "Grafana", "source": "calls"},
        {"kind": "sound", "word": "Quillet", "heard": "Quill It"},
        {"kind": "sound", "word": "Nimbo", "heard": ""},
        {"kind": "shortcut", "heard": "Install Link", "text": "https://quillet.example/install"},
        {"kind": "shortcut", "heard": "other", "text": "https://elsewhere.example/x"}]})")));
  vocab::daily(s, words);
  EXPECT_EQ(rows(), (std::vector<std::string>{"shortcut:https://quillet.example/install:install link:typed:suggested",
                                              "sound:Quillet:quill it:calls:on", "word:Atlas::memory:on",
                                              "word:Grafana::calls:on", "word:Kubernetes::typed:on"}));
  EXPECT_NE(log.text().find("[vocab] daily: 2 new word(s), 1 sound-alike(s), 1 shortcut suggestion(s)"),
            std::string::npos);
  const auto body = jsonx::parse_strict(server.requests().front().body);
  ASSERT_TRUE(body);
  const std::string user = (*body)["messages"][1]["content"];
  EXPECT_EQ(user.rfind("WORDS THEY TYPE:\n- Kubernetes (3x): \u201cwhy is Kubernetes slow, see https://quillet.example/install\u201d\n", 0), 0u) << user;
  EXPECT_NE(user.find("LINKS THEY PASTE OFTEN:\n- https://quillet.example/install (3x)\n\nALREADY KNOWN: Atlas"),
            std::string::npos);
  // The same day again: nothing.
  vocab::daily(s, words);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DailyPass, LearningOffStopsAfterNamesAndAFailedCallLeavesThem) {
  entity("Atlas", "project");
  typed_three_times();
  s.set_string_setting("vocab_learning", "off");
  vocab::daily(s, words);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(rows(), (std::vector<std::string>{"word:Atlas::memory:on"}));

  s.set_string_setting("vocab_learning", "on");
  clock.advance_ms(86'400'000);
  server.enqueue_for("vocab_daily", Reply::json(500, R"({"error":"down"})"));
  vocab::daily(s, words);
  EXPECT_NE(log.text().find("[vocab] daily pass failed: "), std::string::npos);
  clock.advance_ms(86'400'000);
  server.enqueue_for("vocab_daily", Reply::json(200, chat_reply("no braces")));
  vocab::daily(s, words);
  EXPECT_NE(log.text().find("[vocab] daily: 0 new word(s), 0 sound-alike(s), 0 shortcut suggestion(s)"),
            std::string::npos);
  EXPECT_EQ(rows(), (std::vector<std::string>{"word:Atlas::memory:on"}));
}

// A clock whose monotonic time moves a second at every read: each slice of
// a walk is the last of its pass.
class SlowClock final : public vclock::Clock {
 public:
  explicit SlowClock(const vclock::Clock& wall) : wall_(wall) {}
  int64_t now_ms() const override { return wall_.now_ms(); }
  int64_t mono_ns() const override { return mono_ += 1'000'000'000; }

 private:
  const vclock::Clock& wall_;
  mutable int64_t mono_ = 0;
};

TEST_F(DailyPass, ANamesWalkStoppedMidwayGoesOnAfterARestartAndLearnsWhatOnePassWould) {
  // 130 people in a mixed-case order, two with one name across the first
  // slice's end; every third is no one the user knows, one is a brand.
  auto seed = [](storage::Storage& db) {
    std::vector<std::string> names;
    for (int i = 0; i < 130; ++i) names.push_back(fmt::format("{}erson {:03}", i % 2 ? 'p' : 'P', (i * 37) % 130));
    names[7] = names[47];  // "person 049": the 50th and 51st by name
    std::string people, aliases, contacts;
    for (size_t i = 0; i < names.size(); ++i) {
      people += fmt::format("{}('id{:03}', '{}', '{}', 0)", i ? ", " : "", (i * 53) % 130, names[i],
                            i == 20 ? "brand" : "person");
      // Named somewhere, so the start-up cleanup keeps them.
      aliases += fmt::format("{}('id{:03}', '{}', '{}')", i ? ", " : "", (i * 53) % 130, i == 7 ? "Telegram" : "Signal",
                             names[i]);
      if (i % 3) contacts += fmt::format("{}('r{}', '{}')", contacts.empty() ? "" : ", ", i, names[i]);
    }
    ASSERT_TRUE(storage::sql::exec(db.db().raw_conn(),
                                   ("INSERT INTO people (id, display_name, kind, created_at) VALUES " + people + ";" +
                                    "INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES " + aliases +
                                    ";" + "INSERT INTO google_contacts (resource, name) VALUES " + contacts)
                                       .c_str()));
    db.set_string_setting("vocab_learning", "off");
  };
  auto words_of = [](const storage::Storage& db) {
    std::vector<std::string> out;
    for (const auto& r : storage::vocab_rows(db)) out.push_back(r.kind + ":" + r.text + ":" + r.source);
    std::sort(out.begin(), out.end());
    return out;
  };

  std::vector<std::string> whole;
  {
    auto db = storage::Storage::open_at(dir / "whole.db", storage_test::test_key());
    seed(db);
    EXPECT_TRUE(vocab::daily(db, words));
    whole = words_of(db);
  }
  ASSERT_EQ(whole.size(), 79u);  // 80 names, one of them twice

  SlowClock slow{clock};
  const auto cut = dir / "cut.db";
  std::vector<std::string> first;
  {
    auto db = storage::Storage::open_at(cut, storage_test::test_key());
    seed(db);
    EXPECT_FALSE(vocab::daily(db, words, {&slow, 900}));
    first = words_of(db);
    EXPECT_EQ(db.get_string_setting("vocab_daily_day").value_or(""), "");
  }
  ASSERT_FALSE(first.empty());
  ASSERT_LT(first.size(), whole.size());
  int passes = 1;
  for (bool done = false; !done && passes < 10; ++passes) {
    auto db = storage::Storage::open_at(cut, storage_test::test_key());
    done = vocab::daily(db, words, {&slow, 900});
    if (done) {
      EXPECT_EQ(words_of(db), whole);
    }
  }
  EXPECT_EQ(passes, 3);  // 130 people in slices of 50
  EXPECT_NE(log.text().find(fmt::format("[vocab] the names walk goes on after {} name(s)", first.size())),
            std::string::npos);
  // Done for the day: the next call learns nothing more.
  auto db = storage::Storage::open_at(cut, storage_test::test_key());
  EXPECT_TRUE(vocab::daily(db, words, {&slow, 900}));
  EXPECT_EQ(words_of(db), whole);
}

TEST(VocabOwnLines, YouLinesOfRecentTranscripts) {
  EXPECT_EQ(vocab::own_lines({{5, "You: hello\r\nNimbo: hi\nYou: bye"}, {1, "You: too old"}, {2, "You: at the cut"}}, 2),
            (std::vector<std::string>{"hello", "bye", "at the cut"}));
}

}  // namespace
