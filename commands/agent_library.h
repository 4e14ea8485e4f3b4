#pragma once
// The window commands of an agent's Library: list, add a link, a text or a
// file, remove, show a picture, save a file into the download folder.
#include <string>
#include <string_view>

#include "agents/library.h"

namespace commands {

class Registry;

// "data:{mime};base64,{data}" for a picture other than SVG; "not an image"
// otherwise.
Result<std::string> library_picture_url(const agents::LibraryFile& file);

// Saves the item's file under `name` in the saves folder and asks the file
// manager to show it; the full path.
Result<std::string> agent_library_save_body(std::string_view agent_id, std::string_view item_id, std::string_view name);

void register_agent_library(Registry& r);

}  // namespace commands
