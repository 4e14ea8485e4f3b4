#pragma once
// The line view's commands: the line's status, conversation and task.
namespace commands {
class Registry;
void register_line_status(Registry& r);
}  // namespace commands
