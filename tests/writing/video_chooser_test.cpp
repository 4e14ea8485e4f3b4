// The video file chooser on a private X server: two chosen videos come back
// in order, a chosen folder comes back like a file, a cancel gives nothing,
// the filter takes the five video types in any letter case, and the
// headless shell answers nothing.
#include "writing/video_chooser.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>

#include "app/gtk_shell.h"
#include "app/headless_shell.h"
#include "tests/app/file_chooser_user.h"
#include "tests/app/shell_on_x.h"
#include "tests/storage/storage_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(VideoChooser, TheHeadlessShellHasNoWindowForIt) {
  shell::HeadlessApp app;
  EXPECT_TRUE(edits::choose_clips(app).empty());
  EXPECT_EQ(shell::any_case_glob("m4v"), "*.[mM]4[vV]");
}

// Answers the chooser the way a user would: opens the folder, selects the
// files it shows (or the wanted folder) and presses Choose once the dialog
// holds the wanted items (or cancels when there are none). Also asks the dialog's filter about a few names.
struct ScriptedUser {
  // The chooser's own Choose button: folders can be chosen only with it.
  static constexpr gint kChoose = 1;
  fs::path folder;
  std::vector<std::string> wanted;
  bool opened = false;
  std::vector<std::pair<std::string, bool>> filtered;
  static gboolean answer(gpointer data) {
    auto* self = static_cast<ScriptedUser*>(data);
    GtkWidget* dialog = testapp::shown_file_chooser();
    if (!dialog) return G_SOURCE_CONTINUE;
    if (self->wanted.empty()) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      return G_SOURCE_REMOVE;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (!self->opened) {
      gtk_file_chooser_set_current_folder(chooser, self->folder.c_str());
      GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
      if (filter && self->filtered.empty())
        for (const char* name : {"a.mov", "b.MP4", "c.m4v", "d.Mkv", "e.webm", "f.txt", "g.mp3"}) {
          GtkFileFilterInfo info{};
          info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
          info.display_name = name;
          self->filtered.emplace_back(name, gtk_file_filter_filter(filter, &info));
        }
      self->opened = true;
      return G_SOURCE_CONTINUE;
    }
    // Every file the folder shows, the way a user would pick all; a folder
    // is clicked on by its name.
    gtk_file_chooser_select_all(chooser);
    for (const auto& path : self->wanted)
      if (fs::is_directory(path)) gtk_file_chooser_select_filename(chooser, path.c_str());
    GSList* now = gtk_file_chooser_get_filenames(chooser);
    const guint held = g_slist_length(now);
    g_slist_free_full(now, g_free);
    if (held < self->wanted.size()) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(dialog), kChoose);
    return G_SOURCE_REMOVE;
  }
};

TEST(VideoChooser, GivesTheChosenVideosOrFolderOrNothingWhenCancelled) {
  if (!testapp::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  testapp::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  storage_test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  const std::vector<std::string> files = {(folder / "a.mp4").string(), (folder / "b.MKV").string()};
  for (const auto& f : files) std::ofstream(f) << "video";
  std::ofstream(folder / "notes.txt") << "not a video";
  // A folder of clips, alone in its own folder.
  fs::create_directories(folder / "trips" / "Trip");
  std::ofstream(folder / "trips" / "Trip" / "c.mov") << "video";
  const std::vector<std::string> trip = {(folder / "trips" / "Trip").string()};

  auto app = testapp::shell_on(x, "writing_test");
  ASSERT_TRUE(app) << app.error();

  std::vector<std::vector<std::string>> answers;
  ScriptedUser user;
  testapp::run_asking(**app, [&] {
    const std::pair<fs::path, std::vector<std::string>> asks[] = {
        {folder, files}, {folder / "trips", trip}, {folder, {}}};
    for (const auto& [in, wanted] : asks) {
      (*app)->post_main([&user, in, wanted] {
        user.folder = in;
        user.wanted = wanted;
        user.opened = false;
        g_timeout_add(50, ScriptedUser::answer, &user);
      });
      answers.push_back(edits::choose_clips(**app));
    }
  });
  ASSERT_EQ(answers.size(), 3u);
  auto chosen = answers[0];
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, files);
  EXPECT_EQ(answers[1], trip) << "a folder is answered by its path, like a file";
  EXPECT_TRUE(answers[2].empty());
  const std::vector<std::pair<std::string, bool>> expected = {{"a.mov", true},  {"b.MP4", true}, {"c.m4v", true},
                                                               {"d.Mkv", true},  {"e.webm", true}, {"f.txt", false},
                                                               {"g.mp3", false}};
  EXPECT_EQ(user.filtered, expected);
}

}  // namespace
