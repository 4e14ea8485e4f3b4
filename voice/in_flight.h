#pragma once
// Work promised to the user in a voice conversation and finished in the
// background: the guard that keeps the conversation open while it runs,
// reminds the user after 90 s without news and owns up when it ends with
// nothing told; and the lines other features have the agent say.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/notch.h"

namespace agent {

// Live promised jobs; while above 0 the conversation's quiet timers restart.
extern std::atomic<uint64_t> PROMISED_JOBS;

// Has the live conversation say the line unless the same words were handed
// on in the last 120 s. False when the line is blank or no conversation
// runs; true when one took care of it.
bool inject_message(std::string_view line);

// Says the line in the conversation, else shows it in the notch titled
// "Quillet" when there is somewhere to show it.
void say_or_notify(const std::optional<notch::EmitFn>& app, std::string_view line);

class InFlight {
 public:
  // Counts the job and starts its watcher. Without an application handle
  // the guard says nothing when it ends.
  static InFlight promised(std::optional<notch::EmitFn> app, std::string description);
  InFlight(InFlight&& other) noexcept;
  InFlight& operator=(InFlight&&) = delete;
  ~InFlight();

  // Set by whoever told the user the outcome.
  const std::shared_ptr<std::atomic<bool>>& done() const { return done_; }

 private:
  InFlight(std::optional<notch::EmitFn> app, std::string description);
  std::optional<notch::EmitFn> app_;
  std::string description_;
  std::shared_ptr<std::atomic<bool>> done_;
  bool live_ = true;
};

}  // namespace agent
