#pragma once
// The application's built-in configuration.
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace shell {

struct AppConfig {
  std::string product_name = "Quillet";
  std::string version = "0.2.14";
  std::string identifier = "ai.quillet.desktop";
  std::string entry_page = "index.html";
  std::string deep_link_scheme = "quillet";
  // Pages are served to the web views on this scheme.
  std::string page_scheme = "quillet-app";
  WindowSpec main_window;
  std::vector<std::string> window_labels;
};

// The configuration, checked against the embedded pages.
Result<AppConfig> load_config();

}  // namespace shell
