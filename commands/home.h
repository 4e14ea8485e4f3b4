#pragma once
// The home view's feed: a short row of questions that fit the user's
// moment (the next meeting, a reply owed, a document edited lately, a
// promise, the Google connection) and today's calendar, built afresh from
// the local stores on every call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/home_source.h"

namespace storage {
class Storage;
}
namespace google_auth {
struct Tokens;
}
namespace commands {
class Registry;
}

namespace home {

// One chip: the question, the line under it and where it comes from.
struct Suggestion {
  std::string ask;
  std::string why;
  std::string source;
  bool operator==(const Suggestion&) const = default;
};

// One entry of today's calendar.
struct TodayEvent {
  std::string id;
  std::string title;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool all_day = false;
  std::vector<std::string> with;
  std::optional<std::string> link;
};

struct Feed {
  std::vector<Suggestion> suggestions;     // at most 4
  std::vector<TodayEvent> calendar_today;  // at most 200
};

nlohmann::ordered_json to_json(const Suggestion& s);
nlohmann::ordered_json to_json(const TodayEvent& e);
nlohmann::ordered_json to_json(const Feed& f);

// "just now", "5 minutes ago", "an hour ago", "3 hours ago", "yesterday",
// "4 days ago".
std::string ago(int64_t then_ms, int64_t now_ms);

// "calendar" and "gmail", in that order, as far as the login covers them;
// none without a login that has a refresh token.
std::vector<std::string> google_apps(const std::optional<google_auth::Tokens>& login);

// The feed at now_ms with the given Google apps.
Feed build_feed(const storage::Storage& store, int64_t now_ms, const std::vector<std::string>& apps);
// The feed now, with the Google login from the keyring.
Feed build_feed(const storage::Storage& store);

// Registers `home_feed`.
void register_commands(commands::Registry& r);

}  // namespace home
