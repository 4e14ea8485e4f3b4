#pragma once
// Where the memory-sharing socket lives. The app and vellory-mcp (which
// links nothing of the app) both compile this one rule, so they always meet
// at the same file: the data base is XDG_DATA_HOME when it holds an absolute
// path, else HOME/.local/share, else the password database's home folder
// with .local/share; then "Quillet/mcp.sock". System headers only: the
// separate program may include this file and nothing it would pull in.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace mcp_socket_path {

inline constexpr const char* kProduct = "Quillet";
inline constexpr const char* kSocketName = "mcp.sock";
// What an AI tool is told when the app answers that it cannot take the
// call now: every place is taken.
inline constexpr const char* kBusy = "Quillet is answering too many AI tools at once right now. Try again in a moment.";
// What vellory-mcp tells an AI tool when the app gave no answer at all
// within the call's time (it took no connection, or took the call and sent
// nothing back): not that it is busy, since a stopped or frozen app looks
// just the same.
inline constexpr const char* kNotAnswering =
    "Quillet is not answering (it may be frozen). Try again in a moment; if this goes on, quit and reopen the "
    "Quillet app.";

// The folder that holds the data folder; none when no home can be named.
inline std::optional<std::string> data_base() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return std::string(x);
  if (const char* h = std::getenv("HOME"); h && h[0] != '\0') return std::string(h) + "/.local/share";
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir && out->pw_dir[0] == '/')
    return std::string(out->pw_dir) + "/.local/share";
  return std::nullopt;
}

// data_base()/Quillet/mcp.sock; none when no home can be named.
inline std::optional<std::string> socket_path() {
  auto base = data_base();
  if (!base) return std::nullopt;
  return *base + "/" + kProduct + "/" + kSocketName;
}

}  // namespace mcp_socket_path
