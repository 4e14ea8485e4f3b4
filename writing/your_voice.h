#pragma once
// Putting the user's writing voice to work on text written for them: the
// takes of a draft ranked by how much each sounds like them, a message
// rewritten in their manner before it is typed, the style block that tells
// a drafting prompt how they write, and the voice match shown beside takes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/notes/notes.h"
#include "storage/writing/writing.h"
#include "writing/voice_channel.h"

namespace storage {
class Storage;
}

namespace your_voice {

using VoiceMatch = storage::VoiceMatch;

// One take with its "sounds like them" percent: none when the model knows
// too little, the take is blank, or writing in the user's voice is off.
struct Ranked {
  std::string text;
  Percent voice;
  bool operator==(const Ranked&) const = default;
};

// The text to type (the winning take, or the message as written) with the
// percent of the message as written and of the returned text.
struct Rewritten {
  std::string text;
  Percent before;
  Percent after;
  bool operator==(const Rewritten&) const = default;
};

// The takes, best first (stable among equal percents, none counting as 0);
// in the given order and without percents when the voice is off.
std::vector<Ranked> rank(const storage::Storage& store, const WritingContext& target,
                         const std::vector<std::string>& takes);

// Asks the model for takes of `message` in the user's manner and keeps the
// best one that sounds more like them and still carries every number, link
// and @-mention. Every failure returns the message unchanged.
Rewritten rewrite(const storage::Storage& store, const WritingContext& target, std::string_view asked,
                  std::string_view message);

// Records a piece written in the user's voice (`count` drafts, here the
// final text) with the text it was rewritten from, when the voice is on,
// the target names an app and the rewrite changed the text; the new batch
// id, else none.
std::optional<std::string> is_on(const storage::Storage& store, std::string_view kind, const WritingContext& target,
                                 std::string_view final_text, Percent final_score, int count, std::string_view first,
                                 Percent first_score);

// The block a drafting prompt carries about how the user writes for the
// target; empty when writing in the user's voice is off.
std::string style_block(const storage::Storage& store, const WritingContext& target);

// The voice match of takes with these percents; none when the voice is off
// or no percent is set.
std::optional<VoiceMatch> voice_match(const storage::Storage& store, const WritingContext& target,
                                      const std::vector<Percent>& scores);

}  // namespace your_voice
