#include "core/guard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"

namespace {

using guard::GuardState;
using guard::PrivacyGuard;

// Collects what the guard sends out.
struct Outlet {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;  // name, payload
  std::vector<std::string> marks;
  std::vector<std::pair<std::string, std::string>> blinds;

  guard::Effects fx() {
    guard::Effects f;
    f.emit = [this](std::string_view name, const std::string& json) {
      std::lock_guard l(mutex);
      events.emplace_back(name, json);
    };
    f.mark_usage = [this](std::string_view kind) {
      std::lock_guard l(mutex);
      marks.emplace_back(kind);
    };
    f.record_blind_event = [this](std::string_view t, std::string_view d) {
      std::lock_guard l(mutex);
      blinds.emplace_back(t, d);
    };
    return f;
  }
  std::vector<std::string> named(std::string_view name) {
    std::vector<std::string> out;
    for (auto& [n, p] : events) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override { vclock::install(&clock); }
  void TearDown() override { vclock::install(nullptr); }
  vclock::ManualClock clock;
  Outlet out;
  PrivacyGuard g;
};

TEST(GuardLists, HostOf) {
  struct Case {
    const char* address;
    std::optional<std::string> host;
  } cases[] = {
      {"https://Chase.com/login?x=1", "chase.com"},
      {"https://user:pw@bank.example/", "bank.example"},
      {"https://chase.com@evil.example/", "evil.example"},
      {"http://localhost:8080/a", "localhost"},
      {"https://", std::nullopt},
      {"chase.com/path", "chase.com"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(guard::host_of(c.address), c.host) << c.address;
}

TEST(GuardLists, SiteTests) {
  EXPECT_EQ(guard::banking_url("https://www.examplebank.co.in/x"), "www.examplebank.co.in");
  EXPECT_EQ(guard::banking_url("https://retail.hdfcbank.co.in/"), "retail.hdfcbank.co.in");
  EXPECT_EQ(guard::banking_url("https://example.bank"), std::nullopt);  // only the last label has "bank"
  EXPECT_EQ(guard::banking_url("netbanking"), "netbanking");
  EXPECT_EQ(guard::banking_url("https://pay.checkout.stripe.com/c"), "pay.checkout.stripe.com");
  EXPECT_EQ(guard::banking_url("https://stripe.com/"), std::nullopt);
  EXPECT_EQ(guard::banking_url("https://notchase.com/"), std::nullopt);
  EXPECT_EQ(guard::banking_url("https://user:pw@online.chase.com/"), "online.chase.com");
  // Coinbase is on the bank list and has "coin" in a label: both match.
  EXPECT_TRUE(guard::crypto_url("https://accounts.coinbase.com/"));
  EXPECT_TRUE(guard::banking_url("https://accounts.coinbase.com/"));
  EXPECT_TRUE(guard::crypto_url("https://mywallet.example.org"));
  EXPECT_TRUE(guard::crypto_url("https://app.uniswap.org/swap"));
  EXPECT_EQ(guard::identity_url("https://eportal.incometax.gov.in/"), "eportal.incometax.gov.in");
  EXPECT_EQ(guard::never_read_url("https://example.org/"), std::nullopt);
}

TEST(GuardLists, AppsTextsAndTitles) {
  EXPECT_EQ(guard::password_app("1PASSWORD"), "1Password");
  EXPECT_EQ(guard::password_app("1password"), "1Password");
  EXPECT_EQ(guard::password_app("MY WALLET PRO"), "MY WALLET PRO");
  EXPECT_EQ(guard::password_app("Ledger Live"), "Ledger Live");
  EXPECT_EQ(guard::password_app("Text Editor"), std::nullopt);
  EXPECT_TRUE(guard::is_password_app("keepassxc"));

  EXPECT_EQ(guard::sensitive_file("prod API Keys.txt"), "api key");
  EXPECT_EQ(guard::sensitive_file("My Personal Access Tokens"), "access token");
  EXPECT_EQ(guard::sensitive_file("Internet Banking - HDFC"), "net banking");  // first in list order
  EXPECT_EQ(guard::sensitive_file("HDFC Bank - NetBanking"), "bank");
  EXPECT_EQ(guard::sensitive_file("Weekly plan"), std::nullopt);
  EXPECT_EQ(guard::crypto_text("buy ETH now"), "eth");
  EXPECT_EQ(guard::crypto_text("Ethernet cable"), std::nullopt);  // words, not substrings
  EXPECT_EQ(guard::id_document_text("Scan of PASSPORT"), "passport");
  EXPECT_EQ(guard::banking_text("UPI payment"), "upi");

  EXPECT_TRUE(guard::sensitive_kind(std::nullopt, "URL: https://eportal.incometax.gov.in/iec\nhello"));
  EXPECT_FALSE(guard::sensitive_kind(std::nullopt, "URL:https://eportal.incometax.gov.in/iec\nhello"));
  EXPECT_TRUE(guard::sensitive_kind(std::string("Internet Banking"), "text"));
  EXPECT_TRUE(guard::sensitive_kind(std::nullopt, "P<INDDOE<<JOHN<<<<"));
  EXPECT_FALSE(guard::sensitive_kind(std::string("Notes"), "lunch at noon"));

  EXPECT_FALSE(guard::sensitive_episode_text("sold some eth"));
  EXPECT_TRUE(guard::sensitive_episode_text("Read about ETHEREUM staking"));
  EXPECT_TRUE(guard::sensitive_episode_text("Downloaded the pay slip"));
}

TEST_F(GuardTest, PauseAndResumeWhileOffDoNothing) {
  g.pause(out.fx());
  g.resume(out.fx());
  g.blind_now(out.fx());
  EXPECT_EQ(g.state(), GuardState::Off);
  EXPECT_TRUE(out.events.empty());
}

TEST_F(GuardTest, BlindNowRecordsOnceAndAnnounces) {
  vlog::Capture cap;
  g.activate(out.fx());
  g.blind_now(out.fx());
  g.blind_now(out.fx());  // already blinded: nothing new is recorded or shown
  EXPECT_EQ(g.state(), GuardState::Blinded);
  ASSERT_EQ(out.blinds.size(), 1u);
  EXPECT_EQ(out.blinds[0], std::make_pair(std::string("manual"), std::string("user-triggered")));
  EXPECT_EQ(out.named("guard-state"), (std::vector<std::string>{R"({"state":"active","reason":null})",
                                                               R"({"state":"blinded","reason":"manual: user-triggered"})"}));
  ASSERT_EQ(out.named("notch-notify").size(), 1u);
  auto notice = jsonx::parse_strict(out.named("notch-notify")[0]);
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["title"], "Nimbo looked away");
  EXPECT_EQ((*notice)["body"], "That window looks sensitive (user-triggered)");
  EXPECT_EQ(out.marks, std::vector<std::string>{"privacy_lookaway"});
  EXPECT_NE(cap.text().find("[guard] -> blinded (manual: user-triggered)"), std::string::npos);
  EXPECT_NE(cap.text().find("[guard] -> active (-)"), std::string::npos);
}

TEST_F(GuardTest, PasswordManagerNoticeUsesTheListsSpelling) {
  g.activate(out.fx());
  g.check_window(out.fx(), "1PASSWORD", std::string("Vault"));
  ASSERT_EQ(out.blinds.size(), 1u);
  EXPECT_EQ(out.blinds[0].second, "1Password");
  auto notice = jsonx::parse_strict(out.named("notch-notify").at(0));
  EXPECT_EQ((*notice)["body"], "1Password is private, so nothing is read there");
}

TEST_F(GuardTest, BankPageBlindsUntilTheUserLeavesThatWindowForTwoSeconds) {
  g.activate(out.fx());
  std::optional<std::string> title = "Account summary";
  EXPECT_TRUE(g.check_url(out.fx(), "Browser", title, std::string("https://online.chase.com/summary")));
  EXPECT_EQ(out.blinds.at(0), std::make_pair(std::string("banking_site"), std::string("online.chase.com")));
  // Staying in the same window never starts the recovery.
  for (int i = 0; i < 10; ++i) {
    g.check_window(out.fx(), "Browser", title);
    clock.advance_ms(500);
  }
  EXPECT_EQ(g.state(), GuardState::Blinded);
  // Another window: active again once 2 s have passed since the first
  // harmless pass.
  g.check_window(out.fx(), "Editor", std::string("notes.txt"));
  clock.advance_ms(1500);
  g.check_window(out.fx(), "Editor", std::string("notes.txt"));
  EXPECT_EQ(g.state(), GuardState::Blinded);
  clock.advance_ms(500);
  g.check_window(out.fx(), "Editor", std::string("notes.txt"));
  EXPECT_EQ(g.state(), GuardState::Active);
}

TEST_F(GuardTest, IdentitySiteIsRecordedAsCryptoSite) {
  g.activate(out.fx());
  EXPECT_TRUE(g.check_url(out.fx(), "Browser", std::nullopt, std::string("https://uidai.gov.in/")));
  EXPECT_EQ(out.blinds.at(0).first, "crypto_site");
  EXPECT_FALSE(g.check_url(out.fx(), "Browser", std::nullopt, std::nullopt));
  EXPECT_FALSE(g.check_url(out.fx(), "Browser", std::nullopt, std::string("https://example.org/")));
}

TEST_F(GuardTest, PausedGuardIgnoresWindowsAndResumesAtOnce) {
  g.activate(out.fx());
  g.pause(out.fx());
  EXPECT_EQ(out.marks, std::vector<std::string>{"paused"});
  g.check_window(out.fx(), "1Password", std::nullopt);
  g.blind_now(out.fx());
  EXPECT_EQ(g.state(), GuardState::Paused);
  EXPECT_TRUE(out.blinds.empty());
  g.resume(out.fx());
  EXPECT_EQ(g.state(), GuardState::Active);
  g.switch_off(out.fx());
  EXPECT_EQ(g.state(), GuardState::Off);
}

TEST_F(GuardTest, SettingTheSameStateIsSilentAndKeepsTheEarlierReason) {
  vlog::Capture cap;
  g.set_state(out.fx(), GuardState::Blinded, std::string("first"));
  g.set_state(out.fx(), GuardState::Blinded, std::string("second"));
  EXPECT_EQ(out.named("guard-state").size(), 1u);
  EXPECT_EQ(cap.text().find("second"), std::string::npos);
}

TEST_F(GuardTest, LookAwayRacingRecoveryStaysConsistent) {
  // A capture thread recovering while command threads look away: each entry
  // into "blinded" gives exactly one blind event and one notice.
  g.activate(out.fx());
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    while (!stop) {
      g.check_window(out.fx(), "Editor", std::string("notes"));
      clock.advance_ms(700);
    }
  });
  std::vector<std::thread> commands;
  for (int t = 0; t < 4; ++t) {
    commands.emplace_back([&] {
      for (int i = 0; i < 300; ++i) g.blind_now(out.fx());
    });
  }
  for (auto& t : commands) t.join();
  stop = true;
  capture.join();
  auto states = out.named("guard-state");
  size_t entered = 0;
  for (auto& s : states) entered += s.find("\"blinded\"") != std::string::npos;
  EXPECT_EQ(out.blinds.size(), entered);
  EXPECT_EQ(out.named("notch-notify").size(), entered);
  GuardState s = g.state();
  EXPECT_TRUE(s == GuardState::Active || s == GuardState::Blinded);
}

}  // namespace
