// The semantic indexing pass over summaries, notes-index items and people.
#include "memory/semantic.h"

#include <string>
#include <vector>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "storage/episodes/episodes.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/remote_memory/remote_memory.h"
#include "storage/storage.h"

namespace semantic {
namespace {

constexpr int64_t kSummaries = 20;
constexpr int64_t kNotes = 20;
constexpr int64_t kPeople = 60;

// Embeds the texts in one request; the vectors in text order, or none after
// logging the failure under its kind.
std::optional<std::vector<openai::Vector>> embed_all(const std::vector<std::string>& texts, std::string_view kind) {
  auto vectors = openai::embed_batch(texts);
  if (!vectors) {
    vlog::info("semantic", "{} embedding failed: {}", kind, vectors.error());
    return std::nullopt;
  }
  return std::move(*vectors);
}

// Writes one item's entry: the vector of its own text, under its kind and
// id (the text itself stays in the encrypted database).
bool write(const vector_store::VectorStore& vectors, const std::string& kind, const std::string& id,
           const openai::Vector& vector) {
  // A failed write leaves the item pending for a later pass.
  return vectors.replace_questions(kind, id, {{std::string(), vector}}).has_value();
}

void index_summaries(const storage::Storage& store, const vector_store::VectorStore& vectors, int64_t now_ms) {
  auto pending = storage::summaries_needing_embedding(store, kSummaries);
  if (pending.empty()) return;
  std::vector<std::string> texts;
  for (const auto& [id, text] : pending) texts.push_back(text);
  auto embedded = embed_all(texts, "summary");
  if (!embedded) return;
  std::vector<int64_t> written;
  for (size_t i = 0; i < pending.size() && i < embedded->size(); ++i)
    if (write(vectors, "summary", std::to_string(pending[i].first), (*embedded)[i]))
      written.push_back(pending[i].first);
  storage::mark_summaries_embedded(store, written, now_ms);
  vlog::info("semantic", "indexed {} summary(ies)", written.size());
}

void index_notes(const storage::Storage& store, const vector_store::VectorStore& vectors) {
  auto pending = storage::notes_needing_index(store, kNotes);
  if (pending.empty()) return;
  std::vector<std::string> texts;
  for (const auto& item : pending) texts.push_back(item.text);
  auto embedded = embed_all(texts, "note");
  if (!embedded) return;
  size_t recorded = 0;
  for (size_t i = 0; i < pending.size() && i < embedded->size(); ++i) {
    const auto& item = pending[i];
    if (!write(vectors, std::string(storage::note_kind_name(item.kind)), item.id, (*embedded)[i]))
      continue;
    storage::mark_note_indexed(store, item.kind, item.id, item.hash);
    ++recorded;
  }
  vlog::info("semantic", "indexed {} note(s), call card(s) and meeting(s)", recorded);
}

void index_people(const storage::Storage& store, const vector_store::VectorStore& vectors) {
  auto pending = storage::people_for_semantic_index(store, kPeople);
  if (pending.empty()) return;
  std::vector<std::string> texts;
  for (const auto& [id, blurb] : pending) texts.push_back(blurb);
  auto embedded = embed_all(texts, "person");
  if (!embedded) return;
  size_t written = 0;
  for (size_t i = 0; i < pending.size() && i < embedded->size(); ++i)
    if (write(vectors, "person", pending[i].first, (*embedded)[i])) {
      // Not offered again until the blurb changes.
      storage::mark_person_indexed(store, pending[i].first, pending[i].second);
      ++written;
    }
  vlog::info("semantic", "indexed {} person blurb(s)", written);
}

}  // namespace

void index_pass(const storage::Storage& store, const vector_store::VectorStore& vectors, int64_t now_ms) {
  // Each kind stands alone: a failure of one leaves the others to run.
  index_summaries(store, vectors, now_ms);
  index_notes(store, vectors);
  index_people(store, vectors);
}

void index_pass(shell::App& app) {
  auto store = app.registry().try_state<storage::Storage>();
  auto vectors = app.registry().try_state<vector_store::VectorStore>();
  if (!store || !vectors) return;
  index_pass(*store, *vectors, vclock::get().now_ms());
}

size_t index_remote_parts(const storage::Storage& store, const vector_store::VectorStore& vectors) {
  const auto& clock = vclock::get();
  const int64_t started = clock.mono_ns();
  size_t indexed = 0;
  while (clock.mono_ns() - started < int64_t{600} * 1'000'000'000) {
    auto pending = storage::supermemory_parts_needing_index(store, 50);
    if (pending.empty()) break;
    std::vector<std::string> texts;
    for (const auto& item : pending) texts.push_back(item.text);
    auto embedded = openai::embed_batch(texts);
    if (!embedded) {
      vlog::info("supermemory", "indexing stopped: {}", embedded.error());
      break;
    }
    size_t batch = 0;
    for (size_t i = 0; i < pending.size() && i < embedded->size(); ++i) {
      if (!write(vectors, "smdoc", pending[i].id, (*embedded)[i])) continue;
      storage::mark_note_indexed(store, storage::NoteKind::smdoc, pending[i].id, pending[i].hash);
      ++batch;
    }
    indexed += batch;
    // A batch where nothing moved would come back the same.
    if (batch == 0) break;
  }
  if (indexed > 0)
    vlog::info("supermemory", "{} part(s) made searchable in {} ms", indexed, (clock.mono_ns() - started) / 1'000'000);
  return indexed;
}

}  // namespace semantic
