#include "jobs/shared_rules.h"

#include <array>

#include <unicode/uchar.h>

#include "core/notifications_names.h"
#include "core/text.h"
#include "models/reasoning_backend.h"


namespace resolution {
namespace {
constexpr std::array<std::string_view, 34> kDeliveryWords = {
    "here",     "go",       "goes",     "attached",  "attaching", "attach", "sent",     "send",  "sending",
    "shared",   "sharing",  "share",    "forwarded", "forwarding", "uploaded", "done",  "finished", "completed",
    "enclosed", "find",     "above",    "below",     "just",      "now",    "ok",       "okay",  "thanks",
    "thank",    "yes",      "sure",     "link",      "file",      "doc",    "document"};

bool is_delivery_word(std::string_view w) {
  return std::find(kDeliveryWords.begin(), kDeliveryWords.end(), w) != kDeliveryWords.end();
}
}  // namespace

std::set<std::string> topic_words(const std::set<std::string>& evidence_words,
                                  const std::set<std::string>& label_words) {
  std::set<std::string> out;
  for (const auto& w : evidence_words) {
    if (is_delivery_word(w) || label_words.contains(w) || notifications::is_attachment_name(w) ||
        w.find("://") != std::string::npos)
      continue;
    out.insert(w);
  }
  return out;
}

bool settles_by_overlap(std::string_view request, std::string_view evidence, bool only_one_loop,
                        std::string_view thread_label) {
  auto r = storage::content_words(request);
  if (r.empty()) return true;
  auto t = topic_words(storage::content_words(evidence), storage::content_words(thread_label));
  if (t.empty()) return only_one_loop;
  return std::any_of(t.begin(), t.end(), [&](const std::string& w) { return r.contains(w); });
}

bool is_attachment_placeholder(std::string_view text_in) {
  if (jobs::is_media_word(text_in)) return true;
  std::string t = text::to_lower(text::trim(text_in));
  return t.size() >= 11 && t.starts_with("album with ");
}
}  // namespace resolution

namespace jobs {
bool is_media_word(std::string_view text_in) {
  static constexpr std::array<std::string_view, 10> kBare = {"gif",     "link",    "photo",    "video",
                                                             "audio",   "sticker", "contact",  "document",
                                                             "location", "voice message"};
  std::string t = text::to_lower(text::trim(text_in));
  return std::find(kBare.begin(), kBare.end(), t) != kBare.end();
}

bool reasoning_backend_ready() { return openai::has_reasoning_backend(); }
}  // namespace jobs



namespace dream {
void without_text(std::vector<std::string>& texts, std::string_view t) {
  std::erase_if(texts, [&](const std::string& s) { return s == t; });
}
}  // namespace dream

namespace vocab {
std::string_view trim_word(std::string_view word) {
  return text::trim_ends(word, [](int32_t c) { return !(c >= 0 && (u_isalpha(c) || u_isdigit(c))) && !text::ascii_one_of(c, "'-."); });
}
std::string_view trim_candidate(std::string_view word) {
  return text::trim_ends(word, [](int32_t c) { return text::ascii_one_of(c, "\"'(),<>"); });
}
}  // namespace vocab
