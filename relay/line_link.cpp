// Linking and unlinking the line.
#include "relay/line_link.h"

#include <openssl/crypto.h>

#include "core/app.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "models/backend.h"
#include "platform/keyring.h"
#include "relay/line.h"
#include "relay/line_key.h"
#include "storage/storage.h"

namespace line {

Result<LineStatus> link(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return fail("Sign in first; the line is tied to your account.");
  const auto db = app.state_or_fatal<storage::Storage>();
  const auto public_key = backend_public_key(*db);
  if (!public_key) return fail("Nimbo on iMessage is not set up for this build yet.");
  Key key = TRY(data_key());
  std::string wrapped = wrap(key, *public_key, kWrapLabel);
  OPENSSL_cleanse(key.data(), key.size());
  const ordered_json body{{"app_version", hooks().version}, {"wrapped_key", wrapped}};
  auto response = TRY(request("POST", "/v1/line/link", *token, body));
  LineStatus status = TRY(read_status(response));
  vlog::info("line", "link: {} ({})", status.state, status.code.value_or("-"));
  if (status.state == "linked") start(app);
  return std::move(status).with_local(*db);
}

Result<LineStatus> unlink(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return LineStatus{};
  auto response = TRY(request("DELETE", "/v1/line/link", *token));
  TRY(plain_check(response));
  stop();
  const auto db = app.state_or_fatal<storage::Storage>();
  // Told apart in the log: a key left behind would still open what the
  // back end keeps.
  auto removed = keyring::remove(keychain::kService, kDataKeyAccount);
  db->set_string_setting("line_thread", "[]");
  db->set_string_setting("line_cloud_counts", "{}");
  db->set_string_setting("line_synced_at", "");
  (void)app.emit("line-thread-changed");
  if (removed) vlog::info("line", "unlinked; the data key is gone from the Keychain");
  else vlog::info("line", "unlinked; the data key could not be removed from the keyring: {}", removed.error());
  return fetch_status(app);
}

}  // namespace line
