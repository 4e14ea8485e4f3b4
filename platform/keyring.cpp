#include "platform/keyring.h"

#include <libsecret/secret.h>

#include <string>

namespace keyring {
namespace {

// Attribute-keyed items: the schema name is not matched, so items written by
// secret-tool (or an older build) with the same attributes are found too.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "ai.quillet.Item",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_error(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown keyring error";
  if (err) g_error_free(err);
  return msg;
}

}  // namespace

Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* err = nullptr;
  // Through the service object we hold and let go: the password call's
  // lookup keeps a reference to the service (and its bus connection) for
  // every secret it finds.
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!secrets) return fail(take_error(err));
  GHashTable* attributes = secret_attributes_build(schema(), "service", svc.c_str(), "account", acc.c_str(), nullptr);
  SecretValue* value = secret_service_lookup_sync(secrets, schema(), attributes, nullptr, &err);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  if (err) return fail(take_error(err));
  if (!value) return std::optional<std::string>();
  gsize len = 0;
  const gchar* data = secret_value_get(value, &len);
  std::string out(data ? data : "", data ? len : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(out));
}

Result<void> store(std::string_view service, std::string_view account, std::string_view value, bool binary) {
  const std::string svc(service), acc(account);
  const std::string label = "Quillet: " + acc;
  SecretValue* v = secret_value_new(value.data(), static_cast<gssize>(value.size()),
                                    binary ? "application/octet-stream" : "text/plain");
  GError* err = nullptr;
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v, nullptr,
                                                  &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  secret_value_unref(v);
  if (err) return fail(take_error(err));
  if (!ok) return fail("the keyring refused the item");
  return {};
}

Result<void> remove(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (err) return fail(take_error(err));
  return {};
}

}  // namespace keyring
