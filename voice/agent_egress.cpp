// The egress rows of the voice conversation's text frames, in the body
// forms the other rows use.
#include "voice/agent_egress.h"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/egress.h"
#include "core/json.h"
#include "core/scrub.h"

namespace agent {

namespace {

using json = nlohmann::json;

std::string text_at(const json& object, std::string_view key) {
  return jsonx::string_member(object, key).value_or("");
}

const json* object_at(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// The Settings frame: the instructions by their length, the words the
// listener is told to expect (names of people among them) and the history
// it resumes with. The model's address and key are never shown.
std::string settings_body(const json& frame) {
  std::vector<std::string> lines;
  const json* agent = object_at(frame, "agent");
  const json* think = agent ? object_at(*agent, "think") : nullptr;
  if (think) {
    if (auto prompt = jsonx::string_member(*think, "prompt")) lines.push_back(egress::message_line("system", *prompt));
    if (auto f = think->find("functions"); f != think->end() && f->is_array() && !f->empty())
      lines.push_back(fmt::format("[Nimbo's own descriptions of the tools it can use: {} of them]", f->size()));
  }
  const json* listen = agent ? object_at(*agent, "listen") : nullptr;
  const json* provider = listen ? object_at(*listen, "provider") : nullptr;
  if (provider) {
    std::vector<std::string> terms;
    if (auto k = provider->find("keyterms"); k != provider->end() && k->is_array())
      for (const auto& t : *k)
        if (t.is_string()) terms.push_back(t.get<std::string>());
    if (!terms.empty())
      lines.push_back(
          egress::message_line("words to listen for", scrub::scrub_outgoing(fmt::format("{}", fmt::join(terms, ", ")))));
  }
  const json* context = agent ? object_at(*agent, "context") : nullptr;
  if (context) {
    if (auto m = context->find("messages"); m != context->end() && m->is_array()) {
      json shown = json::array();
      for (const auto& message : *m) {
        if (!message.is_object()) continue;
        shown.push_back(
            {{"role", text_at(message, "role")}, {"content", scrub::scrub_outgoing(text_at(message, "content"))}});
      }
      if (!shown.empty()) lines.push_back(egress::body_text(shown));
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n\n"));
}

}  // namespace

std::string frame_body(std::string_view frame) {
  auto parsed = jsonx::parse_one(frame);
  if (!parsed || !parsed->is_object()) return {};
  const json& f = *parsed;
  const std::string type = text_at(f, "type");
  if (type == "KeepAlive") return {};
  if (type == "Settings") return settings_body(f);
  if (type == "InjectUserMessage") return egress::message_line("user", scrub::scrub_outgoing(text_at(f, "content")));
  if (type == "InjectAgentMessage")
    return egress::message_line("assistant", scrub::scrub_outgoing(text_at(f, "message")));
  if (type == "UpdatePrompt")
    return egress::message_line("added instructions", scrub::scrub_outgoing(text_at(f, "prompt")));
  if (type == "FunctionCallResponse")
    return egress::message_line(
        "tool", fmt::format("{}: {}", text_at(f, "name"), scrub::scrub_outgoing(text_at(f, "content"))));
  // Any other frame, whole but for its type, scrubbed.
  json rest = f;
  rest.erase("type");
  return egress::message_line(type.empty() ? "message" : type, scrub::scrub_outgoing(jsonx::dump(rest)));
}

void record_frame(std::string_view frame) {
  std::string body = frame_body(frame);
  if (body.empty()) return;
  // The same road as the conversation's audio row.
  egress::record_text("voice_frame", true, "deepgram", body);
}

}  // namespace agent
