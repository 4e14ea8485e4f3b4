// The data key's hand-over to the agents service, once per run: the key
// wrapped for the service's own public key, so only it can unwrap it.
#include <atomic>
#include <cstdlib>

#include "agents/client.h"
#include "core/log.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "relay/line.h"

namespace agents {
namespace {

// Set by the first hand-over that succeeds and kept for the rest of the
// run, through sign-outs and new sessions alike.
std::atomic<bool> g_handed_over{false};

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
  if (g_handed_over.load()) return {};
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  auto public_key = line::decode_public_key(public_key_text());
  if (!public_key) return fail(kNotSetUp);
  auto key = TRY(line::data_key());
  const std::string wrapped = line::wrap(key, *public_key, endpoints::get().agents_wrap_label);
  nlohmann::json body{{"wrapped_key", wrapped}, {"app_version", line::hooks().version}};
  TRY(send_ok(*token, {.method = "POST", .url = base() + "/key", .body = std::move(body)}));
  // Two hand-overs may overlap; only the one that sets the flag starts the
  // relay.
  if (!g_handed_over.exchange(true)) {
    vlog::info("agents", "sealing key handed over");
    line::start(app);
  }
  return {};
}

void forget_hand_over_for_tests() { g_handed_over = false; }

}  // namespace agents
