// Pieces of writing measured against the user's own and saved to the Notepad.
#include "writing/your_voice_pieces.h"

#include <fmt/format.h>

#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "writing/your_voice.h"
#include "writing/your_voice_learn.h"
#include "writing/your_voice_samples.h"
#include "writing/your_voice_score.h"

namespace your_voice {

namespace {

bool voice_on(const storage::Storage& store) { return store.get_int_setting("your_voice_on", 1) != 0; }

}  // namespace

WritingContext notepad_channel() { return WritingContext::make("Notepad", "", false, true); }

WrittenPiece prepare_piece(const storage::Storage& store, std::string_view title, std::string_view text,
                           std::string_view kind, const WritingContext& channel) {
  WrittenPiece piece{std::string(title), std::string(text), std::string(kind), channel, std::nullopt};
  // Scoring builds the channel's voice model from the user's own writing;
  // with too little of it there is no percent.
  const Percent percent = score_text(store, channel, text);
  if (percent) piece.voice = PieceVoice{true, percent};
  return piece;
}

Result<std::string> save_piece(const WrittenPiece& piece, const storage::Storage& store, std::string_view source) {
  auto note = storage::insert_nimbo_note(store, piece.title, piece.text, source, std::nullopt);
  if (!note) return note;
  // The note carries its voice match, whose score the learner replaces once
  // the user has edited the piece, and the piece waits for that edit.
  const Percent percent = piece.voice ? piece.voice->percent : std::nullopt;
  if (auto match = voice_match(store, piece.channel, {percent})) storage::set_nimbo_note_voice(store, *note, *match);
  record_piece(store, piece.channel, "note", piece.title, piece.text, percent, *note);
  return note;
}

std::string piece_note(const WrittenPiece& piece, const storage::Storage* store) {
  if (piece.voice && piece.voice->percent)
    return fmt::format(", matched to your own writing: it sounds {}% like you", *piece.voice->percent);
  if (!is_message_sized(piece.text) && (!store || voice_on(*store)))
    return ", in a general style, because I haven't seen enough of your own writing yet";
  return "";
}

}  // namespace your_voice
