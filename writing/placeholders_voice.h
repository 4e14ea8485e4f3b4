#pragma once
// The writing voice's rewrite of a short message and its record of
// drafts, until the writing voice arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/writing/writing.h"
#include "writing/voice_channel.h"

namespace storage {
class Storage;
}

namespace your_voice {

// The text to type, with its match to the user's writing and that of the
// first try (none when nothing was scored).
struct Rewritten {
  std::string text;
  std::optional<double> score;
  std::optional<double> first_score;
};
// placeholder: the text is typed as dictated, unscored.
Rewritten rewrite(const storage::Storage& db, const WritingContext& target, std::string_view said,
                  std::string_view text);
// placeholder: nothing is recorded yet.
void record_draft(const storage::Storage& db, std::string_view purpose, const WritingContext& target,
                  std::string_view typed, std::optional<double> score, int count, std::string_view first,
                  std::optional<double> first_score);

}  // namespace your_voice
