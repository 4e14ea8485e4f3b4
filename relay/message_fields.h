#pragma once
// The three fields the mail classification batch reads from a message.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

namespace mail {

// (sender, text, ts_utc) when "sender" and "text" are JSON strings and
// "ts_utc" is a JSON integer that fits 64 bits signed; else none.
std::optional<std::tuple<std::string, std::string, int64_t>> message_fields(const nlohmann::json& message);

}  // namespace mail
