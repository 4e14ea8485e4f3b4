// The memory-sharing socket: private from its first moment, only this
// user's connections served, bounded lines, clients beyond the connection
// cap served in the place of an idle or half-written one, or of one that
// stopped reading, or told the app is busy (never cut off with a whole
// request in hand), idle ones, half-written lines and answers no one reads
// let go, stale files replaced but nothing else deleted; and what it
// answers, to many vellory-mcp at once.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/headless_shell.h"
#include "assistant/mcp_socket.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/mcp_socket_path.h"
#include "memory/vector_store.h"
#include "platform/unix_socket.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "tests/connectors/mcp_relay.h"
#include "tests/storage/storage_fixture.h"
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

const std::string kPingReply = R"({"ok":true,"policy":"standard"})";

// A window-less app holding a real database.
struct AppWithStore {
  AppWithStore() {
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
  }
  storage_test::TempDir dir;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
};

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
  AppWithStore a;
  auto& app = a.app;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread server([&] { mcp_socket::serve_connection(app, sv[0], geteuid()); });
  ASSERT_TRUE(unix_socket::write_all(
      sv[1], "{\"method\": \"ping\"}\n  \t\n\n{\"method\": \"tasks\"}\nnot json\n{\"method\": \"hello\"}\n"));
  shutdown(sv[1], SHUT_WR);
  EXPECT_EQ(read_all(sv[1]), kPingReply + "\n" + R"({"ok":true,"policy":"standard","data":[]})" + "\n" +
                                 R"({"ok":false,"error":"request was not valid JSON"})" + "\n" + kPingReply + "\n")
      << "in order, blank lines unanswered, a bad line does not end the connection";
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
  EXPECT_EQ(read_line(sv[1]), R"({"ok":false,"error":"The request is longer than Quillet reads (1 MiB)."})");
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
  McpSocketRun() { app.registry().manage(store.db); }
  ~McpSocketRun() override {
    // The requests that held every place are answered to their end before
    // the app and its database go: their threads use both.
    const timeval most{30, 0};
    for (int c : answering) {
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
      ::shutdown(c, SHUT_WR);
      read_all(c);
      ::close(c);
    }
    mcp_socket::stop(app);
  }
  fs::path sock() { return home.root() / ".local/share/Quillet/mcp.sock"; }
  // Waits until the app has read everything sent on `c` (a hang fails the
  // test instead of holding it).
  static void until_read(int c) {
    for (int i = 0; i < 30'000; ++i) {
      int queued = 0;
      ASSERT_EQ(::ioctl(c, SIOCOUTQ, &queued), 0);
      if (queued == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the app never read what was sent";
  }
  // A connection that asked once, was answered and waits for its next
  // request.
  int answered_once() {
    int c = connect_path(sock());
    EXPECT_GE(c, 0);
    EXPECT_TRUE(unix_socket::write_all(c, "{\"method\": \"ping\"}\n"));
    EXPECT_EQ(read_line(c), kPingReply);
    return c;
  }
  // A connection that has sent the start of a request, read by the app.
  int half_written() {
    int c = connect_path(sock());
    EXPECT_GE(c, 0);
    EXPECT_TRUE(unix_socket::write_all(c, "{\"method\":"));
    until_read(c);
    return c;
  }
  // Connections that take every place, each with a whole request that the
  // database lock the caller holds keeps being answered. They are the
  // fixture's to close.
  void take_every_place() {
    for (int i = 0; i < mcp_socket::kMaxConnections; ++i) {
      int c = connect_path(sock());
      ASSERT_GE(c, 0);
      answering.push_back(c);
      ASSERT_TRUE(unix_socket::write_all(c, "{\"method\": \"ping\"}\n"));
    }
    for (int c : answering) ASSERT_NO_FATAL_FAILURE(until_read(c));
  }
  std::vector<int> answering;
  static bool hung_up(int c) {
    pollfd p{c, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP));
  }

  testsupport::TempHome home;
  AppWithStore store;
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
  EXPECT_EQ(read_line(c), kPingReply);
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

TEST_F(McpSocketRun, IdleConnectionsLockNoOneOut) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  ASSERT_TRUE(mcp_socket::start(app));
  std::vector<int> held;
  // Each held connection asks once, so it is being served, then goes quiet.
  const auto hold = [&](int n) {
    for (int i = 0; i < n; ++i) {
      int c = connect_path(sock());
      ASSERT_GE(c, 0);
      held.push_back(c);
      ASSERT_TRUE(unix_socket::write_all(c, "{\"method\": \"ping\"}\n"));
      ASSERT_EQ(read_line(c), kPingReply);
    }
  };
  // Twenty tools that connected and went quiet: a 21st is served.
  hold(20);
  auto r = mcp_relay::run(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tasks"}})" "\n", {}, 1);
  ASSERT_EQ(r.lines().size(), 1u) << r.out;
  EXPECT_FALSE(r.lines()[0]["result"]["isError"].get<bool>()) << r.out;

  // At the cap a new client is served at once: the connection idle the
  // longest is let go to make room, and one that asked since is not.
  hold(mcp_socket::kMaxConnections - 20);
  clock.advance_ms(mcp_socket::kIdleMs / 2);
  ASSERT_TRUE(unix_socket::write_all(held.front(), "{\"method\": \"ping\"}\n"));
  EXPECT_EQ(read_line(held.front()), kPingReply) << "a held connection is still served";
  std::vector<int> extras;
  for (size_t i = 1; i <= 2; ++i) {
    int extra = connect_path(sock());
    ASSERT_GE(extra, 0);
    extras.push_back(extra);
    ASSERT_TRUE(unix_socket::write_all(extra, "{\"method\": \"ping\"}\n"));
    EXPECT_EQ(read_line(extra), kPingReply) << "client " << i << " past the cap";
    EXPECT_EQ(read_all(held[i]), "") << "the oldest idle connection made room";
  }
  // The rest close a minute after their last request.
  clock.advance_ms(mcp_socket::kIdleMs / 2 + 1);
  for (size_t i = 3; i < held.size(); ++i) EXPECT_EQ(read_all(held[i]), "") << "closed when idle";
  ASSERT_TRUE(unix_socket::write_all(held.front(), "{\"method\": \"ping\"}\n"));
  EXPECT_EQ(read_line(held.front()), kPingReply) << "its request half a minute ago kept it open";
  for (int c : held) close(c);
  for (int c : extras) close(c);
  vclock::install(nullptr);
}

// Connections that never send anything take no place from an AI tool: at
// the cap its call is answered at once, in the place of the oldest silent
// connection, before one that asked and went quiet.
TEST_F(McpSocketRun, ConnectionsThatSendNothingAreLetGoFirst) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  ASSERT_TRUE(mcp_socket::start(app));
  const timeval most{30, 0};
  const int asked = answered_once();
  std::vector<int> silent;
  for (int i = 1; i < mcp_socket::kMaxConnections; ++i) {
    int c = connect_path(sock());
    ASSERT_GE(c, 0);
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
    silent.push_back(c);
  }
  // The clock stands still: a call that waited for a place would never be
  // answered by the app.
  auto r = mcp_relay::run(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tasks"}})" "\n", {}, 1);
  ASSERT_EQ(r.lines().size(), 1u) << r.out;
  EXPECT_FALSE(r.lines()[0]["result"]["isError"].get<bool>()) << r.out;
  EXPECT_EQ(read_all(silent[0]), "") << "the oldest silent connection made room";
  ::setsockopt(asked, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
  ASSERT_TRUE(unix_socket::write_all(asked, "{\"method\": \"ping\"}\n"));
  EXPECT_EQ(read_line(asked), kPingReply) << "the connection that asked was kept";
  ::close(asked);
  for (int c : silent) ::close(c);
  vclock::install(nullptr);
}

// A client that keeps asking and never reads the replies is let go once it
// has taken nothing of them for a few seconds: it holds no place for good.
TEST_F(McpSocketRun, AClientThatStopsReadingItsRepliesIsLetGo) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  ASSERT_TRUE(mcp_socket::start(app));
  const int c = connect_path(sock());
  ASSERT_GE(c, 0);
  // Requests until the app takes no more: its replies have filled the
  // socket, and it waits to write the next.
  std::string pending;
  for (int refused = 0; refused < 50;) {
    if (pending.empty())
      for (int i = 0; i < 100; ++i) pending += "{\"method\": \"ping\"}\n";
    const ssize_t n = ::send(c, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      pending.erase(0, static_cast<size_t>(n));
      refused = 0;
      continue;
    }
    ++refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool closed = false;
  for (int i = 0; i < 25 && !closed; ++i) {
    clock.advance_ms(mcp_socket::kUnreadMs + 1);
    pollfd p{c, POLLRDHUP, 0};
    closed = ::poll(&p, 1, 400) > 0 && (p.revents & (POLLHUP | POLLRDHUP));
  }
  EXPECT_TRUE(closed) << "the app still waits to write to a client that reads nothing";
  close(c);
  vclock::install(nullptr);
}

// Sixty-four connections that each ask for four large answers and never
// read them, reopened as they are let go, lock no AI tool out: with the
// clock standing still (so no time-out frees a place), every call of a tool
// is served in the place of one whose client has stopped taking its answer.
// And an answer no one takes anything of for a few seconds frees its place.
TEST_F(McpSocketRun, ClientsThatStopReadingLockNoToolOut) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  app.registry().manage(std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(store.dir.path())));
  // Read in full, the event is an answer of the longest a capture keeps
  // (64 KB): four are more than a connection holds unread.
  std::string score;
  for (int i = 0; i < 16'000; ++i) score += "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
  const int64_t id =
      storage::insert_event(*store.db, "Notes", std::nullopt, "Score", "ax", score, "score", 16'000, 0, 0, 0.5).second;
  ASSERT_TRUE(mcp_socket::start(app));
  std::string four;
  for (int i = 0; i < 4; ++i)
    four += fmt::format(R"({{"method":"tool","name":"read_memory","args":{{"ref":"event:{}"}}}})" "\n", id);
  const auto deaf_one = [&] {
    const int c = connect_path(sock());
    EXPECT_GE(c, 0);
    EXPECT_TRUE(unix_socket::write_all(c, four));
    return c;
  };
  std::vector<int> deaf;
  for (int i = 0; i < mcp_socket::kMaxConnections; ++i) deaf.push_back(deaf_one());

  const std::string call = fmt::format(
      R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"read_memory","arguments":{{"ref":"event:{}"}}}}}})"
      "\n",
      id);
  for (int round = 1; round <= 24; ++round) {
    const auto r = mcp_relay::run(call, {}, 1);
    ASSERT_EQ(r.lines().size(), 1u) << "call " << round << ": " << r.out.substr(0, 500);
    const nlohmann::json result = r.lines()[0]["result"];
    EXPECT_FALSE(result["isError"].get<bool>()) << "call " << round << ": " << r.out.substr(0, 500);
    EXPECT_GT(result["content"][0]["text"].get<std::string>().size(), 60'000u) << "call " << round;
    // The ones let go are opened again at once and ask again.
    for (int& c : deaf) {
      if (!hung_up(c)) continue;
      ::close(c);
      c = deaf_one();
    }
  }

  // Each thread looks at the clock at least once a second; a connection
  // opened last may stop being read only after a move of the clock, so the
  // clock moves on a few times, all of them well within the idle time.
  static_assert(4 * mcp_socket::kUnreadMs < mcp_socket::kIdleMs);
  const auto all_let_go = [&] {
    for (int c : deaf)
      if (!hung_up(c)) return false;
    return true;
  };
  for (int step = 0; step < 4 && !all_let_go(); ++step) {
    clock.advance_ms(mcp_socket::kUnreadMs);
    for (int i = 0; i < 30 && !all_let_go(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  size_t held = 0;
  for (int c : deaf) held += hung_up(c) ? 0 : 1;
  EXPECT_EQ(held, 0u) << "connections whose answers no one reads still hold their places";
  for (int c : deaf) ::close(c);
  vclock::install(nullptr);
}

// Connections with a whole request in hand are never cut to make room; a
// client that finds every place so taken waits a little for one, then is
// told Quillet is busy.
TEST_F(McpSocketRun, AConnectionWithARequestInHandIsNeverCutOff) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  ASSERT_TRUE(mcp_socket::start(app));
  const std::vector<int>& held = answering;
  const timeval most{30, 0};
  {
    auto guard = db_lock::lock(store.db->db());
    ASSERT_NO_FATAL_FAILURE(take_every_place());
    const int late = connect_path(sock());
    ASSERT_GE(late, 0);
    ASSERT_TRUE(unix_socket::write_all(late, "{\"method\": \"ping\"}\n"));
    pollfd p{late, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "answered before its wait for a place was over";
    // The app's wait begins when it takes the connection, which a loaded
    // machine may do only after a first move of the clock: the clock moves
    // on until the answer comes, and a missing answer fails the test rather
    // than hanging it.
    ::setsockopt(late, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
    std::atomic<bool> answered{false};
    std::thread ticker([&] {
      for (int i = 0; i < 10 && !answered; ++i) {
        clock.advance_ms(mcp_socket::kBusyWaitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const std::string busy = read_line(late);
    answered = true;
    ticker.join();
    EXPECT_EQ(busy, fmt::format(R"({{"ok":false,"error":"{}"}})", mcp_socket::kBusy));
    close(late);
  }
  // Every connection that was there first is answered once the database
  // is free again.
  for (size_t i = 0; i < held.size(); ++i) {
    ::setsockopt(held[i], SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
    EXPECT_EQ(read_line(held[i]), kPingReply) << i;
  }
  // Answered, they are idle: the next client takes the place of one of
  // them, at once.
  const int next = connect_path(sock());
  ASSERT_GE(next, 0);
  ASSERT_TRUE(unix_socket::write_all(next, "{\"method\": \"ping\"}\n"));
  EXPECT_EQ(read_line(next), kPingReply);
  close(next);
  vclock::install(nullptr);
}

// Sixty-four connections that each send the start of a request and no
// more, reopened as they are let go, lock no AI tool out: with the clock
// standing still (so no call could wait for a place and still be
// answered), every call of a tool is served in the place of a waiting
// connection first, then of the half-written line begun the longest ago.
TEST_F(McpSocketRun, HalfWrittenRequestsLockNoToolOut) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  ASSERT_TRUE(mcp_socket::start(app));
  const int asked = answered_once();
  std::deque<int> half;  // oldest line first
  for (int i = 1; i < mcp_socket::kMaxConnections; ++i) {
    clock.advance_ns(1'000);
    half.push_back(half_written());
  }
  mcp_relay::Session tool;
  for (int call = 1; call <= 36; ++call) {
    ASSERT_TRUE(tool.send(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"list_tasks"}}}})" "\n", call)));
    const auto line = tool.line();
    ASSERT_TRUE(line) << "call " << call;
    const nlohmann::json result = nlohmann::json::parse(*line)["result"];
    EXPECT_FALSE(result["isError"].get<bool>()) << "call " << call << ": " << *line;
    if (call == 1) {
      EXPECT_TRUE(hung_up(asked)) << "the waiting connection goes first";
      EXPECT_FALSE(hung_up(half.front()));
    } else {
      // The connection of the call before may still be waiting here, and
      // go in its stead; while its thread has not yet taken up waiting, a
      // line goes instead, for this call and for the line opened in the
      // place of the one let go before it. Whatever went, a line is never
      // let go before an older one: those gone are the oldest.
      std::string gone;
      bool older_kept = false;
      for (size_t i = 0; i < half.size(); ++i) {
        const bool up = hung_up(half[i]);
        if (up) gone += std::to_string(i) + " ";
        EXPECT_FALSE(up && older_kept) << "call " << call
                                       << ": a line let go before the one begun the longest ago; gone: " << gone;
        older_kept = older_kept || !up;
      }
    }
    // The ones let go are opened again at once, each the newest line.
    for (bool again = true; again;) {
      again = false;
      for (auto it = half.begin(); it != half.end();) {
        if (!hung_up(*it)) {
          ++it;
          continue;
        }
        ::close(*it);
        it = half.erase(it);
        again = true;
      }
      while (half.size() < static_cast<size_t>(mcp_socket::kMaxConnections)) {
        clock.advance_ns(1'000);
        half.push_back(half_written());
      }
    }
  }
  ::close(asked);
  for (int c : half) ::close(c);
  vclock::install(nullptr);
}

// A request line that has not ended within a few seconds of its first
// bytes is let go, however it trickles in; connections waiting for their
// next request, or not yet sending, are kept for their idle time.
TEST_F(McpSocketRun, AHalfWrittenLineIsLetGoAfterAFewSeconds) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  ASSERT_TRUE(mcp_socket::start(app));
  const int asked = answered_once();
  const int silent = connect_path(sock());
  ASSERT_GE(silent, 0);
  const int slow = half_written();
  clock.advance_ms(mcp_socket::kLineMs - 1);
  ASSERT_TRUE(unix_socket::write_all(slow, " \"pi"));
  ASSERT_NO_FATAL_FAILURE(until_read(slow));
  EXPECT_FALSE(hung_up(slow));
  clock.advance_ms(1);
  // Its thread looks at the clock at least once a second.
  pollfd p{slow, POLLRDHUP, 0};
  EXPECT_GT(::poll(&p, 1, 10'000), 0) << "a line begun " << mcp_socket::kLineMs << " ms ago is still waited for";
  EXPECT_EQ(read_all(slow), "") << "nothing is answered to half a request";
  for (int c : {asked, silent}) {
    ASSERT_TRUE(unix_socket::write_all(c, "{\"method\": \"ping\"}\n"));
    EXPECT_EQ(read_line(c), kPingReply);
  }
  for (int c : {asked, silent, slow}) ::close(c);
  vclock::install(nullptr);
}

// An AI tool whose call is larger than the socket holds, sent while every
// place is taken: the app answers busy and closes before reading it all,
// and vellory-mcp passes that answer on; the tool is never told that
// Quillet could not be reached.
TEST_F(McpSocketRun, ALargeCallAtTheCapIsToldQuilletIsBusy) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  ASSERT_TRUE(mcp_socket::start(app));
  auto guard = db_lock::lock(store.db->db());
  ASSERT_NO_FATAL_FAILURE(take_every_place());
  mcp_relay::Session s;
  const std::string big(900'000, 'q');
  ASSERT_TRUE(s.send(nlohmann::json{{"jsonrpc", "2.0"},
                                    {"id", 1},
                                    {"method", "tools/call"},
                                    {"params", {{"name", "search_memory"}, {"arguments", {{"query", big}}}}}}
                         .dump() +
                     "\n"));
  // The app's wait for a place runs on its clock: moved on until the
  // answer comes.
  std::atomic<bool> answered{false};
  std::thread ticker([&] {
    for (int i = 0; i < 10 && !answered; ++i) {
      clock.advance_ms(mcp_socket::kBusyWaitMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto line = s.line();
  answered = true;
  ticker.join();
  ASSERT_TRUE(line);
  const nlohmann::json result = nlohmann::json::parse(*line)["result"];
  EXPECT_EQ(result["content"][0]["text"], mcp_socket::kBusy) << *line;
  EXPECT_TRUE(result["isError"].get<bool>());
  vclock::install(nullptr);
}

TEST_F(McpSocketRun, AHundredToolsAtOnceAndAThousandPipelinedCallsAreAllAnswered) {
  app.registry().manage(std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(store.dir.path())));
  ASSERT_TRUE(mcp_socket::start(app));
  const std::string init =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"cursor"}}})" "\n";
  const std::string search =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_memory","arguments":{"query":"lease"}}})" "\n";
  std::vector<std::thread> clients;
  std::vector<mcp_relay::Run> runs(100);
  for (size_t i = 0; i < runs.size(); ++i)
    clients.emplace_back([&runs, &init, &search, i] { runs[i] = mcp_relay::run(init + search, {}, 2); });
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(runs[i].lines().size(), 2u) << i << ": " << runs[i].out;
    const nlohmann::json result = runs[i].lines()[1]["result"];
    EXPECT_FALSE(result["isError"].get<bool>()) << i << ": " << runs[i].out;
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find("\"lease\""), std::string::npos) << runs[i].out;
  }

  // One tool that sends a thousand calls without waiting for any answer:
  // they wait for the call threads, and each is answered by the app, in
  // the order sent but for the few (eight) that run side by side.
  std::string pipelined;
  for (int id = 0; id < 1000; ++id)
    pipelined += fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"list_tasks","arguments":{{}}}}}})" "\n", id);
  const auto r = mcp_relay::run(pipelined, {}, 1000);
  const auto lines = r.lines();
  ASSERT_EQ(lines.size(), 1000u);
  size_t refused = 0;
  for (const auto& l : lines)
    if (l["result"]["isError"].get<bool>()) ++refused;
  EXPECT_EQ(refused, 0u) << r.out.substr(0, 2000);
  const auto overtaken = mcp_relay::most_overtaken(lines, 1000);
  ASSERT_TRUE(overtaken) << "each call is answered once";
  EXPECT_LT(*overtaken, 8u);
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

// ---- What the socket answers ----

class McpSocketAnswer : public ::testing::Test {
 protected:
  McpSocketAnswer() {
    app.listen("mcp-client-seen", [this](const nlohmann::json& payload) { seen.push_back(payload); });
  }
  nlohmann::json ask(const nlohmann::json& request) {
    return nlohmann::json::parse(mcp_socket::answer(app, request.dump()));
  }
  void seed_open_loops(int n) {
    for (int i = 0; i < n; ++i) {
      storage::NewTask t;
      t.at = 1'700'000'000'000 + i;
      t.description = fmt::format("Call Ann on +1 415 555 {:04}", 1000 + i);
      t.source_app_name = "Messages";
      t.source_snippet = "s";
      t.confidence = "high";
      storage::insert_task_at(*a.db, t);
    }
  }

  AppWithStore a;
  shell::HeadlessApp& app = a.app;
  std::vector<nlohmann::json> seen;
};

TEST_F(McpSocketAnswer, LimitsAreClampedAndOddOnesGiveTheDefault) {
  seed_open_loops(201);
  struct Case {
    nlohmann::json limit;
    size_t rows;
  } cases[] = {{0, 1}, {500, 200}, {-3, 25}, {2.5, 25}, {"5", 25}, {7, 7}, {nullptr, 25}};
  for (const auto& c : cases) {
    auto reply = ask({{"method", "tasks"}, {"limit", c.limit}});
    EXPECT_EQ(reply["data"].size(), c.rows) << c.limit;
  }
  auto reply = ask({{"method", "tasks"}});
  EXPECT_EQ(reply["data"].size(), 25u);
  EXPECT_EQ(reply["policy"], "standard");
  EXPECT_EQ(reply["data"][0]["description"], "Call Ann on [number ending 00]") << "standard masks numbers";
}

TEST_F(McpSocketAnswer, MethodsAndPolicyNames) {
  const std::string tail = "; this surface is read-only and serves tasks, people, mail, tool, ping, hello";
  EXPECT_EQ(mcp_socket::answer(app, "{}"), R"({"ok":false,"error":"unknown method \"\")" + tail + "\"}");
  EXPECT_EQ(ask({{"method", "TASKS"}})["error"], "unknown method \"TASKS\"" + tail);
  EXPECT_EQ(ask({{"method", 5}})["error"], "unknown method \"\"" + tail);
  EXPECT_EQ(mcp_socket::answer(app, "[1,"), R"({"ok":false,"error":"request was not valid JSON"})");
  struct Case {
    const char* stored;
    const char* name;
  } cases[] = {{"Full", "standard"}, {"full", "full"}, {"minimal", "minimal"}, {"", "standard"}};
  for (const auto& c : cases) {
    a.db->set_string_setting("export_policy", c.stored);
    EXPECT_EQ(mcp_socket::answer(app, R"({"method":"ping"})"),
              fmt::format(R"({{"ok":true,"policy":"{}"}})", c.name));
  }
  a.db->set_string_setting("export_policy", "minimal");
  seed_open_loops(1);
  EXPECT_EQ(ask({{"method", "tasks"}})["data"][0]["description"], "[withheld]") << "read at every request";
  EXPECT_EQ(ask({{"method", "people"}})["data"], nlohmann::json::array());
  EXPECT_EQ(ask({{"method", "mail"}})["data"], nlohmann::json::array());
}

// Every fact line names its fact type; tentative facts stay home and the
// policy still masks what the line says.
TEST_F(McpSocketAnswer, ThePeopleExportWritesEachFactWithItsType) {
  {
    auto guard = db_lock::lock(a.db->db());
    for (const char* sql : {
             "INSERT INTO people (id, display_name, created_at) VALUES ('dana', 'Dana Reyes', 1)",
             "INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) VALUES "
             "('dana', 'relation', 'colleague at Orbit', 'user_confirmed', 1, 1), "
             "('dana', 'role', 'leads the design team', 'user_confirmed', 1, 1), "
             "('dana', 'phone', 'mobile 415 555 0199', 'confirmed', 1, 1), "
             "('dana', 'city', 'maybe moving to Lisbon', 'tentative', 1, 1)"})
      ASSERT_EQ(sqlite3_exec(guard.conn(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  storage::set_person_kind(*a.db, "dana", "person");
  const auto data = ask({{"method", "people"}})["data"];
  ASSERT_EQ(data.size(), 1u) << data.dump();
  EXPECT_EQ(data[0]["name"], "Dana Reyes");
  EXPECT_EQ(data[0]["relation"], "colleague at Orbit");
  const auto facts = data[0]["facts"];
  ASSERT_EQ(facts.size(), 2u) << facts.dump();
  EXPECT_EQ(facts[0], "phone: mobile [number ending 99]") << facts.dump();
  EXPECT_EQ(facts[1], "role: leads the design team") << facts.dump();
}

TEST_F(McpSocketAnswer, TheAskingToolIsStampedAndAnnouncedOncePerAdding) {
  const auto stamp = [&](const char* key) { return a.db->get_string_setting(key).value_or("-"); };
  vclock::ManualClock clock(1'000);
  vclock::install(&clock);
  struct Case {
    const char* client;
    const char* key;
  } cases[] = {{"claude-ai", "claude"}, {"Claude Code 2.1", "claude_code"}, {"claude-code", "claude_code"},
               {"Cursor", "cursor"}};
  for (const auto& c : cases) {
    a.db->set_string_setting(fmt::format("mcp_seen_{}", c.key), "");
    seen.clear();
    ask({{"method", "hello"}, {"client", c.client}});
    clock.advance_ms(5);
    ask({{"method", "bogus"}, {"client", c.client}});  // unknown methods are noted too
    EXPECT_EQ(seen, std::vector<nlohmann::json>{c.client}) << c.client;
    EXPECT_EQ(stamp(fmt::format("mcp_seen_{}", c.key).c_str()), std::to_string(clock.now_ms())) << c.client;
  }
  EXPECT_EQ(stamp("mcp_seen_claude"), "1005") << "Claude Code is never stamped as Claude";
  // Added again after it was last seen: the next request is a first one.
  a.db->set_string_setting("mcp_added_cursor", std::to_string(clock.now_ms() + 1));
  clock.advance_ms(2);
  seen.clear();
  ask({{"method", "ping"}, {"client", "cursor"}});
  ask({{"method", "ping"}, {"client", "cursor"}});
  EXPECT_EQ(seen.size(), 1u);
  seen.clear();
  ask({{"method", "ping"}, {"client", "some other tool"}});
  EXPECT_TRUE(seen.empty());
  vclock::install(nullptr);
}

TEST_F(McpSocketAnswer, ToolsWaitForTheIndexAndAFailingToolKeepsTheConnection) {
  EXPECT_EQ(mcp_socket::answer(app, R"({"method":"tool","name":"read_memory","args":{"ref":"event:1"}})"),
            R"({"ok":false,"error":"Quillet is still starting. Try again in a moment."})");
  app.registry().manage(std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(a.dir.path())));
  auto reply = ask({{"method", "tool"}, {"name", "read_memory"}, {"args", {{"ref", "event:1"}}}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["text"], "Nothing is stored under \"event:1\" any more -- it may have been forgotten.");
  {
    auto guard = db_lock::lock(a.db->db());
    ASSERT_EQ(sqlite3_exec(guard.conn(), "DROP TABLE episodes", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread server([&] { mcp_socket::serve_connection(app, sv[0], geteuid()); });
  ASSERT_TRUE(unix_socket::write_all(sv[1], "{\"method\":\"tool\",\"name\":\"recent_activity\"}\n{\"method\":\"ping\"}\n"));
  shutdown(sv[1], SHUT_WR);
  const std::string got = read_all(sv[1]);
  server.join();
  close(sv[1]);
  EXPECT_EQ(got.rfind(R"({"ok":false,"error":"recent_activity could not be answered)", 0), 0u) << got;
  EXPECT_NE(got.find("\n" + kPingReply + "\n"), std::string::npos) << got;
}

TEST(McpSocketPath, BothProgramsNameTheSameFile) {
  testsupport::TempHome home;
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
  } cases[] = {{nullptr, "H"}, {"/x/data", "H"}, {"relative", "H"}, {nullptr, ""}};
  for (const auto& c : cases) {
    if (c.xdg) setenv("XDG_DATA_HOME", c.xdg, 1);
    else unsetenv("XDG_DATA_HOME");
    const std::string h = std::string(c.home) == "H" ? home.root().string() : "";
    setenv("HOME", h.c_str(), 1);
    EXPECT_EQ(mcp_socket_path::socket_path(), mcp_socket::socket_path().string()) << (c.xdg ? c.xdg : "-") << h;
  }
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", home.root().c_str(), 1);
}

}  // namespace
