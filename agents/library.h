#pragma once
// An agent's Library on the back end: listing, fetching one file (kept in a
// sealed local cache), uploading a file, adding a link or a text, removing.
// Everything the user gives travels sealed with the data key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "relay/line_key.h"

namespace agents {

struct LibraryItem;

// The most bytes one file may hold before sealing (15 MiB).
inline constexpr int64_t kLibraryFileLimit = 15728640;

// The MIME type sent for a file name, by its extension in any letter case.
std::string library_mime(std::string_view name);

// One listed row as the app shows it; about comes from the row's sealed part
// when `key` opens it. Fails when a required member is missing.
Result<LibraryItem> library_row_to_item(const jsonx::json& row, const std::optional<line::Key>& key);

// The agent's Library; empty when not signed in.
Result<std::vector<LibraryItem>> agent_library(std::string_view agent_id);

struct LibraryFile {
  std::string bytes;
  std::string mime;
};
// One file's contents and MIME type, from the cache when it holds the item.
Result<LibraryFile> fetch_library_file(std::string_view agent_id, std::string_view item_id);

// Uploads a file given as standard base64 (`name` may be a path: only its
// last part is used).
Result<LibraryItem> upload_library_file(std::string_view agent_id, std::string_view name, std::string_view base64);
// The same for bytes already in hand.
Result<LibraryItem> upload_library_bytes(std::string_view agent_id, std::string_view name, std::string bytes);

// Adds a link ("link") or a text ("text"); the answer carries the value.
Result<LibraryItem> add_library_text(std::string_view agent_id, std::string_view kind, std::string_view name,
                                     std::string_view value);

Result<void> remove_library_item(std::string_view agent_id, std::string_view item_id);

// A local file for the Library: stat first (over the limit or not a regular
// file is refused unread), pictures the back end cannot show (HEIC, HEIF,
// TIFF, BMP) become "{stem}.jpg".
Result<LibraryItem> add_library_path(std::string_view agent_id, std::string_view path);

}  // namespace agents

namespace library {

// Replaces each "library:{name}" text in a connector tool call's arguments
// by the file of that name in the calling agent's Library; the first
// problem sentence when one cannot be.
std::optional<std::string> fill_library_refs(jsonx::json& args, std::string_view agent);

}  // namespace library
