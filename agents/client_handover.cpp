// The data key's hand-over to the agents service, once per session: the
// key wrapped for the service's own public key, so only it can unwrap it.
#include <cstdlib>
#include <mutex>

#include "agents/client.h"
#include "core/log.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "relay/line.h"

namespace agents {
namespace {

// The session token whose hand-over succeeded. Holding the token rather
// than a yes/no lets a sign-in as another account hand over again.
std::mutex g_mutex;
std::optional<std::string> g_handed_over;

bool handed_over_for(const std::string& token) {
  std::lock_guard lock(g_mutex);
  return g_handed_over == token;
}

// True for the one call that records the success.
bool record(const std::string& token) {
  std::lock_guard lock(g_mutex);
  if (g_handed_over == token) return false;
  g_handed_over = token;
  return true;
}

}  // namespace

std::string public_key_text() {
  const char* url = std::getenv("NIMBO_PROXY_URL");
  const char* key = std::getenv("NIMBO_PROXY_KEY");
  // A key of the environment only goes with a back end of the environment,
  // so it never redirects the wrap while the build's back end is used.
  if (url && !text::trim(url).empty() && key && *key) return key;
  return endpoints::get().agents_public_key;
}

Result<void> hand_over_key(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  if (handed_over_for(*token)) return {};
  auto public_key = line::decode_public_key(public_key_text());
  if (!public_key) return fail(kNotSetUp);
  auto key = TRY(line::data_key());
  const std::string wrapped = line::wrap(key, *public_key, endpoints::get().agents_wrap_label);
  nlohmann::json body{{"wrapped_key", wrapped}, {"app_version", line::hooks().version}};
  TRY(send_ok(*token, {.method = "POST", .url = base() + "/key", .body = std::move(body)}));
  if (record(*token)) {
    vlog::info("agents", "sealing key handed over");
    line::start(app);
  }
  return {};
}

void forget_hand_over_for_tests() {
  std::lock_guard lock(g_mutex);
  g_handed_over.reset();
}

}  // namespace agents
