// Real 3D models for a scene (from a cache on disk or the back end) and the
// library of said explanations (a chat session plus the picture and plan).
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/accounts.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"
#include "models/backend.h"
#include "platform/http.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace look {
namespace {

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += hex[md[i] >> 4], out += hex[md[i] & 15];
  return out;
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Written under a name of its own, then renamed: a reader never sees a
// half-written file, and two writers never interleave.
bool write_whole(const fs::path& p, std::string_view bytes) {
  static std::atomic<uint64_t> seq{0};
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  const fs::path tmp = p.parent_path() / fmt::format(".{}.{}.{}.tmp", p.filename().string(), ::getpid(), ++seq);
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
      f.close();
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, p, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

bool is_glb(std::string_view b) { return b.size() >= 4 && b.substr(0, 4) == "glTF"; }

}  // namespace

std::optional<std::string> model_cache_file(std::string_view request) {
  const fs::path root = accounts::data_dir() / "models3d";
  if (request.starts_with("lib:")) {
    // Only the library's own names make a file name; anything else could
    // walk out of the folder.
    const std::string_view name = request.substr(4);
    if (!library_name(name)) return std::nullopt;
    return (root / "library" / (std::string(name) + ".glb")).string();
  }
  std::string key;
  for (const auto& w : text::split_white(request)) key += (key.empty() ? "" : " ") + w;
  return (root / (sha256_hex(text::to_lower(key)) + ".glb")).string();
}

Result<ModelReply> fetch_model_3d(std::string_view base, std::string_view token, std::optional<std::string> library,
                                  std::string_view request) {
  http::Request r;
  r.method = "POST";
  r.url = std::string(base) + "/v1/models3d";
  r.headers = {{"Authorization", "Bearer " + std::string(token)},
               {"x-nimbo-purpose", "look_model"},
               {"Content-Type", "application/json"}};
  r.body = (library ? json{{"library", *library}} : json{{"prompt", request}}).dump();
  r.egress = backend::shown("look_model", r.body);
  r.timeout = std::chrono::seconds(110);
  auto out = http::send(std::move(r));
  if (!out) return fail("{}", out.error().message);
  ModelReply m;
  m.status = out->status;
  if (auto c = out->header("x-nimbo-cache")) {
    bool visible = true;
    for (unsigned char ch : *c) visible = visible && ch >= 0x20 && ch < 0x7f;
    if (visible) m.cache = *c;
  }
  m.body = std::move(out->body);
  return m;
}

std::optional<std::string> model_3d(std::string_view request) {
  const auto file = model_cache_file(request);
  if (!file) {
    vlog::info("look", "model {} refused: not a library name", text::quoted(request));
    return std::nullopt;
  }
  if (auto cached = read_file(*file); cached && is_glb(*cached)) return cached;
  auto token = backend::session_token();
  if (!token) return std::nullopt;
  const int64_t start = mono_ns();
  std::optional<std::string> library;
  if (request.starts_with("lib:")) library = std::string(request.substr(4));
  auto reply = fetch_model_3d(backend::base_url(), *token, library, request);
  if (!reply) {
    vlog::info("look", "model {} not reached: {}", vlog::content(text::quoted(request)), reply.error());
    return std::nullopt;
  }
  if (reply->status == 200 && is_glb(reply->body)) {
    vlog::info("look", "model {} ({}) {} KB in {} ms", vlog::content(text::quoted(request)), reply->cache, reply->body.size() / 1024,
               ms_between(start, mono_ns()));
    (void)write_whole(*file, reply->body);
    return std::move(reply->body);
  }
  vlog::info("look", "model {} not made ({}): {}", vlog::content(text::quoted(request)), reply->status,
             text::sanitize_utf8(std::string_view(reply->body).substr(0, 200)));
  return std::nullopt;
}

void save_to_library(shell::App& app, std::string_view question, const Plan& plan, const ExplainRequest& req) {
  auto db = app.state<storage::Storage>();
  if (!db) return;
  const int64_t now = vclock::get().now_ms();
  auto id = storage::open_session(**db, "Nimbo Look", "chat", now);
  if (!id) return;
  const fs::path looks = accounts::data_dir() / "looks";
  if (!req.jpeg.empty()) (void)write_whole(looks / (*id + ".jpg"), req.jpeg);
  const ordered_json record = {
      {"plan", plan.as_written}, {"app", req.topic ? "" : req.app_name}, {"question", std::string(question)}};
  (void)write_whole(looks / (*id + ".json"), jsonx::dump(record));
  storage::update_session_title(**db, *id, plan.title);
  std::string user = question.empty() ? std::string("What is this?") : std::string(question);
  if (!req.jpeg.empty()) user += fmt::format(" (circled on screen, in {})", req.app_name);
  storage::insert_session_turn(**db, *id, "user", user);
  storage::insert_session_turn(**db, *id, "nimbo", plan.spoken);
  storage::close_session(**db, *id, now);
  (void)app.emit("chats-changed");
}


}  // namespace look

namespace look {
void write_last_scene(std::string_view code) {
  (void)write_whole(std::filesystem::path(accounts::data_dir()) / "looks" / "last-scene.js", code);
}
}  // namespace look
