// Three drafts of a post in the user's voice: the model writes them from
// the material, and a draft is dropped when it states a number the material
// lacks or copies eight words of a post a chosen skill learned from.
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "core/platform_key.h"
#include "core/text.h"
#include "memory/portrait/portrait.h"
#include "models/openai.h"
#include "models/prompt_rules.h"
#include "storage/drafts/drafts.h"
#include "storage/social/social.h"
#include "storage/text_helpers/text_helpers.h"
#include "writing/drafts/drafts.h"
#include "writing/drafts/prompts.h"

namespace drafts {
namespace {

constexpr size_t kWindow = 8;

std::string window_at(const std::vector<std::string>& words, size_t i) {
  std::string out = words[i];
  for (size_t k = 1; k < kWindow; ++k) out += " " + words[i + k];
  return out;
}

// Who wrote a source post: the author for a LinkedIn-style handle, else @handle.
std::string author_of(const social::StoredPost& post) {
  if (post.handle.find('/') != std::string::npos)
    if (auto name = text::trim(post.author); !name.empty()) return name;
  return "@" + post.handle;
}

std::optional<std::string> copied_from(std::string_view check_text, const std::vector<social::StoredPost>& posts) {
  const auto words = storage::lowercase_words(check_text);
  if (words.size() < kWindow) return std::nullopt;
  std::set<std::string> windows;
  for (size_t i = 0; i + kWindow <= words.size(); ++i) windows.insert(window_at(words, i));
  for (const auto& post : posts) {
    const auto theirs = storage::lowercase_words(post.text);
    if (theirs.size() < kWindow) continue;
    for (size_t i = 0; i + kWindow <= theirs.size(); ++i)
      if (windows.contains(window_at(theirs, i))) return author_of(post);
  }
  return std::nullopt;
}

// The material without the built-in guide and the PLATFORM and FORMAT
// lines: the guide's own figures must not vouch for a draft's claims.
std::string checked_material(std::string_view material) {
  std::string out(material.substr(0, material.rfind("\n=== GUIDE: ")));
  for (std::string_view head : {"PLATFORM: ", "FORMAT: "}) {
    size_t at = out.find(std::string("\n").append(head));
    if (at == std::string::npos) continue;
    size_t end = out.find('\n', at + 1);
    out.erase(at + 1, end == std::string::npos ? std::string::npos : end - at);
  }
  return out;
}

bool in_india(int64_t now) {
  std::time_t t = static_cast<std::time_t>(now / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  return tm.tm_gmtoff >= 19800 && tm.tm_gmtoff <= 19859;
}

std::string gap_text(int64_t gap) {
  if (gap < 3'600'000) return fmt::format("{} minutes", gap / 60'000);
  return fmt::format("{}h {:02}m", gap / 3'600'000, (gap % 3'600'000) / 60'000);
}

}  // namespace

Result<std::string> draft_model(std::string_view system, std::string_view user) {
  const std::string full = fmt::format("{}\n\n{}", system, prompt_rules::kNoDash);
  return openai::require_reasoning_backend(full, user, "json", "draft");
}

PostTime post_time(const storage::Storage& store, std::string_view key, int64_t now) {
  PostTime t;
  if (key == "linkedin") {
    t.headline = "Wednesday to Friday, about 3 to 8 PM in your readers' time zone";
    t.why =
        "The best-measured window for 2026, in a study of 4.8 million posts; Monday and Tuesday were lowest. Your "
        "own results beat it once you have a few weeks of posts.";
  } else if (in_india(now)) {
    t.headline = "A weekday, about 7:00 to 8:30 PM your time";
    t.why =
        "That is mid-morning in the US, the best-measured window when much of your audience is there. If your "
        "readers are mostly in India, a weekday mid-morning here instead.";
  } else {
    t.headline = "A weekday mid-morning, in your readers' time zone";
    t.why = "The best-measured window in a study of 8.7 million posts.";
  }
  t.source = fmt::format("From Posting on {} \u00b7 timing", display_name(key));
  if (auto last = storage::last_own_post_at(store, key)) {
    // A last post dated after now gives no warning.
    int64_t gap = 0;
    if (!__builtin_sub_overflow(now, *last, &gap) && gap >= 0 && gap < 10'800'000)
      t.warn = fmt::format(
          "Your last post went out {} ago. Posts from the same person close together compete with each other; "
          "wait a few hours.",
          gap_text(gap));
  }
  return t;
}

Result<Written> write_on(const storage::Storage& store, std::string_view platform, std::string_view topic_in,
                         std::string_view context, const std::vector<std::string>& memory,
                         const std::vector<std::string>& skills, bool thread_in, int64_t now, const ModelFn& model) {
  const std::string topic = text::trim(topic_in);
  if (topic.empty()) return fail("Say what the post is about first.");
  const std::string key = platform_key(platform);
  const bool thread = thread_in && key == "x";
  const Material material = writing_material(store, topic, context, memory, skills, thread, key, now);
  const std::string reply =
      TRY(model(key == "linkedin" ? kLinkedInPrompt : kXPrompt, material.text));

  const Split split = split_source(topic);
  const std::string label =
      !split.words.empty() ? split.words : clip_text(first_nonblank_line(split.source.value_or("")), 90);
  const std::string allowed = checked_material(material.text);

  std::vector<RawDraft> items;
  if (auto set = read_raw_set(reply)) items = std::move(set->drafts);
  Written w;
  w.topic = label;
  w.platform = key;
  w.checked_against = material.source_posts.size();
  std::vector<Draft> kept;
  for (size_t i = 0; i < items.size() && i < 6; ++i) {
    const size_t n = i + 1;
    const RawDraft& raw = items[i];
    std::vector<std::string> parts;
    for (const auto& p : raw.parts.empty() ? std::vector<std::string>{raw.text} : raw.parts)
      if (auto t = text::trim(p); !t.empty()) parts.push_back(std::move(t));
    if (!thread && parts.size() >= 2) {
      std::string one;
      for (size_t k = 0; k < parts.size(); ++k) one += (k ? "\n\n" : "") + parts[k];
      parts = {std::move(one)};
    }
    if (parts.empty()) {
      w.dropped.push_back(fmt::format("draft {} was empty", n));
      continue;
    }
    std::string check_text;
    for (size_t k = 0; k < parts.size(); ++k) check_text += (k ? "\n" : "") + parts[k];
    check_text += "\n" + raw.first_reply;
    if (auto number = portrait::numbers_in(check_text, allowed)) {
      w.dropped.push_back(fmt::format("draft {} stated {}, which is not in your memory", n, *number));
      continue;
    }
    if (auto who = copied_from(check_text, material.source_posts)) {
      w.dropped.push_back(fmt::format("draft {} was too close to a post by {}", n, *who));
      continue;
    }
    Draft d;
    d.angle = clip_text(raw.angle, 80);
    d.first_reply = text::trim(raw.first_reply);
    d.media = clip_text(raw.media, 140);
    d.uses = clip_text(raw.uses, 140);
    d.checks = checks(parts, key);
    d.platform = key;
    for (const auto& p : parts) d.chars += static_cast<int64_t>(text::char_count(p));
    d.parts = std::move(parts);
    kept.push_back(std::move(d));
  }
  if (kept.size() > 3) kept.resize(3);
  if (kept.empty()) {
    if (!w.dropped.empty()) {
      std::string all;
      for (size_t k = 0; k < w.dropped.size(); ++k) all += (k ? "; " : "") + w.dropped[k];
      return fail("Every draft failed the checks: {}.", all);
    }
    return fail("No drafts came back. Try again, or say a little more about it.");
  }
  std::vector<storage::DraftFields> fields;
  for (const auto& d : kept) fields.push_back({d.angle, d.parts, d.first_reply, d.media, d.uses});
  const auto ids = storage::insert_draft(store, fields, now, label, skills, thread, key);
  for (size_t k = 0; k < kept.size() && k < ids.size(); ++k) kept[k].id = ids[k];
  w.drafts = std::move(kept);
  w.post_time = post_time(store, key, now);
  return w;
}

}  // namespace drafts
