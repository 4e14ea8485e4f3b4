// The agent socket's Settings message, its listen terms and history, and
// the hosted voice's speech outside the socket.
#include "voice/agent_settings.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "voice/voice_catalogue.h"
#include "assistant/speak.h"
#include "assistant/voice_messages.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/openai.h"
#include "storage/people/people.h"
#include "storage/sessions/sessions.h"
#include "storage/vocab/vocab.h"
#include "voice/voice_prompt.h"
#include "meetings/voice_out.h"

namespace agent {

using json = nlohmann::json;

namespace {

std::mutex g_hooks_mutex;
ListenHooks g_hooks;

constexpr size_t kPeopleStopAt = 24;
constexpr size_t kHistoryTurns = 20;
constexpr size_t kLongDescription = 121;

bool has_letter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (text::is_alpha(text::decode_next(s, i))) return true;
  }
  return false;
}

json listen_provider(const std::vector<std::string>& terms) {
  const char* choice = std::getenv("NIMBO_AGENT_LISTEN");
  if (choice && std::string_view(choice) == "nova")
    return {{"type", "deepgram"}, {"version", "v1"}, {"model", "nova-3"}, {"language", "multi"}, {"keyterms", terms}};
  return {{"type", "deepgram"},
          {"version", "v2"},
          {"model", "flux-general-multi"},
          {"language_hints", {"en", "hi"}},
          {"eot_threshold", 0.9},
          {"eot_timeout_ms", 5000u},
          {"keyterms", terms}};
}

}  // namespace

void set_listen_hooks(ListenHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(hooks);
}

std::vector<std::string> listen_terms(const storage::Storage& store) {
  std::vector<std::string> terms{"Nimbo", "Hey Nimbo", "Quillet", "Vellory"};
  std::set<std::string> seen{"nimbo"};
  auto add_unseen = [&](const std::string& term) {
    if (seen.insert(text::to_lower(term)).second) terms.push_back(term);
  };
  std::function<std::vector<std::string>(const storage::Storage&)> look_terms;
  {
    std::lock_guard lock(g_hooks_mutex);
    look_terms = g_hooks.look_terms;
  }
  if (look_terms)
    for (const auto& term : look_terms(store)) add_unseen(term);

  auto removed = storage::vocab_removed(store);
  std::vector<std::string> hints;
  {
    std::lock_guard lock(g_hooks_mutex);
    if (g_hooks.vocab_hints) hints = g_hooks.vocab_hints(store, 16);
  }
  for (const auto& hint : hints) add_unseen(hint);
  for (const auto& word : removed) seen.insert(text::to_lower(word));

  for (const auto& person : storage::list_people_you_know(store)) {
    std::string name = text::trim(person.display_name);
    if (name.size() == 1 || text::char_count(name) >= 41 || !has_letter(name)) continue;
    if (!seen.insert(text::to_lower(name)).second) {
      if (terms.size() >= kPeopleStopAt) break;
      continue;
    }
    terms.push_back(std::move(name));
    if (terms.size() >= kPeopleStopAt) break;
  }
  return terms;
}

bool voice_tool_allowed(const json& schema, const std::vector<std::string>& allowed) {
  std::string name;
  if (auto it = schema.find("name"); schema.is_object() && it != schema.end() && it->is_string())
    name = it->get<std::string>();
  if (name == "type_into_app" || name == "look_at_screen") return false;
  bool shared = false;
  for (const auto& spec : memory_tools::tool_specs()) {
    if (memory_tools::tool_name(spec) == name) {
      shared = true;
      break;
    }
  }
  if (!shared) return true;
  return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

json settings_message(const storage::Storage& store) {
  json think{{"provider", {{"type", "open_ai"}, {"model", openai::model_for("voice")}}}};
  if (auto endpoint = think_endpoint())
    think["endpoint"] = {{"url", endpoint->first}, {"headers", {{"authorization", "Bearer " + endpoint->second}}}};
  think["prompt"] = scrub::scrub_outgoing(voice_prompt(store));

  std::vector<std::string> allowed;
  for (const auto& tool : memory_tools::assistant_tools(store))
    if (auto name = memory_tools::tool_name(tool)) allowed.push_back(*name);
  json functions = json::array();
  for (const auto& schema : voice_tools())
    if (voice_tool_allowed(schema, allowed)) functions.push_back(schema);
  think["functions"] = std::move(functions);

  json audio{{"input", {{"encoding", "linear16"}, {"sample_rate", 16000}}},
             {"output", {{"encoding", "linear16"}, {"sample_rate", 24000}, {"container", "none"}}}};
  json speak{{"provider", {{"type", "deepgram"}, {"version", "v1"}, {"model", voice_out::aura_voice()}}}};
  return {{"type", "Settings"},
          {"audio", std::move(audio)},
          {"agent",
           {{"listen", {{"provider", listen_provider(listen_terms(store))}}},
            {"think", std::move(think)},
            {"speak", std::move(speak)}}}};
}

json settings_with_history(const json& settings, const std::vector<storage::SessionTurn>& turns) {
  json copy = settings;
  std::vector<const storage::SessionTurn*> kept;
  for (const auto& turn : turns)
    if (!text::trim(turn.text).empty()) kept.push_back(&turn);
  size_t from = kept.size() > kHistoryTurns ? kept.size() - kHistoryTurns : 0;
  json messages = json::array();
  for (size_t i = from; i < kept.size(); ++i) messages.push_back(history_message(*kept[i]));
  if (!messages.empty() && copy.contains("agent") && copy["agent"].is_object())
    copy["agent"]["context"] = {{"messages", std::move(messages)}};
  return copy;
}

void shorten_descriptions(json& value) {
  if (value.is_array()) {
    for (auto& element : value) shorten_descriptions(element);
    return;
  }
  if (!value.is_object()) return;
  if (auto it = value.find("description"); it != value.end() && it->is_string()) {
    const std::string full = it->get<std::string>();
    if (text::char_count(full) >= kLongDescription) {
      size_t end = full.find_first_of(".!?");
      std::string sentence = text::trim(end == std::string::npos ? full : full.substr(0, end + 1));
      *it = text::char_count(sentence) < kLongDescription ? sentence : text::first_chars(full, kLongDescription - 1);
    }
  }
  for (auto& [key, member] : value.items()) shorten_descriptions(member);
}

namespace {
constexpr std::string_view kNeedsSignIn = "the voice needs sign-in";
Result<backend::Route> speak_route() {
  return backend::route(backend::RouteKind::Speak, "", std::unexpected(std::string(kNeedsSignIn)));
}
}  // namespace

Result<std::string> synthesize_speech(std::string_view text, std::string_view voice_id) {
  auto route = speak_route();
  if (!route) return std::unexpected(std::string(kNeedsSignIn));
  SpeakRequest request;
  request.url = fmt::format("{}?model={}&encoding=linear16&sample_rate={}&container=none", route->url, voice_id, 24000);
  request.scheme = route->scheme;
  request.key = route->key;
  request.via_back_end = route->via_proxy;
  request.body = {{"text", std::string(text)}};
  request.text = std::string(text);
  return fetch_speech(std::move(request));
}

}  // namespace agent
