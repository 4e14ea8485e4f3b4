// Opening the pages of coding jobs in the user's browser, only when they
// are GitHub's or a coding service's own.
#include "agents/coding_open.h"

#include "models/endpoints.h"
#include "platform/url_opener.h"

namespace coding {

std::vector<std::string> openable_prefixes() {
  const auto ep = endpoints::get();
  return {ep.github_web + "/", ep.claude_code_web, ep.codex_web, ep.cursor_web + "/"};
}

bool openable(std::string_view url) {
  for (const std::string& prefix : openable_prefixes()) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

Result<void> open_url(const std::string& url) {
  if (!openable(url)) return fail("Only GitHub and your coding service's own pages open from here.");
  // The address reaches the browser as one untouched argument; it cannot be
  // taken for an option, since it starts with the page's scheme.
  return url_opener::open(url);
}

}  // namespace coding
