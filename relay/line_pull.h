#pragma once
// Local copies of what the line keeps on the back end: the messages of the
// line thread (opened with the data key, the newest 300 kept) and the pages
// the line's task read (one egress record each). One pull of each kind at a
// time: a pull asked for while one runs runs once more after it.
namespace shell {
class App;
}

namespace line {

// Background work, no result; every failure ends it quietly.
void pull_thread(shell::App& app);
void pull_pages(shell::App& app);
// True while a pull of either kind runs or is due to run again.
bool pulling_for_tests();

}  // namespace line
