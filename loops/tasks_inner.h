#pragma once
// Pieces shared by the loop engine's sources.
#include <mutex>

#include "core/notch.h"

namespace shell {
class App;
}

namespace tasks {

// Held while a new loop is checked against the list and inserted, by every
// writer that adds loops from found promises.
std::mutex& add_lock();

}  // namespace tasks
