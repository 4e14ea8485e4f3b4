#include "writing/placeholders_startup.h"

namespace your_voice {
// placeholder: nothing is learned.
void learn_from_sent(const storage::Storage&) {}
}  // namespace your_voice
