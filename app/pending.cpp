#include "app/pending.h"

namespace shell::pending {


// placeholder: capture; no dump.
void ax_debug_dump(App&, const std::string&) {}

}  // namespace shell::pending
