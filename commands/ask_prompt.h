#pragma once
// The system prompt every Ask answer with tools runs under, and the answer
// loop called with it.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "models/openai.h"

namespace commands {

// Texts A to E of the Ask rules, joined, then the current persona.
std::string ask_system_prompt();

// The answer loop with the Ask system prompt and the purpose "ask", on a
// prompt whose pieces (each note, the clock line) were scrubbed each on
// its own.
Result<std::string> answer_as_ask(const scrub::Scrubbed& user_prompt, std::vector<openai::json> tools,
                                  const openai::ToolRunner& runner);

// The parts, for tests.
extern const std::string_view kAskRules;       // A
extern const std::string_view kScreenTyping;   // B
extern const std::string_view kAboutYourself;  // C
extern const std::string_view kDashRule;       // D
extern const std::string_view kAboutQuillet;   // E

}  // namespace commands
