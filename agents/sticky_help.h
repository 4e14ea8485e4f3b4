#pragma once
// The sticky plan panel's record: what it shows for one loop, as the
// "sticky-help" payload carries it (keys in alphabetical order), and the
// help card of the task helper turned into it.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/task_help.h"
#include "storage/notes/notes.h"

namespace your_voice {
// How much the drafts sound like the user: the record the notes store keeps.
using VoiceMatch = storage::VoiceMatch;
}  // namespace your_voice

namespace sticky {

struct StickyItem {
  std::string text, body, why;
};

struct StickyHelp {
  std::string task_id, action, drafts_label, headline, intro, list_kind;
  std::vector<StickyItem> knows;
  std::vector<StickyItem> drafts;
  std::optional<your_voice::VoiceMatch> voice;  // left out when absent
};

// Objects with their members sorted by key; voice only when present, both
// lists always.
nlohmann::json to_json(const StickyItem& item);
nlohmann::json to_json(const your_voice::VoiceMatch& voice);
nlohmann::json to_json(const StickyHelp& help);

// The task helper's card as the sticky shows it, its voice match with it.
StickyHelp from_task_help(const task_help::TaskHelp& card);

}  // namespace sticky
