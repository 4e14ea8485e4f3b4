#pragma once
// A finished piece of writing in the user's voice: scored against their own
// writing for its channel, saved as a Notepad note that carries its voice
// match, and the clause that tells the user how much it sounds like them.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "storage/writing/writing.h"
#include "writing/voice_channel.h"

namespace storage {
class Storage;
}

namespace your_voice {

struct PieceVoice {
  bool built = false;  // a voice model was built for the channel
  Percent percent;     // how much the text sounds like the user, 0..100
};

struct WrittenPiece {
  std::string title, text, kind;
  WritingContext channel;
  std::optional<PieceVoice> voice;
};

// The Notepad's channel, where pieces are saved.
WritingContext notepad_channel();

WrittenPiece prepare_piece(const storage::Storage& store, std::string_view title, std::string_view text,
                           std::string_view kind, const WritingContext& channel);
// Inserts the piece as a Notepad note from `source`, stores its voice match
// on it and records it for the writing voice; the note's id.
Result<std::string> save_piece(const WrittenPiece& piece, const storage::Storage& store, std::string_view source);
// ", matched to your own writing: it sounds {n}% like you", the
// general-style clause for a longer unscored piece while the voice is on,
// or nothing.
std::string piece_note(const WrittenPiece& piece, const storage::Storage* store);

}  // namespace your_voice
