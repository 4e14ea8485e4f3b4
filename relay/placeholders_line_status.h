#pragma once
// What the line status reads of the relay socket task, until it arrives.

namespace line {
// placeholder: true while the relay socket of this computer is open.
bool socket_open();
}  // namespace line
