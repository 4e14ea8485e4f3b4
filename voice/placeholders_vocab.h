#pragma once
// Vocabulary learning after a dictation, until it arrives.
#include <string_view>

namespace shell {
class App;
}

namespace vocab {
// placeholder: nothing is learned from what the user corrected.
void after_dictation(shell::App& app, std::string_view app_name, std::string_view heard, std::string_view typed,
                     std::string_view before, std::string_view after);
}  // namespace vocab
