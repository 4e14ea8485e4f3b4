#pragma once
// One environment variable set (or unset) for a scope and put back as it
// was when the scope ends, however the test ends: the environment is the
// whole test program's, and the tests after it read it too.
#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
 public:
  // Kept as it is for now, put back at the end.
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
  }
  // A null `value` unsets the variable.
  ScopedEnv(std::string name, const char* value) : ScopedEnv(std::move(name)) { set(value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  void set(const char* value) {
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
