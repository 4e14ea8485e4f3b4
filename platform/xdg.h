#pragma once
// XDG base folders: the folder an environment variable names, or its
// default inside the home folder.
#include <filesystem>

namespace autostart {

// The folder named by `variable` when it holds an absolute path, otherwise
// `under_home` inside HOME.
std::filesystem::path xdg_folder(const char* variable, const std::filesystem::path& under_home);

}  // namespace autostart
