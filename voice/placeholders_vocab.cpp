#include "voice/placeholders_vocab.h"

namespace vocab {
// placeholder: nothing is learned.
void after_dictation(shell::App&, std::string_view, std::string_view, std::string_view, std::string_view,
                     std::string_view) {}
}  // namespace vocab
