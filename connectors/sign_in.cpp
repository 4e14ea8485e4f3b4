// Connector sign-in: discovery, registration, PKCE in the browser, the
// loopback wait for the code, token requests and refreshes.
#include "connectors/sign_in.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "connectors/client.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/oauth.h"
#include "core/text.h"
#include "core/uuid.h"

namespace connectors {
namespace {

using json = jsonx::json;
using ojson = jsonx::ordered_json;

int64_t now_s() { return vclock::get().now_ms() / 1000; }

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(n >> k) & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (rest == 2) n |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::string sha256(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, %XX a byte; a broken escape stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else out += s[i];
  }
  return out;
}

std::string form_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += char(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  CURLU* u = curl_url();
  std::string text(url);
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    UrlParts p;
    const auto get = [&](CURLUPart part, std::string& into) {
      char* v = nullptr;
      if (curl_url_get(u, part, &v, 0) == CURLUE_OK && v) into = v;
      curl_free(v);
    };
    get(CURLUPART_SCHEME, p.scheme);
    get(CURLUPART_HOST, p.host);
    get(CURLUPART_PATH, p.path);
    get(CURLUPART_QUERY, p.query);
    out = std::move(p);
  }
  curl_url_cleanup(u);
  return out;
}

namespace {

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool same_address(std::string_view a, std::string_view b) {
  return without_trailing_slashes(std::string(a)) == without_trailing_slashes(std::string(b));
}

std::optional<std::string> text_member(const json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A discovered address counts only when `usable_address` takes it.
std::optional<std::string> usable_member(const json& o, const char* key, std::string_view connector_url) {
  auto v = text_member(o, key);
  if (v && !usable_address(*v, connector_url)) {
    vlog::info("connectors", "left out the {} {}: not a secure address", key, http::redact_url(*v));
    return std::nullopt;
  }
  return v;
}

bool names_servers(const json& doc) {
  auto it = doc.find("authorization_servers");
  return it != doc.end() && it->is_array() && !it->empty();
}

// The protected-resource metadata of `url`: the hint first, then the
// well-known names on its origin. A document that describes another
// resource does not count, nor, when `needs_servers`, one that names no
// authorization server.
std::optional<json> resource_metadata(http::Client& client, const std::string& url, std::string_view header,
                                      bool needs_servers = false) {
  auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  const std::string p = without_trailing_slashes(parts->path);
  std::vector<std::string> candidates;
  if (auto hint = resource_metadata_in(header)) {
    std::string resolved = join_url(url, *hint);
    if (!resolved.empty() && usable_address(resolved, url)) candidates.push_back(resolved);
  }
  candidates.push_back(join_url(url, "/.well-known/oauth-protected-resource" + p));
  candidates.push_back(join_url(url, "/.well-known/oauth-protected-resource"));
  for (const auto& c : candidates) {
    if (c.empty()) continue;
    auto doc = get_json(client, c);
    if (!doc) continue;
    auto resource = text_member(*doc, "resource");
    if (!resource || !same_address(*resource, url)) {
      vlog::info("connectors", "{} describes another resource; passed over", http::redact_url(c));
      continue;
    }
    if (needs_servers && !names_servers(*doc)) continue;
    return doc;
  }
  return std::nullopt;
}

// Refreshes of one connector wait for each other, so a refresh token that
// the server rotates is never spent twice.
std::shared_ptr<std::mutex> refresh_lock(std::string_view id) {
  static std::mutex m;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard lock(m);
  auto& l = locks[std::string(id)];
  if (!l) l = std::make_shared<std::mutex>();
  return l;
}

std::string browser_page(std::string_view message) {
  return fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Quillet</title><body "
      "style=\"font:16px -apple-system,system-ui,sans-serif;padding:48px;color:#0d0d0d\">{}</body>",
      message);
}

}  // namespace

std::string random_token() { return base64url(secure_random::bytes(32)); }

std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (v.empty()) continue;
    if (!out.empty()) out += '&';
    out += form_encode(k) + "=" + form_encode(v);
  }
  return out;
}

std::optional<std::string> resource_metadata_in(std::string_view header) {
  constexpr std::string_view kKey = "resource_metadata=";
  auto at = header.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + kKey.size();
  while (i < header.size() && header[i] == '"') ++i;
  size_t end = header.find_first_of("\", ", i);
  std::string v(header.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> scope_in(std::string_view header) {
  constexpr std::string_view kKey = "scope=\"";
  auto at = header.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + kKey.size();
  size_t end = header.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string v(header.substr(start, end - start));
  if (v.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
  return v;
}

std::optional<std::string> query_value(std::string_view url, std::string_view key) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string k = form_decode(pair.substr(0, eq));
    if (k != key) continue;
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string join_url(std::string_view base, std::string_view path) {
  CURLU* u = curl_url();
  std::string b(base), p(path), out;
  if (curl_url_set(u, CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, p.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* v = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &v, 0) == CURLUE_OK && v) out = v;
    curl_free(v);
  }
  curl_url_cleanup(u);
  return out;
}

bool usable_address(std::string_view url, std::string_view connector_url) {
  if (url.empty() || http::refuse_reason(url)) return false;
  // Plain http is only ever allowed on this machine; a remote service must
  // not be able to steer the sign-in's requests and the browser there.
  auto is_https = [](std::string_view u) {
    auto p = parse_url(u);
    return p && p->scheme == "https";
  };
  return is_https(url) || !is_https(connector_url);
}

std::optional<json> get_json(http::Client& client, const std::string& url) {
  http::Request r;
  r.url = url;
  r.headers = {{"accept", "application/json"}};
  auto res = client.send(std::move(r));
  if (!res || res->status < 200 || res->status > 299) return std::nullopt;
  auto v = jsonx::parse_strict(res->body);
  if (!v) return std::nullopt;
  return std::move(*v);
}

int listen_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The fixed port of a user's own client must bind again while an earlier
  // connection on it (the last sign-in's, or any program's that happened to
  // use it) waits out its close.
  const int on = 1;
  if (port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t listener_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

Result<std::string> wait_for_code(int fd, const std::string& state) {
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail("The sign-in could not be watched for.");
  const int64_t deadline = vclock::get().mono_ns() + int64_t(300) * 1'000'000'000;
  for (;;) {
    if (vclock::get().mono_ns() >= deadline)
      return fail("The sign-in was not finished in time. Press Connect to try again.");
    int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      continue;
    }
    timeval tv{5, 0};
    (void)setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8192];
    ssize_t n = recv(conn, buf, sizeof buf, 0);
    std::string request = text::sanitize_utf8(std::string_view(buf, n > 0 ? size_t(n) : 0));
    std::optional<std::string> code;
    std::string returned_state;
    std::string first_line = request.substr(0, request.find('\n'));
    auto words = text::split_white(first_line);
    if (words.size() >= 2 && words[1].starts_with("/") && parse_url("http://127.0.0.1" + words[1])) {
      const std::string url = "http://127.0.0.1" + words[1];
      code = query_value(url, "code");
      returned_state = query_value(url, "state").value_or("");
    }
    // A request with a code ends the wait, and only with our state does it
    // hand the code over; one without (the browser's icon) is answered and
    // the wait goes on.
    const bool matched = code && google_auth::same_secret(returned_state, state);
    const std::string page = browser_page(matched ? "You are signed in. You can close this tab and go back to Quillet."
                                                  : "That did not finish. Go back to Quillet and press Connect again.");
    const std::string reply = fmt::format(
        "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: {}\r\nconnection: "
        "close\r\n\r\n{}",
        page.size(), page);
    (void)send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(conn);
    if (matched) return *code;
    if (code) return fail("The sign-in did not finish. Press Connect to try again.");
  }
}

Result<Secrets> token_request(http::Client& client, const std::string& token_endpoint, const std::string& form_text) {
  http::Request r;
  r.method = "POST";
  r.url = token_endpoint;
  r.headers = {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}};
  r.body = form_text;
  auto res = client.send(std::move(r));
  if (!res) return fail("The service's sign-in did not answer.");
  if (res->status < 200 || res->status > 299)
    return fail("The service did not accept the sign-in. Press Connect to try again.");
  auto v = jsonx::parse_strict(res->body);
  if (!v) return fail("The service's sign-in answer could not be read.");
  auto access = text_member(*v, "access_token");
  if (!access || access->empty()) return fail("The service did not accept the sign-in. Press Connect to try again.");
  Secrets s;
  s.access = *access;
  s.refresh = text_member(*v, "refresh_token").value_or("");
  if (auto it = v->find("expires_in"); it != v->end() && it->is_number_integer()) {
    // Unsigned and signed integers both; fractions and negatives count as
    // absent.
    if (it->is_number_unsigned() ? it->get<uint64_t>() >= 1 && it->get<uint64_t>() < (uint64_t(1) << 40)
                                 : it->get<int64_t>() >= 1 && it->get<int64_t>() < (int64_t(1) << 40))
      s.expires_at = now_s() + it->get<int64_t>();
  }
  return s;
}

std::optional<std::string> fresh_token(std::string_view id, bool force) {
  auto lock_of_id = refresh_lock(id);
  std::lock_guard lock(*lock_of_id);
  Secrets s = secrets(id);
  if (s.access.empty()) return std::nullopt;
  if (!force && (s.expires_at < 1 || s.expires_at - 60 >= now_s())) return s.access;
  if (s.refresh.empty() || s.token_endpoint.empty()) {
    if (force) return std::nullopt;
    return s.access;
  }
  auto c = client();
  auto fresh = token_request(*c, s.token_endpoint,
                             form({{"grant_type", "refresh_token"},
                                   {"refresh_token", s.refresh},
                                   {"client_id", s.client_id},
                                   {"client_secret", s.client_secret}}));
  if (!fresh) {
    vlog::info("connectors", "a token refresh failed: {}", fresh.error());
    return std::nullopt;
  }
  s.access = fresh->access;
  if (!fresh->refresh.empty()) s.refresh = fresh->refresh;
  s.expires_at = fresh->expires_at;
  if (auto saved = save_secrets(id, s); !saved) vlog::info("connectors", "{}", saved.error());
  return s.access;
}

bool needs_sign_in(http::Client& client, const std::string& url) {
  // A document that lists no authorization server is passed over and the
  // next one asked.
  return resource_metadata(client, url, "", true).has_value();
}

Result<Secrets> sign_in(http::Client& client, const Connector& c, std::string_view header,
                        const std::function<Result<void>(const std::string&)>& open) {
  if (!parse_url(c.url)) return fail("That address is not a web address.");
  auto metadata = resource_metadata(client, c.url, header);

  // The authorization server: the metadata's first, else the origin.
  std::string server;
  if (metadata) {
    auto it = metadata->find("authorization_servers");
    if (it != metadata->end() && it->is_array() && !it->empty() && (*it)[0].is_string()) {
      std::string first = (*it)[0].get<std::string>();
      if (parse_url(first) && usable_address(first, c.url)) server = first;
    }
  }
  if (server.empty()) server = join_url(c.url, "/");
  if (server.empty()) server = c.url;

  std::string scope;
  if (auto s = scope_in(header)) {
    scope = *s;
  } else if (metadata) {
    if (auto it = metadata->find("scopes_supported"); it != metadata->end() && it->is_array()) {
      for (const auto& e : *it) {
        if (!e.is_string()) continue;
        if (!scope.empty()) scope += ' ';
        scope += e.get<std::string>();
      }
    }
  }

  // Server metadata: RFC 8414 names first, then OpenID; one whose issuer is
  // another server does not count.
  std::optional<json> server_doc;
  {
    auto sp = parse_url(server);
    const std::string q = sp ? without_trailing_slashes(sp->path) : std::string();
    for (const std::string& path : {"/.well-known/oauth-authorization-server" + q,
                                    q + "/.well-known/oauth-authorization-server",
                                    q + "/.well-known/openid-configuration"}) {
      std::string at = join_url(server, path);
      if (at.empty()) continue;
      auto doc = get_json(client, at);
      if (!doc) continue;
      auto issuer = text_member(*doc, "issuer");
      if (!issuer || !same_address(*issuer, server)) {
        vlog::info("connectors", "{} names another issuer; passed over", http::redact_url(at));
        continue;
      }
      server_doc = std::move(doc);
      break;
    }
  }
  Endpoints ep;
  ep.scope = scope;
  ep.authorization = server_doc ? usable_member(*server_doc, "authorization_endpoint", c.url).value_or("") : "";
  if (ep.authorization.empty()) ep.authorization = join_url(server, "/authorize");
  ep.token = server_doc ? usable_member(*server_doc, "token_endpoint", c.url).value_or("") : "";
  if (ep.token.empty()) ep.token = join_url(server, "/token");
  if (server_doc) ep.registration = usable_member(*server_doc, "registration_endpoint", c.url);
  else ep.registration = join_url(server, "/register");

  const Secrets stored = secrets(c.id);

  const int fd = listen_loopback(c.client_id.empty() ? 0 : 33418);
  if (fd < 0) return fail("The sign-in could not start on this computer. Close other sign-in windows and try again.");
  struct Guard {
    int fd;
    bool handed = false;
    ~Guard() {
      if (!handed) close(fd);
    }
  } guard{fd};
  uint16_t port = listener_port(fd);
  const std::string redirect = fmt::format("http://127.0.0.1:{}/callback", port ? port : 33418);

  std::string client_id = c.client_id;
  std::string client_secret = client_id.empty() ? std::string() : stored.client_secret;
  if (client_id.empty()) {
    if (!ep.registration || !usable_address(*ep.registration, c.url))
      return fail("This service needs its own client details. Add them under Advanced settings.");
    ojson body;
    body["client_name"] = "Quillet";
    body["redirect_uris"] = ojson::array({redirect});
    body["grant_types"] = ojson::array({"authorization_code", "refresh_token"});
    body["response_types"] = ojson::array({"code"});
    body["token_endpoint_auth_method"] = "none";
    http::Request r;
    r.method = "POST";
    r.url = *ep.registration;
    r.headers = {{"content-type", "application/json"}};
    r.body = jsonx::dump(body);
    auto res = client.send(std::move(r));
    if (!res) return fail("The service's sign-in did not answer.");
    if (res->status < 200 || res->status > 299)
      return fail("This service needs its own client details. Add them under Advanced settings.");
    auto v = jsonx::parse_strict(res->body);
    if (!v) return fail("The service's sign-in answer could not be read.");
    client_id = text_member(*v, "client_id").value_or("");
    client_secret = text_member(*v, "client_secret").value_or("");
  }
  if (client_id.empty()) return fail("The service did not let Quillet sign in.");

  const std::string verifier = random_token() + random_token();
  const std::string state = random_token();
  const std::string challenge = base64url(sha256(verifier));

  std::string address;
  {
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, ep.authorization.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      std::string query;
      char* q = nullptr;
      if (curl_url_get(u, CURLUPART_QUERY, &q, 0) == CURLUE_OK && q) query = q;
      curl_free(q);
      std::string added = form({{"response_type", "code"},
                                {"client_id", client_id},
                                {"redirect_uri", redirect},
                                {"code_challenge", challenge},
                                {"code_challenge_method", "S256"},
                                {"state", state},
                                {"resource", c.url},
                                {"scope", ep.scope}});
      query = query.empty() ? added : query + "&" + added;
      char* out = nullptr;
      if (curl_url_set(u, CURLUPART_QUERY, query.c_str(), 0) == CURLUE_OK &&
          curl_url_get(u, CURLUPART_URL, &out, 0) == CURLUE_OK && out)
        address = out;
      curl_free(out);
    }
    curl_url_cleanup(u);
  }
  // Only a secure address (or one on this machine) is handed to the browser.
  if (address.empty() || !usable_address(address, c.url)) return fail("The service's sign-in page could not be found.");
  if (auto opened = open(address); !opened) {
    vlog::info("connectors", "the browser could not be opened: {}", opened.error());
    return fail("The browser could not be opened.");
  }

  // This runs on a blocking thread already; the wait owns the listener.
  guard.handed = true;
  Result<std::string> code = fail("The sign-in stopped.");
  try {
    code = wait_for_code(fd, state);
  } catch (const std::exception& e) {
    vlog::info("connectors", "the wait for the browser stopped: {}", e.what());
  }
  if (!code) return fail(code.error());

  auto tokens = token_request(client, ep.token,
                              form({{"grant_type", "authorization_code"},
                                    {"code", *code},
                                    {"redirect_uri", redirect},
                                    {"client_id", client_id},
                                    {"client_secret", client_secret},
                                    {"code_verifier", verifier},
                                    {"resource", c.url}}));
  if (!tokens) return fail(tokens.error());
  Secrets out = *tokens;
  out.token_endpoint = ep.token;
  out.client_id = client_id;
  out.client_secret = client_secret;
  return out;
}

}  // namespace connectors
