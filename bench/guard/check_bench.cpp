// One guard check per capture pass: the window test and the page-address
// test, with a harmless window (the common case) and sensitive ones. Each is
// also given against one lower-casing pass over the same inputs, timed in
// the same run.
#include <fmt/format.h>

#include <string>

#include "bench_common.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/text.h"

int main() {
  vlog::Capture quiet;  // state changes print a line each
  guard::Effects fx;    // nothing recorded: the checks alone are timed
  guard::PrivacyGuard g;
  g.activate(fx);
  const int n = 20000;
  static const std::string page = "URL: https://example.com/\n" + std::string(2000, 'x');
  struct Case {
    const char* name;
    std::string input;  // what the check is given, joined
    std::function<void()> f;
  } cases[] = {
      {"check_window, harmless", "Text Editor Quarterly plan — notes.md",
       [&] { g.check_window(fx, "Text Editor", std::string("Quarterly plan — notes.md")); }},
      {"check_window, password app", "1Password Vault", [&] { g.check_window(fx, "1Password", std::string("Vault")); }},
      {"check_url, harmless", "Browser Docs https://docs.example.com/a/b?c=d", [&] {
         g.check_url(fx, "Browser", std::string("Docs"), std::string("https://docs.example.com/a/b?c=d"));
       }},
      {"check_url, bank", "Browser Login https://online.chase.com/login", [&] {
         g.check_url(fx, "Browser", std::string("Login"), std::string("https://online.chase.com/login"));
       }},
      {"sensitive_kind, 2 KB page", "Some page title " + page,
       [&] { (void)guard::sensitive_kind(std::string("Some page title"), page); }},
  };
  volatile size_t sink = 0;
  for (auto& c : cases) {
    double us = bench_guard::median_us(n, c.f);
    double base = bench_guard::median_us(n, [&] { sink = sink + text::to_lower(c.input).size(); });
    fmt::print("{:<30} {:8.2f} us (target <= 50 us, {}), {:6.1f}x one lower-casing pass\n", c.name, us,
               us <= 50 ? "met" : "MISSED", base > 0 ? us / base : 0.0);
  }
  return 0;
}
