#pragma once
// placeholder: the privacy guard's shared state arrives with the guard; it
// starts "off" with no reason and no sensitive window, as at every start.
#include <mutex>
#include <string>

namespace guard {

class PrivacyGuard {
 public:
  // "off", "active", "blinded" or "paused".
  std::string state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  std::string state_ = "off";
};

}  // namespace guard
