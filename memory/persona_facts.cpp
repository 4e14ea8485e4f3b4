// Grouping equivalent wordings of a person's facts with the model, so a
// fact's sightings count across its wordings and a crossed-out value stays
// crossed out whichever way it is written.
#include "memory/persona_facts.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/app.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace persona {
namespace {

constexpr int64_t kGroupsPerCall = 2;

constexpr const char* kGroupingPrompt =
    "You are Nimbo, grouping facts recorded about ONE person that are the same underlying fact written in "
    "different words.\n"
    "\n"
    "You are given a fact type and a list of values observed about that person. Group values that assert the SAME "
    "thing. Choose, as the canonical form of each group, the clearest and most complete value FROM THE LIST -- never "
    "invent new wording.\n"
    "\n"
    "Rules:\n"
    "1. Group only what genuinely means the same. Two different projects, two different employers or two different "
    "roles are separate groups even when the words look alike.\n"
    "2. A value that is a more detailed version of another IS the same fact: \"Stripe\" and \"Stripe payments\" are "
    "one employer; \"moving to Berlin\" and \"moving to Berlin in June\" are one plan.\n"
    "3. Values may be in any language or a mix of languages and scripts. Judge the meaning, not the spelling.\n"
    "4. When genuinely unsure whether two values are the same fact, leave them in SEPARATE groups. Wrongly merging "
    "two real facts destroys information; leaving them apart merely keeps today's behaviour.\n"
    "5. Every value you were given must appear in exactly one group. A value that matches nothing else forms a group "
    "of its own.\n"
    "6. Answer with a single JSON object and nothing else, of the form "
    "{\"groups\": [{\"canonical\": \"<a value from the list>\", \"values\": [\"<value>\", \"<value>\"]}]}.";

bool among(const std::vector<std::string>& list, std::string_view value) {
  return std::ranges::any_of(list, [&](const std::string& v) { return text::ascii_iequal(v, value); });
}

// The grouping's value lists joined by canonical value (ASCII case
// ignored), in the order and wording of each canonical's first pairing.
struct Group {
  std::string canonical;
  std::vector<std::string> values;
};
std::vector<Group> merged(const std::vector<Pairing>& pairings) {
  std::vector<Group> out;
  for (const auto& pairing : pairings) {
    const std::string& canonical = pairing.second;
    auto it = std::ranges::find_if(out, [&](const Group& g) { return text::ascii_iequal(g.canonical, canonical); });
    if (it == out.end()) it = out.insert(out.end(), Group{canonical, {}});
    it->values.push_back(pairing.first);
  }
  return out;
}

}  // namespace

Result<std::string> group_values(std::string_view display_name, std::string_view fact_type,
                                 const std::vector<std::string>& candidates) {
  std::string user = fmt::format("PERSON: {}\nFACT TYPE: {}\nVALUES:", display_name, fact_type);
  for (const auto& c : candidates) user += "\n- " + c;
  return openai::require_reasoning_backend(kGroupingPrompt, user, "json", "fact_canonical");
}

std::vector<Pairing> read_groups(std::string_view reply, const std::vector<std::string>& candidates) {
  std::vector<Pairing> out;
  auto parsed = jsonx::parse_strict(text::trim(reply));
  if (!parsed || !parsed->is_object()) return out;
  auto groups = parsed->find("groups");
  if (groups == parsed->end() || !groups->is_array()) return out;
  std::vector<std::string> placed;
  for (const auto& g : *groups) {
    auto canonical = jsonx::string_member(g, "canonical");
    if (!canonical) continue;
    std::string c = text::trim(*canonical);
    if (c.empty() || !among(candidates, c)) continue;
    auto values = g.find("values");
    if (values == g.end() || !values->is_array()) continue;
    std::vector<std::string> kept;
    for (const auto& v : *values) {
      if (!v.is_string()) continue;
      std::string value = text::trim(v.get_ref<const std::string&>());
      // A value the reply lists twice counts where it first stands.
      if (!among(candidates, value) || among(placed, value) || among(kept, value)) continue;
      kept.push_back(std::move(value));
    }
    if (kept.size() < 2) continue;
    for (auto& value : kept) {
      placed.push_back(value);
      out.emplace_back(std::move(value), c);
    }
  }
  return out;
}

void canonicalise_facts(const storage::Storage& store) {
  for (const auto& group : storage::fact_groups_needing_canonicalisation(store, kGroupsPerCall)) {
    const auto rejected = storage::rejected_fact_values(store, group.person_id, group.fact_type);
    const auto confirmed = storage::confirmed_fact_values(store, group.person_id, group.fact_type);
    std::vector<std::string> candidates = group.values;
    for (const auto& r : rejected)
      if (!among(candidates, r)) candidates.push_back(r);
    if (candidates.size() < 2) {
      storage::settle_ungrouped_values(store, group.person_id, group.fact_type, group.values);
      continue;
    }
    auto reply = group_values(group.display_name, group.fact_type, candidates);
    if (!reply) {
      vlog::info("persona", "canonicalise failed for {}/{}: {}", vlog::content(group.display_name), group.fact_type,
                 reply.error());
      continue;
    }
    size_t grouped = 0, dropped = 0;
    for (auto& g : merged(read_groups(*reply, candidates))) {
      if (std::ranges::any_of(g.values, [&](const std::string& v) { return among(rejected, v); })) {
        // Other wordings of a crossed-out value are crossed out too; the
        // user's own confirmed values stay.
        std::vector<std::string> drop;
        for (const auto& v : g.values)
          if (!among(rejected, v) && !among(confirmed, v)) drop.push_back(v);
        if (!drop.empty()) storage::reject_fact_values(store, group.person_id, group.fact_type, drop);
        dropped += drop.size();
        continue;
      }
      // A value the user confirmed names the group, whatever the model chose.
      if (auto mine = std::ranges::find_if(g.values, [&](const std::string& v) { return among(confirmed, v); });
          mine != g.values.end())
        g.canonical = *mine;
      std::vector<Pairing> pairs;
      for (const auto& v : g.values) pairs.emplace_back(v, g.canonical);
      grouped += storage::set_canonical_values(store, group.person_id, group.fact_type, pairs);
    }
    storage::settle_ungrouped_values(store, group.person_id, group.fact_type, group.values);
    vlog::info("persona", "{}/{}: {} value(s) grouped, {} dropped as crossed out", vlog::content(group.display_name),
               group.fact_type, grouped, dropped);
  }
}

void canonicalise_facts(shell::App& app) {
  if (auto store = app.registry().try_state<storage::Storage>()) canonicalise_facts(*store);
}

}  // namespace persona
