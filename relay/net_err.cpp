#include "relay/net_err.h"

#include "core/log.h"

namespace agents {

std::string net_err(const http::Error& error) {
  vlog::info("agents", "request failed: {}", error.message);
  return error.is_timeout() ? kStillWorking : kUnreachable;
}

}  // namespace agents
