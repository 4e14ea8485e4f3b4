// The update status, the check loop and the download of a signed source
// archive. Nothing downloaded is ever run.
#include "commands/updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "commands/updater/manifest.h"
#include "commands/updater/minisign.h"
#include "commands/notes_export.h"
#include "core/app.h"
#include "core/app_paths.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/clock_sleep.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/rt_blocking.h"
#include "core/text.h"
#include "core/uuid.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "platform/http.h"
#include "storage/storage.h"

namespace updater {
namespace {

constexpr int64_t kFirstWaitMs = 4'000;
constexpr int64_t kCycleMs = 1'800'000;
constexpr int64_t kFreshMs = 300'000;
constexpr size_t kMaxArchive = size_t{512} << 20;
constexpr auto kCheckTimeout = std::chrono::seconds(30);
constexpr auto kDownloadTimeout = std::chrono::minutes(20);

int64_t now_ms() {
  int64_t n = vclock::get().now_ms();
  return n < 0 ? 0 : n;
}

std::shared_ptr<Updates> updates_of(shell::App& app) { return app.registry().try_state<Updates>(); }

void emit(shell::App& app, const char* event, const UpdateStatus& copy) { (void)app.emit_ordered(event, to_json(copy)); }

// Header values come from our own settings, but a stored id is outside
// text all the same: a line break would forge headers.
bool header_ok(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The archive's name ending, from the address's path.
std::string archive_ending(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  for (std::string_view e : {".tar.gz", ".tar.xz", ".tar.zst", ".tar.bz2", ".tgz"})
    if (path.ends_with(e)) return e == ".tgz" ? ".tar.gz" : std::string(e);
  return ".tar.gz";
}

// The archive's file name: the last segment of the address's path.
std::string archive_name(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The trusted comment must name the archive and the version the manifest
// announces ("file:<name> version:<version>", other fields allowed):
// otherwise a correctly signed older release served under a newer
// manifest passes for it. Read before the download; verifying the
// download then proves the comment is the signer's.
Result<void> signed_for(std::string_view trusted, const Release& r, const Version& running) {
  std::optional<std::string> file, version;
  bool repeated = false;
  for (const auto& field : text::split_white(trusted)) {
    auto* slot = field.starts_with("file:") ? &file : field.starts_with("version:") ? &version : nullptr;
    if (!slot) continue;
    repeated = repeated || slot->has_value();
    *slot = field.substr(field.find(':') + 1);
  }
  const auto v = version ? parse_version(*version) : std::nullopt;
  const std::string name = archive_name(r.url);
  if (repeated || !file || name.empty() || *file != name || !v || compare(*v, r.version) != 0 ||
      compare(*v, running) <= 0)
    return fail("the update's signature is for another version");
  return {};
}

// Downloads into a fresh O_EXCL file in the updates folder, verifies it,
// then renames it into place; on any failure the file is gone.
Result<std::filesystem::path> fetch_archive(const Release& r, const http::Headers& base_headers,
                                            const std::string& public_key, const Version& running) {
  auto key = minisign::parse_public_key(public_key);
  if (!key) return fail("{}", key.error());
  auto sig_text = base64::decode(text::trim(r.signature));
  if (!sig_text) return fail("the signature is not base64");
  auto sig = minisign::parse_signature(*sig_text);
  if (!sig) return fail("{}", sig.error());
  TRY(signed_for(sig->trusted_comment, r, running));
  if (auto why = http::refuse_reason(r.url)) return fail("{}", *why);
  const auto dir = updates_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("the updates folder could not be made: {}", ec.message());
  ::chmod(dir.c_str(), 0700);
  const auto part = dir / (".download-" + vhash::hex(secure_random::bytes(8)));
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("the download could not be started: {}", std::strerror(errno));
  size_t received = 0;
  bool too_big = false, write_failed = false;
  http::Request req;
  req.url = r.url;
  req.headers = base_headers;
  req.headers.emplace_back("Accept", "application/octet-stream");
  req.timeout = kDownloadTimeout;
  req.on_data = [&](std::string_view piece) {
    received += piece.size();
    if (received > kMaxArchive) {
      too_big = true;
      return false;
    }
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
      write_failed = true;
      return false;
    }
    return true;
  };
  auto got = http::send(std::move(req));
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  auto drop = [&](std::string why) -> Result<std::filesystem::path> {
    std::error_code rm;
    std::filesystem::remove(part, rm);
    return fail("{}", why);
  };
  if (too_big) return drop("the archive is larger than 512 MiB");
  if (write_failed || !synced) return drop("the archive could not be written");
  if (!got) return drop(got.error().message);
  if (got->status < 200 || got->status > 299) return drop(fmt::format("HTTP {}", http::status_text(got->status)));
  if (auto ok = minisign::verify_file(part, *sig, *key); !ok) return drop(ok.error());
  const auto final_path = dir / fmt::format("quillet-{}{}", r.version.text, archive_ending(r.url));
  std::filesystem::rename(part, final_path, ec);
  if (ec) return drop(fmt::format("the archive could not be kept: {}", ec.message()));
  return final_path;
}

enum class Outcome { none, ready, message };

}  // namespace

jsonx::ordered_json to_json(const UpdateStatus& s) {
  return {{"ready", jsonx::or_null(s.ready)},       {"notes", jsonx::or_null(s.notes)},
          {"current", s.current},                   {"phase", s.phase},
          {"downloading", jsonx::or_null(s.downloading)}, {"checked_at", jsonx::or_null(s.checked_at)}};
}

Updates::Updates(std::string version, std::string ep, std::string key)
    : endpoint(std::move(ep)), public_key(std::move(key)) {
  status.current = std::move(version);
}

UpdateStatus snapshot(Updates& u) {
  std::lock_guard lock(u.mutex);
  return u.status;
}

std::filesystem::path updates_dir() { return app_paths::data_dir() / "updates"; }

void set_phase(shell::App& app, Change change, const std::string& version, const std::optional<std::string>& notes) {
  auto u = updates_of(app);
  if (!u) return;
  UpdateStatus copy;
  {
    std::lock_guard lock(u->mutex);
    auto& s = u->status;
    switch (change) {
      case Change::checking:
        s.phase = "checking";
        break;
      case Change::downloading:
        s.phase = "downloading";
        s.downloading = version;
        break;
      case Change::ready:
        s.phase = "ready";
        s.ready = version;
        s.notes = notes;
        s.downloading.reset();
        s.checked_at = now_ms();
        break;
      case Change::current:
        s.phase = "current";
        s.downloading.reset();
        s.checked_at = now_ms();
        break;
      case Change::failed:
        s.phase = "failed";
        s.downloading.reset();
        s.checked_at = now_ms();
        break;
    }
    copy = s;
  }
  emit(app, "update-status", copy);
}

std::string install_id(shell::App& app) {
  auto db = app.registry().try_state<storage::Storage>();
  if (!db) return uuid::v4();
  auto stored = db->get_string_setting("install_id");
  if (stored && !text::trim(*stored).empty()) return *stored;
  std::string id = text::to_lower(uuid::v4());
  db->set_string_setting("install_id", id);
  return id;
}

void check_once(shell::App& app) {
  auto u = updates_of(app);
  if (!u) return;
  {
    std::lock_guard lock(u->mutex);
    if (u->status.ready) return;
  }
  if (u->busy.exchange(true)) return;
  Outcome outcome = Outcome::none;
  std::string message, version;
  std::optional<std::string> notes;
  try {
    set_phase(app, Change::checking);
    const std::string signed_in = backend::session_token() ? "1" : "0";
    const std::string id = install_id(app);
    const std::string running = snapshot(*u).current;
    auto run = [&]() -> Result<std::optional<Release>> {
      for (const auto* v : {&id, &running})
        if (!header_ok(*v)) return fail("could not set the check's headers: a value holds a control character");
      http::Headers headers{{"X-Install-Id", id}, {"X-App-Version", running}, {"X-Signed-In", signed_in}};
      const auto ep = endpoints::get();
      const std::string endpoint = ep.update_manifest.empty() ? u->endpoint : ep.update_manifest;
      const std::string key = ep.update_manifest.empty() ? u->public_key : ep.update_public_key;
      auto mine = parse_version(running);
      if (!mine) return fail("unavailable: the running version {} is not a version", running);
      if (auto why = http::refuse_reason(endpoint)) return fail("unavailable: {}", *why);
      if (auto k = minisign::parse_public_key(key); !k) return fail("unavailable: {}", k.error());
      http::Request req;
      req.url = endpoint;
      req.headers = headers;
      req.headers.emplace_back("Accept", "application/json");
      req.timeout = kCheckTimeout;
      auto got = http::send(std::move(req));
      if (!got) return fail("check failed: {}", got.error().message);
      if (got->status == 204) return std::optional<Release>();
      if (got->status < 200 || got->status > 299)
        return fail("check failed: unexpected status {}", http::status_text(got->status));
      auto release = parse_manifest(got->body);
      if (!release) return fail("check failed: {}", release.error());
      if (compare(release->version, *mine) <= 0) return std::optional<Release>();
      vlog::info("updater", "{} available (running {}), downloading", release->version.text, running);
      set_phase(app, Change::downloading, release->version.text);
      auto kept = fetch_archive(*release, headers, key, *mine);
      if (!kept) return fail("{} download/install failed: {}", release->version.text, kept.error());
      return std::optional<Release>(*release);
    };
    auto result = run();
    if (!result) {
      outcome = Outcome::message;
      message = result.error();
    } else if (*result) {
      outcome = Outcome::ready;
      version = (*result)->version.text;
      notes = (*result)->notes;
    }
  } catch (const std::exception& e) {
    outcome = Outcome::message;
    message = e.what();
  }
  u->busy.store(false);
  switch (outcome) {
    case Outcome::message:
      vlog::info("updater", "{}", message);
      set_phase(app, Change::failed);
      break;
    case Outcome::ready:
      vlog::info("updater", "{} is downloaded and verified in {}", version, updates_dir().string());
      set_phase(app, Change::ready, version, notes);
      emit(app, "update-ready", snapshot(*u));
      break;
    case Outcome::none:
      set_phase(app, Change::current);
      break;
  }
}

void start(shell::App& app) {
  shell::App* a = &app;
  std::thread([a] {
    vclock::sleep_ms(kFirstWaitMs);
    for (;;) {
      check_once(*a);
      vclock::sleep_ms(kCycleMs);
    }
  }).detach();
}

UpdateStatus check_for_updates(shell::App& app, bool if_stale) {
  auto u = updates_of(app);
  if (!u) return {};
  UpdateStatus copy = snapshot(*u);
  if (if_stale && copy.checked_at) {
    const int64_t now = now_ms();
    if (*copy.checked_at > now || now - *copy.checked_at < kFreshMs) return copy;
  }
  shell::App* a = &app;
  boost::asio::post(rt::blocking().executor(), [a] { check_once(*a); });
  return copy;
}

UpdateStatus update_status(shell::App& app) {
  auto u = updates_of(app);
  return u ? snapshot(*u) : UpdateStatus{};
}

void restart_to_update(shell::App& app) {
  auto u = updates_of(app);
  if (!u) return;
  std::optional<std::string> ready = snapshot(*u).ready;
  if (!ready) return;
  const std::string folder = updates_dir().string();
  notes_export::reveal(updates_dir(), false);
  vlog::info("updater", "{} is in {}; build it with the README's command", *ready, folder);
}

}  // namespace updater
