#include "agents/placeholders_agents_client.h"

#include <array>

namespace agents {

// placeholder: no client yet, so nobody is signed in.
Result<std::vector<Agent>> fetch_agents(shell::App&) { return fail("Sign in first."); }
// placeholder: no client yet.
Result<Agent> create_agent(shell::App&, const NewAgent&) { return fail("Sign in first."); }
// placeholder: no client yet.
Result<void> send_message(shell::App&, const std::string&, const std::string&) { return fail("Sign in first."); }
// placeholder: the palette until the client brings its own.
std::string tint_for(size_t index) {
  static constexpr std::array<const char*, 8> kPalette = {"#ff6a3d", "#9b7bff", "#36c5f0", "#9be15d",
                                                          "#ffb84d", "#3b82f6", "#e879f9", "#fb7185"};
  return kPalette[index % kPalette.size()];
}

}  // namespace agents
