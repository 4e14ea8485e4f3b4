#pragma once
// The pages, scripts and styles built into the program.
#include <string_view>

namespace web {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::string_view data;
};

// The asset at `path` ("/" is "/index.html"), or nullptr.
const Asset* find_asset(std::string_view path);

}  // namespace web
