#pragma once
// Library files saved for the user: a folder of the product inside the
// user's download folder, and names that never replace a file already there.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace agents {

// The name with '/', ':' and '\' (and a NUL) made "-"; every other
// character kept.
std::string clean_file_name(std::string_view name);

// The download folder (the user's XDG one, else ~/Downloads), then
// "Quillet"; made when missing. Fails "no home folder" or "could not make
// the folder: {error}".
Result<std::filesystem::path> saves_folder();

// Writes `bytes` into `folder` under the cleaned, trimmed name ("file" when
// nothing is left), taking "{stem} 2{ext}", "{stem} 3{ext}", ... when the
// name is taken. Never replaces or follows what is there. Answers the path;
// fails "could not save it: {error}".
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view bytes);

}  // namespace agents
