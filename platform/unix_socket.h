#pragma once
// Private Unix stream sockets: only this user can reach them from the moment
// they exist, peers are checked by their credentials, and lines are read with
// a length cap.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace unix_socket {

// The socket address of `path`; refused when the path does not fit.
Result<sockaddr_un> address(const std::filesystem::path& path);

// A connected client socket; -1 with errno set when nothing listens there.
int connect_to(const sockaddr_un& a);

// A stream socket bound at `a`, made while the umask is 0077 so the file is
// never reachable by other users, not even for a moment. -1 with errno set
// on failure. The caller listens.
int bind_private(const sockaddr_un& a);

// Whether `path` is a socket file of this user (one a run of ours left).
bool own_socket_file(const std::filesystem::path& path);

// Creates `folder` and its missing parents, private to this user (0700);
// an existing folder is left as it is.
void create_private_dirs(const std::filesystem::path& folder);

// A listener bound with bind_private at `path`. A socket file of ours that
// no one listens on (left by a run that crashed) is replaced; a file of any
// other kind is never deleted. `in_use` (fd -1) when something listens
// there already. The error is the reason alone, for the caller to word.
struct Listener {
  int fd = -1;
  bool in_use = false;
};
Result<Listener> listen_private(const std::filesystem::path& path, int backlog);

// Send and receive time-outs on a connection.
void set_timeouts(int fd, int seconds);

// Writes everything; false on a closed or failed connection.
bool write_all(int fd, std::string_view s);

// Refuses a connected peer whose user is not `owner`.
Result<void> check_peer(int fd, uid_t owner);

// Reads newline-terminated lines of at most `max_line` bytes.
class LineReader {
 public:
  LineReader(int fd, size_t max_line) : fd_(fd), max_(max_line) {}
  // The next line without its newline; none at the end of input. A line past
  // the cap, input that ends inside a line, and read errors are errors.
  Result<std::optional<std::string>> next();
  // Whether the last error was a line past the cap.
  bool overlong() const { return overlong_; }
  // Asked before every read whether to wait for more; false ends the input
  // as if the peer had closed it (an idle connection let go).
  void before_read(std::function<bool(int fd)> go_on) { go_on_ = std::move(go_on); }

 private:
  int fd_;
  size_t max_;
  std::string buf_;
  bool overlong_ = false;
  std::function<bool(int fd)> go_on_;
};

}  // namespace unix_socket
