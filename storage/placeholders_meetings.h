#pragma once
// Services of the notes store that the meeting store calls, until that
// store arrives.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

// placeholder: the subject of a Meet window title; none until the notes
// store arrives.
std::optional<std::string> meet_title_subject(std::string_view title);
// placeholder: the person names in a title's subject; none until the notes
// store arrives.
std::vector<std::string> names_from_title(std::string_view subject);

}  // namespace storage
