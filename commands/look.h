#pragma once
// The commands the look page calls.
namespace commands {
class Registry;
void register_look(Registry& r);
}  // namespace commands
