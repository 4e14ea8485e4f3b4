// The sources shown under an answer, made from the captured events the
// answer was built on.
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/sessions/sessions.h"

namespace storage {

std::vector<AnswerSource> AnswerSource::from_events(const std::vector<Event>& events, size_t max) {
  std::vector<AnswerSource> out;
  for (const auto& e : events) {
    if (out.size() >= max) break;
    AnswerSource s;
    s.app = e.site ? *e.site : e.app_name;
    if (e.window_title) {
      std::string trimmed = text::trim(*e.window_title);
      if (!trimmed.empty() && trimmed != s.app) s.title = e.window_title;
    }
    bool seen = false;
    for (const auto& o : out) seen = seen || (o.app == s.app && o.title == s.title);
    if (seen) continue;
    // Only events made from outside results carry a link, in their content.
    if (e.id < 0 && (e.source_type == "supermemory" || e.source_type == "google") && !e.content.empty())
      s.url = e.content;
    s.event_id = e.id;
    s.ts = e.ts_utc;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace storage
