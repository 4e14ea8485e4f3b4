#include "writing/edits_lessons.h"

#include <algorithm>
#include <map>

#include "core/log.h"
#include "core/text.h"
#include "storage/instructions/instructions.h"

namespace edits {

namespace {

constexpr std::string_view kKind = "video";
// What the user said about a cut the assistant made: never dropped.
constexpr std::string_view kHeldPrefix = "On a cut Nimbo made:";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::vector<std::pair<std::string, std::string>> lessons_newest_first(const storage::Storage& db) {
  std::vector<std::pair<std::string, std::string>> out;
  auto rows = storage::list_instructions(db, kKind);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.emplace_back(it->id, it->text);
  return out;
}

std::vector<std::string> tags_of(const std::vector<std::pair<std::string, std::string>>& lessons) {
  std::vector<std::string> ids;
  for (const auto& [id, text] : lessons) ids.push_back(id);
  return line_tags(ids);
}

// "[A3F0]", " a3f0 " and "a3f0" name one tag.
std::string normal_tag(std::string_view raw) {
  std::string t = text::trim(raw);
  size_t b = t.find_first_not_of("[]");
  if (b == std::string::npos) return {};
  size_t e = t.find_last_not_of("[]");
  return text::to_lower(t.substr(b, e - b + 1));
}

// The strings of a JSON array, trimmed; anything else is an empty list.
std::vector<std::string> trimmed_strings(const nlohmann::json& args, const char* key) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(text::trim(e.get<std::string>()));
  return out;
}

}  // namespace

std::string tag_of(std::string_view s, size_t n) {
  std::string out;
  for (char c : s) {
    if (out.size() >= n) break;
    if (ascii_alnum(c)) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

std::vector<std::string> line_tags(const std::vector<std::string>& ids) {
  std::map<std::string, size_t> count;
  for (const auto& id : ids) ++count[tag_of(id, 4)];
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back(count[tag_of(id, 4)] > 1 ? tag_of(id, 8) : tag_of(id, 4));
  return out;
}

std::string how_they_make_videos(const storage::Storage& db) {
  const auto lessons = lessons_newest_first(db);
  if (lessons.empty()) return "HOW THEY MAKE VIDEOS: nothing learned yet; cut by the platform's rules and the skill.";
  const auto tags = tags_of(lessons);
  std::string block =
      "HOW THEY MAKE VIDEOS (their own way, from their cuts and their words; these beat the platform's defaults; the "
      "tag in brackets names a line when a study replaces it):";
  for (size_t i = 0; i < lessons.size(); ++i) block += "\n- [" + tags[i] + "] " + lessons[i].second;
  return block;
}

LearnPlan learn_plan(const std::vector<std::pair<std::string, std::string>>& current,
                     const std::vector<std::string>& lines, const std::vector<std::string>& drop) {
  std::vector<std::string> dropped;
  for (const auto& d : drop)
    if (auto t = normal_tag(d); !t.empty()) dropped.push_back(std::move(t));
  const auto tags = tags_of(current);
  LearnPlan plan;
  for (size_t i = 0; i < current.size(); ++i) {
    if (std::find(dropped.begin(), dropped.end(), tags[i]) == dropped.end()) continue;
    if (current[i].second.starts_with(kHeldPrefix)) ++plan.held;
    else plan.remove.push_back(current[i].first);
  }
  const auto removed = [&plan](const std::string& id) {
    return std::find(plan.remove.begin(), plan.remove.end(), id) != plan.remove.end();
  };
  for (const auto& line : lines) {
    const bool kept = std::any_of(current.begin(), current.end(),
                                  [&](const auto& c) { return c.second == line && !removed(c.first); });
    if (kept || std::find(plan.add.begin(), plan.add.end(), line) != plan.add.end()) continue;
    plan.add.push_back(line);
  }
  return plan;
}

Result<std::string> learned(const storage::Storage& db, const nlohmann::json& args) {
  std::vector<std::string> lines;
  for (auto& l : trimmed_strings(args, "lines"))
    if (l.size() > 11) lines.push_back(std::move(l));
  const std::vector<std::string> drop = trimmed_strings(args, "drop");
  if (lines.empty() && drop.empty())
    return fail("lines must be a list of sentences; drop, a list of the tags of old lines they replace.");
  const LearnPlan plan = learn_plan(lessons_newest_first(db), lines, drop);
  for (const auto& id : plan.remove) storage::remove_instruction(db, id);
  for (const auto& text : plan.add) (void)storage::add_instruction(db, kKind, text);
  const size_t added = plan.add.size(), already = lines.size() - added, taken = plan.remove.size();
  vlog::info("edits", "learned {} line(s) from the person's own cut ({} already there, {} old taken out, {} held)",
             added, already, taken, plan.held);
  const std::string held =
      plan.held ? fmt::format("; {} kept because they are the person's own words", plan.held) : std::string();
  return fmt::format("Saved {} line(s) under How you make videos; {} already there; {} old line(s) taken out{}.\n{}",
                     added, already, taken, held, how_they_make_videos(db));
}

}  // namespace edits
