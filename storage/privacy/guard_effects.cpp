// The privacy guard's effects bound to the database: blind events and usage
// marks.
#include "storage/privacy/privacy.h"
#include "storage/usage/usage.h"

#include "storage/storage.h"

namespace guard {

Effects storage_effects(const storage::Storage& db,
                        std::function<void(std::string_view event, const std::string& payload_json)> emit) {
  Effects fx;
  fx.emit = std::move(emit);
  fx.mark_usage = [&db](std::string_view kind) { storage::mark_usage(db, kind); };
  fx.record_blind_event = [&db](std::string_view t, std::string_view d) { storage::record_blind_event(db, t, d); };
  return fx;
}

}  // namespace guard
