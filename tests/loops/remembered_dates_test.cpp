#include <gtest/gtest.h>

#include "loops/remembered_dates.h"

namespace {

using remembered_dates::MonthDay;

TEST(RememberedDates, ReadsAMonthAndDayFromHowPeopleSayIt) {
  struct Case {
    const char* text;
    std::optional<MonthDay> want;
  };
  const Case cases[] = {
      {"12 March", MonthDay{3, 12}},
      {"March 12th", MonthDay{3, 12}},
      {"12th of March", MonthDay{3, 12}},
      {"mar 12", MonthDay{3, 12}},
      {"1990-03-12", MonthDay{3, 12}},
      {"03-12", MonthDay{3, 12}},
      {"  March 12, 1990 ", MonthDay{3, 12}},
      {"Oct 14", MonthDay{10, 14}},
      {"sept 1st", MonthDay{9, 1}},
      {"jun 2nd", MonthDay{6, 2}},
      {"29 February", MonthDay{2, 29}},
      {"14.October", MonthDay{10, 14}},
      {"1990 March 12", std::nullopt},  // the year is the first number
      {"12/03", std::nullopt},
      {"31 February", std::nullopt},
      {"ma 12", std::nullopt},  // two letters name no month
      {"march", std::nullopt},
      {"sometime soon", std::nullopt},
      {"March 12pm 14", MonthDay{3, 14}},  // "12pm" is not a day
      {"March 99999999999999999999", std::nullopt},
      {"1990-13-01", std::nullopt},
      {"1990--03-12", std::nullopt},
      {"+03-+12", MonthDay{3, 12}},
      {"03-12 extra", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(remembered_dates::parse_month_day(c.text), c.want);
  }
}

}  // namespace
