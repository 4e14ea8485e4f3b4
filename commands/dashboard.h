#pragma once
// The dashboard page's command: the figures of the last weeks.
namespace commands {
class Registry;
void register_dashboard(Registry& r);
}  // namespace commands
