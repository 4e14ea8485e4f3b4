// Mail items through the real program: the export preview lists the open
// ones as another AI tool would get them.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "storage/events/events.h"
#include "storage/mail/mail.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(MailProgram, ThePreviewListsPendingAndSeenItemsUnderThePolicy) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t t0 = vclock::get().now_ms() - 3'600'000;
  std::string pending, seen, dismissed;
  {
    auto db = storage::Storage::open();
    auto file = [&](std::string_view sender, std::string_view summary, int64_t at) {
      const std::string text = fmt::format("{}: {}", sender, summary);
      auto [again, event] =
          storage::insert_event(db, "Mail", std::nullopt, "Inbox", "ax", text, text, 10, 0, 0, 0.5);
      storage::NewMailItem m;
      m.source_event_id = event;
      m.app_name = "Mail";
      m.category = "billing";
      m.sender = std::string(sender);
      m.summary = std::string(summary);
      m.raw_excerpt = "the whole mail, never exported";
      m.created_at = at;
      auto id = storage::insert_mail_item(db, m);
      EXPECT_TRUE(id && *id);
      return id && *id ? **id : std::string();
    };
    seen = file("Acme Billing", "Invoice 98765432 for March is due", t0);
    pending = file("Bank", "Statement for account 12345678 is ready", t0 + 60'000);
    dismissed = file("Shop", "Spring sale on garden chairs", t0 + 120'000);
    ASSERT_TRUE(storage::mark_mail_items_seen(db, {seen}, t0 + 1000));
    ASSERT_TRUE(storage::set_mail_item_state(db, dismissed, "dismissed"));
  }

  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  Response r = request(port, http::verb::post, "/invoke/preview_export",
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  const json preview = json::parse(r.body);
  EXPECT_EQ(preview["policy"], "standard");
  const json expected = json::parse(fmt::format(
      R"([{{"id": "{}", "category": "billing", "sender": "Bank",
            "summary": "Statement for account [number ending 78] is ready", "state": "pending", "created_at": {}}},
          {{"id": "{}", "category": "billing", "sender": "Acme Billing",
            "summary": "Invoice 98765432 for March is due", "state": "seen", "created_at": {}}}])",
      pending, t0 + 60'000, seen, t0));
  EXPECT_EQ(preview["mail"], expected);
  EXPECT_EQ(r.body.find("never exported"), std::string::npos);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
