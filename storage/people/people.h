#pragma once
// The people store: labels and the people they name (aliases, the
// same-person judge, self identities, kinds), merging and splitting people,
// the commitment log with per-person figures, facts about people with
// their sightings, rejections and value groups, person cards and the
// people-context text, the people the user knows, and remembered dates.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace storage {

class Storage;

// A label cleaned of invisible marks and no-break spaces, trimmed.
std::string clean_name(std::string_view name);

// "me", "you" or "myself" (trailing colons and case ignored).
bool is_self_label(std::string_view label);

// A sender label without invisible marks, trailing full stops or an unsaved
// contact's "Maybe " prefix; a phone number becomes its plus signs and
// digits.
std::string clean_sender_label(std::string_view label);

// Names equal ignoring case, or a one-word name and a longer name it
// begins, become one, the longer form kept at the first one's place; two
// full names sharing only a first word stay two people.
std::vector<std::string> merge_names(std::vector<std::string> names);

// "you", "... (you)" or a name beginning with the user's first name.
bool is_user_name(std::string_view name, std::string_view user_first_name);

// On a held connection: the one person a name asked for means. Case and
// accents are ignored. The best kind of match decides: the whole name, then
// every word named (either side's words all in the other's), then every
// word the start of one of theirs, then a full name one letter off. Two or
// more people at the best kind that matches, or none, give none.
std::optional<std::string> person_id_by_display_name(sqlite3* conn, std::string_view name);

// The same, taking the lock.
std::optional<std::string> find_person_by_name(const Storage& store, std::string_view name);

std::optional<std::string> person_display_name(const Storage& store, std::string_view person_id);

// The names the user goes by in other apps (setting "self_identities").
std::vector<std::string> get_self_identities(const Storage& store);
// Appends names not known yet (trimmed, at most 40 characters, ASCII case
// ignored), keeping at most 16.
void learn_self_identities(const Storage& store, const std::vector<std::string>& names);

// ASCII digits and letters (Unicode alphabetic) of a label: the phone
// number and bare-handle tests weigh one against the other.
struct DigitsAndLetters {
  size_t digits = 0;
  size_t letters = 0;
};
DigitsAndLetters digits_and_letters(std::string_view label);

// A number or code rather than a name.
bool looks_like_bare_handle(std::string_view label);
// Unresolved people in creation order (at most limit read); bare handles
// among them are marked "handle" and left out.
std::vector<std::pair<std::string, std::string>> people_needing_kind(const Storage& store, int64_t limit);
void set_person_kind(const Storage& store, std::string_view person_id, std::string_view kind);
// Person id to kind.
std::map<std::string, std::string> person_kinds(const Storage& store);

// The loop engine's same-person judge as the people store sees it.
enum class SameVerdict { different, same, not_judged };
struct PersonCandidate {
  std::string person_id;
  std::string display_name;
  std::string context;
};
// Set once at start-up by the services above the store. Unset, a label is
// compared with names by the plain name rule, as when no model is
// reachable, and nothing is judged in the background.
struct ResolutionHooks {
  std::function<SameVerdict(std::string_view display_name, std::string_view label, std::string_view app)>
      same_person_cached;
  std::function<void(std::optional<std::string> new_person_id, std::string label, std::string app,
                     std::vector<PersonCandidate> candidates)>
      judge_in_background;
  // The people-context switch (setting "persona_context").
  std::function<bool()> people_context_on;
};
void set_resolution_hooks(ResolutionHooks hooks);
// The people-context switch under the hooks in force (on when unset).
bool people_context_on();
// The judge's verdict on a person's display name and a label under the
// hooks in force (the plain name rule when none are set).
SameVerdict same_person_verdict(std::string_view display_name, std::string_view label, std::string_view app);
// Hands the candidates to the background judge, when one is set.
void judge_same_person_later(std::optional<std::string> new_person_id, std::string label, std::string app,
                             std::vector<PersonCandidate> candidates);

}  // namespace storage

namespace storage::held {

// On a held connection: the label names a real other person (not the user,
// an app, a business or a placeholder).
bool counts_as_person(sqlite3* conn, std::string_view app_name, std::string_view label);

// On a held connection: recounts a fact's observations over its value group
// and sets its confidence.
void recount_fact(sqlite3* conn, int64_t fact_id);

// On a held connection: the person a sender label seen in an app belongs
// to, creating the person and the alias on first sight; none when the
// label names no other human being.
std::optional<std::string> resolve_person(sqlite3* conn, std::string_view app_name, std::string_view raw_label);

// On a held connection: the first possibly-human person whose name the
// text mentions as a whole word.
std::optional<std::string> people_named_in_text(sqlite3* conn, std::string_view text);

// On a held connection: a person's people-context text; none for a brand or
// a person of whom nothing but the name is known.
std::optional<std::string> person_context_line(sqlite3* conn, std::string_view person_id);

}  // namespace storage::held

namespace resolution {

// A notice that someone reacted to a message ("Loved “see you”",
// "👍 to your message").
bool is_reaction_notice(std::string_view text);

// Whether two name labels name the same individual, by rules on the labels
// alone (case, phone-number suffixes, words within one edit).
bool same_person(std::string_view a, std::string_view b);
// The same rule with every word matched exactly: "Anne" does not name Anna
// Smith.
bool same_person_strict(std::string_view a, std::string_view b);

namespace detail {
// A label lower-cased, its phone digits and its words as code points.
struct LabelParts {
  std::string lower;
  std::optional<std::string> phone;
  std::vector<std::vector<int32_t>> words;
};
LabelParts label_parts(std::string_view raw);
// The label rule on labels already read; one_edit lets a word of 4 or more
// characters differ from its match by one character.
bool same_parts(const LabelParts& a, const LabelParts& b, bool one_edit);
// Equal, or (for a of 4 or more characters) one substitution or one extra
// character apart.
bool words_match(const std::vector<int32_t>& a, const std::vector<int32_t>& b);
}  // namespace detail

// same_person against one name, with the name read once: for testing many
// labels against it.
class SamePersonMatcher {
 public:
  explicit SamePersonMatcher(std::string_view name);
  bool matches(std::string_view label) const;

 private:
  detail::LabelParts name_;
};

}  // namespace resolution

namespace meeting_notes {

// Rosters of meeting notes.
// The roster without the user (names that are "you", end with "(you)" or
// begin with the user's first name, ignoring case), plus the extra name
// when given, not the user and not already there by first word.
std::vector<std::string> other_attendees(const std::vector<std::string>& names, std::string_view user_first_name,
                                         std::optional<std::string_view> extra = std::nullopt);

}  // namespace meeting_notes

// What the sections below need.
#include <utility>

#include "core/result.h"
#include "storage/world/world.h"

// ---- Merging and splitting people ----

namespace storage {

// Folds merged_away into kept in one transaction: everything that points at
// merged_away moves to kept, their facts are combined, and merged_away is
// deleted. False (and nothing changed) for the same id twice, an unknown
// id, or any failure.
bool merge_people(const Storage& store, std::string_view kept, std::string_view merged_away);

// Moves the alias (app, raw label, matched exactly) of a person to a new
// person of its own, in one transaction; the new person's id, or none when
// the alias does not exist or the change failed. Nothing else moves.
std::optional<std::string> split_person_alias(const Storage& store, std::string_view person_id, std::string_view app,
                                              std::string_view raw);

}  // namespace storage

// ---- Commitment log and person stats ----

namespace storage {

struct ReviewSignal;  // the loop store's record (storage/loops/loops.h)

// How loops usually go with one person.
struct PersonStats {
  std::string person_id;
  std::string display_name;
  int64_t open = 0;       // latest event "commitment_opened" or "commitment_reopened"
  int64_t completed = 0;  // latest event "commitment_completed"
  int64_t dismissed = 0;  // latest event "commitment_dismissed"
  // Median time from opening to completion; the upper middle for an even count.
  std::optional<int64_t> median_completion_ms;
  int64_t last_event_at = 0;  // 0 when the person has no event
};

// On a held connection: appends one life-cycle row of a loop to the log.
// False when the row could not be written (most callers ignore it).
bool log_commitment_event(sqlite3* conn, std::string_view kind, std::string_view task_id,
                          std::optional<std::string_view> person_id, std::optional<std::string_view> detail);

// None for an unknown person or on a database error.
std::optional<PersonStats> person_stats(const Storage& store, std::string_view person_id);

// The unreviewed review signals (all of them with include_reviewed), newest
// first.
Result<std::vector<ReviewSignal>> list_review_signals(const Storage& store, bool include_reviewed);

}  // namespace storage

// ---- Person facts ----

namespace storage {

// One sighting of a fact value as readers see it.
struct FactObservation {
  std::optional<std::string> app_name;
  std::optional<std::string> excerpt;
  int64_t seen_at = 0;
};

// The value a fact type has settled on, with its confidence
// ("user_confirmed" or "confirmed").
struct SettledFact {
  std::string value;
  std::string confidence;
};

// A trusted value that has gone quiet while its person has not.
struct StaleFact {
  std::string person_id;
  std::string display_name;
  std::string fact_type;
  std::string value;
  int64_t last_seen_at = 0;
};

// One grouped value of one fact type, as the people listings show it.
struct FactCandidate {
  std::string value;
  std::string confidence;
  int64_t observation_count = 0;
  std::vector<FactObservation> evidence;  // newest first
};

// A person as the memory knows them.
struct PersonSummary {
  std::string person_id;
  std::string display_name;
  std::vector<FactCandidate> relations;
  std::vector<std::pair<std::string, std::vector<FactCandidate>>> other_facts;  // by fact type, ascending
  std::optional<std::string> context_blurb;
  std::vector<std::pair<std::string, std::string>> aliases;  // (app name, raw label), by app name
  std::optional<int64_t> last_interaction_ts;
  bool relation_conflict = false;
  std::vector<std::pair<std::string, std::string>> possible_duplicates;  // (person id, display name)
  int64_t conversation_count = 0;
};

// A person's (fact type, values) that still need grouping.
struct FactGroup {
  std::string person_id;
  std::string display_name;  // the person id when the person is gone
  std::string fact_type;
  std::vector<std::string> values;
};

// A relation as one lower-case phrase without possessives or articles
// ("My Sister." -> "sister").
std::string normalise_relation(std::string_view text);

// The first 300 characters, trimmed.
std::string clip_excerpt(std::string_view text);

// Every person with what the memory holds about them, by display name.
std::vector<PersonSummary> list_people_for_review(const Storage& store);
// The same, only the people the user knows.
std::vector<PersonSummary> list_people_you_know(const Storage& store);

// One step of a walk over the people the user knows, by display name
// (ignoring case) and then id: of the next `batch` people after the place
// (name, id), those known, as (id, display name); empty place: the start.
struct KnownPeopleStep {
  std::vector<std::pair<std::string, std::string>> known;
  std::string last_name, last_id;  // the place to go on from
  bool done = false;               // no one left after this step
};
KnownPeopleStep known_people_after(const Storage& store, std::string_view after_name, std::string_view after_id,
                                   int64_t batch);

// On a held connection. A sighting of a value in one conversation: a
// rejected value (any letter case) is dropped; otherwise the value's row is
// made or refreshed, the sighting recorded once per conversation and the
// value group recounted.
void observe_fact_for_conn(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                           std::string_view value, std::string_view excerpt, const EntitySource& source,
                           int64_t seen_at);
// The same with the excerpt quoted from the source text: the sentence that
// states the value, behind its speaker's label.
void observe_fact_with_quote_for_conn(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                                      std::string_view value, const EntitySource& source, int64_t seen_at);

// The user says the value is true now: it becomes "user_confirmed" and
// current, its rejection goes, and every other value of the type ends.
void set_person_fact_user_confirmed(const Storage& store, std::string_view person_id, std::string_view fact_type,
                                    std::string_view value);
// Crosses the value out together with its whole value group.
void reject_person_fact(const Storage& store, std::string_view person_id, std::string_view fact_type,
                        std::string_view value);
void reject_fact_values(const Storage& store, std::string_view person_id, std::string_view fact_type,
                        const std::vector<std::string>& values);
void reject_values_for_conn(sqlite3* conn, std::string_view person_id, std::string_view fact_type,
                            const std::vector<std::string>& values);
// The value was seen to stop being true at ended_at; true when a row ended.
// User-confirmed values and earlier ends stay.
bool retire_person_fact_observed(const Storage& store, std::string_view person_id, std::string_view fact_type,
                                 std::string_view value, int64_t ended_at);

// On a held connection: the current user-confirmed value that became true
// last, else the one current confirmed value; none otherwise.
std::optional<SettledFact> settled_fact_for_conn(sqlite3* conn, std::string_view person_id,
                                                 std::string_view fact_type);
std::optional<SettledFact> relation_for(const Storage& store, std::string_view person_id);
// On a held connection: two or more current confirmed values disagree and
// none is user-confirmed.
bool fact_conflict_for_conn(sqlite3* conn, std::string_view person_id, std::string_view fact_type);
// On a held connection: the person's fact types other than "relation".
std::vector<std::string> fact_types_for_conn(sqlite3* conn, std::string_view person_id);
std::vector<std::string> rejected_fact_values(const Storage& store, std::string_view person_id,
                                              std::string_view fact_type);
std::vector<std::string> confirmed_fact_values(const Storage& store, std::string_view person_id,
                                               std::string_view fact_type);

// Trusted values last seen before now - window whose person was in touch
// more than window / 2 after that.
std::vector<StaleFact> stale_confirmed_facts(const Storage& store, int64_t now, int64_t window);
// The same against a people listing already read (the listing takes the
// lock itself).
std::vector<StaleFact> stale_confirmed_facts_among(const Storage& store, const std::vector<PersonSummary>& people,
                                                   int64_t now, int64_t window);

}  // namespace storage

namespace people {

// The fact type a word names ("Date of birth" -> "birthday"); none for a
// word that names none.
std::optional<std::string> fact_kind_in(std::string_view word);

}  // namespace people

// ---- Fact value groups ----

namespace storage {

// Up to limit (person, fact type) pairs with ungrouped values worth a look:
// more than one value, or a rejected one. Each with all its values.
std::vector<FactGroup> fact_groups_needing_canonicalisation(const Storage& store, int64_t limit);
// Puts each value (value, canonical text) in the named group, never a
// user-confirmed one, then recounts the rows found for those values; how
// many it recounted.
size_t set_canonical_values(const Storage& store, std::string_view person_id, std::string_view fact_type,
                          const std::vector<std::pair<std::string, std::string>>& pairs);
// Marks values that stand alone as their own group; grouped rows stay.
void settle_ungrouped_values(const Storage& store, std::string_view person_id, std::string_view fact_type,
                             const std::vector<std::string>& values);

}  // namespace storage

// ---- Person cards, people context, known people, remembered dates ----

#include <set>

#include <nlohmann/json.hpp>

namespace storage {

// A stored person card.
struct StoredCard {
  std::string summary;
  int64_t built_at = 0;
};

std::optional<StoredCard> person_card(const Storage& store, std::string_view person_id);
// Replaces the person's card, if any, with all four fields.
void save_person_card(const Storage& store, std::string_view person_id, std::string_view name,
                      std::string_view summary, const std::vector<std::string>& evidence, int64_t built_at);
// An attempt that wrote no card: the card's text stays, its build time moves
// (an empty card when the person had none).
void touch_person_card(const Storage& store, std::string_view person_id, std::string_view name, int64_t built_at);
// Up to `limit` (thread title, last message time) of one-to-one threads
// active since `since` whose person has no card built after both
// `fresh_after` and the thread's last message; newest threads first.
std::vector<std::pair<std::string, int64_t>> people_needing_cards(const Storage& store, int64_t since,
                                                                 int64_t fresh_after, int64_t limit);
// A note the user wrote about a person (a user-confirmed "note" fact).
void add_person_note(const Storage& store, std::string_view person_id, std::string_view note, int64_t now);
// A "pronoun", "reach_on" or "writes_in" fact read from a card; never over
// the user's own word. True when the fact was written.
bool set_person_fact_from_card(const Storage& store, std::string_view person_id, std::string_view fact_type,
                               std::string_view value, std::string_view source_line, int64_t now);
// The user states a value: every other current value of the type ends now,
// whoever confirmed it.
void retire_other_user_facts(const Storage& store, std::string_view person_id, std::string_view fact_type,
                             std::string_view keep);
// The people-context text, taking the lock.
std::optional<std::string> people_context_for(const Storage& store, std::string_view person_id);

// Up to `limit` (person id, people-context text) of indexable people whose
// text changed since it was last marked indexed, by id.
std::vector<std::pair<std::string, std::string>> people_for_semantic_index(const Storage& store, int64_t limit);
// The person's text as written to the vector index; it is not offered
// again until it changes.
void mark_person_indexed(const Storage& store, std::string_view person_id, std::string_view text);

// Where a conversation was held: 0 a chat app or chat web app, 1 a social
// site's direct-message page, 2 not a chat source.
int chat_source_kind(std::string_view app_name, std::string_view address);

// On a held connection: the current values of one fact type of a person,
// grouped by their canonical text, strongest first.
std::vector<FactCandidate> fact_candidates_for_conn(sqlite3* conn, std::string_view person_id,
                                                    std::string_view fact_type);

// Forgets the cached set of known people (after a forget or a merge), so
// the next reader computes it afresh. Takes only the cache's own mutex, so
// a holder of the database lock may call it, and should, before releasing
// the lock on the change that made the set stale.
void clear_known_people_cache(const Storage& store);

nlohmann::ordered_json fact_candidate_json(const FactCandidate& c);
nlohmann::ordered_json person_summary_json(const PersonSummary& p);

// A birthday or anniversary of a person.
struct KnownDate {
  std::string person_id;
  std::string display_name;
  std::string kind;   // "birthday" or "anniversary"
  std::string value;  // as written, e.g. "14 March"
  std::optional<std::string> source_excerpt;
  std::optional<std::string> app_name;
};

// Observes a date for the person of that name; false for another kind than
// "birthday" or "anniversary", or when no person has the name.
bool record_remembered_date(const Storage& store, std::string_view person_name, std::string_view kind,
                            std::string_view value, std::string_view excerpt, const EntitySource& source);
// One record per person and date type whose value is settled.
std::vector<KnownDate> known_dates(const Storage& store);

}  // namespace storage

namespace storage::held {

// On a held connection: the ids of the people the user knows, computed at
// most every 300 s. Takes the store's cache mutex inside the caller's lock.
std::set<std::string> known_person_ids(const Storage& store, sqlite3* conn);

}  // namespace storage::held
