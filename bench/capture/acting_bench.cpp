// Acting in a large page on the desktop rig: finding the text boxes of a
// page of about 4,000 elements (target: at most 3 s, without reaching the
// 6,000-element or 3-second limit), beside a walk that asks every element
// once per attribute in the same run; and one mention (a tree snapshot and
// six suggestion polls; target: at most 3 s). A run that finds neither
// box, or no page, fails.
#include <chrono>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "capture/screen_look.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string page(int items) {
  std::string html = "<!doctype html><html><head><meta charset=utf-8><title>Bench</title></head><body><main>";
  for (int i = 0; i < items; ++i)
    html += fmt::format("<section><h3>Item {}</h3><p>Paragraph {} with a <a href='#{}'>link {}</a>.</p></section>", i,
                        i, i, i);
  return html + "<div contenteditable=true aria-label=Message>hi</div><input aria-label=Search></main></body></html>";
}

size_t per_call_walk(ax::Accessibility& ax, const ax::Element& root) {
  size_t n = 0;
  std::vector<ax::Element> stack{root};
  while (!stack.empty()) {
    auto e = stack.back();
    stack.pop_back();
    ++n;
    for (const char* a : {"AXRole", "AXTitle", "AXValue"}) (void)ax.string_attr(e, a);
    (void)ax.frame(e);
    if (auto kids = ax.children(e))
      for (auto& k : *kids) stack.push_back(k);
  }
  return n;
}

}  // namespace

int main() {
  rig::Desktop desktop;
  if (!desktop.ok()) {
    std::fprintf(stderr, "rig: %s\n", desktop.error().c_str());
    return 1;
  }
  rig::Child app;
  if (!desktop.start_fixture(app)) {
    std::fprintf(stderr, "the fixture app did not start (%s)\n", QUILLET_FIXTURE_APP);
    return 1;
  }
  auto bus = ax::open_bus();
  if (!bus) {
    std::fprintf(stderr, "no accessibility bus: %s\n", bus.error().c_str());
    return 1;
  }
  if (auto d = screen_look::open_desk(std::move(*bus)); !d) {
    std::fprintf(stderr, "desk: %s\n", d.error().c_str());
    return 1;
  }
  auto d = screen_look::desk();
  // Like the rig's acting tests: nothing is read before the bus trusts us
  // and the fixture's window is in front.
  if (!rig::wait_until([&] { return d->ax->trusted(); }) ||
      !rig::wait_until([&] { return screen_look::is_frontmost(app.pid()); })) {
    std::fprintf(stderr, "the fixture app never came to the front on a trusting bus\n");
    return 1;
  }
  const std::string file = "/tmp/quillet-acting-bench-" + std::to_string(getpid()) + ".html";
  std::ofstream(file) << page(1000);
  app.send("html https://bench.example/page " + file);
  if (!app.expect("loaded")) {
    std::fprintf(stderr, "the fixture app never loaded the page\n");
    return 1;
  }
  // The first finding that sees the page reads it from the app; the timed
  // ones after it answer from what was kept of the unchanged page.
  double first = 0;
  rig::wait_until([&] {
    auto t0 = Clock::now();
    const bool found = !screen_look::list_boxes(app.pid()).empty();
    first = seconds_since(t0);
    return found;
  }, 60s);

  double best = 1e9;
  size_t boxes = 0;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    boxes = screen_look::list_boxes(app.pid()).size();
    best = std::min(best, seconds_since(t0));
  }
  auto root = d->ax->application(app.pid());
  auto t0 = Clock::now();
  const size_t walked = root ? per_call_walk(*d->ax, *root) : 0;
  const double walk = seconds_since(t0);
  std::printf("list_boxes: first %.3f s, kept best %.3f s for %zu box(es) (target <= 3 s); per-call walk of %zu "
              "elements: %.3f s (%.1fx the first)\n",
              first, best, boxes, walked, walk, walk / first);

  // One mention: the snapshot and six polls that find nothing new.
  t0 = Clock::now();
  const auto snap = screen_look::mention_snapshot(app.pid(), "Item");
  for (int i = 0; i < 6; ++i) (void)screen_look::find_mention_suggestion(app.pid(), "Item", snap, false);
  std::printf("one mention (snapshot of %zu + 6 polls): %.3f s (target <= 3 s)\n", snap.size(), seconds_since(t0));
  std::remove(file.c_str());
  screen_look::install_desk(nullptr);
  // A run that found nothing measured nothing: the page has two boxes.
  if (boxes < 2 || walked < 1000) {
    std::fprintf(stderr, "acting bench read nothing of the page (%zu boxes, %zu elements walked)\n", boxes, walked);
    return 1;
  }
  return 0;
}
