#include "agents/coding_open.h"

#include "platform/child_process.h"

namespace coding {

bool openable(std::string_view url) {
  for (std::string_view prefix : openable_prefixes) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

Result<void> open_url(const std::string& url) {
  if (!openable(url)) return fail("Only GitHub and your coding service's own pages open from here.");
  // An argument list, never a shell: the address reaches the opener as one
  // untouched argument. It cannot be taken for an option, since it starts
  // with "https://".
  return child_process::start("xdg-open", {url});
}

}  // namespace coding
