// The lines an openbox session's environment file gets so that programs
// started from its menu join the accessibility bus, written in a throwaway
// home and read back by the shell the session script uses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/child_process.h"
#include "platform/permissions.h"
#include "tests/support/temp_home.h"

namespace {

using testsupport::slurp;
using testsupport::TempHome;
using testsupport::write_file;

const std::string kOurs =
    "# Lets screen readers and Quillet read Qt and GTK 2 programs\n"
    "export QT_ACCESSIBILITY=1\n"
    "export GTK_MODULES=\"${GTK_MODULES:+$GTK_MODULES:}gail:atk-bridge\"\n";

// What the session script's shell has once it has read the file.
std::string sourced(const std::filesystem::path& file, const std::string& modules) {
  auto r = child_process::run("/bin/sh", {"-c", ". \"$1\" && printf '%s|%s' \"$QT_ACCESSIBILITY\" \"$GTK_MODULES\"", "sh",
                                     file.string()},
                              {.env = {"GTK_MODULES=" + modules}});
  return r ? r->out : r.error();
}

TEST(OpenboxEnvironment, TheUsersLinesAreKeptAndOursAddedOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> had;  // none: no file yet
    std::string after;
  };
  const Case cases[] = {
      {"no file yet", std::nullopt, kOurs},
      {"the user's lines, the last without its line end", "export LANG=de_DE.UTF-8\nxset b off",
       "export LANG=de_DE.UTF-8\nxset b off\n" + kOurs},
      {"one of ours there already", "export QT_ACCESSIBILITY=1\n",
       "export QT_ACCESSIBILITY=1\n# Lets screen readers and Quillet read Qt and GTK 2 programs\n"
       "export GTK_MODULES=\"${GTK_MODULES:+$GTK_MODULES:}gail:atk-bridge\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const auto file = home.root() / ".config/openbox/environment";
    EXPECT_EQ(permissions::openbox_environment_file(), file);
    if (c.had) {
      write_file(file, *c.had);
      ::chmod(file.c_str(), 0600);
    }
    auto added = permissions::add_openbox_environment();
    ASSERT_TRUE(added) << added.error();
    EXPECT_TRUE(*added);
    EXPECT_EQ(slurp(file), c.after);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.had ? 0600u : 0644u) << "the user's mode is kept";
    // Again: nothing to add, nothing written.
    added = permissions::add_openbox_environment();
    ASSERT_TRUE(added) << added.error();
    EXPECT_FALSE(*added);
    EXPECT_EQ(slurp(file), c.after);
    EXPECT_EQ(sourced(file, ""), "1|gail:atk-bridge");
    EXPECT_EQ(sourced(file, "canberra-gtk-module"), "1|canberra-gtk-module:gail:atk-bridge");
  }
}

TEST(OpenboxEnvironment, ALinkThereIsLeftAsItIs) {
  TempHome home;
  const auto kept = home.root() / "dotfiles/openbox-environment";
  write_file(kept, "export LANG=C\n");
  const auto file = home.root() / ".config/openbox/environment";
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::create_symlink(kept, file);
  EXPECT_FALSE(permissions::add_openbox_environment());
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(slurp(kept), "export LANG=C\n");
}

TEST(OpenboxEnvironment, TheConfigFolderComesFromXdgConfigHome) {
  TempHome home;
  setenv("XDG_CONFIG_HOME", (home.root() / "cfg").c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("XDG_CONFIG_HOME"); }
  } unset;
  EXPECT_EQ(permissions::openbox_environment_file(), home.root() / "cfg/openbox/environment");
  ASSERT_TRUE(permissions::add_openbox_environment());
  EXPECT_EQ(slurp(home.root() / "cfg/openbox/environment"), kOurs);
}

}  // namespace
