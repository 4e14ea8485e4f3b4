// What watching LibreOffice Calc costs Calc itself: the processor time of
// Calc's own process, in percent of one core, while the real program
// watches its sheet in front and while nothing watches it, measured in
// turns in the same run on the desktop rig (Xvfb + openbox + the
// accessibility bus), with part of the machine kept busy. Each turn
// measures, unwatched and then watched, four spans in a row: the sheet
// left alone in front ("idle"), a person typing a line into a cell every
// two seconds or so ("typing"), and the first and the second span after
// the typing stopped ("after 1", "after 2"). Two sheets: a small one (a
// few rows) and a long one (61 rows of five columns, a few hundred cells,
// typed into at its foot). Target: watched at most 1 % of a core above
// unwatched in every span.
// QUILLET_BENCH_S sets each span's length (default 60 s),
// QUILLET_BENCH_ROUNDS the turns of each sheet (default 2),
// QUILLET_BENCH_BUSY the busy loops beside it (default half the cores),
// QUILLET_BENCH_SHEETS "small" or "long" one sheet alone (default both);
// QUILLET_BENCH_LOG names a file for the program's output of each watched
// turn (appended). With QUILLET_BENCH_FLOOR=1 each turn also measures the
// spans watched by a stopped program (SIGSTOP) after its first read:
// still connected and listening, it asks nothing, so that figure is what
// Calc's accessibility bridge costs with any assistive client present,
// apart from the reads. The calls the program sent in each watched span
// are counted by method on the accessibility bus.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bench/support/process_cpu.h"
#include "platform/keys.h"
#include "support/loopback_models.h"
#include "tests/app/child.h"
#include "tests/capture/call_watch.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;

int env_int(const char* name, int fallback, int least) {
  const char* v = std::getenv(name);
  return v ? std::max(least, std::atoi(v)) : fallback;
}

// Types a line into a cell every two seconds while it runs, as a person
// filling a column does, and takes the cursor back up to where it began
// once stopped, so every typing span fills the same cells.
class Typist {
 public:
  Typist(pid_t app, keys::Keyboard& keyboard) : app_(app), keyboard_(keyboard) {}
  void start() {
    run_ = true;
    lines_ = 0;
    thread_ = std::thread([this] {
      for (int n = 0; run_; ++n) {
        benchcpu::bring_to_front(app_);
        (void)keyboard_.type_text(fmt::format("Paint the dock {}", n));
        (void)keyboard_.press(keys::kReturn);
        ++lines_;
        for (int i = 0; i < 20 && run_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  void stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Shift+Return moves a sheet's cursor up a row.
  void back_up() {
    if (lines_ == 0) return;
    benchcpu::bring_to_front(app_);
    (void)keyboard_.type_text(std::string(static_cast<size_t>(lines_), '\n'), keys::LineBreak::ShiftReturn);
    lines_ = 0;
  }
  ~Typist() { stop(); }

 private:
  pid_t app_;
  keys::Keyboard& keyboard_;
  std::atomic<bool> run_{false};
  int lines_ = 0;
  std::thread thread_;
};

constexpr std::array<const char*, 4> kSpans = {"idle", "typing", "after 1", "after 2"};
enum class Mode { Unwatched, Watched, Stopped };

struct Turn {
  // Percent of one core in each span, by mode.
  std::array<std::array<double, kSpans.size()>, 3> cpu{};
  // The calls on the accessibility bus in each span, by mode, and those of
  // each watched span by ten seconds.
  std::array<std::array<std::map<std::string, int>, kSpans.size()>, 3> calls;
  std::array<std::vector<int>, kSpans.size()> by_ten;
  // The events Calc sent in each span, by mode.
  std::array<std::array<std::map<std::string, int>, kSpans.size()>, 3> events;
  double load = 0;
};

// "N calls: GetText 40, ..." (or events), the most asked first.
std::string tally(const std::map<std::string, int>& calls, const char* what = "calls") {
  std::vector<std::pair<int, std::string>> by;
  int total = 0;
  for (const auto& [m, n] : calls) {
    by.emplace_back(n, m);
    total += n;
  }
  std::sort(by.rbegin(), by.rend());
  std::string out = fmt::format("{} {}", total, what);
  for (size_t i = 0; i < by.size() && i < 10; ++i) out += fmt::format("{}{} {}", i == 0 ? ": " : ", ", by[i].second, by[i].first);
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

struct Sheet {
  const char* name;
  std::string csv;
  int rows;  // below the heading: the cursor starts on the first empty row
};

}  // namespace

int main() {
  const auto span = std::chrono::seconds(env_int("QUILLET_BENCH_S", 60, 5));
  const int rounds = env_int("QUILLET_BENCH_ROUNDS", 2, 1);
  const int busy_loops = env_int("QUILLET_BENCH_BUSY", static_cast<int>(std::thread::hardware_concurrency() / 2), 0);
  const char* log_path = std::getenv("QUILLET_BENCH_LOG");
  const bool floor = std::getenv("QUILLET_BENCH_FLOOR") && std::string(std::getenv("QUILLET_BENCH_FLOOR")) == "1";
  const std::string only = std::getenv("QUILLET_BENCH_SHEETS") ? std::getenv("QUILLET_BENCH_SHEETS") : "";
  testsupport::TempHome home;
  rig::Desktop desktop;
  rig::Keyring keyring{home.root()};
  if (!benchcpu::rig_ready(desktop, keyring)) return 1;
  auto keyboard = keys::open_xtest();
  if (!keyboard) {
    fmt::print(stderr, "no XTest keyboard\n");
    return 1;
  }
  rig::CallWatch calls;
  if (!calls.ok()) {
    fmt::print(stderr, "no monitor on the accessibility bus\n");
    return 1;
  }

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

  for (const auto& sheet : sheets) {
    if (!only.empty() && only != sheet.name) continue;
    const auto file = home.root() / fmt::format("{}.csv", sheet.name);
    std::ofstream(file) << sheet.csv;
    rig::Child launcher;
    if (!launcher.start(rig::office_command(home.root() / fmt::format("lo-{}", sheet.name), "--calc", {"--infilter=CSV:44,34,76,1", file.string()}),
                        false)) {
      fmt::print(stderr, "soffice would not start (scripts/deps.sh installs it)\n");
      return 1;
    }
    // The launcher starts the office in a process of its own.
    pid_t calc = 0;
    const std::string title = fmt::format("{}.csv", sheet.name);
    rig::wait_until([&] { return (calc = benchcpu::window_pid(title)) > 0; }, 120s);
    if (calc <= 0) {
      fmt::print(stderr, "Calc's window for {} never came up\n", title);
      return 1;
    }
    struct Stop {
      pid_t pid;
      ~Stop() { kill(pid, SIGKILL); }
    } stop_calc{calc};
    std::this_thread::sleep_for(8s);
    // Down to the first empty row (below the foot of the long sheet).
    benchcpu::bring_to_front(calc);
    for (int i = 0; i <= sheet.rows; ++i) (void)(*keyboard)->press(keys::kReturn);
    Typist typist(calc, **keyboard);

    // Calc's processor time in each span, the calls asked in each.
    auto spans = [&](Turn& t, Mode mode) {
      auto& cpu = t.cpu[static_cast<size_t>(mode)];
      for (size_t s = 0; s < kSpans.size(); ++s) {
        benchcpu::bring_to_front(calc);
        const auto before = calls.by_method(), sent = calls.events();
        if (s == 1) typist.start();
        const auto from = std::chrono::steady_clock::now();
        const auto t0 = benchcpu::usage(calc);
        std::this_thread::sleep_for(span);
        const auto t1 = benchcpu::usage(calc);
        if (s == 1) typist.stop();
        cpu[s] = t0 && t1 ? benchcpu::percent(benchcpu::ticks_to_ms(t1->ticks - t0->ticks), span) : 0;
        t.calls[static_cast<size_t>(mode)][s] = minus(calls.by_method(), before);
        t.events[static_cast<size_t>(mode)][s] = minus(calls.events(), sent);
        if (mode != Mode::Watched) continue;
        auto& ten = t.by_ten[s];
        ten.assign(static_cast<size_t>((span.count() + 9) / 10), 0);
        for (const auto& at : calls.times())
          if (at >= from && at < from + span) ++ten[static_cast<size_t>((at - from) / 10s)];
      }
      typist.back_up();
      std::this_thread::sleep_for(5s);
    };

    std::vector<Turn> turns;
    for (int round = 0; round < rounds; ++round) {
      Turn t;
      spans(t, Mode::Unwatched);
      for (const Mode mode : {Mode::Watched, Mode::Stopped}) {
        if (mode == Mode::Stopped && !floor) continue;
        testapp::Child program({}, env, QUILLET_PROGRAM);
        try {
          program.wait_for(R"(\[startup\] \+\d+ ms setup ends)", 120s);
          // The program's window comes up in front of the sheet at its
          // first start, once its page is ready; the sheet goes back in
          // front after that and is read.
          program.wait_for(R"(\[startup\] \+\d+ ms frontend: main)", 120s);
          benchcpu::bring_to_front(calc);
          program.wait_for(R"(\[capture\] LibreOffice Calc: nodes=)", 90s);
        } catch (const std::exception& e) {
          all_read = false;
          fmt::print(stderr, "the sheet was never read (this turn's watched figures are for a program not reading):\n{}\n",
                     e.what());
        }
        std::this_thread::sleep_for(5s);
        if (mode == Mode::Stopped) kill(program.pid(), SIGSTOP);
        spans(t, mode);
        if (mode == Mode::Stopped) kill(program.pid(), SIGCONT);
        program.stop(SIGTERM);
        if (log_path && mode == Mode::Watched) std::ofstream(log_path, std::ios::app) << program.output();
      }
      t.load = benchcpu::load_average();
      fmt::print("  {} sheet, turn {} (load {:.1f}):\n", sheet.name, round + 1, t.load);
      for (size_t s = 0; s < kSpans.size(); ++s) {
        const auto& c = t.cpu;
        fmt::print("    {:<8} unwatched {:5.2f} %, watched {:5.2f} %: {:+.2f}{}\n", kSpans[s], c[0][s], c[1][s],
                   c[1][s] - c[0][s], floor ? fmt::format(" (stopped program {:5.2f} %)", c[2][s]) : "");
        fmt::print("      watched: {} (by 10 s: {}); {}\n      unwatched: {}; {}\n{}",
                   tally(t.calls[1][s]), fmt::join(t.by_ten[s], " "), tally(t.events[1][s], "events"),
                   tally(t.calls[0][s]), tally(t.events[0][s], "events"),
                   floor ? fmt::format("      stopped program: {}; {}\n", tally(t.calls[2][s]),
                                       tally(t.events[2][s], "events"))
                         : "");
      }
      std::fflush(stdout);
      turns.push_back(t);
    }
    for (size_t s = 0; s < kSpans.size(); ++s) {
      std::array<double, 3> mean{};
      for (const auto& t : turns)
        for (size_t m = 0; m < 3; ++m) mean[m] += t.cpu[m][s] / static_cast<double>(turns.size());
      const double cost = mean[1] - mean[0];
      summary += fmt::format("Calc, {} sheet, {:<8} ({} s x {}): unwatched {:5.2f} % of one core, watched {:5.2f} %: "
                             "watching costs it {:+.2f} % (target at most 1 %{}){}\n",
                             sheet.name, kSpans[s], span.count(), turns.size(), mean[0], mean[1], cost,
                             cost <= 1.0 ? ", met" : ", NOT MET",
                             floor ? fmt::format("; by a stopped program {:.2f} %: {:+.2f} the bridge's, {:+.2f} the reads'",
                                                 mean[2], mean[2] - mean[0], mean[1] - mean[2])
                                   : "");
    }
  }
  fmt::print("{}", summary);
  fmt::print("load average {:.1f} at the start, {:.1f} at the end, {} busy loop(s) beside it on {} cores{}\n",
             load_before, benchcpu::load_average(), busy_loops, std::thread::hardware_concurrency(),
             all_read ? "" : "; a watched turn did not read the sheet");
  return all_read ? 0 : 1;
}
