#include "capture/window_spots.h"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "storage/storage.h"

namespace window_spots {
namespace {

std::mutex g_mutex;
std::map<std::string, Position, std::less<>>& spots() {
  static auto* m = new std::map<std::string, Position, std::less<>>();
  return *m;
}

std::string key_for(std::string_view label) { return fmt::format("window_spot.{}", label); }

std::optional<double> parse_number(std::string_view s) {
  std::string t = text::trim(s);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void write(const storage::Storage& store, std::string_view label, std::string_view value) {
  try {
    store.set_string_setting(key_for(label), value);
  } catch (const storage::StorageError& e) {
    vlog::info("spot", "could not store the spot of {}: {}", label, e.what());
  }
}

}  // namespace

std::optional<Position> spot(std::string_view label) {
  std::lock_guard lock(g_mutex);
  auto it = spots().find(label);
  if (it == spots().end()) return std::nullopt;
  return it->second;
}

void remember(const storage::Storage& store, std::string_view label, Position position) {
  write(store, label, fmt::format("{:.1f},{:.1f}", position.x, position.y));
  std::lock_guard lock(g_mutex);
  spots()[std::string(label)] = position;
}

void forget(const storage::Storage& store, std::string_view label) {
  write(store, label, "");
  std::lock_guard lock(g_mutex);
  if (auto it = spots().find(label); it != spots().end()) spots().erase(it);
}

void load_all(const storage::Storage& store) {
  std::lock_guard lock(g_mutex);
  for (std::string_view label : {"overlay", "sticky", "card"}) {
    std::string value = store.get_string_setting(key_for(label)).value_or("");
    auto comma = value.find(',');
    if (comma == std::string::npos) continue;
    auto x = parse_number(std::string_view(value).substr(0, comma));
    auto y = parse_number(std::string_view(value).substr(comma + 1));
    if (x && y) spots()[std::string(label)] = Position{*x, *y};
  }
}

void clear_for_tests() {
  std::lock_guard lock(g_mutex);
  spots().clear();
}

}  // namespace window_spots
