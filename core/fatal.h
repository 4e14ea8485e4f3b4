#pragma once
// Conditions that must stop the program (a lost database key would orphan
// the user's memory). They unwind to `run`, which prints the message and
// exits with status 101; tests catch them.
#include <stdexcept>
#include <string>

namespace vfatal {

class Fatal : public std::runtime_error {
 public:
  explicit Fatal(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void fatal(const std::string& message) { throw Fatal(message); }

}  // namespace vfatal
