#pragma once
// Dictation state the check-in tick reads, until dictation arrives.

namespace dictate {
// placeholder: no dictation runs yet.
bool is_running();
}  // namespace dictate
