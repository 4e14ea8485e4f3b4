#pragma once
// The commands that choose clips and bring them into the clips folder.
namespace commands {
class Registry;
void register_bring_in(Registry& r);
}  // namespace commands
