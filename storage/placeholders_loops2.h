#pragma once
// The meeting-code service of a neighbouring store that the loop store
// calls, until that store arrives.
#include <optional>
#include <string>
#include <string_view>

namespace storage {

// placeholder: the meeting code of a call link in a text, or none.
std::optional<std::string> meeting_code_in_task(std::string_view text);

}  // namespace storage
