// quillet: links: which arguments count, the private instance socket, the
// desktop entry, and the real program handing links from a later start to
// the running one (a later start without links only asks for the window).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <nlohmann/json.hpp>

#include "app/deep_link.h"
#include "tests/app/child.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace testapp;

TEST(DeepLinkArgs, OnlyTheExactSchemeCounts) {
  const std::vector<std::string> args = {"quillet://today", "quillet:x",        "Quillet://today", "quillet",
                                         "quillet-app://a", "https://example",  "/tmp/quillet:a",  "",
                                         "xquillet://a",    "quillet://a?b=%20"};
  EXPECT_EQ(deep_link::take_links(args, "quillet"),
            (std::vector<std::string>{"quillet://today", "quillet:x", "quillet://a?b=%20"}));
}

TEST(DeepLinkPeer, OnlyTheSameUserIsServed) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_TRUE(deep_link::check_peer(sv[0], geteuid()));
  auto other = deep_link::check_peer(sv[0], geteuid() + 1);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("another user"), std::string::npos);
  close(sv[0]);
  close(sv[1]);
}

TEST(DeepLinkSocket, PrivateRuntimeFolderElseDataFolder) {
  testsupport::TempHome home;
  const fs::path data = home.root() / "data";
  const fs::path run = home.root() / "run";
  fs::create_directories(run);
  chmod(run.c_str(), 0700);
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", run.c_str());
  fs::path in_run = deep_link::socket_path(data);
  EXPECT_EQ(in_run.parent_path(), run);
  EXPECT_NE(in_run, deep_link::socket_path(home.root() / "other-account")) << "one socket per data folder";
  chmod(run.c_str(), 0755);
  EXPECT_EQ(deep_link::socket_path(data), data / "instance.sock");
  runtime.set(nullptr);
  EXPECT_EQ(deep_link::socket_path(data), data / "instance.sock");

  // The socket is made private and a leftover one is replaced.
  auto first = deep_link::Server::bind(data / "instance.sock", "quillet");
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  struct stat st {};
  ASSERT_EQ(stat((data / "instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  auto second = deep_link::Server::bind(data / "instance.sock", "quillet");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), nullptr) << "the first still listens";
}

TEST(DeepLinkEntry, RegistersTheProgramForTheScheme) {
  testsupport::TempHome home;
  ASSERT_TRUE(deep_link::register_handler("/opt/My Apps/quil\"let%", "quillet"));
  const fs::path entry = home.root() / ".local/share/applications/quillet.desktop";
  EXPECT_EQ(deep_link::handler_entry_path(), entry);
  std::string text = testsupport::slurp(entry);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/quillet;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/quil\\\\\"let%%\" %u\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
  EXPECT_FALSE(deep_link::register_handler("/opt/bad\nline", "quillet"));
}

struct DeepLinkProgram : ::testing::Test {
  std::unique_ptr<testsupport::TempHome> home;
  testsupport::LoopbackServer backend;
  std::unique_ptr<Child> first;
  uint16_t port = 0;
  std::string token;

  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    home = std::make_unique<testsupport::TempHome>();
    first = std::make_unique<Child>(std::vector<std::string>{"--headless", "quillet://from-first-start"},
                                    backend_env(backend));
    port = static_cast<uint16_t>(std::stoi(first->wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    first->wait_for(R"(\+\d+ ms setup ends)");
    std::ifstream in(home->root() / ".local/share/Quillet/headless.token");
    std::getline(in, token);
  }

  fs::path socket() const { return deep_link::socket_path(home->root() / ".local/share/Quillet"); }
};

TEST_F(DeepLinkProgram, LaterStartHandsItsLinksToTheRunningInstance) {
  // Its own link is passed on once setup has attached the listener.
  first->wait_for(R"(\[deep-link\] 1 link\(s\) received)");
  std::string out = first->output();
  EXPECT_LT(out.find("setup begins"), out.find("1 link(s) received"));
  EXPECT_EQ(out.find("from-first-start"), std::string::npos) << "links are never printed";
  std::string entry = testsupport::slurp(home->root() / ".local/share/applications/quillet.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quillet;"), std::string::npos);

  EventStream events(port, token);

  Child second({"https://elsewhere.example/secret", "quillet://today"}, backend_env(backend));
  EXPECT_EQ(second.wait(), 0);
  std::string said = second.output();
  EXPECT_NE(said.find("[deep-link] ignored an argument that is not a quillet: link"), std::string::npos) << said;
  EXPECT_EQ(said.find("elsewhere.example"), std::string::npos) << said;
  EXPECT_EQ(said.find("run() entered"), std::string::npos) << "the second start must not open the database";

  const std::string& got = events.read_until("quillet://today");
  EXPECT_NE(got.find("event: deep-link://new-url\ndata: [\"quillet://today\"]\n\n"), std::string::npos) << got;

  // Without a link the later start asks for the window and leaves with 0,
  // before it ever opens the database.
  Child plain({}, backend_env(backend));
  EXPECT_EQ(plain.wait(), 0) << plain.output();
  EXPECT_NE(plain.output().find("[deep-link] Quillet already runs -- its window is shown again"), std::string::npos)
      << plain.output();
  EXPECT_EQ(plain.output().find("opening the database"), std::string::npos) << plain.output();
  first->wait_for(R"(\[deep-link\] started again -- showing the main window)");
}

TEST_F(DeepLinkProgram, RefusesOverlongAndMalformedMessages) {
  const fs::path path = socket();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  auto send = [&](const std::string& msg) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return std::string("connect failed");
    ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[64];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    close(fd);
    return reply;
  };
  EXPECT_EQ(send(std::string(deep_link::kMaxLine + 100, 'a') + "\n"), "");
  first->wait_for(R"(\[deep-link\] refused a message longer than 65536 bytes)");
  EXPECT_EQ(send("{\"not\": \"a list\"}\n"), "");
  first->wait_for(R"(\[deep-link\] refused a message that is not a list of links)");
  // The instance still serves a well-formed message afterwards.
  EXPECT_EQ(send("[\"quillet://again\"]\n"), "ok\n");
}

}  // namespace
