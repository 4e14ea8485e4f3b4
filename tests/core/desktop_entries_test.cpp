// Installed applications from desktop entries.
#include "platform/desktop_entries.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

using testsupport::TempHome;
using testsupport::write_file;

std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

TEST(DesktopEntries, FoldersOrderHiddenAndMatching) {
  TempHome home;
  const auto sys = home.root() / "sys";
  setenv("XDG_DATA_DIRS", (sys.string() + ":relative/ignored").c_str(), 1);
  const auto user = home.root() / ".local/share/applications";
  write_file(sys / "applications/cursor.desktop", entry("Cursor", "/opt/Cursor/cursor %F", "StartupWMClass=Cursor\n"));
  write_file(sys / "applications/gone.desktop", entry("Gone", "gone"));
  write_file(user / "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\nHidden=true\n");
  write_file(sys / "applications/kde4/okular.desktop", entry("Okular", "\"/usr/bin/okular\" %U"));
  write_file(sys / "applications/link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://example.org\n");
  write_file(sys / "applications/broken.desktop", "not a key file\n\x01");
  write_file(home.root() / ".local/share/flatpak/exports/share/applications/com.example.Chat.desktop",
             entry("Chat", "/usr/bin/flatpak run com.example.Chat"));

  std::vector<std::string> ids;
  for (const auto& e : desktop_entries::list()) ids.push_back(e.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"com.example.Chat", "cursor", "kde4-okular"}));

  struct Case {
    std::initializer_list<std::string_view> names;
    bool installed;
  };
  const Case cases[] = {
      {{"cursor"}, true},             // WM class / id, any letter case
      {{"CURSOR"}, true},
      {{"okular"}, true},             // the executable's base name
      {{"kde4-okular"}, true},        // id from a subfolder
      {{"com.example.chat"}, true},   // flatpak export
      {{"gone"}, false},              // the user's Hidden entry deletes the system one
      {{"link"}, false},              // not an application
      {{"curs"}, false},              // whole names only
      {{"", "nothing"}, false},
      {{"nothing", "Cursor"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_entries::installed_any(c.names), c.installed) << *c.names.begin();
}

}  // namespace
