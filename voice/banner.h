#pragma once
// The notch banner sender that background screen work reports through when
// no voice conversation can say the line: recorded by the first voice
// conversation, none before it.
#include <optional>

#include "core/notch.h"

namespace shell {
class App;
}

namespace agent {
// Records `app`'s event sender once; later calls keep the first.
void record_banner_sender(shell::App& app);
// The recorded sender; none until a voice conversation has started.
std::optional<notch::EmitFn> banner_emit();
}  // namespace agent
