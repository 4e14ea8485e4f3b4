// The video editor's connection and status. There is no editor app to
// start or bring forward on this system: waking it is one more look at its
// port, and "running" is whether that port answers.
#include "writing/edits.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

#include "core/json.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/keyring.h"
#include "storage/storage.h"
#include "writing/edits_clips.h"
#include "writing/edits_mcp.h"

namespace edits {

namespace {

constexpr std::string_view kAutoOpen = "edits_auto_open";
constexpr int kProbeMs = 400;

// Host and port of an http:// address (port 80 when none is written).
std::pair<std::string, std::string> host_port(std::string_view url) {
  if (url.starts_with("http://")) url.remove_prefix(7);
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  std::string_view host = authority, port = "80";
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      port = authority.substr(close + 2);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  return {std::string(host), std::string(port)};
}

// A TCP connection attempt that gives up after `ms`.
bool connects(const std::string& host, const std::string& port, int ms) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
  bool up = false;
  for (addrinfo* a = found; a && !up; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      up = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, ms) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        up = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    close(fd);
  }
  freeaddrinfo(found);
  return up;
}

std::string path_text(const std::filesystem::path& p) { return p.string(); }

}  // namespace

nlohmann::ordered_json to_json(const EditsStatus& s) {
  nlohmann::ordered_json j;
  j["connected"] = s.connected;
  j["running"] = s.running;
  j["server"] = s.server;
  j["auto_open"] = s.auto_open;
  j["clips_dir"] = s.clips_dir;
  j["exports_dir"] = s.exports_dir;
  j["screen"] = jsonx::or_null(s.screen);
  j["tools"] = jsonx::or_null(s.tools);
  j["trouble"] = jsonx::or_null(s.trouble);
  return j;
}

nlohmann::ordered_json to_json(const Connected& c) { return {{"screen", c.screen}}; }

bool connected() {
  auto item = keyring::lookup(keychain::kService, kTokenItem);
  return item && item->has_value();
}

bool auto_open(const storage::Storage& db) {
  auto v = db.get_string_setting(kAutoOpen);
  return !v || *v == "on";
}

void set_auto_open(const storage::Storage& db, bool on) { db.set_string_setting(kAutoOpen, on ? "on" : "off"); }

bool server_up() {
  auto [host, port] = host_port(mcp_address());
  return connects(host, port, kProbeMs);
}

bool launch_and_wait() { return server_up(); }

void open_app() {}

EditsStatus status(const storage::Storage& db) {
  make_folders();
  EditsStatus s;
  s.connected = connected();
  s.running = server_up();
  s.server = s.connected && s.running;
  if (s.server) {
    auto state = call("appState", nlohmann::json::object());
    if (!state) {
      s.trouble = state.error();
    } else if (state->is_error) {
      s.trouble = state->text;
    } else {
      auto parsed = jsonx::parse_one(state->text);
      if (auto screen = parsed ? jsonx::string_member(*parsed, "screen") : std::nullopt) s.screen = *screen;
      else s.screen = text::first_chars(state->text, 40);
    }
    if (auto lines = tool_lines()) s.tools = static_cast<int64_t>(lines->size());
  }
  s.auto_open = auto_open(db);
  s.clips_dir = path_text(clips_dir());
  s.exports_dir = path_text(exports_dir());
  return s;
}

Result<Connected> connect(std::string_view token) {
  const std::string trimmed = text::trim(token);
  if (trimmed.size() < 16)
    return fail("That doesn't look like Edits' access token. Copy it from Edits > Settings > Automation.");
  if (!server_up() && !launch_and_wait())
    return fail(
        "Edits isn't running, or its automation server is off. Open Edits, switch on Enable Automation Server, and "
        "try again.");
  if (auto saved = keyring::store(keychain::kService, kTokenItem, trimmed, false); !saved)
    return fail("could not save to the keyring: {}", saved.error());
  auto state = call("appState", nlohmann::json::object());
  if (!state) {
    disconnect();
    return fail(state.error());
  }
  if (state->is_error) {
    disconnect();
    return fail(state->text);
  }
  make_folders();
  vlog::info("edits", "connected");
  return Connected{text::first_chars(state->text, 80)};
}

void disconnect() { (void)keychain::delete_item(kTokenItem); }

}  // namespace edits
