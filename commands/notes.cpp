// The main window's notes commands.
#include "commands/notes.h"

#include "core/text.h"
#include "loops/quick_note.h"
#include "memory/vector_store.h"
#include "storage/storage.h"

namespace commands {

std::string note_title_from_body(std::string_view body) {
  std::string line(body.substr(0, body.find('\n')));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line = text::trim(line);
  if (text::char_count(line) <= 48) return line;
  std::string head = text::first_chars(line, 48);
  const size_t space = head.rfind(' ');
  if (space != std::string::npos && space >= 17) head.resize(space);
  return head + "\u2026";
}

jsonx::ordered_json note_json(const storage::NoteRecord& n) {
  jsonx::ordered_json j;
  j["id"] = n.id;
  j["title"] = n.title;
  j["body"] = n.body;
  j["origin"] = n.origin;
  j["session_id"] = n.session_id ? jsonx::ordered_json(*n.session_id) : jsonx::ordered_json();
  j["created_at"] = n.created_at;
  j["edited_at"] = n.edited_at ? jsonx::ordered_json(*n.edited_at) : jsonx::ordered_json();
  // The note's voice as the store keeps it (its text), and null when it has none.
  j["voice"] = n.voice ? jsonx::ordered_json(storage::voice_json(*n.voice)) : jsonx::ordered_json();
  return j;
}

jsonx::ordered_json write_nimbo_note_body(shell::App* app, const storage::Storage& db, std::string_view title,
                                          std::string_view body) {
  const std::string b = text::trim(body);
  if (b.empty()) return nullptr;
  std::string t = text::trim(title);
  if (t.empty()) t = note_title_from_body(b);
  auto id = storage::insert_nimbo_note(db, t, b, "written", std::nullopt);
  if (!id) return nullptr;
  if (app) quick_note::check_in_background(*app, *id, b);
  // Read back by its id: a note stored in between must not stand in for it.
  auto note = storage::get_nimbo_note(db, *id);
  if (!note) return nullptr;
  return note_json(*note);
}

jsonx::ordered_json update_nimbo_note_body(const storage::Storage& db, std::string_view id, std::string_view title,
                                           std::string_view body) {
  const std::string b = text::trim(body);
  if (b.empty()) return nullptr;
  std::string t = text::trim(title);
  if (t.empty()) t = note_title_from_body(b);
  if (!storage::update_nimbo_note(db, id, t, b)) return nullptr;
  for (const auto& n : storage::list_nimbo_notes(db, 500))
    if (n.id == id) return note_json(n);
  return nullptr;
}

void delete_nimbo_note_body(const storage::Storage& db, const vector_store::VectorStore& vectors, std::string_view id) {
  storage::delete_nimbo_note(db, id);
  // The note is gone either way; questions left in the index only point
  // at nothing.
  (void)vectors.replace_questions("note", std::string(id), {});
}

void register_notes(Registry& r) {
  using StoragePtr = std::shared_ptr<storage::Storage>;
  const auto storage = state_param<storage::Storage>("storage");
  r.add(
      "write_nimbo_note", Exec::pool,
      [](shell::App* app, StoragePtr db, std::string title, std::string body) {
        return write_nimbo_note_body(app, *db, title, body);
      },
      app_param(), storage, arg<std::string>("title"), arg<std::string>("body"));
  r.add(
      "update_nimbo_note", Exec::pool,
      [](StoragePtr db, std::string id, std::string title, std::string body) {
        return update_nimbo_note_body(*db, id, title, body);
      },
      storage, arg<std::string>("id"), arg<std::string>("title"), arg<std::string>("body"));
  r.add(
      "delete_nimbo_note", Exec::main,
      [](StoragePtr db, std::shared_ptr<vector_store::VectorStore> vectors, std::string id) {
        delete_nimbo_note_body(*db, *vectors, id);
      },
      storage, state_param<vector_store::VectorStore>("vectors"), arg<std::string>("id"));
  r.add(
      "list_nimbo_notes", Exec::pool,
      [](StoragePtr db) {
        jsonx::ordered_json out = jsonx::ordered_json::array();
        for (const auto& n : storage::list_nimbo_notes(*db, 200)) out.push_back(note_json(n));
        return out;
      },
      storage);
}

}  // namespace commands
