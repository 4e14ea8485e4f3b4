// One guard check per capture pass: the window test and the page-address
// test, with a harmless window (the common case) and sensitive ones.
#include <fmt/format.h>

#include <string>

#include "bench_common.h"
#include "core/guard.h"
#include "core/log.h"

int main() {
  vlog::Capture quiet;  // state changes print a line each
  guard::Effects fx;    // nothing recorded: the checks alone are timed
  guard::PrivacyGuard g;
  g.activate(fx);
  const int n = 20000;
  struct Case {
    const char* name;
    std::function<void()> f;
  } cases[] = {
      {"check_window, harmless", [&] { g.check_window(fx, "Text Editor", std::string("Quarterly plan — notes.md")); }},
      {"check_window, password app", [&] { g.check_window(fx, "1Password", std::string("Vault")); }},
      {"check_url, harmless", [&] {
         g.check_url(fx, "Browser", std::string("Docs"), std::string("https://docs.example.com/a/b?c=d"));
       }},
      {"check_url, bank", [&] {
         g.check_url(fx, "Browser", std::string("Login"), std::string("https://online.chase.com/login"));
       }},
      {"sensitive_kind, 2 KB page", [&] {
         static const std::string content = "URL: https://example.com/\n" + std::string(2000, 'x');
         (void)guard::sensitive_kind(std::string("Some page title"), content);
       }},
  };
  for (auto& c : cases) {
    double us = bench_guard::median_us(n, c.f);
    fmt::print("{:<30} {:8.2f} us (target <= 50 us, {})\n", c.name, us, us <= 50 ? "met" : "MISSED");
  }
  return 0;
}
