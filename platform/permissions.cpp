// The permission probes on Linux.
#include "platform/permissions.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/app_paths.h"
#include "core/bounded_read.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "platform/atspi.h"
#include "platform/child_process.h"
#include "platform/pulse.h"
#include "platform/session_bus.h"
#include "platform/sphinx.h"
#include "platform/x11.h"
#include "platform/xdg.h"

namespace permissions {

namespace {

constexpr const char* kSettingsProgram = "gnome-control-center";

// Sets org.a11y.Status.IsEnabled on the session's accessibility bus.
bool enable_accessibility_bus() {
  GError* err = nullptr;
  GDBusConnection* c = session_bus::connection(&err);
  if (!c) {
    g_clear_error(&err);
    return false;
  }
  GVariant* v = g_dbus_connection_call_sync(
      c, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
  g_object_unref(c);
  if (!v) {
    vlog::info("permissions", "could not switch the accessibility bus on: {}", err ? err->message : "no answer");
    g_clear_error(&err);
    return false;
  }
  g_variant_unref(v);
  return true;
}

// GNOME's toolkit setting, which GTK programs read at start to join the
// accessibility bus. False where the desktop has no such setting.
bool enable_toolkit_setting() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  if (!schema) return false;
  const bool has = g_settings_schema_has_key(schema, "toolkit-accessibility");
  g_settings_schema_unref(schema);
  if (!has) return false;
  GSettings* s = g_settings_new("org.gnome.desktop.interface");
  bool on = g_settings_get_boolean(s, "toolkit-accessibility");
  if (!on) {
    on = g_settings_set_boolean(s, "toolkit-accessibility", TRUE);
    g_settings_sync();
  }
  g_object_unref(s);
  return on;
}

// GTK_MODULES with `module` in it once.
std::string with_module(std::string modules, std::string_view module) {
  if ((":" + modules + ":").find(fmt::format(":{}:", module)) != std::string::npos) return modules;
  return modules.empty() ? std::string(module) : modules + ":" + std::string(module);
}

// The variables that bring Qt and GTK 2 programs onto the accessibility
// bus, put into the session's environment the way the desktop's own
// session scripts do: the bus's activation environment and the user's
// service manager. Programs started from then on have them; those already
// running do not.
bool set_session_environment() {
  const char* had = std::getenv("GTK_MODULES");
  const std::string modules = with_module(with_module(had ? had : "", "gail"), "atk-bridge");
  const std::pair<const char*, std::string> vars[] = {{"QT_ACCESSIBILITY", "1"}, {"GTK_MODULES", modules}};
  GError* err = nullptr;
  GDBusConnection* c = session_bus::connection(&err);
  if (!c) {
    g_clear_error(&err);
    return false;
  }
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE("a{ss}"));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& [k, v] : vars) {
    g_variant_builder_add(&dict, "{ss}", k, v.c_str());
    g_variant_builder_add(&list, "s", fmt::format("{}={}", k, v).c_str());
  }
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "UpdateActivationEnvironment", g_variant_new("(a{ss})", &dict), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
  const bool ok = r != nullptr;
  if (r) g_variant_unref(r);
  else vlog::info("permissions", "could not set the session's environment: {}", err ? err->message : "no answer");
  g_clear_error(&err);
  // Only where a user service manager runs; its absence is no failure.
  r = g_dbus_connection_call_sync(c, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                  "org.freedesktop.systemd1.Manager", "SetEnvironment", g_variant_new("(as)", &list),
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, nullptr);
  if (r) g_variant_unref(r);
  g_object_unref(c);
  return ok;
}

// The lines of the openbox environment file, fixed text: the modules a
// user's earlier line set are kept before ours.
constexpr std::string_view kOpenboxComment = "# Lets screen readers and Quillet read Qt and GTK 2 programs";
constexpr std::array<std::string_view, 2> kOpenboxLines = {
    "export QT_ACCESSIBILITY=1", R"(export GTK_MODULES="${GTK_MODULES:+$GTK_MODULES:}gail:atk-bridge")"};

// Whether the window manager running now is openbox.
bool openbox_running() {
  auto ws = x11::Workspace::open();
  if (!ws) return false;
  return (*ws)->window_manager() == "Openbox";
}

// 0 when the folder is (or can be made) ours to write, else an errno.
int notes_folder_status(bool create) {
  const auto dir = app_paths::notes_export_dir();
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return ::access(dir.c_str(), W_OK) == 0 ? 0 : EACCES;
  }
  if (errno != ENOENT) return errno;
  // Missing: its parent decides whether it can be made.
  auto parent = dir.parent_path();
  while (!parent.empty() && ::stat(parent.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    if (parent == parent.parent_path()) break;
    parent = parent.parent_path();
  }
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return ::access(dir.c_str(), W_OK) == 0 ? 0 : EACCES;
  }
  return ::access(parent.c_str(), W_OK) == 0 ? 0 : ENOENT;
}

}  // namespace

std::filesystem::path openbox_environment_file() {
  return autostart::xdg_folder("XDG_CONFIG_HOME", ".config") / "openbox" / "environment";
}

Result<bool> add_openbox_environment() {
  const auto file = openbox_environment_file();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("{} could not be made: {}", file.parent_path().string(), ec.message());
  std::string text;
  mode_t mode = 0644;
  struct stat st{};
  if (::lstat(file.c_str(), &st) == 0) {
    // The user's own link (a dotfiles folder) is theirs to change.
    if (!S_ISREG(st.st_mode)) return fail("{} is not a plain file: left as it is", file.string());
    auto had = bounded_read::whole(file, 1 << 20, bounded_read::Links::refuse);
    if (!had) return fail("{} could not be read: {}", file.string(), had.error());
    text = std::move(*had);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail("{} could not be read: {}", file.string(), std::strerror(errno));
  }
  auto has_line = [&](std::string_view line) {
    for (size_t at = 0; at <= text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      if (std::string_view(text).substr(at, end - at) == line) return true;
      at = end + 1;
    }
    return false;
  };
  std::string add;
  for (auto line : kOpenboxLines)
    if (!has_line(line)) add += std::string(line) + "\n";
  if (add.empty()) return false;
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (!has_line(kOpenboxComment)) text += std::string(kOpenboxComment) + "\n";
  text += add;
  if (auto w = file_replace::write(file, text, mode); !w) return fail("{} could not be written: {}", file.string(), w.error());
  return true;
}

bool check_accessibility() {
  bool on = ax::accessibility_enabled();
  vlog::raw(fmt::format("[permissions] check_accessibility -> {}", on));
  return on;
}

// Whether a GTK 2 program started now, from a menu or a terminal, would
// join the bus: it inherits the environment this program was started in.
// (GTK 3, GTK 4 and Qt 5 programs follow the desktop's switch whatever
// started them.) Giving the bridge to the session's bus reaches only the
// programs that bus starts itself, so it does not count here.
bool programs_started_now_are_read() {
  const char* modules = std::getenv("GTK_MODULES");
  return modules && with_module(modules, "atk-bridge") == modules;
}

void make_desktop_readable() {
  const bool toolkit = enable_toolkit_setting();
  const bool session = set_session_environment();
  vlog::info("permissions", "toolkit accessibility {}; Qt and GTK 2 accessibility {} for programs the session bus starts from now",
             toolkit ? "on" : "not offered by this desktop", session ? "on" : "could not be set");
  // Openbox's menu starts programs with the environment openbox started
  // with, which only its session script sets.
  if (openbox_running()) {
    if (auto added = add_openbox_environment(); !added)
      vlog::info("permissions", "openbox: {}", added.error());
    else if (*added)
      vlog::raw("[permissions] openbox: GTK 2 programs started from its menu or a terminal are read from the next log-in "
                "on; those running now must be restarted after it");
  }
  if (programs_started_now_are_read())
    vlog::raw("[permissions] GTK 3, GTK 4 and Qt 5 programs are read at once; GTK 2 programs running since before must "
              "be restarted to be read, each is named once it stays off the bus");
  else
    vlog::raw("[permissions] GTK 3, GTK 4 and Qt 5 programs are read at once; GTK 2 programs started from a menu or a "
              "terminal stay unreadable, restarted or not, until the session's environment carries GTK_MODULES with "
              "atk-bridge");
}

bool switch_on_accessibility() {
  vlog::raw("[permissions] request_accessibility: switching on org.a11y.Status.IsEnabled");
  enable_accessibility_bus();
  make_desktop_readable();
  bool on = ax::accessibility_enabled();
  vlog::raw(fmt::format("[permissions] request_accessibility -> {}", on));
  return on;
}

bool request_accessibility(std::string_view) {
  if (check_accessibility()) {
    // The bus may have been on before the toolkits were told.
    make_desktop_readable();
    return true;
  }
  bool on = switch_on_accessibility();
  if (!on) open_privacy_settings("accessibility");
  return on;
}

bool check_screen_recording() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
  bool ok = img != nullptr;
  if (img) XDestroyImage(img);
  XCloseDisplay(d);
  return ok;
}

std::string check_microphone() {
  std::string status = pulse::has_microphone() ? "authorized" : "unknown";
  vlog::raw(fmt::format("[permissions] check_microphone -> {}", status));
  return status;
}

std::string check_speech_recognition() {
  // "Permission" here is whether the on-device model loads.
  std::string status = sphinx::Decoder::acquire() ? "authorized" : "restricted";
  vlog::raw(fmt::format("[permissions] check_speech_recognition -> {}", status));
  return status;
}

std::string check_apple_notes() {
  int code = notes_folder_status(false);
  std::string status = code == 0 ? "authorized" : (code == EACCES || code == EPERM) ? "denied" : "unknown";
  vlog::raw(fmt::format("[permissions] check_notes_folder -> {} ({})", status, code));
  return status;
}

bool request_apple_notes() {
  bool ok = notes_folder_status(true) == 0;
  vlog::raw(fmt::format("[permissions] request_notes_folder -> {}", ok));
  return ok;
}

std::string settings_panel(std::string_view pane) {
  if (pane == "accessibility") return "universal-access";
  if (pane == "microphone" || pane == "audio") return "sound";
  if (pane == "keyboard") return "keyboard";
  return "privacy";
}

bool open_privacy_settings(std::string_view pane) {
  const std::string panel = settings_panel(pane);
  vlog::raw(fmt::format("[permissions] opening Settings at {} {}", kSettingsProgram, panel));
  auto started = child_process::start(kSettingsProgram, {panel});
  if (!started) vlog::info("permissions", "{} could not start: {}", kSettingsProgram, started.error());
  return static_cast<bool>(started);
}

}  // namespace permissions
