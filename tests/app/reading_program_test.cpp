// The reading view's commands through the real program's headless
// transport, on posts read before the start: a surface name with a quote and
// an oversized limit, a collection resumed by name, and forgetting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "storage/social/social.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(ReadingProgram, PostsCollectionsAndForgettingOverTheTransport) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  past_first_run();
  {
    auto db = storage::Storage::open();
    std::vector<social::XPost> posts;
    for (int i = 0; i < 3; ++i) {
      social::XPost p;
      p.id = std::to_string(500 + i);
      p.handle = "ada";
      p.author = "Ada";
      p.url = "https://x.com/ada/status/" + p.id;
      p.text = "Post " + p.id;
      p.time_text = "1h";
      posts.push_back(p);
    }
    ASSERT_EQ(storage::record_social_posts(db, posts, "https://x.com/home", std::nullopt, vclock::get().now_ms()), 3u);
    ASSERT_TRUE(storage::start_collection(db, "reading LIST"));
    ASSERT_TRUE(storage::start_collection(db, "Older"));
  }
  Child child({"--headless"});
  const uint16_t port = ready_port(child);
  const std::string token = token_of(home);

  auto quoted = invoke(port, token, "x_posts", {{"which", "it's"}, {"limit", 10000}});
  EXPECT_EQ(quoted.status, 200) << quoted.body;
  EXPECT_EQ(quoted.body, "[]");

  auto started = invoke(port, token, "start_collection", {{"name", " Reading list "}});
  ASSERT_EQ(started.status, 200) << started.body;
  auto record = json::parse(started.body);
  EXPECT_EQ(record["name"], "reading LIST");
  EXPECT_EQ(record["active"], true);
  auto listed = json::parse(invoke(port, token, "list_collections").body);
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  int active = 0;
  for (const auto& c : listed)
    if (c["active"] == true) {
      ++active;
      EXPECT_EQ(c["id"], record["id"]);
    }
  EXPECT_EQ(active, 1);

  auto forgot = invoke(port, token, "forget_x_posts");
  EXPECT_EQ(forgot.status, 200) << forgot.body;
  EXPECT_EQ(forgot.body, "3");
  EXPECT_EQ(invoke(port, token, "list_collections").body, "[]");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
