#include "models/endpoints.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace endpoints {
namespace {
std::mutex g_mutex;

// NIMBO_OPENAI_URL moves the model interface's address (a local gateway, or a
// test's loopback server); the HTTP client still refuses plain http beyond
// this machine.
Table from_environment() {
  Table t;
  if (const char* v = std::getenv("NIMBO_OPENAI_URL"); v && *v) {
    std::string_view url(v);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (!url.empty()) t.openai = std::string(url);
  }
  return t;
}

Table& table() {
  static Table t = from_environment();
  return t;
}
}  // namespace

Table get() {
  std::lock_guard lock(g_mutex);
  return table();
}

void set(Table t) {
  std::lock_guard lock(g_mutex);
  table() = std::move(t);
}

}  // namespace endpoints
