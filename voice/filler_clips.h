#pragma once
// The spoken status lines ("One moment.", "Checking your mail.", ...)
// synthesised ahead of time in the agent's hosted voice, kept in memory and
// cached on disk per voice so the loop can play one at once.
#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {

inline constexpr std::array<std::string_view, 12> kStatusLines = {
    "One moment.",
    "Checking your memory.",
    "Checking your agents.",
    "Setting up a new agent.",
    "Handing it to the agent.",
    "Looking at your screen.",
    "Putting it in now.",
    "Writing it now.",
    "Checking your tasks.",
    "Checking your mail.",
    "Still on it.",
    "Sorry, I couldn't get that done just now. Please say it again.",
};

struct ClipSet {
  std::string voice;
  // (line, 16-bit mono audio at 24000 Hz), in the order of kStatusLines.
  std::vector<std::pair<std::string, std::string>> clips;
};

struct FillerClips {
  std::mutex mutex;
  std::optional<ClipSet> set;
};
extern FillerClips FILLER_CLIPS;
extern std::atomic<bool> FILLERS_PREPARING;

// "{voice with non-alphanumerics other than - as _}-{content hash}.pcm"
std::string clip_file_name(std::string_view voice, std::string_view line);
// The "voice-clips" folder of the current account.
std::filesystem::path clip_folder();

// Starts one background preparation unless the voice's 12 clips are ready
// or a preparation already runs.
void prepare_fillers(std::string_view voice_id);

// A copy of the prepared clip of exactly that line (any voice).
std::optional<std::string> filler_clip(std::string_view line);

}  // namespace agent
