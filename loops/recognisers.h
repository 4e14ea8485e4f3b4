#pragma once
// Rule-based readings of one chat or mail message, without a model: does it
// ask the reader for something, merely acknowledge, name someone after an
// at sign, arrange a meeting, continue an exchange with the reader. The
// readings the stores also need (reaction notices, the same-person rule,
// quote matching) live with the stores and are reached through this header.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"

namespace resolution {

// "give me 5 mins", "give me a moment": compiled once, caseless, UTF and
// Unicode classes.
const rx::Regex& give_me_time_pattern();

bool is_request(std::string_view text);
bool only_acknowledges(std::string_view text);
// The one or two capitalised words after the first "@".
std::optional<std::string> mentioned_name(std::string_view text);

struct ArrangeResult {
  bool has_time = false;
  int64_t time_ms = 0;
  std::optional<std::string> label;
  bool operator==(const ArrangeResult&) const = default;
};
// A meeting time (with the shortest trailing phrase that reads as it) or a
// meeting subject arranged in the message.
ArrangeResult arranged_meeting_time(std::string_view text, int64_t now_ms);
// The same by the literal word-run search, which reads every trailing run of
// words and every leading run of those; cubic in the words, kept to check
// the bounded search against.
ArrangeResult arranged_meeting_time_literal_for_tests(std::string_view text, int64_t now_ms);

// The text without its trailing (leading) run of characters that are
// neither letters nor digits; empty when it has no letter or digit.
std::string trim_trailing_non_alnum(std::string_view text);
std::string trim_leading_non_alnum(std::string_view text);

// The message says something was delivered ("attached", "here you go",
// "sent it", a link).
bool is_delivery_note(std::string_view text);

// The reader said they would do something ("will send", "tomorrow").
bool promises_action(std::string_view text);

// One message of a conversation as the exchange test reads it.
struct ExchangeMessage {
  std::string direction;  // "incoming" or "outgoing"
  std::string text;
  std::optional<std::string> sender;
  std::optional<std::string> reply_to_text;
};
// The reactor's own judgement of whom a group message addresses.
using ExchangeFallback = std::function<std::optional<std::string>()>;
// For a request in a group chat: "Continues the exchange you just had with
// {sender}" when the sender's latest message continues an exchange with the
// reader, none when it is addressed to someone else, and the fallback's
// answer when the messages do not tell.
std::optional<std::string> continues_exchange(std::string_view sender, const std::vector<std::string>& own_names,
                                              const std::vector<ExchangeMessage>& messages,
                                              const ExchangeFallback& fallback);

// Whether a conversation is a group: the stored flag when known, else read
// from the senders and the title.
bool is_group_chat(std::optional<bool> stored, std::string_view app_name, std::string_view title,
                   const std::vector<std::optional<std::string>>& senders);

}  // namespace resolution

namespace recognise {

// A lower-cased copy of a text with, for every byte of the copy, the byte
// offset in the original where its character begins (one more entry for the
// end). Each character is lower-cased on its own, so a match found in the
// copy maps back to whole characters of the original.
struct Lowered {
  std::string text;
  std::vector<uint32_t> origin;
  explicit Lowered(std::string_view original);
};

// The phrase occurs in the lowered text with no letter or digit right
// before or after it.
bool has_whole_phrase(std::string_view lowered, std::string_view phrase);
bool is_letter_or_digit_before(std::string_view s, size_t at);
bool is_letter_or_digit_at(std::string_view s, size_t at);

}  // namespace recognise
