#pragma once
// The two model passes over dictated text: the polish of one heard
// sentence (or a few heard together) and the recheck of the whole
// dictation at let-go, with the repairs of two habits of the model.
#include <string>
#include <string_view>
#include <vector>

namespace dictate {

struct Polished {
  std::string text;
  bool delete_last = false;
};

// Before: the text before the cursor, ending with what this dictation
// typed; after: the text after the cursor when the dictation began.
Polished polish_sentence(std::string_view heard, std::string_view writing_context,
                         const std::vector<std::string>& names, std::string_view before, std::string_view after);
// The whole dictation, corrected; the text itself when the call fails.
std::string recheck(std::string_view text, std::string_view writing_context, const std::vector<std::string>& names,
                     std::string_view before, std::string_view after);

// The cursor's surroundings as the prompts show them.
std::string context_block(std::string_view before, std::string_view after);
// The reply without quotation marks the model wrapped around it.
std::string unquote_reply(std::string_view reply, std::string_view heard);
// The reply without a repetition of the end of `before` at its start.
std::string cut_echo(std::string_view reply, std::string_view heard, std::string_view before);

extern const std::string_view kPolishPrompt;
extern const std::string_view kRecheckPrompt;

}  // namespace dictate
