// The line thread and the task's pages, copied from the back end.
#include "relay/line_pull.h"

namespace line {

void pull_thread(shell::App&) {}
void pull_pages(shell::App&) {}

}  // namespace line
