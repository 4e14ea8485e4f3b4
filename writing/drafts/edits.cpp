// Stored drafts as the Studio shows them: grouped by the request that wrote
// them, edited by the user, and the user's own words kept as a draft.
#include <map>

#include "core/json.h"
#include "core/platform_key.h"
#include "core/text.h"
#include "memory/skills/skills.h"
#include "storage/drafts/drafts.h"
#include "writing/drafts/drafts.h"

namespace drafts {
namespace {

constexpr std::string_view kGone = "That draft is not here any more.";

std::vector<std::string> skill_ids(std::string_view stored) {
  std::vector<std::string> out;
  auto j = jsonx::parse_strict(stored);
  if (!j || !j->is_array()) return out;
  for (const auto& v : *j)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

std::optional<std::string> skill_name(const std::map<std::string, std::string>& names, std::string_view id) {
  auto it = names.find(std::string(id));
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::vector<DraftGroup> groups_helper(const storage::Storage& store, std::string_view platform, int64_t limit) {
  const std::string key = platform_key(platform);
  std::map<std::string, std::string> names;
  for (const auto& s : skills::list(store)) names.emplace(s.id, s.name);
  std::vector<DraftGroup> groups;
  for (const auto& row : storage::drafts_on_platform(store, key, limit)) {
    StoredDraft stored = draft_from_row(row);
    if (!groups.empty() && groups.back().topic == stored.topic && groups.back().created_at == stored.created_at) {
      DraftGroup& g = groups.back();
      if (stored.posted_at && (!g.posted_at || *stored.posted_at > *g.posted_at)) g.posted_at = stored.posted_at;
      g.drafts.push_back(std::move(stored.draft));
      continue;
    }
    DraftGroup g;
    g.topic = stored.topic;
    g.platform = key;
    g.created_at = stored.created_at;
    g.origin = stored.origin;
    for (const auto& id : skill_ids(stored.skills))
      if (auto name = skill_name(names, id)) g.skills.push_back(*name);
    g.posted_at = stored.posted_at;
    g.drafts.push_back(std::move(stored.draft));
    groups.push_back(std::move(g));
  }
  return groups;
}

Result<Draft> edit_helper(const storage::Storage& store, std::string_view id, std::string_view text) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty()) return fail("A draft needs some words.");
  auto platform = storage::draft_platform(store, id);
  if (!platform) return fail(std::string(kGone));
  auto row = storage::set_draft_parts(store, id, parts_for(trimmed, platform_key(*platform)));
  if (!row) return fail(std::string(kGone));
  return draft_from_row(*row).draft;
}

Result<std::string> save_words(const storage::Storage& store, std::string_view platform, std::string_view text,
                               int64_t now) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty()) return fail("Nothing to save yet.");
  const std::string key = platform_key(platform);
  const std::string id = storage::new_draft_id();
  TRY(storage::insert_words_draft(store, id, now, clip_text(first_nonblank_line(trimmed), 80), parts_for(trimmed, key), key));
  return id;
}

}  // namespace drafts
