// The video editor through the real program: headless, its address moved
// to the SDK's server standing in for the editor. A 15-byte token is
// refused, a 16-byte one connects; the token is in the keyring and in no
// file and no log line; the status reports the editor's screen and tools.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/text.h"
#include "platform/child_process.h"
#include "tests/app/child.h"
#include "tests/writing/edits_fake.h"

namespace {

using namespace testapp;
using nlohmann::json;

bool some_file_holds(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(EditsProgram, ConnectKeepsTheTokenInTheKeyringAndStatusReadsTheEditor) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  constexpr const char* kToken = "tok-5ixteen-byte";
  edits_test::EditorFake editor({"--sse"}, kToken);
  NEED_EDITOR_FAKE(editor);
  testsupport::TempHome home;
  const fs::path addresses = home.root() / "endpoints.json";
  std::ofstream(addresses) << json{{"edits_mcp", editor.url()}}.dump();
  (void)child_process::run("secret-tool", {"clear", "service", "ai.quillet.desktop", "account", "edits-token"});

  Child app({"--headless"}, {"QUILLET_ENDPOINTS=" + addresses.string()});
  const uint16_t port = ready_port(app);
  const std::string token = token_of(home);

  Response r = invoke(port, token, "connect_edits", json{{"token", " tok-5ixteen-byt "}});
  EXPECT_EQ(r.status, 422) << r.body;
  EXPECT_EQ(json::parse(r.body),
            "That doesn't look like Edits' access token. Copy it from Edits > Settings > Automation.");
  r = invoke(port, token, "connect_edits", json{{"token", std::string(" ") + kToken + "\n"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), json({{"screen", R"({"screen":"home","project":null})"}}));

  auto found = child_process::run("secret-tool", {"lookup", "service", "ai.quillet.desktop", "account", "edits-token"});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(text::trim(found->out), kToken);

  r = invoke(port, token, "edits_status", json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  const json status = json::parse(r.body);
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["server"], true);
  EXPECT_EQ(status["screen"], "home");
  EXPECT_EQ(status["tools"], 4);
  EXPECT_TRUE(status["trouble"].is_null());

  EXPECT_EQ(app.stop(), 0);
  const std::string out = app.output();
  EXPECT_NE(out.find("[edits] connected"), std::string::npos) << out;
  EXPECT_EQ(out.find(kToken), std::string::npos) << "the token reached the log";
  EXPECT_FALSE(some_file_holds(home.root(), kToken)) << "the token reached a file";
  (void)child_process::run("secret-tool", {"clear", "service", "ai.quillet.desktop", "account", "edits-token"});
}

}  // namespace
