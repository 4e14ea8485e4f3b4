#pragma once
// Core services the start-up and housekeeping call that are not built yet.
namespace shell {
class App;
}

namespace guard {

// placeholder: the one-time pass that deletes stored events and episode
// texts holding banking or identity-document content.
void sweep_sensitive_events(shell::App& app);

}  // namespace guard
