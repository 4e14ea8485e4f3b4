#pragma once
// The profile: a short prose summary of the user that the model rewrites
// from what the memory holds (the material below), kept in the settings
// "profile_text" and "profile_generated_at", and read by the prompts that
// carry ABOUT THE USER, the cloud copies and the profile commands.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace profile {

// The written profile of the user and when it was written (ms).
struct Profile {
  std::string text;
  int64_t generated_at = 0;
};

// The stored text as stored and "profile_generated_at" (0 when missing or
// not a number); none when the text is missing or white space only.
std::optional<Profile> current(const storage::Storage& db);

// The plain-text material the model writes the profile from, at `now`.
// Never fails: a source that cannot be read drops its part; the identity
// part is always there.
std::string material(const storage::Storage& db, int64_t now);

// Builds the material, asks the model and stores the trimmed reply with the
// time of writing. True when a new profile was stored; false (nothing
// stored) when the material or the reply was empty; an error sentence when
// no model can be reached or the call failed.
Result<bool> refresh_now(const storage::Storage& db);

// Queues the refresh_profile job when the profile is missing, marked stale
// or six hours old and no such job is queued yet.
void queue_refresh(shell::App& app);
// The same check on a store at `now`: whether a job was queued.
bool queue_refresh_if_due(const storage::Storage& db, int64_t now);

// A person and their facts as the profile text reads them.
struct PersonFacts {
  std::string name;
  std::vector<std::pair<std::string, std::string>> facts;  // (text, confidence)
  std::optional<std::string> further;
};
// "  - Name -- their FACT; further" for people with a confirmed fact.
std::vector<std::string> people_lines(const std::vector<PersonFacts>& people);
// "- You asked: Q\n  Nimbo said: A" per pair, the answer cut to 300
// characters (1500 after a question Nimbo wrote first).
std::vector<std::string> exchange_lines(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace profile
