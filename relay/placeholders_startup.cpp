#include "relay/placeholders_startup.h"

namespace line {
// placeholder: no relay runs.
void start(shell::App&, const storage::Storage&) {}
void tick(shell::App&) {}
}  // namespace line

namespace mail {
// placeholder: mail is left as it is.
void retention_sweep(shell::App&) {}
void reclassify_for_rules(const storage::Storage&) {}
}  // namespace mail
