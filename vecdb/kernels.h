#pragma once
// Squared Euclidean distance kernels, one per instruction set, chosen at run
// time from what the processor supports (never from build flags), and the
// 8-bit copy of the rows with the bounds that keep a search through it exact.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vecdb {

enum class Kernel { Scalar, Avx2, Avx512 };

const char* kernel_name(Kernel kernel);
bool kernel_supported(Kernel kernel);
// The kernel searches use unless one is forced: avx2+fma where the
// processor has it (full scans are bound by memory, where it keeps pace
// with avx512 and gives the same bits), else the widest it has.
Kernel best_kernel();
// The kernel scans use: the forced one if any, else the best.
Kernel active_kernel();
// Forces a kernel for the whole process (tests, benchmarks); nullopt goes
// back to the best. Returns false when the processor cannot run it.
bool force_kernel(std::optional<Kernel> kernel);

// out[i] = sum_j (query[j] - rows[i * dim + j])^2 for i < n.
using L2Kernel = void (*)(const float* query, const float* rows, size_t n, size_t dim, float* out);
L2Kernel l2_kernel(Kernel kernel);

}  // namespace vecdb

namespace vecdb {

// ---- the 8-bit first pass ----
//
// Each stored row x keeps a copy c of int8 codes with one scale s (x ~ s*c)
// and the facts that bound what the copy gets wrong: |x - s*c| <= err and
// |x|^2 (within double rounding). A query is coded with int16 the same
// way. From the exact integer dot product of the two codes, row_bounds()
// gives an interval that surely holds the float32 kernel's distance for the
// row, rounding of that kernel included; rows whose interval cannot reach
// the k best are never read in float32.

struct RowCode {
  float scale = 0;   // x ~ scale * codes
  float err = 0;     // upper bound of |x - scale * codes|
  double norm2 = 0;  // |x|^2
};
static_assert(sizeof(RowCode) == 16);

// Bytes per coded row: the width rounded up to whole 32-byte steps, zeros after.
size_t code_stride(size_t dim);
// Codes one row into `codes` (code_stride(dim) bytes).
RowCode code_row(const float* x, size_t dim, int8_t* codes);

struct QueryCode {
  std::vector<int16_t> codes;  // code_stride(dim) values, zeros after dim
  double scale = 0;
  double err = 0;    // upper bound of |q - scale * codes|
  double norm2 = 0;  // |q|^2
  double norm = 0;   // upper bound of |q|
  size_t dim = 0;
};
QueryCode code_query(const float* q, size_t dim);

// out[i * nq + j] = <queries[j], rows[i]> in integers, for i < n, j < nq
// (nq <= kMaxPassQueries); rows are code_stride(dim) apart.
inline constexpr size_t kMaxPassQueries = 8;
void dot_codes(const int16_t* const* queries, size_t nq, const int8_t* rows, size_t n, size_t stride,
               int32_t* out);

struct Bounds {
  double lo, hi;
};
// Where the float32 kernel's distance between the query and the row lies.
Bounds row_bounds(const QueryCode& q, const RowCode& row, int32_t dot);

}  // namespace vecdb
