// The browser opener behind one seam.
#include "platform/url_opener.h"

#include <cstdlib>
#include <mutex>

#include "platform/child_process.h"

namespace url_opener {
namespace {
std::mutex g_mutex;
std::function<Result<void>(const std::string&)> g_opener;
}  // namespace

Result<void> open(const std::string& url) {
  std::function<Result<void>(const std::string&)> custom;
  {
    std::lock_guard lock(g_mutex);
    custom = g_opener;
  }
  if (custom) return custom(url);
  if (!url.starts_with("http://") && !url.starts_with("https://")) return fail("only web pages open in the browser");
  // BROWSER names one program (the first of a colon list); it gets the
  // address as its only argument.
  if (const char* b = std::getenv("BROWSER"); b && *b) {
    std::string program(b);
    program = program.substr(0, program.find(':'));
    if (!program.empty()) return child_process::start(program, {url});
  }
  return child_process::start("xdg-open", {url});
}

void set_opener(std::function<Result<void>(const std::string&)> opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

}  // namespace url_opener
