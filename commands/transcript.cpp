#include "commands/transcript.h"

#include <exception>

#include "core/log.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/openai.h"

namespace commands {

const std::string_view kCleanupPrompt =
    "You are a transcription cleanup assistant. You will be given RAW TEXT transcribed from speech by an on-device "
    "speech recognizer, which can contain misheard words, missing punctuation, and disfluencies (um, uh, false "
    "starts, repeated words).\n"
    "\n"
    "Rewrite it as a single clean, grammatically correct sentence or question, preserving the speaker's actual "
    "intended meaning as closely as possible.\n"
    "\n"
    "Strict rules:\n"
    "1. Output ONLY the cleaned-up text itself -- no commentary, no explanation, and do not answer the question if "
    "it is one.\n"
    "2. Only correct words to their most likely plausible real-word meaning based on what's actually in RAW TEXT -- "
    "never invent new information or content that isn't a correction of something already there.\n"
    "3. If RAW TEXT is already clean, return it completely unchanged.\n"
    "4. Preserve the original language; never translate.";

Result<std::string> clean_transcript_text(std::string_view raw) {
  return openai::require_reasoning_backend(kCleanupPrompt, "RAW TEXT: " + std::string(raw), std::nullopt, "cleanup");
}

std::string clean_voice_transcript_blocking(std::string_view text) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty() || (!backend::session_token() && !openai::api_key())) return std::string(text);
  auto reply = clean_transcript_text(trimmed);
  if (!reply) {
    vlog::info("voice", "transcript cleanup failed, using raw text: {}", reply.error());
    return std::string(text);
  }
  std::string cleaned = text::trim(*reply);
  if (cleaned.empty()) return std::string(text);
  vlog::info("voice", "cleaned transcript: {} -> {}", vlog::content(text::quoted(trimmed)),
             vlog::content(text::quoted(cleaned)));
  return cleaned;
}

void register_transcript(Registry& r) {
  r.add("clean_voice_transcript", Exec::blocking, [](std::string text) -> std::string {
    // The page always gets text back, never a rejection.
    try {
      return clean_voice_transcript_blocking(text);
    } catch (const std::exception& e) {
      vlog::info("voice", "transcript cleanup could not run: {}", e.what());
      return "";
    }
  }, arg<std::string>("text"));
}

}  // namespace commands
