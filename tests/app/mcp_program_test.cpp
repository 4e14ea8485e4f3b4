// Memory sharing in the real program: switched on over the headless
// transport, it survives a restart because start-up reopens the socket,
// and a clean exit removes the program's sockets. The database it made is
// the owner's alone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/deep_link.h"
#include "platform/unix_socket.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;

// Sends one request line and reads the one reply line.
std::string ask(const fs::path& sock) {
  auto a = unix_socket::address(sock);
  if (!a) return "no address";
  int fd = unix_socket::connect_to(*a);
  if (fd < 0) return "no connection";
  unix_socket::write_all(fd, "{\"method\": \"hello\", \"client\": \"test\"}\n");
  std::string got;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') got.push_back(c);
  close(fd);
  return got;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_mode & 07777 : 0;
}

TEST(McpProgram, SharingSwitchedOnIsRestoredAfterARestart) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  const fs::path data = home.root() / ".local/share/Quillet";
  const fs::path sock = data / "mcp.sock";
  // The child has this process's environment, so the same runtime folder.
  const fs::path instance = deep_link::socket_path(data);
  const std::string reply = R"({"ok":true,"policy":"standard"})";
  {
    Child first({"--headless"}, backend_env(backend));
    const auto port = static_cast<uint16_t>(std::stoi(first.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    first.wait_for(R"(\+\d+ ms setup ends)");
    EXPECT_EQ(first.output().find("[mcp]"), std::string::npos) << "sharing is off on a fresh install";
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
    std::string token;
    std::getline(std::ifstream(data / "headless.token"), token);
    Response r = request(port, http::verb::post, "/invoke/set_mcp_enabled",
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                         R"({"enabled": true})");
    EXPECT_EQ(r.status, 200) << r.body;
    first.wait_for(R"(\[mcp\] listening on )");
    EXPECT_EQ(mode_of(sock), 0600u);
    EXPECT_EQ(ask(sock), reply);
    EXPECT_TRUE(fs::exists(fs::symlink_status(instance)));
    EXPECT_EQ(first.stop(SIGTERM), 0);
    // A clean exit leaves neither socket behind; the database is the
    // owner's alone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(instance)));
    struct stat db {};
    ASSERT_EQ(stat((data / "vellory.db").c_str(), &db), 0);
    EXPECT_EQ(db.st_mode & 07777, 0600u);
  }
  for (int run = 0; run < 2; ++run) {
    Child again({"--headless"}, backend_env(backend));
    again.wait_for(R"(\[mcp\] restored \(was enabled\))");
    EXPECT_NE(again.output().find("[mcp] listening on " + sock.string()), std::string::npos) << again.output();
    EXPECT_EQ(mode_of(sock), 0600u) << "run " << run;
    EXPECT_EQ(ask(sock), reply) << "run " << run;
    EXPECT_EQ(again.stop(SIGTERM), 0);
  }
}

}  // namespace
