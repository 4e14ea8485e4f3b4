#pragma once
// What the line's agent may use on this computer, in one paragraph: the
// Google, coding, video-editor and connectors sentences. The last three come
// from services above this layer through hooks set at start-up.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace storage {
class Storage;
}

namespace features {

// The Google account the agent may read here: its address and the apps its
// access covers ("gmail", "calendar", "contacts", "drive").
struct GoogleLink {
  std::string email;
  std::vector<std::string> apps;
};

// An unset sentence is left out.
struct AccessHooks {
  // None when Google is not connected (or has no refresh token).
  std::function<std::optional<GoogleLink>()> google;
  std::function<std::string(const storage::Storage&)> coding;
  std::function<std::string(const storage::Storage&)> editor;
  std::function<std::string(const storage::Storage&)> connectors;
};
void set_access_hooks(AccessHooks hooks);

// The Google sentence.
std::string google_sentence(const storage::Storage& store, const std::optional<GoogleLink>& link);
// The four sentences joined by single spaces. Never fails.
std::string access_summary(const storage::Storage& store);

}  // namespace features
