#pragma once
// The people view's and the forget dialog's commands.
namespace commands {
class Registry;
void register_people(Registry& r);
}  // namespace commands
