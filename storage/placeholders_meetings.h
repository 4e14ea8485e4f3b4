#pragma once
// Services of the people store and the notes store that the meeting store
// calls, until those stores arrive.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct sqlite3;

namespace storage {

// placeholder: the subject of a Meet window title; none until the notes
// store arrives.
std::optional<std::string> meet_title_subject(std::string_view title);
// placeholder: the person names in a title's subject; none until the notes
// store arrives.
std::vector<std::string> names_from_title(std::string_view subject);

}  // namespace storage

namespace storage::held {

// placeholder: the memory edges at a node, newest first, one line each.
// Until the people store arrives each edge is its relation and far end, so
// that a forget preview still counts every edge it will remove.
Result<std::vector<std::string>> edges_of_node(sqlite3* conn, std::string_view kind, std::string_view id);

}  // namespace storage::held
