// Reading the mail triage reply: kept rows, labels, fields and bookings
// checked against the mail they came from.
#include <gtest/gtest.h>

#include "relay/mail_classify.h"

namespace {

using nlohmann::json;

// 2026-10-01 12:00 UTC.
constexpr int64_t kNow = 1'790'856'000'000;
constexpr int64_t kDay = 86'400'000;

TEST(MailReply, RowsLabelsAndFields) {
  EXPECT_EQ(mail::row_indexes({json{{"row_index", 3}}, json{{"row_index", -1}}, json{{"row_index", 2.5}},
                               json{{"row_index", "4"}}, json{{"row_index", 0}}, json("x")}),
            (std::set<int64_t>{0, 3}));
  EXPECT_EQ(mail::event_ts_label_of(json{{"event_ts_label", "Friday 3pm"}}), "Friday 3pm");
  EXPECT_EQ(mail::event_ts_label_of(json{{"event_ts_label", nullptr}}), std::nullopt);
  EXPECT_EQ(mail::clean_field(json(" Ana ")), "Ana");
  for (const json& none : {json("NULL"), json("  "), json(5), json(nullptr)}) EXPECT_EQ(mail::clean_field(none), std::nullopt);
  EXPECT_EQ(mail::unparseable_error("bad", "{x"), "mail classify: unparseable response: bad -- {x");
}

TEST(MailReply, OffsetTimes) {
  auto t = mail::parse_rfc3339("2026-10-16T15:30:00+05:30");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->epoch_ms, 1'792'144'800'000);
  EXPECT_EQ(mail::time_label(*t), "Fri 16 Oct, 3:30 PM");
  EXPECT_EQ(mail::parse_rfc3339("2026-10-16T00:05:00Z")->epoch_ms, mail::parse_rfc3339("2026-10-16T05:35:00+05:30")->epoch_ms);
  EXPECT_EQ(mail::time_label(*mail::parse_rfc3339("2026-10-16T00:05:00.25Z")), "Fri 16 Oct, 12:05 AM");
  // A time and its offset give the same label, whatever the local zone.
  EXPECT_EQ(mail::time_label(t->epoch_ms, 330), "Fri 16 Oct, 3:30 PM");
  EXPECT_EQ(mail::time_label(t->epoch_ms, -240), "Fri 16 Oct, 6:00 AM");
  for (const char* bad : {"2026-10-16 15:30", "2026-02-30T10:00:00Z", "2026-10-16T15:30:00", "soon"})
    EXPECT_FALSE(mail::parse_rfc3339(bad)) << bad;
}

TEST(MailReply, Bookings) {
  struct Case {
    const char* what;
    json meeting;
    const char* mail;
    std::optional<mail::Booking> want;
  };
  const int64_t oct7 = kNow + 6 * kDay - 2 * 3'600'000;
  const Case cases[] = {
      {"the day is in the mail", json{{"start", "2026-10-07T10:00:00Z"}, {"with", "Ana"}}, "Call on Oct 7 at 10",
       mail::Booking{"Ana", "Ana", oct7, false, false, 0}},
      {"07 counts", json{{"start", " 2026-10-07T10:00:00Z "}, {"title", "null"}}, "on 07/10",
       mail::Booking{"Meeting", std::nullopt, oct7, false, false, 0}},
      {"no 7 in the mail", json{{"start", "2026-10-07T10:00:00Z"}}, "see you on the 17th or 70", std::nullopt},
      {"61 days ahead (the 1st of December)", json{{"start", "2026-12-01T12:00:00Z"}}, "on 1 December", std::nullopt},
      {"cancelled at any date", json{{"start", "2027-03-01T09:00:00Z"}, {"cancelled", true}, {"moved", true}},
       "cancelled: 1 March",
       mail::Booking{"Meeting", std::nullopt, mail::parse_rfc3339("2027-03-01T09:00:00Z")->epoch_ms, true, false, 0}},
      {"moved", json{{"start", "2026-10-07T10:00:00Z"}, {"moved", true}, {"title", " Sync "}}, "now the 7th",
       mail::Booking{"Sync", std::nullopt, oct7, false, true, 0}},
      {"long past", json{{"start", "2026-09-07T10:00:00Z"}}, "on the 7th", std::nullopt},
      {"no start", json{{"title", "x"}}, "7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mail::read_booking(c.meeting, c.mail, kNow), c.want) << c.what;
}

}  // namespace
