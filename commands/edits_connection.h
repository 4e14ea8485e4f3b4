#pragma once
// The video editor's connection commands: open it, connect with a token,
// disconnect, its status and whether it may open by itself.
namespace commands {
class Registry;
void register_edits_connection(Registry& r);
}  // namespace commands
