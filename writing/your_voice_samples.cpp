// The user's writing samples, their longer writing and the stock phrases.
#include "writing/your_voice_samples.h"

namespace your_voice {
std::vector<std::string> writing_samples(const storage::Storage&, const WritingContext&) { return {}; }
ThreadSamples thread_samples(const storage::Storage&, const WritingContext&, size_t) { return {}; }
const std::vector<std::string>& builtin_stock_phrases() {
  static const std::vector<std::string> phrases;
  return phrases;
}
std::vector<std::string> stock_phrases(const storage::Storage&, const WritingContext&,
                                       const std::vector<std::string>&) {
  return {};
}
std::vector<std::string> phrases_in(std::string_view, const std::vector<std::string>&) { return {}; }
std::vector<LabelledPiece> own_pieces(const storage::Storage&, const WritingContext&, size_t) { return {}; }
ChannelSamples channel_samples(const storage::Storage&, const WritingContext&) { return {}; }
bool knows_longer_writing(const storage::Storage&) { return false; }
void set_own_writing_pool(PoolReader) {}
}  // namespace your_voice
