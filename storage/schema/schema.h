#pragma once
// The whole relational schema, created or brought up to date at every
// start.
#include <string_view>

struct sqlite3;

namespace storage {

class Storage;

// Creates or brings up to date every table, index and trigger. Fatal steps
// stop the program (vfatal::Fatal); the rest drop their failures.
void init_schema(sqlite3* conn);

// ALTER TABLE ... ADD COLUMN that treats an existing column as done; any
// other failure is fatal.
void add_column(sqlite3* conn, std::string_view table, std::string_view column_def);

}  // namespace storage
