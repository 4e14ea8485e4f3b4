// The live search of the remote memory against the loopback stand-in.
#include "supermemory_fixture.h"

namespace supermemory_test {
namespace {

std::optional<std::vector<storage::NoteHit>> ask(const std::string& question) {
  auto [sender, receiver] = oneshot::channel<std::vector<storage::NoteHit>>();
  supermemory::remote_search(question, std::move(sender));
  return receiver.wait_for(std::chrono::seconds(0));
}

TEST_F(SupermemoryTest, LiveHitsComeInSpaceOrderSixAtMost) {
  sign_in();
  json first = json::array(), second = json::array();
  for (int i = 0; i < 4; ++i) {
    first.push_back({{"id", "a" + std::to_string(i)}, {"memory", " likes tea " + std::to_string(i) + " "},
                     {"system", {{"updatedAt", "2025-06-01T10:00:00Z"}}}});
    second.push_back({{"id", "b" + std::to_string(i)}, {"memory", "works at Acme " + std::to_string(i)}});
  }
  second.insert(second.begin(), {{"id", "blank"}, {"memory", "   "}});
  fake.state({{"spaces", {"down", "one", "two"}}, {"results", {{"one", first}, {"two", second}}}});
  fake.script("/ns/down/search", {{500, "{}"}});
  auto hits = ask("what do I drink?");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 6u);
  EXPECT_EQ((*hits)[0].kind, "smem");
  EXPECT_EQ((*hits)[0].text, "likes tea 0");
  EXPECT_EQ((*hits)[0].at, 1'748'772'000'000);
  EXPECT_EQ((*hits)[3].ref_id, "a3");
  EXPECT_EQ((*hits)[4].ref_id, "b0");
  EXPECT_EQ((*hits)[5].ref_id, "b1");
  EXPECT_EQ((*hits)[5].at, 0);

  auto searches = fake.requests_to("/ns/one/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0]["body"],
            R"({"filter":{"field":"source","operator":"neq","value":"quillet"},"limit":4,"query":"what do I drink?",)"
            R"("searchMode":"memories","threshold":0.5})");
  // A refused token here is not refreshed.
  fake.script("/ns/one/search", {{401, "{}"}});
  fake.script("/ns/two/search", {{401, "{}"}});
  fake.script("/ns/down/search", {{401, "{}"}});
  hits = ask("again");
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
  EXPECT_TRUE(fake.requests_to("/api/auth/oauth2/token").empty());
}

TEST(SupermemoryLiveHits, ResultShapes) {
  struct Case {
    const char* result;
    bool hit;
    std::string id;
    int64_t at;
  };
  const Case cases[] = {
      {R"({"memory":"plays chess"})", true, "", 0},
      {R"({"id":"x","memory":"plays chess","system":{"updatedAt":"yesterday"}})", true, "x", 0},
      {R"({"id":"x","memory":5})", false, "", 0},
      {R"({"id":"x","memory":""})", false, "", 0},
  };
  for (const auto& c : cases) {
    auto hit = supermemory::hit_from_result(json::parse(c.result));
    ASSERT_EQ(hit.has_value(), c.hit) << c.result;
    if (!hit) continue;
    EXPECT_EQ(hit->ref_id, c.id) << c.result;
    EXPECT_EQ(hit->at, c.at) << c.result;
    EXPECT_EQ(hit->title, "Supermemory");
  }
}

TEST_F(SupermemoryTest, LiveSearchWithoutSpacesOrLogin) {
  // No login: the channel closes without a list.
  EXPECT_FALSE(ask("anything"));
  sign_in();
  fake.script("/ns", {{500, "{}"}});
  auto hits = ask("anything");
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
}

}  // namespace
}  // namespace supermemory_test
