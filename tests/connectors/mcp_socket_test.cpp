// The memory-sharing socket: private from its first moment, only this
// user's connections served, bounded lines and connections, stale files
// replaced but nothing else deleted.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/headless_shell.h"
#include "connectors/mcp_socket.h"
#include "platform/unix_socket.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Everything the other end sends until it closes.
std::string read_all(int fd) {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

// One line from the other end (without its newline); "" at its end.
std::string read_line(int fd) {
  std::string got;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') got.push_back(c);
  return got;
}

int connect_path(const fs::path& path) {
  auto a = unix_socket::address(path);
  return a ? unix_socket::connect_to(*a) : -1;
}

const std::string kPlaceholderReply =
    R"({"ok":false,"error":"Quillet cannot answer memory requests in this version yet."})";

TEST(McpSocketPeer, AnotherUsersConnectionIsClosedUnanswered) {
  shell::HeadlessApp app;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_TRUE(unix_socket::write_all(sv[1], "{\"method\": \"ping\"}\n"));
  shutdown(sv[1], SHUT_WR);
  // The peer is this process; expecting another uid is how a stranger looks.
  mcp_socket::serve_connection(app, sv[0], geteuid() + 1);
  EXPECT_EQ(read_all(sv[1]), "");
  close(sv[1]);
}

TEST(McpSocketPeer, OwnConnectionGetsOneReplyPerRequestLine) {
  shell::HeadlessApp app;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread server([&] { mcp_socket::serve_connection(app, sv[0], geteuid()); });
  ASSERT_TRUE(unix_socket::write_all(sv[1], "{\"method\": \"ping\"}\n  \t\n\n{\"method\": \"tasks\"}\n"));
  shutdown(sv[1], SHUT_WR);
  EXPECT_EQ(read_all(sv[1]), kPlaceholderReply + "\n" + kPlaceholderReply + "\n") << "blank lines get no reply";
  server.join();
  close(sv[1]);
}

TEST(McpSocketPeer, OverlongLineIsRefusedAndTheConnectionClosed) {
  shell::HeadlessApp app;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread server([&] { mcp_socket::serve_connection(app, sv[0], geteuid()); });
  // The writer stops once the server has closed its end.
  std::thread writer([fd = sv[1]] {
    unix_socket::write_all(fd, std::string(mcp_socket::kMaxLine + 10, 'a') + "\n{\"method\": \"ping\"}\n");
  });
  EXPECT_EQ(read_line(sv[1]), R"({"ok":false,"error":"request line too long"})");
  server.join();
  writer.join();
  EXPECT_EQ(read_all(sv[1]), "") << "nothing is answered after the refusal";
  close(sv[1]);
}

TEST(McpSocketFile, BoundUnderAPrivateUmaskWhateverTheProcessUmask) {
  testsupport::TempHome home;
  const mode_t old = umask(0);
  auto a = unix_socket::address(home.root() / "s.sock");
  ASSERT_TRUE(a);
  int fd = unix_socket::bind_private(*a);
  const mode_t left = umask(old);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(lstat((home.root() / "s.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "no moment in which others could connect";
  EXPECT_EQ(left, 0u) << "the process umask is restored";
  close(fd);
}

class McpSocketRun : public ::testing::Test {
 protected:
  ~McpSocketRun() override { mcp_socket::stop(app); }
  fs::path sock() { return home.root() / ".local/share/Quillet/mcp.sock"; }

  testsupport::TempHome home;
  shell::HeadlessApp app;
};

TEST_F(McpSocketRun, ServesOverTheFileAndStopRemovesIt) {
  const mode_t old = umask(0);
  ASSERT_TRUE(mcp_socket::start(app));
  umask(old);
  EXPECT_TRUE(mcp_socket::running());
  EXPECT_EQ(mcp_socket::socket_path(), sock());
  struct stat st {};
  ASSERT_EQ(lstat(sock().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  int c = connect_path(sock());
  ASSERT_GE(c, 0);
  ASSERT_TRUE(unix_socket::write_all(c, "{\"method\": \"hello\"}\n"));
  EXPECT_EQ(read_line(c), kPlaceholderReply);
  close(c);

  mcp_socket::stop(app);
  EXPECT_FALSE(mcp_socket::running());
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock())));
  EXPECT_LT(connect_path(sock()), 0);
  mcp_socket::stop(app);  // stopping while stopped does nothing

  ASSERT_TRUE(mcp_socket::start(app)) << "starts again after a stop";
  c = connect_path(sock());
  ASSERT_GE(c, 0);
  close(c);
}

TEST_F(McpSocketRun, StartsAtTheSameTimeMakeOneListener) {
  std::vector<std::thread> starters;
  std::atomic<int> failed{0};
  for (int i = 0; i < 8; ++i)
    starters.emplace_back([&] {
      if (!mcp_socket::start(app)) ++failed;
    });
  for (auto& t : starters) t.join();
  EXPECT_EQ(failed, 0) << "a second listener would find the first one in its way";
  EXPECT_TRUE(mcp_socket::running());
}

TEST_F(McpSocketRun, ConnectionsBeyondTheCapAreTurnedAway) {
  ASSERT_TRUE(mcp_socket::start(app));
  std::vector<int> held;
  for (int i = 0; i < mcp_socket::kMaxConnections; ++i) {
    int c = connect_path(sock());
    ASSERT_GE(c, 0);
    held.push_back(c);
  }
  int extra = connect_path(sock());
  ASSERT_GE(extra, 0);
  EXPECT_EQ(read_all(extra), "{\"ok\":false,\"error\":\"too many connections\"}\n");
  close(extra);
  // The held ones are still served.
  ASSERT_TRUE(unix_socket::write_all(held.front(), "{\"method\": \"ping\"}\n"));
  EXPECT_EQ(read_line(held.front()), kPlaceholderReply);
  for (int c : held) close(c);
}

TEST_F(McpSocketRun, StaleSocketIsReplacedOtherFilesAreNot) {
  fs::create_directories(sock().parent_path());
  {
    // A crashed run leaves its socket file behind with no one listening.
    auto a = unix_socket::address(sock());
    ASSERT_TRUE(a);
    int fd = unix_socket::bind_private(*a);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  ASSERT_TRUE(mcp_socket::start(app));
  int c = connect_path(sock());
  ASSERT_GE(c, 0);
  close(c);
  mcp_socket::stop(app);

  fs::create_directory(sock());
  auto r = mcp_socket::start(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("could not open the socket at " + sock().string() + ": ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_directory(sock()));
  EXPECT_FALSE(mcp_socket::running());
}

TEST_F(McpSocketRun, ASocketSomeoneListensOnIsNotTaken) {
  fs::create_directories(sock().parent_path());
  auto other = unix_socket::listen_private(sock(), 4);
  ASSERT_TRUE(other);
  ASSERT_GE(other->fd, 0);
  auto r = mcp_socket::start(app);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("another program is listening there"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::exists(fs::symlink_status(sock())));
  close(other->fd);
}

}  // namespace
