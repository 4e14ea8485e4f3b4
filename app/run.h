#pragma once

// The application's run function: everything from the folder moves to the
// end of the event loop. Returns the process exit status.
int run(int argc, char** argv);
