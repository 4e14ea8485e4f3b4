#pragma once
// Installed applications, as the desktop sees them: the application entries
// of the XDG data folders and of flatpak's export folders, and programs on
// PATH.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_entries {

struct Entry {
  std::string id;        // "org.gnome.Nautilus" for .../applications/org.gnome.Nautilus.desktop
  std::string name;      // Name=
  std::string exec;      // base name of Exec='s program ("firefox-esr")
  std::string wm_class;  // StartupWMClass=, may be empty
  std::string path;      // the entry file
};

// Every application entry, the user's folder first; an id seen in an earlier
// folder hides later ones, and entries marked Hidden are deleted ones.
std::vector<Entry> list();

// Whether an entry's id, executable or WM class equals one of `names`,
// ignoring letter case.
bool installed_any(std::initializer_list<std::string_view> names);
// The first such entry.
std::optional<Entry> find_any(std::initializer_list<std::string_view> names);

// The entry's Exec line as an argument list, its field codes (%u, %F, ...)
// dropped and "%%" read as "%"; none when the line cannot be read.
std::optional<std::vector<std::string>> launch_argv(const Entry& entry);

}  // namespace desktop_entries
