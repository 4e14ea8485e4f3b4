#include "commands/own_keys.h"

#include <optional>

#include <fmt/format.h>

#include "commands/usage.h"
#include "core/clock.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "platform/http.h"
#include "storage/storage.h"

namespace commands {

namespace {

struct Vendor {
  std::string_view path;
  std::string_view scheme;
  std::string_view label;
  std::string_view item;
  void (*hand_over)(std::optional<std::string>);
  std::string_view verified_row;
  std::string_view saved_line;
};

Vendor vendor_of(OwnKeyVendor v) {
  if (v == OwnKeyVendor::openai)
    return {"/v1/models",
            "Bearer",
            "OpenAI",
            backend::kOpenAiKeyItem,
            backend::set_own_openai_key,
            "own_openai_verified_at",
            "[keys] own OpenAI key saved and verified; requests now go straight to OpenAI"};
  return {"/v1/projects",
          "Token",
          "Deepgram",
          backend::kDeepgramKeyItem,
          backend::set_own_deepgram_key,
          "own_deepgram_verified_at",
          "[keys] own Deepgram key saved and verified; voice and live notes now go straight to Deepgram"};
}

std::string base_of(OwnKeyVendor v) {
  const auto table = endpoints::get();
  return v == OwnKeyVendor::openai ? table.openai : table.deepgram;
}

// A key is one word of visible characters: a space, a line break or any
// other control character inside it could split the authorization header.
bool has_foreign_characters(std::string_view key) {
  for (size_t i = 0; i < key.size();) {
    const int32_t c = text::decode_next(key, i);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || text::is_white_space(c)) return true;
  }
  return false;
}

}  // namespace

Result<void> verify_key(const std::string& url, const std::string& authorization, std::string_view label,
                        std::chrono::milliseconds timeout) {
  http::Request req;
  req.url = url;
  req.headers = {{"authorization", authorization}};
  req.timeout = timeout;
  // Only the status counts: the listing itself is never downloaded.
  std::optional<int> status;
  req.on_head = [&status](int s, const http::Headers&) {
    status = s;
    return false;
  };
  auto r = http::send(std::move(req));
  if (!status) {
    if (r) status = r->status;
    else return fail("could not reach {}: {}", label, r.error().message);
  }
  if (*status >= 200 && *status <= 299) return {};
  if (*status == 401 || *status == 403) return fail("{} refused that key. Check it and try again.", label);
  return fail("{} answered HTTP {}; try again in a moment.", label, *status);
}

Result<jsonx::ordered_json> set_own_key_body(const storage::Storage& db, OwnKeyVendor which, std::string_view key) {
  const Vendor v = vendor_of(which);
  const std::string trimmed = text::trim(key);
  if (trimmed.empty()) return fail("Paste the key first.");
  if (has_foreign_characters(trimmed)) return fail("That key has characters a key never has. Paste it again.");
  TRY(verify_key(base_of(which) + std::string(v.path), fmt::format("{} {}", v.scheme, trimmed), v.label));
  TRY(keychain::set_item(v.item, trimmed));
  v.hand_over(trimmed);
  db.set_bool_setting("own_keys_saved", true);
  db.set_int_setting(v.verified_row, vclock::get().now_ms());
  vlog::raw(v.saved_line);
  return own_keys_now(db);
}

void register_own_keys(Registry& r) {
  using StoragePtr = std::shared_ptr<storage::Storage>;
  const auto storage = state_param<storage::Storage>("storage");
  // The vendor may take up to 12 s to answer: these wait on the pool kept
  // for bodies that wait on the network.
  r.add(
      "set_own_openai_key", Exec::blocking,
      [](StoragePtr db, std::string key) { return set_own_key_body(*db, OwnKeyVendor::openai, key); }, storage,
      arg<std::string>("key"));
  r.add(
      "set_own_deepgram_key", Exec::blocking,
      [](StoragePtr db, std::string key) { return set_own_key_body(*db, OwnKeyVendor::deepgram, key); }, storage,
      arg<std::string>("key"));
}

}  // namespace commands
