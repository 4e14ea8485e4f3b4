#pragma once
// Selection rules and prompt-line layouts that live beside the job
// handlers although other subsystems call them: each picks records out of a
// list or turns records into the lines of a prompt.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/procedural/procedural.h"
#include "writing/drafts_records.h"

namespace storage {
class Storage;
}

namespace next_step {
// The descriptions of the allowed action kinds, in the fixed order (email,
// chat_message, doc, sheet, slides, calendar, reminder, call_prep, research,
// agent_work); the caller joins them.
std::vector<std::string> action_kinds_text(const std::set<std::string>& allowed);
// One kind's description; a kind not listed reads as research.
std::string_view action_kind_description(std::string_view kind);
}  // namespace next_step

namespace dream {
// Copies of the report items whose state is "doing", in order.
template <class Item>
std::vector<Item> doing_items(const std::vector<Item>& items) {
  std::vector<Item> out;
  for (const auto& i : items)
    if (i.state == "doing") out.push_back(i);
  return out;
}
}  // namespace dream

namespace profile {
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

namespace vocab {
// The user's own lines ("You: " lines) of the transcripts not older than
// the cut-off: (time, transcript text) records.
std::vector<std::string> own_lines(const std::vector<std::pair<int64_t, std::string>>& transcripts, int64_t cutoff);
}  // namespace vocab

namespace your_voice {
struct LearnedRule {
  std::string rule;
  std::optional<std::string> scope;
  std::optional<std::string> app;  // only when the scope is missing
  bool operator==(const LearnedRule&) const = default;
};
// Up to `max` entries with a non-blank "rule" string.
std::vector<LearnedRule> learned_rules(const nlohmann::json& entries, size_t max);
}  // namespace your_voice
