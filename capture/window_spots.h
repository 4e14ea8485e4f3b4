#pragma once
// Where the user left the small floating windows ("overlay", "sticky",
// "card"): kept in the settings and in a process-wide map that window
// placement reads without touching the database.
#include <optional>
#include <string_view>

namespace storage {
class Storage;
}

namespace window_spots {

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

std::optional<Position> spot(std::string_view label);
void remember(const storage::Storage& store, std::string_view label, Position position);
void forget(const storage::Storage& store, std::string_view label);
void load_all(const storage::Storage& store);

// Tests: empties the map (as a restart would).
void clear_for_tests();

}  // namespace window_spots
