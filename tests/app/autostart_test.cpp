#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

// Under openbox the session's autostart runner starts the entry at log-in:
// it lists it as one it runs, with this program as its command. The runner
// reads entries with PyXDG; without it the runner fails and nothing starts.
TEST(Autostart, OpenboxsRunnerStartsTheEntry) {
  const std::filesystem::path runner = "/usr/lib/x86_64-linux-gnu/openbox-xdg-autostart";
  if (!std::filesystem::exists(runner)) GTEST_SKIP() << "openbox is installed by the test command";
  testsupport::TempHome home;
  ASSERT_TRUE(autostart::enable());
  const std::string command = "HOME='" + home.root().string() + "' XDG_CONFIG_HOME='" +
                              (home.root() / ".config").string() + "' XDG_CONFIG_DIRS='" +
                              (home.root() / "none").string() + "' " + runner.string() + " --list OPENBOX 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find("[*] Quillet"), std::string::npos) << out;
  EXPECT_NE(out.find("Executes: \"" + std::filesystem::read_symlink("/proc/self/exe").string() + "\""),
            std::string::npos)
      << out;
}

}  // namespace
