#include "models/endpoints.h"

#include <mutex>

namespace endpoints {
namespace {
std::mutex g_mutex;
Table& table() {
  static Table t;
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
