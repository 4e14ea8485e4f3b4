// Cloud embeddings over loopback, the query cache (clock-driven), and the
// on-device encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/clock.h"
#include "gateway_fixture.h"
#include "models/embeddings.h"
#include "models/openai.h"

using namespace std::chrono_literals;
using openai::json;
using testsupport::Reply;

namespace {
std::string vectors_reply(const std::vector<std::pair<int, std::vector<double>>>& items) {
  json data = json::array();
  for (const auto& [i, v] : items) data.push_back(json{{"object", "embedding"}, {"index", i}, {"embedding", v}});
  return json{{"data", data}, {"usage", {{"prompt_tokens", 3}}}}.dump();
}
}  // namespace

class Embed : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    use_env_key("sk-e");
    openai::reset_query_cache_for_tests();
    vclock::install(&clock);
  }
  void TearDown() override {
    vclock::install(nullptr);
    openai::reset_query_cache_for_tests();
    GatewayTest::TearDown();
  }
  vclock::ManualClock clock;
};

TEST_F(Embed, BatchBodyOrderAndChecks) {
  auto empty = openai::embed_batch({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(server.request_count(), 0u);

  server.enqueue(Reply::json(200, vectors_reply({{2, {3}}, {0, {1, 1.5}}, {1, {2}}})));
  auto out = openai::embed_batch({" a ", "b", "c"});
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0], (openai::Vector{1.0f, 1.5f}));
  EXPECT_EQ((*out)[2], (openai::Vector{3.0f}));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/v1/embeddings");
  EXPECT_EQ(req.body, R"({"model":"text-embedding-3-small","input":[" a ","b","c"]})");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-e");
  EXPECT_EQ(req.header("x-nimbo-purpose"), "embedding");

  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {200, vectors_reply({{0, {1}}, {1, {2}}}), "embeddings returned 2 vectors for 3 inputs"},
      {200, R"({"usage":{"prompt_tokens":4}})", "embeddings response had no data array"},
      {200, "<html>", "embeddings returned no JSON: "},
      {500, "oops", "embeddings returned HTTP 500 Internal Server Error: oops"},
  };
  for (const auto& c : cases) {
    server.enqueue(Reply::json(c.status, c.body));
    auto r = openai::embed_batch({"a", "b", "c"});
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }

  // Non-number elements are left out; bad items are skipped.
  server.enqueue(Reply::json(
      200, R"({"data":[{"index":0,"embedding":[1,"x",2.5,null]},{"index":-1,"embedding":[9]},{"embedding":[9]}]})"));
  auto shorter = openai::embed_batch({"a"});
  ASSERT_TRUE(shorter) << shorter.error();
  EXPECT_EQ((*shorter)[0], (openai::Vector{1.0f, 2.5f}));
}

TEST_F(Embed, ConcurrentIdenticalQueriesShareOneRequest) {
  server.enqueue(Reply::stream(200, {{"Content-Type", "application/json"}})
                     .piece(vectors_reply({{0, {0.5, 0.25}}}), 300ms));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&, i] {
      auto v = openai::embed_query(i % 2 ? "  where is the deck? " : "where is the deck?");
      if (v && *v == openai::Vector{0.5f, 0.25f}) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 32);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"model":"text-embedding-3-small","input":["where is the deck?"]})");
}

TEST_F(Embed, FreshForSixHundredSecondsFromTheRequest) {
  server.set_fallback(Reply::json(200, vectors_reply({{0, {1}}})));
  ASSERT_TRUE(openai::embed_query("q"));
  clock.advance_ms(599'000);
  ASSERT_TRUE(openai::embed_query("q"));
  EXPECT_EQ(server.request_count(), 1u);
  clock.advance_ms(1'000);
  ASSERT_TRUE(openai::embed_query("q"));
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(Embed, FailuresAreNotCached) {
  server.enqueue(Reply::json(500, "down"));
  server.enqueue(Reply::json(200, vectors_reply({{0, {1}}})));
  server.enqueue(Reply::json(200, R"({"data":[]})"));
  EXPECT_FALSE(openai::embed_query("q"));
  EXPECT_EQ(openai::query_cache_size_for_tests(), 0u);
  EXPECT_TRUE(openai::embed_query("q"));
  EXPECT_EQ(server.request_count(), 2u);
  auto none = openai::embed_query("other");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "embeddings returned 0 vectors for 1 inputs");
}

TEST_F(Embed, PruningAtTheLimit) {
  server.set_fallback(Reply::json(200, vectors_reply({{0, {1}}})));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(openai::embed_query("old " + std::to_string(i)));
  clock.advance_ms(600'000);
  for (int i = 0; i < 156; ++i) ASSERT_TRUE(openai::embed_query("new " + std::to_string(i)));
  EXPECT_EQ(openai::query_cache_size_for_tests(), 256u);
  // Some are stale: only those go.
  ASSERT_TRUE(openai::embed_query("one more"));
  EXPECT_EQ(openai::query_cache_size_for_tests(), 157u);
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(openai::embed_query("more " + std::to_string(i)));
  EXPECT_EQ(openai::query_cache_size_for_tests(), 256u);
  // All fresh: the whole cache goes.
  ASSERT_TRUE(openai::embed_query("last"));
  EXPECT_EQ(openai::query_cache_size_for_tests(), 1u);
}

TEST_F(Embed, WaiterGivesUpAfterThirtySecondsAndSendsItsOwn) {
  server.enqueue(Reply::stream(200, {{"Content-Type", "application/json"}})
                     .piece(vectors_reply({{0, {1}}}), 1500ms));
  server.enqueue(Reply::json(200, vectors_reply({{0, {2}}})));
  Result<openai::Vector> first, second;
  std::thread a([&] { first = openai::embed_query("slow"); });
  ASSERT_TRUE(server.wait_for_requests(1));
  std::atomic<bool> done{false};
  std::thread b([&] {
    second = openai::embed_query("slow");
    done = true;
  });
  for (int i = 0; i < 200 && server.request_count() < 2; ++i) {
    clock.advance_ms(31'000);
    std::this_thread::sleep_for(10ms);
  }
  b.join();
  a.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, openai::Vector{1.0f});
  EXPECT_EQ(*second, openai::Vector{2.0f});
  EXPECT_EQ(openai::query_cache_size_for_tests(), 0u);
}

TEST_F(Embed, PrefetchStartsTheRequest) {
  openai::prefetch_query("   ");
  server.enqueue(Reply::json(200, vectors_reply({{0, {7}}})));
  openai::prefetch_query("  soon ");
  ASSERT_TRUE(server.wait_for_requests(1));
  auto v = openai::embed_query("soon");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, openai::Vector{7.0f});
  EXPECT_EQ(server.request_count(), 1u);
}

namespace {
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return ab / std::sqrt(aa * bb);
}
}  // namespace

TEST(OnDeviceEmbeddings, Contract) {
  auto blank = embeddings::embed(" \n\t ");
  EXPECT_EQ(blank, std::vector<float>(embeddings::kDimension, 0.0f));

  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "word" + std::to_string(i % 7) + " ";
  ASSERT_GT(long_text.size(), 1200u);
  EXPECT_EQ(embeddings::embed(long_text), embeddings::embed(long_text.substr(0, 1200)));
  EXPECT_NE(embeddings::embed(long_text), embeddings::embed(long_text.substr(0, 1100)));

  auto digits = embeddings::embed("2024 - 10 / 12");
  EXPECT_EQ(digits, embeddings::embed_with(embeddings::english_encoder(), "2024 - 10 / 12"));
  EXPECT_EQ(embeddings::embed("...!!!"), std::vector<float>(embeddings::kDimension, 0.0f));

  auto a = embeddings::embed("Your invoice for March is attached");
  auto b = embeddings::embed("The March invoice is attached here");
  auto c = embeddings::embed("Lunch with grandma on the weekend");
  EXPECT_EQ(a, embeddings::embed("Your invoice for March is attached"));
  EXPECT_GT(cosine(a, b), cosine(a, c));
}

TEST(OnDeviceEmbeddings, ScriptRule) {
  std::string deva4 = "\u0915\u0916\u0917\u0918";  // 4 Devanagari letters
  std::string deva3 = "\u0915\u0916\u0917";
  std::string latin16 = "abcdefghijklmnop", latin17 = "abcdefghijklmnopq";
  EXPECT_TRUE(embeddings::mostly_devanagari(deva4 + " " + latin16));
  EXPECT_FALSE(embeddings::mostly_devanagari(deva3 + " " + latin17));
  EXPECT_FALSE(embeddings::mostly_devanagari("12345"));
  std::string hindi = deva4 + " " + latin16;
  ASSERT_NE(embeddings::script_encoder("deva"), nullptr);
  EXPECT_EQ(embeddings::embed(hindi), embeddings::embed_with(*embeddings::script_encoder("deva"), hindi));
  EXPECT_NE(embeddings::embed(hindi), embeddings::embed_with(embeddings::english_encoder(), hindi));
  EXPECT_EQ(embeddings::script_encoder("latn"), nullptr);
}
