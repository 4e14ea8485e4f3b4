#include "core/app_paths.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace fs = std::filesystem;
using testsupport::TempHome;
using testsupport::write_file;

TEST(AppPaths, FoldersFollowXdgAndHome) {
  TempHome home;
  EXPECT_EQ(app_paths::data_dir(), home.root() / ".local/share/Quillet");
  EXPECT_EQ(app_paths::product_log_dir(), home.root() / ".local/state/Quillet");
  EXPECT_EQ(app_paths::old_login_item(), home.root() / ".config/autostart/Vellory AI.desktop");

  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("XDG_STATE_HOME", "/x/state", 1);
  EXPECT_EQ(app_paths::data_dir(), fs::path("/x/data/Quillet"));
  EXPECT_EQ(app_paths::logs_dir(), fs::path("/x/state"));

  // A relative XDG value is not valid and is ignored.
  setenv("XDG_DATA_HOME", "rel/data", 1);
  EXPECT_EQ(app_paths::data_dir(), home.root() / ".local/share/Quillet");

  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_EQ(app_paths::logs_dir(), fs::path("./.local/state"));
}

TEST(AppPaths, MoveCases) {
  enum class Target { Missing, Empty, HasFiles };
  struct Case {
    const char* name;
    bool source_is_dir;
    Target target;
    const char* expect_prefix;  // nullptr: no line
    bool moved;
  };
  const Case cases[] = {
      {"old present, new missing", true, Target::Missing, "moved ", true},
      {"new folder empty", true, Target::Empty, "moved ", true},
      {"new folder has files", true, Target::HasFiles, "kept ", false},
      {"old path is a file", false, Target::Missing, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path from = home.root() / "Vellory", to = home.root() / "Quillet";
    if (c.source_is_dir) {
      write_file(from / "vellory.db", "data");
    } else {
      write_file(from, "not a folder");
    }
    if (c.target == Target::Empty) fs::create_directories(to);
    if (c.target == Target::HasFiles) write_file(to / "other.db", "other");

    auto line = app_paths::move_dir_if_target_empty(from, to);
    if (!c.expect_prefix) {
      EXPECT_FALSE(line.has_value());
      EXPECT_TRUE(fs::is_regular_file(from));
      continue;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rfind(c.expect_prefix, 0), 0u) << *line;
    if (c.moved) {
      EXPECT_EQ(*line, "moved " + from.string() + " -> " + to.string());
      EXPECT_FALSE(fs::exists(from));
      EXPECT_EQ(testsupport::slurp(to / "vellory.db"), "data");
    } else {
      EXPECT_EQ(*line, "kept " + from.string() + " as it is: " + to.string() + " already has files");
      EXPECT_TRUE(fs::exists(from / "vellory.db"));
      EXPECT_TRUE(fs::exists(to / "other.db"));
    }
  }
}

TEST(AppPaths, MigrateMovesDataAndLogsOnceThenIsQuiet) {
  TempHome home;
  write_file(home.root() / ".local/share/Vellory/vellory.db", "db");
  write_file(home.root() / ".local/state/Vellory/perf.log", "log");
  auto lines = app_paths::migrate_from_old_name();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(".local/share/Quillet"), std::string::npos);
  EXPECT_NE(lines[1].find(".local/state/Quillet"), std::string::npos);
  EXPECT_TRUE(app_paths::migrate_from_old_name().empty());
}

TEST(AppPaths, OldLoginItemRemovedOnce) {
  TempHome home;
  EXPECT_FALSE(app_paths::remove_old_login_item());
  write_file(app_paths::old_login_item(), "[Desktop Entry]\n");
  EXPECT_TRUE(app_paths::remove_old_login_item());
  EXPECT_FALSE(fs::exists(app_paths::old_login_item()));
  EXPECT_FALSE(app_paths::remove_old_login_item());
}
