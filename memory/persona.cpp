// The persona and voice values, behind one lock.
#include "memory/persona.h"

#include <cstdlib>
#include <mutex>

#include "core/text.h"

namespace persona {

namespace {

struct State {
  std::mutex mutex;
  std::optional<std::string> voice, local_voice, persona;
};

State& state() {
  static State s;
  return s;
}

std::optional<std::string> cleaned(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

void put(std::optional<std::string> State::*field, const std::optional<std::string>& v) {
  auto c = cleaned(v);
  std::lock_guard lock(state().mutex);
  state().*field = std::move(c);
}

std::optional<std::string> get(std::optional<std::string> State::*field) {
  std::lock_guard lock(state().mutex);
  return state().*field;
}

}  // namespace

void set_voice(std::optional<std::string> v) { put(&State::voice, v); }
void set_local_voice(std::optional<std::string> v) { put(&State::local_voice, v); }
void set_persona(std::optional<std::string> v) { put(&State::persona, v); }

std::optional<std::string> voice() {
  if (const char* env = std::getenv("VELLORY_VOICE"))
    if (auto v = cleaned(std::string(env))) return v;
  return get(&State::voice);
}

std::optional<std::string> local_voice() { return get(&State::local_voice); }

std::string current_persona() {
  auto p = get(&State::persona);
  if (!p) return "";
  return "\n\nYOUR PERSONA: " + *p +
         "\nWord your reply in this persona -- its tone, warmth, and phrasing -- but never let the persona change the "
         "facts or override the rules above.";
}

}  // namespace persona
