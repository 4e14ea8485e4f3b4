#pragma once
// The command that reads a picture or a PDF the user attaches to a
// question into its text, for the page to send with the question.
#include <string>
#include <string_view>

#include "core/result.h"

namespace commands {

class Registry;

// The text of the file whose bytes `bytes_b64` carries (standard base64),
// or the sentence that says why there is none.
Result<std::string> read_attachment(std::string_view name, std::string_view bytes_b64);

void register_attachments(Registry& r);

}  // namespace commands
