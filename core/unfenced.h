#pragma once
// A model's reply read as it was asked for: its JSON with the code fences at
// its very ends taken off, and its text with what is no answer left out.
#include <optional>
#include <string>
#include <string_view>

namespace jsonx {

// The reply trimmed, without every leading "```json", then every leading
// and trailing "```", and trimmed again. Only fences at the very ends go:
// prose before a fence stays.
std::string unfenced(std::string_view model_reply);

// The text of a reply where text was asked for, trimmed. None when the
// reply holds no text to show or keep: empty, or wholly JSON that is not a
// string ({}, [], null, an object or list of any kind), or a code block
// holding nothing ({}, [], null, ""). A reply that is one JSON string gives
// that string's text, none when blank.
std::optional<std::string> answer_text(std::string_view model_reply);

}  // namespace jsonx
