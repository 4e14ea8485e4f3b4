#pragma once
// Services of the windows-and-tray subsystem that the capture engine calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/tree.h"

namespace storage {
class Storage;
}

namespace notifications {

// placeholder: true when reading_opt_in or read_all_apps is "true".
bool reads_all_apps(const storage::Storage& db);
// placeholder: a setting holding a JSON list of texts; empty when absent or
// not a list.
std::vector<std::string> list_setting(const storage::Storage& db, std::string_view key);
// placeholder: the host of `address_or_app` is not empty and equals the
// host of an entry or ends with "." and it.
bool app_in_list(std::string_view address_or_app, const std::vector<std::string>& list);
// placeholder: queues the stored event for embedding and files its
// messages; until the subsystem arrives it only queues the embedding, so
// every live capture still reaches the vector index.
void handle_banner(const storage::Storage& db, int64_t event_id, std::string_view app_name,
                   const std::optional<std::string>& window_title, std::string_view source_type,
                   const std::vector<capture::AnnotatedFragment>& fragments, const std::vector<std::string>& self_names,
                   const std::optional<std::string>& thread, std::optional<bool> group, int64_t now);

}  // namespace notifications
