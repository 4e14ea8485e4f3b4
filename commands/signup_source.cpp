// The sign-up source report.
#include "commands/signup_source.h"

#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "models/backend.h"
#include "platform/http.h"
#include "storage/storage.h"

namespace onboarding {

void send_signup_source(shell::App& app) {
  auto db = app.registry().try_state<storage::Storage>();
  if (!db) return;
  auto source = db->get_string_setting("signup_source");
  if (!source || source->empty()) return;
  if (db->get_string_setting("signup_source_sent") == "true") return;
  auto token = backend::session_token();
  if (!token) return;
  auto detail = db->get_string_setting("signup_source_detail");
  jsonx::ordered_json report = {{"detail", detail && !detail->empty() ? jsonx::ordered_json(*detail) : nullptr},
                                {"source", *source}};
  http::Request req;
  req.method = "POST";
  req.url = backend::base_url() + "/v1/signup-source";
  req.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}};
  req.body = jsonx::dump(report);
  req.timeout = std::chrono::seconds(20);
  // The request owns what it uses: the caller does not wait for it.
  std::thread([db, req = std::move(req), sent = *source]() mutable {
    auto got = http::send(std::move(req));
    if (!got) {
      vlog::info("onboarding", "signup source not sent: {} -- will try again", got.error().message);
      return;
    }
    if (got->status < 200 || got->status > 299) {
      vlog::info("onboarding", "signup source not accepted: HTTP {} -- will try again", got->status);
      return;
    }
    try {
      if (db->get_string_setting("signup_source") == sent) db->set_string_setting("signup_source_sent", "true");
    } catch (const std::exception& e) {
      vlog::info("onboarding", "signup source sent but not marked: {}", e.what());
    }
    vlog::info("onboarding", "signup source sent ({})", jsonx::dump(jsonx::json(sent)));
  }).detach();
}

}  // namespace onboarding
