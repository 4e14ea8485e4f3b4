// Bringing clips in: finding the videos, naming their folder, copying them
// without ever writing through a link or over a clip, and recording the
// folder as seen.
#include "writing/edits_bring_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/app.h"
#include "core/log.h"
#include "core/open_beneath.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "writing/clips_known.h"

namespace edits {

std::atomic<unsigned> BRINGING_IN{0};

namespace {

constexpr unsigned kDepth = 4;
constexpr int kMostCandidates = 99;

struct Counted {
  Counted() { BRINGING_IN.fetch_add(1, std::memory_order_acq_rel); }
  ~Counted() { BRINGING_IN.fetch_sub(1, std::memory_order_acq_rel); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

// The last component as text; a trailing "/" names the folder before it.
std::string last_name(const fs::path& path) {
  fs::path p = path;
  if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
  return p.filename().string();
}

bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Free when every clip's place there is empty or already holds a file of
// the clip's size (the same clip brought in before).
bool free_for(const fs::path& folder, const std::vector<Found>& videos) {
  for (const auto& v : videos) {
    const fs::path to = folder / v.relative;
    if (!exists_here(to)) continue;
    std::error_code a, b;
    const auto have = fs::file_size(to, a);
    const auto want = fs::file_size(v.full, b);
    if (a || b || have != want) return false;
  }
  return true;
}

int copy_fd(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

int real_copy(const fs::path& from, const fs::path& part) {
  // `from` is a real path: opened with no link followed anywhere on it, a
  // link put in its way since the walk fails the copy instead of leading
  // out of the dropped folder. Non-blocking, so a pipe put in the clip's
  // place cannot hang the open.
  if (!from.is_absolute()) return EINVAL;
  const int in = open_beneath::open("/", from.relative_path(), O_RDONLY | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return EINVAL;
  }
  // Never more readable than the clip it copies.
  const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int e = copy_fd(in, out);
  // A clip without a movie header is dated by its modification time: the
  // copy keeps it, so the folder's name and summary tell the same day.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (e == 0 && ::futimens(out, times) != 0) e = errno;
  if (::close(out) != 0 && e == 0) e = errno;
  ::close(in);
  return e;
}

int real_rename(const fs::path& part, const fs::path& to) {
  return ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

std::string copy_failure(int error, const fs::path& to) {
  if (error == ENOSPC || error == EDQUOT) return kDiskFull;
  return "Nimbo could not bring in " + to.filename().string() + ". Check that it opens, then drop it again.";
}

// Copies one clip to its place; an existing clip there is kept.
Result<void> copy_one(const FileLayer& files, const Found& video, const fs::path& to) {
  if (exists_here(to)) return {};
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return fail(copy_failure(ec.value(), to));
  const fs::path part = to.parent_path() / fmt::format(".{}.part", to.filename().string());
  ::unlink(part.c_str());  // a leftover of an earlier, broken copy
  int error = files.copy(video.full, part);
  if (error == 0) {
    error = files.rename(part, to);
    if (error == EEXIST) error = 0;  // the clip arrived meanwhile: keep it
  }
  if (error != 0 || exists_here(part)) ::unlink(part.c_str());
  if (error != 0) return fail(copy_failure(error, to));
  return {};
}

// What a disk keeps free besides the clips: as much again as they take, at
// most a twentieth of the disk or 1 GiB. One drop can so never fill a disk,
// and a small clip still goes in on a disk that is already low.
constexpr uint64_t kMostKeptFree = 1ULL << 30;

std::string size_text(uint64_t bytes) {
  if (bytes >= 1'000'000'000) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
  return fmt::format("{} MB", (bytes + 999'999) / 1'000'000);
}

std::optional<FileLayer::Disk> real_disk(const fs::path& dir) {
  struct statvfs disk {};
  if (::statvfs(dir.c_str(), &disk) != 0) return std::nullopt;
  const uint64_t unit = disk.f_frsize ? disk.f_frsize : disk.f_bsize;
  return FileLayer::Disk{static_cast<uint64_t>(disk.f_bavail) * unit, static_cast<uint64_t>(disk.f_blocks) * unit};
}

// The copies are written whole, so a sparse clip needs its full length: a
// bring-in that would leave the disk nearly full is refused before it starts.
Result<void> room_for(const fs::path& clips, const fs::path& folder, const std::vector<Found>& videos,
                      const FileLayer& files) {
  uint64_t need = 0;
  for (const auto& v : videos) {
    if (exists_here(clips / folder / v.relative)) continue;
    struct stat st {};
    if (::stat(v.full.c_str(), &st) == 0 && st.st_size > 0) need += static_cast<uint64_t>(st.st_size);
  }
  if (need == 0) return {};
  const auto disk = files.disk ? files.disk(clips) : real_disk(clips);
  if (!disk) return {};
  const uint64_t kept = std::min({need, disk->size / 20, kMostKeptFree});
  if (need <= disk->free && disk->free - need >= kept) return {};
  return fail(
      "There is not enough room on this computer for those clips: they need {} free and {} is free. Free some space, "
      "then drop them again.",
      size_text(need + kept), size_text(disk->free));
}

int64_t recorded_ms(const fs::path& path) {
  const MovieInfo info = movie_info(path);
  return info.recorded ? *info.recorded : modified_ms(path);
}

}  // namespace

FileLayer real_files() { return {real_copy, real_rename, real_disk}; }

Result<FolderSummary> bring_in(shell::App& app, const storage::Storage& db, const std::vector<std::string>& paths,
                               const std::optional<std::string>& agent, const FileLayer& files) {
  const fs::path clips = clips_dir();
  std::error_code ec;
  fs::create_directories(clips, ec);
  fs::create_directories(exports_dir(), ec);
  Counted counted;
  if (paths.empty()) return fail(kNoVideo);

  const bool single = paths.size() == 1 && fs::is_directory(paths[0], ec);
  std::vector<Found> videos;
  for (const auto& given : paths) {
    const fs::path path(given);
    const std::string name = last_name(path);
    // "." and ".." would lift the copies out of their folder.
    if (name == "." || name == "..") continue;
    // A dropped link, to a file or a folder, counts only when what it names
    // lies in the folder it was dropped from: the others of its folder came
    // from the same hands.
    auto real = dropped(path);
    if (!real) continue;
    std::error_code type_ec;
    if (fs::is_directory(real->real, type_ec)) {
      video_files_within(real->real, single ? "" : name, kDepth, videos, kMostVideos);
    } else if (fs::is_regular_file(real->real, type_ec) && is_video(path)) {
      videos.push_back({name, std::move(real->real)});
    }
  }
  if (videos.empty()) return fail(kNoVideo);
  if (videos.size() > kMostVideos) return fail(kTooManyVideos);
  (void)app.emit("edits-bringing-in", videos.size());

  std::string folder;
  if (auto in = below(clips, videos.front().full)) {
    // Already in the clips folder: nothing to copy.
    const fs::path& rest = in->rest;
    if (std::distance(rest.begin(), rest.end()) > 1) folder = rest.begin()->string();
  } else {
    std::string base;
    if (single) {
      base = last_name(fs::path(paths[0]));
    } else {
      int64_t earliest = INT64_MAX;
      for (const auto& v : videos) earliest = std::min(earliest, recorded_ms(v.full));
      base = "Clips " + storage::day_label(earliest);
    }
    std::optional<std::string> chosen;
    for (int n = 1; n <= kMostCandidates && !chosen; ++n) {
      const std::string candidate = n == 1 ? base : base + " " + std::to_string(n);
      if (free_for(clips / candidate, videos)) chosen = candidate;
    }
    if (!chosen) return fail(kNoFolderName);
    folder = *chosen;
    TRY(room_for(clips, folder, videos, files));
    for (const auto& v : videos) TRY(copy_one(files, v, clips / folder / v.relative));
  }

  auto summary = folder_summary(clips, kNoVideo, folder);
  if (auto* sentence = std::get_if<std::string>(&summary)) return fail(*sentence);
  mark_brought_in(db, folder, agent);
  return std::get<FolderSummary>(summary);
}

Result<FolderSummary> bring_in(shell::App& app, const storage::Storage& db, const std::vector<std::string>& paths,
                               const std::optional<std::string>& agent) {
  return bring_in(app, db, paths, agent, real_files());
}

void mark_brought_in(const storage::Storage& db, const std::string& folder, const std::optional<std::string>& agent) {
  clips_watch::Set set{folder, {}, 0, 0};
  if (folder.empty())
    for (const auto& [path, size] : clips_watch::scan())
      if (path.find('/') == std::string::npos) set.names.push_back(path);
  clips_watch::remember(db, set);
  if (agent && !agent->empty()) db.set_string_setting("edits_clips_agent", *agent);
}

}  // namespace edits
