// Whom a next-step moment is about: given names first, then known people
// named in the text, then the ones a model tags; plus the small text rules
// every next-step step shares.
#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "loops/next_step.h"
#include "models/openai.h"
#include "storage/people/people.h"

namespace next_step {
namespace {

constexpr size_t kMaxPeople = 3;
constexpr size_t kTaggedPeople = 80;
constexpr size_t kTagTextChars = 6000;

constexpr std::string_view kTagPrompt =
    "Which of THE PEOPLE is this text about? Count someone when they are named (full name, first name, nickname, in "
    "any language or script) or meant by their relation to the reader ('my cofounder', 'my brother') as THE PEOPLE "
    "list it. Not someone who only shares a common word with a name. Only names from THE PEOPLE, copied exactly; at "
    "most three; most relevant first. Answer JSON: {\"people\": [\"...\"]}";

bool holds_same(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return same_name(n, name); });
}

// The code point that ends right before byte offset `end`, or -1 at the start.
int32_t char_before(std::string_view s, size_t end) {
  if (end == 0) return -1;
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t i = start;
  int32_t c = text::decode_next(s, i);
  return i == end ? c : -1;
}

bool word_edge(int32_t c) { return c < 0 || !(text::is_alpha(c) || text::is_numeric(c)); }

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  return text::ascii_iequal(a, b) || resolution::same_person(a, b);
}

std::string clip(std::string_view s, size_t n) {
  std::string t = text::trim(s);
  if (text::char_count(t) <= n) return t;
  return text::first_chars(t, n) + "…";
}

bool contains_word(std::string_view s, std::string_view needle) {
  if (needle.empty()) return false;
  size_t from = 0;
  while (from <= s.size()) {
    size_t at = s.find(needle, from);
    if (at == std::string_view::npos) return false;
    size_t after = at + needle.size();
    int32_t next = -1;
    if (after < s.size()) {
      size_t i = after;
      next = text::decode_next(s, i);
    }
    if (word_edge(char_before(s, at)) && word_edge(next)) return true;
    size_t i = at;
    text::decode_next(s, i);  // one character after the occurrence's start
    from = i;
  }
  return false;
}

bool named_in(std::string_view lower_text, std::string_view name) {
  std::string n = text::trim(name);
  size_t at = n.find_first_not_of('@');
  n = text::to_lower(at == std::string::npos ? std::string_view() : std::string_view(n).substr(at));
  if (text::split_white(n).size() >= 2) return contains_word(lower_text, n);
  if (text::char_count(n) < 2) return false;
  bool foreign_letter = false;
  for (size_t i = 0; i < n.size();) {
    bool ascii = static_cast<unsigned char>(n[i]) < 0x80;
    int32_t c = text::decode_next(n, i);
    if (!ascii && text::is_alpha(c)) foreign_letter = true;
  }
  return foreign_letter && contains_word(lower_text, n);
}

std::optional<nlohmann::json> parse_json_object(std::string_view reply) {
  size_t open = reply.find('{');
  size_t close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto parsed = jsonx::parse_strict(reply.substr(open, close - open + 1));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string describe_person(const storage::PersonSummary& p) {
  std::string out = p.display_name;
  std::vector<std::string> relations;
  for (const auto& r : p.relations)
    if (r.confidence != "rejected" && relations.size() < 2) relations.push_back(r.value);
  if (!relations.empty()) out += fmt::format(" (the reader's {})", fmt::join(relations, ", "));
  std::vector<std::string> aliases;
  for (const auto& [app, raw] : p.aliases)
    if (!text::ascii_iequal(raw, p.display_name) && aliases.size() < 3) aliases.push_back(raw);
  if (!aliases.empty()) out += fmt::format(" also called {}", fmt::join(aliases, ", "));
  return out;
}

std::vector<std::string> people_for(const storage::Storage& store, const Moment& moment) {
  auto cut = [](std::vector<std::string> names) {
    if (names.size() > kMaxPeople) names.resize(kMaxPeople);
    return names;
  };
  const bool given_only = moment.moment == "meeting_prep" || moment.moment == "meeting_notes" ||
                          (moment.moment == "checkin" && !moment.people.empty());
  if (given_only) return cut(moment.people);

  std::vector<std::string> result = moment.people;
  auto known = storage::list_people_you_know(store);
  std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) {
    return a.last_interaction_ts.value_or(0) > b.last_interaction_ts.value_or(0);
  });
  const std::string joined = moment.question + "\n" + moment.what_happened;
  const std::string lower = text::to_lower(joined);

  std::vector<std::string> found;
  for (const auto& p : known) {
    bool named = named_in(lower, p.display_name);
    for (size_t i = 0; !named && i < p.aliases.size(); ++i) named = named_in(lower, p.aliases[i].second);
    if (named && !holds_same(found, p.display_name)) found.push_back(p.display_name);
  }
  for (auto& name : found)
    if (!holds_same(result, name)) result.push_back(std::move(name));

  const size_t tagged = std::min(known.size(), kTaggedPeople);
  std::vector<std::string> lines;
  for (size_t i = 0; i < tagged; ++i) lines.push_back(describe_person(known[i]));
  if (!lines.empty() && !text::trim(joined).empty()) {
    auto reply = openai::generate_json(
        kTagPrompt, fmt::format("THE PEOPLE:\n{}\n\nTHE TEXT:\n{}", fmt::join(lines, "\n"), clip(joined, kTagTextChars)),
        "next_step_people");
    std::optional<nlohmann::json> tags;
    if (reply && !reply->empty()) tags = parse_json_object(*reply);
    if (tags && tags->is_object() && tags->contains("people") && (*tags)["people"].is_array())
      for (const auto& e : (*tags)["people"]) {
        if (!e.is_string()) continue;
        const std::string name = text::trim(e.get<std::string>());
        for (size_t i = 0; i < tagged; ++i) {
          if (!text::ascii_iequal(known[i].display_name, name)) continue;
          if (!holds_same(result, known[i].display_name)) result.push_back(known[i].display_name);
          break;
        }
      }
  }
  return cut(std::move(result));
}

}  // namespace next_step
