#pragma once
// The desktop's file manager, asked over the session bus to show a file
// selected in its folder.
#include <filesystem>

namespace file_manager {

// Sends org.freedesktop.FileManager1.ShowItems for `path` and returns at
// once: nobody waits for the file manager, and a missing one is only logged.
void show_item(const std::filesystem::path& path);

}  // namespace file_manager
