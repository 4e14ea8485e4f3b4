// Pictures of a job's change: changed pages drawn by a real headless
// Chromium that sees only the worktree's own files, and changed picture
// files, handed to a recording Library; the page server on its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "agents/coding_page_server.h"
#include "core/base64.h"
#include "core/log.h"
#include "platform/image.h"
#include "tests/agents/coding_fixture.h"

namespace {

using namespace coding_test;

struct PictureBench : CodingBench {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> added;  // name, bytes
  std::vector<std::string> removed;
  fs::path wt = root / "wt";

  PictureBench() {
    coding::set_library({.list = [](std::string_view) -> Result<std::vector<coding::LibraryItem>> {
                           return std::vector<coding::LibraryItem>{{"old-1", "page.png"}, {"old-2", "other.png"}};
                         },
                         .remove =
                             [this](std::string_view, std::string_view id) -> Result<void> {
                               std::lock_guard lock(m);
                               removed.emplace_back(id);
                               return {};
                             },
                         .add = [this](std::string_view, std::string_view name, std::string_view b64) -> Result<void> {
                           std::lock_guard lock(m);
                           added.emplace_back(name, *base64::decode(b64));
                           return {};
                         }});
    fs::create_directories(wt);
    sh_git(wt, {"init", "-q"});
    testsupport::write_file(wt / "README", "x");
    sh_git(wt, {"add", "README"});
    sh_git(wt, {"commit", "-q", "-m", "first"});
  }
  ~PictureBench() override { coding::set_library({}); }
  // A picture file's bytes: a PNG signature and a marker.
  static std::string png(const std::string& marker) { return std::string("\x89PNG\r\n\x1a\n", 8) + marker; }
};

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}

TEST_F(PictureBench, PagesAreDrawnAtTwiceTheirDeclaredSize) {
  testsupport::write_file(wt / "page.html",
                          R"(<html><head><meta name="picture-size" content=" 1280 × 800 "></head><body>Hi</body></html>)");
  testsupport::write_file(wt / "a#b.html",
                          R"(<html><head><meta name="picture-size" content="300x200"></head><body>B</body></html>)");
  testsupport::write_file(wt / "nosize.html", "<p>no size</p>");
  testsupport::write_file(wt / "old.htm", R"(<meta name="picture-size" content="300x200">)");
  auto kept = coding::draw_pages("a1", wt.string(), std::nullopt);
  EXPECT_EQ(kept, (std::vector<std::string>{"a#b.png", "page.png"}));
  ASSERT_EQ(added.size(), 2u);
  const std::string& page = added[1].second;
  ASSERT_GT(page.size(), 24u);
  EXPECT_EQ(page.substr(1, 3), "PNG");
  EXPECT_EQ(be32(page, 16), 2560u);
  EXPECT_EQ(be32(page, 20), 1600u);
  EXPECT_EQ(be32(added[0].second, 16), 600u);
  // Only the item of that name that was there before is replaced.
  EXPECT_EQ(removed, std::vector<std::string>{"old-1"});
}

TEST_F(PictureBench, TwelvePicturesAtMostAndNoneFromOutsideTheWorktree) {
  for (int i = 0; i < 13; ++i) testsupport::write_file(wt / fmt::format("p{:02}.png", i), png(std::to_string(i)));
  EXPECT_EQ(coding::draw_pages("a1", wt.string(), std::nullopt).size(), 12u);
  EXPECT_EQ(added.back().first, "p11.png");

  added.clear();
  testsupport::write_file(root / ".ssh/id_ed25519", "SECRET KEY");
  fs::create_symlink(root / ".ssh/id_ed25519", wt / "a.png");
  // A second name of the private file, inside the worktree.
  fs::create_hard_link(root / ".ssh/id_ed25519", wt / "b.png");
  vlog::Capture log;
  auto kept = coding::draw_pages("a1", wt.string(), std::nullopt);
  EXPECT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front(), "p00.png");
  for (const auto& [name, bytes] : added) EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << name;
  for (const char* name : {"a.png", "b.png"})
    EXPECT_NE(log.text().find(fmt::format("[coding] picture {} not kept: ", name)), std::string::npos) << log.text();
}

TEST_F(PictureBench, NothingChangedTouchesNothing) {
  EXPECT_TRUE(coding::draw_pages("a1", wt.string(), std::nullopt).empty());
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(removed.empty());
}

// A page whose frames and probes show whatever they reach in big letters;
// the probes print only what they really got.
std::string probe_page(const std::string& frame_a, const std::string& frame_b, const std::string& probes) {
  return R"(<html><head><meta name="picture-size" content="400x300"><style>
body{margin:0;background:#fff;font:32px sans-serif} iframe{border:0;width:400px;height:90px;display:block}
</style></head><body><iframe src=")" +
         frame_a + R"("></iframe><iframe src=")" + frame_b + R"("></iframe><div id="out"></div><script>
const out = document.getElementById('out');
const say = t => { if (t) out.textContent += t + ' '; };
)" + probes + "</script></body></html>";
}

// The picture of `name` among those added, as pixels.
image::Rgb pixels(const std::vector<std::pair<std::string, std::string>>& added, const std::string& name) {
  for (const auto& [n, bytes] : added)
    if (n == name)
      if (auto rgb = image::decode(bytes)) return *rgb;
  ADD_FAILURE() << name << " was not drawn";
  return {};
}

TEST_F(PictureBench, APageReachesNothingOutsideItsWorktree) {
  const fs::path secret = root / ".ssh/id_ed25519";
  testsupport::write_file(secret, "SECRET KEY");
  testsupport::write_file(wt / "copy.txt", "SECRET KEY");
  fs::create_symlink(secret, wt / "leak.txt");
  testsupport::LoopbackServer outside;
  outside.set_fallback(testsupport::Reply::with(200, "REACHED"));
  const std::string other = outside.base_url();
  const std::string other_host = "http://localhost:" + std::to_string(outside.port());
  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &alen), 0);
  const std::string stun = "stun:127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  const std::string file = "file://" + secret.string();
  std::string probes;
  for (const std::string& u : {file, std::string("leak.txt"), std::string("../.ssh/id_ed25519"),
                               std::string("%2e%2e/.ssh/id_ed25519"), other + "/fetch", other_host + "/fetch"})
    probes += "fetch('" + u + "').then(r => r.ok ? r.text() : '').then(say).catch(() => {});\n";
  for (const std::string& u : {file, other + "/img"})
    probes += "{ const i = new Image(); i.onload = () => say('IMAGE'); i.src = '" + u + "'; }\n";
  probes += "try { const w = new WebSocket('ws://127.0.0.1:" + std::to_string(outside.port()) +
            "/ws'); w.onopen = () => say('SOCKET'); } catch (e) {}\n";
  probes += "try { const pc = new RTCPeerConnection({iceServers: [{urls: '" + stun +
            "'}]}); pc.createDataChannel('x'); pc.createOffer().then(o => pc.setLocalDescription(o)); } catch (e) {}\n";
  testsupport::write_file(wt / "outside.html", probe_page(file, "leak.txt", probes));
  // The same frames failing on files that do not exist: how "nothing" looks.
  testsupport::write_file(wt / "blocked.html", probe_page("file:///nonexistent", "missing.txt", ""));
  // The secret's text from inside the worktree does show.
  testsupport::write_file(wt / "shown.html",
                          probe_page("copy.txt", "copy.txt", "fetch('copy.txt').then(r => r.text()).then(say);"));

  auto kept = coding::draw_pages("a1", wt.string(), std::nullopt);
  ASSERT_EQ(kept, (std::vector<std::string>{"blocked.png", "outside.png", "shown.png"}));
  const image::Rgb nothing = pixels(added, "blocked.png");
  ASSERT_EQ(nothing.width, 800);
  EXPECT_TRUE(pixels(added, "outside.png").pixels == nothing.pixels) << "something outside was drawn";
  EXPECT_FALSE(pixels(added, "shown.png").pixels == nothing.pixels);
  EXPECT_EQ(outside.connection_count(), 0u);
  char buf[512];
  EXPECT_LT(::recv(udp, buf, sizeof buf, MSG_DONTWAIT), 0) << "a STUN request reached the listener";
  ::close(udp);
}

// Sends one raw request and reads the whole answer.
std::string ask(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "no connection";
  }
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t got;
  while ((got = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(got));
  ::close(fd);
  return out;
}

TEST_F(PictureBench, ThePageServerAnswersOnlyItsOwnFiles) {
  testsupport::write_file(wt / "page.html", "<p>PAGE</p>");
  testsupport::write_file(wt / "sub/inner.css", "p{}");
  testsupport::write_file(root / "secret.txt", "SECRET");
  fs::create_symlink(root / "secret.txt", wt / "link.txt");
  fs::create_hard_link(root / "secret.txt", wt / "hard.txt");
  ASSERT_EQ(::mkfifo((wt / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink(wt / "page.html", wt / "same.html");
  auto server = coding::PageServer::start(wt);
  ASSERT_TRUE(server) << server.error();
  const uint16_t port = (*server)->port();
  const std::string proxy = "127.0.0.1:" + std::to_string(port);
  // The pages' host carries the run's secret: the only host answered.
  const std::string origin = (*server)->origin();
  ASSERT_TRUE(origin.starts_with("http://") && origin.ends_with(".localhost")) << origin;
  const std::string self = origin.substr(7);
  EXPECT_EQ((*server)->url_of("sub/a b.css"), origin + "/sub/a%20b.css");
  EXPECT_NE(self, coding::PageServer::start(wt).value()->origin().substr(7)) << "the same secret twice";
  const std::string guess = std::string(self.size() - 10, '0') + ".localhost";
  struct Case {
    std::string line;  // request line
    std::string host;
    int status;
    std::string body;  // expected body when it is a file
  };
  const Case cases[] = {
      {"GET /page.html", self, 200, "<p>PAGE</p>"},
      {"GET /page%2Ehtml?x=1", self, 200, "<p>PAGE</p>"},
      {"HEAD /page.html", self, 200, ""},
      {"GET /sub/./inner.css", self, 200, "p{}"},
      {"GET /same.html", self, 200, "<p>PAGE</p>"},  // a link that stays inside
      {"GET " + origin + "/page.html", "example.com", 200, "<p>PAGE</p>"},  // as the proxy
      {"GET " + origin, self, 404, ""},
      // Without the secret: another process that found the port.
      {"GET /page.html", proxy, 403, ""},
      {"GET http://" + proxy + "/page.html", proxy, 403, ""},
      {"GET /page.html", guess, 403, ""},
      {"GET /page.html", "", 403, ""},
      {"GET http://" + self + ":80/page.html", self, 403, ""},
      {"GET http://" + self + ".evil.example/page.html", self, 403, ""},
      {"GET http://user@" + self + "/page.html", self, 403, ""},
      {"GET http://example.com/page.html", "example.com", 403, ""},
      {"GET https://example.com/", "example.com", 403, ""},
      {"CONNECT example.com:443", "example.com:443", 403, ""},
      {"GET /page.html", "evil.example", 403, ""},
      {"GET /../secret.txt", self, 404, ""},
      {"GET /%2e%2e/secret.txt", self, 404, ""},
      {"GET /sub/..%2F..%2Fsecret.txt", self, 404, ""},
      {"GET /link.txt", self, 404, ""},  // a link out
      {"GET /hard.txt", self, 404, ""},  // a second name of a file outside
      {"GET /pipe.png", self, 404, ""},  // a FIFO no one writes: answered at once
      {"GET /sub", self, 404, ""},
      {"GET /bad%zz", self, 404, ""},
      {"GET /page.html%00.png", self, 404, ""},
      {"POST /page.html", self, 405, ""},
  };
  for (const auto& c : cases) {
    const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    std::string got = ask(port, c.line + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.line << "\n" << got;
    EXPECT_NE(got.find("Content-Security-Policy: default-src 'self';"), std::string::npos) << c.line;
    EXPECT_NE(got.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.line;
    EXPECT_EQ(got.find("SECRET"), std::string::npos) << c.line;
    if (c.status == 200) {
      EXPECT_TRUE(got.ends_with("\r\n\r\n" + c.body)) << c.line << "\n" << got;
    }
  }
  server->reset();
  EXPECT_EQ(ask(port, "GET /page.html HTTP/1.1\r\nHost: " + self + "\r\n\r\n"), "no connection");
}

// A page that names a FIFO (as a picture, a style and a frame) is drawn all
// the same, and the job reports.
TEST_F(PictureBench, APageNamingAFifoIsDrawnAndTheJobReports) {
  make_project();
  fake_claude(R"(mkfifo pipe.png pipe.css
printf '%s' '<meta name="picture-size" content="300x200"><link rel="stylesheet" href="/pipe.css"><img src="pipe.png"><iframe src="pipe.png"></iframe>' > page.html
echo '{"type":"result","result":"Made a page.","is_error":false}')");
  coding::run_job(app, start("Draw a page"));
  const json done = last_event();
  ASSERT_EQ(done["kind"], "done") << done.dump();
  EXPECT_EQ(done["pictures"], json::array({"page.png"}));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(image::decode(added[0].second));
}

// A stand-in Chromium where the tests can reach it, whoever it runs as.
struct FakeChromium : PictureBench {
  void install(const std::string& body) {
    write_exec(bin / "chromium", "#!/bin/sh\n" + body + "\n");
    for (const fs::path& p : {root, root / ".local", bin, bin / "chromium"})
      fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  }
};

TEST_F(FakeChromium, ChromiumRunsSandboxedUnprivilegedAndBehindTheProxy) {
  // It writes who it runs as, its arguments and its environment as the "picture".
  install("{ id -u; printf '%s\\n' \"$@\"; env; } > picture.png");
  ::setenv("QUILLET_PROBE_SECRET", "leaky", 1);
  testsupport::write_file(wt / "page.html", R"(<meta name="picture-size" content="300x200">)");
  auto kept = coding::draw_pages("a1", wt.string(), std::nullopt);
  ::unsetenv("QUILLET_PROBE_SECRET");
  ASSERT_EQ(kept, std::vector<std::string>{"page.png"});
  const std::string said = added[0].second;
  const std::string uid = said.substr(0, said.find('\n'));
  if (::geteuid() == 0) {
    EXPECT_NE(uid, "0");
  } else {
    EXPECT_EQ(uid, std::to_string(::geteuid()));
  }
  EXPECT_EQ(said.find("--no-sandbox"), std::string::npos) << said;
  EXPECT_EQ(said.find("file:"), std::string::npos) << said;
  EXPECT_EQ(said.find("leaky"), std::string::npos) << "our environment reached it";
  for (const char* arg : {"\n--proxy-server=http://127.0.0.1:", "\n--proxy-bypass-list=<-loopback>\n",
                          "\n--webrtc-ip-handling-policy=disable_non_proxied_udp\n", "/page.html\n",
                          "\n--window-size=300,200\n"})
    EXPECT_NE(said.find(arg), std::string::npos) << arg << "\n" << said;
  EXPECT_TRUE(coding::take_pictures_note().empty());
}

TEST_F(FakeChromium, WithoutItsSandboxNothingIsDrawnAndTheJobSaysSo) {
  make_project();
  fake_claude(R"(printf '%s' '<meta name="picture-size" content="300x200">' > page.html
echo '{"type":"result","result":"Made a page.","is_error":false}')");
  install("echo 'No usable sandbox! Update your kernel.' >&2\nexit 1");
  vlog::Capture log;
  coding::run_job(app, start("Draw a page"));
  const json done = last_event();
  ASSERT_EQ(done["kind"], "done") << done.dump();
  EXPECT_EQ(done["pictures"], json::array());
  const std::string note =
      "Chromium's sandbox cannot start on this computer, so the pages were not turned into pictures.";
  EXPECT_EQ(done["text"], "Made a page.\n\n" + note);
  EXPECT_NE(log.text().find("[coding] picture page.png not kept: " + note), std::string::npos) << log.text();
  EXPECT_TRUE(added.empty());

  // With the real Chromium the job's page becomes its picture.
  fs::remove(bin / "chromium");
  coding::run_job(app, start("Draw a page"));
  EXPECT_EQ(last_event()["pictures"], json::array({"page.png"}));
  ASSERT_EQ(added.size(), 1u);
  auto rgb = image::decode(added[0].second);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->width, 600);
  EXPECT_EQ(last_event()["text"], "Made a page.");
}

}  // namespace
