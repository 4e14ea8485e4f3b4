#pragma once
// The remote-memory cache: a local copy of the documents of the user's
// Supermemory spaces, cut into parts the notes index embeds, and the record
// of what of the user's own memory was copied there. No operation fails:
// database errors read as empty, absent or 0.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/notes/notes.h"

struct sqlite3;

namespace storage {

class Storage;

// A document as the sync lists it.
struct SupermemoryDoc {
  std::string namespace_;  // the space it was listed in
  std::string doc_id;
  std::string title;
  std::string kind;
  std::string text;
  std::optional<std::string> url;
  int64_t updated_ms = 0;
};

// A document the learning pass has not read in its current form; text is
// its first 6000 characters, rebuilt from its parts.
struct SupermemoryDocToLearn {
  std::string key;
  std::string title;
  int64_t updated_ms = 0;
  std::string text_hash;
  std::string text;
};

// Writes the document and its parts (one transaction) unless its title and
// text are unchanged, which only raises seen_ms; true when it was written.
bool upsert_supermemory_doc(const Storage& store, const SupermemoryDoc& doc, int64_t now);
void touch_supermemory_doc(const Storage& store, std::string_view namespace_, std::string_view doc_id, int64_t now);
std::optional<int64_t> supermemory_doc_updated(const Storage& store, std::string_view namespace_,
                                               std::string_view doc_id);
std::vector<std::string> supermemory_namespaces(const Storage& store);
// Removes the space's documents not seen since `before`, with their parts;
// the ids of the parts removed.
std::vector<std::string> drop_unseen_supermemory_docs(const Storage& store, std::string_view namespace_,
                                                      int64_t before);
int64_t supermemory_doc_count(const Storage& store);

// Parts not yet embedded, newest document first, in document order.
std::vector<IndexItem> supermemory_parts_needing_index(const Storage& store, int64_t limit);

std::vector<SupermemoryDocToLearn> supermemory_docs_to_learn(const Storage& store, int64_t since, int64_t limit);
void mark_supermemory_doc_learned(const Storage& store, std::string_view key, std::string_view hash);
// The link of the part's document; none when there is none.
std::optional<std::string> supermemory_part_url(const Storage& store, std::string_view part_id);

// The copy record: item id -> hash of what was copied.
std::map<std::string, std::string> supermemory_pushed(const Storage& store);
void mark_supermemory_pushed(const Storage& store, std::string_view item_id, std::string_view hash, int64_t now);
void unmark_supermemory_pushed(const Storage& store, std::string_view item_id);
void clear_supermemory_pushed(const Storage& store);
// Every record's hash becomes `hash`, so each item is sent again.
void set_supermemory_pushed_hashes(const Storage& store, std::string_view hash);
// (number of records, latest pushed_ms when there is one).
std::pair<int64_t, std::optional<int64_t>> supermemory_pushed_stats(const Storage& store);

}  // namespace storage

namespace storage::held {

// Appends up to `limit` parts not yet embedded to `out` (nothing when the
// read fails); the caller holds the database lock.
void unindexed_supermemory_parts(sqlite3* conn, std::vector<IndexItem>& out, int64_t limit);

}  // namespace storage::held
