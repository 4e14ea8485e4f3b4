#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/debug_dump.h"
#include "capture/text.h"
#include "core/log.h"
#include "platform/atspi_memory.h"
#include "tests/storage/storage_fixture.h"

namespace {

using storage_test::TempDir;

struct DebugDump : ::testing::Test {
  TempDir home;
  void SetUp() override {
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    unsetenv("VELLORY_LOG_CONTENT");
  }
  std::string dump_file() { return storage_test::read_file(capture::debug_dump_file()); }
};

ax::MemoryTree::App app(int pid, std::string name, std::string text) {
  ax::MemoryTree::App a;
  a.info = {.pid = pid, .name = std::move(name)};
  a.element = ax::node("AXApplication");
  auto w = a.element->add(ax::titled("AXWindow", "Main"));
  w->add(ax::node("AXStaticText", std::move(text)));
  a.focused = w;
  return a;
}

TEST_F(DebugDump, DumpsOnlyTheFirstMatchAndWithholdsText) {
  ax::MemoryTree tree;
  tree.add_app(app(10, "Gedit", "secret plans"));
  tree.add_app(app(11, "Gedit Helper", "other"));
  capture::ax_debug_dump(tree, "gedit");
  const std::string out = dump_file();
  EXPECT_NE(out.find("[debug-dump] found \"gedit\" at pid=10"), std::string::npos) << out;
  EXPECT_EQ(out.find("pid=11"), std::string::npos);
  EXPECT_NE(out.find("[debug-dump] raw AXWindows: 1 entries"), std::string::npos);
  EXPECT_NE(out.find("FOCUSED: title="), std::string::npos);
  EXPECT_EQ(out.find("secret plans"), std::string::npos) << "captured text needs VELLORY_LOG_CONTENT=1";
  struct stat st{};
  ASSERT_EQ(stat(capture::debug_dump_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  setenv("VELLORY_LOG_CONTENT", "1", 1);
  capture::ax_debug_dump(tree, "gedit");
  EXPECT_NE(dump_file().find("secret plans"), std::string::npos);
}

TEST_F(DebugDump, NoMatchWritesExactlyOneLine) {
  ax::MemoryTree tree;
  capture::ax_debug_dump(tree, "nothing");
  EXPECT_EQ(dump_file(), "[debug-dump] no running app matching \"nothing\"\n");
}

TEST_F(DebugDump, TriggerFileOnlyInThePrivateFolderAndNotThroughALink) {
  EXPECT_FALSE(capture::debug_dump_target());
  capture::debug_dump_line("make the folder");
  storage_test::write_file(home / "elsewhere.txt", "Slack\n");
  ASSERT_EQ(symlink((home / "elsewhere.txt").c_str(), capture::debug_dump_trigger_file().c_str()), 0);
  EXPECT_FALSE(capture::debug_dump_target()) << "a link is not honoured";
  std::filesystem::remove(capture::debug_dump_trigger_file());
  storage_test::write_file(capture::debug_dump_trigger_file(), "  Slack \n");
  EXPECT_EQ(capture::debug_dump_target(), "Slack");
}

TEST_F(DebugDump, DumpFileIsNeverWrittenThroughALinkOrAnOpenFolder) {
  capture::debug_dump_line("first");
  std::filesystem::remove(capture::debug_dump_file());
  storage_test::write_file(home / "victim", "");
  ASSERT_EQ(symlink((home / "victim").c_str(), capture::debug_dump_file().c_str()), 0);
  capture::debug_dump_line("through the link");
  EXPECT_EQ(storage_test::read_file(home / "victim"), "");
  std::filesystem::remove(capture::debug_dump_file());
  chmod(capture::debug_dump_file().parent_path().c_str(), 0777);
  capture::debug_dump_line("open folder");
  EXPECT_FALSE(std::filesystem::exists(capture::debug_dump_file()));
}

}  // namespace
