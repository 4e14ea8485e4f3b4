#pragma once
// The writing page's commands: writing in the user's voice switched on or
// off, the phrases and lessons it keeps, and the words dictation learned.
namespace commands {

class Registry;

void register_writing(Registry& r);

}  // namespace commands
