#include "platform/desktop_entries.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/text.h"
#include "platform/xdg.h"

namespace fs = std::filesystem;

namespace desktop_entries {
namespace {

std::vector<fs::path> folders() {
  std::vector<fs::path> out;
  out.push_back(autostart::xdg_folder("XDG_DATA_HOME", ".local/share") / "applications");
  std::string dirs = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) dirs = d;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string one = dirs.substr(start, end - start);
    if (!one.empty() && one[0] == '/') out.push_back(fs::path(one) / "applications");
    start = end + 1;
  }
  out.push_back(autostart::xdg_folder("XDG_DATA_HOME", ".local/share") / "flatpak/exports/share/applications");
  out.push_back("/var/lib/flatpak/exports/share/applications");
  return out;
}

std::string key_string(GKeyFile* kf, const char* key, bool localised) {
  GError* err = nullptr;
  gchar* v = localised ? g_key_file_get_locale_string(kf, "Desktop Entry", key, nullptr, &err)
                       : g_key_file_get_string(kf, "Desktop Entry", key, &err);
  if (err) g_error_free(err);
  std::string out = v ? v : "";
  g_free(v);
  return out;
}

// The program of an Exec line: its first word, quotes removed, as a base name.
std::string exec_program(const std::string& exec) {
  gchar** argv = nullptr;
  GError* err = nullptr;
  std::string out;
  if (g_shell_parse_argv(exec.c_str(), nullptr, &argv, &err) && argv && argv[0]) {
    out = fs::path(argv[0]).filename().string();
  }
  if (err) g_error_free(err);
  g_strfreev(argv);
  return out;
}

// The entry of an application; nothing for other types, for a Hidden entry
// (the user deleted it) and for an unreadable file.
std::optional<Entry> read_entry(const fs::path& file, std::string id) {
  GKeyFile* kf = g_key_file_new();
  GError* err = nullptr;
  std::optional<Entry> out;
  if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, &err)) {
    Entry e;
    e.id = std::move(id);
    e.path = file.string();
    e.name = key_string(kf, "Name", true);
    e.exec = exec_program(key_string(kf, "Exec", false));
    e.wm_class = key_string(kf, "StartupWMClass", false);
    if (key_string(kf, "Type", false) == "Application" && key_string(kf, "Hidden", false) != "true")
      out = std::move(e);
  }
  if (err) g_error_free(err);
  g_key_file_free(kf);
  return out;
}

}  // namespace

std::vector<Entry> list() {
  std::vector<Entry> out;
  std::set<std::string> seen;
  for (const auto& folder : folders()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (it.depth() > 4) {
        it.disable_recursion_pending();
        continue;
      }
      const fs::path& p = it->path();
      if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      // Entries in subfolders take the folder names joined by "-" as their id.
      std::string id = fs::relative(p, folder, ec).replace_extension().string();
      for (char& c : id)
        if (c == '/') c = '-';
      if (!seen.insert(id).second) continue;
      auto e = read_entry(p, id);
      if (e) out.push_back(std::move(*e));
    }
  }
  return out;
}

std::optional<Entry> find_any(std::initializer_list<std::string_view> names) {
  for (auto& e : list()) {
    for (auto n : names) {
      if (n.empty()) continue;
      if (text::ascii_iequal(e.id, n) || text::ascii_iequal(e.exec, n) ||
          text::ascii_iequal(e.wm_class, n))
        return std::move(e);
    }
  }
  return std::nullopt;
}

bool installed_any(std::initializer_list<std::string_view> names) { return find_any(names).has_value(); }

std::optional<std::vector<std::string>> launch_argv(const Entry& entry) {
  GKeyFile* kf = g_key_file_new();
  GError* err = nullptr;
  std::optional<std::vector<std::string>> out;
  if (g_key_file_load_from_file(kf, entry.path.c_str(), G_KEY_FILE_NONE, &err)) {
    const std::string exec = key_string(kf, "Exec", false);
    gchar** argv = nullptr;
    GError* perr = nullptr;
    if (!exec.empty() && g_shell_parse_argv(exec.c_str(), nullptr, &argv, &perr) && argv && argv[0]) {
      std::vector<std::string> words;
      for (gchar** a = argv; *a; ++a) {
        std::string_view word(*a);
        // A field code alone stands for files or links we do not pass.
        if (word.size() == 2 && word[0] == '%' && word[1] != '%') continue;
        std::string kept;
        for (size_t i = 0; i < word.size(); ++i) {
          if (word[i] == '%' && i + 1 < word.size()) {
            if (word[i + 1] == '%') kept.push_back('%');
            ++i;
            continue;
          }
          kept.push_back(word[i]);
        }
        words.push_back(std::move(kept));
      }
      if (!words.empty() && !words.front().empty()) out = std::move(words);
    }
    if (perr) g_error_free(perr);
    g_strfreev(argv);
  }
  if (err) g_error_free(err);
  g_key_file_free(kf);
  return out;
}

}  // namespace desktop_entries
