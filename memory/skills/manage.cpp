// Listing, finding, reading, editing and removing compiled skills; every
// file operation goes through folder_of.
#include <dirent.h>

#include <algorithm>
#include <system_error>

#include "core/clock.h"
#include "core/lines.h"
#include "core/text.h"
#include "memory/skills/inner.h"
#include "memory/skills/skills.h"

namespace skills {
namespace {

}  // namespace

bool inner::fence_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    size_t next = i;
    if (!text::is_white_space(text::decode_next(line, next))) break;
    i = next;
  }
  return line.substr(i).starts_with("```");
}

namespace {

// "## Hooks (pinned)" -> "Hooks"; nothing for a line that is no heading.
std::optional<std::string> heading_title(std::string_view line) {
  if (!line.starts_with("## ")) return std::nullopt;
  std::string title = text::trim(line.substr(3));
  if (title.ends_with("(pinned)")) title = text::trim(std::string_view(title).substr(0, title.size() - 8));
  return title;
}

}  // namespace

SkillInfo info_from_row(const storage::SkillRow& row, const std::set<std::string>& compiling) {
  SkillInfo info;
  info.id = row.id;
  info.kind = row.kind;
  info.name = row.name;
  info.folder = row.folder;
  if (auto s = source_from_text(row.source)) info.source = std::move(*s);
  info.version = row.version;
  info.posts = row.posts;
  info.compiled_at = row.compiled_at;
  info.updated_at = row.updated_at;
  info.compiling = compiling.contains(row.id);
  return info;
}

ordered_json to_json(const SkillInfo& info) {
  return ordered_json{{"id", info.id},
                      {"kind", info.kind},
                      {"name", info.name},
                      {"folder", info.folder},
                      {"source", to_json(info.source)},
                      {"version", info.version},
                      {"posts", info.posts},
                      {"compiled_at", info.compiled_at},
                      {"updated_at", info.updated_at},
                      {"compiling", info.compiling}};
}

ordered_json to_json(const SkillFiles& files) {
  return ordered_json{
      {"skill_md", files.skill_md}, {"examples_md", files.examples_md}, {"stats_json", files.stats_json}};
}

std::vector<SkillInfo> list(const storage::Storage& store) {
  const auto now_compiling = compiling();
  std::vector<SkillInfo> out;
  for (const auto& row : storage::all_skills(store)) out.push_back(info_from_row(row, now_compiling));
  return out;
}

std::optional<SkillInfo> find(const storage::Storage& store, std::string_view words) {
  const std::string q = text::to_lower(text::trim(words));
  if (q.empty()) return std::nullopt;
  const auto all = list(store);
  for (const auto& s : all)
    if (text::to_lower(s.name) == q || s.id == q) return s;
  // Every query contains the empty text, so an unnamed skill (or one with
  // no kind) would match anything in the two loose passes.
  for (const auto& s : all) {
    const std::string name = text::to_lower(s.name);
    if (!name.empty() && (name.find(q) != std::string::npos || q.find(name) != std::string::npos)) return s;
  }
  for (const auto& s : all)
    if (!s.kind.empty() && q.find(s.kind) != std::string::npos) return s;
  return std::nullopt;
}

Result<SkillFiles> read_files(const storage::Storage& store, const std::filesystem::path& root, std::string_view id) {
  const auto folder = TRY(folder_of(store, root, id));
  SkillFiles files;
  files.skill_md = inner::read_text(folder / "SKILL.md").value_or("");
  files.examples_md = inner::read_text(folder / "examples.md").value_or("");
  files.stats_json = inner::read_text(folder / "stats.json").value_or("");
  return files;
}

Result<void> save_section(const storage::Storage& store, const std::filesystem::path& root, std::string_view id,
                          std::string_view title, std::string_view body) {
  std::string clean = text::trim(title);
  while (clean.ends_with("(pinned)")) clean = text::trim(std::string_view(clean).substr(0, clean.size() - 8));
  if (clean.empty() || text::ascii_iequal(clean, "Measured") || text::ascii_iequal(clean, "How to use this skill"))
    return fail("That section is written by Quillet and cannot be edited.");
  const auto folder = TRY(folder_of(store, root, id));
  // The compile rewrites SKILL.md from the file as it was when it began,
  // so an edit made meanwhile would be lost.
  if (is_compiling(id)) return fail(std::string(inner::kBeingCompiled));
  const auto path = folder / "SKILL.md";
  std::string current;
  if (auto text = inner::read_text(path)) {
    current = std::move(*text);
  } else {
    std::error_code ec(errno, std::generic_category());
    return fail("could not read the skill: {}", ec.message());
  }
  const std::string block = fmt::format("## {} (pinned)\n\n{}", clean, text::trim(body));
  std::vector<std::string> kept;
  bool in_fence = false, skipping = false, matched = false;
  for (std::string_view line : text::lines_of(current)) {
    if (inner::fence_line(line)) {
      in_fence = !in_fence;
      if (!skipping) kept.emplace_back(line);
      continue;
    }
    if (!in_fence) {
      if (auto t = heading_title(line)) {
        if (text::ascii_iequal(*t, clean)) {
          kept.push_back(block);
          kept.emplace_back("");
          skipping = matched = true;
          continue;
        }
        skipping = false;
      }
    }
    if (!skipping) kept.emplace_back(line);
  }
  if (!matched) return fail("There is no section called {} in this skill.", text::quoted(clean));
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  out = std::string(text::trim_end(out)) + "\n";
  TRY(write_file(path, out));
  storage::touch_skill(store, id, vclock::get().now_ms());
  return {};
}

Result<void> remove_skill(const storage::Storage& store, const std::filesystem::path& root, std::string_view id) {
  const auto folder = TRY(folder_of(store, root, id));
  if (is_compiling(id)) return fail(std::string(inner::kBeingCompiled));
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
    std::filesystem::remove_all(folder, ec);
    if (ec) return fail("could not remove {}: {}", folder.string(), ec.message());
  }
  storage::delete_skill(store, id);
  return {};
}

std::vector<int64_t> versions(const storage::Storage& store, const std::filesystem::path& root, std::string_view id) {
  auto folder = folder_of(store, root, id);
  if (!folder) return {};
  std::vector<int64_t> out;
  DIR* dir = ::opendir((*folder / "versions").c_str());
  if (!dir) return {};
  while (const dirent* e = ::readdir(dir))
    if (auto v = version_of_name(e->d_name)) out.push_back(*v);
  ::closedir(dir);
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

}  // namespace skills
