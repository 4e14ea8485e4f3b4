#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/egress.h"
#include "core/rt.h"

namespace http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim_ascii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Requests to this machine never go through the user's proxy: it would see
// the bearer tokens of local endpoints. Setting the list replaces curl's own
// reading of no_proxy, so the user's exceptions are added to it.
std::string no_proxy_list() {
  std::string list = "127.0.0.0/8,localhost,::1";
  const char* user = std::getenv("no_proxy");
  if (!user) user = std::getenv("NO_PROXY");
  const std::string own = user ? trim_ascii(user) : "";
  // curl reads "*" (no proxy for any host) only as the whole list.
  if (own == "*") return own;
  if (!own.empty()) list += "," + own;
  return list;
}

// Curl opens its connections without close-on-exec: a helper program
// started meanwhile would keep one (a model's connection, its token inside).
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

struct Transfer {
  const Request* request = nullptr;
  Response response;
  bool stopped = false;
  bool too_large = false;
  bool head_seen = false;
  bool recorded = false;
};

// Called by libcurl once the connection is made, just before the request is
// written: the moment it leaves the machine.
int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->recorded) {
    t->recorded = true;
    const Request& r = *t->request;
    if (r.egress) record_egress(*r.egress);
    else record_egress(undescribed(r.method, r.url));
  }
  return CURL_PREREQFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) response's headers are not the
    // final ones.
    t->response.headers.clear();
    auto sp = line.find(' ');
    t->response.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (trim_ascii(line).empty()) {
    if (t->response.status >= 200 && !t->head_seen) {
      t->head_seen = true;
      if (t->request->on_head && !t->request->on_head(t->response.status, t->response.headers)) {
        t->stopped = true;
        return 0;
      }
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  t->response.headers.emplace_back(lower(trim_ascii(line.substr(0, colon))),
                                   trim_ascii(line.substr(colon + 1)));
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view piece(data, size * n);
  if (t->request->should_stop && t->request->should_stop()) {
    t->stopped = true;
    return 0;
  }
  if (t->request->on_data) {
    if (!t->request->on_data(piece)) {
      t->stopped = true;
      return 0;
    }
  } else {
    if (piece.size() > t->request->max_body - std::min(t->request->max_body, t->response.body.size())) {
      t->too_large = true;
      return 0;
    }
    t->response.body.append(piece);
  }
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->should_stop && t->request->should_stop()) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

Error::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
      return Error::Kind::Connect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Error::Kind::Transit;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Error::Kind::Refused;
    default:
      return Error::Kind::Other;
  }
}

// While a thread of the worker pool waits for the network, another thread
// serves the pool in its place.
struct PoolWait {
  std::optional<rt::Pool::StandIn> stand_in;
  PoolWait() {
    if (rt::Pool* pool = rt::detail::current_mark().pool) stand_in.emplace(*pool);
  }
};

Outcome<Response> perform(CURL* curl, const Request& req, const ClientOptions* options) {
  if (auto why = refuse_reason(req.url)) return std::unexpected(Error{Error::Kind::Refused, *why});
  auto timeout = req.timeout;
  if (timeout.count() <= 0) {
    if (options && options->timeout) timeout = *options->timeout;
    if (timeout.count() <= 0) timeout = std::chrono::milliseconds(30'000);
  }

  Transfer t;
  t.request = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy_list().c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
  if (options) {
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, static_cast<long>(options->pool_idle.count()));
    if (options->tcp_keepalive.count() > 0) {
      curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options->tcp_keepalive.count()));
      curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options->tcp_keepalive.count()));
    }
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // Large bodies would otherwise wait for a "100 Continue" first.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  curl_mime* mime = nullptr;
  if (!req.form.empty()) {
    mime = curl_mime_init(curl);
    for (const auto& part : req.form) {
      curl_mimepart* p = curl_mime_addpart(mime);
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    if (req.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  CURLcode code;
  {
    PoolWait wait;
    code = curl_easy_perform(curl);
  }
  curl_slist_free_all(headers);
  if (mime) curl_mime_free(mime);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (code != CURLE_OK) {
    Error e;
    e.kind = t.stopped ? Error::Kind::Stopped : kind_of(code);
    if (e.kind == Error::Kind::Stopped) {
      e.message = "the request was stopped";
    } else if (t.too_large) {
      e.kind = Error::Kind::Other;
      e.message = fmt::format("the reply was larger than {} MB", std::max<size_t>(req.max_body >> 20, 1));
    } else {
      std::string detail = errbuf;
      e.message = curl_easy_strerror(code);
      if (!detail.empty() && detail != e.message) e.message += ": " + trim_ascii(detail);
    }
    return std::unexpected(std::move(e));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  return std::move(t.response);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  std::string key = lower(name);
  for (const auto& [n, v] : headers)
    if (n == key) return v;
  return std::nullopt;
}

struct Client::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  ~Pool() {
    for (CURL* c : idle) curl_easy_cleanup(c);
  }
};

Client::Client(ClientOptions options) : options_(options), pool_(std::make_unique<Pool>()) { global_init(); }
Client::~Client() = default;

Outcome<Response> Client::send(Request request) {
  CURL* curl = nullptr;
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      curl = pool_->idle.back();
      pool_->idle.pop_back();
    }
  }
  if (!curl) curl = curl_easy_init();
  if (!curl) return std::unexpected(Error{Error::Kind::Other, "the HTTP client could not be created"});
  if (options_.timeout && request.timeout.count() <= 0) request.timeout = *options_.timeout;
  auto out = perform(curl, request, &options_);
  // Reset keeps the handle's open connections for the next request.
  curl_easy_reset(curl);
  std::lock_guard lock(pool_->mutex);
  pool_->idle.push_back(curl);
  return out;
}

Outcome<Response> send(Request request) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(Error{Error::Kind::Other, "the HTTP client could not be created"});
  auto out = perform(curl, request, nullptr);
  curl_easy_cleanup(curl);
  return out;
}

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  if (h == "localhost") return true;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::optional<std::string> refuse_reason(std::string_view url) {
  global_init();
  CURLU* u = curl_url();
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(u);
    return std::string("the address is not a valid web address");
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u, CURLUPART_HOST, &host, 0);
  std::string s = scheme ? lower(scheme) : "";
  std::string h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  if (s == "https") return std::nullopt;
  if (s == "http") {
    if (is_loopback_host(h)) return std::nullopt;
    return std::string("plain http is only allowed to this machine; the address must use https");
  }
  return std::string("only https addresses are allowed");
}

std::string status_text(int status) {
  static const std::pair<int, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"},
      {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return fmt::format("{} {}", status, phrase);
  return fmt::format("{}", status);
}

Egress undescribed(std::string_view method, std::string_view url) {
  std::string host = "an unknown host";
  CURLU* u = curl_url();
  const std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = lower(h);
    // Only a port the address names: it tells two services on one host apart.
    if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) host += fmt::format(":{}", port);
    curl_free(h);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return Egress{.purpose = "web_request",
                .destination = host,
                .via_backend = true,
                .body = fmt::format("A {} request to {}. What it carried is not shown here.", method, host)};
}

void record_egress(const Egress& e) {
  if (e.seconds) egress::record_audio(e.purpose, e.via_backend, e.destination, e.body, *e.seconds);
  else egress::record_text(e.purpose, e.via_backend, e.destination, e.body);
}

std::string redact_url(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

}  // namespace http
