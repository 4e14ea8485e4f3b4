#pragma once
// Shared pieces of the people store's fact sources.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "storage/sql.h"

namespace storage::facts_detail {

// The condition under which a person_facts row is current at the time bound
// to parameter number `param`.
inline std::string current_fact(int param) {
  return fmt::format("superseded_by IS NULL AND (valid_until IS NULL OR valid_until > ?{})", param);
}

// Binds (person, fact type) as ?1 and ?2, and the value as ?3 when given.
std::function<void(sql::Stmt&)> person_type(std::string_view person_id, std::string_view fact_type,
                                           std::optional<std::string_view> value = std::nullopt);

// Binds (person, fact type) as ?1 and ?2 and a time as ?3.
std::function<void(sql::Stmt&)> person_type_at(std::string_view person_id, std::string_view fact_type, int64_t at);
// Binds (person, fact type, value) as ?1 to ?3 and a time as ?4.
std::function<void(sql::Stmt&)> person_value_at(std::string_view person_id, std::string_view fact_type,
                                                std::string_view value, int64_t at);

// The id of the person's row of the type holding the value in any letter
// case; none when there is none or on an error.
std::optional<int64_t> fact_id(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                               std::string_view value);

// Writes the value as the user's word ("user_confirmed", current again
// when it had ended); the result is run_ignoring's row count.
int64_t upsert_user_confirmed(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                              std::string_view value, int64_t now);

}  // namespace storage::facts_detail
