#pragma once
// Whether Nimbo offers one next step after a moment: the people the moment
// is about, what Nimbo knows of them as numbered items, one model call for
// candidates, and the checks in code that every candidate must pass.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/offer.h"

namespace storage {
class Storage;
struct PersonSummary;
struct Task;
struct OfferDecision;
}  // namespace storage

namespace next_step {

// The moment a caller asks about: "answer", "meeting_prep",
// "meeting_notes", "checkin" or "brief".
struct Moment {
  std::string key;
  std::string what_happened;
  std::string question;
  std::vector<std::string> people;
  std::string moment;
};

// One numbered line of what Nimbo knows ("L3", "R1", ...).
struct Item {
  std::string id;
  std::string text;
  std::optional<std::string> person;
  bool chat = false;
  bool mail = false;
};

// A ready item seen for one of the moment's people.
struct ReadyNote {
  std::string contact;
  std::string kind;
  std::string state;
  int64_t at = 0;
};

struct Context {
  std::vector<std::string> people;
  std::vector<Item> items;
  std::vector<ReadyNote> ready;
};

// ---- The model's reply ----

struct ChoiceIn {
  std::string label;
  std::optional<std::string> ask;
  std::optional<std::string> agent_kind;
};

struct Cand {
  std::string kind;
  std::optional<std::string> person;
  std::string trigger;
  std::vector<std::string> evidence;
  bool claims_habit = false;
  std::optional<std::string> habit;
  bool already_done = false;
  bool declined_before = false;
  std::optional<std::string> channel;
  std::string likely;
  std::string likely_reason;
  std::string why;
  std::string question;
  std::vector<ChoiceIn> choices;
};

struct Reply {
  std::string moment;
  std::vector<Cand> candidates;
  std::optional<int64_t> pick;
};

// What Nimbo can make right now.
struct KindFlags {
  bool gmail = false;
  bool drive = false;
  bool calendar = false;
  bool agents = false;
};

// ---- The decision ----

extern const std::string_view kSystemPrompt;

// One offer for the moment, or none; never fails. Reads the clock once.
std::optional<offers::Offer> decide(const storage::Storage& store, const Moment& moment);

// The THE MOMENT text of a moment name.
std::string_view moment_text(std::string_view moment);
// The descriptions of the kinds of work the test allows, in the fixed
// prompt order (email, chat_message, doc, sheet, slides, calendar,
// reminder, call_prep, research, agent_work); the caller joins them.
std::vector<std::string> action_kinds_text(const std::function<bool(std::string_view)>& allowed);
// One kind's description ("email (a Gmail draft)"); a kind not listed
// reads as research.
std::string_view action_kind_description(std::string_view kind);
// The flags from the stored Google connection; agents only at "brief".
KindFlags kind_flags(const storage::Storage& store, std::string_view moment);
// The user message of the decision.
std::string user_message(std::string_view reader, int64_t now, const Moment& moment, const KindFlags& flags,
                         const std::vector<Item>& items);
// The reply read by member names; none when a member has the wrong type.
std::optional<Reply> read_reply(const nlohmann::json& value);
// Citations, dashes and the brackets they leave taken out of a model text.
std::string clean_for_reader(std::string_view text);
std::optional<offers::OfferChoice> to_offer_choice(const ChoiceIn& choice, std::string_view kind);
// The offer made from a surviving candidate (a new id each time).
offers::Offer make_offer(const Cand& cand, std::string_view moment);

// ---- Candidate checks ----

bool can_do_now(std::string_view kind, const KindFlags& flags);
std::string normalize_id(std::string_view id);
const Item* find_item(const std::vector<Item>& items, std::string_view id);
std::optional<Item> item_by_id(const std::vector<Item>& items, std::string_view id);
int64_t count_decisions(const std::vector<storage::OfferDecision>& decisions, std::string_view kind,
                        std::string_view state, int64_t now);
double take_rate(std::string_view kind, const std::vector<storage::OfferDecision>& decisions);
bool drafted_lately(const std::vector<ReadyNote>& ready, std::string_view person, std::string_view kind, int64_t now);
bool declined_lately(const std::vector<storage::OfferDecision>& decisions, std::string_view kind,
                     std::string_view person, int64_t now);
// The candidate's person when it names one (trimmed; not blank, not "null").
std::optional<std::string> person_of(const Cand& cand);
// Why the candidate is dropped, or none when it passes every check.
std::optional<std::string_view> check(const Cand& cand, const Context& context,
                                      const std::vector<storage::OfferDecision>& decisions, const KindFlags& flags,
                                      int64_t now);
// Checks every candidate in order, logging each drop; the kept (index,
// candidate) pairs.
std::vector<std::pair<size_t, Cand>> kept(const Reply& reply, const Context& context,
                                          const std::vector<storage::OfferDecision>& decisions,
                                          const KindFlags& flags, int64_t now);
// Kinds the user takes more often first; then the pick; then reply order.
void survivors(std::vector<std::pair<size_t, Cand>>& pairs, std::optional<int64_t> pick,
               const std::vector<storage::OfferDecision>& decisions);

// ---- People in the moment ----

bool same_name(std::string_view a, std::string_view b);
// Trimmed, and cut to n characters with "…" when longer.
std::string clip(std::string_view text, size_t n);
bool contains_word(std::string_view text, std::string_view needle);
bool named_in(std::string_view lower_text, std::string_view name);
// The JSON between the first "{" and the last "}", or none.
std::optional<nlohmann::json> parse_json_object(std::string_view reply);
std::string describe_person(const storage::PersonSummary& person);
// At most three display names, the given ones first.
std::vector<std::string> people_for(const storage::Storage& store, const Moment& moment);

// ---- What Nimbo knows ----

// "%a %-d %b, %-I:%M %p" and "%a %-d %b" in local time.
std::string when_label(int64_t ms);
std::string day_label(int64_t ms);
void add_item(std::map<char, int>& counters, Context& context, char letter, std::optional<std::string> person,
              std::string text, bool chat = false, bool mail = false);
bool task_is_about(std::string_view name, std::string_view first_word, const storage::Task& task);
Context gather_context(const storage::Storage& store, const Moment& moment, const std::vector<std::string>& people,
                       int64_t now);

}  // namespace next_step
