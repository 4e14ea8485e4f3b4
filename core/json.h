#pragma once
// JSON on nlohmann-json: a strict reader for records that must be exact, a
// lenient reader for language-model replies, and writers that replace
// ill-formed UTF-8 instead of throwing.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace jsonx {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Rejects anything but exactly one JSON value: syntax errors, trailing
// text, a key repeated in any object at any depth, numbers beyond the range
// of a double (1e400), ill-formed UTF-8 in strings and nesting deeper than
// 128 levels (deeper values would overflow the stack when copied or written).
Result<json> parse_strict(std::string_view text);
Result<ordered_json> parse_strict_ordered(std::string_view text);

// Reads the JSON a model was asked to answer with: the whole reply as JSON,
// else the first ```json ... ``` or ``` ... ``` block that parses, else the
// first balanced {...} or [...] in the prose that parses. Nesting deeper
// than 128 levels is refused as in the strict reader. Never throws.
std::optional<json> parse_lenient(std::string_view model_reply);

// One JSON value, as the plain reader takes it (a repeated key keeps its
// last value), with nesting beyond 128 levels refused. Never throws.
std::optional<json> parse_one(std::string_view text);
// The reply's text from its first "{" to its last "}" read as one value;
// none when a brace is missing, the last stands before the first, or the
// text there is not JSON.
std::optional<json> braced_object(std::string_view reply);

// The value, or null when there is none: how records write their optional
// members.
template <class T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// The object's member under the key when it is a string; nothing when the
// value is no object or the member is missing or of another type.
std::optional<std::string> string_member(const json& object, std::string_view key);

// Compact text; ill-formed UTF-8 in strings is written as U+FFFD.
std::string dump(const json& value);
std::string dump(const ordered_json& value);

// The same text, or an error when the value cannot be written as JSON (a
// parse's discarded mark inside it, no memory left): for replies whose
// reader must tell a failure from a result.
Result<std::string> dump_checked(const json& value);
Result<std::string> dump_checked(const ordered_json& value);

}  // namespace jsonx
