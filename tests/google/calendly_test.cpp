// Calendly against the stateful fake: the sync pass (refresh boundary,
// invitees, paging limits and the API-origin rule, a lost login), the
// refresh that never takes an empty refresh token, and the status table.
#include <gtest/gtest.h>

#include "core/egress.h"
#include "google/calendly.h"
#include "google/google_sync.h"
#include "google_fixture.h"
#include "storage/google/google.h"

namespace {

using namespace google_test;

class Calendly : public GoogleTest {
 protected:
  void sign_in(int64_t expires_in_ms, const std::string& refresh = "cref") {
    fake.state({{"_access", {"cacc"}}, {"_refresh", {refresh}}});
    ASSERT_TRUE(calendly::save({"cacc", refresh, clock.now_ms() + expires_in_ms, "cal-client",
                                fake.base() + "/users/U1", "ann@example.com", "Ann"}));
  }
  json event(const std::string& id, int64_t start, const std::string& status = "active") {
    return {{"id", id}, {"name", "Intro " + id}, {"status", status}, {"start_time", google_sync::utc_stamp(start)},
            {"location", {{"join_url", "https://call.example/" + id}}}};
  }
  json invitee(const std::string& uri, const std::string& name, const std::string& status = "active") {
    return {{"uri", fake.base() + "/invitees/" + uri}, {"name", name}, {"status", status},
            {"email", " " + name + "@Example.COM "},
            {"questions_and_answers", {{{"question", "Topic"}, {"answer", "pricing"}}, {{"question", "Else"}, {"answer", ""}}}}};
  }
};

TEST_F(Calendly, RefreshesWithinAMinuteOfExpiry) {
  fake.state({{"calendly_events", json::array()}});
  struct Case {
    int64_t left_ms;
    bool refreshes;
  } cases[] = {{59'000, true}, {61'000, false}};
  for (const auto& c : cases) {
    sign_in(c.left_ms);
    fake.reset();
    auto got = calendly::sync(app);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(fake.requests_to("/oauth/token").size(), c.refreshes ? 1u : 0u) << c.left_ms;
  }
  EXPECT_FALSE(db.get_string_setting("calendly_last_sync").value_or("").empty());
}

TEST_F(Calendly, AnEmptyRefreshTokenNeverReplacesTheStoredOne) {
  sign_in(0);
  fake.state({{"calendly_events", json::array()}});
  fake.script("/oauth/token", {{200, R"({"access_token":"cacc","refresh_token":"","expires_in":7200})"}});
  ASSERT_TRUE(calendly::sync(app));
  EXPECT_EQ(calendly::load()->refresh_token, "cref");
  fake.script("/oauth/token", {{200, R"({"access_token":"cacc"})"}});
  clock.advance_ms(3 * kHour);
  ASSERT_TRUE(calendly::sync(app));
  EXPECT_EQ(calendly::load()->refresh_token, "cref");
  EXPECT_EQ(calendly::load()->expires_at, clock.now_ms() + 7'200'000);
}

TEST_F(Calendly, BookingsFromEventsAndInvitees) {
  sign_in(kHour);
  const int64_t now = clock.now_ms();
  fake.state({{"calendly_events", {event("e1", now + kDay), event("e2", now + 2 * kDay, "canceled"),
                                   event("e3", now + 3 * kDay), event("e4", now + 4 * kDay)}},
              {"calendly_invitees",
               {{"e1", {invitee("i1a", "Cy", "canceled"), invitee("i1b", "Dee")}},
                {"e2", {invitee("i2", "Eve", "canceled"), invitee("i2b", "Fay", "canceled")}},
                {"e3", json::array()},
                {"e4", {invitee("i4", "  ")}}}}});
  auto got = calendly::sync(app);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 2);
  auto bookings = storage::recent_calendly_bookings(db, 10);
  ASSERT_EQ(bookings.size(), 2u);
  const auto& dee = bookings[1];
  EXPECT_EQ(dee.invitee, "Dee");
  EXPECT_EQ(dee.email, "dee@example.com");
  EXPECT_EQ(dee.status, "active");
  EXPECT_EQ(dee.answers, (std::vector<std::pair<std::string, std::string>>{{"Topic", "pricing"}}));
  EXPECT_EQ(bookings[0].invitee, "Eve");
  EXPECT_EQ(bookings[0].status, "canceled");
  EXPECT_EQ(storage::person_identities(db, "name:dee").size(), 1u);
  auto events = app.taken_events();
  EXPECT_EQ(events.back(), "calendly-synced");
}

TEST_F(Calendly, PagingStopsAtFivePagesAndAtForeignAddresses) {
  sign_in(kHour);
  const int64_t now = clock.now_ms();
  json events = json::array();
  for (int i = 0; i < 7; ++i) events.push_back(event("p" + std::to_string(i), now + (i + 1) * kHour));
  json invitees;
  for (int i = 0; i < 7; ++i) invitees["p" + std::to_string(i)] = {invitee("v" + std::to_string(i), "N" + std::to_string(i))};
  fake.state({{"calendly_events", events}, {"calendly_invitees", invitees}, {"calendly_page_size", 1}});
  ASSERT_EQ(*calendly::sync(app), 5);
  EXPECT_EQ(fake.requests_to("/scheduled_events").size(), 5u);
  // A next page on another host is never sent the token.
  fake.reset();
  fake.state({{"calendly_foreign_next", true}});
  ASSERT_EQ(*calendly::sync(app), 1);
  for (const auto& r : fake.requests()) EXPECT_NE(r["query"].value("page", ""), "1");
  EXPECT_FALSE(calendly::same_origin_as_api("http://127.0.0.2:" + std::to_string(fake.port()) + "/x"));
  EXPECT_FALSE(calendly::same_origin_as_api("https://127.0.0.1:" + std::to_string(fake.port()) + "/x"));
  EXPECT_TRUE(calendly::same_origin_as_api(fake.base() + "/scheduled_events/x"));
}

TEST_F(Calendly, ALostLoginOnTheThirdEventSignsOut) {
  sign_in(kHour);
  const int64_t now = clock.now_ms();
  fake.state({{"calendly_events", {event("a", now + kHour), event("b", now + 2 * kHour), event("c", now + 3 * kHour)}},
              {"calendly_invitees", {{"a", {invitee("ia", "Al")}}, {"b", {invitee("ib", "Bo")}}, {"c", {invitee("ic", "Cy")}}}}});
  fake.script("/scheduled_events/c/invitees", {{401, R"({"title":"Unauthenticated"})"}});
  auto got = calendly::sync(app);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), calendly::kLostLogin);
  EXPECT_EQ(storage::recent_calendly_bookings(db, 10).size(), 2u);
  EXPECT_FALSE(calendly::load());
  EXPECT_EQ(db.get_string_setting("calendly_trouble"), std::string(calendly::kLostLogin));
  EXPECT_FALSE(calendly::SYNCING.load());
  EXPECT_EQ(app.taken_events().back(), "calendly-synced");
  auto s = calendly::status(db);
  EXPECT_FALSE(s["connected"]);
  EXPECT_EQ(s["trouble"], calendly::kLostLogin);
}

TEST_F(Calendly, RepliesNestedTooDeepAreReadAsEmpty) {
  // Copying a value this deep would overflow the stack.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  const int64_t now = clock.now_ms();
  struct Case {
    const char* path;
    std::string body;
    int64_t bookings;
  } cases[] = {
      {"/scheduled_events", R"({"collection":[)" + deep + "]}", 0},
      {"/scheduled_events/a/invitees",
       R"({"collection":[{"uri":"u","name":"Al","questions_and_answers":)" + deep + "}]}", 1},
  };
  for (const auto& c : cases) {
    sign_in(kHour);
    fake.reset();
    fake.state({{"calendly_events", {event("a", now + kHour), event("b", now + 2 * kHour)}},
                {"calendly_invitees", {{"a", {invitee("ia", "Al")}}, {"b", {invitee("ib", "Bo")}}}}});
    fake.script(c.path, {{200, c.body}});
    auto got = calendly::sync(app);
    ASSERT_TRUE(got) << c.path << ": " << got.error();
    EXPECT_EQ(*got, c.bookings) << c.path;
  }
}

TEST_F(Calendly, StatusTable) {
  const int64_t now = clock.now_ms();
  auto booking = [](std::string uri, int64_t start, std::string status, bool answers) {
    storage::CalendlyBooking b;
    b.uri = uri;
    b.invitee = "P " + uri;
    b.event_name = "Chat";
    b.start_ts = start;
    b.status = status;
    if (answers) b.answers = {{"Topic", "roadmap"}};
    return b;
  };
  for (auto& b : {booking("u1", now + 3 * kHour, "active", true), booking("u2", now + kHour, "canceled", false),
                  booking("u3", now + 2 * kHour, "active", false), booking("u4", now - 60'000, "active", false),
                  booking("u5", now + 4 * kHour, "active", false), booking("u6", now + 5 * kHour, "active", false)})
    storage::save_calendly_booking(db, b, now);
  struct Case {
    const char* name;
    bool signed_in;
    std::string refresh;
    std::string last_sync;
    std::string trouble;
    json expect;  // members compared
  } cases[] = {
      {"not connected, site says yes", false, "", "", "",
       {{"available", true}, {"connected", false}, {"email", ""}, {"last_sync", nullptr}, {"trouble", nullptr}}},
      {"connected with bookings", true, "r", "+1700", "Calendly said 503 Service Unavailable: unknown error",
       {{"available", true}, {"connected", true}, {"email", "ann@example.com"}, {"last_sync", 1700},
        {"trouble", "Calendly didn't answer properly just now. Nimbo will try again."}}},
      {"no refresh token", true, "", "12ab", "Calendly isn't connected.",
       {{"connected", false}, {"email", "ann@example.com"}, {"last_sync", nullptr}, {"trouble", nullptr}}},
  };
  for (const auto& c : cases) {
    clear_keyring();
    if (c.signed_in) {
      ASSERT_TRUE(calendly::save({"a", c.refresh, now + kHour, "cal-client", "", "ann@example.com", "Ann"}));
    }
    db.set_string_setting("calendly_last_sync", c.last_sync);
    db.set_string_setting("calendly_trouble", c.trouble);
    fake.reset();
    egress::flush_with([](const egress::Pending&) {}, [](int64_t) {});
    auto s = calendly::status(db);
    for (const auto& [k, v] : c.expect.items()) EXPECT_EQ(s[k], v) << c.name << " " << k;
    // The availability check is on the ledger as what it is.
    std::vector<egress::Pending> sent;
    egress::flush_with([&](const egress::Pending& p) { sent.push_back(p); }, [](int64_t) {});
    EXPECT_EQ(sent.size(), c.signed_in && !c.refresh.empty() ? 0u : 1u) << c.name;
    for (const auto& p : sent) {
      EXPECT_EQ(p.label, "Asking whether Calendly can be connected") << c.name;
      EXPECT_EQ(p.destination, "Quillet's web site") << c.name;
    }
    EXPECT_EQ(fake.requests_to("/auth/calendly/available").size(), c.signed_in && !c.refresh.empty() ? 0u : 1u)
        << c.name;
    if (c.signed_in && !c.refresh.empty()) {
      ASSERT_EQ(s["upcoming"].size(), 3u);
      EXPECT_EQ(s["upcoming"][0]["name"], "P u3");
      EXPECT_EQ(s["upcoming"][1]["said"], "roadmap");
      EXPECT_TRUE(s["upcoming"][0]["said"].is_null());
    } else {
      EXPECT_TRUE(s["upcoming"].empty());
    }
  }
}

}  // namespace
