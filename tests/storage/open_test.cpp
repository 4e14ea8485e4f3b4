// Opening the encrypted database: a first start, the legacy move, and every
// failure leaving the file as it was.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fatal.h"
#include "core/log.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;

constexpr const char* kVerifyFailed =
    "failed to verify database encryption key -- the Keychain key doesn't match this database, or it's corrupted: ";

std::string pragma(const storage::Storage& s, const char* name) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(s.db().raw_conn(), fmt::format("PRAGMA {}", name).c_str(), -1, &st, nullptr);
  std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
  sqlite3_finalize(st);
  return out;
}

// The message of the fatal error that `f` raises, or "" when none.
template <class F>
std::string fatal_message(F&& f) {
  try {
    f();
  } catch (const vfatal::Fatal& e) {
    return e.what();
  }
  return "";
}

class OpenTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir / "vellory.db";
};

TEST_F(OpenTest, FirstStartMakesAnEncryptedDatabaseWithTheFullSchema) {
  std::vector<std::string> marks;
  {
    auto s = storage::Storage::open_at(path, test_key(), [&](std::string_view m) { marks.emplace_back(m); });
    EXPECT_EQ(marks, (std::vector<std::string>{"database file opened", "database key from the keychain",
                                               "database key verified (first page decrypted)", "database in WAL mode",
                                               "database schema applied"}));
    EXPECT_EQ(pragma(s, "journal_mode"), "wal");
    EXPECT_EQ(pragma(s, "synchronous"), "1");
    EXPECT_EQ(pragma(s, "wal_autocheckpoint"), "0");
    EXPECT_EQ(pragma(s, "mmap_size"), "0");
    EXPECT_EQ(pragma(s, "foreign_keys"), "1");
    EXPECT_FALSE(pragma(s, "cipher_version").empty());
    EXPECT_EQ(pragma(s, "cipher_provider"), "openssl");
    // References are enforced: a loop naming a missing event is refused.
    char* err = nullptr;
    EXPECT_NE(sqlite3_exec(s.db().raw_conn(),
                           "INSERT INTO tasks (id, description, source_event_id, source_app_name, source_snippet, "
                           "confidence, created_at, updated_at) VALUES ('t', 'd', 999, 'a', 's', 'high', 1, 1)",
                           nullptr, nullptr, &err),
              SQLITE_OK);
    EXPECT_NE(std::string(err ? err : ""), "");
    sqlite3_free(err);
    s.set_string_setting("user_name", "Ada");
    s.checkpoint();
  }
  EXPECT_NE(read_file(path).substr(0, 15), "SQLite format 3");
  // Nothing readable without the key, the same key reopens it.
  EXPECT_EQ(read_file(path).find("user_name"), std::string::npos);
  auto again = storage::Storage::open_at(path, test_key());
  EXPECT_EQ(again.get_string_setting("user_name"), "Ada");
}

TEST_F(OpenTest, PlaintextDatabaseIsMovedAsideOnce) {
  {
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(plain, "CREATE TABLE old (x); INSERT INTO old VALUES ('old data');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(plain);
  }
  std::string plain_bytes = read_file(path);
  ASSERT_EQ(plain_bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  fs::path backup = dir / "vellory.pre-encryption.db.bak";
  write_file(backup, "an older backup");
  vlog::Capture capture;
  {
    auto s = storage::Storage::open_at(path, test_key());
    EXPECT_EQ(capture.text(), fmt::format("[storage] \"{}\" is an unencrypted pre-SQLCipher database -- moving it to "
                                          "\"{}\" and starting a fresh encrypted one\n[storage] events_fts: one-time "
                                          "backfill complete\n",
                                          path.string(), backup.string()));
    EXPECT_EQ(s.get_string_setting("fts_backfilled_v1"), "true");
  }
  EXPECT_TRUE(read_file(backup) == plain_bytes);
  EXPECT_NE(read_file(path).substr(0, 15), "SQLite format 3");
}

TEST_F(OpenTest, APlaintextDatabaseMovesAsideWithItsLog) {
  // A plaintext database whose last write is still in its log, as a
  // program that ended without closing it leaves it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* plain = nullptr;
    if (sqlite3_open(path.c_str(), &plain) != SQLITE_OK) _exit(1);
    _exit(sqlite3_exec(plain,
                       "CREATE TABLE old (x); PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                       "INSERT INTO old VALUES ('only in the log');",
                       nullptr, nullptr, nullptr) == SQLITE_OK
              ? 0
              : 2);
  }
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_EQ(status, 0);
  const fs::path wal = dir / "vellory.db-wal", shm = dir / "vellory.db-shm";
  ASSERT_GT(fs::file_size(wal), 0u);
  ASSERT_TRUE(fs::exists(shm));
  const std::string wal_bytes = read_file(wal);
  const fs::path backup = dir / "vellory.pre-encryption.db.bak";
  write_file(dir / "vellory.pre-encryption.db.bak-journal", "left by an older backup");

  { auto s = storage::Storage::open_at(path, test_key()); s.set_string_setting("fresh", "yes"); }
  // The next start opens the encrypted database it made.
  {
    auto s = storage::Storage::open_at(path, test_key());
    EXPECT_EQ(s.get_string_setting("fresh"), "yes");
  }
  EXPECT_FALSE(fs::exists(shm));
  EXPECT_TRUE(read_file(fs::path(backup.string() + "-wal")) == wal_bytes);
  EXPECT_TRUE(fs::exists(backup.string() + "-shm"));
  EXPECT_FALSE(fs::exists(backup.string() + "-journal"));
  // With its log beside it the backup still holds its last write.
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open_v2(backup.c_str(), &old, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(rows_of(old, "SELECT x FROM old"), std::vector<std::string>{"only in the log"});
  sqlite3_close(old);
}

// The process's file-creation mask for one scope.
struct Umask {
  mode_t old;
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(OpenTest, TheDatabaseAndItsLogAreTheOwnersAlone) {
  Umask loose(022);
  // A first start, and a database an older run left readable to others.
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older database" : "first start");
    TempDir d;
    const fs::path p = d / "vellory.db";
    if (older) {
      { auto s = storage::Storage::open_at(p, test_key()); s.set_string_setting("kept", "yes"); }
      ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    }
    auto s = storage::Storage::open_at(p, test_key());
    s.set_string_setting("written", "now");
    EXPECT_EQ(mode_of(p), 0600u);
    ASSERT_TRUE(fs::exists(d / "vellory.db-wal"));
    EXPECT_EQ(mode_of(d / "vellory.db-wal"), 0600u);
    if (older) {
      EXPECT_EQ(s.get_string_setting("kept"), "yes");
    }
  }
}

struct Damage {
  const char* name;
  void (*harm)(const fs::path&);
  std::string key;
};

TEST_F(OpenTest, UnopenableFilesStopTheProgramAndStayUntouched) {
  const Damage cases[] = {
      {"another key", [](const fs::path&) {}, test_key('w')},
      {"truncated to half", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, test_key()},
      {"truncated mid-page", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1000); }, test_key()},
      {"byte flipped in the first page",
       [](const fs::path& p) {
         std::string b = read_file(p);
         b[2000] = static_cast<char>(b[2000] ^ 0x01);
         write_file(p, b);
       },
       test_key()},
      {"shorter than the header", [](const fs::path& p) { write_file(p, "SQLite form"); }, test_key()},
      {"not a database", [](const fs::path& p) { write_file(p, std::string(8192, 'z')); }, test_key()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    fs::path p = d / "vellory.db";
    { auto s = storage::Storage::open_at(p, test_key()); s.set_string_setting("kept", "yes"); s.checkpoint(); }
    fs::remove(d / "vellory.db-wal");
    c.harm(p);
    std::string before = read_file(p);
    std::string msg = fatal_message([&] { storage::Storage::open_at(p, c.key); });
    EXPECT_EQ(msg.rfind(kVerifyFailed, 0), 0u) << msg;
    EXPECT_TRUE(read_file(p) == before);
    EXPECT_FALSE(fs::exists(d / "vellory.pre-encryption.db.bak"));
  }
}

TEST_F(OpenTest, ADatabaseHeldByAnotherProcessIsRefused) {
  { auto s = storage::Storage::open_at(path, test_key()); s.set_string_setting("owner", "first"); }
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process: holds the database open until told to stop.
    auto s = storage::Storage::open_at(path, test_key());
    s.set_string_setting("owner", "child");
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::string msg = fatal_message([&] { storage::Storage::open_at(path, test_key()); });
  EXPECT_EQ(msg, std::string(kVerifyFailed) + "database is locked");
  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  // Once the other process is gone the database opens with its data.
  auto s = storage::Storage::open_at(path, test_key());
  EXPECT_EQ(s.get_string_setting("owner"), "child");
}

TEST_F(OpenTest, AFlippedByteInADataPageIsAnErrorNeverData) {
  {
    auto s = storage::Storage::open_at(path, test_key());
    for (int i = 0; i < 200; ++i) s.set_string_setting(fmt::format("key{:03}", i), std::string(200, 'v'));
    s.checkpoint();
  }
  fs::remove(dir / "vellory.db-wal");
  std::string bytes = read_file(path);
  // Flip one byte in the middle of the last page.
  size_t at = bytes.size() - 2048;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
  write_file(path, bytes);
  auto s = storage::Storage::open_at(path, test_key());  // the first page is intact
  testing::internal::CaptureStderr();
  s.quick_check();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[storage] background integrity check FAILED: "), std::string::npos) << err;
  // A full read of the settings meets the damaged page and fails.
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(s.db().raw_conn(), "SELECT count(*), max(length(value)) FROM settings", -1, &st, nullptr),
            SQLITE_OK);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  EXPECT_EQ(rc & 0xff, SQLITE_CORRUPT);
}

}  // namespace
