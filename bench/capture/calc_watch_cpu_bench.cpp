// What watching LibreOffice Calc costs Calc itself: the processor time of
// Calc's own process, in percent of one core, while the real program
// watches its sheet in front and while nothing watches it. Two desktops
// side by side on the rig (each its own Xvfb, openbox and accessibility
// bus), each with the same sheet in front, its window filling the screen:
// the program watches the one on the first, nothing watches the one on the
// second, and both are measured at the same time, typed into at the same
// moments, with part of the machine kept busy. Each turn measures four
// spans in a row: the sheet left alone in front ("idle"), a person typing
// a line into a cell every two seconds ("typing"), and the first and the
// second span after the typing stopped ("after 1", "after 2"). Two sheets:
// a small one (a few rows) and a long one (60 rows of five columns below a
// heading, typed into past its foot, from A62 down, so that it scrolls as
// it is typed: every turn starts with the foot of the sheet at the bottom
// of the window). Target: watched at most 1 % of a core above unwatched in
// every span.
// QUILLET_BENCH_S sets each span's length (default 60 s),
// QUILLET_BENCH_ROUNDS the turns of each sheet (default 2),
// QUILLET_BENCH_BUSY the busy loops beside it (default 4),
// QUILLET_BENCH_SHEETS "small" or "long" one sheet alone (default both);
// QUILLET_BENCH_LOG names a file for the program's output of each watched
// turn (appended). With QUILLET_BENCH_FLOOR=1 each turn also measures the
// spans watched by a stopped program (SIGSTOP) after its first read:
// still connected and listening, it asks nothing, so that figure is what
// Calc's accessibility bridge costs with any assistive client present,
// apart from the reads. The calls the program sent in each watched span
// are counted by method on the accessibility bus, the events each Calc
// sent by kind beside the event kinds the registry held listeners for as
// the typing began, and the slow reads it noted in its perf.log
// ("[read] ...") are shown.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gio/gio.h>

#include "bench/support/process_cpu.h"
#include "core/app_paths.h"
#include "platform/keys.h"
#include "platform/session_bus.h"
#include "support/loopback_models.h"
#include "tests/app/child.h"
#include "tests/capture/call_watch.h"
#include "tests/capture/registry_events.h"
#include "tests/capture/rig.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;

int env_int(const char* name, int fallback, int least) {
  const char* v = std::getenv(name);
  return v ? std::max(least, std::atoi(v)) : fallback;
}

// One of the two desktops: its X server, window manager and session bus,
// named to what starts on it through DISPLAY and DBUS_SESSION_BUS_ADDRESS.
// The process has one environment, so it is switched to a desktop, under
// a lock, for each thing done there that reads it (a child started, a
// look at its windows).
struct Seat {
  const char* name;
  std::unique_ptr<rig::Desktop> desktop;
  std::string display, bus;
  std::unique_ptr<keys::Keyboard> keyboard;
  std::unique_ptr<rig::CallWatch> calls;
  pid_t calc = 0;
};

std::mutex& env_lock() {
  static std::mutex m;
  return m;
}

template <class F>
auto on(const Seat& seat, F&& f) {
  std::lock_guard lock(env_lock());
  setenv("DISPLAY", seat.display.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", seat.bus.c_str(), 1);
  return f();
}

// Types a line into a cell every two seconds while it runs, as a person
// filling a column does, on one desktop.
class Typist {
 public:
  explicit Typist(Seat& seat) : seat_(seat) {}
  void start() {
    run_ = true;
    lines_ = 0;
    thread_ = std::thread([this] {
      for (int n = 0; run_; ++n) {
        on(seat_, [&] { return benchcpu::bring_to_front(seat_.calc); });
        (void)seat_.keyboard->type_text(fmt::format("Paint the dock {}", n));
        (void)seat_.keyboard->press(keys::kReturn);
        ++lines_;
        for (int i = 0; i < 20 && run_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  void stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Takes the cursor back to the first row below the sheet's `rows`, by
  // way of the top: the sheet scrolls up and then down again to where it
  // stood at the start, its foot at the bottom of the window, so every
  // typing span fills the same cells and scrolls the sheet as it goes.
  // Shift+Return moves a sheet's cursor up a row.
  void back_up(int rows) {
    on(seat_, [&] { return benchcpu::bring_to_front(seat_.calc); });
    (void)seat_.keyboard->type_text(std::string(static_cast<size_t>(lines_ + rows + 1), '\n'),
                                    keys::LineBreak::ShiftReturn);
    for (int i = 0; i <= rows; ++i) (void)seat_.keyboard->press(keys::kReturn);
    lines_ = 0;
  }
  ~Typist() { stop(); }

 private:
  Seat& seat_;
  std::atomic<bool> run_{false};
  int lines_ = 0;
  std::thread thread_;
};

constexpr std::array<const char*, 4> kSpans = {"idle", "typing", "after 1", "after 2"};
// What watches the first desktop's sheet: the program, or the program
// stopped after its first read. Nothing watches the second's.
enum class Mode { Watched, Stopped };
constexpr std::array<const char*, 2> kModes = {"watched", "stopped program"};

// One desktop's spans: percent of one core, the calls on its accessibility
// bus, those of each span by ten seconds, the events Calc sent.
struct Spans {
  std::array<double, kSpans.size()> cpu{};
  std::array<std::map<std::string, int>, kSpans.size()> calls, events;
  std::array<std::vector<int>, kSpans.size()> by_ten;
  // The slow reads the program noted in each span (perf.log lines).
  std::array<std::vector<std::string>, kSpans.size()> slow;
  // The registry's listeners as the typing began.
  std::string registered;
};

struct Turn {
  // By mode: the first desktop's spans and the second's, measured together.
  std::array<Spans, 2> watched, beside;
  double load = 0;
};

// "N calls: GetText 40, ..." (or events), the most asked first, the first
// `most` of them.
std::string tally(const std::map<std::string, int>& calls, const char* what = "calls", size_t most = 10) {
  std::vector<std::pair<int, std::string>> by;
  int total = 0;
  for (const auto& [m, n] : calls) {
    by.emplace_back(n, m);
    total += n;
  }
  std::sort(by.rbegin(), by.rend());
  std::string out = fmt::format("{} {}", total, what);
  for (size_t i = 0; i < by.size() && i < most; ++i) out += fmt::format("{}{} {}", i == 0 ? ": " : ", ", by[i].second, by[i].first);
  return out;
}

std::map<std::string, int> minus(const std::map<std::string, int>& after, const std::map<std::string, int>& before) {
  std::map<std::string, int> d;
  for (const auto& [m, n] : after) {
    const auto it = before.find(m);
    if (int k = n - (it == before.end() ? 0 : it->second); k > 0) d[m] = k;
  }
  return d;
}

// The "[read]" lines of the program's perf.log from line `from` on.
std::vector<std::string> slow_reads(size_t& from) {
  std::ifstream in(app_paths::product_log_dir() / "perf.log");
  std::vector<std::string> out;
  size_t n = 0;
  for (std::string line; std::getline(in, line); ++n)
    if (n >= from && line.find("[read]") != std::string::npos) out.push_back(line.substr(line.find("[read]") + 7));
  from = std::max(from, n);
  return out;
}

// Asks the window manager to give the app's window the whole screen, as a
// person working in a sheet has it: a sheet shows some hundred cells then.
bool maximize(pid_t pid) {
  unsigned long id = 0;
  if (auto ws = x11::Workspace::open())
    for (const auto& w : (*ws)->client_windows())
      if (w.pid == pid) id = w.id;
  Display* d = id ? XOpenDisplay(nullptr) : nullptr;
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  e.xclient.data.l[3] = 1;  // from an application
  const bool sent = XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XCloseDisplay(d);
  return sent;
}

// The event kinds the registry holds listeners for on the desktop whose
// bus the environment names ("Object:TextChanged: 1, ..."): what each
// desktop's Calc is asked to send.
std::string registered_events() {
  const auto events = rig::registered_event_kinds(5000);
  if (events.empty()) return "the registry did not say";
  return tally(events, "registered", events.size());
}

struct Sheet {
  const char* name;
  std::string csv;
  int rows;  // below the heading: the cursor starts on the first empty row
};

}  // namespace

int main() {
  const auto span = std::chrono::seconds(env_int("QUILLET_BENCH_S", 60, 5));
  const int rounds = env_int("QUILLET_BENCH_ROUNDS", 2, 1);
  const int busy_loops = env_int("QUILLET_BENCH_BUSY", 4, 0);
  const char* log_path = std::getenv("QUILLET_BENCH_LOG");
  const bool floor = std::getenv("QUILLET_BENCH_FLOOR") && std::string(std::getenv("QUILLET_BENCH_FLOOR")) == "1";
  const std::string only = std::getenv("QUILLET_BENCH_SHEETS") ? std::getenv("QUILLET_BENCH_SHEETS") : "";
  testsupport::TempHome home;
  // Each desktop names itself in the environment as it starts.
  std::array<Seat, 2> seats{Seat{"first"}, Seat{"second"}};
  std::unique_ptr<rig::Keyring> keyring;
  for (auto& seat : seats) {
    std::lock_guard lock(env_lock());
    seat.desktop = std::make_unique<rig::Desktop>();
    if (!seat.desktop->ok()) {
      fmt::print(stderr, "no rig on the {} desktop: {}\n", seat.name, seat.desktop->error());
      return 1;
    }
    seat.display = std::getenv("DISPLAY");
    seat.bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The program keeps its database key on the first desktop's bus.
    if (!keyring) {
      keyring = std::make_unique<rig::Keyring>(home.root());
      if (!keyring->ready()) {
        fmt::print(stderr, "the rig's keyring never came up\n");
        return 1;
      }
    }
    auto keyboard = keys::open_xtest();
    if (!keyboard) {
      fmt::print(stderr, "no XTest keyboard on the {} desktop\n", seat.name);
      return 1;
    }
    seat.keyboard = std::move(*keyboard);
    seat.calls = std::make_unique<rig::CallWatch>();
    if (!seat.calls->ok()) {
      fmt::print(stderr, "no monitor on the {} desktop's accessibility bus\n", seat.name);
      return 1;
    }
  }
  Seat& watched = seats[0];
  Seat& beside = seats[1];

  std::vector<Sheet> sheets;
  sheets.push_back({"small", "Item,Owner,Due\nSigned lease,Priya,Thursday\nDentist,Omar,March\n", 2});
  std::string long_csv = "Task,Owner,Due,Place,Cost\n";
  for (int i = 1; i <= 60; ++i) long_csv += fmt::format("Chore {},Crew {},Day {},Dock {},{}\n", i, i % 7, i % 28, i % 5, 10 * i);
  sheets.push_back({"long", long_csv, 60});

  std::vector<std::unique_ptr<rig::Child>> busy;
  for (int i = 0; i < busy_loops; ++i) {
    busy.push_back(std::make_unique<rig::Child>());
    busy.back()->start({"sh", "-c", "while :; do :; done"}, false);
  }
  testsupport::LoopbackServer models{std::chrono::seconds(3600)};
  models.set_fallback(Reply::json(200, "{}"));
  const std::vector<std::string> env = {"NIMBO_OPENAI_URL=" + models.base_url(), "OPENAI_API_KEY=sk-rig",
                                        "NIMBO_PROXY_URL=" + models.base_url(), "VELLORY_LOG_CONTENT=0",
                                        "GDK_BACKEND=x11"};
  const double load_before = benchcpu::load_average();
  bool all_read = true;
  std::string summary;
  size_t perf_from = 0;

  for (const auto& sheet : sheets) {
    if (!only.empty() && only != sheet.name) continue;
    // The same file in a folder of each desktop's own: an office that
    // opens a file another holds asks what to do with it.
    std::array<std::unique_ptr<rig::Child>, 2> launchers;
    struct Stop {
      std::array<Seat, 2>& seats;
      ~Stop() {
        for (auto& seat : seats)
          if (seat.calc > 0) kill(seat.calc, SIGKILL);
      }
    } stop_calcs{seats};
    for (size_t d = 0; d < seats.size(); ++d) {
      Seat& seat = seats[d];
      const auto dir = home.root() / seat.name;
      std::filesystem::create_directories(dir);
      const auto file = dir / fmt::format("{}.csv", sheet.name);
      std::ofstream(file) << sheet.csv;
      launchers[d] = std::make_unique<rig::Child>();
      const auto argv = rig::office_command(home.root() / fmt::format("lo-{}-{}", sheet.name, seat.name), "--calc",
                                            {"--infilter=CSV:44,34,76,1", file.string()});
      if (!on(seat, [&] { return launchers[d]->start(argv, false); })) {
        fmt::print(stderr, "soffice would not start (scripts/deps.sh installs it)\n");
        return 1;
      }
    }
    // The launcher starts the office in a process of its own.
    const std::string title = fmt::format("{}.csv", sheet.name);
    for (auto& seat : seats) {
      rig::wait_until([&] { return (seat.calc = on(seat, [&] { return benchcpu::window_pid(title); })) > 0; }, 120s);
      if (seat.calc <= 0) {
        fmt::print(stderr, "Calc's window for {} never came up on the {} desktop\n", title, seat.name);
        return 1;
      }
    }
    for (auto& seat : seats)
      if (!on(seat, [&] { return maximize(seat.calc); }))
        fmt::print(stderr, "Calc's window on the {} desktop could not be maximized\n", seat.name);
    std::this_thread::sleep_for(8s);
    std::array<std::unique_ptr<Typist>, 2> typists;
    for (size_t d = 0; d < seats.size(); ++d) {
      typists[d] = std::make_unique<Typist>(seats[d]);
      // Down to the first empty row (below the foot of the long sheet).
      on(seats[d], [&] { return benchcpu::bring_to_front(seats[d].calc); });
      for (int i = 0; i <= sheet.rows; ++i) (void)seats[d].keyboard->press(keys::kReturn);
    }

    // Calc's processor time on both desktops in each span, the calls asked
    // in each, measured together.
    auto spans = [&](Spans& w, Spans& b) {
      for (size_t s = 0; s < kSpans.size(); ++s) {
        for (auto& seat : seats) on(seat, [&] { return benchcpu::bring_to_front(seat.calc); });
        std::array<std::map<std::string, int>, 2> before, sent;
        std::array<Spans*, 2> out{&w, &b};
        // Asked before the span's calls are counted, so not among them.
        if (s == 1)
          for (size_t d = 0; d < seats.size(); ++d) out[d]->registered = on(seats[d], registered_events);
        for (size_t d = 0; d < seats.size(); ++d) {
          before[d] = seats[d].calls->by_method();
          sent[d] = seats[d].calls->events();
        }
        (void)slow_reads(perf_from);
        if (s == 1)
          for (auto& t : typists) t->start();
        const auto from = std::chrono::steady_clock::now();
        const auto w0 = benchcpu::usage(watched.calc), b0 = benchcpu::usage(beside.calc);
        std::this_thread::sleep_for(span);
        const auto w1 = benchcpu::usage(watched.calc), b1 = benchcpu::usage(beside.calc);
        if (s == 1)
          for (auto& t : typists) t->stop();
        w.cpu[s] = w0 && w1 ? benchcpu::percent(benchcpu::ticks_to_ms(w1->ticks - w0->ticks), span) : 0;
        b.cpu[s] = b0 && b1 ? benchcpu::percent(benchcpu::ticks_to_ms(b1->ticks - b0->ticks), span) : 0;
        for (size_t d = 0; d < seats.size(); ++d) {
          out[d]->calls[s] = minus(seats[d].calls->by_method(), before[d]);
          out[d]->events[s] = minus(seats[d].calls->events(), sent[d]);
        }
        w.slow[s] = slow_reads(perf_from);
        auto& ten = w.by_ten[s];
        ten.assign(static_cast<size_t>((span.count() + 9) / 10), 0);
        for (const auto& at : watched.calls->times())
          if (at >= from && at < from + span) ++ten[static_cast<size_t>((at - from) / 10s)];
      }
      for (auto& t : typists) t->back_up(sheet.rows);
      std::this_thread::sleep_for(10s);
    };

    std::vector<Turn> turns;
    for (int round = 0; round < rounds; ++round) {
      Turn t;
      for (const Mode mode : {Mode::Watched, Mode::Stopped}) {
        if (mode == Mode::Stopped && !floor) continue;
        const size_t m = static_cast<size_t>(mode);
        std::unique_ptr<testapp::Child> program;
        try {
          program = on(watched, [&] { return std::make_unique<testapp::Child>(std::vector<std::string>{}, env, QUILLET_PROGRAM); });
          program->wait_for(R"(\[startup\] \+\d+ ms setup ends)", 120s);
          // The program's window comes up in front of the sheet at its
          // first start, once its page is ready; the sheet goes back in
          // front after that and is read.
          program->wait_for(R"(\[startup\] \+\d+ ms frontend: main)", 120s);
          on(watched, [&] { return benchcpu::bring_to_front(watched.calc); });
          program->wait_for(R"(\[capture\] LibreOffice Calc: nodes=)", 90s);
        } catch (const std::exception& e) {
          all_read = false;
          fmt::print(stderr, "the sheet was never read (this turn's watched figures are for a program not reading):\n{}\n",
                     e.what());
        }
        if (!program) return 1;
        std::this_thread::sleep_for(5s);
        if (mode == Mode::Stopped) kill(program->pid(), SIGSTOP);
        spans(t.watched[m], t.beside[m]);
        if (mode == Mode::Stopped) kill(program->pid(), SIGCONT);
        program->stop(SIGTERM);
        if (log_path && mode == Mode::Watched) std::ofstream(log_path, std::ios::app) << program->output();
      }
      t.load = benchcpu::load_average();
      fmt::print("  {} sheet, turn {} (load {:.1f}):\n", sheet.name, round + 1, t.load);
      for (size_t m = 0; m < kModes.size(); ++m) {
        if (m == static_cast<size_t>(Mode::Stopped) && !floor) continue;
        for (size_t s = 0; s < kSpans.size(); ++s) {
          const Spans &w = t.watched[m], &b = t.beside[m];
          fmt::print("    {:<8} unwatched {:5.2f} %, {} {:5.2f} %: {:+.2f}\n", kSpans[s], b.cpu[s], kModes[m], w.cpu[s],
                     w.cpu[s] - b.cpu[s]);
          fmt::print("      {}: {} (by 10 s: {}); {}\n      unwatched: {}; {}\n", kModes[m], tally(w.calls[s]),
                     fmt::join(w.by_ten[s], " "), tally(w.events[s], "events", w.events[s].size()),
                     tally(b.calls[s], "calls", b.calls[s].size()), tally(b.events[s], "events", b.events[s].size()));
          if (s == 1)
            fmt::print("      registered as the typing began: {}: {}; unwatched: {}\n", kModes[m], w.registered,
                       b.registered);
          if (!w.slow[s].empty()) fmt::print("      slow reads: {}\n", fmt::join(w.slow[s], "; "));
        }
      }
      std::fflush(stdout);
      turns.push_back(t);
    }
    for (size_t s = 0; s < kSpans.size(); ++s) {
      // By mode: the first desktop's mean, the second's beside it.
      std::array<std::array<double, 2>, 2> mean{};
      for (const auto& t : turns)
        for (size_t m = 0; m < 2; ++m) {
          mean[m][0] += t.watched[m].cpu[s] / static_cast<double>(turns.size());
          mean[m][1] += t.beside[m].cpu[s] / static_cast<double>(turns.size());
        }
      const double cost = mean[0][0] - mean[0][1];
      summary += fmt::format("Calc, {} sheet, {:<8} ({} s x {}): unwatched {:5.2f} % of one core, watched {:5.2f} %: "
                             "watching costs it {:+.2f} % (target at most 1 %{}){}\n",
                             sheet.name, kSpans[s], span.count(), turns.size(), mean[0][1], mean[0][0], cost,
                             cost <= 1.0 ? ", met" : ", NOT MET",
                             floor ? fmt::format("; by a stopped program {:.2f} % beside {:.2f} %: {:+.2f} the bridge's",
                                                 mean[1][0], mean[1][1], mean[1][0] - mean[1][1])
                                   : "");
    }
  }
  fmt::print("{}", summary);
  fmt::print("load average {:.1f} at the start, {:.1f} at the end, {} busy loop(s) beside it on {} cores{}\n",
             load_before, benchcpu::load_average(), busy_loops, std::thread::hardware_concurrency(),
             all_read ? "" : "; a watched turn did not read the sheet");
  return all_read ? 0 : 1;
}
