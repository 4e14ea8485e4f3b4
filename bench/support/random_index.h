#pragma once
// A vector index of random rows for start-up figures: written in batches as
// the job worker writes them, then compacted as the upkeep does.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/log.h"
#include "core/result.h"
#include "memory/vector_store.h"
#include "support/word_corpus.h"

namespace benchindex {

// `rows` random vectors with ids 1..rows in the index of `data_dir`.
inline Result<void> fill_random(const std::filesystem::path& data_dir, size_t rows) {
  constexpr size_t kBatch = 10'000;
  auto vectors = vector_store::VectorStore::open(data_dir);
  testsupport::Rng rng{7};
  std::vector<vector_store::EventRow> batch;
  for (size_t i = 0; i < rows; ++i) {
    vector_store::EventRow row{static_cast<int64_t>(i + 1), std::vector<float>(vector_store::kWidth)};
    for (float& x : row.vector) x = static_cast<float>(rng.unit() * 2 - 1);
    batch.push_back(std::move(row));
    if (batch.size() == kBatch || i + 1 == rows) {
      if (auto r = vectors.upsert_many(batch); !r) return r;
      batch.clear();
    }
  }
  vlog::Capture quiet;
  vectors.optimize();
  return {};
}

}  // namespace benchindex
