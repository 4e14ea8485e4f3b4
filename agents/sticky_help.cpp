// The sticky plan record and its JSON form.
#include "agents/sticky_help.h"

namespace sticky {

nlohmann::json to_json(const StickyItem& item) {
  return nlohmann::json{{"text", item.text}, {"body", item.body}, {"why", item.why}};
}

nlohmann::json to_json(const your_voice::VoiceMatch& voice) {
  // The notes store's writer is the one form of the record; the plain JSON
  // value sorts its members.
  return nlohmann::json::parse(storage::voice_json(voice));
}

nlohmann::json to_json(const StickyHelp& help) {
  auto items = [](const std::vector<StickyItem>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : list) out.push_back(to_json(item));
    return out;
  };
  nlohmann::json j{{"task_id", help.task_id},   {"action", help.action},       {"drafts_label", help.drafts_label},
                   {"headline", help.headline}, {"intro", help.intro},         {"list_kind", help.list_kind},
                   {"knows", items(help.knows)}, {"drafts", items(help.drafts)}};
  if (help.voice) j["voice"] = to_json(*help.voice);
  return j;
}

StickyHelp from_task_help(const task_help::TaskHelp& card) {
  StickyHelp help{card.task_id, card.action, card.drafts_label, card.headline, card.intro, card.list_kind, {}, {},
                  card.voice};
  for (const auto& k : card.knows) help.knows.push_back(StickyItem{k.text, k.body, k.why});
  for (const auto& d : card.drafts) help.drafts.push_back(StickyItem{d.text, d.body, d.why});
  return help;
}

}  // namespace sticky
