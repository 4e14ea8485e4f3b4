#pragma once
// XDG base folders: the folder an environment variable names, or its
// default inside the home folder.
#include <filesystem>
#include <optional>
#include <string_view>

namespace autostart {

// The folder named by `variable` when it holds an absolute path, otherwise
// `under_home` inside HOME.
std::filesystem::path xdg_folder(const char* variable, const std::filesystem::path& under_home);

// A user folder (`name` as "DOWNLOAD") from the config folder's
// user-dirs.dirs, read afresh on each call; none when it is not set, is
// not "$HOME/..." or absolute, or is the home folder itself.
std::optional<std::filesystem::path> user_dir(std::string_view name);

}  // namespace autostart

namespace autostart {
// The user's videos folder: XDG_VIDEOS_DIR from user-dirs.dirs, else
// Videos in the home folder (HOME, else the password database).
std::filesystem::path videos_dir();
}  // namespace autostart
