// Hosted speech outside a conversation, chunk by chunk.
#include "voice/speak_chunks.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/text.h"
#include "platform/pulse_playback.h"
#include "voice/agent_settings.h"
#include "voice/voice_log.h"
#include "meetings/voice_out.h"

namespace agent {

using namespace std::chrono_literals;

namespace {

std::vector<std::string> sentences_of(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  auto close = [&] {
    std::string t = text::trim(piece);
    if (!t.empty()) out.push_back(std::move(t));
    piece.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    piece += text[i];
    char c = text[i];
    bool danda = text.substr(i).starts_with("\xE0\xA5\xA4");  // U+0964
    if (danda) {
      piece += text.substr(i + 1, 2);
      i += 2;
    }
    if (c == '.' || c == '!' || c == '?' || c == '\n' || danda) close();
  }
  close();
  return out;
}

int64_t wall_ms() {
  int64_t v = vclock::get().now_ms();
  return v < 0 ? 0 : v;
}

}  // namespace

std::vector<std::string> speech_chunks(std::string_view text) {
  std::vector<std::string> chunks;
  std::string current;
  auto add = [&](const std::string& piece, size_t limit) {
    if (!current.empty() && current.size() + 1 + piece.size() > limit) {
      chunks.push_back(std::move(current));
      current.clear();
    }
    if (!current.empty()) current += ' ';
    current += piece;
  };
  for (const auto& sentence : sentences_of(text)) {
    // The limit stays that of the sentence's start: a long first sentence is
    // cut into short chunks all through, so the first words come quickly.
    const size_t limit = chunks.empty() ? 140 : 1800;
    if (sentence.size() > limit) {
      for (const auto& word : text::split_white(sentence)) add(word, limit);
    } else {
      add(sentence, limit);
    }
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

void speak_chunks(uint64_t generation, std::string text, std::string voice) {
  auto chunks = speech_chunks(text);
  std::unique_ptr<pulse::Playback> player;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (voice_out::SPEECH_GENERATION.load() != generation) break;
    auto audio = synthesize_speech(chunks[i], voice);
    if (!audio) {
      voice_out::SPEECH_PENDING = false;
      if (i == 0) {
        voice_log(fmt::format("[voice] aura unavailable ({}) -- system voice for this one", audio.error()));
        voice_out::pick_voice(text);
        return;
      }
      voice_log(fmt::format("[voice] aura failed mid-utterance ({}) -- dropping the rest", audio.error()));
      break;
    }
    if (voice_out::SPEECH_GENERATION.load() != generation) break;
    if (!player) {
      player = pulse::Playback::open(24000, "Nimbo speaking");
      if (!player) {
        voice_log("[voice] audio player failed to start -- system voice for this one");
        voice_out::SPEECH_PENDING = false;
        voice_out::pick_voice(text);
        return;
      }
    }
    if (!player->write(*audio)) {
      voice_log("[voice] audio player threw -- dropping the rest");
      voice_out::SPEECH_PENDING = false;
      break;
    }
    double seconds = static_cast<double>(audio->size()) * 0.5 / 24000;
    uint64_t base = std::max<uint64_t>(voice_out::SPEECH_UNTIL_MS.load(), static_cast<uint64_t>(wall_ms()));
    voice_out::SPEECH_UNTIL_MS = base + static_cast<uint64_t>(seconds * 1000);
    voice_out::SPEECH_PENDING = false;
    voice_log(fmt::format("[voice] aura chunk {}/{}: {} chars -> {:.1f}s", i + 1, chunks.size(), chunks[i].size(),
                          seconds));
  }
  voice_out::SPEECH_PENDING = false;
  if (!player) return;
  while (static_cast<uint64_t>(wall_ms()) < voice_out::SPEECH_UNTIL_MS.load()) {
    if (voice_out::SPEECH_GENERATION.load() != generation) {
      player->flush();
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  player->stop();
}

bool speak_text_in(std::string_view text, std::optional<std::string> voice) {
  std::string t = text::trim(text);
  if (t.empty()) return false;
  uint64_t generation = voice_out::SPEECH_GENERATION.fetch_add(1) + 1;
  voice_out::SPEECH_PENDING = true;
  std::string v = voice ? *voice : voice_out::aura_voice();
  std::thread([generation, t = std::move(t), v = std::move(v)]() mutable {
    speak_chunks(generation, std::move(t), std::move(v));
  }).detach();
  return true;
}

}  // namespace agent
