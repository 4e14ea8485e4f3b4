#include "relay/placeholders_loops.h"

#include <array>

#include "core/text.h"

namespace conversations {

// placeholder: replaced by the messaging subsystem; until then no title
// reads as a person's name.
bool title_is_person(std::string_view) { return false; }

}  // namespace conversations
