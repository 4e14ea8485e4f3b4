#pragma once
// The vector index: one embedding per captured event (table "events") and
// per generated question about other memory items (table "hype_questions"),
// in the folder "vectors.vdb" of the account's data folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "vecdb/vecdb.h"

namespace vector_store {

// The embedding model's vector width.
inline constexpr size_t kWidth = 1536;

struct EventRow {
  int64_t id = 0;
  std::vector<float> vector;
};

struct SearchHit {
  int64_t id = 0;
  float distance = 0;  // squared Euclidean; smaller is nearer
};

// One generated question and its embedding. Only the embedding is kept:
// the index's files lie outside the encrypted database, so the question
// column of every row holds an empty text.
using QuestionItem = std::pair<std::string, std::vector<float>>;

struct QuestionHit {
  std::string kind;
  std::string ref_id;
  float distance = 0;
};

// Layout of "events": id, vector.
vecdb::Schema schema(size_t width);
// Layout of "hype_questions": kind, ref_id, question, vector.
vecdb::Schema question_schema(size_t width);

// The index folder inside a data folder.
std::filesystem::path index_dir(const std::filesystem::path& data_dir);
// Entries of the events table's data folder; 0 when it cannot be read.
size_t fragment_count(const std::filesystem::path& data_dir);

struct VectorStore {
  std::shared_ptr<vecdb::Table> events;
  std::shared_ptr<vecdb::Table> hype_questions;
  size_t width = kWidth;
  std::filesystem::path data_dir;  // where the index folder lives

  // Opens the index in the signed-in account's data folder.
  static VectorStore open();
  // Opens the index in `data_dir`, rebuilding tables of another width and
  // moving a damaged index aside. Failures that leave no usable index stop
  // the program. Question rows stored with their text by an earlier build
  // are written again without it, and the versions that held it removed.
  static VectorStore open(const std::filesystem::path& data_dir);

  static Result<vecdb::Batch> batch_for_many(size_t width, const std::vector<EventRow>& rows);

  // One merge-insert on id: one version for the whole list.
  Result<void> upsert_many(const std::vector<EventRow>& rows) const;
  std::vector<SearchHit> search(const std::vector<float>& query, size_t k) const;
  void delete_ids(const std::vector<int64_t>& ids) const;
  uint64_t count() const;
  // Compacts "events" and prunes its versions older than ten minutes.
  void optimize() const;
  size_t fragment_count() const;
  // Reads what every search scans through the system's file cache (see
  // vecdb::Table::read_ahead_codes); the bytes read.
  uint64_t read_ahead() const;

  // Replaces every question of one item in a single write; with no items
  // the item's questions are deleted and a failure is dropped.
  Result<void> replace_questions(const std::string& kind, const std::string& ref_id,
                                 const std::vector<QuestionItem>& items) const;
  // Deletes every question of one item; the index's error when it could
  // not.
  Result<void> delete_questions(const std::string& kind, const std::string& ref_id) const;
  // Nearest questions, of the given kinds only (all kinds when empty).
  std::vector<QuestionHit> search_questions(const std::vector<float>& query,
                                            const std::vector<std::string>& kinds, size_t limit) const;
  // The same for several sets of kinds at once, in one read of the index;
  // a list per set, in their order.
  std::vector<std::vector<QuestionHit>> search_questions_each(const std::vector<float>& query,
                                                              const std::vector<std::vector<std::string>>& kinds_each,
                                                              size_t limit) const;
  void delete_kind(const std::string& kind) const;
};

}  // namespace vector_store
