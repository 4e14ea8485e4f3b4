// What watching LibreOffice Calc costs Calc itself: the processor time of
// Calc's own process, in percent of one core, while the real program
// watches its sheet in front and while nothing watches it, measured in
// turns in the same run on the desktop rig (Xvfb + openbox + the
// accessibility bus), with part of the machine kept busy. Two cases: the
// sheet left alone in front, and a person typing a line into a cell every
// two seconds. Target: watched at most 1 % of a core above unwatched.
// QUILLET_BENCH_S sets each measurement's length (default 30 s),
// QUILLET_BENCH_ROUNDS the turns of each case (default 3) and
// QUILLET_BENCH_BUSY the busy loops beside it (default half the cores),
// QUILLET_BENCH_CASES "idle" or "typing" one case alone (default both);
// QUILLET_BENCH_LOG names a file for the program's output of each watched
// turn (appended). With QUILLET_BENCH_FLOOR=1 each watched turn is followed
// by one with the program stopped (SIGSTOP) after its reads: still
// connected and listening, it asks nothing, so that figure is what Calc's
// accessibility bridge costs with any assistive client present, apart
// from the reads.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/process_cpu.h"
#include "platform/keys.h"
#include "support/loopback_models.h"
#include "tests/app/child.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;

int env_int(const char* name, int fallback, int least) {
  const char* v = std::getenv(name);
  return v ? std::max(least, std::atoi(v)) : fallback;
}

// Types a line into a cell every two seconds while it runs, as a person
// filling a column does.
class Typist {
 public:
  explicit Typist(pid_t app) : app_(app) {
    auto k = keys::open_xtest();
    if (k) keyboard_ = std::move(*k);
  }
  bool ok() const { return keyboard_ != nullptr; }
  void start() {
    run_ = true;
    thread_ = std::thread([this] {
      for (int n = 0; run_; ++n) {
        benchcpu::bring_to_front(app_);
        (void)keyboard_->type_text(fmt::format("Paint the dock {}", n));
        (void)keyboard_->press(keys::kReturn);
        for (int i = 0; i < 20 && run_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  void stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
  }
  ~Typist() { stop(); }

 private:
  pid_t app_;
  std::unique_ptr<keys::Keyboard> keyboard_;
  std::atomic<bool> run_{false};
  std::thread thread_;
};

struct Turn {
  double unwatched = 0, watched = 0, stopped = 0;  // percent of one core
  double load = 0;
};

double mean(const std::vector<Turn>& turns, double Turn::*field) {
  double sum = 0;
  for (const auto& t : turns) sum += t.*field;
  return turns.empty() ? 0 : sum / static_cast<double>(turns.size());
}

}  // namespace

int main() {
  const auto span = std::chrono::seconds(env_int("QUILLET_BENCH_S", 30, 5));
  const int rounds = env_int("QUILLET_BENCH_ROUNDS", 3, 1);
  const int busy_loops = env_int("QUILLET_BENCH_BUSY", static_cast<int>(std::thread::hardware_concurrency() / 2), 0);
  const char* log_path = std::getenv("QUILLET_BENCH_LOG");
  const bool floor = std::getenv("QUILLET_BENCH_FLOOR") && std::string(std::getenv("QUILLET_BENCH_FLOOR")) == "1";
  const std::string cases = std::getenv("QUILLET_BENCH_CASES") ? std::getenv("QUILLET_BENCH_CASES") : "";
  testsupport::TempHome home;
  rig::Desktop desktop;
  rig::Keyring keyring{home.root()};
  if (!benchcpu::rig_ready(desktop, keyring)) return 1;
  const auto sheet = home.root() / "plans.csv";
  std::ofstream(sheet) << "Item,Owner,Due\nSigned lease,Priya,Thursday\nDentist,Omar,March\n";
  rig::Child launcher;
  if (!launcher.start(
          rig::office_command(home.root() / "lo", "--calc", {"--infilter=CSV:44,34,76,1", sheet.string()}), false)) {
    fmt::print(stderr, "soffice would not start (scripts/deps.sh installs it)\n");
    return 1;
  }
  // The launcher starts the office in a process of its own.
  pid_t calc = 0;
  rig::wait_until([&] { return (calc = benchcpu::window_pid("LibreOffice Calc")) > 0; }, 120s);
  if (calc <= 0) {
    fmt::print(stderr, "Calc's window never came up\n");
    return 1;
  }
  struct Stop {
    pid_t pid;
    ~Stop() { kill(pid, SIGKILL); }
  } stop_calc{calc};
  std::this_thread::sleep_for(8s);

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

  // Calc's processor time over one span, with the typist typing when asked.
  auto measure = [&](Typist* typist) {
    benchcpu::bring_to_front(calc);
    std::this_thread::sleep_for(2s);
    if (typist) typist->start();
    const double ms = benchcpu::own_ms(calc, span);
    if (typist) typist->stop();
    return benchcpu::percent(ms, span);
  };
  const double load_before = benchcpu::load_average();
  bool all_read = true;
  for (const bool typing : {false, true}) {
    if (!cases.empty() && cases != (typing ? "typing" : "idle")) continue;
    std::vector<Turn> turns;
    for (int round = 0; round < rounds; ++round) {
      std::unique_ptr<Typist> typist;
      if (typing) {
        typist = std::make_unique<Typist>(calc);
        if (!typist->ok()) {
          fmt::print(stderr, "no XTest keyboard\n");
          return 1;
        }
      }
      Turn t;
      t.unwatched = measure(typist.get());
      {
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
          fmt::print(stderr, "the sheet was never read (this turn's watched figure is for a program not reading):\n{}\n",
                     e.what());
        }
        std::this_thread::sleep_for(5s);
        t.watched = measure(typist.get());
        if (floor) {
          kill(program.pid(), SIGSTOP);
          t.stopped = measure(typist.get());
          kill(program.pid(), SIGCONT);
        }
        t.load = benchcpu::load_average();
        program.stop(SIGTERM);
        if (log_path) std::ofstream(log_path, std::ios::app) << program.output();
      }
      fmt::print("  {} turn {}: Calc unwatched {:.2f} %, watched {:.2f} %{} (load {:.1f})\n", typing ? "typing" : "idle",
                 round + 1, t.unwatched, t.watched,
                 floor ? fmt::format(", watched by a stopped program {:.2f} %", t.stopped) : "", t.load);
      std::fflush(stdout);
      turns.push_back(t);
    }
    const double unwatched = mean(turns, &Turn::unwatched), watched = mean(turns, &Turn::watched);
    fmt::print("Calc {}, {} s turns x {}: unwatched {:.2f} % of one core, watched {:.2f} %: watching costs it "
               "{:.2f} % (target at most 1 %{})\n",
               typing ? "typed into every 2 s" : "idle in front", span.count(), rounds, unwatched, watched,
               watched - unwatched, watched - unwatched <= 1.0 ? ", met" : ", NOT MET");
    if (floor)
      fmt::print("  watched by a stopped program {:.2f} %: {:.2f} % is the bridge's own cost of a listening client, "
                 "{:.2f} % the reads'\n",
                 mean(turns, &Turn::stopped), mean(turns, &Turn::stopped) - unwatched,
                 watched - mean(turns, &Turn::stopped));
    std::fflush(stdout);
  }
  fmt::print("load average {:.1f} at the start, {:.1f} at the end, {} busy loop(s) beside it on {} cores{}\n",
             load_before, benchcpu::load_average(), busy_loops, std::thread::hardware_concurrency(),
             all_read ? "" : "; a watched turn did not read the sheet");
  return all_read ? 0 : 1;
}
