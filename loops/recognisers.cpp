// Requests, bare acknowledgements, at-sign names, the exchange test and the
// group test. Phrase lists are matched on a lower-cased copy whose offsets
// map back to the original, so a match never cuts inside a character.
#include "loops/recognisers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string.h>

#include <array>

#include "core/text.h"
#include "relay/recognisers.h"
#include "storage/conversations/conversations.h"

namespace recognise {

Lowered::Lowered(std::string_view original) {
  text.reserve(original.size());
  origin.reserve(original.size() + 1);
  for (size_t i = 0; i < original.size();) {
    const size_t at = i;
    if (const auto b = static_cast<unsigned char>(original[i]); b < 0x80) {
      text.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b));
      origin.push_back(static_cast<uint32_t>(at));
      ++i;
      continue;
    }
    int32_t c = text::decode_next(original, i);
    if (c < 0) {
      // An ill-formed sequence is kept as its bytes.
      for (size_t k = at; k < i; ++k) {
        text.push_back(original[k]);
        origin.push_back(static_cast<uint32_t>(at));
      }
      continue;
    }
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, u_tolower(c));
    text.append(buf, static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) origin.push_back(static_cast<uint32_t>(at));
  }
  origin.push_back(static_cast<uint32_t>(original.size()));
}

bool is_letter_or_digit_at(std::string_view s, size_t at) {
  if (at >= s.size()) return false;
  size_t i = at;
  return text::is_alnum(text::decode_next(s, i));
}

bool is_letter_or_digit_before(std::string_view s, size_t at) {
  if (at == 0) return false;
  size_t start = at - 1;
  // Back to the lead byte of the character that ends at `at`.
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t i = start;
  int32_t c = text::decode_next(s, i);
  if (i != at) return false;
  return text::is_alnum(c);
}

bool has_whole_phrase(std::string_view lowered, std::string_view phrase) {
  for (size_t at = lowered.find(phrase); at != std::string_view::npos; at = lowered.find(phrase, at + 1))
    if (!is_letter_or_digit_before(lowered, at) && !is_letter_or_digit_at(lowered, at + phrase.size())) return true;
  return false;
}

}  // namespace recognise

namespace resolution {
namespace {

template <size_t N>
bool contains_any(std::string_view s, const std::array<std::string_view, N>& list) {
  for (auto p : list)
    if (memmem(s.data(), s.size(), p.data(), p.size()) != nullptr) return true;
  return false;
}

constexpr std::array<std::string_view, 22> kRequestPhrases = {
    "can you",  "could you", "please",   "pls",         "plz",     "let me know", "send me",  "share",
    "need you to", "would you", "will you", "kindly",    "reply",   "confirm",     "call me",  "ping me",
    "get back", "update me", "give me",  "give it to me", "text me", "mail me"};

constexpr std::array<std::string_view, 8> kRequestWords = {"bhej",    "batao",   "kar do",  "kar lo",
                                                          "de do",   "chahiye", "pahije",  "pahijet"};

constexpr std::array<std::string_view, 20> kDeliveryMarkers = {
    "://",      "www.",     "here you go", "here is", "here's",   "attached", "attaching",
    "sent it",  "sent you", "just sent",   "have sent", "shared it", "forwarded it", "uploaded",
    "done",     "completed", "booked",     "paid",    "filed",    "submitted"};

constexpr std::array<std::string_view, 36> kLaterOrPromise = {
    "sharing in",   "will share",  "will send",  "will do",     "will get",     "will revert", "will update",
    "will check",   "will book",   "will pay",   "will call",   "i'll ",        "ill send",    "gonna send",
    "in a while",   "in a bit",    "in some time", "shortly",   "in a moment",  "let me check", "let me see",
    "looking into", "working on it", "asap",     "by eod",      "by tonight",   "tomorrow",    "kal ",
    "abhi karta",   "kar deta hu", "bhej deta hu", "bhejta hu", "thodi der",    "ruko",        "ruk ja",
    "ruk jao"};

constexpr std::array<std::string_view, 23> kPromisePhrases = {
    "sharing in",  "will share", "will send",  "will do",     "will get",   "will revert", "will update", "will check",
    "will book",   "will pay",   "will call",  "i'll ",       "ill send",   "gonna send",  "let me check", "give me",
    "in a while",  "in a bit",   "later today", "by tonight", "tomorrow",   "shortly",     "soon"};

constexpr std::array<std::string_view, 19> kNotAName = {"is",   "do",    "can",   "are",   "did",    "who",   "why",
                                                        "how",  "pls",   "will",  "does",  "what",   "when",  "could",
                                                        "would", "where", "should", "please", "kindly"};

// Whether the text has at most n whitespace-separated words.
bool at_most_words(std::string_view s, size_t n) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size();) {
    const bool white = text::is_white_space(text::decode_next(s, i));
    if (!white && !in_word && ++words > n) return false;
    in_word = !white;
  }
  return true;
}

bool is_upper_first(std::string_view word) {
  size_t i = 0;
  return !word.empty() && text::is_upper(text::decode_next(word, i));
}

}  // namespace

const rx::Regex& give_me_time_pattern() {
  static const rx::Regex pattern = rx::Regex::must(
      R"((?i)give me\s+(?:\d+\s*|a\s+|some\s+)?(?:min(?:s|ute|utes)?|sec(?:s|ond|onds)?|moment|bit|time)\b)");
  return pattern;
}

std::string trim_trailing_non_alnum(std::string_view text) { return text::trim_non_alnum(text, false, true); }
std::string trim_leading_non_alnum(std::string_view text) { return text::trim_non_alnum(text, true, false); }

bool is_request(std::string_view raw) {
  const std::string t = text::trim(raw);
  if (text::char_count(t) < 4) return false;
  if (conversations::is_call_notice(t)) return false;
  if (t.ends_with('?')) return true;
  const recognise::Lowered lower(t);
  const std::string_view s = lower.text;
  if (s.find("? ") != std::string_view::npos) return true;
  for (auto p : kRequestPhrases)
    if (recognise::has_whole_phrase(s, p)) return true;
  return contains_any(s, kRequestWords);
}

bool only_acknowledges(std::string_view raw) {
  const std::string t = text::trim(raw);
  if (t.empty()) return false;
  if (is_reaction_notice(raw)) return true;
  const recognise::Lowered lower(t);
  const std::string_view s = lower.text;
  if (contains_any(s, kDeliveryMarkers)) return false;
  if (at_most_words(s, 4) && conversations::is_acknowledgement_phrase(trim_trailing_non_alnum(s))) return true;
  if (contains_any(s, kLaterOrPromise)) return true;
  return give_me_time_pattern().search(s);
}

bool is_delivery_note(std::string_view raw) {
  const recognise::Lowered lower(text::trim(raw));
  return contains_any(std::string_view(lower.text), kDeliveryMarkers);
}

bool promises_action(std::string_view raw) {
  const recognise::Lowered lower(text::trim(raw));
  return contains_any(std::string_view(lower.text), kPromisePhrases);
}

std::optional<std::string> mentioned_name(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto words = text::split_white(text.substr(at + 1));
  std::vector<std::string> kept;
  for (size_t i = 0; i < words.size() && i < 2; ++i) {
    std::string word;
    for (const auto& piece : text::alnum_words(words[i])) word += piece;
    if (word.empty() || !is_upper_first(word)) break;
    const std::string lower = text::to_lower(word);
    bool stop = false;
    for (auto w : kNotAName) stop = stop || lower == w;
    if (stop) break;
    kept.push_back(std::move(word));
  }
  if (kept.empty()) return std::nullopt;
  return kept.size() == 1 ? kept[0] : kept[0] + " " + kept[1];
}

std::optional<std::string> continues_exchange(std::string_view sender, const std::vector<std::string>& own_names,
                                              const std::vector<ExchangeMessage>& messages,
                                              const ExchangeFallback& fallback) {
  const std::string reason = "Continues the exchange you just had with " + std::string(sender);
  size_t at = messages.size();
  while (at > 0 && !(messages[at - 1].sender && *messages[at - 1].sender == sender)) --at;
  if (at == 0) return fallback();
  const size_t i = at - 1;
  const ExchangeMessage& m = messages[i];
  if (auto name = mentioned_name(m.text)) {
    if (own_names.empty()) return fallback();
    for (const auto& own : own_names)
      if (same_person(own, *name)) return reason;
    return std::nullopt;
  }
  if (m.reply_to_text) {
    for (size_t j = i; j-- > 0;)
      if (messages[j].text == *m.reply_to_text) {
        if (messages[j].direction == "outgoing") return reason;
        return std::nullopt;
      }
  }
  if (i > 0)
    if (auto name = mentioned_name(messages[i - 1].text); name && same_person(*name, sender)) {
      if (messages[i - 1].direction == "outgoing") return reason;
      return std::nullopt;
    }
  return fallback();
}

bool is_group_chat(std::optional<bool> stored, std::string_view app_name, std::string_view title,
                   const std::vector<std::optional<std::string>>& senders) {
  if (stored) return *stored;
  const std::string t = text::trim(title);
  if (!t.empty()) {
    for (const auto& s : senders) {
      const std::string label = s ? text::trim(*s) : std::string();
      const bool one_to_one = label.empty() || storage::is_self_label(label) ? conversations::title_is_person(t)
                                                                             : same_person(label, t);
      if (one_to_one) return false;
    }
  }
  if (conversations::is_team_chat_app(app_name) || t.empty()) return true;
  return !conversations::title_is_person(t);
}

}  // namespace resolution
