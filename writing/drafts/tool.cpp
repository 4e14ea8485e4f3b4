// The assistant's drafting tool: picks the skills, looks up remembered
// lines, writes the drafts, marks who asked, and reads the result back.
#include <algorithm>

#include <fmt/format.h>

#include "core/platform_key.h"
#include "memory/skills/skills.h"
#include "storage/drafts/drafts.h"
#include "writing/drafts/drafts.h"

namespace drafts {

std::vector<std::string> voice_skill_ids(const std::vector<skills::SkillInfo>& skills, std::string_view platform) {
  std::vector<std::string> out;
  for (const auto& s : skills)
    if (s.kind == "voice" && platform_key(s.source.platform) == platform) out.push_back(s.id);
  return out;
}

Result<Written> draft_post(const storage::Storage& store, const vector_store::VectorStore& vectors,
                           std::string_view origin, std::string_view platform, std::string_view topic, bool thread,
                           const std::vector<std::string>& skill_names, int64_t now) {
  const std::string key = platform_key(platform);
  std::vector<std::string> ids = voice_skill_ids(skills::list(store), key);
  for (const auto& name : skill_names)
    if (auto s = skills::find(store, name); s && std::find(ids.begin(), ids.end(), s->id) == ids.end())
      ids.push_back(s->id);
  const auto memory = memory_for(store, vectors, topic, now);
  Written w = TRY(write_on(store, key, topic, "", memory, ids, thread, now, draft_model));
  std::vector<std::string> made;
  for (const auto& d : w.drafts) made.push_back(d.id);
  storage::set_draft_origin(store, made, origin);
  return w;
}

std::string tool_reply(const Written& w) {
  const bool linkedin = w.platform == "linkedin";
  std::string out = fmt::format("Three drafts for {} about \"{}\", saved in Studio (Write a post \u203a Recent drafts).\n",
                                display_name(w.platform), w.topic);
  for (size_t i = 0; i < w.drafts.size(); ++i) {
    const Draft& d = w.drafts[i];
    std::string parts;
    for (size_t k = 0; k < d.parts.size(); ++k) parts += (k ? "\n---\n" : "") + d.parts[k];
    out += fmt::format("\nDraft {} ({}):\n{}\n", i + 1, d.angle, parts);
    if (!d.first_reply.empty())
      out += fmt::format(fmt::runtime(linkedin ? "Comment after the first hour: {}\n" : "First reply: {}\n"), d.first_reply);
    if (!d.media.empty()) out += fmt::format("Attach: {}\n", d.media);
    std::string failed;
    for (const auto& c : d.checks)
      if (!c.ok) failed += (failed.empty() ? "" : ", ") + c.label;
    out += failed.empty() ? "Passes the guide's checks.\n" : fmt::format("Check: {}\n", failed);
  }
  out += fmt::format("\nWhen to post: {}. {}{}\n", w.post_time.headline, w.post_time.why,
                     w.post_time.warn ? " " + *w.post_time.warn : "");
  out += "\nEvery draft was checked: no facts beyond what Nimbo remembers, nothing copied from the posts the skills "
         "learned from. Show the drafts as written; do not rewrite them.";
  return out;
}

}  // namespace drafts
