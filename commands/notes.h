#pragma once
// The main window's notes commands: write a note, edit one, list them.
#include <optional>
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "core/json.h"
#include "storage/notes/notes.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace commands {

void register_notes(Registry& r);

// The first line of the body, cut at 48 characters (at a word when one
// ends from byte 17 on) with "…".
std::string note_title_from_body(std::string_view body);
// A note as the pages see it.
jsonx::ordered_json note_json(const storage::NoteRecord& note);
// The new note, or null for an empty body.
jsonx::ordered_json write_nimbo_note_body(shell::App* app, const storage::Storage& db, std::string_view title,
                                          std::string_view body);
// The edited note, or null.
// Deletes the note, then its generated questions from the vector index
// (an index failure is dropped).
void delete_nimbo_note_body(const storage::Storage& db, const vector_store::VectorStore& vectors, std::string_view id);
jsonx::ordered_json update_nimbo_note_body(const storage::Storage& db, std::string_view id, std::string_view title,
                                           std::string_view body);

}  // namespace commands
