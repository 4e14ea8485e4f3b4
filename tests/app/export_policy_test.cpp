#include "core/export_policy.h"
#include "core/notifications_names.h"

#include <gtest/gtest.h>

namespace {

TEST(MaskNumbers, PlainMode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"on 2024-03-15 and 15/03/2024", "on 2024-03-15 and 15/03/2024"},
      {"order 123456", "order 123456"},
      {"total 1234567", "total [number ending 67]"},
      // What only looks like a secret stays: an order number, an ISBN, a
      // version of four parts.
      {"order 1234567", "order 1234567"},
      {"ISBN 978-3-16-148410-0", "ISBN 978-3-16-148410-0"},
      {"version 10.0.19045.3693", "version 10.0.19045.3693"},
      {"ref AB1234567", "ref AB[number ending 67]"},
      // A network address is an address, not a number of the person.
      {"host 192.168.100.254", "host 192.168.100.254"},
      {"v1.2.3 at 12:30", "v1.2.3 at 12:30"},
      {"+ alone", "+ alone"},
      {"98\xC2\xA0" "765\xC2\xA0" "43210", "[number ending 10]"},
      // Digits of other scripts are digits: masked alike, their last two
      // kept as written; a year or a date in them stays.
      {"هاتف ٠٥٠١٢٣٤٥٦٧ للطوارئ", "هاتف [number ending ٦٧] للطوارئ"},
      {"口座 １２３４５６７８", "口座 [number ending ７８]"},
      {"खाता ९८७६५ ४३२१०", "खाता [number ending १०]"},
      {"۱۲۳-۴۵۶۷۸۹", "[number ending ۸۹]"},
      {"سنة ٢٠٢٤ و ٢٠٢٤-٠٣-١٥", "سنة ٢٠٢٤ و ٢٠٢٤-٠٣-١٥"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_::mask_numbers(c.in, false), c.out) << c.in;
}

TEST(MaskNumbers, PhoneAwareMode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"call 555 0132 7", "call [number ending 27]"},
      // Not a phone, yet masked as the standard policy masks it.
      {"note 555 0132 7", "note [long number ending 27]"},
      {"passport 533380006", "passport [long number ending 06]"},
      {"build v2.1234567, order 123456", "build v2.1234567, order 123456"},
      {"card 4111111111111111", "card [long number ending 11]"},
      {"+91 98765 43210", "[number ending 10]"},
      {"9876543210", "[number ending 10]"},
      {"born 1990-01-31", "born 1990-01-31"},
      {"+٩٦٦ ٥٠ ١٢٣ ٤٥٦٧", "[number ending ٦٧]"},
      {"رقم ٥٣٣٣٨٠٠٠٦", "رقم [long number ending ٠٦]"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_::mask_numbers(c.in, true), c.out) << c.in;
}

TEST(AttachmentName, Extensions) {
  EXPECT_TRUE(notifications::is_attachment_name("report.PDF"));
  EXPECT_TRUE(notifications::is_attachment_name("a.b.docx"));
  EXPECT_FALSE(notifications::is_attachment_name(".pdf"));
  EXPECT_FALSE(notifications::is_attachment_name("report.pdfx"));
  EXPECT_FALSE(notifications::is_attachment_name("report."));
  EXPECT_FALSE(notifications::is_attachment_name("nodot"));
}

}  // namespace
