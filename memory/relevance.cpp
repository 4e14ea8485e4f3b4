// Whether a chat message is meant for the reader: by name, by greeting, by
// the thread it sits in, and, for group threads, by the model's judgement.
#include "memory/relevance.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"

namespace relevance {
namespace {

constexpr std::string_view kGreetings[] = {"hi", "hello", "hey", "dear", "greetings", "welcome", "hi there"};
constexpr std::string_view kGroupHandles[] = {"all", "here", "team", "channel", "everyone"};

constexpr std::string_view kJudgeSystem =
    "You are Nimbo, judging whether an unaddressed message in a group or multi-person thread is actually meant for "
    "the reader. The candidate message has no @mention and no quote-reply naming the reader, so the thread is all "
    "there is to go on. The reader's own messages are labelled \"You\".\n\n"
    "Answer three independent questions. Do not decide the final verdict yourself.\n\n"
    "STEP 1: whom was this sender last really talking to? Answer \"reader\" when the sender was in an exchange with "
    "the reader; \"someone_else\" only when that person is a separate message author in the context (a name inside "
    "the sender's own words, such as \"your meeting with X\", never counts); otherwise \"nobody_established\".\n"
    "STEP 2: is the candidate's own wording an unmistakably personal, direct ask?\n"
    "STEP 3: is it offered openly to the group rather than to one person?\n\n"
    "When unsure, lean to false or \"nobody_established\". Use what Nimbo knows about the sender only to read an "
    "ambiguous context. Always give a one-sentence \"reason\" about step 1; when step 1 is \"reader\" or step 2 is "
    "true, write the reason as a to-do line that names the actual topic.\n\n"
    "Respond with a single JSON object: {\"sender_last_spoke_to\": \"reader\" | \"someone_else\" | "
    "\"nobody_established\", \"personal_direct_ask\": true | false, \"open_to_group\": true | false, "
    "\"reason\": \"...\"}";

// Trimmed, lower-cased names of at least 3 characters.
std::vector<std::string> usable(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string name = text::to_lower(text::trim(n));
    if (text::char_count(name) >= 3) out.push_back(std::move(name));
  }
  return out;
}

// The character that ends just before byte `at`; -1 at the start.
int32_t char_before(std::string_view s, size_t at) {
  if (at == 0) return -1;
  size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return text::decode_next(s, start);
}

int32_t char_at(std::string_view s, size_t at) {
  if (at >= s.size()) return -1;
  return text::decode_next(s, at);
}

// Bounded on the left: the start of the text or a character that is not a
// letter or digit.
bool boundary_before(std::string_view s, size_t at) { return at == 0 || !text::is_alnum(char_before(s, at)); }
bool boundary_after(std::string_view s, size_t end) { return end >= s.size() || !text::is_alnum(char_at(s, end)); }

// Byte offsets where `name` stands as a whole word.
std::vector<size_t> whole_word_hits(std::string_view lower, std::string_view name) {
  std::vector<size_t> out;
  for (size_t at = lower.find(name); at != std::string_view::npos; at = lower.find(name, at + 1))
    if (boundary_before(lower, at) && boundary_after(lower, at + name.size())) out.push_back(at);
  return out;
}

std::string_view trim_end_white(std::string_view s) {
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    if (!text::is_white_space(text::decode_next(s, i))) break;
    s = s.substr(0, start);
  }
  return s;
}

bool ends_with_greeting(std::string_view prefix) {
  return std::any_of(std::begin(kGreetings), std::end(kGreetings), [&](std::string_view g) {
    return prefix.ends_with(g) && boundary_before(prefix, prefix.size() - g.size());
  });
}

// The words right after an "@" at byte `at`: at most two runs of letters and
// digits separated by white space, each beginning with an upper-case letter.
std::vector<std::string> called_words(std::string_view text, size_t at) {
  std::vector<std::string> out;
  size_t i = at + 1;
  while (out.size() < 2 && i < text.size()) {
    size_t start = i;
    size_t j = i;
    while (j < text.size()) {
      size_t next = j;
      if (!text::is_alnum(text::decode_next(text, next))) break;
      j = next;
    }
    if (j == start) break;
    size_t first = start;
    if (!u_isupper(text::decode_next(text, first))) break;
    out.emplace_back(text.substr(start, j - start));
    // Only white space may separate the two words.
    size_t k = j;
    while (k < text.size()) {
      size_t next = k;
      if (!text::is_white_space(text::decode_next(text, next))) break;
      k = next;
    }
    if (k == j) break;
    i = k;
  }
  return out;
}

}  // namespace

bool mentions_reader(std::string_view text, const std::vector<std::string>& reader_names) {
  const std::string lower = text::to_lower(text);
  for (const auto& name : usable(reader_names)) {
    if (lower.find("@" + name) != std::string::npos) return true;
    if (!whole_word_hits(lower, name).empty()) return true;
  }
  return false;
}

bool named_only_in_greeting(std::string_view text, const std::vector<std::string>& reader_names) {
  const std::string lower = text::to_lower(text);
  bool greeted = false;
  for (const auto& name : usable(reader_names)) {
    if (lower.find("@" + name) != std::string::npos) return false;
    for (size_t at : whole_word_hits(lower, name)) {
      std::string_view prefix = trim_end_white(std::string_view(lower).substr(0, at));
      if (prefix.size() < 2) return false;  // the name opens the message
      if (!ends_with_greeting(prefix)) return false;
      greeted = true;
    }
  }
  return greeted;
}

bool is_addressed_to_reader(std::string_view text, const std::vector<std::string>& reader_names) {
  const std::string lower = text::to_lower(text::trim(text));
  std::string_view rest = lower;
  if (rest.starts_with('@')) rest.remove_prefix(1);
  // "Hi Sam", "hey @sam": the greeting comes first, the name right after.
  for (std::string_view g : kGreetings)
    if (rest.starts_with(g) && rest.size() > g.size() && !text::is_alnum(char_at(rest, g.size()))) {
      std::string_view after = rest.substr(g.size());
      while (!after.empty() && (after.front() == ' ' || after.front() == ',' || after.front() == '@'))
        after.remove_prefix(1);
      rest = after;
      break;
    }
  for (const auto& name : usable(reader_names))
    if (rest.starts_with(name) && boundary_after(rest, name.size())) return true;
  return false;
}

bool is_for_reader(const MessageRecord& message, std::string_view thread_title,
                   const std::vector<std::string>& reader_names) {
  if (message.direction == "outgoing") return false;
  if (mentions_reader(message.text, reader_names)) return true;
  if (message.addressed) return true;

  const auto names = usable(reader_names);
  const std::string_view body = message.text;
  for (size_t at = body.find('@'); at != std::string_view::npos; at = body.find('@', at + 1)) {
    auto called = called_words(body, at);
    if (called.empty()) continue;
    if (std::find(std::begin(kGroupHandles), std::end(kGroupHandles), text::to_lower(called.front())) !=
        std::end(kGroupHandles))
      break;
    bool reader = false;
    for (const auto& word : called) {
      if (text::char_count(word) < 3) continue;
      const std::string lower = text::to_lower(word);
      for (const auto& name : names) {
        auto parts = text::split_white(name);
        if (std::find(parts.begin(), parts.end(), lower) != parts.end()) reader = true;
      }
    }
    if (!reader) return false;  // the message calls on somebody else
    break;
  }

  const std::string title = text::trim(thread_title);
  if (title.empty()) return false;
  if (message.sender) {
    const std::string sender = text::trim(*message.sender);
    if (!sender.empty() && !storage::is_self_label(sender)) return resolution::same_person(sender, title);
  }
  return conversations::title_is_person(title);
}

std::optional<std::string> judge_addressed(std::string_view thread_context, std::string_view sender,
                                           std::string_view message, std::string_view sender_facts) {
  std::string user;
  if (!text::trim(sender_facts).empty())
    user += fmt::format("WHAT NIMBO KNOWS ABOUT {}: {}\n\n", sender, sender_facts);
  user += fmt::format("THREAD CONTEXT:\n{}\n\nCANDIDATE MESSAGE (from {}): {}", thread_context, sender, message);

  auto reply = openai::require_reasoning_backend(kJudgeSystem, user, "json", "addressed");
  if (!reply) {
    vlog::info("resolution", "addressed: model call failed: {}", reply.error());
    return std::nullopt;
  }

  bool third_speaker = false;
  for (std::string_view rest = thread_context; !rest.empty();) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string_view label = line.substr(0, colon);
    if (label != "You" && label != sender) third_speaker = true;
  }

  const std::string trimmed = text::trim(*reply);
  auto parsed = jsonx::parse_lenient(trimmed);
  const bool usable_reply = parsed && parsed->is_object() && parsed->contains("sender_last_spoke_to") &&
                            (*parsed)["sender_last_spoke_to"].is_string() && parsed->contains("personal_direct_ask") &&
                            (*parsed)["personal_direct_ask"].is_boolean();
  if (!usable_reply) {
    // The reply may retell the thread: captured text stays out of the log.
    vlog::info("resolution", "addressed: unparseable response: {}", vlog::content(trimmed));
    return std::nullopt;
  }
  const auto& j = *parsed;
  std::string spoke_to = j["sender_last_spoke_to"].get<std::string>();
  // Someone else can only be meant when someone else speaks in the thread.
  if (spoke_to == "someone_else" && !third_speaker) spoke_to = "nobody_established";
  const bool direct_ask = j["personal_direct_ask"].get<bool>();
  auto open = j.find("open_to_group");
  const bool to_group = open != j.end() && open->is_boolean() && open->get<bool>();

  bool addressed = false;
  if (spoke_to == "nobody_established") addressed = direct_ask;
  else if (spoke_to == "reader") addressed = !to_group;
  if (!addressed) return std::nullopt;

  auto reason = j.find("reason");
  if (reason != j.end() && reason->is_string()) {
    std::string r = text::trim(reason->get<std::string>());
    if (!r.empty()) return r;
  }
  return fmt::format("Continues your exchange with {}", sender);
}

}  // namespace relevance
