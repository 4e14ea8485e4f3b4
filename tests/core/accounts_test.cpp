// Which data folder an account's sign-in opens, in a temporary home.
#include "core/accounts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/app_paths.h"
#include "support/temp_home.h"

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct AccountsBench : ::testing::Test {
  testsupport::TempHome home;
  std::filesystem::path app = app_paths::data_dir();
  void SetUp() override { accounts::set_current_id("first"); }
  void TearDown() override { accounts::set_current_id("first"); }
};

TEST_F(AccountsBench, FirstKeepsTheAppFolderAndLaterOnesGetTheirOwn) {
  // A fresh install: the first account stays in the application folder.
  auto first = accounts::place("ann@example.com");
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_FALSE(std::filesystem::exists(app / "account"));
  EXPECT_EQ(read(app / "accounts.json"), "{\n  \"ann@example.com\": \"first\"\n}");

  // A second person: twelve hex digits, their folder, the account file.
  auto second = accounts::place("bob@example.com");
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  const std::string key = accounts::hashed_folder("bob@example.com");
  ASSERT_EQ(key.size(), 12u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(app / "accounts" / key));
  EXPECT_EQ(read(app / "account"), key);
  EXPECT_EQ(accounts::load().at("bob@example.com"), key);

  // The next start runs in Bob's folder; Bob signing in again stays there,
  // written differently.
  accounts::set_current_id(key);
  EXPECT_EQ(accounts::data_dir(), app / "accounts" / key);
  auto again = accounts::place(" BOB@Example.com ");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  // Ann signs in from there: back to the application folder.
  auto back = accounts::place("Ann@Example.com");
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back);
  EXPECT_EQ(read(app / "account"), "first");
  EXPECT_EQ(accounts::load().size(), 2u);
  // A switch that could not hand its session over points back here.
  accounts::keep_current_folder();
  EXPECT_EQ(read(app / "account"), key);
}

TEST_F(AccountsBench, ANonTextValueIsReplacedAndBrokenFilesReadEmpty) {
  std::filesystem::create_directories(app);
  std::ofstream(app / "accounts.json") << R"({"ann@example.com": 7, "zed@example.com": "first"})";
  auto moved = accounts::place("ann@example.com");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(*moved);  // "first" is taken, so Ann gets a folder of her own
  EXPECT_EQ(accounts::load().at("ann@example.com"), accounts::hashed_folder("ann@example.com"));
  EXPECT_EQ(read(app / "accounts.json"),
            "{\n  \"ann@example.com\": \"" + accounts::hashed_folder("ann@example.com") +
                "\",\n  \"zed@example.com\": \"first\"\n}");
  for (const char* text : {"[1]", "not json", "{\"a\":1,\"a\":2}"}) {
    std::ofstream(app / "accounts.json", std::ios::trunc) << text;
    EXPECT_TRUE(accounts::load().empty()) << text;
  }
  std::ofstream(app / "accounts.json", std::ios::trunc) << "{}";
  EXPECT_EQ(accounts::map_text({}), "{}");
}

TEST_F(AccountsBench, TheOwnerOfTheFirstFolderIsClaimedOnce) {
  accounts::claim_first("  ");
  EXPECT_FALSE(std::filesystem::exists(app / "accounts.json"));
  accounts::claim_first(" Ann@Example.com");
  EXPECT_EQ(accounts::load().at("ann@example.com"), "first");
  accounts::claim_first("bob@example.com");
  EXPECT_EQ(accounts::load().count("bob@example.com"), 0u);
  // Nothing is claimed while another folder is open.
  std::filesystem::remove(app / "accounts.json");
  accounts::set_current_id("abcdef012345");
  accounts::claim_first("bob@example.com");
  EXPECT_FALSE(std::filesystem::exists(app / "accounts.json"));
}

}  // namespace
