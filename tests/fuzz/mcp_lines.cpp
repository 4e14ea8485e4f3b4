// vellory-mcp's line handling on any bytes, one line at a time as its loop
// reads them: no crash, and every answer is one JSON-RPC response line (a
// result or an error, never both) in valid UTF-8. The app's socket is
// pointed at an empty folder, so a tool call is answered without reaching
// any running Quillet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "mcp_server/server.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char folder[] = "/tmp/quillet-fuzz-mcp-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  std::atexit([] { rmdir(folder); });
  setenv("XDG_DATA_HOME", folder, 1);
  setenv("QUILLET_MCP_TIMEOUT_MS", "50", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at <= all.size();) {
    const size_t end = std::min(all.find('\n', at), all.size());
    auto reply = mcp_server::reply_to_for_tests(all.substr(at, end - at));
    if (reply) {
      FUZZ_CHECK(!reply->empty() && reply->back() == '\n', "an answer without its line feed");
      FUZZ_CHECK(reply->find('\n') == reply->size() - 1, "an answer of more than one line");
      auto j = nlohmann::json::parse(*reply, nullptr, false);
      FUZZ_CHECK(j.is_object(), "an answer that is not a JSON object");
      FUZZ_CHECK(j.value("jsonrpc", "") == "2.0", "an answer without \"jsonrpc\": \"2.0\"");
      FUZZ_CHECK(j.contains("id"), "an answer without an id");
      FUZZ_CHECK(j.contains("result") != j.contains("error"), "an answer with both or neither of result and error");
    }
    at = end + 1;
  }
  return 0;
}
