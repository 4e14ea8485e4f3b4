#pragma once
// Whether a newly seen name label is an existing contact: the model's
// judgement, a verdict cache for the life of the process, and a background
// judge whose single matches become queued joins that housekeeping merges.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/people/people.h"

namespace storage {
class Storage;
}

namespace resolution {

extern const std::string_view kSamePersonPrompt;

// The user message of the judgement.
std::string same_person_user_text(std::string_view existing, std::string_view new_name, std::string_view app,
                                  std::string_view facts);
// The model's reply, or the gateway's error.
Result<std::string> same_person_request(std::string_view existing, std::string_view new_name, std::string_view app,
                                        std::string_view facts);
// true only for an object whose same_person is the boolean true; none for
// a reply that is not such an object with a boolean there.
std::optional<bool> read_same_person_reply(std::string_view reply);

// The model's judgement; the rule-based test without a reasoning back end;
// false when the call fails or the reply is unreadable.
bool judge_same_person(std::string_view existing, std::string_view new_name, std::string_view app,
                       std::string_view facts);

// An earlier verdict on (existing, new, app), never a model call; the rule
// without a reasoning back end.
storage::SameVerdict same_person_cached(std::string_view existing, std::string_view new_name, std::string_view app);

// Judges the candidates on the background worker; when exactly one is the
// same person and a new person id is given, queues the join.
void judge_in_background(std::optional<std::string> new_person_id, std::string new_name, std::string app,
                         std::vector<storage::PersonCandidate> candidates);

// Merges the queued joins; the number of merges that happened.
int64_t apply_background_joins(const storage::Storage& store);

// Tests: waits until the background worker is idle; forgets the cache and
// the queued joins.
void wait_for_background_judge();
void reset_same_person_state_for_tests();

}  // namespace resolution
