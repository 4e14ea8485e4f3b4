// The line data key in a real Secret Service: each test starts its own bus
// and throwaway gnome-keyring, so the one "line-data-key" item is never
// shared with another test.
#include <gtest/gtest.h>

#include <thread>

#include "core/base64.h"
#include "platform/keychain.h"
#include "platform/child_process.h"
#include "platform/keyring.h"
#include "relay/line_key.h"
#include "relay/private_keyring.h"

namespace {

class LineDataKey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    keyring.start();
  }
  std::string stored() { return keyring.stored(); }
  void seed(const std::string& text) { keyring.seed(text); }
  void start() { keyring.start(); }
  void stop() { keyring.stop(); }
  relay_test::PrivateKeyring keyring;
};

std::string raw(const line::Key& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

TEST_F(LineDataKey, MadeOnFirstUseThenTheSame) {
  auto first = line::data_key();
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::string text = stored();
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(base64::decode(text), raw(*first));
  auto second = line::data_key();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(stored(), text);
}

TEST_F(LineDataKey, AStoredTextThatIsNoKeyIsRefusedAndKept) {
  const std::string good = base64::encode(std::string(32, '\x11'));
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {good + "\n", "the line's data key in the Keychain is not valid; remove 'line-data-key' with your keyring "
                    "manager (Seahorse, or: secret-tool clear service ai.quillet.desktop account line-data-key) to "
                    "start again"},
      {" " + good, "the line's data key in the Keychain is not valid; remove 'line-data-key' with your keyring "
                   "manager (Seahorse, or: secret-tool clear service ai.quillet.desktop account line-data-key) to "
                   "start again"},
      {base64::encode(std::string(16, 'k')), "the line's data key in the Keychain has the wrong length"},
  };
  for (const auto& c : cases) {
    seed(c.text);
    auto k = line::data_key();
    ASSERT_FALSE(k.has_value()) << c.text;
    EXPECT_EQ(k.error(), c.error);
    EXPECT_EQ(stored(), c.text);
  }
  seed(good);
  EXPECT_EQ(line::data_key().value(), line::Key{[] {
              line::Key k;
              k.fill(0x11);
              return k;
            }()});
}

// A keyring that cannot be read is an error, never "no key": a new key
// would replace the one everything was sealed with.
TEST_F(LineDataKey, AnUnreachableKeyringErrsAndLeavesTheItem) {
  const std::string good = base64::encode(std::string(32, '\x22'));
  seed(good);
  stop();
  auto k = line::data_key();
  ASSERT_FALSE(k.has_value());
  EXPECT_TRUE(k.error().starts_with("could not read the keyring: ")) << k.error();
  start();
  EXPECT_EQ(stored(), good);
}

TEST_F(LineDataKey, TwoFirstCallsAtOnceGetOneKey) {
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(keyring::remove(keychain::kService, line::kDataKeyAccount));
    std::optional<Result<line::Key>> a, b;
    std::thread ta([&] { a = line::data_key(); });
    std::thread tb([&] { b = line::data_key(); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a->has_value() && b->has_value());
    EXPECT_EQ(**a, **b);
    EXPECT_EQ(base64::decode(stored()), raw(**a));
  }
}

}  // namespace
