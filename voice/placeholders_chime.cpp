#include "voice/placeholders_chime.h"

namespace voice_out {
// placeholder: no sound is played.
void chime(shell::App&) {}
}  // namespace voice_out
