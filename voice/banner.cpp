// The notch banner sender recorded by the first voice conversation.
#include "voice/banner.h"

#include <mutex>

#include "loops/tasks.h"

namespace agent {
namespace {
std::mutex g_mutex;
std::optional<notch::EmitFn> g_sender;
}  // namespace

void record_banner_sender(shell::App& app) {
  std::lock_guard lock(g_mutex);
  if (!g_sender) g_sender = tasks::emitter(app);
}

std::optional<notch::EmitFn> banner_emit() {
  std::lock_guard lock(g_mutex);
  return g_sender;
}

}  // namespace agent
