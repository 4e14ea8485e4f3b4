// Help while the user writes a post in their own words: a way to finish,
// opening lines or a tighter version, each checked like a draft.
#include <fmt/format.h>

#include "core/platform_key.h"
#include "core/text.h"
#include "memory/memory_search.h"
#include "memory/portrait/portrait.h"
#include "memory/procedural/procedural.h"
#include "memory/prompt_blocks.h"
#include "memory/skills/skills.h"
#include "models/openai.h"
#include "models/prompt_rules.h"
#include "writing/drafts/drafts.h"
#include "writing/drafts/prompts.h"
#include "writing/posting_guides.h"

namespace drafts {
namespace {

std::string_view section_of(std::string_view doc, std::string_view head) {
  size_t at = doc.find(head);
  if (at == std::string_view::npos) return {};
  doc.remove_prefix(at);
  return doc.substr(0, doc.find("\n## ", 1));
}

std::string voice_block(const storage::Storage& store, std::string_view key) {
  for (const auto& s : skills::list(store)) {
    if (s.kind != "voice" || platform_key(s.source.platform) != key) continue;
    auto files = skills::read_files(store, skills::root_dir(), s.id);
    if (!files) return "";
    std::string_view md = files->skill_md;
    if (size_t at = md.find("\n---\n"); at != std::string_view::npos) {
      md.remove_prefix(at + 5);
      md = md.substr(0, md.find("\n---\n"));
    }
    md = md.substr(0, md.find("\n## How to use this skill"));
    return fmt::format("\n=== VOICE: {} ===\n{}\n", s.name, text::trim(text::first_chars(md, 4000)));
  }
  return "";
}

// The suggestion without the user's last words it repeats; the tail is
// matched on lower-cased text and cut on the original characters.
std::string without_tail(std::string_view user_text, const std::string& suggestion) {
  const auto words = text::split_white(user_text);
  if (words.size() < 2) return suggestion;
  const std::string lower = text::to_lower(suggestion);
  for (size_t k = std::min<size_t>(12, words.size()); k >= 2; --k) {
    std::string tail;
    for (size_t i = words.size() - k; i < words.size(); ++i) tail += (tail.empty() ? "" : " ") + words[i];
    tail = text::to_lower(tail);
    if (!lower.starts_with(tail)) continue;
    // The original prefix whose lower-cased form is the tail.
    size_t cut = std::string::npos;
    for (size_t i = 0; i < suggestion.size();) {
      text::decode_next(suggestion, i);
      const std::string low = text::to_lower(std::string_view(suggestion).substr(0, i));
      if (low == tail) {
        cut = i;
        break;
      }
      if (low.size() > tail.size()) break;
    }
    if (cut == std::string::npos) continue;
    if (cut < suggestion.size()) {
      size_t j = cut;
      if (text::is_alnum(text::decode_next(suggestion, j))) continue;
    }
    std::string rest = suggestion.substr(cut);
    size_t j = 0;
    if (!rest.empty() && text::is_alnum(text::decode_next(rest, j))) rest = " " + rest;
    return rest;
  }
  return suggestion;
}

}  // namespace

Result<Assisted> ask_for_suggestions(const storage::Storage& store, std::string_view platform, std::string_view text,
                                     std::string_view ask_in, const std::vector<std::string>& memory,
                                     const ModelFn& model) {
  const std::string ask = ask_in == "tighten" || ask_in == "openings" ? std::string(ask_in) : "finish";
  const std::string trimmed = text::trim(text);
  if (text::char_count(trimmed) < 3) return fail("Write a few words first.");
  const std::string key = platform_key(platform);
  std::string material =
      fmt::format("PLATFORM: {}\nASK: {}\n\nTHEIR TEXT (verbatim, between the lines):\n---\n{}\n---\n",
                  display_name(key), ask, text);
  material += "\nWHAT NIMBO REMEMBERS (their own record; the only other source of facts):\n";
  if (memory.empty()) material += "(nothing found for this)\n";
  for (const auto& line : memory) material += "- " + clip_text(line, 400) + "\n";
  if (auto who = profile::about_user_block(store); !who.empty())
    material += "\nWHO THEY ARE:\n" + clip_text(who, 1000) + "\n";
  if (auto habits = procedural::block_for_drafts(store, key); !habits.empty()) material += "\n" + habits;
  material += voice_block(store, key);
  // The numbers are checked before the guide joins: its own figures must
  // not vouch for a suggestion.
  const std::string allowed = material;
  if (ask == "openings")
    material += fmt::format("\n=== FROM THE GUIDE ===\n{}\n",
                            text::trim(section_of(posting_guide(key), "## Writing a post")));

  const std::string reply = TRY(model(kAssistPrompt, material));
  std::vector<verify_assist::RawSuggestion> items;
  if (auto raw = verify_assist::read_raw_assist(reply)) items = std::move(raw->suggestions);

  Assisted out;
  out.ask = ask;
  const size_t user_chars = text::char_count(trimmed);
  const size_t cap = ask == "tighten" ? 2 : 3;
  for (size_t i = 0; i < items.size() && i < 6; ++i) {
    const size_t n = i + 1;
    std::string s = ask == "finish" ? without_tail(text, items[i].text) : text::trim(items[i].text);
    const std::string t = text::trim(s);
    if (t.empty()) continue;
    if (auto number = portrait::numbers_in(s, allowed)) {
      out.dropped.push_back(
          fmt::format("suggestion {} stated {}, which is in neither your text nor your memory", n, *number));
      continue;
    }
    const size_t chars = text::char_count(t);
    const bool too_long = ask == "openings" ? chars > (key == "linkedin" ? 180u : 150u)
                          : ask == "finish" ? chars > 240
                                            : chars >= user_chars;
    if (too_long) {
      out.dropped.push_back(fmt::format("suggestion {} was too long for what was asked", n));
      continue;
    }
    bool repeat = false;
    for (const auto& k : out.suggestions) repeat = repeat || text::ascii_iequal(text::trim(k.text), t);
    if (repeat) continue;
    if (out.suggestions.size() < cap) out.suggestions.push_back({std::move(s), clip_text(items[i].why, 80)});
  }
  if (out.suggestions.empty() && !out.dropped.empty()) {
    std::string all;
    for (size_t k = 0; k < out.dropped.size(); ++k) all += (k ? "; " : "") + out.dropped[k];
    return fail("Every suggestion failed the checks: {}.", all);
  }
  return out;
}

Result<Assisted> assist(const storage::Storage& store, const vector_store::VectorStore& vectors,
                        std::string_view platform, std::string_view text, std::string_view ask, int64_t now) {
  std::vector<std::string> memory;
  if (text::split_white(text).size() >= 5)
    memory = memory_search::search_for_context(store, vectors, clip_text(text, 600), now, 6, 400, false);
  return ask_for_suggestions(store, platform, text, ask, memory, [](std::string_view system, std::string_view user) {
    return openai::require_reasoning_backend(fmt::format("{}\n\n{}", system, prompt_rules::kNoDash), user, "json",
                                             "draft_assist");
  });
}

}  // namespace drafts
