// Preparing the status clips: disk cache first, else the hosted voice, up
// to three tries per line, all lines in parallel.
#include "voice/filler_clips.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/accounts.h"
#include "core/log.h"
#include "core/text.h"
#include "core/content_hash.h"
#include "platform/unix_socket.h"
#include "voice/agent_settings.h"

namespace agent {

FillerClips FILLER_CLIPS;
std::atomic<bool> FILLERS_PREPARING{false};

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Written under a temporary name and renamed, so a crash never leaves half
// a clip that would later be played as whole. Errors are ignored: the clip
// is only a cache.
void write_private(const fs::path& path, const std::string& bytes) {
  fs::path tmp = path;
  tmp += ".part";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  std::error_code ec;
  if (done == bytes.size()) fs::rename(tmp, path, ec);
  if (done != bytes.size() || ec) fs::remove(tmp, ec);
}

std::optional<std::string> one_clip(const std::string& voice, std::string_view line) {
  fs::path path = clip_folder() / clip_file_name(voice, line);
  if (std::string cached = read_all(path); !cached.empty()) return cached;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto audio = synthesize_speech(line, voice);
    if (!audio) {
      vlog::info("agent", "status line {} not synthesised (try {}): {}", text::quoted(line), attempt, audio.error());
    } else if (!audio->empty()) {
      unix_socket::create_private_dirs(clip_folder());
      write_private(path, *audio);
      return std::move(*audio);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400 * attempt));
  }
  return std::nullopt;
}

void prepare(std::string voice) {
  auto start = std::chrono::steady_clock::now();
  std::array<std::optional<std::string>, kStatusLines.size()> made;
  {
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < kStatusLines.size(); ++i)
      workers.emplace_back([&, i] { made[i] = one_clip(voice, kStatusLines[i]); });
  }
  ClipSet set{voice, {}};
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i]) set.clips.emplace_back(std::string(kStatusLines[i]), std::move(*made[i]));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  vlog::info("agent", "{} of {} status clip(s) ready in {} ms", set.clips.size(), kStatusLines.size(), ms);
  {
    std::lock_guard lock(FILLER_CLIPS.mutex);
    FILLER_CLIPS.set = std::move(set);
  }
  FILLERS_PREPARING.store(false);
}

}  // namespace

std::string clip_file_name(std::string_view voice, std::string_view line) {
  std::string name;
  for (size_t i = 0; i < voice.size();) {
    size_t from = i;
    int32_t c = text::decode_next(voice, i);
    if (c == '-' || text::is_alnum(c)) name.append(voice.substr(from, i - from));
    else name.push_back('_');
  }
  return name + "-" + capture::content_hash(line) + ".pcm";
}

fs::path clip_folder() { return accounts::data_dir() / "voice-clips"; }

void prepare_fillers(std::string_view voice_id) {
  {
    std::lock_guard lock(FILLER_CLIPS.mutex);
    const auto& set = FILLER_CLIPS.set;
    if (set && set->voice == voice_id && set->clips.size() == kStatusLines.size()) return;
  }
  if (FILLERS_PREPARING.exchange(true)) return;
  std::thread([voice = std::string(voice_id)] {
    try {
      prepare(voice);
    } catch (const std::exception& e) {
      vlog::info("agent", "status clips failed: {}", e.what());
      FILLERS_PREPARING.store(false);
    }
  }).detach();
}

std::optional<std::string> filler_clip(std::string_view line) {
  std::lock_guard lock(FILLER_CLIPS.mutex);
  if (!FILLER_CLIPS.set) return std::nullopt;
  for (const auto& [l, audio] : FILLER_CLIPS.set->clips)
    if (l == line) return audio;
  return std::nullopt;
}

}  // namespace agent
