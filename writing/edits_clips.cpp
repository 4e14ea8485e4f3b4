// The clips folder: finding the videos, reading their movie headers, and
// grouping and describing them. Every call reads the disk afresh.
#include "writing/edits_clips.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "core/text.h"
#include "platform/child_process.h"
#include "platform/xdg.h"
#include "storage/notes/notes.h"

namespace edits {

namespace {

constexpr unsigned kDepth = 4;
constexpr int kMaxBoxes = 256;
constexpr int64_t kMacEpochOffsetS = 2082844800;  // 1904-01-01 to 1970-01-01

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

bool read_at(std::FILE* f, uint64_t offset, unsigned char* out, size_t n) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, n, f) == n;
}

uint64_t be(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// A name as text; bytes that are not UTF-8 become replacement characters.
std::string name_text(const fs::path& name) { return text::sanitize_utf8(name.native()); }

std::vector<Found> walk_clips() {
  std::vector<Found> found;
  video_files_under(clips_dir(), "", kDepth, found);
  return found;
}

}  // namespace

nlohmann::ordered_json to_json(const FolderSummary& s) {
  nlohmann::ordered_json o;
  o["folder"] = s.folder;
  o["clips"] = s.clips;
  o["about"] = s.about;
  o["recorded"] = s.recorded;
  return o;
}

fs::path clips_dir() { return autostart::videos_dir() / "Quillet" / "Clips"; }
fs::path exports_dir() { return autostart::videos_dir() / "Quillet" / "Exports"; }

bool is_video(const fs::path& path) {
  const std::string ext = path.extension().native();
  if (ext.size() < 2 || !text::is_valid_utf8(ext)) return false;
  std::string lower = ext.substr(1);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(kVideoTypes.begin(), kVideoTypes.end(), lower) != kVideoTypes.end();
}

std::string folder_key(const std::string& relative) {
  const auto slash = relative.find('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

int64_t modified_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

namespace {

struct Walk {
  std::vector<Found>& out;
  size_t most;
  // Each folder by device and inode, with the levels it was walked with.
  std::map<std::pair<dev_t, ino_t>, unsigned> folders;
  std::set<std::pair<dev_t, ino_t>> files;
  // Set for a folder of other people's: the real folder that links must
  // stay inside.
  std::optional<fs::path> within;
};

// The part of the real path `full` below the real folder `root`, when it
// lies inside it.
std::optional<fs::path> rest_below(const fs::path& root, const fs::path& full) {
  auto r = root.begin();
  auto f = full.begin();
  for (; r != root.end(); ++r, ++f)
    if (f == full.end() || *r != *f) return std::nullopt;
  fs::path rest;
  for (; f != full.end(); ++f) rest /= *f;
  return rest;
}

void walk(Walk& w, const fs::path& folder, const std::string& prefix, unsigned depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (auto end = fs::directory_iterator(); it != end && w.out.size() <= w.most; it.increment(ec)) {
    if (ec) return;
    const std::string name = name_text(it->path().filename());
    if (!name.empty() && name[0] == '.') continue;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    // Links are followed; what they reach is taken by device and inode, so
    // a loop or a repeat through links adds nothing.
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    fs::path full = it->path();
    const bool video = S_ISREG(st.st_mode) && is_video(it->path());
    if (w.within && (video || S_ISDIR(st.st_mode))) {
      // Only what really lies inside the folder, by its real path.
      std::error_code real_ec;
      fs::path real = fs::canonical(full, real_ec);
      if (real_ec || !rest_below(*w.within, real)) continue;
      full = std::move(real);
    }
    const std::pair id{st.st_dev, st.st_ino};
    if (video) {
      if (w.files.insert(id).second) w.out.push_back({relative, full});
    } else if (depth > 0 && S_ISDIR(st.st_mode)) {
      // Walked again only when reached with more levels left below it, so
      // what lies within the depth by its shortest way is still found.
      auto [seen, added] = w.folders.try_emplace(id, depth - 1);
      if (!added && seen->second >= depth - 1) continue;
      seen->second = depth - 1;
      walk(w, full, relative, depth - 1);
    }
  }
}

}  // namespace

void video_files_under(const fs::path& folder, const std::string& prefix, unsigned depth, std::vector<Found>& out,
                       size_t most) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  Walk w{out, most, {{{st.st_dev, st.st_ino}, depth}}, {}, std::nullopt};
  walk(w, folder, prefix, depth);
}

void video_files_within(const fs::path& folder, const std::string& prefix, unsigned depth, std::vector<Found>& out,
                        size_t most) {
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  struct stat st {};
  if (ec || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  Walk w{out, most, {{{st.st_dev, st.st_ino}, depth}}, {}, root};
  walk(w, root, prefix, depth);
}

std::optional<Below> below(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  auto rest = rest_below(root, real);
  if (!rest) return std::nullopt;
  return Below{std::move(real), std::move(*rest)};
}

std::optional<Below> dropped(const fs::path& path) {
  // A trailing "/" names the folder before it, not a place inside it.
  fs::path p = path;
  if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
  return below(p.has_parent_path() ? p.parent_path() : fs::path("."), p);
}

std::optional<std::pair<uint64_t, uint64_t>> find_box(std::FILE* file, uint64_t start, uint64_t end,
                                                      const char type[4]) {
  uint64_t pos = start;
  for (int i = 0; i < kMaxBoxes; ++i) {
    if (pos > end || end - pos < 8) return std::nullopt;
    unsigned char head[8];
    if (!read_at(file, pos, head, 8)) return std::nullopt;
    uint64_t size = be(head, 4);
    uint64_t header = 8;
    if (size == 1) {
      unsigned char big[8];
      if (end - pos < 16 || !read_at(file, pos + 8, big, 8)) return std::nullopt;
      size = be(big, 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    if (size > end - pos || size < header) return std::nullopt;
    if (std::memcmp(head + 4, type, 4) == 0) return std::pair{pos + header, pos + size};
    pos += size;
  }
  return std::nullopt;
}

MovieInfo movie_info(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rbe"));
  if (!f) return {};
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return {};
  auto moov = find_box(f.get(), 0, size, "moov");
  if (!moov) return {};
  auto mvhd = find_box(f.get(), moov->first, moov->second, "mvhd");
  if (!mvhd) return {};
  const uint64_t length = std::min<uint64_t>(mvhd->second - mvhd->first, 32);
  std::array<unsigned char, 32> p{};
  if (!read_at(f.get(), mvhd->first, p.data(), length)) return {};
  uint64_t creation = 0, scale = 0, duration = 0;
  if (p[0] == 0 && length >= 20) {
    creation = be(&p[4], 4);
    scale = be(&p[12], 4);
    duration = be(&p[16], 4);
  } else if (p[0] == 1 && length >= 32) {
    creation = be(&p[4], 8);
    scale = be(&p[20], 4);
    duration = be(&p[24], 8);
  } else {
    return {};
  }
  MovieInfo info;
  // Times beyond what milliseconds can hold are treated as unset.
  constexpr uint64_t kMaxSeconds = static_cast<uint64_t>(INT64_MAX / 1000);
  if (creation > static_cast<uint64_t>(kMacEpochOffsetS) && creation <= kMaxSeconds)
    info.recorded = static_cast<int64_t>(creation) * 1000 - kMacEpochOffsetS * 1000;
  if (scale != 0 && duration != 0) info.seconds = static_cast<double>(duration) / static_cast<double>(scale);
  return info;
}

std::vector<Group> footage_in(const fs::path& folder) {
  std::vector<Found> found;
  video_files_under(folder, "", kDepth, found);
  std::vector<Group> groups;
  std::map<std::string, size_t> index;
  for (const auto& file : found) {
    const MovieInfo info = movie_info(file.full);
    Clip clip{file.relative, info.recorded ? *info.recorded : modified_ms(file.full), info.seconds.value_or(0.0)};
    const std::string key = folder_key(file.relative);
    auto [it, added] = index.try_emplace(key, groups.size());
    if (added) groups.push_back({key, {}});
    groups[it->second].second.push_back(std::move(clip));
  }
  auto newest = [](const Group& g) {
    int64_t n = INT64_MIN;
    for (const auto& c : g.second) n = std::max(n, c.recorded);
    return n;
  };
  for (auto& [key, clips] : groups)
    std::stable_sort(clips.begin(), clips.end(), [](const Clip& a, const Clip& b) {
      return a.recorded != b.recorded ? a.recorded < b.recorded : a.name < b.name;
    });
  std::stable_sort(groups.begin(), groups.end(),
                   [&](const Group& a, const Group& b) { return newest(a) > newest(b); });
  return groups;
}

std::vector<std::pair<std::string, int64_t>> clip_files_in() {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& f : walk_clips()) out.emplace_back(f.relative, modified_ms(f.full));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::string recorded_span(const std::vector<Clip>& clips) {
  if (clips.empty()) return {};
  auto [lo, hi] = std::minmax_element(clips.begin(), clips.end(),
                                      [](const Clip& a, const Clip& b) { return a.recorded < b.recorded; });
  const std::string first = storage::day_label(lo->recorded);
  const std::string last = storage::day_label(hi->recorded);
  return first == last ? first : first + " to " + last;
}

std::string duration_phrase(const std::vector<Clip>& clips) {
  double sum = 0.0;
  for (const auto& c : clips) sum += c.seconds;
  if (!std::isfinite(sum) || sum < 0 || sum > 1e15) return {};
  const int64_t s = static_cast<int64_t>(std::llround(sum));
  if (s == 0) return {};
  if (s < 90) return ", about " + std::to_string(s) + " sec";
  return ", about " + std::to_string((s + 30) / 60) + " min";
}

std::string clip_count_phrase(size_t count) { return std::to_string(count) + " clip" + (count == 1 ? "" : "s"); }

namespace {
FolderSummary summarise(const std::string& folder, const std::vector<Clip>& clips) {
  std::string about = duration_phrase(clips);
  if (about.starts_with(", ")) about.erase(0, 2);
  return {folder, clips.size(), about, recorded_span(clips)};
}
}  // namespace

std::variant<FolderSummary, std::string> folder_summary(const fs::path& clips, const std::string& not_found,
                                                        const std::string& folder) {
  for (const auto& [key, list] : footage_in(clips))
    if (key == folder && !list.empty()) return summarise(key, list);
  return not_found;
}

std::optional<FolderSummary> batch_summary(const std::string& folder, const std::vector<std::string>& loose) {
  for (const auto& [key, list] : footage_in(clips_dir())) {
    if (key != folder) continue;
    std::vector<Clip> counted;
    for (const auto& c : list)
      if (!folder.empty() || std::find(loose.begin(), loose.end(), c.name) != loose.end()) counted.push_back(c);
    if (counted.empty()) return std::nullopt;
    return summarise(key, counted);
  }
  return std::nullopt;
}

void make_folders() {
  std::error_code ec;
  fs::create_directories(clips_dir(), ec);
  fs::create_directories(exports_dir(), ec);
}

void reveal_clips() {
  make_folders();
  std::error_code ec;
  const fs::path dir = fs::absolute(clips_dir(), ec);
  // The folder is the opener's only argument; no shell reads it. Whether the
  // file manager came up is not ours to report.
  (void)child_process::run("xdg-open", {dir.string()});
}

}  // namespace edits

namespace clips_watch {

std::vector<std::pair<std::string, uint64_t>> scan() {
  std::vector<std::pair<std::string, uint64_t>> out;
  std::vector<edits::Found> found;
  edits::video_files_under(edits::clips_dir(), "", 4, found);
  for (const auto& f : found) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(f.full, ec);
    out.emplace_back(f.relative, ec ? 0 : size);
  }
  return out;
}

}  // namespace clips_watch
