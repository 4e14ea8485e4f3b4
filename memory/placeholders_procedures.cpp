#include "memory/placeholders_procedures.h"

namespace procedural {
// placeholder: no procedures are learned yet.
std::string standing_block(const storage::Storage&, std::string_view) { return {}; }
}  // namespace procedural
