#pragma once
// quillet: links: one running instance per user and data folder takes the
// links of later starts over a private Unix socket (a start without links
// brings its main window back), and the desktop entry that makes the system
// hand such links to this program.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "platform/unix_socket.h"

namespace deep_link {

// Longest message a running instance reads from a later start.
constexpr size_t kMaxLine = 64 * 1024;

// The arguments that are links of `scheme` ("quillet" takes "quillet:...");
// every other argument is dropped with a log line that does not show it.
std::vector<std::string> take_links(const std::vector<std::string>& args, std::string_view scheme);

// The instance socket for `data_folder`: in the user's private runtime
// folder when there is one, otherwise inside the data folder.
std::filesystem::path socket_path(const std::filesystem::path& data_folder);

// Refuses a connected peer whose user is not `owner`.
using unix_socket::check_peer;

// Hands `links` to the instance listening at `path`; an empty list asks it
// to show its main window. False when none runs.
Result<bool> forward(const std::filesystem::path& path, const std::vector<std::string>& links);

// The first instance's end of the socket. Binding claims the instance;
// start() begins taking links and emits each batch on the main loop as
// "deep-link://new-url" with the JSON list of links; an empty list shows
// the main window.
class Server {
 public:
  // Binds `path`, replacing a socket no one listens on. False (no error)
  // when another instance already listens there.
  static Result<std::unique_ptr<Server>> bind(const std::filesystem::path& path, std::string scheme);
  ~Server();
  void start(shell::App& app);
  // Removes the socket's file at exit, so none is left behind; the
  // listener itself ends with the process.
  void remove_file() const;

 private:
  Server(int fd, std::filesystem::path path, std::string scheme);
  void serve_one(shell::App& app, int conn);

  int fd_;
  std::filesystem::path path_;
  std::string scheme_;
};

// Emits `links` as one "deep-link://new-url" event on the main loop.
void post_links(shell::App& app, std::vector<std::string> links);

// ${XDG_DATA_HOME:-~/.local/share}/applications/quillet.desktop
std::filesystem::path handler_entry_path();
// Writes the entry that registers `program` for links of `scheme`.
Result<void> register_handler(const std::filesystem::path& program, std::string_view scheme);

}  // namespace deep_link
