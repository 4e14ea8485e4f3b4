#pragma once
// Whether a captured chat message is meant for the reader (the user): text
// tests cheap enough for every message, and a model judge for group threads
// where no test settles it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relevance {

// A captured message as the tests read it.
struct MessageRecord {
  std::string direction;  // "outgoing" for the user's own
  std::string text;
  std::optional<std::string> sender;
  bool addressed = false;  // the store already knows it is for the reader
};

// The text names the reader: "@name", or the name as a whole word. Names
// shorter than 3 characters never match.
bool mentions_reader(std::string_view text, const std::vector<std::string>& reader_names);

// Every place the text names the reader follows a greeting ("Hi Sam"): the
// mention is a salutation.
bool named_only_in_greeting(std::string_view text, const std::vector<std::string>& reader_names);

// The message opens by addressing the reader: the reader's name (or
// "@name") first, or right after a greeting ("Hi Sam, ...").
bool is_addressed_to_reader(std::string_view text, const std::vector<std::string>& reader_names);

// The whole rule for a message that may sit in a one-to-one thread.
bool is_for_reader(const MessageRecord& message, std::string_view thread_title,
                   const std::vector<std::string>& reader_names);

// Asks the model whether a message in a group thread is meant for the
// reader; the reason when it is, none when not or on any failure.
std::optional<std::string> judge_addressed(std::string_view thread_context, std::string_view sender,
                                           std::string_view message, std::string_view sender_facts);

}  // namespace relevance
