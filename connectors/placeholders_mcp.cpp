#include "connectors/placeholders_mcp.h"

namespace mcp_socket {

// placeholder: requests are not answered yet; every line gets an error the
// asking tool can show.
std::string answer(shell::App&, std::string_view) {
  return jsonx::dump(jsonx::ordered_json{{"ok", false},
                                         {"error", "Quillet cannot answer memory requests in this version yet."}});
}

// placeholder: no people store yet, so no rows.
jsonx::ordered_json people_rows(const storage::Storage&, export_::ExportPolicy, size_t) {
  return jsonx::ordered_json::array();
}

}  // namespace mcp_socket
