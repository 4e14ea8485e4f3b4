#pragma once
// The app's chime, until the panels arrive.
namespace shell {
class App;
}

namespace voice_out {
// placeholder: plays the app's chime once.
void chime(shell::App& app);
}  // namespace voice_out
