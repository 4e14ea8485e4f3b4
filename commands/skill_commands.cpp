// The writing-skill commands over the account's skills folder: compile,
// list, read, detail, section edits, the folder opener and deletion.
#include "commands/skill_commands.h"

#include <algorithm>

#include "core/app.h"
#include "platform/child_process.h"
#include "storage/storage.h"

namespace commands {

using jsonx::ordered_json;

ordered_json to_json(const SkillDetail& d) {
  ordered_json j;
  j["skill"] = d.skill ? skills::to_json(*d.skill) : ordered_json(nullptr);
  j["skill_md"] = d.skill_md;
  j["examples_md"] = d.examples_md;
  j["stats"] = d.stats;
  j["versions"] = d.versions;
  ordered_json posts = ordered_json::array();
  for (const auto& p : d.posts) posts.push_back(p.to_json());
  j["posts"] = std::move(posts);
  return j;
}

std::vector<std::string> evidence_ids(const ordered_json& stats) {
  std::vector<std::string> ids;
  if (!stats.is_object()) return ids;
  auto it = stats.find("evidence");
  if (it == stats.end() || !it->is_array()) return ids;
  for (const auto& item : *it) {
    if (item.is_string()) {
      ids.push_back(item.get<std::string>());
    } else if (item.is_object()) {
      // The compiler writes one entry per bullet, its cited posts under
      // "posts": those are the ids the detail shows.
      auto posts = item.find("posts");
      if (posts == item.end() || !posts->is_array()) continue;
      for (const auto& id : *posts)
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<SkillDetail> skill_detail(const storage::Storage& store, const std::filesystem::path& root,
                                 std::string_view id) {
  auto files = TRY(skills::read_files(store, root, id));
  SkillDetail d;
  d.skill_md = std::move(files.skill_md);
  d.examples_md = std::move(files.examples_md);
  auto stats = jsonx::parse_strict_ordered(files.stats_json);
  d.stats = stats ? std::move(*stats) : ordered_json(nullptr);
  for (auto& s : skills::list(store))
    if (s.id == id) {
      d.skill = std::move(s);
      break;
    }
  d.versions = skills::versions(store, root, id);
  if (auto ids = evidence_ids(d.stats); !ids.empty()) d.posts = storage::social_posts_by_ids(store, ids);
  return d;
}

Result<void> open_skill_folder_body(const storage::Storage& store, const std::filesystem::path& root,
                                    std::string_view id) {
  const auto folder = TRY(skills::folder_of(store, root, id));
  // The folder is the opener's one argument, never a shell word; it is an
  // absolute path, so it cannot be read as an option.
  return child_process::start("xdg-open", {folder.string()});
}

void register_skill_commands(Registry& r) {
  using storage::Storage;
  using Store = std::shared_ptr<Storage>;
  const auto storage = state_param<Storage>("storage");
  r.add(
      "compile_skill", Exec::pool,
      [](shell::App* app, std::string kind, std::optional<std::string> source) {
        return skills::compile_soon(*app, kind, source.value_or(""));
      },
      app_param(), arg<std::string>("kind"), arg<std::optional<std::string>>("source"));
  r.add(
      "list_skills", Exec::pool,
      [](Store s) {
        ordered_json out = ordered_json::array();
        for (const auto& info : skills::list(*s)) out.push_back(skills::to_json(info));
        return out;
      },
      storage);
  r.add(
      "read_skill", Exec::pool,
      [](Store s, std::string id) -> Result<ordered_json> {
        return skills::to_json(TRY(skills::read_files(*s, skills::root_dir(), id)));
      },
      storage, arg<std::string>("id"));
  r.add(
      "skill_detail", Exec::pool,
      [](Store s, std::string id) -> Result<ordered_json> {
        return to_json(TRY(skill_detail(*s, skills::root_dir(), id)));
      },
      storage, arg<std::string>("id"));
  r.add(
      "open_skill_folder", Exec::pool,
      [](Store s, std::string id) { return open_skill_folder_body(*s, skills::root_dir(), id); }, storage,
      arg<std::string>("id"));
  r.add(
      "save_skill_section", Exec::pool,
      [](Store s, std::string id, std::string title, std::string body) {
        return skills::save_section(*s, skills::root_dir(), id, title, body);
      },
      storage, arg<std::string>("id"), arg<std::string>("title"), arg<std::string>("body"));
  r.add(
      "delete_skill", Exec::pool,
      [](Store s, std::string id) { return skills::remove_skill(*s, skills::root_dir(), id); }, storage,
      arg<std::string>("id"));
}

}  // namespace commands
