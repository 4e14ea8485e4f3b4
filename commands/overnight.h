#pragma once
// The Dream page's commands: the overnight review's settings, report and
// history, and the watches card.
namespace commands {
class Registry;
void register_overnight(Registry& r);
}  // namespace commands
