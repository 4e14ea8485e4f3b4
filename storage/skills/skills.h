#pragma once
// The skills store: one row per compiled writing skill, which the lists and
// tools read; the skill's files live in its folder (memory/skills/).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace storage {

class Storage;

// One row of `skills`, as stored; the source is its compact JSON text.
struct SkillRow {
  std::string id;
  std::string kind;
  std::string name;
  std::string folder;
  std::string source;
  int64_t version = 0;
  int64_t posts = 0;
  int64_t compiled_at = 0;
  int64_t updated_at = 0;
};

// Inserts the row, or on a conflict of id replaces every column but the id
// and the kind. Fails with "could not record the skill: {}".
Result<void> upsert_skill(const Storage& store, std::string_view id, std::string_view kind, std::string_view name,
                          std::string_view folder, std::string_view source_json, int64_t version, int64_t posts,
                          int64_t now);
// Every row, most recently updated first; rows whose columns do not read
// as their types are left out; empty on any failure.
std::vector<SkillRow> all_skills(const Storage& store);
// The row's version; 0 when there is no row or the query fails.
int64_t skill_version(const Storage& store, std::string_view id);
// The row's folder name; nothing when there is no row or the query fails.
std::optional<std::string> skill_folder(const Storage& store, std::string_view id);
// Sets updated_at to now; errors ignored.
void touch_skill(const Storage& store, std::string_view id, int64_t now);
// Errors ignored.
void delete_skill(const Storage& store, std::string_view id);

}  // namespace storage
