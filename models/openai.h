#pragma once
// Requests to the language-model interface: the model, time-out and
// reasoning effort of each purpose, the chat-completions wire format,
// blocking and streamed chat calls, the answer loop with tools, cloud
// embeddings with the query cache, transcription, and dash cleaning.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/scrub.h"
#include "platform/http.h"

namespace openai {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// ---- Model choice per purpose ----

// True when NIMBO_ECONOMY was exactly "1" at the first reading.
bool economy();
// Test seam: the next economy() reads the environment again.
void reset_economy_for_tests();
std::string model_for(std::string_view purpose);
int timeout_for(std::string_view purpose);
std::optional<std::string> reasoning_effort_for(std::string_view purpose);
// The start-up line describing the routing mode (without "[reasoning] ").
std::string routing_summary();

struct ModelPrice {
  std::string_view model;
  double input;   // US dollars per million tokens
  double output;
};
extern const std::array<ModelPrice, 15> MODEL_PRICES;

// ---- Chat-completions wire format ----

struct ChatMessage {
  std::string role;
  std::string content;
};

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::string prompt_cache_key;
  std::optional<float> temperature;
  std::optional<json> response_format;
  std::optional<std::string> reasoning_effort;
};

struct ToolsRequest {
  std::string model;
  std::vector<json> messages;
  std::vector<json> tools;
  std::string prompt_cache_key;
  std::optional<float> temperature;
  std::optional<std::string> reasoning_effort;
};

// 0.0 unless the model name begins with "gpt-5" or "gpt-6".
std::optional<float> temperature_for(std::string_view model);

// Compact JSON with the members in record order, absent ones left out.
std::string write_body(const ChatRequest& request);
std::string write_body(const ToolsRequest& request);
// The streamed form's base: the same members as a generic (key-ordered) value.
Result<json> chat_body(const ToolsRequest& request);
// {"function":{"arguments":..,"name":..},"id":..,"type":"function"}
json tool_call_value(std::string_view id, std::string_view name, std::string_view arguments);

struct PromptTokensDetails {
  int64_t cached_tokens = 0;
};
struct CompletionTokensDetails {
  int64_t reasoning_tokens = 0;
};
struct ChatUsage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<CompletionTokensDetails> completion_tokens_details;
};
struct ToolFunction {
  std::string name;
  std::string arguments;
};
struct ToolCall {
  std::string id;
  ToolFunction function;
};
struct ChatChoiceMessage {
  std::optional<std::string> content;
  std::optional<std::vector<ToolCall>> tool_calls;
};
struct ChatChoice {
  ChatChoiceMessage message;
};
struct ChatResponse {
  std::vector<ChatChoice> choices;
  std::optional<std::string> model;
  std::optional<ChatUsage> usage;
};

// Both readers accept the same documents; errors name the member:
// "missing field `choices`", "duplicate field `id`", or a type error.
Result<ChatResponse> read_chat_response(std::string_view body);
Result<ChatResponse> read_chat_response_value(const json& value);

// One (role, text) pair per message, for the outgoing-data log.
std::vector<std::pair<std::string, std::string>> conversation_lines(const std::vector<json>& messages);

// ---- Plain dashes ----

// En and em dashes rewritten as a hyphen in number ranges, else ", " or a
// single space after punctuation.
std::string plain_dashes(std::string_view text);

// A gateway error sentence as the user reads it: the HTTP status and body
// of "OpenAI returned HTTP {}: {}" (and of the embeddings' "embeddings
// returned HTTP {}: {}") and the transport failures become a
// sentence saying what to do, and so does the refusal of a call made with
// neither a sign-in nor a key; any other sentence comes back unchanged.
std::string plain(std::string_view error);
// What the user reads when neither a sign-in nor an own key lets Nimbo
// think: where to do either.
extern const std::string_view kSignInFirst;

// ---- Chat calls ----

// The purpose header value: "ask" travels as "ask_step".
std::string purpose_header(std::string_view purpose);

Result<std::string> chat_text(std::string_view system, std::string_view user, std::string_view purpose,
                              std::optional<json> response_format = std::nullopt);
Result<std::string> generate_json(std::string_view system, std::string_view user, std::string_view purpose);
// The same with a user text whose pieces were scrubbed each on its own.
Result<std::string> generate_json(std::string_view system, const scrub::Scrubbed& user, std::string_view purpose);
// format: "json" or none.
Result<std::string> require_reasoning_backend(std::string_view system, std::string_view user,
                                              std::optional<std::string_view> format, std::string_view purpose);
Result<ChatResponse> post_chat(const ChatRequest& request, std::string_view purpose, http::Client& client,
                               const Result<std::string>& fallback);
Result<ChatResponse> post_picture_chat(const json& request, std::string_view purpose, std::string_view system,
                                       std::string_view user, http::Client& client,
                                       const Result<std::string>& fallback);

// The "[reasoning]" and "[cache]" lines and the usage records of one reply.
void log_and_count(const ChatResponse& reply, std::string_view requested_model, std::string_view purpose);

// ---- Streamed requests and the stop list ----

using TextSink = std::function<void(const std::string&)>;

Result<ChatResponse> stream_chat(const TextSink* sink, std::string_view purpose, http::Client& client,
                                 const Result<std::string>& fallback, ToolsRequest& request,
                                 const std::optional<std::string>& chat_id);

// The effort that replaces "none" in later standard steps; the inner
// optional is empty when "no effort at all" was remembered.
void remember_effort(std::optional<std::string> effort);
std::optional<std::optional<std::string>> effort_fallback();

void request_stop(std::string_view chat_id);
void clear_stop(std::string_view chat_id);
bool is_stopped(std::string_view chat_id);

// ---- Answers with tools ----

struct ToolSteps {
  bool deep = false;
  int steps = 4;
  static ToolSteps standard() { return {false, 4}; }
  static ToolSteps deep_with(int n) { return {true, n}; }
};

// Runs one tool: (name, arguments) -> result text (errors as text too).
using ToolRunner = std::function<std::string(const std::string& name, const json& arguments)>;

Result<std::string> answer_with_tools(std::string_view system, std::string_view user, std::vector<json> tools,
                                      std::string_view purpose, const ToolRunner& runner, ToolSteps policy);
// The same with a user text whose pieces were scrubbed each on its own.
Result<std::string> answer_with_tools(std::string_view system, const scrub::Scrubbed& user, std::vector<json> tools,
                                      std::string_view purpose, const ToolRunner& runner, ToolSteps policy);

// The answer context of the calling thread.
std::optional<std::string> current_chat();
std::optional<TextSink> text_sink();
void set_act_refused(bool refused);
bool act_refused();

std::optional<std::string> replace_current_chat(std::string chat_id);
void restore_current_chat(std::optional<std::string> previous);
void set_text_sink(TextSink sink);
void clear_text_sink();
void add_extra_tools(std::vector<json> tools);
// Takes (and empties) the thread's extra tools.
std::vector<json> take_extra_tools();

// Runs an Ask body with the chat id and sink set for this thread, then
// clears the sink and restores the previous chat id. The body gets the
// current time in milliseconds since the epoch.
template <class AskBody>
auto with_answer_context(std::string chat_id, TextSink sink, AskBody&& ask);

// ---- Embeddings ----

using Vector = std::vector<float>;

inline constexpr std::string_view kEmbeddingModel = "text-embedding-3-small";

Result<std::vector<Vector>> embed_batch(const std::vector<std::string>& texts);
Result<Vector> embed_query(std::string_view text);
void prefetch_query(std::string_view text);
Result<std::vector<Vector>> embed_request(const Result<std::string>& fallback, const std::string& body,
                                          const std::vector<std::string>& texts);
// Tests: entries now held by the query cache, and emptying it.
size_t query_cache_size_for_tests();
void reset_query_cache_for_tests();

// ---- Transcription ----

struct TranscribeInput {
  Result<std::string> fallback = std::unexpected(std::string());
  std::string model;
  std::string audio;  // a whole WAV file
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  double seconds = 0;
};
Result<std::string> transcribe_request(const TranscribeInput& input);
// Seconds with exactly one decimal, rounded to the nearest tenth.
std::string audio_seconds_text(double seconds);

}  // namespace openai

#include "models/openai_context.inl"
