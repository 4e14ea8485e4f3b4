#include "capture/placeholders_notifications.h"

#include "capture/notifications_queue.h"
#include "storage/storage.h"

namespace notifications {

// placeholder: replaced by the windows-and-tray subsystem, which also
// learns the user's names and files the messages; the embedding is queued
// already, since a stand-in on this road must not drop it.
void handle_banner(const storage::Storage& db, int64_t event_id, std::string_view, const std::optional<std::string>&,
                   std::string_view, const std::vector<capture::AnnotatedFragment>&, const std::vector<std::string>&,
                   const std::optional<std::string>&, std::optional<bool>, int64_t) {
  queue_embed(db, event_id);
}

}  // namespace notifications
