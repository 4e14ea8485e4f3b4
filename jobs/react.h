#pragma once
// The conversation reactor: after new messages of one chat thread were
// stored, opens and closes the reply, follow-up, call-back and meeting
// loops about that thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/conversations.h"
#include "storage/conversations/conversations.h"

namespace storage {
class Storage;
}

namespace conversations {

struct Reaction {
  int64_t opened = 0;
  int64_t closed = 0;
};

// messages: one thread's messages in screen order, the newest last. The
// source flag goes unchanged to the loop store's upserts.
Reaction react(const storage::Storage& store, std::string_view app, std::string_view title,
               const std::vector<ParsedMessage>& messages, bool source, int64_t event_id, int64_t event_ts,
               std::string_view conversation_id);

struct Verdict {
  bool needs_reply = false;
  std::optional<std::string> why;
};
extern const std::string_view kNeedsReplyPrompt;
// The model's judgement whether a message asks something of the reader; no
// on any failure.
Verdict needs_reply_verdict(std::string_view text, std::optional<std::string_view> quoted_text);
// The model's reply read; no for anything unreadable.
Verdict parse_needs_reply(std::string_view reply);

struct Exchange {
  std::string lines;
  std::vector<storage::Message> messages;
};
// The last 8 stored messages before the newest, when the reader wrote one
// of them.
std::optional<Exchange> recent_exchange(const storage::Storage& store, std::string_view conversation_id);
// The sender, unless absent, blank or "you".
std::optional<std::string> caller_name(const std::optional<std::string>& sender);
// The title, or "them" for a blank one.
std::string followup_contact(std::string_view title);
// The message's own time, else an earlier stored copy's real time, else the
// event's time.
int64_t message_time(const storage::Storage& store, std::string_view conversation_id, const ParsedMessage& message,
                     int64_t event_ts);

}  // namespace conversations
