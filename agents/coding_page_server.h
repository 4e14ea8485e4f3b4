#pragma once
// The only web a page drawn for a picture can see: a loopback server that
// hands out the files of one folder and is also the browser's proxy, so
// every request the page makes, to any address, arrives here and only the
// folder's own files are answered.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace coding {

// The largest file read for a picture or a page.
constexpr size_t kMaxPictureBytes = 15 * 1024 * 1024;

// The file's bytes, only when it is a regular file with a single name (not
// a symbolic or hard link) whose real place is inside `root`: a link to a
// private file is never read, and a FIFO is refused without waiting. A file
// over kMaxPictureBytes gives that many bytes plus one, not its content.
Result<std::string> read_inside(const std::filesystem::path& root, const std::filesystem::path& file);

class PageServer {
 public:
  // Listens on 127.0.0.1 (a free port) until destroyed, answering GET and
  // HEAD for the files under `root` at the pages' origin, a host name made
  // of a secret of this server's own: as a web server for requests naming
  // that host and as the proxy for addresses on it. Anything else, and every
  // request without the secret, is refused.
  static Result<std::unique_ptr<PageServer>> start(const std::filesystem::path& root);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:{port}", the proxy to hand to the browser.
  std::string proxy() const;
  // "http://{secret}.localhost", where the pages are.
  std::string origin() const;
  // The address of a file by its path relative to the root.
  std::string url_of(const std::filesystem::path& relative) const;

  struct Impl;

 private:
  explicit PageServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace coding
