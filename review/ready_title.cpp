// The title of an overnight job that left something for the user.
#include "review/ready_title.h"

#include "core/text.h"

namespace dream {

std::optional<std::string> ready_title(const Made& made) {
  if (made.state != "started" && made.state != "drafted") return std::nullopt;
  return text::trim(made.title);
}

}  // namespace dream
