// The readable text of a captured page.
#include "storage/events/page_text.h"

#include "core/lines.h"
#include "core/text.h"

namespace storage {

// The page reader puts the address on lines of its own ("URL: ..."); the
// text the web-pages list shows is what the page said.
std::string page_excerpt(std::string_view text) {
  std::string kept;
  bool first = true;
  for (std::string_view line : text::lines_of(text)) {
    if (line.starts_with("URL: ")) continue;
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  return text::first_chars(text::trim(kept), 600);
}

}  // namespace storage
