// The window shell's hooks as the commands hold them.
#include "commands/shell_hooks.h"

#include <mutex>

namespace commands {

namespace {
std::mutex g_mutex;
ShellHooks g_hooks;
}  // namespace

void set_shell_hooks(ShellHooks hooks) {
  std::lock_guard lock(g_mutex);
  g_hooks = std::move(hooks);
}

ShellHooks shell_hooks() {
  std::lock_guard lock(g_mutex);
  return g_hooks;
}

}  // namespace commands
