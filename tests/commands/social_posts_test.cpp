// The reading view's commands on a real store: limits held to their caps,
// filters by kind, surface and platform, collections resumed by name and
// dropped, and forgetting everything read.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "command_fixture.h"
#include "commands/social_posts.h"
#include "core/db_lock.h"
#include "memory/skills/skills.h"
#include "storage/skills/skills.h"
#include "storage/social/social.h"
#include "tests/support/temp_home.h"

namespace {

using command_test::json;

constexpr int64_t kNow = 1'750'000'000'000;

class SocialPostCommands : public command_test::CommandFixture {
 protected:
  SocialPostCommands() { commands::register_social_posts(reg); }

  // `n` posts read on one page, ids from `first` on.
  void read(int n, const std::string& page = "https://x.com/home", const std::string& platform = "", int first = 0,
            int64_t at = kNow) {
    std::vector<social::XPost> posts;
    for (int i = first; i < first + n; ++i) {
      social::XPost p;
      p.platform = platform;
      p.id = std::to_string(1000 + i);
      p.handle = platform.empty() ? fmt::format("writer{}", i) : fmt::format("in/writer{}", i);
      p.author = fmt::format("Writer {}", i);
      p.url = platform.empty() ? fmt::format("https://x.com/{}/status/{}", p.handle, p.id)
                               : fmt::format("https://www.linkedin.com/feed/update/urn:li:activity:{}", p.id);
      p.text = fmt::format("Post number {}", i);
      p.time_text = "2h";
      posts.push_back(p);
    }
    ASSERT_EQ(storage::record_social_posts(*db, posts, page, std::nullopt, at), posts.size());
  }
  void exec(const std::string& sql) {
    auto guard = db_lock::lock(db->db());
    ASSERT_EQ(sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  size_t count(const std::string& name, const json& args) { return ok(name, args.dump()).size(); }
};

TEST_F(SocialPostCommands, ListsAreHeldToTheirDefaultsAndCaps) {
  read(2001);
  const std::string feed = storage::page_surface("https://x.com/home");
  struct Case {
    json args;
    size_t posts;
  } cases[] = {
      {{{"which", feed}}, 200},
      {{{"which", feed}, {"limit", 10000}}, 2000},
      {{{"which", feed}, {"limit", 3}}, 3},
      {{{"which", feed}, {"limit", 0}}, 0},
      {{{"which", "it's"}, {"limit", 10000}}, 0},  // a quote is just part of a surface name
      {{{"which", feed + "%"}}, 0},               // and so is a LIKE wildcard
  };
  for (const auto& c : cases) EXPECT_EQ(count("x_posts", c.args), c.posts) << c.args.dump();
  EXPECT_NE(rejected("x_posts", R"({"which":"likes","limit":-1})"), "") << "a negative limit is refused";
}

TEST_F(SocialPostCommands, FiltersChooseByKindAndPlatformInAnyCase) {
  read(2);                                                           // X 1000, 1001
  read(2, "https://www.linkedin.com/feed/", "linkedin", 10, kNow + 1);  // LinkedIn 1010, 1011
  exec("UPDATE social_posts SET liked = 1 WHERE id IN ('x:1000', 'li:1010')");
  exec("UPDATE social_posts SET bookmarked = 1 WHERE id = 'x:1001'");
  auto ids = [&](const json& args) {
    std::vector<std::string> out;
    for (const auto& p : ok("x_posts", args.dump())) out.push_back(p["id"]);
    return out;
  };
  EXPECT_EQ(ids({{"which", "likes"}, {"platform", "LinkedIn"}}), std::vector<std::string>{"li:1010"});
  EXPECT_EQ(ids({{"which", "likes"}, {"platform", " x "}}), std::vector<std::string>{"x:1000"});
  EXPECT_EQ(ids({{"which", "likes"}}).size(), 2u) << "no platform means both";
  EXPECT_EQ(ids({{"which", "bookmarks"}}), std::vector<std::string>{"x:1001"});

  auto summary = ok("x_summary", R"({"platform":"LINKEDIN"})");
  EXPECT_EQ(summary["posts"], 2);
  EXPECT_EQ(summary["liked"], 1);
  auto both = nlohmann::ordered_json::parse(call("x_summary").text);
  EXPECT_EQ(both["posts"], 4);
  std::vector<std::string> keys;
  for (auto it = both.begin(); it != both.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"posts", "bookmarked", "liked", "mine", "authors", "by_surface", "my_handle",
                                            "collecting", "last_read_at", "by_platform", "linkedin_handle"}));
}

TEST_F(SocialPostCommands, ACollectionIsResumedByNameAndOnlyOneIsActive) {
  auto old = ok("start_collection", R"({"name":"Old finds"})");
  auto first = ok("start_collection", R"({"name":"reading LIST"})");
  auto again = ok("start_collection", R"({"name":"  Reading list "})");
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["name"], "reading LIST") << "the stored name stays";
  EXPECT_EQ(again["active"], true);
  EXPECT_TRUE(again["id"].get<std::string>().starts_with("col_"));
  auto listed = ok("list_collections");
  ASSERT_EQ(listed.size(), 2u);
  int active = 0;
  for (const auto& c : listed) active += c["active"].get<bool>() ? 1 : 0;
  EXPECT_EQ(active, 1);
  EXPECT_EQ(ok("x_summary")["collecting"], "reading LIST");
  EXPECT_EQ(rejected("start_collection", R"({"name":" \t "})"), "A collection needs a name.");

  // What is read from now on goes in; the default list stops at 500.
  read(501);
  const std::string id = again["id"];
  EXPECT_EQ(count("collection_posts", {{"id", id}}), 500u);
  EXPECT_EQ(count("collection_posts", {{"id", id}, {"limit", 10000}}), 501u);
  EXPECT_EQ(count("collection_posts", {{"id", id}, {"limit", 0}}), 0u);
  EXPECT_EQ(count("collection_posts", {{"id", "col_nothing"}}), 0u);
  EXPECT_EQ(count("collection_posts", {{"id", old["id"]}}), 0u);

  EXPECT_EQ(ok("stop_collection"), nullptr);
  EXPECT_EQ(ok("x_summary")["collecting"], nullptr);
  ok("start_collection", R"({"name":"Reading list"})");
  EXPECT_EQ(ok("delete_collection", json{{"id", id}}.dump()), nullptr);
  EXPECT_EQ(ok("x_summary")["collecting"], nullptr) << "deleting the active one stops collecting";
  EXPECT_EQ(ok("list_collections").size(), 1u);
  EXPECT_EQ(ok("x_summary")["posts"], 501) << "the posts stay";
  EXPECT_EQ(ok("delete_collection", R"({"id":"col_nothing"})"), nullptr);
}

TEST_F(SocialPostCommands, ForgettingAnswersHowManyPostsWent) {
  EXPECT_EQ(ok("forget_x_posts"), 0);
  db->set_string_setting("x_handle", "me");
  ok("start_collection", R"({"name":"Keep"})");
  read(3);
  EXPECT_EQ(ok("forget_x_posts"), 3);
  EXPECT_EQ(ok("x_summary")["posts"], 0);
  EXPECT_EQ(ok("list_collections"), json::array());
  EXPECT_EQ(db->get_string_setting("x_handle").value_or(""), "me");
}

TEST_F(SocialPostCommands, ForgettingRemovesTheSkillsAndOneThatCannotGoStopsNothing) {
  testsupport::TempHome home;
  const auto root = skills::root_dir();
  const std::string source = R"({"kind":"voice","key":"","label":"your own posts on X","platform":"x"})";
  ASSERT_TRUE(storage::upsert_skill(*db, "voice", "voice", "Your voice on X", "voice", source, 1, 6, kNow));
  testsupport::write_file(root / "voice" / "SKILL.md", "voice");
  // A row whose folder is not one of ours cannot be removed.
  ASSERT_TRUE(storage::upsert_skill(*db, "odd", "voice", "Odd one", "../odd", source, 1, 6, kNow));
  read(2);

  testing::internal::CaptureStdout();
  EXPECT_EQ(ok("forget_x_posts"), 2);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[skills] could not remove odd: "), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(root / "voice"));
  EXPECT_EQ(storage::skill_folder(*db, "voice"), std::nullopt);
  EXPECT_EQ(ok("x_summary")["posts"], 0);
}

}  // namespace
