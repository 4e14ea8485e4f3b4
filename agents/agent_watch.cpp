// Telling an agent of an event on the back end's event path.
#include "agents/agent_watch.h"

#include "agents/client.h"
#include "core/log.h"
#include "core/rt_blocking.h"

namespace agent_watch {

rt::Task<Result<nlohmann::json>> send_event(std::string agent_id, nlohmann::json event) {
  auto post = [id = std::move(agent_id), body = nlohmann::json{{"event", std::move(event)}}]() {
    return agents::post_action(id, "event", body);
  };
  co_return co_await rt::on_blocking(std::move(post));
}

namespace {
rt::Task<void> tell(std::string id, nlohmann::json event) {
  auto out = co_await send_event(std::move(id), std::move(event));
  if (!out) vlog::info("agents", "an event was not told: {}", out.error());
}
}  // namespace

void send_event_later(const std::string& agent_id, const nlohmann::ordered_json& event) {
  rt::spawn(tell(agent_id, nlohmann::json(event)), "agent event");
}

}  // namespace agent_watch
