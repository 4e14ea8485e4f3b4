#pragma once
// The video editor's stand-in (tests/node/edits_server.mjs, the official
// SDK's server) as a child process, and what it saw.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/endpoints.h"
#include "tests/support/find_on_path.h"
#include "tests/app/child.h"

namespace edits_test {

inline constexpr const char* kToken = "tok-0123456789abcdef";

class EditorFake {
 public:
  // `flags` as the script takes them; the token flag is added.
  explicit EditorFake(std::vector<std::string> flags, std::string token = kToken) {
    namespace fs = std::filesystem;
    const fs::path node_dir = fs::path(QUILLET_TESTS_DIR) / "node";
    auto node = testsupport::find_on_path("node");
    if (!node || !fs::exists(node_dir / "node_modules/@modelcontextprotocol/sdk")) return;
    flags.insert(flags.begin(), (node_dir / "edits_server.mjs").string());
    flags.push_back("--token=" + token);
    child_ = std::make_unique<testapp::Child>(flags, std::vector<std::string>{}, *node);
    port_ = child_->wait_for(R"(\{"port":(\d+)\})");
  }
  ~EditorFake() {
    if (child_) child_->stop(SIGKILL);
  }
  bool ready() const { return child_ != nullptr; }
  std::string url() const { return "http://127.0.0.1:" + port_ + "/mcp"; }
  // Points the program's edits_mcp entry here.
  void use() const {
    auto t = endpoints::get();
    t.edits_mcp = url();
    endpoints::set(t);
  }
  // The first `n` requests the fake logged.
  std::vector<nlohmann::json> seen(size_t n) {
    const std::string out = child_->wait_for_text("{\"seen\"", n);
    std::vector<nlohmann::json> all;
    for (size_t at = out.find("{\"seen\""); at != std::string::npos; at = out.find("{\"seen\"", at + 1))
      all.push_back(nlohmann::json::parse(out.substr(at, out.find('\n', at) - at))["seen"]);
    return all;
  }

 private:
  std::unique_ptr<testapp::Child> child_;
  std::string port_;
};

#define NEED_EDITOR_FAKE(fake) \
  if (!(fake).ready()) GTEST_FAIL() << "node and tests/node/node_modules are needed (scripts/test.sh)"

}  // namespace edits_test
