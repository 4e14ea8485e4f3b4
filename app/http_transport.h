#pragma once
// The command surface on loopback HTTP, for the headless mode: the pages,
// POST /invoke/{name} and server-sent events at /events. Every request
// carries the per-run token; Host must name the loopback address and port,
// a foreign Origin is refused, bodies are JSON and capped in size and are
// read only once the header has shown the token.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app.h"
#include "core/result.h"

namespace shell {

// Connections open without having shown the token yet; a newer one lets go
// one that has sent nothing, the longest idle first (the oldest of all only
// when every one has sent something).
constexpr size_t kMaxUnprovenConnections = 64;

class HttpTransport {
 public:
  // Binds 127.0.0.1:port (0: any free port) and writes a fresh token to
  // `token_file` (0600, created exclusively).
  static Result<std::unique_ptr<HttpTransport>> start(App& app, uint16_t port, std::filesystem::path token_file);
  ~HttpTransport();

  uint16_t port() const;
  // Sends one event to every open event stream.
  void publish(const std::string& event, const std::string& payload_json);
  // Stops serving and removes the token file.
  void stop();

  struct Impl;

 private:
  explicit HttpTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The token: 32 random bytes, hex-encoded.
std::string new_token();
// Creates `path` exclusively with mode 0600 holding `token`; a file left by
// an earlier run is replaced.
Result<void> write_token_file(const std::filesystem::path& path, const std::string& token);
// Equal length and content, in time independent of where they differ.
bool token_equal(std::string_view a, std::string_view b);

}  // namespace shell
