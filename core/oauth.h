#pragma once
// Small helpers every loopback sign-in shares (Google, Calendly, the remote
// memory service): URL and form encoding, base64url, PKCE pairs, query
// values, the loopback listener and the answer page; and the one timing
// seam (sleeps and clock) of the Google and Calendly code, so tests move
// time instead of waiting.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/clock_sleep.h"
#include "core/url_encode.h"

namespace shell {
class App;
}

namespace google_sync {
// One percent-encoding rule for URLs, queries and form bodies.
using line::url_encode;

// Sleeps of the Google and Calendly code go through the process clock's
// sleeper, which a test replaces.
using vclock::Sleeper;
using vclock::set_sleeper;
using vclock::sleep_ms;
}  // namespace google_sync

namespace google_auth {

std::string b64url_encode(std::string_view bytes);
// Lenient: both alphabets, "=" and white space ignored; none on any other
// character or a lone trailing character.
std::optional<std::string> b64url_decode(std::string_view text);
// (verifier, challenge), method S256.
std::pair<std::string, std::string> pkce();
// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);
// 16 random bytes, base64url (22 characters).
std::string random_state();
// One raw query value: "+" is a space, valid %XX escapes are bytes, the
// rest is kept; invalid UTF-8 becomes U+FFFD.
std::string query_decode(std::string_view raw);
// Writes the bytes on the connection; write failures ignored.
void send_all(int fd, std::string_view answer);
// Writes a whole 200 answer with the HTML body; write failures ignored.
void send_html(int fd, std::string_view body);
// A title or message for an answer page: "&" and "<" written as entities,
// nothing else changed.
std::string page_escape(std::string_view text);
// After a sign-in: the main window in front (on the main thread), then
// "navigate" to "today" and to the service's settings page
// ("settings:calendly"). Failures are ignored.
void bring_forward(shell::App& app, std::string_view settings_page);
// Constant-time equality of two texts (state values).
bool same_secret(std::string_view a, std::string_view b);

// Why a loopback listener could not be opened: the system's text, and
// whether the socket was bound but its port could not be read, which the
// sign-in flows word apart from a failed bind.
struct BindFailure {
  bool port_unread = false;
  std::string text;
};

// A listening socket on 127.0.0.1 with a system-chosen port.
class Listener {
 public:
  static std::expected<Listener, BindFailure> bind_loopback();
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  ~Listener();
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void close();

 private:
  Listener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

// One request line read off a loopback connection. The callback sees the
// request target and answers on the connection; returning a value ends the
// wait with it, none keeps waiting. Waits at most 300 s (on the process
// clock, polling every 150 ms through the sleeper); connections from other
// hosts are closed unanswered; request lines are capped at 8 KiB.
using Fields = std::vector<std::string>;
using TargetHandler = std::function<std::optional<Result<Fields>>(int fd, std::string_view target)>;
struct WaitTexts {
  std::string timed_out;      // "... didn't answer within five minutes. ..."
  std::string accept_prefix;  // "the reply from ... couldn't be read: "
  // When set, a peer from outside this machine gets this whole answer and
  // ends the wait with foreign_error; otherwise it is closed unanswered.
  std::string foreign_answer;
  std::string foreign_error;
  // Put before the system's text when the listener cannot be set up for
  // the wait; empty gives the system's text alone.
  std::string configure_prefix;
};
Result<Fields> wait_loop(Listener listener, const WaitTexts& texts, const TargetHandler& handler);

// The query members of a target after the first "?": key=value pieces,
// values decoded, a later key replacing an earlier one.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);
std::optional<std::string> query_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view key);

inline constexpr std::string_view kNotFoundAnswer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace google_auth
