// One chat request that shows the model a picture beside a text.
#include "models/look_picture.h"

#include <chrono>

#include "core/text.h"
#include "core/base64.h"
#include "models/backend.h"
#include "models/openai.h"

namespace openai {
Result<std::string> chat_with_picture(std::string_view system, std::string_view user, std::string_view jpeg,
                                 std::string_view purpose, bool json_reply) {
  const std::string model = model_for(purpose);
  json request;
  request["model"] = model;
  request["messages"] = json::array(
      {{{"role", "system"}, {"content", system}},
       {{"role", "user"},
        {"content", json::array({{{"type", "text"}, {"text", user}},
                                         {{"type", "image_url"},
                                          {"image_url", {{"url", "data:image/jpeg;base64," + base64::encode(jpeg)},
                                                         {"detail", "high"}}}}})}}});
  if (auto effort = reasoning_effort_for(purpose)) request["reasoning_effort"] = *effort;
  if (json_reply) request["response_format"] = {{"type", "json_object"}};
  http::Client client(http::ClientOptions{.timeout = std::chrono::seconds(timeout_for(purpose))});
  auto reply = TRY(post_picture_chat(request, purpose, system, user, client, credential_fallback()));
  log_and_count(reply, model, purpose);
  // A blank answer is no answer: a caller must not read it as an empty
  // reading or a review with nothing wrong.
  std::string content =
      reply.choices.empty() ? std::string() : text::trim(reply.choices.front().message.content.value_or(""));
  if (content.empty()) return fail("OpenAI returned no answer for the picture");
  return content;
}

}  // namespace openai
