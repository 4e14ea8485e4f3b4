#pragma once
// Squared Euclidean distance kernels, one per instruction set, chosen at run
// time from what the processor supports (never from build flags), and the
// 8-bit copy of the rows with the bounds that keep a search through it exact.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace vecdb {

enum class Kernel { Scalar, Avx2, Avx512 };

const char* kernel_name_for_tests(Kernel kernel);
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

// out[j * n + i] = <queries[j], rows[i]> in integers, for i < n, j < nq
// (nq <= kMaxPassQueries); rows are code_stride(dim) apart.
inline constexpr size_t kMaxPassQueries = 8;
void dot_codes(const int16_t* const* queries, size_t nq, const int8_t* rows, size_t n, size_t stride,
               int32_t* out);
// The same with one kernel; false when the processor cannot run it.
bool dot_codes_with(Kernel kernel, const int16_t* const* queries, size_t nq, const int8_t* rows, size_t n,
                    size_t stride, int32_t* out);

struct Bounds {
  double lo, hi;
};
// The bound on |x| that row_bounds() takes, the same for every query.
inline double row_norm(const RowCode& row) { return std::sqrt(row.norm2) * (1 + 1e-12); }
// Where the float32 kernel's distance between the query and the row lies;
// xn is row_norm(row). Inline: a scan calls it for every row and query.
inline Bounds row_bounds(const QueryCode& q, const RowCode& row, double xn, int32_t dot) {
  // <q,x> = <qc,xc> + <e_q,x> + <q,e_x> - <e_q,e_x>, each term bounded by
  // Cauchy-Schwarz; |q-x|^2 = |q|^2 + |x|^2 - 2<q,x>.
  const double ip = static_cast<double>(row.scale) * q.scale * static_cast<double>(dot);
  const double e_ip = q.err * xn + q.norm * static_cast<double>(row.err) + q.err * static_cast<double>(row.err);
  const double d2 = q.norm2 + row.norm2 - 2 * ip;
  // The double arithmetic above and in the stored norms.
  const double slack = 1e-9 * (q.norm2 + row.norm2 + 2 * std::fabs(ip));
  double lo = d2 - 2 * e_ip - slack;
  double hi = d2 + 2 * e_ip + slack;
  // The float32 kernel: a sum of at most dim + 8 rounded steps over
  // non-negative terms (relative error below (dim + 10) * 2^-24), plus at
  // most 2^-126 lost per step in the subnormal range.
  const double n = static_cast<double>(q.dim);
  const double eps = (n + 16) * 0x1p-23;
  const double tiny = (2 * n + 32) * 0x1p-125;
  lo = std::max(0.0, lo) * (1 - eps) - tiny;
  hi = hi * (1 + eps) + tiny;
  if (!(lo >= 0)) lo = 0;
  if (!(hi <= static_cast<double>(FLT_MAX))) hi = std::numeric_limits<double>::infinity();
  return {lo, hi};
}
inline Bounds row_bounds(const QueryCode& q, const RowCode& row, int32_t dot) {
  return row_bounds(q, row, row_norm(row), dot);
}

// A run of rows' terms of row_bounds(), laid out for lower_bounds().
inline constexpr size_t kBoundRun = 64;
struct RowTerms {
  alignas(32) double scale[kBoundRun], err[kBoundRun], norm2[kBoundRun], xn[kBoundRun];
  size_t n = 0;
};
// The terms of rows[0..n), n <= kBoundRun.
void row_terms(const RowCode* rows, size_t n, RowTerms& out);
// lo[i] = row_bounds(q, rows[i], xn[i], dots[i]).lo for i < t.n, bit for
// bit, four rows at a time where the processor can.
void lower_bounds(const QueryCode& q, const RowTerms& t, const int32_t* dots, double* lo);

}  // namespace vecdb
