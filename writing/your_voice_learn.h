#pragma once
// Learning from what the user sent: the learner that follows drafts to the
// user's own version and stores what their edits teach, the long pieces
// kept in the Notepad, and the e-mail drafts settled when the e-mail goes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/conversations/conversations.h"
#include "storage/writing/writing.h"
#include "writing/your_voice.h"

namespace storage {
class Storage;
}

namespace your_voice {

// The model's answer about one batch, as read.
struct Lesson {
  std::string draft;          // the draft the user sent, trimmed; empty for none
  std::optional<int64_t> sent;  // the sent message that is their version
  std::vector<LessonRule> rules;  // at most 4, trimmed and never empty; scope "app" when none was given
  std::vector<std::string> cut;   // phrases they cut out, at most 6
};

// Up to `max` entries of a JSON array that have a "rule" string not blank:
// the rule trimmed, with the entry's "scope" string, or "app" when the
// scope is missing or not a string.
std::vector<LessonRule> learned_rules(const nlohmann::json& entries, size_t max);

using SentMessage = storage::SentMessage;

// Follows waiting drafts to what the user sent and learns from the
// difference; does its work at most once every five minutes.
void learn_from_sent(const storage::Storage& store);

// The user text of a lesson request: the batch's drafts and what was sent.
std::string lesson_prompt(const Waiting& batch, const std::vector<SentMessage>& sent);

// The lesson in a model reply; none when the reply holds no JSON object.
std::optional<Lesson> read_lesson(std::string_view reply);

// Records a longer piece kept in the Notepad as a draft of its note, once
// per note; the batch id, or none when nothing was recorded.
std::optional<std::string> record_piece(const storage::Storage& store, const WritingContext& target,
                                        std::string_view kind, std::string_view title, std::string_view text,
                                        Percent percent, std::string_view note_id);

// Settles the newest e-mail draft of the last day against the e-mail the
// user sent.
void match_sent_email(const storage::Storage& store, std::string_view sent_text);
// The mail sender's call once Gmail took an e-mail (never after a draft is
// saved): the same settling, with the body that went out.
void match_gmail_draft(const storage::Storage& store, std::string_view body);

}  // namespace your_voice
