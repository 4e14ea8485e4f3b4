// Runs against a real Secret Service: scripts/test.sh starts a private
// session bus with a throwaway, unlocked gnome-keyring.
#include "platform/keychain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/accounts.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/uuid.h"
#include "platform/keyring.h"
#include "support/own_process.h"

namespace {

struct KeychainFixture : ::testing::Test {
  std::string account;
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    // A fresh account per test keeps parallel tests apart.
    accounts::set_current_id("t" + uuid::v4());
    account = keychain::database_key_account();
  }
  void TearDown() override {
    (void)keyring::remove(keychain::kService, account);
    (void)keyring::remove(keychain::kOldService, account);
  }
  std::optional<std::string> stored(std::string_view service) {
    auto r = keyring::lookup(service, account);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : std::nullopt;
  }
};

TEST_F(KeychainFixture, CreatedOnceThenFoundUnchanged) {
  EXPECT_EQ(account, "db-encryption-key-" + accounts::current_id());
  const std::string key = keychain::database_key();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(stored(keychain::kService), key);
  EXPECT_EQ(keychain::database_key(), key);

  // The standard client finds the same item by its attributes.
  const std::string cmd = "secret-tool lookup service ai.quillet.desktop account '" + account + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(out.substr(0, 32), key);
}

TEST_F(KeychainFixture, WrongLengthIsRefusedAndLeftAlone) {
  for (size_t len : {16u, 33u}) {
    SCOPED_TRACE(len);
    const std::string bad(len, 'k');
    ASSERT_TRUE(keyring::store(keychain::kService, account, bad, true));
    try {
      keychain::database_key();
      ADD_FAILURE() << "expected a fatal error";
    } catch (const vfatal::Fatal& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.rfind("Keychain item '" + account + "' exists but isn't a valid database key (wrong length).", 0),
                0u)
          << msg;
      EXPECT_NE(msg.find("secret-tool clear service ai.quillet.desktop account " + account), std::string::npos);
    }
    EXPECT_EQ(stored(keychain::kService), bad);
  }
}

TEST_F(KeychainFixture, OldServiceKeyIsCopiedAndKept) {
  const std::string old(32, '\x07');
  ASSERT_TRUE(keyring::store(keychain::kOldService, account, old, true));
  vlog::Capture cap;
  EXPECT_EQ(keychain::database_key(), old);
  EXPECT_NE(cap.text().find("[keychain] database key moved from 'com.vellory.desktop' to 'ai.quillet.desktop'"),
            std::string::npos);
  EXPECT_EQ(stored(keychain::kService), old);
  EXPECT_EQ(stored(keychain::kOldService), old);
}

TEST_F(KeychainFixture, OldServiceWrongLengthIsFatalAndWritesNothing) {
  ASSERT_TRUE(keyring::store(keychain::kOldService, account, "short", true));
  EXPECT_THROW(keychain::database_key(), vfatal::Fatal);
  EXPECT_FALSE(stored(keychain::kService).has_value());
}

TEST_F(KeychainFixture, FirstAccountUsesThePlainName) {
  accounts::set_current_id("first");
  EXPECT_EQ(keychain::database_key_account(), "db-encryption-key");
}

TEST_F(KeychainFixture, GetItemTrimsAndTreatsBlankAsMissing) {
  const std::string item = "cloud-test-" + uuid::v4();
  struct Case {
    std::string stored;
    std::optional<std::string> expect;
  };
  const Case cases[] = {
      {"  sk-abc\n", "sk-abc"},
      {"   ", std::nullopt},
      {std::string("\xff\xfe", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(keychain::set_item(item, c.stored));
    EXPECT_EQ(keychain::get_item(item), c.expect);
  }
  ASSERT_TRUE(keychain::delete_item(item));
  EXPECT_EQ(keychain::get_item(item), std::nullopt);
  EXPECT_TRUE(keychain::delete_item(item));  // missing is not an error
}

}  // namespace

// A keyring that cannot be read (here: no Secret Service reachable) must stop
// the program instead of making a key that would orphan the database. In a
// process of its own: the keyring client stays on the bus the process
// reached first, which the tests before it reached.
TEST(KeychainUnavailable, ReadErrorIsFatalAndNoKeyIsMade) {
  if (testsupport::ran_in_own_process()) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus", 1);
  accounts::set_current_id("unreachable");
  try {
    keychain::database_key();
    ADD_FAILURE() << "expected a fatal error";
  } catch (const vfatal::Fatal& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to read the database encryption key from Keychain (", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(keychain::get_item("anything"), std::nullopt);
  EXPECT_FALSE(keychain::set_item("anything", "v"));
}
