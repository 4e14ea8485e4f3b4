#include "memory/placeholders_onboarding.h"

#include "core/text.h"
#include "storage/storage.h"

namespace profile {

// placeholder: only the stored rows are read; nothing builds them yet.
std::optional<Profile> current(const storage::Storage& db) {
  auto text = db.get_string_setting("profile_text");
  if (!text || text::trim(*text).empty()) return std::nullopt;
  return Profile{*text, db.get_int_setting("profile_generated_at", 0)};
}

}  // namespace profile
