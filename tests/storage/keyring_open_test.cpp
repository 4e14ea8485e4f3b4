// The current account's database keyed from the real keyring (scripts/test.sh
// runs a private session bus with a throwaway gnome-keyring), read back by
// the standard command-line tools.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/accounts.h"
#include "core/fatal.h"
#include "platform/keychain.h"
#include "core/uuid.h"
#include "platform/keyring.h"
#include "storage/storage.h"
#include "storage_fixture.h"
#include "support/temp_home.h"

namespace {

using namespace storage_test;

std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct KeyringOpen : ::testing::Test {
  testsupport::TempHome home;
  std::string account;
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    accounts::set_current_id("t" + uuid::v4());
    account = keychain::database_key_account();
  }
  void TearDown() override { (void)keyring::remove(keychain::kService, account); }
};

TEST_F(KeyringOpen, TheCommandLineToolReadsWhatTheProgramWrote) {
  std::vector<std::string> marks;
  {
    auto s = storage::Storage::open([&](std::string_view m) { marks.emplace_back(m); });
    s.set_string_setting("user_name", "Ada");
  }
  ASSERT_EQ(marks.size(), 5u);
  fs::path db = accounts::data_dir() / "vellory.db";
  EXPECT_EQ(storage::db_path(), db);
  ASSERT_TRUE(fs::exists(db));
  EXPECT_NE(read_file(db).substr(0, 15), "SQLite format 3");

  std::string key = run("secret-tool lookup service ai.quillet.desktop account '" + account + "'");
  ASSERT_GE(key.size(), 32u);
  TempDir scratch;
  write_file(scratch / "cmds.sql", fmt::format("PRAGMA key=\"x'{}'\";\n"
                                               "SELECT count(*) FROM sqlite_master WHERE type = 'table';\n"
                                               "SELECT value FROM settings WHERE key = 'user_name';\n",
                                               hex(key.substr(0, 32))));
  std::string out = run(fmt::format("sqlcipher -batch '{}' < '{}' 2>&1", db.string(), (scratch / "cmds.sql").string()));
  // "ok" from the key pragma, every table (87, the full-text index's four
  // and sqlite_sequence), and the setting written by the program.
  EXPECT_EQ(out, "ok\n92\nAda\n");
  // Without the key the tool sees no database at all.
  write_file(scratch / "nokey.sql", "SELECT count(*) FROM sqlite_master;\n");
  EXPECT_NE(run(fmt::format("sqlcipher -batch '{}' < '{}' 2>&1", db.string(), (scratch / "nokey.sql").string()))
                .find("file is not a database"),
            std::string::npos);
}

TEST_F(KeyringOpen, ADatabaseMadeWithAnotherKeyStopsAndKeepsBoth) {
  fs::create_directories(accounts::data_dir());
  fs::path db = accounts::data_dir() / "vellory.db";
  { auto other = storage::Storage::open_at(db, test_key('o')); other.checkpoint(); }
  fs::remove(accounts::data_dir() / "vellory.db-wal");
  std::string file_before = read_file(db);
  const std::string key = keychain::database_key();  // the account's own key
  try {
    storage::Storage::open();
    FAIL() << "expected a fatal error";
  } catch (const vfatal::Fatal& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to verify database encryption key -- the Keychain key doesn't match "
                                          "this database, or it's corrupted: ",
                                          0),
              0u)
        << e.what();
  }
  EXPECT_EQ(keychain::database_key(), key);
  EXPECT_TRUE(read_file(db) == file_before);
}

}  // namespace
