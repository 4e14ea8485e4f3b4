// What watching a still window costs: the real program with its windows on
// the desktop rig (Xvfb + openbox + the accessibility bus) while gedit shows
// an unchanged document in front, as processor time of the program's whole
// process tree (the program and its WebKit processes) in percent of one
// core, against the rig alone (gedit in front, no program) measured first
// in the same run, and the rig again while the program runs beside it.
// Target: the program's tree at most 1 % of one core.
// With the argument "calc", LibreOffice Calc shows a still sheet in front
// instead, and what the watched app itself spends is measured too, alone
// and while watched (target: watching costs it under 1 % of one core).
// QUILLET_BENCH_S sets each measurement's length (default 30 s);
// QUILLET_BENCH_LOG names a file for the program's output.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "memory/vector_store.h"
#include "platform/x11.h"
#include "support/loopback_models.h"
#include "bench/support/process_cpu.h"
#include "tests/app/child.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t c; in >> c;) out.push_back(c);
  }
  return out;
}

// `pid` and everything below it.
void tree(pid_t pid, std::set<pid_t>& out) {
  if (!out.insert(pid).second) return;
  for (pid_t c : children_of(pid)) tree(c, out);
}

using benchcpu::bring_to_front;
using benchcpu::own_ms;
using benchcpu::percent;
using benchcpu::Usage;
using benchcpu::usage;
using benchcpu::usage_at;
using benchcpu::window_pid;

using Snapshot = std::map<pid_t, Usage>;

// The threads of one process, by thread id.
Snapshot threads(pid_t pid) {
  Snapshot s;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec))
    if (auto u = usage_at((task.path() / "stat").string(), false)) s[std::atoi(task.path().filename().c_str())] = *u;
  return s;
}

Snapshot snapshot(const std::set<pid_t>& pids) {
  Snapshot s;
  for (pid_t p : pids)
    if (auto u = usage(p)) s[p] = *u;
  return s;
}

// Processor time between two snapshots per process name (a process that
// began in between counts whole; one that ended is in its parent's reaped
// time).
std::map<std::string, double> spent_ms(const Snapshot& before, const Snapshot& after) {
  const double ms_per_tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<std::string, double> out;
  for (const auto& [pid, u] : after) {
    auto b = before.find(pid);
    const long long was = b == before.end() ? 0 : b->second.ticks;
    out[u.name] += static_cast<double>(u.ticks - was) * ms_per_tick;
  }
  return out;
}

double total(const std::map<std::string, double>& by_name) {
  double t = 0;
  for (const auto& [name, ms] : by_name) t += ms;
  return t;
}

// The rig's processes: everything this process started, less `except`'s tree.
std::set<pid_t> rig_tree(pid_t except) {
  std::set<pid_t> out;
  for (pid_t c : children_of(getpid()))
    if (c != except) tree(c, out);
  return out;
}

// Both trees measured over the same `span`.
std::pair<std::map<std::string, double>, std::map<std::string, double>> measure(pid_t program,
                                                                                 std::chrono::seconds span) {
  std::set<pid_t> ours;
  if (program > 0) tree(program, ours);
  const auto ours_before = snapshot(ours);
  const auto rig_before = snapshot(rig_tree(program));
  std::this_thread::sleep_for(span);
  ours.clear();
  if (program > 0) tree(program, ours);
  return {spent_ms(ours_before, snapshot(ours)), spent_ms(rig_before, snapshot(rig_tree(program)))};
}

std::string breakdown(const std::map<std::string, double>& by_name, std::chrono::seconds span) {
  std::vector<std::pair<double, std::string>> rows;
  for (const auto& [name, ms] : by_name) rows.emplace_back(ms, name);
  std::sort(rows.rbegin(), rows.rend());
  std::string out;
  for (const auto& [ms, name] : rows) {
    if (ms <= 0) continue;
    out += fmt::format("{}{} {:.2f} %", out.empty() ? "" : ", ", name, percent(ms, span));
  }
  return out.empty() ? "nothing" : out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool calc = argc > 1 && std::string_view(argv[1]) == "calc";
  const char* s = std::getenv("QUILLET_BENCH_S");
  const auto span = std::chrono::seconds(s ? std::max(5, std::atoi(s)) : 30);
  testsupport::TempHome home;
  rig::Desktop desktop;
  rig::Keyring keyring{home.root()};
  if (!benchcpu::rig_ready(desktop, keyring)) return 1;

  const std::string document = (home.root() / (calc ? "plans.csv" : "plans.txt")).string();
  if (calc)
    std::ofstream(document) << "Item,Owner,Due\nSigned lease,Priya,Thursday\nDentist,Omar,March\n";
  else
    std::ofstream(document) << "Send Priya the signed lease by Thursday.\nBook the dentist for the second week of "
                               "March.\nAsk Omar whether the roadmap review moves to Friday.\n";
  const std::string marker = calc ? "Signed lease" : "signed lease";
  rig::Child gedit;
  const std::vector<std::string> argv_app =
      calc ? rig::office_command(home.root() / "lo", "--calc", {"--infilter=CSV:44,34,76,1", document})
           : std::vector<std::string>{"gedit", "--standalone", document};
  if (!gedit.start(argv_app, false)) {
    fmt::print(stderr, "{} would not start (scripts/deps.sh installs it)\n", argv_app[0]);
    return 1;
  }
  // The office's launcher starts it in a process of its own.
  pid_t app_pid = calc ? 0 : gedit.pid();
  if (calc) rig::wait_until([&] { return (app_pid = window_pid("LibreOffice Calc")) > 0; }, 120s);
  if (app_pid <= 0) {
    fmt::print(stderr, "the app's window never came up\n");
    return 1;
  }
  std::this_thread::sleep_for(8s);
  double app_alone_ms = 0;
  std::thread app_alone([&] { app_alone_ms = own_ms(app_pid, span); });
  const auto [none, rig_alone] = measure(-1, span);
  app_alone.join();
  (void)none;

  testsupport::LoopbackServer embeddings{std::chrono::seconds(3600)};
  embeddings.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    if (req.target != "/v1/embeddings") return Reply::json(404, "{}");
    return Reply::json(200, testsupport::unit_vector_per_input(req, vector_store::kWidth));
  });
  testsupport::LoopbackServer backend{std::chrono::seconds(3600)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  testapp::Child program({}, {"NIMBO_OPENAI_URL=" + embeddings.base_url(), "OPENAI_API_KEY=sk-rig",
                              "NIMBO_PROXY_URL=" + backend.base_url(), "VELLORY_LOG_CONTENT=0", "GDK_BACKEND=x11"},
                         QUILLET_PROGRAM);
  try {
    program.wait_for(R"(\[startup\] \+\d+ ms setup ends)", 120s);
  } catch (const std::exception& e) {
    fmt::print(stderr, "the program never finished its start:\n{}\n", e.what());
    return 1;
  }
  // The program's main window comes up in front; gedit goes back in front
  // and its document is read once before the measurement.
  std::this_thread::sleep_for(5s);
  if (!bring_to_front(app_pid)) fmt::print(stderr, "the app's window was not found\n");
  const bool read = rig::wait_until(
      [&] {
        for (const auto& r : embeddings.requests())
          if (r.body.find(marker) != std::string::npos) return true;
        return false;
      },
      90s);
  if (!read) fmt::print(stderr, "the app's document was never read (the figures are for a program not capturing)\n");
  std::this_thread::sleep_for(10s);
  const auto threads_before = threads(program.pid());
  double app_watched_ms = 0;
  std::thread app_watched([&] { app_watched_ms = own_ms(app_pid, span); });
  const auto [ours, rig_beside] = measure(program.pid(), span);
  app_watched.join();
  const auto by_thread = spent_ms(threads_before, threads(program.pid()));
  std::set<pid_t> procs;
  tree(program.pid(), procs);
  program.stop(SIGTERM);
  if (const char* log = std::getenv("QUILLET_BENCH_LOG")) std::ofstream(log) << program.output();

  fmt::print("static {} window, {} s each: Quillet's tree ({} processes) {:.2f} % of one core (target 1 %); "
             "the rig alone {:.2f} %, the rig beside Quillet {:.2f} %\n",
             calc ? "Calc" : "gedit", span.count(), procs.size(), percent(total(ours), span),
             percent(total(rig_alone), span), percent(total(rig_beside), span));
  fmt::print("  the watched app itself: {:.2f} % alone, {:.2f} % while watched (watching it costs it {:.2f} %, "
             "target under 1 %)\n",
             percent(app_alone_ms, span), percent(app_watched_ms, span), percent(app_watched_ms - app_alone_ms, span));
  if (calc) kill(app_pid, SIGTERM);
  fmt::print("  Quillet by process: {}\n", breakdown(ours, span));
  fmt::print("  the program's threads: {}\n", breakdown(by_thread, span));
  fmt::print("  rig alone by process: {}\n", breakdown(rig_alone, span));
  fmt::print("  rig beside Quillet by process: {}\n", breakdown(rig_beside, span));
  return 0;
}
