#pragma once
// Line relay duties the start-up and housekeeping call, until the relay
// arrives.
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
