#pragma once
// Small status commands of the privacy and relay pages: the moments the
// guard looked away, resuming observation, the relay socket's state and
// the build environment's name.
namespace commands {

class Registry;

// list_blind_events, resume_observation, line_socket_open and
// build_environment.
void register_observation(Registry& r);

}  // namespace commands
