#pragma once
// The world digest: what one text says about the entities around the user
// (revised entities, facts that ended, remembered dates).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/timeref.h"

namespace deliberation {

// One structured fact of a person: kind role, employer or works_on.
struct PersonFact {
  std::string kind;
  std::string value;
};

// One entity to create or revise.
struct WorldEntityUpdate {
  std::string name;
  std::string kind;  // person, project, org or thing
  std::string summary;
  std::optional<std::string> status;
  std::optional<std::string> status_kind;  // action_needed, awaiting or informational
  std::optional<int64_t> status_until;
  std::optional<std::string> relation_to_user;
  std::vector<PersonFact> facts;
};

// A person fact the text says has ended.
struct RetiredFact {
  std::string person;
  std::string kind;
  std::string value;
};

// A birthday or anniversary the text states.
struct DateMention {
  std::string person;
  std::string kind;
  std::string quote;
  uint32_t month = 0;
  uint32_t day = 0;
};

struct WorldDigest {
  std::vector<WorldEntityUpdate> entities;
  std::vector<RetiredFact> retired;
  std::vector<DateMention> dates;
};

// One attribution to check: the entity's name and a sentence about "this
// person".
struct FactClaim {
  std::string person;
  std::string claim;
};

// The model's digest of one text given the known entities; `latest` is the
// date of the newest message when the text is a conversation. Names, quotes
// and retired facts must occur in the text; relations and person facts
// survive only when a second call finds them stated.
Result<WorldDigest> digest_world(std::string_view known, std::string_view text,
                                 std::optional<timeref::Date> latest = std::nullopt);

// Lower case, whitespace runs as one space, trimmed.
std::string normalise(std::string_view text);

// A "YYYY-MM-DD" text as 23:59:59 local time that day; none when it does not
// parse or that time does not exist.
std::optional<int64_t> end_of_day_ms(std::string_view text);

// The claim sentence for one attribution; none when no word of more than
// three characters of the value occurs in the conversation.
std::optional<std::string> claim_for(std::string_view conversation, std::string_view kind, std::string_view value);

// Whether the conversation states the claim about the person; true when the
// check cannot be made.
bool check_claim(std::string_view conversation, std::string_view person, std::string_view claim);
std::vector<bool> check_claims(const std::vector<FactClaim>& claims, std::string_view conversation);

// Drops every relation and fact whose claim is ungrounded or not confirmed,
// then keeps at most three facts per entity.
void verify_attributions_in_place(std::vector<WorldEntityUpdate>& entities, std::string_view conversation);

}  // namespace deliberation
