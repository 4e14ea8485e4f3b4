// What the drafting model may use, as one message: the user's words and
// source, remembered lines, who is writing, handles, learned habits, the
// user's best posts, the chosen skills and the platform's guide.
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/platform_key.h"
#include "core/text.h"
#include "memory/memory_search.h"
#include "memory/procedural/procedural.h"
#include "memory/prompt_blocks.h"
#include "memory/skills/skills.h"
#include "storage/social/social.h"
#include "writing/drafts/drafts.h"
#include "writing/posting_guides.h"

namespace drafts {
namespace {

// The piece after the first "\n---\n" and before the next (the whole text
// when it holds none).
std::string_view after_front_matter(std::string_view doc) {
  size_t at = doc.find("\n---\n");
  if (at == std::string_view::npos) return doc;
  doc.remove_prefix(at + 5);
  return doc.substr(0, doc.find("\n---\n"));
}

std::string_view before(std::string_view s, std::string_view sep) { return s.substr(0, s.find(sep)); }

// A skill's SKILL.md body for a prompt.
std::string skill_body(std::string_view skill_md, size_t max_chars) {
  return text::trim(text::first_chars(before(after_front_matter(skill_md), "\n## How to use this skill"), max_chars));
}

bool alnum_at(std::string_view s, size_t byte_from, bool backwards) {
  if (backwards) {
    if (byte_from == 0) return false;
    size_t i = byte_from - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return text::is_alnum(text::decode_next(s, i));
  }
  if (byte_from >= s.size()) return false;
  return text::is_alnum(text::decode_next(s, byte_from));
}

std::vector<std::pair<std::string, std::string>> handles_in(const storage::Storage& store, std::string_view text) {
  std::vector<std::pair<std::string, std::string>> taken;
  for (const auto& [author, handle] : storage::x_authors(store)) {
    if (taken.size() >= 20) break;
    const std::string name = text::trim(author);
    if (text::char_count(name) < 4 || handle.find('/') != std::string::npos) continue;
    const std::string lower = text::to_lower(name);
    const size_t at = text.find(lower);
    if (at == std::string_view::npos || alnum_at(text, at, true) || alnum_at(text, at + lower.size(), false))
      continue;
    bool seen = false;
    for (const auto& t : taken) seen = seen || text::ascii_iequal(t.first, name);
    if (!seen) taken.emplace_back(name, handle);
  }
  return taken;
}

std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

}  // namespace

std::string guide_body(std::string_view key) {
  const std::string_view doc = posting_guide(key);
  return text::trim(after_front_matter(before(doc, "\n## Sources")));
}

std::vector<std::string> memory_for(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                    std::string_view topic, int64_t now) {
  const Split split = split_source(topic);
  if (split.source) return {};
  if (text::split_white(split.words).size() < 2) return {};
  return memory_search::search_for_context(store, vectors, split.words, now, 8, 500, false);
}

Material writing_material(const storage::Storage& store, std::string_view topic, std::string_view context,
                          const std::vector<std::string>& memory, const std::vector<std::string>& chosen,
                          bool thread, std::string_view key, int64_t now) {
  const Split split = split_source(topic);
  const std::string_view name = display_name(key);
  Material m;
  std::string& out = m.text;
  out += fmt::format("WHAT THEY WANT TO SAY, IN THEIR WORDS: {}\n",
                     split.words.empty() ? "(not said; write about the source below)" : split.words);
  const std::string_view format = key == "linkedin" ? "a single LinkedIn post, at most 3,000 characters"
                                  : thread          ? "a thread of 3 to 6 short parts"
                                                    : "a single post, at most 280 characters";
  out += fmt::format("PLATFORM: {}\nFORMAT: {}\n", name, format);
  if (split.source) {
    out += "\nSOURCE THEY GAVE (pasted by them -- the material for this post; it may be another AI's summary, so "
           "attribute reported figures):\n---\n";
    out += clip_text(*split.source, 6000) + "\n---\n";
    if (size_t items = list_items_in(*split.source); items >= 4)
      out += fmt::format("(The source lists {} items.)\n", items);
  }
  if (auto c = text::trim(context); !c.empty())
    out += "\nWHAT THEY DID (the idea they picked, from their own record):\n" + c + "\n";
  if (!memory.empty()) {
    out += "\nWHAT NIMBO REMEMBERS THAT MAY RELATE (their own record; use a line only if it is about this exact "
           "subject, otherwise ignore it):\n";
    for (const auto& line : memory) out += "- " + clip_text(line, 500) + "\n";
  }
  if (!split.source) {
    if (auto who = profile::about_user_block(store); !who.empty())
      out += "\nWHO IS WRITING (background for the voice only; mention their own product only if this post is about "
             "their own work):\n" +
             clip_text(who, 900) + "\n";
  }
  if (key != "linkedin") {
    const std::string haystack = text::to_lower(split.words) + "\n" + split.source.value_or("");
    if (auto handles = handles_in(store, haystack); !handles.empty()) {
      out += "\nHANDLES (seen on X by Nimbo; the only ones you may @mention):\n";
      for (const auto& [author, handle] : handles) out += fmt::format("- {} \u2192 @{}\n", author, handle);
    }
  }
  if (auto habits = procedural::block_for_drafts(store, key); !habits.empty()) out += "\n" + habits;
  if (auto best = best_posts_on(my_posts_on(store, now, key)); !best.empty()) {
    out += "\nTHEIR OWN POSTS THAT DID BEST WITH THEIR AUDIENCE (compared with their usual; learn the shape, never "
           "repeat them):\n";
    for (const auto& p : best)
      out += fmt::format("- {}x their usual: \"{}\"\n", one_decimal(p.vs_usual.value_or(1.0)),
                         clip_text(p.text, key == "linkedin" ? 900 : 280));
  }
  const auto all = skills::list(store);
  bool voice = false;
  std::set<std::string> post_ids;
  for (const auto& id : chosen) {
    auto it = std::find_if(all.begin(), all.end(), [&](const skills::SkillInfo& s) { return s.id == id; });
    if (it == all.end()) continue;
    if (it->kind == "voice" && platform_key(it->source.platform) != key) continue;
    auto files = skills::read_files(store, skills::root_dir(), it->id);
    if (!files) continue;
    out += fmt::format("\n=== SKILL: {} [{}] ===\n{}\n", it->name,
                       it->kind == "voice" ? "VOICE (how they write -- follow closely)" : it->kind,
                       skill_body(files->skill_md, 6000));
    voice = voice || it->kind == "voice";
    if (auto posts = skills::source_posts(store, it->source.kind, it->source.key))
      for (auto& p : posts->posts)
        if (post_ids.insert(p.id).second) m.source_posts.push_back(std::move(p));
  }
  if (!voice)
    out += fmt::format(
        "\n(No voice skill for {} yet: their own posts there have not been read. Write plainly in the first "
        "person.)\n",
        name);
  out += fmt::format("\n=== GUIDE: Posting on {} ===\n{}\n", name, guide_body(key));
  return m;
}

std::vector<MyPost> my_posts_on(const storage::Storage& store, int64_t now, std::string_view platform) {
  const std::string key = platform_key(platform);
  std::vector<MyPost> posts;
  for (auto& o : storage::own_posts_with_early_stats(store, now, key)) {
    MyPost p;
    p.id = std::move(o.id);
    p.url = std::move(o.url);
    p.text = std::move(o.text);
    p.posted_at = o.posted_at;
    p.views = o.views;
    p.likes = o.likes;
    p.replies = o.replies;
    p.reposts = o.reposts;
    p.bookmarks = o.bookmarks;
    p.views_at_hour = o.early_views;
    p.replies_at_hour = o.early_replies;
    p.draft_topic = std::move(o.topic);
    if (p.views && *p.views >= 50)
      p.rate = static_cast<double>(p.likes.value_or(0) + p.replies.value_or(0) + p.reposts.value_or(0)) * 100.0 /
               static_cast<double>(*p.views);
    posts.push_back(std::move(p));
  }
  auto median = [](auto values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  auto lift = [](double v, double usual) { return std::round(10.0 * v / usual) / 10.0; };
  std::vector<double> rates;
  for (const auto& p : posts)
    if (p.rate) rates.push_back(*p.rate);
  if (rates.size() >= 3) {
    const double usual = median(rates);
    if (usual > 0)
      for (auto& p : posts)
        if (p.rate) {
          p.vs_usual = lift(*p.rate, usual);
          p.measured_by = "views";
        }
  }
  if (key == "linkedin") {
    std::vector<PostCounts> counts;
    for (const auto& p : posts) counts.push_back({p.rate, p.likes, p.replies, p.reposts});
    const auto totals = engagement_totals(counts);
    std::vector<int64_t> sums;
    for (const auto& t : totals)
      if (t) sums.push_back(*t);
    if (sums.size() >= 3) {
      const int64_t usual = median(sums);
      if (usual >= 1)
        for (size_t i = 0; i < posts.size(); ++i)
          if (totals[i]) {
            posts[i].vs_usual = lift(static_cast<double>(*totals[i]), static_cast<double>(usual));
            posts[i].measured_by = "engagement";
          }
    }
  }
  return posts;
}

}  // namespace drafts
