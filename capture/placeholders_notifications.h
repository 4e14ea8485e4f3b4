#pragma once
// Services of the windows-and-tray subsystem that the capture engine calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/banners.h"
#include "capture/tree.h"

namespace storage {
class Storage;
}

namespace notifications {

// placeholder: queues the stored event for embedding and files its
// messages; until the subsystem arrives it only queues the embedding, so
// every live capture still reaches the vector index.
void handle_banner(const storage::Storage& db, int64_t event_id, std::string_view app_name,
                   const std::optional<std::string>& window_title, std::string_view source_type,
                   const std::vector<capture::AnnotatedFragment>& fragments, const std::vector<std::string>& self_names,
                   const std::optional<std::string>& thread, std::optional<bool> group, int64_t now);

}  // namespace notifications
