// search_x_posts, studio_skill and draft_x_post: the user's writing on X
// and LinkedIn.
#include "assistant/posts_tools.h"

#include <fmt/format.h>

#include "assistant/tool_args.h"
#include "core/json.h"
#include "core/platform_key.h"
#include "core/text.h"
#include "storage/notes/notes.h"
#include "writing/drafts/drafts.h"
#include "writing/posting_guides.h"

namespace memory_tools {
namespace {

constexpr size_t kPostLimit = 8;
constexpr size_t kXChars = 400;
constexpr size_t kLinkedInChars = 600;
constexpr size_t kSkillChars = 7000;

// The post's first characters on one line.
std::string post_text(std::string_view text, size_t chars) {
  std::string out = text::first_chars(text::sanitize_utf8(text), chars);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string post_entry(const social::StoredPost& p) {
  const bool linkedin = p.platform == "linkedin";
  std::string mark;
  if (p.is_mine)
    mark = " · their own post";
  else if (p.bookmarked)
    mark = linkedin ? " · they saved it" : " · they bookmarked it";
  else if (p.liked)
    mark = linkedin ? " · they reacted to it" : " · they liked it";
  const std::string day = p.posted_at ? storage::day_label(*p.posted_at) : "";
  if (linkedin)
    return fmt::format("- LinkedIn · {}{} {} · {} reactions, {} comments{}\n  \"{}\"", p.author,
                       p.headline ? fmt::format(" ({})", *p.headline) : "", day, p.likes.value_or(0),
                       p.replies.value_or(0), mark, post_text(p.text, kLinkedInChars));
  return fmt::format("- @{} ({}) {} · {} likes, {} replies, {} views{}\n  \"{}\"\n  {}", p.handle, p.author, day,
                     p.likes.value_or(0), p.replies.value_or(0), p.views.value_or(0), mark,
                     post_text(p.text, kXChars), p.url);
}

// The piece after the front matter: the text cut at each "\n---\n", its
// second piece; the whole text when it holds no such line.
std::string_view after_front_matter(std::string_view doc) {
  constexpr std::string_view sep = "\n---\n";
  const size_t first = doc.find(sep);
  if (first == std::string_view::npos) return doc;
  const size_t start = first + sep.size();
  const size_t second = doc.find(sep, start);
  return doc.substr(start, second == std::string_view::npos ? std::string_view::npos : second - start);
}

std::string guide_answer(std::string_view name) {
  std::string_view doc = drafts::posting_guide(name.find("linkedin") != std::string_view::npos ? "linkedin" : "x");
  if (size_t sources = doc.find("\n## Sources"); sources != std::string_view::npos) doc = doc.substr(0, sources);
  // A document with no separator has no second piece.
  if (doc.find("\n---\n") == std::string_view::npos) return "";
  return text::trim(after_front_matter(doc));
}

}  // namespace

std::string posts_answer(const std::vector<social::StoredPost>& posts, const std::optional<std::string>& platform,
                         std::string_view where) {
  if (!posts.empty()) {
    std::string out;
    for (const auto& p : posts) out.append(out.empty() ? "" : "\n").append(post_entry(p));
    return out;
  }
  const std::string label = !platform ? "X or LinkedIn" : *platform == "linkedin" ? "LinkedIn" : "X";
  const std::string place = where.empty() || where == "all" ? "" : fmt::format(" in {}", where);
  return fmt::format("No posts on {} match that{}. Nimbo only knows posts the user scrolled past in Chrome.", label,
                     place);
}

std::string search_x_posts(const storage::Storage& store, const json& args) {
  const std::string query = text_arg(args, "query");
  const std::string where = jsonx::string_member(args, "where").value_or("all");
  const std::string platform_word = trimmed_arg(args, "platform");
  std::optional<std::string> platform;
  if (!platform_word.empty()) platform = drafts::platform_key(platform_word);
  return posts_answer(social::search_on(store, query, where, platform, kPostLimit), platform, where);
}

std::string skill_answer(const skills::SkillInfo& skill, std::string_view skill_md) {
  const std::string clean = text::sanitize_utf8(skill_md);
  return fmt::format("{} ({} skill, version {}):\n{}", skill.name, skill.kind, skill.version,
                     text::first_chars(after_front_matter(clean), kSkillChars));
}

std::string studio_skill(const storage::Storage& store, const json& args) {
  const std::string name = text::to_lower(trimmed_arg(args, "name"));
  if (name.find("guide") != std::string::npos || name.starts_with("posting on")) return guide_answer(name);
  if (name.empty()) {
    std::string out =
        "The user's Studio skills:\n"
        "- Posting on X (built-in guide): what X's ranking rewards and punishes, each rule marked by its evidence.\n"
        "- Posting on LinkedIn (built-in guide): what LinkedIn's feed rewards and punishes, each rule marked by its "
        "evidence.";
    for (const auto& s : skills::list(store))
      out += fmt::format("\n- {} ({}): learned from {} posts, {}", s.name, s.kind, s.posts, s.source.label);
    return out;
  }
  auto skill = skills::find(store, name);
  if (!skill) return "No Studio skill by that name. Call studio_skill with no name to list them.";
  auto files = skills::read_files(store, skills::root_dir(), skill->id);
  if (!files) return files.error();
  return skill_answer(*skill, files->skill_md);
}

std::string draft_x_post(const storage::Storage& store, const vector_store::VectorStore& vectors, const json& args,
                         int64_t now) {
  const std::string topic = trimmed_arg(args, "topic");
  if (topic.empty()) return "draft_x_post needs a topic.";
  std::vector<std::string> skill_names;
  if (auto it = args.is_object() ? args.find("skills") : args.end(); it != args.end() && it->is_array())
    for (const auto& s : *it)
      if (s.is_string()) skill_names.push_back(s.get<std::string>());
  const std::string platform = jsonx::string_member(args, "platform").value_or("x");
  auto drafting =
      drafts::draft_post(store, vectors, "chat", platform, topic, flag_arg(args, "thread"), skill_names, now);
  if (!drafting) return fmt::format("Could not draft that: {}", drafting.error());
  return drafts::tool_reply(*drafting);
}

}  // namespace memory_tools
