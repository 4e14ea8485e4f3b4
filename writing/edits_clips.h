#pragma once
// The clips folder and the exports folder beside it: the walk that finds
// the videos, the movie-header reader, the grouping into one folder per
// video and the short texts that describe a folder of clips.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace edits {

namespace fs = std::filesystem;

// One video on disk.
struct Clip {
  std::string name;      // relative to the walked folder
  int64_t recorded = 0;  // Unix ms: header time, else modified time, else 0
  double seconds = 0.0;
};

struct MovieInfo {
  std::optional<int64_t> recorded;
  std::optional<double> seconds;
};

struct FolderSummary {
  std::string folder;
  uint64_t clips = 0;
  std::string about;
  std::string recorded;
};
nlohmann::ordered_json to_json(const FolderSummary& s);

struct Found {
  std::string relative;
  fs::path full;
};

// {videos}/Quillet/Clips and {videos}/Quillet/Exports.
fs::path clips_dir();
fs::path exports_dir();

// The extensions of video files, in the order choosers offer them.
inline constexpr std::array<std::string_view, 5> kVideoTypes = {"mov", "mp4", "m4v", "mkv", "webm"};
bool is_video(const fs::path& path);
// The top-level folder of a clip's relative path ("Trip" for
// "Trip/day 1/a.mov"); empty for a loose clip.
std::string folder_key(const std::string& relative);
int64_t modified_ms(const fs::path& path);
// The videos under `folder`, `depth` levels of folders down, appended to
// `out` in walk order. Links are followed, and each real folder and video
// is taken once (a video under the first name met). Stops once `out` holds
// more than `most`.
void video_files_under(const fs::path& folder, const std::string& prefix, unsigned depth, std::vector<Found>& out,
                       size_t most = SIZE_MAX);
// The same walk over a folder that other people filled (a dropped one): a
// link is followed only when what it reaches lies inside `folder`, and each
// found video's full path is its real one, with no link in it. What cannot
// be resolved is left out.
void video_files_within(const fs::path& folder, const std::string& prefix, unsigned depth, std::vector<Found>& out,
                        size_t most = SIZE_MAX);
// The real path of `path` and the part of it below the real `folder`, when
// it lies inside it (compared on components, so neither ".." nor a link
// can pass for inside); none when either cannot be resolved.
struct Below {
  fs::path real;
  fs::path rest;
};
std::optional<Below> below(const fs::path& folder, const fs::path& path);
// A dropped file or folder by its real path, when that lies in the folder it
// was dropped from: a link to somewhere else counts for neither.
std::optional<Below> dropped(const fs::path& path);
MovieInfo movie_info(const fs::path& path);
// Payload [start, end) of the first box of `type` within [start, end).
std::optional<std::pair<uint64_t, uint64_t>> find_box(std::FILE* file, uint64_t start, uint64_t end,
                                                      const char type[4]);

using Group = std::pair<std::string, std::vector<Clip>>;
// The folder's clips grouped by top folder, newest group first.
std::vector<Group> footage_in(const fs::path& folder);
// (relative path, modified ms) of every clip, newest first.
std::vector<std::pair<std::string, int64_t>> clip_files_in();

// "3 Mar", or "3 Mar to 5 Mar".
std::string recorded_span(const std::vector<Clip>& clips);
// ", about 45 sec", ", about 2 min" or empty.
std::string duration_phrase(const std::vector<Clip>& clips);
// "3 clips", "1 clip".
std::string clip_count_phrase(size_t count);
// The named folder in short, or `not_found`.
std::variant<FolderSummary, std::string> folder_summary(const fs::path& clips, const std::string& not_found,
                                                        const std::string& folder);
std::optional<FolderSummary> batch_summary(const std::string& folder, const std::vector<std::string>& loose);

// Makes both folders with their missing parents; failures are ignored.
void make_folders();
// Makes both folders and shows the clips folder in the file manager.
void reveal_clips();

}  // namespace edits

namespace clips_watch {
// (relative path, size) of every clip under the clips folder, walk order.
std::vector<std::pair<std::string, uint64_t>> scan();
}  // namespace clips_watch
