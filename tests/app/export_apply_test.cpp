// The export policy applied to one text at each level.
#include <gtest/gtest.h>

#include "core/export_policy.h"

namespace {

using export_::ExportPolicy;

TEST(ExportPolicyRead, OnlyTheExactLowerCaseWordsCount) {
  struct Case {
    std::optional<std::string> stored;
    ExportPolicy policy;
  } cases[] = {
      {"minimal", ExportPolicy::minimal}, {"full", ExportPolicy::full},      {"standard", ExportPolicy::standard},
      {"Full", ExportPolicy::standard},   {"full ", ExportPolicy::standard}, {std::nullopt, ExportPolicy::standard},
  };
  for (const auto& c : cases) EXPECT_EQ(export_::read_policy(c.stored), c.policy) << c.stored.value_or("(none)");
  EXPECT_EQ(export_::policy_name(ExportPolicy::minimal), "minimal");
  EXPECT_EQ(export_::policy_name(ExportPolicy::standard), "standard");
  EXPECT_EQ(export_::policy_name(ExportPolicy::full), "full");
}

TEST(ApplyPolicy, EachLevel) {
  struct Case {
    const char* in;
    ExportPolicy policy;
    const char* out;
  } cases[] = {
      {"   ", ExportPolicy::minimal, ""},
      {"", ExportPolicy::full, ""},
      {"Lunch with Ann", ExportPolicy::minimal, "[withheld]"},
      {"Lunch with Ann", ExportPolicy::full, "Lunch with Ann"},
      {"write to ann.lee@example.co.uk today", ExportPolicy::standard, "write to [email] today"},
      {"mail ann@example.com.", ExportPolicy::standard, "mail ann@example.com."},
      {"ask @dana_k and @x", ExportPolicy::standard, "ask [handle] and @x"},
      {"ping @dana.k or @da-na", ExportPolicy::standard, "ping @dana.k or @da-na"},
      {"total 1234567 on 2024-03-15", ExportPolicy::standard, "total [number ending 67] on 2024-03-15"},
      // An order number is no number anyone can be reached by: it stays.
      {"order 1234567 on 2024-03-15", ExportPolicy::standard, "order 1234567 on 2024-03-15"},
      {"due 15/03/2024, room 123456", ExportPolicy::standard, "due 15/03/2024, room 123456"},
      {"ref AB1234567", ExportPolicy::standard, "ref AB[number ending 67]"},
      {"v1.2.3 at 12:30", ExportPolicy::standard, "v1.2.3 at 12:30"},
      {"Grüße an jürgen@bücher.de", ExportPolicy::standard, "Grüße an [email]"},
      // A ref the tools print is quoted back to read the item: its id
      // stays whole, and the text around it is masked as ever.
      {"call 5550123456 (ref: note:9e9fdb57-e4f8-4188-a2e1-28de3a0c1d2e)", ExportPolicy::standard,
       "call [number ending 56] (ref: note:9e9fdb57-e4f8-4188-a2e1-28de3a0c1d2e)"},
      {"(ref: event:12345678) total 1234567", ExportPolicy::standard,
       "(ref: event:12345678) total [number ending 67]"},
      {"ref: 5550123456 and ref: notakind:5550123456", ExportPolicy::standard,
       "ref: [number ending 56] and ref: notakind:[number ending 56]"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_::apply_policy(c.in, c.policy), c.out) << c.in;
}

TEST(ApplyPolicy, SecretsAreScrubbedAtEveryLevel) {
  const std::string text = "key AKIA4Q7ZKX2MRTB3WJ5N for deploys";
  const std::string full = export_::apply_policy(text, ExportPolicy::full);
  EXPECT_EQ(full.find("AKIA4Q7ZKX2MRTB3WJ5N"), std::string::npos) << full;
  EXPECT_NE(full.find("[REDACTED:"), std::string::npos) << full;
  EXPECT_EQ(export_::apply_policy(text, ExportPolicy::standard).find("AKIA4Q7ZKX2MRTB3WJ5N"), std::string::npos);
  EXPECT_EQ(export_::apply_policy(text, ExportPolicy::minimal), "[withheld]");
}

}  // namespace
