#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace {

TEST(Autostart, ExecLineQuotesAndEscapes) {
  struct Case {
    const char* path;
    const char* exec;  // nullptr: refused
  };
  const Case cases[] = {
      {"/usr/bin/vellory-desktop", "\"/usr/bin/vellory-desktop\""},
      {"/opt/My Apps/vellory", "\"/opt/My Apps/vellory\""},
      {"/a/$HOME`x`\"q\"", "\"/a/\\\\$HOME\\\\`x\\\\`\\\\\"q\\\\\"\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a/100%/x", "\"/a/100%%/x\""},
      {"/a/line\nbreak", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = autostart::exec_line(c.path);
    if (!c.exec) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.exec);
  }
}

TEST(Autostart, EnableWritesTheEntryForThisProgram) {
  testsupport::TempHome home;
  ASSERT_TRUE(autostart::enable());
  const auto entry = home.root() / ".config/autostart/Quillet.desktop";
  EXPECT_EQ(autostart::entry_path(), entry);
  const std::string text = testsupport::slurp(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Quillet\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"" + std::filesystem::read_symlink("/proc/self/exe").string() + "\"\n"),
            std::string::npos);
  ASSERT_TRUE(autostart::enable());  // rewriting is harmless
  EXPECT_EQ(testsupport::slurp(entry), text);
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));
}

}  // namespace
