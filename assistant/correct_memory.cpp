// correct_memory: the user's own word about a person, stored at once as
// their confirmed fact, or a value they called wrong crossed out.
#include <array>

#include <fmt/format.h>

#include "assistant/consent.h"
#include "assistant/memory_tools.h"
#include "assistant/tool_args.h"
#include "assistant/tool_handlers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/remembered_dates.h"
#include "storage/people/people.h"
#include "storage/usage/usage.h"

namespace memory_tools {
namespace {

constexpr std::array<std::string_view, 10> kFactTypes = {"relation", "role",    "employer", "works_on",  "birthday",
                                                         "anniversary", "pronoun", "reach_on", "writes_in", "note"};
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

std::optional<std::string> canonical_pronoun(std::string_view value) {
  std::string v = text::to_lower(text::trim(value));
  std::string_view rest(v);
  while (rest.starts_with("a ")) rest.remove_prefix(2);
  while (rest.starts_with("an ")) rest.remove_prefix(3);
  for (std::string_view w : {"he", "him", "his", "man", "boy", "guy", "male", "he/him"})
    if (rest == w) return "he";
  for (std::string_view w : {"she", "her", "hers", "girl", "woman", "female", "she/her"})
    if (rest == w) return "she";
  for (std::string_view w : {"they", "them", "their", "they/them", "nonbinary", "non-binary"})
    if (rest == w) return "they";
  return std::nullopt;
}

std::optional<std::string> canonical_day(std::string_view value) {
  auto md = remembered_dates::parse_month_day(value);
  if (!md) return std::nullopt;
  const size_t month = md->month == 0 ? 1 : md->month > 12 ? 12 : md->month;
  return fmt::format("{} {}", md->day, kMonthNames[month - 1]);
}

// The value as the user said it, or none when no request of theirs holds it.
// A pronoun or a day may be said in other words than the canonical ones.
std::optional<std::string> said_by_user(std::string_view fact_type, const std::string& value,
                                        const std::vector<consent::UserTurn>& turns) {
  if (auto wanted = fact_type == "pronoun" ? canonical_pronoun(value) : std::nullopt) {
    for (const auto& turn : turns) {
      for (const auto& piece : text::split_white(turn.text))
        if (canonical_pronoun(text::trim_non_alnum(piece, true, true)) == wanted) return value;
      for (const auto& word : text::alnum_words(turn.text))
        if (canonical_pronoun(word) == wanted) return value;
    }
    return std::nullopt;
  }
  if (fact_type == "birthday" || fact_type == "anniversary")
    if (auto wanted = canonical_day(value))
      for (const auto& turn : turns)
        if (canonical_day(turn.text) == wanted) return value;
  return consent::own_words(turns, value);
}

}  // namespace

std::string correct_memory(const storage::Storage& store, const json& args,
                           const std::vector<consent::UserTurn>& users_words) {
  const std::string person = trimmed_arg(args, "person");
  const std::string fact_type = text::to_lower(trimmed_arg(args, "fact_type"));
  std::string new_value = trimmed_arg(args, "new_value");
  std::string old_value = trimmed_arg(args, "old_value");
  if (person.empty() || std::ranges::find(kFactTypes, fact_type) == kFactTypes.end())
    return "correct_memory needs a person and a fact type.";

  if (fact_type == "pronoun" && !new_value.empty()) {
    auto canonical = canonical_pronoun(new_value);
    if (!canonical) return fmt::format("{} isn't he, she or they. Ask the user which.", new_value);
    new_value = *canonical;
  }
  if (fact_type == "birthday" || fact_type == "anniversary") {
    if (!new_value.empty()) {
      auto canonical = canonical_day(new_value);
      if (!canonical)
        return fmt::format("{} is not a day and month Nimbo can keep -- say it like \"14 October\".", new_value);
      new_value = *canonical;
    }
    if (auto canonical = canonical_day(old_value)) old_value = *canonical;
  }

  auto id = storage::find_person_by_name(store, person);
  if (!id) return fmt::format("Nimbo does not know anyone called {}, so there is nothing to correct.", person);
  // Only a value the user wrote or said in this chat is theirs to store;
  // what Nimbo read (a file, the screen, mail, the web, the memory) is not.
  std::string& used = new_value.empty() ? old_value : new_value;
  if (!used.empty()) {
    auto own = said_by_user(fact_type, used, users_words);
    if (!own) {
      vlog::info("consent", "correct_memory refused: the value is not in the user's words");
      return std::string(consent::kRefusal);
    }
    used = *own;
  }

  if (!new_value.empty()) {
    if (fact_type == "note") {
      storage::add_person_note(store, *id, new_value, vclock::get().now_ms());
    } else {
      if (fact_type == "pronoun" || fact_type == "reach_on" || fact_type == "writes_in")
        storage::retire_other_user_facts(store, *id, fact_type, new_value);
      storage::set_person_fact_user_confirmed(store, *id, fact_type, new_value);
    }
    storage::mark_usage(store, "memory_correction");
    vlog::info("people", "corrected in conversation: {} {} = {}", vlog::content(person), fact_type,
               vlog::content(new_value));
    return fmt::format("Noted: {}'s {} is now {}. Earlier values are retired as of today.", person, fact_type,
                       new_value);
  }
  if (!old_value.empty()) {
    storage::reject_person_fact(store, *id, fact_type, old_value);
    storage::mark_usage(store, "memory_correction");
    vlog::info("people", "rejected in conversation: {} {} != {}", vlog::content(person), fact_type,
               vlog::content(old_value));
    return fmt::format("Noted: {} is no longer held as {}'s {}.", old_value, person, fact_type);
  }
  return "correct_memory needs either what is true now or which value is wrong.";
}

}  // namespace memory_tools
