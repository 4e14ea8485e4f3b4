// The portrait's part of the profile material.
#include <fmt/format.h>

#include "memory/portrait/portrait.h"
#include "storage/traits/traits.h"

namespace portrait {

std::string profile_block(const storage::Storage& store) {
  auto snap = snapshot(store);
  if (!snap) return "";
  const Measured& m = snap->measured;
  std::string out = fmt::format(
      "\nHOW THEIR DAYS GO (measured over {} active days of what Quillet reads):\n"
      "  usually starts {}, usually ends {}; most time between {}\n",
      m.active_days, m.rhythm.usual_start, m.rhythm.usual_end, m.rhythm.peak);
  for (size_t i = 0; i < snap->projects.size() && i < 6; ++i) {
    const Project& p = snap->projects[i];
    out += fmt::format("  - {}: {}% of observed time, on {} of {} days\n", p.name, p.pct, p.days, p.of_days);
  }
  std::string traits;
  size_t kept = 0;
  for (const auto& t : storage::list_traits(store)) {
    if (kept == 12) break;
    if (t.status != "active" || (t.confidence != "user_confirmed" && t.strength != "strong")) continue;
    traits += fmt::format("  - {}\n", t.statement);
    ++kept;
  }
  if (kept > 0) out += "WHAT NIMBO UNDERSTANDS ABOUT THEM (reasoned from that, strong or confirmed only):\n" + traits;
  return out;
}

}  // namespace portrait
