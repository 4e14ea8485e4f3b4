// Learning from a dictation's fixes: the word splitter, the dictated
// region, the change spans, the model's items, and the whole after-dictation
// pass on the in-memory desktop with a real database and a loopback model.
#include <gtest/gtest.h>

#include <thread>

#include "core/clock_sleep.h"
#include "core/log.h"
#include "storage/storage.h"
#include "storage/vocab/vocab.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "tests/capture/acting_fixture.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/recording_app.h"
#include "voice/vocab_learning.h"
#include "voice/your_words.h"

namespace {

using testsupport::chat_reply;
using testsupport::Reply;
using Words = std::vector<std::string>;

TEST(VocabLearning, SplitWords) {
  EXPECT_EQ(vocab::split_words("  \"Hello,\" said O'Neil... (re-run) v1.2. \u2014 caf\u00e9!"),
            (Words{"Hello", "said", "O'Neil", "re-run", "v1.2", "caf\u00e9"}));
  EXPECT_EQ(vocab::split_words("... -- !!"), (Words{"--"}));
  EXPECT_EQ(vocab::split_words(""), Words{});
}

TEST(VocabLearning, ChangedSpans) {
  struct Case {
    const char* name;
    std::string typed, now;
    std::vector<vocab::Span> spans;
  };
  std::string many;
  for (int i = 0; i < 401; ++i) many += "w" + std::to_string(i) + " ";
  for (const auto& c : std::vector<Case>{
           {"one word", "call Jon tomorrow", "call Johnn tomorrow", {{"Jon", "Johnn"}}},
           {"case only is no change", "meet in paris", "meet in Paris", {}},
           {"pure insertion", "see you", "see you soon", {}},
           {"pure deletion", "see you soon", "see you", {}},
           {"two spans in order", "the qwil it app by darry", "the Quillet app by Dari Zodez",
            {{"qwil it", "Quillet"}, {"darry", "Dari Zodez"}}},
           {"five words replaced", "a b c d e f", "a v w x y z", {}},
           {"over 400 words", many + "x", many + "y", {}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vocab::changed_spans(c.typed, c.now), c.spans);
  }
}

TEST(VocabLearning, FindDictatedRegion) {
  struct Case {
    const char* name;
    std::string value, before, after, typed;
    std::optional<std::string> region;
  };
  for (const auto& c : std::vector<Case>{
           {"between its surroundings", "Dear Sam, call Johnn tomorrow. Best", "Dear Sam, ", " Best", "call Jon tomorrow.",
            "call Johnn tomorrow."},
           {"the text before is gone", "call Jon tomorrow.", "Dear Sam, ", "", "call Jon tomorrow.", std::nullopt},
           {"nothing around it", "  call Jon tomorrow. ", "", "", "call Jon tomorrow.", "call Jon tomorrow."},
           {"too little matches", "something else entirely here", "", "", "call Jon tomorrow please", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vocab::find_dictated_region(c.value, c.before, c.after, c.typed), c.region);
  }
}

TEST(VocabLearning, ParseItems) {
  const auto items = vocab::parse_items(
      "Sure: {\"items\": [{\"kind\": \"misheard\", \"word\": \"Johnn\", \"heard\": \"Jon\"}, 3, {\"word\": 7}]} ok");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, "misheard");
  EXPECT_EQ(items[0].heard, "Jon");
  EXPECT_EQ(items[1].word, "");
  EXPECT_EQ(items[2].word, "");
  for (const char* bad : {"} {\"items\": []", "{\"items\": {}}", "no braces", "{not json}"}) EXPECT_TRUE(vocab::parse_items(bad).empty()) << bad;
}

class VocabFixes : public acting_test::Acting {
 protected:
  VocabFixes() : db(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key())), app(db) {}
  void SetUp() override {
    Acting::SetUp();
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    vclock::set_sleeper([this](int64_t ms) {
      waited.push_back(ms);
      clock.advance_ms(ms);
    });
  }
  void TearDown() override {
    vclock::set_sleeper({});
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
    Acting::TearDown();
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const auto& r : storage::vocab_rows(db)) out.push_back(r.kind + ":" + r.text + ":" + r.heard + ":" + r.source);
    std::sort(out.begin(), out.end());
    return out;
  }
  void wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  storage_test::TempDir dir;
  storage::Storage db;
  testsupport::RecordingApp app;
  testsupport::LoopbackServer server;
  std::vector<int64_t> waited;
  vlog::Capture log;
};

TEST_F(VocabFixes, ModelRepliesLearnWordsSoundsAndKeepsOrNothing) {
  struct Case {
    const char* name;
    int status;
    std::string content;
    std::vector<std::string> rows;
  };
  for (const auto& c : std::vector<Case>{
           {"good", 200,
            R"({"items": [{"kind": "misheard", "word": "Johnn", "heard": "Jon"},
                          {"kind": "misheard", "word": "Quillet", "heard": "quillet"},
                          {"kind": "undone", "word": "gonna"},
                          {"kind": "misheard", "word": ")" + std::string(41, 'x') + R"("},
                          {"kind": "rewrite", "word": "whatever"}]})",
            {"keep:gonna::corrected", "sound:Johnn:jon:corrected", "word:Johnn::corrected", "word:Quillet::corrected"}},
           {"malformed", 200, "no json here", {}},
           {"server error", 500, "", {}},
       }) {
    SCOPED_TRACE(c.name);
    storage_test::TempDir d;
    storage::Storage fresh = storage::Storage::open_at(d / "vellory.db", storage_test::test_key());
    server.enqueue_for("vocab_fixes", c.status == 200 ? Reply::json(200, chat_reply(c.content))
                                                      : Reply::json(500, R"({"error":"down"})"));
    vocab::learn_from_fixes(fresh, "Slack", "call jon tomorrow", {{"Jon", "Johnn"}});
    std::vector<std::string> got;
    for (const auto& r : storage::vocab_rows(fresh)) got.push_back(r.kind + ":" + r.text + ":" + r.heard + ":" + r.source);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows);
  }
  auto body = jsonx::parse_strict(server.requests().front().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["messages"][1]["content"],
            "HEARD: \u201ccall jon tomorrow\u201d\n\nCHANGES:\n- \u201cJon\u201d -> \u201cJohnn\u201d");
}

TEST_F(VocabFixes, FortySecondsAfterADictationItsFixIsCountedAndLearned) {
  server.enqueue_for("vocab_fixes",
                     Reply::json(200, chat_reply(R"({"items": [{"kind": "misheard", "word": "Johnn", "heard": "Jon"}]})")));
  box->value = "Dear Sam, call Johnn tomorrow.";
  vocab::after_dictation(app, "fixture", "call jon tomorrow", "call Jon tomorrow.", "Dear Sam, ", "");
  wait_for([&] { return log.text().find("[vocab] learned") != std::string::npos; });
  EXPECT_EQ(waited, (std::vector<int64_t>{40'000}));
  EXPECT_NE(log.text().find("[vocab] 1 fix(es) after dictation in fixture"), std::string::npos);
  EXPECT_EQ(rows(), (std::vector<std::string>{"sound:Johnn:jon:corrected", "word:Johnn::corrected"}));
  EXPECT_EQ(vocab::dictation_stats(db).this_week, (std::pair<int64_t, int64_t>{1, 1}));
}

TEST_F(VocabFixes, AnotherAppInFrontOrAPasswordAppRecordsNothing) {
  box->value = "call Johnn tomorrow.";
  vocab::after_dictation(app, "Slack", "call jon tomorrow", "call Jon tomorrow.", "", "");
  vocab::after_dictation(app, "KeePassXC", "hunter two", "hunter two", "", "");
  vocab::after_dictation(app, "fixture", "", "  ", "", "");
  wait_for([&] { return !waited.empty(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waited.size(), 1u);  // only the first started a thread
  EXPECT_EQ(vocab::dictation_stats(db).this_week, (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
