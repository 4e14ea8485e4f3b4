// The meeting links in a text.
#include "meetings/meeting_links.h"

#include "core/text.h"

namespace meeting_prep {

std::vector<std::string> meeting_links(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : text::split_white(text))
    if (w.find("://") != std::string::npos || w.find("meet.google.com") != std::string::npos) out.push_back(std::move(w));
  return out;
}

}  // namespace meeting_prep
