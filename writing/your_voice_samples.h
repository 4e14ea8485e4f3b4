#pragma once
// The user's own writing that the voice is measured on: sent messages for
// a chat, the substantial lines of their longer writing for a piece, and
// the stock phrases a draft for a place must never use.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/writing/writing.h"
#include "writing/voice_channel.h"

namespace storage {
class Storage;
}

namespace your_voice {

// At most 300 samples: the channel's lines for a long piece, else the
// thread's messages, the app's and (unless thread_only) recent ones.
std::vector<std::string> writing_samples(const storage::Storage& store, const WritingContext& context);

struct ThreadSamples {
  std::vector<std::string> thread;  // the user's messages in this thread, oldest first
  std::vector<std::string> other;   // elsewhere in the app
};
// Other samples are cut to n less the smaller of n / 2 and the thread's.
ThreadSamples thread_samples(const storage::Storage& store, const WritingContext& context, size_t n);

// The 45 built-in stock phrases, in order.
const std::vector<std::string>& builtin_stock_phrases();
// The built-ins the user neither writes twice in the samples nor allowed,
// then the avoid lessons for the place.
std::vector<std::string> stock_phrases(const storage::Storage& store, const WritingContext& context,
                                       const std::vector<std::string>& samples);
// The phrases of the list found anywhere in the text, in list order.
std::vector<std::string> phrases_in(std::string_view text, const std::vector<std::string>& phrases);

// A piece of the user's own longer writing with its channel label: "post on
// LinkedIn", "post on X", "email" or "message".
struct LabelledPiece {
  std::string label;
  std::string text;
};
// This thread's, then this place's, then (unless thread_only) the rest;
// repeats dropped; at most limit.
std::vector<LabelledPiece> own_pieces(const storage::Storage& store, const WritingContext& context, size_t limit);

struct ChannelSamples {
  std::vector<std::string> lines;  // at most 300
  size_t pieces = 0;               // pieces the lines came from
};
ChannelSamples channel_samples(const storage::Storage& store, const WritingContext& context);
// Whether more than 4 lines of the user's longer writing are known for the
// Notepad; false with the voice off.
bool ready_for_notepad(const storage::Storage& store);

// The user's own writing pool (storage/writing/writing.h) is read by the
// agents' side and handed up through a hook set at start-up.
using PoolReader = std::function<OwnWritingPool(const storage::Storage&)>;
// Unset, the pool reads as empty.
void set_own_writing_pool(PoolReader reader);

}  // namespace your_voice
