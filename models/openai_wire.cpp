// The JSON of chat-completion requests and the records read from replies.
#include <fmt/format.h>

#include "core/json.h"
#include "models/openai.h"

namespace openai {
namespace {

std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "number";
  }
}

Unexpected type_error(const json& v, std::string_view expected) {
  return fail("invalid type: {}, expected {}", type_name(v), expected);
}

// Looks a member up; a missing required one names itself.
Result<const json*> required(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `{}`", key);
  return &*it;
}

const json* optional_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Result<std::string> as_text(const json& v) {
  if (!v.is_string()) return type_error(v, "a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> as_optional_text(const json* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return type_error(*v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<int64_t> as_count(const json& v) {
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>() & 0x7fffffffffffffffULL);
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return v.get<int64_t>();
  return type_error(v, "a whole number");
}

Result<ToolCall> read_tool_call(const json& v) {
  if (!v.is_object()) return type_error(v, "struct ToolCall");
  ToolCall call;
  call.id = TRY(as_text(*TRY(required(v, "id"))));
  const json& f = *TRY(required(v, "function"));
  if (!f.is_object()) return type_error(f, "struct ToolFunction");
  call.function.name = TRY(as_text(*TRY(required(f, "name"))));
  call.function.arguments = TRY(as_text(*TRY(required(f, "arguments"))));
  return call;
}

Result<ChatUsage> read_usage(const json& v) {
  if (!v.is_object()) return type_error(v, "struct ChatUsage");
  ChatUsage u;
  u.prompt_tokens = TRY(as_count(*TRY(required(v, "prompt_tokens"))));
  u.completion_tokens = TRY(as_count(*TRY(required(v, "completion_tokens"))));
  if (const json* d = optional_member(v, "prompt_tokens_details"); d && !d->is_null()) {
    if (!d->is_object()) return type_error(*d, "struct PromptTokensDetails");
    PromptTokensDetails p;
    if (const json* c = optional_member(*d, "cached_tokens")) p.cached_tokens = TRY(as_count(*c));
    u.prompt_tokens_details = p;
  }
  if (const json* d = optional_member(v, "completion_tokens_details"); d && !d->is_null()) {
    if (!d->is_object()) return type_error(*d, "struct CompletionTokensDetails");
    CompletionTokensDetails c;
    if (const json* r = optional_member(*d, "reasoning_tokens")) c.reasoning_tokens = TRY(as_count(*r));
    u.completion_tokens_details = c;
  }
  return u;
}

}  // namespace

std::optional<float> temperature_for(std::string_view model) {
  if (model.size() >= 5 && (model.starts_with("gpt-5") || model.starts_with("gpt-6"))) return std::nullopt;
  return 0.0f;
}

std::string write_body(const ChatRequest& r) {
  ordered_json o;
  o["model"] = r.model;
  ordered_json messages = ordered_json::array();
  for (const auto& m : r.messages) {
    ordered_json msg;
    msg["role"] = m.role;
    msg["content"] = m.content;
    messages.push_back(std::move(msg));
  }
  o["messages"] = std::move(messages);
  o["prompt_cache_key"] = r.prompt_cache_key;
  if (r.temperature) o["temperature"] = static_cast<double>(*r.temperature);
  if (r.response_format) o["response_format"] = ordered_json(*r.response_format);
  if (r.reasoning_effort) o["reasoning_effort"] = *r.reasoning_effort;
  return jsonx::dump(o);
}

std::string write_body(const ToolsRequest& r) {
  ordered_json o;
  o["model"] = r.model;
  ordered_json messages = ordered_json::array();
  for (const auto& m : r.messages) messages.push_back(ordered_json(m));
  o["messages"] = std::move(messages);
  ordered_json tools = ordered_json::array();
  for (const auto& t : r.tools) tools.push_back(ordered_json(t));
  o["tools"] = std::move(tools);
  o["prompt_cache_key"] = r.prompt_cache_key;
  if (r.temperature) o["temperature"] = static_cast<double>(*r.temperature);
  if (r.reasoning_effort) o["reasoning_effort"] = *r.reasoning_effort;
  return jsonx::dump(o);
}

Result<json> chat_body(const ToolsRequest& r) {
  json o;
  o["model"] = r.model;
  o["messages"] = r.messages;
  o["tools"] = r.tools;
  o["prompt_cache_key"] = r.prompt_cache_key;
  if (r.temperature) o["temperature"] = static_cast<double>(*r.temperature);
  if (r.reasoning_effort) o["reasoning_effort"] = *r.reasoning_effort;
  return o;
}

json tool_call_value(std::string_view id, std::string_view name, std::string_view arguments) {
  json call;
  call["function"] = {{"arguments", std::string(arguments)}, {"name", std::string(name)}};
  call["id"] = std::string(id);
  call["type"] = "function";
  return call;
}

Result<ChatResponse> read_chat_response_value(const json& v) {
  if (!v.is_object()) return type_error(v, "struct ChatResponse");
  ChatResponse out;
  const json& choices = *TRY(required(v, "choices"));
  if (!choices.is_array()) return type_error(choices, "a sequence");
  for (const auto& c : choices) {
    if (!c.is_object()) return type_error(c, "struct ChatChoice");
    const json& m = *TRY(required(c, "message"));
    if (!m.is_object()) return type_error(m, "struct ChatChoiceMessage");
    ChatChoice choice;
    choice.message.content = TRY(as_optional_text(optional_member(m, "content")));
    if (const json* calls = optional_member(m, "tool_calls"); calls && !calls->is_null()) {
      if (!calls->is_array()) return type_error(*calls, "a sequence");
      std::vector<ToolCall> list;
      for (const auto& tc : *calls) list.push_back(TRY(read_tool_call(tc)));
      choice.message.tool_calls = std::move(list);
    }
    out.choices.push_back(std::move(choice));
  }
  out.model = TRY(as_optional_text(optional_member(v, "model")));
  if (const json* u = optional_member(v, "usage"); u && !u->is_null()) out.usage = TRY(read_usage(*u));
  return out;
}

Result<ChatResponse> read_chat_response(std::string_view body) {
  auto parsed = jsonx::parse_strict(body);
  if (!parsed) {
    // The strict reader names a repeated key; say it the way the record
    // reader does.
    const std::string& e = parsed.error();
    static constexpr std::string_view kRepeat = "repeats the key \"";
    if (auto p = e.find(kRepeat); p != std::string::npos) {
      auto start = p + kRepeat.size();
      auto end = e.find('"', start);
      return fail("duplicate field `{}`", e.substr(start, end - start));
    }
    return Unexpected(e);
  }
  return read_chat_response_value(*parsed);
}

std::vector<std::pair<std::string, std::string>> conversation_lines(const std::vector<json>& messages) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    std::string role = "message";
    std::string text;
    if (m.is_object()) {
      if (auto r = m.find("role"); r != m.end() && r->is_string()) role = r->get<std::string>();
      auto c = m.find("content");
      if (c != m.end() && c->is_string()) {
        text = c->get<std::string>();
      } else if (c != m.end() && !c->is_null()) {
        text = jsonx::dump(*c);
      } else if (auto t = m.find("tool_calls"); t != m.end()) {
        text = jsonx::dump(*t);
      }
    }
    out.emplace_back(std::move(role), std::move(text));
  }
  return out;
}

}  // namespace openai
