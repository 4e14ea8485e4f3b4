// The voice, speech and persona commands.
#include "commands/voice.h"

#include <chrono>
#include <thread>

#include "voice/speak_chunks.h"
#include "voice/speech_words.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "models/openai.h"
#include "storage/sessions/sessions.h"
#include "core/text.h"
#include "meetings/speech_state.h"
#include "memory/persona.h"
#include "storage/storage.h"
#include "commands/panel_commands.h"
#include "voice/conversation_slot.h"
#include "voice/session.h"
#include "meetings/voice_out.h"
#include "voice/wake.h"
#include "voice/your_words.h"
#include "voice/speak_hosted.h"
#include "meetings/voice_listener.h"

namespace commands {

namespace {

using StoragePtr = std::shared_ptr<storage::Storage>;
constexpr const char* kSample = "Hi, I'm Nimbo. This is how I'll sound.";

void replace_all(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// Polls `cond` every `step` until it holds or `limit` passes on the
// program's clock.
template <class Cond>
void wait_until(Cond cond, std::chrono::milliseconds step, std::chrono::milliseconds limit) {
  const vclock::Clock& clock = vclock::get();
  const int64_t end = clock.mono_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  while (!cond() && clock.mono_ns() < end) std::this_thread::sleep_for(step);
}

// The text setters: the row gets the text unchanged, the held value the
// cleaned one. A row that could not be written is reported and the held
// value stays as it was, so what runs matches what the next start reads.
void add_text_setting(Registry& r, const char* setter, const char* getter, const char* key, const char* argument,
                      const char* what, void (*hold)(std::optional<std::string>)) {
  r.add(
      setter, Exec::pool,
      [key, what, hold](StoragePtr s, std::string value) -> Result<std::string> {
        try {
          s->set_string_setting(key, value);
        } catch (const std::exception& e) {
          vlog::info("voice", "could not save {}: {}", key, e.what());
          return fail("Could not save {}. Try again.", what);
        }
        hold(value);
        return value;
      },
      state_param<storage::Storage>("storage"), arg<std::string>(argument));
  if (getter)
    r.add(
        getter, Exec::pool, [key](StoragePtr s) { return s->get_string_setting(key).value_or(""); },
        state_param<storage::Storage>("storage"));
}

using GuardPtr = std::shared_ptr<guard::PrivacyGuard>;
using ListenerPtr = std::shared_ptr<speech::VoiceListener>;

// Voice input follows the guard: pausing or blinding it pauses listening.
Result<void> guard_allows_listening(const guard::PrivacyGuard& g) {
  const guard::GuardState state = g.state();
  if (state == guard::GuardState::Active) return {};
  return fail("Nimbo is currently {} -- voice input is paused too.", guard::state_name(state));
}

void listen_for_chat(shell::App& app, const storage::Storage& store, speech::VoiceListener& listener) {
  listener.start_in(app, vocab::speech_context_words(store), speech::ListenMode::Chat);
}

}  // namespace

Result<std::string> start_voice_listening(shell::App& app, const storage::Storage& store,
                                          const guard::PrivacyGuard& g, speech::VoiceListener& listener) {
  if (auto allowed = guard_allows_listening(g); !allowed) {
    vlog::raw(fmt::format("[voice] start_voice_listening refused: {}", allowed.error()));
    return std::unexpected(allowed.error());
  }
  const int64_t now = vclock::get().now_ms();
  auto id = storage::open_session(store, "Nimbo Voice", "voice", now);
  if (!id) return std::unexpected(std::string("Could not open a voice conversation."));
  storage::update_session_title(store, *id, "Voice conversation");
  vlog::raw(fmt::format("[voice] start_voice_listening: opened session {}", *id));
  listen_for_chat(app, store, listener);
  return *id;
}

std::vector<std::string> collapse_links(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  bool in_run = false;
  for (const auto& w : words) {
    bool link = w.starts_with("http://") || w.starts_with("https://");
    if (link && !in_run) out.emplace_back("(links on screen)");
    if (!link) out.push_back(w);
    in_run = link;
  }
  return out;
}

std::string speakable_text(std::string_view answer) {
  std::string joined;
  size_t start = 0;
  while (start <= answer.size()) {
    size_t end = answer.find('\n', start);
    std::string_view line = answer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = text::trim(line);
    for (;;) {
      if (t.starts_with("#") || t.starts_with("*") || t.starts_with("-")) t.erase(0, 1);
      else if (t.starts_with("•")) t.erase(0, std::string_view("•").size());
      else break;
    }
    t = text::trim(t);
    if (!t.empty()) joined += (joined.empty() ? "" : " ") + t;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  replace_all(joined, "**");
  replace_all(joined, "`");
  std::string out;
  for (const auto& w : collapse_links(text::split_white(joined))) out += (out.empty() ? "" : " ") + w;
  return out;
}

void speak_out(shell::App& app, std::string_view text) {
  vlog::raw(fmt::format("[speak] asked to speak {} chars", text.size()));
  voice_out::speak(speakable_text(text));
  watch_speaking(app, [] { return speech::is_speaking(); });
}

void watch_speaking(shell::App& app, std::function<bool()> speaking) {
  shell::App* a = &app;
  std::thread([a, speaking = std::move(speaking)] {
    using namespace std::chrono_literals;
    // Speech that never starts, or never ends, still gets both events.
    wait_until([&] { return speaking(); }, 25ms, 8s);
    (void)a->emit("nimbo-started-speaking");
    wait_until([&] { return !speaking(); }, 50ms, 120s);
    (void)a->emit("nimbo-finished-speaking");
  }).detach();
}

void register_voice(Registry& r) {
  for (const char* name : {"speak_answer", "speak_continuous"})
    r.add(
        name, Exec::pool, [](shell::App* app, std::string text) { speak_out(*app, text); }, app_param(),
        arg<std::string>("text"));
  r.add("list_nimbo_voices", Exec::pool, [] {
    json out = json::array();
    for (const auto& [id, label] : voice_out::aura_voices()) out.push_back(json::array({id, label}));
    return out;
  });
  r.add(
      "preview_nimbo_voice", Exec::pool,
      [](std::optional<std::string> voice) {
        // Only a named voice is previewed hosted; without one it is this
        // computer's voice the user hears.
        std::thread([voice] {
          if (voice) {
            voice_out::stop();
            if (voice_out::speak_hosted(kSample, voice)) return;
          }
          voice_out::speak_on_device(kSample);
        }).detach();
      },
      arg<std::optional<std::string>>("voice"));
  add_text_setting(r, "set_nimbo_voice", nullptr, "nimbo_voice", "voice", "the voice", persona::set_voice);
  r.add(
      "get_nimbo_voice", Exec::pool,
      [](StoragePtr s) {
        auto v = s->get_string_setting("nimbo_voice");
        for (const auto& [id, label] : voice_out::aura_voices())
          if (v && *v == id) return id;
        return std::string("aura-2-thalia-en");
      },
      state_param<storage::Storage>("storage"));
  add_text_setting(r, "set_nimbo_persona", "get_nimbo_persona", "nimbo_persona", "persona", "the persona",
                   persona::set_persona);
  add_text_setting(r, "set_nimbo_local_voice", "get_nimbo_local_voice", "nimbo_local_voice", "voice",
                   "the on-device voice", persona::set_local_voice);
  r.add(
      "agent_start", Exec::pool,
      [](shell::App* app) {
        agent_start_body(app);
        return agent::start_session(*app, std::nullopt);
      },
      app_param());
  r.add("agent_active", Exec::pool, [] { return agent::conversation_active(); });
  r.add(
      "get_wake_word_enabled", Exec::pool, [](StoragePtr db) { return wake::enabled(*db); },
      state_param<storage::Storage>("storage"));
  r.add(
      "set_wake_word_enabled", Exec::main,
      [](StoragePtr db, ListenerPtr listener, bool enabled) {
        try {
          db->set_string_setting("wake_word_enabled", enabled ? "true" : "false");
        } catch (const std::exception& e) {
          vlog::info("voice", "could not save wake_word_enabled: {}", e.what());
        }
        if (!enabled) listener->stop();
        return enabled;
      },
      state_param<storage::Storage>("storage"), state_param<speech::VoiceListener>("voice"),
      arg<bool>("enabled"));
  r.add("agent_stop", Exec::pool, [] { agent::stop_conversation(); });
  r.add(
      "start_voice_listening", Exec::main,
      [](shell::App* app, StoragePtr db, GuardPtr g, ListenerPtr listener) {
        return start_voice_listening(*app, *db, *g, *listener);
      },
      app_param(), state_param<storage::Storage>("storage"), state_param<guard::PrivacyGuard>("guard"),
      state_param<speech::VoiceListener>("voice"));
  r.add(
      "stop_voice_listening", Exec::main,
      [](StoragePtr db, ListenerPtr listener, std::string session_id) {
        listener->stop();
        storage::close_session(*db, session_id, vclock::get().now_ms());
      },
      state_param<storage::Storage>("storage"), state_param<speech::VoiceListener>("voice"),
      arg<std::string>("sessionId"));
  r.add(
      "listen_again", Exec::main,
      [](shell::App* app, StoragePtr db, GuardPtr g, ListenerPtr listener) -> Result<void> {
        TRY(guard_allows_listening(*g));
        listen_for_chat(*app, *db, *listener);
        return {};
      },
      app_param(), state_param<storage::Storage>("storage"), state_param<guard::PrivacyGuard>("guard"),
      state_param<speech::VoiceListener>("voice"));
  r.add("check_voice_available", Exec::main, [] {
    const bool available = speech::on_device_available();
    vlog::raw(fmt::format("[voice] check_voice_available -> {}", available));
    return available;
  });
  r.add(
      "stop_chat", Exec::main, [](std::string chat_id) { openai::request_stop(chat_id); }, arg<std::string>("chatId"));
  r.add("list_system_voices", Exec::pool, [] {
    json out = json::array();
    for (const auto& v : voice_out::system_voices()) out.push_back(json::array({v.name, v.language, v.quality}));
    return out;
  });
  r.add(
      "add_your_word", Exec::pool,
      [](StoragePtr s, std::string kind, std::string text,
         std::optional<std::string> heard) -> Result<jsonx::ordered_json> {
        auto summary = TRY(vocab::add_your_word(*s, kind, heard, text));
        return vocab::summary_json(summary);
      },
      state_param<storage::Storage>("storage"), arg<std::string>("kind"), arg<std::string>("text"),
      arg<std::optional<std::string>>("heard"));
}

}  // namespace commands
