#pragma once
// Line relay and mail duties the start-up and housekeeping call, until the
// relay arrives.
namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace line {
// placeholder: starts the line relay task when the line feature is on.
void start(shell::App& app, const storage::Storage& db);
// placeholder: periodic relay work.
void tick(shell::App& app);
}  // namespace line

namespace mail {
// placeholder: archives old mail items.
void retention_sweep(shell::App& app);
// placeholder: queues last week's mail to be judged again.
void reclassify_for_rules(const storage::Storage& db);
}  // namespace mail
