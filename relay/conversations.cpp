// Captured events offered to the conversation path: which ones become
// "structure_event" jobs, and the path's process-wide switches.
#include "relay/conversations.h"

#include <string>

#include "core/json.h"
#include "core/text.h"
#include "relay/call_service.h"
#include "relay/recognisers.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"

namespace conversations {

std::atomic<bool> cross_app_resolution{true};
std::atomic<bool> persona_context{true};
std::atomic<bool> GMAIL_IS_SOURCE{false};

namespace {

// The program's own windows and banners.
bool is_own_app(std::string_view app) {
  const std::string t = text::trim(app);
  return t.starts_with("Quillet") || t.starts_with("Vellory") || t.starts_with("Nimbo AI");
}

// A browser tab whose first line names a direct-message page.
bool is_dm_capture(const storage::Storage& store, int64_t event_id) {
  const auto events = storage::get_events_by_ids(store, {event_id});
  if (events.empty()) return false;
  std::string_view content = events.front().content;
  std::string_view first = content.substr(0, content.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return first.starts_with("URL: ") && is_dm_url(first.substr(5));
}

bool qualifies(const storage::Storage& store, int64_t event_id, std::string_view app, std::string_view title) {
  // Apps name themselves in any case ("geary" on the accessibility bus).
  if (storage::is_task_source_app(store, app)) return true;
  if (!storage::is_browser_app(app)) return false;
  if (meeting_audio::meeting_service(app, title) == "Google Meet")
    return true;
  if (storage::title_matches_sites(title, storage::effective_task_source_sites(store))) return true;
  return is_dm_capture(store, event_id);
}

}  // namespace

void file_notification(const storage::Storage& store, int64_t event_id, std::string_view app,
                       std::optional<std::string_view> window_title, std::string_view source_type,
                       const std::vector<ParsedMessage>& messages, std::optional<std::string_view> thread_title,
                       std::optional<bool> thread_is_group, bool mail_shown) {
  if (source_type == "ocr" || is_own_app(app)) return;
  const std::string_view title = window_title.value_or("");
  if (GMAIL_IS_SOURCE.load() && storage::is_browser_app(app) &&
      (title.find("Gmail") != std::string_view::npos || mail_address_title(title))) {
    storage::mark_event_structured(store, event_id);
    return;
  }
  if (source_type != "notification" && !mail_shown && !qualifies(store, event_id, app, title)) return;

  nlohmann::ordered_json payload;
  payload["event_id"] = event_id;
  const bool any_known = std::any_of(messages.begin(), messages.end(), [](const ParsedMessage& m) {
    return m.sender.has_value() || m.direction != "unknown";
  });
  if (any_known) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& m : messages) list.push_back(to_json(m));
    payload["messages"] = std::move(list);
  }
  if (thread_title) payload["thread_title"] = std::string(*thread_title);
  if (thread_is_group) payload["thread_is_group"] = *thread_is_group;
  // The job cannot tell mail from the app's name when the app is no known
  // mail app.
  if (mail_shown) payload["mail_shown"] = true;
  storage::enqueue_job_with_priority(store, "structure_event", nlohmann::json::parse(jsonx::dump(payload)),
                                     std::nullopt, 0);
}

}  // namespace conversations
