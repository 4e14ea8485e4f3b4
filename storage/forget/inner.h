#pragma once
// Shared pieces of the forget branches: reading rows into manifest lines,
// and the branches the frame dispatches to.
#include <sqlite3.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/forget/forget.h"
#include "storage/sql.h"

namespace storage::forget_detail {

// Every row of a read with the values bound to ?1, ?2, ..., each mapped to
// one line; the database's error text when the read fails.
Result<std::vector<std::string>> lines_from(sqlite3* conn, std::string_view query,
                                            std::initializer_list<std::string_view> values,
                                            const std::function<std::string(const sql::Stmt&)>& line);

// A text column, empty for NULL.
inline std::string col(const sql::Stmt& st, int i) { return st.text(i).value_or(""); }

// "“{}”" with the text cut to `limit` characters.
std::string quote_line(std::string_view text, size_t limit);

// The sum of the totals of groups.
int64_t total_of(const std::vector<ForgetSection>& groups);

Result<ForgetManifest> forget_person(sqlite3* conn, std::string_view id, bool apply,
                                     const std::vector<std::string>& self_names, int64_t now);
Result<ForgetManifest> forget_entity(sqlite3* conn, std::string_view id, bool apply, int64_t now);
Result<ForgetManifest> forget_episode(sqlite3* conn, std::string_view id, bool apply, int64_t now);
Result<ForgetManifest> forget_procedure(sqlite3* conn, std::string_view id, bool apply);
Result<ForgetManifest> forget_workstream(sqlite3* conn, std::string_view id, bool apply, int64_t now);

}  // namespace storage::forget_detail
