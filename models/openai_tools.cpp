// The answer loop with tools, and the per-thread answer context it reads.
#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/openai.h"

namespace openai {
namespace {

struct AnswerContext {
  std::optional<std::string> current_chat;
  std::optional<TextSink> text_sink;
  std::vector<json> extra_tools;
  bool act_refused = false;
};

AnswerContext& context() {
  thread_local AnswerContext ctx;
  return ctx;
}

std::string tool_name(const json& description) {
  if (!description.is_object()) return "";
  auto f = description.find("function");
  if (f == description.end() || !f->is_object()) return "";
  auto n = f->find("name");
  return n != f->end() && n->is_string() ? n->get<std::string>() : "";
}

// Arguments a model sent: exactly one JSON value within 256 KB; anything
// else (a repeated key, 1e400, broken UTF-8, trailing text) reads as no
// arguments, so each tool answers as for missing ones.
constexpr size_t kMaxArgumentBytes = 256 * 1024;
json read_arguments(const std::string& text) {
  if (text.size() > kMaxArgumentBytes) return json::object();
  auto parsed = jsonx::parse_strict(text);
  return parsed ? std::move(*parsed) : json::object();
}

bool chat_stopped() {
  const auto& chat = context().current_chat;
  return chat && is_stopped(*chat);
}

}  // namespace

std::optional<std::string> current_chat() { return context().current_chat; }
std::optional<TextSink> text_sink() { return context().text_sink; }
void set_act_refused(bool refused) { context().act_refused = refused; }
bool act_refused() { return context().act_refused; }

std::optional<std::string> replace_current_chat(std::string chat_id) {
  auto previous = std::move(context().current_chat);
  context().current_chat = std::move(chat_id);
  return previous;
}

void restore_current_chat(std::optional<std::string> previous) { context().current_chat = std::move(previous); }
void set_text_sink(TextSink sink) { context().text_sink = std::move(sink); }
void clear_text_sink() { context().text_sink.reset(); }

void add_extra_tools(std::vector<json> tools) {
  auto& extra = context().extra_tools;
  for (auto& t : tools) extra.push_back(std::move(t));
}

std::vector<json> take_extra_tools() {
  std::vector<json> out;
  out.swap(context().extra_tools);
  return out;
}

namespace {

// The answer loop; `user` is already made safe for the model.
Result<std::string> answer_scrubbed(std::string_view system, std::string user, std::vector<json> tools,
                                    std::string_view purpose, const ToolRunner& runner, ToolSteps policy) {
  auto fallback = credential_fallback();
  std::string model = model_for(purpose);
  http::Client client(http::ClientOptions{.timeout = std::chrono::seconds(180)});

  std::vector<json> messages;
  messages.push_back(json{{"role", "system"}, {"content", std::string(system)}});
  messages.push_back(json{{"role", "user"}, {"content", std::move(user)}});
  take_extra_tools();
  set_act_refused(false);

  int limit = policy.steps;
  int extra_steps = 0;
  for (int r = 0; r <= limit; ++r) {
    if (chat_stopped()) return fail("stopped");

    bool offer = r < limit;
    ToolsRequest request;
    request.model = model;
    request.messages = messages;
    if (offer) request.tools = tools;
    request.prompt_cache_key = std::string(purpose);
    request.temperature = temperature_for(model);
    if (policy.deep) {
      request.reasoning_effort = "medium";
    } else if (offer && !tools.empty()) {
      auto remembered = effort_fallback();
      request.reasoning_effort = remembered ? *remembered : std::optional<std::string>("none");
    }

    auto sink = text_sink();
    auto chat = current_chat();
    auto reply = TRY(stream_chat(sink ? &*sink : nullptr, purpose, client, fallback, request, chat));
    log_and_count(reply, model, purpose);
    if (reply.choices.empty()) return fail("OpenAI returned no choices");
    const ChatChoiceMessage& message = reply.choices.front().message;
    if (!message.tool_calls || message.tool_calls->empty())
      return plain_dashes(text::trim(message.content.value_or("")));

    json calls = json::array();
    for (const auto& call : *message.tool_calls)
      calls.push_back(tool_call_value(call.id, call.function.name, call.function.arguments));
    messages.push_back(json{{"role", "assistant"},
                            {"content", message.content ? json(*message.content) : json(nullptr)},
                            {"tool_calls", std::move(calls)}});

    bool only_more_tools = true;
    for (const auto& call : *message.tool_calls) {
      json arguments = read_arguments(call.function.arguments);
      std::string result = runner(call.function.name, arguments);
      if (chat_stopped()) return fail("stopped");
      if (act_refused()) return fail("abandoned: this answer needs to act, and this run may not");
      vlog::info("ask", "tool {}({}) -> {} chars", call.function.name, vlog::content(jsonx::dump(arguments)),
                 result.size());
      messages.push_back(
          json{{"role", "tool"}, {"tool_call_id", call.id}, {"content", scrub::scrub_outgoing(result)}});
      if (call.function.name != "more_tools") only_more_tools = false;
    }

    for (auto& description : take_extra_tools()) {
      std::string name = tool_name(description);
      bool known = false;
      for (const auto& t : tools)
        if (tool_name(t) == name) known = true;
      if (!known) tools.push_back(std::move(description));
    }
    if (only_more_tools && extra_steps < 3) {
      ++extra_steps;
      ++limit;
    }
  }
  return fail("the model kept asking for more and never answered");
}

}  // namespace

Result<std::string> answer_with_tools(std::string_view system, std::string_view user, std::vector<json> tools,
                                      std::string_view purpose, const ToolRunner& runner, ToolSteps policy) {
  return answer_scrubbed(system, scrub::scrub_outgoing(user), std::move(tools), purpose, runner, policy);
}

Result<std::string> answer_with_tools(std::string_view system, const scrub::Scrubbed& user, std::vector<json> tools,
                                      std::string_view purpose, const ToolRunner& runner, ToolSteps policy) {
  return answer_scrubbed(system, user.text(), std::move(tools), purpose, runner, policy);
}

}  // namespace openai
