// Reading other apps over the accessibility bus, on the desktop rig
// (Xvfb + openbox + a private session bus + the WebKitGTK fixture app):
//  1. a page of about 4,000 elements read by the tree reader with batched
//     reads on a new connection, against the same reader asking once per
//     attribute and a naive walk that reads every attribute of every
//     element one by one;
//  2. the cost of watching an unchanged 2,000-element window: a read every
//     15 s (the loop's wait without notifications) and the front-app poll
//     every 0.25 s, as CPU time of this process and of the watched app.
// Targets: p50 of (1) at most 2.0 s; (2) at most 2 % of one core. The
// reader stops at 4 s, so a p50 near 4 s means the page was cut short (the
// element count says how far it got).
// QUILLET_BENCH_WATCH_S sets the watch length (default 60 s; the target is
// stated for 300 s). QUILLET_BENCH_BROWSER=chromium reads the page (1) in
// headed Chromium with renderer accessibility on instead.
// QUILLET_BENCH_READING=per-call runs the watch (2) with per-call reads.
// A run that reads fewer elements than the page holds, or no text, fails.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <sstream>

#include <fmt/format.h>

#include "capture/tree.h"
#include "platform/atspi.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string page(int paragraphs) {
  std::string html = "<!doctype html><html><head><meta charset=utf-8><title>Bench</title></head><body><main>";
  for (int i = 0; i < paragraphs; ++i)
    html += fmt::format("<section><h3>Item {}</h3><p>Paragraph {} with a <a href='#{}'>link {}</a> inside.</p></section>",
                        i, i, i, i);
  return html + "</main></body></html>";
}

size_t naive_walk(ax::Accessibility& ax, const ax::Element& root) {
  size_t n = 0;
  std::vector<ax::Element> stack{root};
  while (!stack.empty()) {
    auto e = stack.back();
    stack.pop_back();
    ++n;
    for (const char* a : {"AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXValue", "AXURL"})
      (void)ax.string_attr(e, a);
    (void)ax.dom_classes(e);
    if (auto kids = ax.children(e))
      for (auto& k : *kids) stack.push_back(k);
  }
  return n;
}

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double cpu_seconds_self() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  double ut = 0, st = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) ut = std::stod(field);
    if (i == 15) {
      st = std::stod(field);
      break;
    }
  }
  return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

using Finder = std::function<std::optional<ax::Element>(ax::Accessibility&)>;

// The fixture's focused window.
Finder fixture_window(int pid) {
  return [pid](ax::Accessibility& ax) -> std::optional<ax::Element> {
    auto a = ax.application(pid);
    if (!a) return std::nullopt;
    return ax.focused_window(*a);
  };
}

// The front app's focused window.
std::optional<ax::Element> front_window(ax::Accessibility& ax) {
  auto f = ax.front_app();
  if (!f) return std::nullopt;
  auto a = ax.application(f->pid);
  if (!a) return std::nullopt;
  return ax.focused_window(*a);
}

struct Reads {
  std::vector<double> seconds;
  uint64_t nodes = 0;
  size_t texts = 0;
};

// Reads the window `n` times, each time over a new connection (nothing kept
// from an earlier read), or over one connection when `warm`.
Reads timed_reads(ax::Reading mode, const Finder& find, int n, bool warm) {
  Reads out;
  std::unique_ptr<ax::Accessibility> ax;
  std::optional<ax::Element> window;
  for (int i = 0; i < n; ++i) {
    if (!ax || !warm) {
      window.reset();
      ax.reset();
      auto bus = ax::open_bus(mode);
      if (!bus) break;
      ax = std::move(*bus);
      window = find(*ax);
      if (!window) break;
      if (warm) (void)capture::read_window_tree(*ax, *window);
    }
    auto t0 = Clock::now();
    auto r = capture::read_window_tree(*ax, *window);
    out.seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    out.nodes = r.nodes;
    out.texts = r.texts.size();
  }
  return out;
}

// The page read: the batched reader on a new connection (what a page seen
// for the first time costs), the same read again over a kept connection,
// the per-call reader, and the naive walk.
// False when the page was not read: fewer than `least` elements, or no text.
bool page_figures(const char* what, const Finder& find, uint64_t least) {
  auto cold = timed_reads(ax::Reading::Batched, find, 7, false);
  auto warm = timed_reads(ax::Reading::Batched, find, 7, true);
  auto per_call = timed_reads(ax::Reading::PerCall, find, 5, false);
  std::vector<double> naive;
  size_t naive_nodes = 0;
  // Each walk on a new connection: one kept would answer the later walks
  // from what the first read.
  for (int i = 0; i < 3; ++i)
    if (auto bus = ax::open_bus(ax::Reading::PerCall))
      if (auto w = find(**bus)) {
        auto t0 = Clock::now();
        naive_nodes = naive_walk(**bus, *w);
        naive.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
  if (cold.seconds.empty() || warm.seconds.empty() || per_call.seconds.empty() || naive.empty()) {
    std::printf("%s: the window could not be read\n", what);
    return false;
  }
  std::printf("%s read: %llu elements, %zu texts; batched p50 %.3f s (target <= 2.0 s); kept (unchanged) p50 %.3f s; "
              "per-call reader p50 %.3f s (%llu elements); naive walk of %zu elements p50 %.3f s; naive/batched "
              "%.1fx, per-call/batched %.1fx\n",
              what, static_cast<unsigned long long>(cold.nodes), cold.texts, p50(cold.seconds), p50(warm.seconds),
              p50(per_call.seconds), static_cast<unsigned long long>(per_call.nodes), naive_nodes, p50(naive),
              p50(naive) / p50(cold.seconds), p50(per_call.seconds) / p50(cold.seconds));
  if (cold.nodes >= least && cold.texts > 0) return true;
  std::printf("%s: read nothing of the page (%llu elements, %zu texts, at least %llu elements expected)\n", what,
              static_cast<unsigned long long>(cold.nodes), cold.texts, static_cast<unsigned long long>(least));
  return false;
}

}  // namespace

// The page in Chromium: from a file, the browser's front window.
int chromium_page() {
  const std::string dir = "/tmp/quillet-bench-chromium-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/page.html";
  std::ofstream(file) << page(1000);
  rig::Child browser;
  if (!browser.start({"chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run", "--disable-gpu",
                      "--password-store=basic", "--user-data-dir=" + dir + "/profile", "file://" + file},
                     false))
    return 1;
  {
    auto bus = ax::open_bus(ax::Reading::PerCall);
    if (!bus) return 1;
    if (!rig::wait_until([&] {
          auto w = front_window(**bus);
          return w && capture::read_window_tree(**bus, *w).web_area_fragments > 100;
        }, 120s)) {
      std::fprintf(stderr, "Chromium page not readable\n");
      return 1;
    }
  }
  const bool read = page_figures("Chromium page", front_window, 3000);
  browser.stop();
  std::filesystem::remove_all(dir);
  return read ? 0 : 1;
}

int main() {
  rig::Desktop desktop;
  if (!desktop.ok()) {
    std::fprintf(stderr, "rig: %s\n", desktop.error().c_str());
    return 1;
  }
  if (const char* b = std::getenv("QUILLET_BENCH_BROWSER"); b && std::string(b) == "chromium") return chromium_page();
  rig::Child app;
  if (!desktop.start_fixture(app)) return 1;
  const Finder find = fixture_window(app.pid());
  // QUILLET_BENCH_READING=per-call watches with the per-call reads instead.
  const char* reading = std::getenv("QUILLET_BENCH_READING");
  const bool per_call_watch = reading && std::string(reading) == "per-call";
  auto bus = ax::open_bus(per_call_watch ? ax::Reading::PerCall : ax::Reading::Batched);
  if (!bus) return 1;
  auto& ax = **bus;
  // As the rig's tests do: the window is taken once the bus trusts us and
  // the fixture is in front, not the first window the app shows.
  if (!rig::wait_until([&] { return ax.trusted(); }) || !rig::wait_until([&] {
        auto f = ax.front_app();
        return f && f->pid == app.pid();
      })) {
    std::fprintf(stderr, "the fixture never came to the front on a trusting bus\n");
    return 1;
  }
  std::optional<ax::Element> window;
  if (!rig::wait_until([&] { return (window = find(ax)).has_value(); })) return 1;

  if (auto per_call = ax::open_bus(ax::Reading::PerCall)) {
    // The round trip every element pays several times without batching.
    auto w = find(**per_call);
    auto t0 = Clock::now();
    for (int i = 0; w && i < 200; ++i) (void)(*per_call)->frame(*w);
    std::printf("one attribute read: %.3f ms\n", std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / 200);
  }
  const std::string file = "/tmp/quillet-bench-page-" + std::to_string(getpid()) + ".html";
  auto load = [&](int paragraphs) {
    std::ofstream(file) << page(paragraphs);
    app.send("html https://bench.example/page " + file);
    return app.expect("loaded");
  };
  // ~4,000 elements: a section, a heading, a paragraph and a link per item.
  load(1000);
  rig::wait_until([&] { return capture::read_window_tree(ax, *window).nodes >= 3000; }, 60s);
  const bool read = page_figures("page", find, 3000);

  // The watch of an unchanged 2,000-element window.
  load(500);
  rig::wait_until([&] { return capture::read_window_tree(ax, *window).nodes >= 1500; }, 60s);
  const char* env = std::getenv("QUILLET_BENCH_WATCH_S");
  const int seconds = env ? std::max(15, std::atoi(env)) : 60;
  const double self0 = cpu_seconds_self(), app0 = cpu_seconds_of(app.pid());
  const auto start = Clock::now();
  auto next_read = start;
  int reads = 0;
  uint64_t nodes = 0;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    (void)ax.front_app();
    (void)ax.take_notifications();
    if (Clock::now() >= next_read) {
      nodes = capture::read_window_tree(ax, *window).nodes;
      ++reads;
      next_read += 15s;
    }
    std::this_thread::sleep_for(250ms);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double self = (cpu_seconds_self() - self0) / wall * 100, app_cpu = (cpu_seconds_of(app.pid()) - app0) / wall * 100;
  std::printf("watch (%s reads): %d s, %d reads of %llu elements; this process %.2f %% of one core, the watched app %.2f %%, "
              "together %.2f %% (target <= 2 %%)\n",
              per_call_watch ? "per-call" : "batched", seconds, reads, static_cast<unsigned long long>(nodes), self,
              app_cpu, self + app_cpu);
  std::remove(file.c_str());
  app.send("quit");
  if (nodes < 1500) std::printf("watch: read nothing of the 2,000-element window (%llu elements)\n",
                                static_cast<unsigned long long>(nodes));
  return read && nodes >= 1500 ? 0 : 1;
}
