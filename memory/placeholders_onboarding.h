#pragma once
// The profile text the onboarding and settings pages show, until the
// profile builder arrives.
#include <cstdint>
#include <optional>
#include <string>

namespace storage {
class Storage;
}

namespace profile {

// The written profile of the user and when it was written (ms).
struct Profile {
  std::string text;
  int64_t generated_at = 0;
};

// placeholder: reads "profile_text" and "profile_generated_at"; none when
// the text is empty after trimming.
std::optional<Profile> current(const storage::Storage& db);

}  // namespace profile
