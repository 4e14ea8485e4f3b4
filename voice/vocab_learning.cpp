// Vocabulary learning after a dictation.
#include "voice/vocab_learning.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "capture/screen_look.h"
#include "capture/text.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/clock_sleep.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "jobs/shared_rules.h"
#include "models/openai.h"
#include "storage/storage.h"
#include "storage/vocab/vocab.h"
#include "voice/your_words.h"

namespace vocab {

std::vector<ReplyItem> parse_items(std::string_view reply) {
  auto j = jsonx::braced_object(reply);
  if (!j || !j->is_object() || !j->contains("items") || !(*j)["items"].is_array()) return {};
  std::vector<ReplyItem> out;
  for (const auto& e : (*j)["items"]) {
    auto field = [&](const char* key) {
      return e.is_object() && e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
    };
    out.push_back({field("kind"), field("word"), field("heard"), field("source"), field("text")});
  }
  return out;
}

std::vector<std::string> split_words(std::string_view input) {
  std::vector<std::string> out;
  for (const auto& piece : text::split_white(input)) {
    std::string w(trim_word(piece));
    while (!w.empty() && w.back() == '.') w.pop_back();
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

std::optional<std::string> find_dictated_region(std::string_view value, std::string_view before, std::string_view after,
                                                std::string_view typed) {
  const std::string before_tail = text::last_chars(before, 40), after_head = text::first_chars(after, 40);
  size_t start = 0, end = value.size();
  if (!text::trim(before_tail).empty()) {
    const size_t at = value.find(before_tail);
    if (at == std::string_view::npos) return std::nullopt;
    start = at + before_tail.size();
  }
  if (!text::trim(after_head).empty()) {
    const size_t at = value.find(after_head, start);
    if (at == std::string_view::npos) return std::nullopt;
    end = at;
  }
  const std::string region = text::trim(value.substr(start, end - start));
  const auto words = split_words(region);
  std::set<std::string> t;
  for (const auto& w : split_words(typed)) t.insert(text::to_lower(w));
  if (words.empty() || t.empty()) return std::nullopt;
  size_t m = 0;
  for (const auto& w : words)
    if (t.contains(text::to_lower(w))) ++m;
  if (2 * m >= std::min(words.size(), t.size())) return region;
  return std::nullopt;
}

std::vector<Span> changed_spans(std::string_view typed, std::string_view region) {
  const auto a = split_words(typed), b = split_words(region);
  if (a.size() > 400 || b.size() > 400) return {};
  const size_t n = a.size(), m = b.size();
  std::vector<uint16_t> L((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint16_t& { return L[i * (m + 1) + j]; };
  auto eq = [&](size_t i, size_t j) { return text::ascii_iequal(a[i], b[j]); };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;) at(i, j) = eq(i, j) ? static_cast<uint16_t>(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<Span> out;
  std::vector<std::string> removed, added;
  auto join = [](const std::vector<std::string>& w) {
    std::string s;
    for (size_t i = 0; i < w.size(); ++i) s += (i ? " " : "") + w[i];
    return s;
  };
  auto flush = [&] {
    if (removed.size() >= 1 && removed.size() <= 4 && added.size() >= 1 && added.size() <= 4)
      out.emplace_back(join(removed), join(added));
    removed.clear();
    added.clear();
  };
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && eq(i, j)) {
      flush();
      ++i, ++j;
    } else if (j < m && (i >= n || at(i, j + 1) >= at(i + 1, j))) {
      added.push_back(b[j++]);
    } else {
      removed.push_back(a[i++]);
    }
  }
  flush();
  return out;
}

namespace {
constexpr std::string_view kFixesPrompt =
    "A person dictated text and then edited what was typed. You are given what the speech recogniser heard, and each "
    "span they changed (typed -> now). For each change decide what it teaches:\n"
    "- \"misheard\": the recogniser got a word wrong (a name, a product, a term, a word in another language). Give "
    "`word`, the right spelling as they typed it, and `heard`, the words as the recogniser wrote them.\n"
    "- \"undone\": Nimbo's correction was wrong and they put back what they had said (the heard text has their "
    "version). Give `word`, the word they kept.\n"
    "- \"rewrite\": they simply changed their mind about the wording. Nothing to learn.\n"
    "Respond with JSON only: {\"items\": [{\"kind\": \"misheard\"|\"undone\"|\"rewrite\", \"word\": \"...\", "
    "\"heard\": \"...\"}]}";
}  // namespace

void learn_from_fixes(const storage::Storage& store, std::string_view app_name, std::string_view heard,
                      const std::vector<Span>& spans) {
  std::string lines;
  for (size_t i = 0; i < spans.size(); ++i)
    lines += fmt::format("{}- \u201c{}\u201d -> \u201c{}\u201d", i ? "\n" : "", spans[i].first, spans[i].second);
  auto reply = openai::generate_json(kFixesPrompt, fmt::format("HEARD: \u201c{}\u201d\n\nCHANGES:\n{}", heard, lines),
                                     "vocab_fixes");
  if (!reply) return;
  const int64_t now = vclock::get().now_ms();
  for (const auto& item : parse_items(*reply)) {
    const std::string word = text::trim(item.word);
    if (word.empty() || text::char_count(word) > 40) continue;
    if (item.kind == "undone") {
      storage::vocab_learn(store, "keep", word, "", "corrected", app_name, "on", now);
      vlog::raw(fmt::format("[vocab] will leave {} as said", vlog::content(word)));
    } else if (item.kind == "misheard") {
      storage::vocab_learn(store, "word", word, "", "corrected", app_name, "on", now);
      const std::string h = text::trim(item.heard);
      if (!h.empty() && !text::ascii_iequal(h, word))
        storage::vocab_learn(store, "sound", word, text::to_lower(h), "corrected", app_name, "on", now);
      vlog::raw(fmt::format("[vocab] learned {} (heard {})", vlog::content(word), vlog::content(h)));
    }
  }
}

void after_dictation(shell::App& app, std::string_view app_name, std::string_view heard, std::string_view typed,
                     std::string_view before, std::string_view after) {
  if (text::trim(typed).empty() || guard::password_app(app_name)) return;
  auto store = app.registry().try_state<storage::Storage>();
  if (!store) return;
  try {
    std::thread([store, name = std::string(app_name), heard = std::string(heard), typed = std::string(typed),
                 before = std::string(before), after = std::string(after)] {
      pthread_setname_np(pthread_self(), "vocab-fixes");
      // Time for the user to correct what was typed.
      vclock::sleep_ms(40'000);
      std::string front;
      if (auto d = screen_look::desk(); d && d->ax) front = capture::frontmost_app_name(*d->ax).value_or("");
      if (!text::ascii_iequal(front, name)) return;
      auto value = screen_look::focused_field_text();
      if (!value) return;
      auto region = find_dictated_region(*value, before, after, typed);
      if (!region) return;
      const auto spans = changed_spans(typed, *region);
      storage::dictation_fix_record(*store, !spans.empty(), vclock::get().now_ms());
      if (spans.empty() || !learning_on(*store)) return;
      vlog::raw(fmt::format("[vocab] {} fix(es) after dictation in {}", spans.size(), name));
      learn_from_fixes(*store, name, heard, spans);
    }).detach();
  } catch (const std::system_error&) {
    // Not counted and not learned from.
  }
}

}  // namespace vocab
