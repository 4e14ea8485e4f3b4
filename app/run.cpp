#include "app/run.h"

#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "commands/config.h"
#include "app/deep_link.h"
#include "app/gtk_shell.h"
#include "app/headless_shell.h"
#include "app/hotkeys.h"
#include "app/http_transport.h"
#include "app/notify_plugin.h"
#include "commands/updater/updater.h"
#include "app/service_hooks.h"
#include "app/setup.h"
#include "core/shell_services.h"
#include "core/startup_mark.h"
#include "commands/registry.h"
#include "core/accounts.h"
#include "core/app_paths.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/log_stderr.h"
#include "core/rt.h"
#include "storage/storage.h"

namespace {

constexpr int kWorkers = 24;
constexpr size_t kContextStack = 8 * 1024 * 1024;

struct Options {
  bool headless = false;
  uint16_t port = 0;
  // Everything that is not an option: links handed over by the system.
  std::vector<std::string> args;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--port" && i + 1 < argc) {
      int p = std::atoi(argv[++i]);
      if (p < 0 || p > 65535) vfatal::fatal("--port takes a number from 0 to 65535");
      o.port = static_cast<uint16_t>(p);
    } else if (a.starts_with("--")) {
      vfatal::fatal(fmt::format("unknown option {}", vlog::one_line(a)));
    } else {
      o.args.push_back(std::move(a));
    }
  }
  return o;
}

// SIGINT and SIGTERM take the orderly exit: the handler only writes the
// signal's number to a pipe; a thread reads it and asks the loop to end.
int g_signal_pipe[2] = {-1, -1};

void on_exit_signal(int sig) {
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t w = ::write(g_signal_pipe[1], &b, 1);
  (void)w;
}

void install_signal_handlers() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) vfatal::fatal("failed to spawn thread");
  struct sigaction sa {};
  sa.sa_handler = on_exit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void start_signal_thread(shell::App& app) {
  std::thread([&app] {
    pthread_setname_np(pthread_self(), "exit-signals");
    for (;;) {
      unsigned char b = 0;
      ssize_t n = ::read(g_signal_pipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      vlog::info("app", "{} received -- exiting", b == SIGINT ? "SIGINT" : "SIGTERM");
      app.request_exit(0);
    }
  }).detach();
}

// Builds the application context on a thread with an 8 MiB stack and waits
// for it; a failure there ends the process with 101.
shell::AppConfig build_context() {
  struct Job {
    shell::AppConfig config;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t t;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      auto c = shell::load_config();
      if (c) j->config = std::move(*c);
      else j->error = c.error();
    } catch (const std::exception& e) {
      j->error = e.what();
    }
    return nullptr;
  };
  if (pthread_create(&t, &attr, body, &job) != 0) vfatal::fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
  if (!job.error.empty()) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 vlog::one_line(job.error).c_str());
    std::fflush(stdout);
    _exit(101);
  }
  return std::move(job.config);
}

// Stopped on every way out, so the token file never outlives the run.
shell::HttpTransport* g_transport = nullptr;
// Its socket file goes on every way out too.
deep_link::Server* g_instance = nullptr;

void stop_transport() {
  if (g_transport) g_transport->stop();
}

// Where a stopping condition that unwound to run() ends the process.
[[noreturn]] void leave_stopped(std::string_view component, const char* what) {
  if (g_instance) g_instance->remove_file();
  stop_transport();
  // The reason goes to standard error, where a stopped program reports.
  vlog::raw_stderr(component.empty() ? std::string(what) : fmt::format("[{}] {}", component, what));
  _exit(101);
}

// Nothing this run opened lives on in the next one: a page or a peer still
// connected to a socket nobody serves any more would wait on it for ever.
void close_on_exec_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = e.path().filename().string();
    char* end = nullptr;
    long fd = std::strtol(name.c_str(), &end, 10);
    if (end && *end == '\0' && fd >= first) fds.push_back(static_cast<int>(fd));
  }
  for (int fd : fds) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void reexec(char** argv) {
  std::fflush(stdout);
  std::fflush(stderr);
  close_on_exec_from(3);
  ::execv("/proc/self/exe", argv);
  vlog::info("app", "could not restart: {}", std::strerror(errno));
}

// Registers this program for links of `scheme` in the desktop's list of
// applications; a failure only costs the registration.
void register_link_handler(const std::string& scheme) {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto r = ec ? Result<void>(fail("could not find the running program: {}", ec.message()))
              : deep_link::register_handler(program, scheme);
  if (!r) vlog::info("deep-link", "could not register for {}: links: {}", scheme, r.error());
}

// Binds the instance socket, or hands `links` to the instance that holds it
// (no links: asks it to show its main window) and exits 0: the database is
// the running instance's alone. Without a socket the program still runs,
// only on its own.
std::unique_ptr<deep_link::Server> claim_instance(const std::string& scheme, const std::vector<std::string>& links) {
  const auto path = deep_link::socket_path(accounts::data_dir());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto server = deep_link::Server::bind(path, scheme);
    if (!server) {
      vlog::info("deep-link", "links will not reach this run: {}", server.error());
      return nullptr;
    }
    if (*server) {
      register_link_handler(scheme);
      return std::move(*server);
    }
    auto sent = deep_link::forward(path, links);
    if (sent && *sent) {
      if (links.empty()) vlog::info("deep-link", "Quillet already runs -- its window is shown again");
      else vlog::info("deep-link", "{} link(s) handed to the running instance", links.size());
      std::fflush(stdout);
      _exit(0);
    }
    if (!sent && links.empty())
      vfatal::fatal(fmt::format("Quillet already runs but did not answer: {}", sent.error()));
    if (!sent) vfatal::fatal(fmt::format("could not hand the links to the running Quillet: {}", sent.error()));
    // The other instance ended in between: try to become the instance.
  }
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  try {
    install_signal_handlers();
    Options opt = parse_options(argc, argv);

    // 1-2
    for (const auto& line : app_paths::migrate_from_old_name()) vlog::raw("[rename] " + line);
    // One instance per user and data folder: a later start hands its links
    // to the running one (or asks it for its window) and leaves.
    const std::string scheme = shell::AppConfig{}.deep_link_scheme;
    std::vector<std::string> links = deep_link::take_links(opt.args, scheme);
    // Background threads hold the instance socket, the shell and the
    // transport below until the process ends, and every way out is _exit:
    // they live outside this frame, so a stopping condition that unwinds to
    // the handlers at the end frees none of them under those threads.
    static std::unique_ptr<deep_link::Server> instance;
    instance = claim_instance(scheme, links);
    g_instance = instance.get();

    shell::startup_mark("run() entered");

    // 3: the worker pool lives for the rest of the process.
    static std::unique_ptr<rt::Pool> pool;
    if (auto built = rt::Pool::build(kWorkers, "nimbo-worker")) {
      pool = std::move(*built);
      rt::install_global(pool.get());
    } else {
      vlog::info("startup", "could not build the worker pool ({}); using the default", built.error());
    }

    // 4-5: the shell with its handlers.
    static std::unique_ptr<shell::App> app;
    shell::HeadlessApp* headless = nullptr;
    shell::GtkApp* gtk = nullptr;
    if (opt.headless) {
      auto h = std::make_unique<shell::HeadlessApp>();
      headless = h.get();
      app = std::move(h);
    } else {
      auto g = shell::GtkApp::create(argc, argv);
      if (!g) vfatal::fatal(fmt::format("building the application failed: {}", g.error()));
      gtk = g->get();
      app = std::move(*g);
    }
    // The plug-ins: the updater's state with the configured endpoint and key
    // (the update loop itself starts in the setup hook), notifications, and
    // the overlay and helper hotkeys.
    const shell::AppConfig defaults;
    app->registry().manage_once(
        std::make_shared<updater::Updates>(defaults.version, defaults.update_endpoint, defaults.update_public_key));
    notifications::init_plugin();
    shell::ShortcutHandler on_hotkey = shell::on_global_shortcut(*app);
    app->set_shortcut_handler(on_hotkey);
    if (headless) {
      vlog::info("shortcuts", "no X display -- global shortcuts are not grabbed");
    } else {
      gtk->start_shortcuts({});
      shell::take_fixed_keys(*app);
    }

    // 6
    shell::startup_mark("opening the database");
    auto storage = std::make_shared<storage::Storage>(storage::Storage::open(shell::startup_mark));
    shell::startup_mark("database open");

    // 7-11
    shell::accept_handoff(*storage);
    shell::run_early_steps(*app, storage);

    // 12: the command table and the setup hook. The transport may serve
    // before setup has registered every shared object: calls wait for them.
    app_hooks::set_shell_hooks();
    commands::register_all(commands::registry());
    app->registry().setup_begins();

    // 13-14
    shell::AppConfig config = build_context();
    static std::unique_ptr<shell::HttpTransport> transport;
    if (headless) {
      auto t = shell::HttpTransport::start(*app, opt.port, accounts::data_dir() / "headless.token");
      if (!t) vfatal::fatal(fmt::format("building the application failed: {}", t.error()));
      transport = std::move(*t);
      g_transport = transport.get();
      shell::HttpTransport* tp = transport.get();
      headless->set_event_sink([tp](const std::string& e, const std::string& p) { tp->publish(e, p); });
      vlog::info("headless", "main page at http://127.0.0.1:{}/ (append ?token= and the content of {})",
                 transport->port(), (accounts::data_dir() / "headless.token").string());
    } else {
      if (auto r = gtk->build(config); !r) vfatal::fatal(fmt::format("building the application failed: {}", r.error()));
    }
    start_signal_thread(*app);

    // 15: the event loop; its first task is the setup sequence, which
    // attaches the link listener before any link is passed on.
    app->post_main([shell_app = app.get()] { shell::run_setup(*shell_app); });
    if (!links.empty()) deep_link::post_links(*app, std::move(links));
    if (instance) instance->start(*app);
    int code = headless ? headless->run_loop() : gtk->run_loop();
    bool restart = headless ? headless->restart_requested() : gtk->restart_requested();

    // The orderly exit: browsers of the agents, the sockets, the token, the
    // database.
    shell::on_exit(*app);
    if (instance) instance->remove_file();
    stop_transport();
    try {
      storage->checkpoint();
    } catch (const std::exception& e) {
      vlog::info("app", "final checkpoint failed: {}", e.what());
    }
    if (restart) reexec(argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // Background threads still hold shared objects; leave without running
    // static destructors under them.
    _exit(code);
  } catch (const vfatal::Fatal& e) {
    leave_stopped({}, e.what());
  } catch (const std::exception& e) {
    leave_stopped("startup", e.what());
  }
  return 0;
}
