#pragma once
// The headless transport served from the test's own process on a free
// port, with the token it wrote to its file.
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/headless_shell.h"
#include "app/http_transport.h"
#include "tests/app/child.h"

namespace testapp {

struct InProcessTransport {
  InProcessTransport() {
    auto started = shell::HttpTransport::start(app, 0, token_file);
    if (!started) throw std::runtime_error(started.error());
    transport = std::move(*started);
    std::getline(std::ifstream(token_file), token);
    port = transport->port();
  }

  testsupport::TempHome home;
  shell::HeadlessApp app;
  const fs::path token_file = home.root() / "headless.token";
  std::unique_ptr<shell::HttpTransport> transport;
  std::string token;
  uint16_t port = 0;
};

}  // namespace testapp
