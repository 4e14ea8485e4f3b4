#pragma once
// What the memory-sharing socket serves, until the memory-sharing requests
// arrive.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/export_policy.h"
#include "core/json.h"

namespace shell {
class App;
}

namespace storage {
class Storage;
}

namespace mcp_socket {

// placeholder: the one-line JSON reply to one request line.
std::string answer(shell::App& app, std::string_view line);

// placeholder: the people rows (name, relation, facts) under the policy,
// at most `limit`.
jsonx::ordered_json people_rows(const storage::Storage& db, export_::ExportPolicy policy, size_t limit);

}  // namespace mcp_socket
