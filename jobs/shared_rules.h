#pragma once
// Small rules that live beside the job handlers although other subsystems
// call them: the stored content hash, the word-overlap settles fallback, a
// few tests, list filters and word trimming. The filters the lower folders
// call live with them (meetings/dossier.h, memory/procedural,
// writing/voice_channel.h, writing/drafts).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/content_hash.h"
#include "core/text.h"
#include "relay/mail.h"

namespace jobs {
// The text is only a media word ("GIF", "Photo", "voice message").
bool is_media_word(std::string_view text);
// A reasoning model can be reached: a back-end session or the user's key.
bool reasoning_backend_ready();
}  // namespace jobs

namespace resolution {
// The evidence words that name what a message is about: not a delivery word
// ("sent", "attached", ...), not a word of the thread's label, not a file
// name and not a link.
std::set<std::string> topic_words(const std::set<std::string>& evidence_words,
                                  const std::set<std::string>& label_words);
// Whether the evidence settles the request when no model can be asked.
bool settles_by_overlap(std::string_view request, std::string_view evidence, bool only_one_loop,
                        std::string_view thread_label);
// What a chat app shows for a bare attachment ("Photo", "Album with 3 photos").
bool is_attachment_placeholder(std::string_view text);
}  // namespace resolution


namespace dream {
void without_text(std::vector<std::string>& texts, std::string_view text);
}  // namespace dream

namespace home {
// Drops each entry whose first text equals that of the entry kept before it.
template <class Entry, class FirstText>
void dedup_adjacent(std::vector<Entry>& entries, FirstText first_text) {
  auto end = std::unique(entries.begin(), entries.end(),
                         [&](const Entry& a, const Entry& b) { return first_text(a) == first_text(b); });
  entries.erase(end, entries.end());
}
}  // namespace home

namespace vocab {
// Vocabulary rows (with `apps`, app names joined by ",", and `count`) in
// prompt order: rows used in the current app first, each group by count,
// highest first; equal rows keep their order.
template <class Row>
void order_for_app(std::vector<Row>& rows, std::string_view current_app);
// Removes from both ends every character that is not a letter or digit of
// any script nor one of ' - .
std::string_view trim_word(std::string_view word);
// Removes " ' ( ) , < > from both ends.
std::string_view trim_candidate(std::string_view word);
}  // namespace vocab


template <class Row>
void vocab::order_for_app(std::vector<Row>& rows, std::string_view current_app) {
  const std::string app = text::to_lower(text::trim(current_app));
  auto key = [&](const Row& r) {
    bool here = false;
    std::string_view apps(r.apps);
    for (size_t start = 0; start <= apps.size() && !here;) {
      size_t end = std::min(apps.find(',', start), apps.size());
      here = apps.substr(start, end - start) == app;
      start = end + 1;
    }
    return std::make_pair(here ? 1 : 0, static_cast<int64_t>(r.count));
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) > key(b); });
}
