#pragma once
// What forgetting shows before anything goes, and the checks that make it
// remove exactly what it showed: sections of a preview, row counts, and
// statements that must touch as many rows as the preview listed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct sqlite3;

namespace storage {

// One group of a preview: its heading, its first 12 lines and how many
// lines it had.
struct ForgetSection {
  std::string heading;
  std::vector<std::string> lines;
  int64_t total = 0;
};

ForgetSection forget_section(std::string heading, std::vector<std::string> lines);

// What a forget branch hands back: the item, the sections it removes (or
// would remove) and keeps, and whether the change was made.
struct ForgetResult {
  std::string kind;
  std::string id;
  std::string title;
  std::vector<ForgetSection> removed;
  std::vector<ForgetSection> kept;
  bool applied = false;
};

// On a held connection: the single integer of a COUNT statement with the
// values bound to ?1 (and ?2); the database's error text when any step
// fails.
Result<int64_t> count_rows(sqlite3* conn, std::string_view statement, std::string_view first,
                           std::optional<std::string_view> second = std::nullopt);

// On a held connection: runs the statement with ?1 bound to the value and
// fails when it changed another number of rows than the preview listed
// ("{label}: the manifest listed {} row(s) but {} matched -- nothing was
// changed"), or with the statement's error text.
Result<void> expect_manifest_rows(sqlite3* conn, std::string_view statement, std::string_view value, int64_t listed,
                                  std::string_view label);

}  // namespace storage
