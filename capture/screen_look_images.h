#pragma once
// The back end's image service: searching photos, fetching a found
// picture, and drawing a new one from a prompt. Every call makes its own
// requests in sequence, without retries, with the signed-in session.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace screen_look {

// The reply's JSON whatever its status; "the search couldn't be reached"
// or "no answer".
Result<nlohmann::json> search_images(std::string_view base, std::string_view token, std::string_view words);
// The picture's bytes; "it couldn't be fetched" for no reply or a status
// outside 200..299.
Result<std::string> fetch_image(std::string_view base, std::string_view token, std::string_view picture_url);
// Draws, downloads and then deletes the drawing on the back end.
Result<std::string> generate_image(std::string_view base, std::string_view token, std::string_view prompt);
// With the current session and base address; "you need to be signed in
// to Quillet" without a session (nothing is sent).
Result<std::string> make_picture(std::string_view prompt);
// The reply's JSON, or nothing when there was no reply or it is not JSON.
std::optional<nlohmann::json> post_image_json(std::string_view base, std::string_view path, std::string_view token,
                                              const nlohmann::json& body);
// (bytes, content type), or nothing.
std::optional<std::pair<std::string, std::string>> fetch_image_typed(std::string_view base, std::string_view token,
                                                                     std::string_view picture_url);

}  // namespace screen_look
