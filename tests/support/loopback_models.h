#pragma once
// Points the model and back-end addresses at a loopback server, with the
// proxy address cleared, and puts them back; replies such a server gives.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/backend.h"
#include "models/endpoints.h"
#include "support/loopback_server.h"

namespace testsupport {

inline void point_models_at(const LoopbackServer& server) {
  unsetenv("NIMBO_PROXY_URL");
  backend::reset_for_tests();
  endpoints::Table t;
  t.openai = server.base_url();
  t.backend = server.base_url() + "/relay";
  endpoints::set(t);
}

// A chat-completions reply carrying `content`.
inline std::string chat_reply(const std::string& content) {
  return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" + nlohmann::json(content).dump() +
         "}}]}";
}

// An embeddings reply of one vector of `width` dimensions pointing along the
// first axis: for tests where any vector serves.
inline Reply one_unit_vector(size_t width) {
  nlohmann::json vector = nlohmann::json::array();
  for (size_t i = 0; i < width; ++i) vector.push_back(i == 0 ? 1.0 : 0.0);
  return Reply::json(200, nlohmann::json{{"data", {{{"object", "embedding"}, {"index", 0}, {"embedding", vector}}}},
                                         {"usage", {{"prompt_tokens", 1}}}}
                              .dump());
}

// The body of an embeddings reply for the request's inputs: each text a unit
// vector of `width` dimensions along an axis of its own (the text's hash).
inline std::string unit_vector_per_input(const RecordedRequest& req, size_t width) {
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  nlohmann::json data = nlohmann::json::array();
  if (body.is_object() && body["input"].is_array())
    for (size_t i = 0; i < body["input"].size(); ++i) {
      std::vector<float> v(width, 0.0f);
      v[std::hash<std::string>{}(body["input"][i].dump()) % v.size()] = 1.0f;
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", v}});
    }
  return nlohmann::json{{"data", data}, {"usage", {{"prompt_tokens", 10}}}}.dump();
}

inline void restore_models() {
  backend::reset_for_tests();
  endpoints::set({});
}

}  // namespace testsupport
