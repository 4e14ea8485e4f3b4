// Reading other apps over the accessibility bus, on the desktop rig
// (Xvfb + openbox + a private session bus + the WebKitGTK fixture app):
//  1. a page of about 4,000 elements read by the tree reader, against a
//     naive walk that reads every attribute of every element one by one;
//  2. the cost of watching an unchanged 2,000-element window: a read every
//     15 s (the loop's wait without notifications) and the front-app poll
//     every 0.25 s, as CPU time of this process and of the watched app.
// Targets: p50 of (1) at most 2.0 s; (2) at most 2 % of one core. The
// reader stops at 4 s, so a p50 near 4 s means the page was cut short (the
// element count says how far it got).
// QUILLET_BENCH_WATCH_S sets the watch length (default 60 s; the target is
// stated for 300 s). QUILLET_BENCH_BROWSER=chromium reads the page (1) in
// headed Chromium with renderer accessibility on instead.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

struct Fixture {
  rig::Desktop desktop;
  rig::Child app;
  std::unique_ptr<ax::Accessibility> ax;
  ax::Element window;

  bool load(int paragraphs, const std::string& file) {
    std::ofstream(file) << page(paragraphs);
    app.send("html https://bench.example/page " + file);
    return app.expect("loaded");
  }
};

}  // namespace

// Part (1) in Chromium: the page from a file, the browser's front window.
int chromium_page(rig::Desktop& desktop) {
  (void)desktop;
  const std::string dir = "/tmp/quillet-bench-chromium-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/page.html";
  std::ofstream(file) << page(1000);
  rig::Child browser;
  if (!browser.start({"chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run", "--disable-gpu", "--password-store=basic",
                      "--user-data-dir=" + dir + "/profile", "file://" + file},
                     false))
    return 1;
  auto bus = ax::open_bus();
  if (!bus) return 1;
  auto& ax = **bus;
  ax::Element window;
  if (!rig::wait_until([&] {
        auto f = ax.front_app();
        if (!f) return false;
        auto a = ax.application(f->pid);
        if (!a) return false;
        auto w = ax.focused_window(*a);
        if (!w) return false;
        window = *w;
        return capture::read_window_tree(ax, window).web_area_fragments > 100;
      }, 120s)) {
    std::fprintf(stderr, "Chromium page not readable\n");
    return 1;
  }
  std::vector<double> ours, naive;
  uint64_t nodes = 0;
  size_t naive_nodes = 0;
  for (int i = 0; i < 7; ++i) {
    auto t0 = Clock::now();
    nodes = capture::read_window_tree(ax, window).nodes;
    ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    naive_nodes = naive_walk(ax, window);
    naive.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("Chromium page read: %llu elements, p50 %.3f s (target <= 2.0 s); naive walk of %zu elements p50 "
              "%.3f s; ratio %.2f\n",
              static_cast<unsigned long long>(nodes), p50(ours), naive_nodes, p50(naive), p50(naive) / p50(ours));
  browser.stop();
  std::filesystem::remove_all(dir);
  return 0;
}

int main() {
  if (const char* b = std::getenv("QUILLET_BENCH_BROWSER"); b && std::string(b) == "chromium") {
    rig::Desktop desktop;
    if (!desktop.ok()) return 1;
    return chromium_page(desktop);
  }
  Fixture f;
  if (!f.desktop.ok()) {
    std::fprintf(stderr, "rig: %s\n", f.desktop.error().c_str());
    return 1;
  }
  if (!f.desktop.start_fixture(f.app)) return 1;
  auto bus = ax::open_bus();
  if (!bus) return 1;
  f.ax = std::move(*bus);
  if (!rig::wait_until([&] {
        auto a = f.ax->application(f.app.pid());
        if (!a) return false;
        auto w = f.ax->focused_window(*a);
        if (w) f.window = *w;
        return w.has_value();
      }))
    return 1;

  {
    // The round trip every element pays several times.
    auto t0 = Clock::now();
    for (int i = 0; i < 200; ++i) (void)f.ax->string_attr(f.window, "AXDescription");
    std::printf("one attribute read: %.3f ms\n", std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / 200);
  }
  const std::string file = "/tmp/quillet-bench-page-" + std::to_string(getpid()) + ".html";
  // ~4,000 elements: a section, a heading, a paragraph and a link per item.
  f.load(1000, file);
  rig::wait_until([&] { return capture::read_window_tree(*f.ax, f.window).nodes >= 3000; }, 60s);
  std::vector<double> ours, naive;
  uint64_t nodes = 0;
  size_t naive_nodes = 0;
  for (int i = 0; i < 7; ++i) {
    auto t0 = Clock::now();
    auto r = capture::read_window_tree(*f.ax, f.window);
    ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    nodes = r.nodes;
    t0 = Clock::now();
    naive_nodes = naive_walk(*f.ax, f.window);
    naive.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("page read: %llu elements, p50 %.3f s (target <= 2.0 s); naive walk of %zu elements p50 %.3f s; "
              "ratio %.2f\n",
              static_cast<unsigned long long>(nodes), p50(ours), naive_nodes, p50(naive), p50(naive) / p50(ours));

  // The watch of an unchanged 2,000-element window.
  f.load(500, file);
  rig::wait_until([&] { return capture::read_window_tree(*f.ax, f.window).nodes >= 1500; }, 60s);
  const char* env = std::getenv("QUILLET_BENCH_WATCH_S");
  const int seconds = env ? std::max(15, std::atoi(env)) : 60;
  const double self0 = cpu_seconds_self(), app0 = cpu_seconds_of(f.app.pid());
  const auto start = Clock::now();
  auto next_read = start;
  int reads = 0;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    (void)f.ax->front_app();
    (void)f.ax->take_notifications();
    if (Clock::now() >= next_read) {
      auto r = capture::read_window_tree(*f.ax, f.window);
      (void)r;
      ++reads;
      next_read += 15s;
    }
    std::this_thread::sleep_for(250ms);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double self = (cpu_seconds_self() - self0) / wall * 100, app = (cpu_seconds_of(f.app.pid()) - app0) / wall * 100;
  std::printf("watch: %d s, %d reads; this process %.2f %% of one core, the watched app %.2f %%, together %.2f %% "
              "(target <= 2 %%)\n",
              seconds, reads, self, app, self + app);
  std::remove(file.c_str());
  f.app.send("quit");
  return 0;
}
