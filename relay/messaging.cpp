#include "relay/messaging.h"

namespace conversations {

// placeholder: the messaging store recognises application names in titles.
std::optional<std::string> messaging_app_name(std::string_view) { return std::nullopt; }

}  // namespace conversations
