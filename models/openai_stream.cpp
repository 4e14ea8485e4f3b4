// One step of an answer with tools: streamed when a text sink is set, with
// the plain request as fallback; the effort fallback; the stop list.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/egress.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8_tail.h"
#include "models/openai.h"
#include "models/openai_internal.h"
#include "models/usage.h"
#include "platform/http.h"

namespace openai {
namespace {

std::mutex g_effort_mutex;
std::optional<std::optional<std::string>> g_effort;

std::mutex g_stop_mutex;
std::vector<std::string> g_stopped;

struct PartialCall {
  std::string id;
  std::string name;
  std::string arguments;
};

// The longest line of a streamed reply, and the most a whole stream may
// carry: a stream past either is given up, as it will never end well.
constexpr size_t kMaxLine = size_t{1} << 20;
constexpr size_t kMaxStream = http::kMaxBody;

// Why a stream that broke off after some of its text was shown fails: the
// plain request would only write the answer again under what was shown.
constexpr std::string_view kCutShort = "the answer was cut short before its end";

// Turns the server-sent events of one streamed reply into a reply.
class Assembly {
 public:
  explicit Assembly(const TextSink* sink) : sink_(sink) {}

  // False once a line has grown past kMaxLine without ending: no event is
  // that long, and the rest of such a stream is not read.
  bool feed(std::string_view piece) {
    pending_.append(piece);
    size_t keep = text::incomplete_utf8_tail(pending_);
    std::string_view ready(pending_.data(), pending_.size() - keep);
    // Only what is new is looked through for the line's end.
    size_t from = lines_.size();
    lines_ += text::sanitize_utf8(ready);
    pending_.erase(0, pending_.size() - keep);
    size_t nl;
    while ((nl = lines_.find('\n', from)) != std::string::npos) {
      std::string line = text::trim(std::string_view(lines_).substr(0, nl));
      lines_.erase(0, nl + 1);
      from = 0;
      event(line);
    }
    return lines_.size() <= kMaxLine;
  }

  // Whether text of the answer has been shown through the sink.
  bool shown_text() const { return !answer_.empty(); }

  Result<ChatResponse> finish() {
    // Text that came without the stream's end is half an answer: it is not
    // given as the reply.
    if (!finished_ && !answer_.empty()) return fail(std::string(kCutShort));
    if (!finished_) return fail("the stream ended before an answer");
    json message;
    if (answer_.empty() && !calls_.empty())
      message["content"] = nullptr;
    else
      message["content"] = answer_;
    if (!calls_.empty()) {
      json list = json::array();
      for (const auto& [index, call] : calls_) list.push_back(tool_call_value(call.id, call.name, call.arguments));
      message["tool_calls"] = std::move(list);
    }
    json reply;
    reply["choices"] = json::array({json{{"message", std::move(message)}}});
    reply["model"] = model_ ? json(*model_) : json(nullptr);
    reply["usage"] = usage_ ? *usage_ : json(nullptr);
    return read_chat_response_value(reply);
  }

 private:
  void event(std::string_view line) {
    if (!line.starts_with("data:")) return;
    std::string data = text::trim(line.substr(5));
    if (data == "[DONE]") {
      finished_ = true;
      return;
    }
    // Copying "usage" below recurses once per level: a line nested too deep
    // is skipped like any other line that does not parse.
    auto parsed = jsonx::parse_one(data);
    if (!parsed) return;
    const json& ev = *parsed;
    if (!ev.is_object()) return;
    if (auto m = ev.find("model"); m != ev.end() && m->is_string()) model_ = m->get<std::string>();
    if (auto u = ev.find("usage"); u != ev.end() && u->is_object()) usage_ = *u;
    auto choices = ev.find("choices");
    if (choices == ev.end() || !choices->is_array() || choices->empty()) return;
    const json& choice = (*choices)[0];
    if (!choice.is_object()) return;
    if (auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
      if (auto c = delta->find("content"); c != delta->end() && c->is_string()) {
        answer_ += c->get<std::string>();
        if (sink_ && *sink_) (*sink_)(plain_dashes(answer_));
      }
      if (auto tcs = delta->find("tool_calls"); tcs != delta->end() && tcs->is_array()) {
        for (const auto& tc : *tcs) {
          if (!tc.is_object()) continue;
          int64_t index = 0;
          if (auto i = tc.find("index"); i != tc.end()) {
            if (i->is_number_unsigned()) index = static_cast<int64_t>(std::min<uint64_t>(i->get<uint64_t>(), INT64_MAX));
            else if (i->is_number_integer() && i->get<int64_t>() >= 0) index = i->get<int64_t>();
          }
          PartialCall& call = calls_[index];
          if (auto id = tc.find("id"); id != tc.end() && id->is_string()) call.id = id->get<std::string>();
          if (auto f = tc.find("function"); f != tc.end() && f->is_object()) {
            if (auto n = f->find("name"); n != f->end() && n->is_string()) call.name += n->get<std::string>();
            if (auto a = f->find("arguments"); a != f->end() && a->is_string())
              call.arguments += a->get<std::string>();
          }
        }
      }
    }
    if (auto fr = choice.find("finish_reason"); fr != choice.end() && fr->is_string()) finished_ = true;
  }

  const TextSink* sink_;
  std::string pending_;
  std::string lines_;
  std::string answer_;
  std::optional<std::string> model_;
  std::optional<json> usage_;
  std::map<int64_t, PartialCall> calls_;
  bool finished_ = false;
};

constexpr std::string_view kStopped = "stopped";

// The streamed attempt. Its error is "stopped" or why streaming failed.
Result<ChatResponse> streamed_attempt(const TextSink* sink, std::string_view purpose, http::Client& client,
                                      const Result<std::string>& fallback, const ToolsRequest& request,
                                      const std::optional<std::string>& chat_id) {
  auto route =
      TRY(backend::route(backend::RouteKind::ChatStream, detail::provider_url("/v1/chat/completions"), fallback));
  json body = TRY(chat_body(request));
  body["stream"] = true;
  body["stream_options"] = json{{"include_usage", true}};

  http::Request req = detail::json_post(route, purpose_header(purpose), jsonx::dump(body), purpose,
                                        egress::body_text(json(request.messages)));
  Assembly assembly(sink);
  int bad_status = 0;
  bool stopped = false;
  size_t received = 0;
  std::optional<std::string> overlong;
  auto stop_now = [&] {
    if (chat_id && is_stopped(*chat_id)) stopped = true;
    return stopped;
  };
  req.on_head = [&](int status, const http::Headers&) {
    if (status >= 200 && status <= 299) return true;
    bad_status = status;
    return false;
  };
  req.on_data = [&](std::string_view piece) {
    if (stop_now()) return false;
    received += piece.size();
    if (received > kMaxStream) overlong = fmt::format("the answer stream went past {} MB", kMaxStream >> 20);
    else if (!assembly.feed(piece)) overlong = fmt::format("a line of the answer stream went past {} MB", kMaxLine >> 20);
    return !overlong;
  };
  req.should_stop = stop_now;
  auto sent = client.send(std::move(req));
  if (stopped) return fail(std::string(kStopped));
  if (overlong) return fail("{}", *overlong);
  if (bad_status) return fail("HTTP {}", http::status_text(bad_status));
  if (!sent && assembly.shown_text()) return fail("{} ({})", kCutShort, error_text(sent.error()));
  if (!sent) return fail("{}", error_text(sent.error()));
  return assembly.finish();
}

Unexpected bad_request(const std::string& body) {
  std::string error = fmt::format("OpenAI returned HTTP 400 Bad Request: {}", body);
  usage::note_reasoning_failure(error);
  return fail(std::move(error));
}

std::string setting_name(const std::optional<std::string>& effort) {
  return effort ? fmt::format("\"{}\"", *effort) : std::string("no setting");
}

Result<ChatResponse> plain_request(std::string_view purpose, http::Client& client,
                                   const Result<std::string>& fallback, ToolsRequest& request) {
  auto route = TRY(backend::route(backend::RouteKind::Chat, detail::provider_url("/v1/chat/completions"), fallback));
  const std::string shown = egress::body_text(json(request.messages));
  auto send = [&] {
    return client.send(detail::json_post(route, purpose_header(purpose), write_body(request), purpose, shown));
  };

  auto sent = send();
  if (!sent) return detail::unreached(sent.error());
  if (sent->status != 400 || !request.reasoning_effort) return detail::read_reply(*sent, route.via_proxy, 0, /*note_failure=*/true);

  std::string body = detail::body_text(sent->body);
  if (body.find("reasoning_effort") == std::string::npos) return bad_request(body);

  // The model refused the effort together with tools: try the others once.
  const std::optional<std::string> refused = request.reasoning_effort;
  const std::optional<std::string> candidates[] = {std::string("none"), std::string("low"), std::nullopt};
  for (const auto& candidate : candidates) {
    if (candidate == refused) continue;
    request.reasoning_effort = candidate;
    sent = send();
    if (!sent) return detail::unreached(sent.error());
    if (sent->status == 400) {
      std::string again = detail::body_text(sent->body);
      if (again.find("reasoning") == std::string::npos) return bad_request(again);
      body = std::move(again);
      continue;
    }
    vlog::info("ask", "the model refused thinking setting {} with tools; {} works, kept", setting_name(refused),
               setting_name(candidate));
    remember_effort(candidate);
    return detail::read_reply(*sent, route.via_proxy, 0, /*note_failure=*/true);
  }
  return bad_request(body);
}

}  // namespace

Result<ChatResponse> stream_chat(const TextSink* sink, std::string_view purpose, http::Client& client,
                                 const Result<std::string>& fallback, ToolsRequest& request,
                                 const std::optional<std::string>& chat_id) {
  if (sink && *sink) {
    auto streamed = streamed_attempt(sink, purpose, client, fallback, request, chat_id);
    if (streamed) return streamed;
    if (streamed.error() == kStopped) return streamed;
    if (streamed.error().starts_with(kCutShort)) {
      vlog::info("ask", "streaming broke off ({}); the part shown is not the answer", streamed.error());
      return streamed;
    }
    vlog::info("ask", "streaming did not work ({}); asking again without it", streamed.error());
  }
  return plain_request(purpose, client, fallback, request);
}

void remember_effort(std::optional<std::string> effort) {
  std::lock_guard lock(g_effort_mutex);
  g_effort = std::move(effort);
}

std::optional<std::optional<std::string>> effort_fallback() {
  std::lock_guard lock(g_effort_mutex);
  return g_effort;
}

void request_stop(std::string_view chat_id) {
  std::lock_guard lock(g_stop_mutex);
  if (std::find(g_stopped.begin(), g_stopped.end(), chat_id) == g_stopped.end()) g_stopped.emplace_back(chat_id);
}

void clear_stop(std::string_view chat_id) {
  std::lock_guard lock(g_stop_mutex);
  std::erase(g_stopped, chat_id);
}

bool is_stopped(std::string_view chat_id) {
  std::lock_guard lock(g_stop_mutex);
  return std::find(g_stopped.begin(), g_stopped.end(), chat_id) != g_stopped.end();
}

}  // namespace openai
