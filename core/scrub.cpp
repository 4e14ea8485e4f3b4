#include "core/scrub.h"

namespace scrub {

// placeholder: the redaction pass replaces this; until then text passes as is.
std::string scrub_outgoing(std::string_view text) { return std::string(text); }

}  // namespace scrub
