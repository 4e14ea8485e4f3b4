// The notes index's marks on the indexed tables, the content hash it compares
// them with, and the byte form of an embedding.
#include <bit>

#include "core/content_hash.h"
#include "core/db_lock.h"
#include "storage/notes/notes.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

// Fixed statements per kind: the table name never comes from a caller.
const char* mark_statement(NoteKind kind) {
  switch (kind) {
    case NoteKind::note: return "UPDATE nimbo_notes SET indexed_hash = ?1 WHERE id = ?2";
    case NoteKind::card: return "UPDATE helper_cards SET indexed_hash = ?1 WHERE id = ?2";
    case NoteKind::meeting: return "UPDATE meeting_notes SET indexed_hash = ?1 WHERE id = ?2";
    case NoteKind::gcal: return "UPDATE google_calendar_events SET indexed_hash = ?1 WHERE id = ?2";
    case NoteKind::gdoc: return "UPDATE google_drive_files SET indexed_hash = ?1 WHERE id = ?2";
    case NoteKind::smdoc: return "UPDATE supermemory_doc_parts SET indexed_hash = ?1 WHERE id = ?2";
  }
  return nullptr;
}

}  // namespace

std::string_view note_kind_name(NoteKind kind) {
  switch (kind) {
    case NoteKind::note: return "note";
    case NoteKind::card: return "card";
    case NoteKind::meeting: return "meeting";
    case NoteKind::gcal: return "gcal";
    case NoteKind::gdoc: return "gdoc";
    case NoteKind::smdoc: return "smdoc";
  }
  return "note";
}

std::string content_hash(std::string_view text) { return capture::content_hash(text); }

void mark_note_indexed(const Storage& store, NoteKind kind, std::string_view id, std::string_view hash) {
  const char* statement = mark_statement(kind);
  if (!statement) return;
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), statement, [&](sql::Stmt& st) {
    st.bind(1, hash);
    st.bind(2, id);
  });
}

std::string embedding_blob(std::span<const float> vector) {
  std::string out;
  out.reserve(vector.size() * 4);
  for (float f : vector) {
    const auto bits = std::bit_cast<uint32_t>(f);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  }
  return out;
}

std::optional<std::vector<float>> embedding_from_blob(std::string_view bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::vector<float> out(bytes.size() / 4);
  for (size_t k = 0; k < out.size(); ++k) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[k * 4 + i])) << (8 * i);
    out[k] = std::bit_cast<float>(bits);
  }
  return out;
}

}  // namespace storage
