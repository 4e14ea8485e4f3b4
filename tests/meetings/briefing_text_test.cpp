// The brief split for the overlay.
#include <gtest/gtest.h>

#include "meetings/briefing_text.h"

namespace {

TEST(BriefingText, SplitsGreetingPointsAndClosing) {
  struct Case {
    const char* text;
    const char* greeting;
    std::vector<std::string> points;
    const char* closing;
  } cases[] = {
      {"Good morning -- The deck for Ann is 3 days overdue. I can draft the email now. Shall I start?",
       "Good morning",
       {"The deck for Ann is 3 days overdue."},
       "I can draft the email now. Shall I start?"},
      {"Hi, the budget went up by 2.5 percent. Approx. forty people asked about it. Dr. Lee wants the numbers.", "Hi",
       {"the budget went up by 2.5 percent.", "Approx. forty people asked about it.", "Dr. Lee wants the numbers."},
       ""},
      // A closing question of 13 words stays a point.
      {"Good evening \u2014 Ben waits. Would you like me to draft a reply to Ben about the venue and dates?",
       "Good evening",
       {"Ben waits.", "Would you like me to draft a reply to Ben about the venue and dates?"},
       ""},
      // The head before the first separator is too long: the next one is tried.
      {"Your week looks quite busy today -- really. Ok?", "", {"Your week looks quite busy today -- really."}, "Ok?"},
      {"Good morning. Nothing is urgent (really!) \"Truly.\" Then e.g. rest", "",
       {"Good morning.", "Nothing is urgent (really!)", "\"Truly.\"", "Then e.g. rest"}, ""},
      {"  ", "", {}, ""},
      {"Good afternoon, shall we?", "Good afternoon", {"shall we?"}, ""},  // one sentence keeps its question
      {"Version 1.2.3 ships.Really now.", "", {"Version 1.2.3 ships.Really now."}, ""},
  };
  for (const auto& c : cases) {
    auto p = briefing_text::for_speech(c.text);
    EXPECT_EQ(p.greeting, c.greeting) << c.text;
    EXPECT_EQ(p.points, c.points) << c.text;
    EXPECT_EQ(p.closing, c.closing) << c.text;
  }
  EXPECT_EQ(briefing_text::to_json(briefing_text::for_speech("Hi, Go. Ok?")).dump(),
            R"({"greeting":"Hi","points":["Go."],"closing":"Ok?"})");
}

}  // namespace
