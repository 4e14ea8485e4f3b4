#pragma once
// The desktop test rig: a private X server (Xvfb) with openbox, a private
// D-Bus session with accessibility switched on, and the fixture app driven
// over its standard input. Everything is started by the test and ended by
// process id when the rig goes.
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/session_bus.h"
#include "tests/support/window_manager.h"

extern char** environ;

namespace rig {

using namespace std::chrono_literals;

// A child process with optional pipes to its standard input and output.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts argv; extra_fd (when >= 0) is left open in the child.
  bool start(const std::vector<std::string>& argv, bool pipes, int keep_fd = -1) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (pipes) {
      if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    }
    if (keep_fd >= 0) {
      // dup2 onto itself clears close-on-exec.
      posix_spawn_file_actions_adddup2(&fa, keep_fd, keep_fd);
    }
    // Started through setpriv, so that the child is killed when the test
    // that started it dies before its destructors run (an abort, or GTK
    // ending the process once its X server has gone): else the rig's X
    // server, bus and apps would outlive the run.
    std::vector<std::string> wrapped = {"setpriv", "--pdeathsig", "KILL", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const auto& a : wrapped) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (pipes) {
      close(in[0]);
      close(out[1]);
      to_ = in[1];
      from_ = out[0];
    }
    if (rc != 0) pid_ = 0;
    return rc == 0;
  }

  void send(const std::string& line) {
    std::string l = line + "\n";
    [[maybe_unused]] auto n = write(to_, l.data(), l.size());
  }

  // The next line of output, waiting at most `wait`.
  std::optional<std::string> line(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[4096];
      ssize_t n = read(from_, tmp, sizeof tmp);
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  // Waits for a line equal to `want`, skipping others.
  bool expect(const std::string& want, std::chrono::milliseconds wait = 60s) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!l) return false;
      if (*l == want) return true;
    }
    return false;
  }

  void stop() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    to_ = from_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = 0;
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  int pid() const { return pid_; }
  // The wait status once the process has ended (it is reaped then), else
  // nothing.
  std::optional<int> ended() {
    if (pid_ <= 0) return status_;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return std::nullopt;
    pid_ = 0;
    status_ = st;
    return st;
  }

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

// The fixture app's report (title, boxes, sent messages, editor), or null
// when it does not answer.
inline nlohmann::json report(Child& app) {
  app.send("report");
  for (;;) {
    auto l = app.line(20s);
    if (!l) return nullptr;
    if (!l->empty() && (*l)[0] == '{') return nlohmann::json::parse(*l);
  }
}

// A box of the fixture app as its report gives it, or "?".
inline std::string fixture_field(Child& app, const std::string& name) {
  auto r = report(app);
  return r.is_object() && r.contains("fields") ? r["fields"].value(name, std::string("?")) : "?";
}

// Reads what a child writes on a pipe up to the first line break.
inline std::optional<std::string> read_fd_line(int fd, std::chrono::milliseconds wait) {
  std::string s;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return s;
    s += c;
  }
  return std::nullopt;
}

// Polls `ready` until it holds or `wait` passes.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds wait = 60s) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ready();
}

// The office's command line for `app` ("--calc", "--impress") on the fresh
// profile `profile`, with `rest` after it. The profile is made first, by a
// start of its own with no window (a small sheet converted, which ends
// once the profile is written): the office's first start on a new profile
// or machine makes the profile and starts itself again, and on a new
// machine it once aborted doing so beside another first start while its
// windows were read. The start under test is then never a first start.
inline std::vector<std::string> office_command(const std::filesystem::path& profile, const std::string& app,
                                               const std::vector<std::string>& rest = {}) {
  const std::string install = "-env:UserInstallation=file://" + profile.string();
  if (!std::filesystem::exists(profile / "user" / "registrymodifications.xcu")) {
    const auto made = profile.parent_path() / "profile-made";
    std::filesystem::create_directories(made);
    std::ofstream(made / "first.csv") << "a,b\n1,2\n";
    Child first;
    if (first.start({"soffice", "--headless", "--norestore", "--nologo", "--nofirststartwizard", install,
                     "--convert-to", "ods", "--outdir", made.string(), (made / "first.csv").string()},
                    false))
      wait_until([&] { return first.ended().has_value(); }, 120s);
  }
  std::vector<std::string> argv = {"soffice", app, "--norestore", "--nologo", "--nofirststartwizard", install};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

// A runtime folder of the desktop's own, in place of the one the test
// was given: a document portal an app wakes mounts there, and one
// desktop's mount never covers another's (a covered mount cannot be let
// go, and its portal then never exits, holding the test's output open).
class RuntimeDir {
 public:
  RuntimeDir() {
    char name[] = "/tmp/quillet-rig-run-XXXXXX";
    if (!mkdtemp(name)) return;
    dir_ = name;
    if (const char* was = std::getenv("XDG_RUNTIME_DIR")) was_ = was;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~RuntimeDir() {
    if (dir_.empty()) return;
    if (was_) setenv("XDG_RUNTIME_DIR", was_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    // A portal's mount is let go lazily, so a portal still serving it
    // ends; the folder goes only once nothing is mounted in it.
    const std::string doc = dir_ + "/doc";
    if (umount2(doc.c_str(), MNT_DETACH) != 0 && errno == EPERM)
      (void)std::system(("fusermount3 -u -z " + doc + " 2>/dev/null").c_str());
    struct stat top{}, inner{};
    if (stat(dir_.c_str(), &top) == 0 && stat(doc.c_str(), &inner) == 0 && inner.st_dev != top.st_dev) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
  std::optional<std::string> was_;
};

class Desktop {
 public:
  // Starts the X server, the window manager and the session bus, and
  // switches accessibility on. `ok()` says whether all of it came up.
  Desktop() {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (!xvfb_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                      "tcp"},
                     false, fds[1])) {
      error_ = "Xvfb would not start";
      return;
    }
    close(fds[1]);
    auto display = read_fd_line(fds[0], 30s);
    close(fds[0]);
    if (!display) {
      error_ = "Xvfb named no display";
      return;
    }
    setenv("DISPLAY", (":" + *display).c_str(), 1);

    if (pipe(fds) != 0) return;
    if (!bus_.start({"dbus-daemon", session_config(), "--nofork", "--print-address=" + std::to_string(fds[1])}, false,
                    fds[1])) {
      error_ = "dbus-daemon would not start";
      return;
    }
    close(fds[1]);
    auto address = read_fd_line(fds[0], 30s);
    close(fds[0]);
    if (!address) {
      error_ = "dbus-daemon named no address";
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    setenv("GTK_MODULES", "", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

    testwm::ReadyMark wm_ready;
    if (!wm_.start(wm_ready.openbox(), false) || !wm_ready.wait()) {
      error_ = "openbox would not start";
      return;
    }
    if (!enable_a11y()) {
      error_ = "the accessibility bus would not switch on";
      return;
    }
    ok_ = true;
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // Starts the fixture app and waits until its window is up.
  bool start_fixture(Child& app, const std::string& name = "Fixture",
                     const std::string& program = QUILLET_FIXTURE_APP) {
    if (!app.start({program, "--name", name}, true)) return false;
    return app.expect("ready");
  }

 private:
  // The session bus's configuration. As root, the accessibility bus also
  // admits the user "nobody", as whom an app that refuses to run as root
  // is started (`UserHome`): its launcher is started in a mount namespace
  // of its own where a copy of the system's accessibility bus config with
  // that user added covers the system's, and its socket's folder in the
  // desktop's runtime folder may be passed through. The machine's own
  // buses and files are left as they are.
  std::string session_config() {
    const std::string run = runtime_.path();
    if (geteuid() != 0 || run.empty()) return "--session";
    // Where no mount namespace may be made, the bus stays the owner's alone.
    if (std::system("unshare --mount true >/dev/null 2>&1") != 0) return "--session";
    std::filesystem::path system_conf = "/etc/at-spi2/accessibility.conf";
    if (!std::filesystem::exists(system_conf)) system_conf = "/usr/share/defaults/at-spi2/accessibility.conf";
    std::ifstream in(system_conf);
    std::string conf(std::istreambuf_iterator<char>(in), {});
    const std::string policy = "<policy context=\"default\">";
    const size_t at = conf.find(policy);
    if (at == std::string::npos) return "--session";
    conf.insert(at + policy.size(), "\n    <allow user=\"nobody\"/>");
    const std::filesystem::path dir = run + "/rig-bus";
    std::filesystem::create_directories(dir / "services");
    std::ofstream(dir / "accessibility.conf") << conf;
    std::ofstream(dir / "services/org.a11y.Bus.service")
        << "[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/bin/unshare --mount /bin/sh -c \"mount --bind "
        << (dir / "accessibility.conf").string() << " " << system_conf.string()
        << " && exec /usr/libexec/at-spi-bus-launcher\"\n";
    // The rig's services are found before the system's.
    std::ofstream(dir / "session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n  <servicedir>"
        << (dir / "services").string() << "</servicedir>\n  <include>/usr/share/dbus-1/session.conf</include>\n"
        << "</busconfig>\n";
    // The launcher makes its socket's folder for its owner alone unless
    // it is there already.
    namespace fs = std::filesystem;
    constexpr auto pass = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
    fs::create_directories(run + "/at-spi");
    fs::permissions(run, pass);
    fs::permissions(run + "/at-spi", pass);
    return "--config-file=" + (dir / "session.conf").string();
  }

  static bool enable_a11y() {
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!c) {
      g_clear_error(&err);
      return false;
    }
    GVariant* v = g_dbus_connection_call_sync(
        c, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err);
    bool ok = v != nullptr;
    if (v) g_variant_unref(v);
    g_clear_error(&err);
    g_object_unref(c);
    return ok;
  }

  // Stopped in reverse order of declaration: window manager, bus, X,
  // and last the runtime folder.
  RuntimeDir runtime_;
  Child xvfb_;
  Child bus_;
  Child wm_;
  bool ok_ = false;
  std::string error_;
};

// A throwaway, unlocked keyring on the rig's own session bus: the program
// keeps its database key there.
class Keyring {
 public:
  explicit Keyring(const std::filesystem::path& home) {
    const auto password = home / "keyring-password";
    std::ofstream(password) << "rig-keyring\n";
    daemon_.start({"sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
                   password.string()},
                  false);
  }
  bool ready() {
    return rig::wait_until([] { return has_owner("org.freedesktop.secrets"); }, 30s);
  }

 private:
  static bool has_owner(const char* name) {
    GDBusConnection* c = session_bus::connection();
    if (!c) return false;
    GVariant* v = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (v) {
      g_variant_get(v, "(b)", &owned);
      g_variant_unref(v);
    }
    g_object_unref(c);
    return owned;
  }
  rig::Child daemon_;
};

}  // namespace rig
