#pragma once
// The application's built-in configuration.
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "models/endpoints.h"

namespace shell {

struct AppConfig {
  std::string product_name = "Quillet";
  std::string version = "0.2.14";
  std::string identifier = "ai.quillet.desktop";
  // The desktop entry (quillet.desktop) the app's banners are attributed to.
  std::string desktop_entry = "quillet";
  std::string entry_page = "index.html";
  std::string deep_link_scheme = "quillet";
  // The maker's web site, named where the user is sent to reinstall.
  std::string website = "https://quillet.app";
  // Pages are served to the web views on this scheme.
  std::string page_scheme = "quillet-app";
  // Where the updater asks for the latest release, and the minisign public
  // key (base64 of the key file) its signatures are checked against. Both
  // belong to the deployment; neither is a secret.
  std::string update_endpoint = endpoints::Table{}.backend + "/v1/updates/latest.json";
  std::string update_public_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDg4QTQxRUNFRjg3QTYyMjEKUldRaFlucjR6aDZraUhQY1RiQi9GZDVK"
      "M3RmRWRFczk1OVNhc3JuU3J5REFHU2NhZ2VxTFhCRzgK";
  WindowSpec main_window;
  std::vector<std::string> window_labels;
};

// The configuration, checked against the embedded pages.
Result<AppConfig> load_config();

}  // namespace shell
