#pragma once
// The remote memory service's loopback stand-in, a real store in a
// temporary folder, the keyring item of its login and a manual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "connectors/supermemory.h"
#include "core/clock.h"
#include "platform/keychain.h"
#include "google/google_fixture.h"
#include "models/endpoints.h"
#include "storage/storage.h"
#include "../storage/storage_fixture.h"

namespace supermemory_test {

using json = nlohmann::json;

class SupermemoryTest : public ::testing::Test {
 protected:
  static constexpr int64_t kT0 = 1'750'000'000'000;

  SupermemoryTest() {
    vclock::install(&clock);
    supermemory::set_keyring_account(account());
    endpoints::Table t;
    t.supermemory_api = fake.base();
    t.supermemory_oauth = fake.base() + "/api/auth/oauth2";
    t.supermemory_mcp = fake.base() + "/mcp";
    endpoints::set(t);
    supermemory::set_addresses([] {
      auto e = endpoints::get();
      return supermemory::Addresses{e.supermemory_api, e.supermemory_oauth, e.supermemory_mcp, e.maker_site};
    });
    reset_login();
  }
  ~SupermemoryTest() override {
    reset_login();
    supermemory::set_addresses({});
    endpoints::set({});
    vclock::install(nullptr);
  }
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  }
  // The login's keyring account in this test process.
  static std::string account() { return "supermemory-tokens-test-" + std::to_string(getpid()); }
  static void reset_login() {
    supermemory::forget_login();
    supermemory::CONNECTED.store(0);
    supermemory::clear_space_cache_for_tests();
  }
  // A stored login the fake knows, expiring `expires_in_ms` from now.
  supermemory::Tokens sign_in(int64_t expires_in_ms = 3'600'000, std::string permission = "write",
                              std::string scope = "full") {
    fake.state({{"_access", {"at-1"}}, {"_refresh", {"rt-1"}}});
    supermemory::Tokens t{"at-1", "rt-1", clock.now_ms() + expires_in_ms, "client-1", "ann@example.com", "Ann",
                          std::move(permission), std::move(scope), {}};
    EXPECT_TRUE(supermemory::save(t));
    return t;
  }

  vclock::ManualClock clock{kT0};
  google_test::FakeGoogle fake{"connectors/fake_supermemory.py"};
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
};

}  // namespace supermemory_test
