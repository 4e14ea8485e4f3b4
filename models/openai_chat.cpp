// Blocking chat completions: one system text and one user text in, the
// reply text out, with one retry after a connection failure.
#include <fmt/format.h>

#include "core/egress.h"
#include "core/json.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/openai.h"
#include "models/openai_internal.h"
#include "models/usage.h"

namespace openai {

Result<ChatResponse> detail::read_reply(const http::Response& resp, bool via_proxy, size_t max_chars,
                                        bool note_failure) {
  if (resp.status >= 200 && resp.status <= 299) {
    auto reply = read_chat_response(resp.body);
    if (!reply) return fail("bad response from OpenAI: {}", reply.error());
    return reply;
  }
  if (resp.status == 401) backend::note_unauthorized(via_proxy);
  std::string error = fmt::format("OpenAI returned HTTP {}: {}", http::status_text(resp.status),
                                  detail::body_text(resp.body, max_chars));
  if (note_failure) usage::note_reasoning_failure(error);
  return fail(std::move(error));
}

Unexpected detail::unreached(const http::Error& error) {
  // A model that never answered (a time-out among them) is a failure of
  // the reasoning back end like any refusal.
  std::string said = fmt::format("failed to reach OpenAI: {}", error_text(error));
  usage::note_reasoning_failure(said);
  return fail(std::move(said));
}

std::string purpose_header(std::string_view purpose) {
  return purpose == "ask" ? std::string("ask_step") : std::string(purpose);
}

void log_and_count(const ChatResponse& reply, std::string_view requested_model, std::string_view purpose) {
  std::string answering = reply.model.value_or(std::string(requested_model));
  if (reply.model && *reply.model != requested_model)
    vlog::info("reasoning", "asked for {}, answered by {} (the proxy's flagship setting)", requested_model,
               *reply.model);
  if (reply.usage) {
    int64_t in = reply.usage->prompt_tokens;
    int64_t out = reply.usage->completion_tokens;
    int64_t cached = reply.usage->prompt_tokens_details ? reply.usage->prompt_tokens_details->cached_tokens : 0;
    int64_t percent = in >= 1 ? cached * 100 / in : 0;
    vlog::info("cache", "{} ({}): {} in, {} cached ({}%), {} out", purpose, answering, in, cached, percent, out);
    usage::record_tokens("cloud", purpose, in, cached, out);
  }
  usage::note_reasoning_success();
  usage::keep_model_answer("cloud", answering, purpose);
}

Result<ChatResponse> post_chat(const ChatRequest& request, std::string_view purpose, http::Client& client,
                               const Result<std::string>& fallback) {
  auto route = TRY(backend::route(backend::RouteKind::Chat, detail::provider_url("/v1/chat/completions"), fallback));
  std::string_view system = request.messages.size() > 0 ? std::string_view(request.messages[0].content) : "";
  std::string_view user = request.messages.size() > 1 ? std::string_view(request.messages[1].content) : "";
  http::Request req = detail::json_post(route, purpose_header(purpose), write_body(request), purpose,
                                        egress::prompt_text(system, user));
  auto sent = client.send(req);
  if (!sent && sent.error().is_connect_or_transit()) {
    vlog::info("reasoning", "{}: {}; trying once more", purpose, error_text(sent.error()));
    sent = client.send(req);
  }
  if (!sent) return detail::unreached(sent.error());

  return detail::read_reply(*sent, route.via_proxy, 0, /*note_failure=*/true);
}

Result<ChatResponse> post_picture_chat(const json& request, std::string_view purpose, std::string_view system,
                                       std::string_view user, http::Client& client,
                                       const Result<std::string>& fallback) {
  auto route = TRY(backend::route(backend::RouteKind::Chat, detail::provider_url("/v1/chat/completions"), fallback));
  auto sent = client.send(detail::json_post(route, purpose_header(purpose), jsonx::dump(request), purpose,
                                            fmt::format("{}\n{}\n[a picture of the window on screen]", system, user)));
  if (!sent) return fail("failed to reach OpenAI: {}", error_text(sent.error()));
  return detail::read_reply(*sent, route.via_proxy, 300, /*note_failure=*/false);
}

namespace {

// A chat call; `scrubbed`, when given, is the user text already made safe
// piece by piece, else `user` is scrubbed whole.
Result<std::string> chat_call(std::string_view system, std::string_view user, const scrub::Scrubbed* scrubbed_user,
                              std::string_view purpose, std::optional<json> response_format) {
  std::string model = model_for(purpose);
  auto fallback = credential_fallback();
  int seconds = timeout_for(purpose);
  std::string scrubbed = scrubbed_user ? scrubbed_user->text() : scrub::scrub_outgoing(user);
  auto effort = reasoning_effort_for(purpose);

  http::Client client(http::ClientOptions{.timeout = std::chrono::seconds(seconds)});
  ChatRequest request;
  request.model = model;
  request.messages = {{"system", std::string(system)}, {"user", std::move(scrubbed)}};
  request.prompt_cache_key = std::string(purpose);
  request.temperature = temperature_for(model);
  request.response_format = response_format;
  request.reasoning_effort = effort;

  auto reply = TRY(post_chat(request, purpose, client, fallback));
  log_and_count(reply, model, purpose);
  if (reply.choices.empty()) return fail("OpenAI returned no choices");
  std::string content = text::trim(reply.choices.front().message.content.value_or(""));
  if (!response_format) return plain_dashes(content);
  return content;
}

}  // namespace

Result<std::string> chat_text(std::string_view system, std::string_view user, std::string_view purpose,
                              std::optional<json> response_format) {
  return chat_call(system, user, nullptr, purpose, std::move(response_format));
}

Result<std::string> generate_json(std::string_view system, std::string_view user, std::string_view purpose) {
  return chat_text(system, user, purpose, json{{"type", "json_object"}});
}

Result<std::string> generate_json(std::string_view system, const scrub::Scrubbed& user, std::string_view purpose) {
  return chat_call(system, "", &user, purpose, json{{"type", "json_object"}});
}

Result<std::string> require_reasoning_backend(std::string_view system, std::string_view user,
                                              std::optional<std::string_view> format, std::string_view purpose) {
  bool exists = backend::session_token().has_value() || api_key().has_value();
  if (!exists) {
    usage::note_reasoning_failure("no reasoning backend: no OpenAI key is configured");
    return fail("not signed in, so {} cannot run -- sign in under Settings", purpose);
  }
  if (format && *format == "json") return generate_json(system, user, purpose);
  return chat_text(system, user, purpose);
}

}  // namespace openai
