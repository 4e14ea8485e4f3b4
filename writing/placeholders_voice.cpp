// Stand-ins for the writing voice's rewrite and draft record.
#include "writing/placeholders_voice.h"

namespace your_voice {
// placeholder: typed as dictated.
Rewritten rewrite(const storage::Storage&, const WritingContext&, std::string_view, std::string_view text) {
  return Rewritten{std::string(text), std::nullopt, std::nullopt};
}
// placeholder: no voice drafts are kept.
void record_draft(const storage::Storage&, std::string_view, const WritingContext&, std::string_view,
                  std::optional<double>, int, std::string_view, std::optional<double>) {}
}  // namespace your_voice
