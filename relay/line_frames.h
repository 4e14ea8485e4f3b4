#pragma once
// The frames the back end sends on the relay socket: each is read,
// checked and either answered at once or handed to a background task whose
// answer carries the request's id; and the texts those answers are built
// from.
#include <string>
#include <string_view>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace line {

// Runs inline on the socket task: parses, checks, stores small values and
// starts background work. Never fails towards the socket.
void handle_frame(shell::App& app, std::string_view text);

// A Markdown answer as plain text for a text message, at most 1400
// characters.
std::string imessage_text(std::string_view markdown);

// The sentence about coding that the access summary includes.
std::string coding_access(const storage::Storage& db);

// Whether a command-line tool of that name is a regular file in one of the
// coding tool folders.
bool cli_installed(std::string_view command);

}  // namespace line
