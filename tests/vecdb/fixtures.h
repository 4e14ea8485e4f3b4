#pragma once
// Small helpers shared by the engine's tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vecdb/vecdb.h"

namespace vecdb_test {

namespace fs = std::filesystem;

using testsupport::TempDir;

inline vecdb::Schema id_schema(uint32_t dim) {
  return vecdb::Schema{{vecdb::Field{"id", vecdb::Type::Int64},
                        vecdb::Field{"vector", vecdb::Type::Float32List, dim}}};
}

inline vecdb::Schema kind_schema(uint32_t dim) {
  return vecdb::Schema{{vecdb::Field{"kind", vecdb::Type::Utf8}, vecdb::Field{"ref_id", vecdb::Type::Utf8},
                        vecdb::Field{"vector", vecdb::Type::Float32List, dim}}};
}

inline vecdb::Batch id_batch(uint32_t dim, std::vector<int64_t> ids, std::vector<float> flat) {
  vecdb::Batch b;
  b.schema = id_schema(dim);
  b.columns.emplace_back(std::move(ids));
  b.columns.emplace_back(std::move(flat));
  return b;
}

inline vecdb::Batch kind_batch(uint32_t dim, std::vector<std::string> kinds, std::vector<std::string> refs,
                               std::vector<float> flat) {
  vecdb::Batch b;
  b.schema = kind_schema(dim);
  b.columns.emplace_back(std::move(kinds));
  b.columns.emplace_back(std::move(refs));
  b.columns.emplace_back(std::move(flat));
  return b;
}

// Small integers: every distance is exact in float, so ties are real ties.
inline std::vector<float> int_vectors(std::mt19937& rng, size_t rows, uint32_t dim) {
  std::uniform_int_distribution<int> d(-4, 4);
  std::vector<float> v(rows * dim);
  for (auto& x : v) x = static_cast<float>(d(rng));
  return v;
}

inline std::vector<float> float_vectors(std::mt19937& rng, size_t rows, uint32_t dim) {
  std::normal_distribution<float> d(0.0f, 1.0f);
  std::vector<float> v(rows * dim);
  for (auto& x : v) x = d(rng);
  return v;
}

template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  if (!r) throw std::runtime_error(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace vecdb_test
