#include "vecdb/kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace vecdb {
namespace {

void l2_scalar(const float* q, const float* rows, size_t n, size_t dim, float* out) {
  for (size_t i = 0; i < n; ++i) {
    const float* r = rows + i * dim;
    float acc = 0.0f;
    for (size_t j = 0; j < dim; ++j) {
      float d = q[j] - r[j];
      acc += d * d;
    }
    out[i] = acc;
  }
}

// The avx2 kernel does the avx512 kernel's arithmetic step for step: 16
// lanes as two halves, the same four accumulators, the same tail and the
// same final reduction (the compiler's _mm512_reduce_add_ps order). Both
// give the same bits, so which one runs never changes a ranking.
struct Lanes16 {
  __m256 lo, hi;
};

__attribute__((target("avx2,fma"))) inline void fmadd16(const float* q, const float* r, Lanes16& acc) {
  const __m256 dl = _mm256_sub_ps(_mm256_loadu_ps(q), _mm256_loadu_ps(r));
  const __m256 dh = _mm256_sub_ps(_mm256_loadu_ps(q + 8), _mm256_loadu_ps(r + 8));
  acc.lo = _mm256_fmadd_ps(dl, dl, acc.lo);
  acc.hi = _mm256_fmadd_ps(dh, dh, acc.hi);
}

__attribute__((target("avx2,fma"))) void l2_avx2(const float* q, const float* rows, size_t n,
                                                 size_t dim, float* out) {
  const size_t tail = dim % 16;
  for (size_t i = 0; i < n; ++i) {
    const float* r = rows + i * dim;
    const __m256 zero = _mm256_setzero_ps();
    Lanes16 a0{zero, zero}, a1{zero, zero}, a2{zero, zero}, a3{zero, zero};
    size_t j = 0;
    for (; j + 64 <= dim; j += 64) {
      fmadd16(q + j, r + j, a0);
      fmadd16(q + j + 16, r + j + 16, a1);
      fmadd16(q + j + 32, r + j + 32, a2);
      fmadd16(q + j + 48, r + j + 48, a3);
    }
    for (; j + 16 <= dim; j += 16) fmadd16(q + j, r + j, a0);
    if (tail) {
      // Zero lanes past the end, as the masked load gives.
      alignas(32) float qt[16] = {}, rt[16] = {};
      for (size_t t = 0; t < tail; ++t) {
        qt[t] = q[j + t];
        rt[t] = r[j + t];
      }
      fmadd16(qt, rt, a1);
    }
    const __m256 lo = _mm256_add_ps(_mm256_add_ps(a0.lo, a1.lo), _mm256_add_ps(a2.lo, a3.lo));
    const __m256 hi = _mm256_add_ps(_mm256_add_ps(a0.hi, a1.hi), _mm256_add_ps(a2.hi, a3.hi));
    const __m256 t3 = _mm256_add_ps(hi, lo);
    const __m128 t6 = _mm_add_ps(_mm256_extractf128_ps(t3, 1), _mm256_castps256_ps128(t3));
    alignas(16) float t[4];
    _mm_store_ps(t, t6);
    const float t8_0 = t[0] + t[2];
    const float t8_1 = t[1] + t[3];
    out[i] = t8_0 + t8_1;
  }
}

// gcc 12 warns falsely inside the masked load intrinsic.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) void l2_avx512(const float* q, const float* rows, size_t n,
                                                  size_t dim, float* out) {
  const size_t tail = dim % 16;
  const __mmask16 tail_mask = static_cast<__mmask16>((1u << tail) - 1u);
  for (size_t i = 0; i < n; ++i) {
    const float* r = rows + i * dim;
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    __m512 a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
    size_t j = 0;
    for (; j + 64 <= dim; j += 64) {
      __m512 d0 = _mm512_sub_ps(_mm512_loadu_ps(q + j), _mm512_loadu_ps(r + j));
      __m512 d1 = _mm512_sub_ps(_mm512_loadu_ps(q + j + 16), _mm512_loadu_ps(r + j + 16));
      __m512 d2 = _mm512_sub_ps(_mm512_loadu_ps(q + j + 32), _mm512_loadu_ps(r + j + 32));
      __m512 d3 = _mm512_sub_ps(_mm512_loadu_ps(q + j + 48), _mm512_loadu_ps(r + j + 48));
      a0 = _mm512_fmadd_ps(d0, d0, a0);
      a1 = _mm512_fmadd_ps(d1, d1, a1);
      a2 = _mm512_fmadd_ps(d2, d2, a2);
      a3 = _mm512_fmadd_ps(d3, d3, a3);
    }
    for (; j + 16 <= dim; j += 16) {
      __m512 d = _mm512_sub_ps(_mm512_loadu_ps(q + j), _mm512_loadu_ps(r + j));
      a0 = _mm512_fmadd_ps(d, d, a0);
    }
    if (tail) {
      __m512 d = _mm512_sub_ps(_mm512_maskz_loadu_ps(tail_mask, q + j),
                               _mm512_maskz_loadu_ps(tail_mask, r + j));
      a1 = _mm512_fmadd_ps(d, d, a1);
    }
    out[i] = _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)));
  }
}
#pragma GCC diagnostic pop

// -1: none forced; otherwise the forced Kernel.
std::atomic<int> g_forced{-1};

}  // namespace

const char* kernel_name_for_tests(Kernel kernel) {
  switch (kernel) {
    case Kernel::Scalar: return "scalar";
    case Kernel::Avx2: return "avx2+fma";
    case Kernel::Avx512: return "avx512";
  }
  return "?";
}

bool kernel_supported(Kernel kernel) {
  __builtin_cpu_init();
  switch (kernel) {
    case Kernel::Scalar: return true;
    case Kernel::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Kernel::Avx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}

Kernel best_kernel() {
  // A search scans every row once and is bound by memory bandwidth, where
  // the two vector kernels (same bits) run alike or the narrower one ahead
  // (the benchmark shows each on every query, in turns); a single-core
  // measurement in cache favours the wider one and chose wrongly. The
  // wider instructions also slow the clock on some processors, for the
  // core's other work too. So avx2+fma wherever it runs.
  static const Kernel best = [] {
    if (kernel_supported(Kernel::Avx2)) return Kernel::Avx2;
    if (kernel_supported(Kernel::Avx512)) return Kernel::Avx512;
    return Kernel::Scalar;
  }();
  return best;
}

Kernel active_kernel() {
  int forced = g_forced.load(std::memory_order_relaxed);
  return forced < 0 ? best_kernel() : static_cast<Kernel>(forced);
}

bool force_kernel(std::optional<Kernel> kernel) {
  if (!kernel) {
    g_forced = -1;
    return true;
  }
  if (!kernel_supported(*kernel)) return false;
  g_forced = static_cast<int>(*kernel);
  return true;
}

L2Kernel l2_kernel(Kernel kernel) {
  switch (kernel) {
    case Kernel::Avx512: return l2_avx512;
    case Kernel::Avx2: return l2_avx2;
    case Kernel::Scalar: break;
  }
  return l2_scalar;
}

}  // namespace vecdb

namespace vecdb {
namespace {

// The hardware's stream prefetch stops at each 4 KB page, and a row is
// 1.5 KB at the usual width, so a pass over the codes stalled on every page
// it entered: asking for the lines of a row a few rows ahead keeps one core
// reading at the memory's pace (a 1M-row pass 20 ms -> 16.5 ms on 16 cores).
// A prefetch never faults, so rows past the end of the call's rows are
// asked for too: they are the next run's, or nothing.
inline constexpr size_t kPrefetchRows = 4;
inline void prefetch_row(const int8_t* rows, size_t i, size_t stride) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(rows) + (i + kPrefetchRows) * stride;
  for (size_t j = 0; j < stride; j += 64) _mm_prefetch(reinterpret_cast<const char*>(at + j), _MM_HINT_T0);
}

// Integer dot products of int16 query codes with int8 row codes: the row's
// bytes are widened once and serve every query of the pass. The loops over
// the queries are unrolled and their pointers copied: left to itself the
// compiler kept the sums of three or more queries in memory, and a pass for
// four cost six times a pass for two.
template <size_t NQ>
__attribute__((target("avx2"))) void dot_avx2(const int16_t* const* q, const int8_t* rows, size_t n, size_t stride,
                                              int32_t* out) {
  const int16_t* qk[NQ];
#pragma GCC unroll 8
  for (size_t k = 0; k < NQ; ++k) qk[k] = q[k];
  for (size_t i = 0; i < n; ++i) {
    const int8_t* r = rows + i * stride;
    prefetch_row(rows, i, stride);
    __m256i acc[NQ];
#pragma GCC unroll 8
    for (size_t k = 0; k < NQ; ++k) acc[k] = _mm256_setzero_si256();
    for (size_t j = 0; j < stride; j += 16) {
      const __m256i rv = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j)));
#pragma GCC unroll 8
      for (size_t k = 0; k < NQ; ++k)
        acc[k] = _mm256_add_epi32(
            acc[k], _mm256_madd_epi16(rv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qk[k] + j))));
    }
#pragma GCC unroll 8
    for (size_t k = 0; k < NQ; ++k) {
      __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1));
      s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
      s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
      out[k * n + i] = _mm_cvtsi128_si32(s);
    }
  }
}

// gcc 12 warns falsely inside the avx512 reduction intrinsic.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <size_t NQ>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void dot_avx512(const int16_t* const* q, const int8_t* rows,
                                                                       size_t n, size_t stride, int32_t* out) {
  const int16_t* qk[NQ];
#pragma GCC unroll 8
  for (size_t k = 0; k < NQ; ++k) qk[k] = q[k];
  for (size_t i = 0; i < n; ++i) {
    const int8_t* r = rows + i * stride;
    prefetch_row(rows, i, stride);
    __m512i acc[NQ];
#pragma GCC unroll 8
    for (size_t k = 0; k < NQ; ++k) acc[k] = _mm512_setzero_si512();
    for (size_t j = 0; j < stride; j += 32) {
      const __m512i rv = _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + j)));
#pragma GCC unroll 8
      for (size_t k = 0; k < NQ; ++k)
        acc[k] = _mm512_dpwssd_epi32(acc[k], rv, _mm512_loadu_si512(qk[k] + j));
    }
#pragma GCC unroll 8
    for (size_t k = 0; k < NQ; ++k) out[k * n + i] = _mm512_reduce_add_epi32(acc[k]);
  }
}
#pragma GCC diagnostic pop

void dot_scalar(const int16_t* const* q, size_t nq, const int8_t* rows, size_t n, size_t stride, int32_t* out) {
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < nq; ++k) {
      int32_t acc = 0;
      for (size_t j = 0; j < stride; ++j) acc += int32_t{q[k][j]} * int32_t{rows[i * stride + j]};
      out[k * n + i] = acc;
    }
}

using DotFn = void (*)(const int16_t* const*, const int8_t*, size_t, size_t, int32_t*);

template <size_t... I>
constexpr std::array<DotFn, sizeof...(I)> avx2_table(std::index_sequence<I...>) {
  return {&dot_avx2<I + 1>...};
}
template <size_t... I>
constexpr std::array<DotFn, sizeof...(I)> avx512_table(std::index_sequence<I...>) {
  return {&dot_avx512<I + 1>...};
}

// Where an upper bound is not finite, say so plainly.
float round_up(double v) {
  if (!(v <= static_cast<double>(FLT_MAX))) return std::numeric_limits<float>::infinity();
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

}  // namespace

size_t code_stride(size_t dim) { return (dim + 31) / 32 * 32; }

namespace {

// Codes x[0..n) with scale s (inverse inv); adds the squared errors and
// squared values. Any code choice is sound: the error is measured from it.
__attribute__((target("avx2,fma"))) size_t code_avx2(const float* x, size_t n, float s, float inv, int8_t* codes,
                                                     double& e2, double& n2) {
  const __m256 vinv = _mm256_set1_ps(inv), lo = _mm256_set1_ps(-127.0f), hi = _mm256_set1_ps(127.0f);
  const __m256d vs = _mm256_set1_pd(static_cast<double>(s));
  __m256d ae = _mm256_setzero_pd(), an = _mm256_setzero_pd();
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 v = _mm256_loadu_ps(x + j);
    const __m256 c = _mm256_min_ps(hi, _mm256_max_ps(lo, _mm256_round_ps(_mm256_mul_ps(v, vinv),
                                                                       _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
    const __m256i ci = _mm256_cvtps_epi32(c);
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(ci), _mm256_extracti128_si256(ci, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + j), _mm_packs_epi16(w, w));
    for (int h = 0; h < 2; ++h) {
      const __m256d vd = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
      const __m256d cd = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(c, 1) : _mm256_castps256_ps128(c));
      // s * c is exact in double (24 + 7 bits); one rounding in the difference.
      const __m256d e = _mm256_sub_pd(vd, _mm256_mul_pd(vs, cd));
      ae = _mm256_fmadd_pd(e, e, ae);
      an = _mm256_fmadd_pd(vd, vd, an);
    }
  }
  alignas(32) double t[4];
  _mm256_store_pd(t, ae);
  e2 += (t[0] + t[1]) + (t[2] + t[3]);
  _mm256_store_pd(t, an);
  n2 += (t[0] + t[1]) + (t[2] + t[3]);
  return j;
}

}  // namespace

RowCode code_row(const float* x, size_t dim, int8_t* codes) {
  std::memset(codes, 0, code_stride(dim));
  float maxabs = 0;
  for (size_t j = 0; j < dim; ++j) maxabs = std::max(maxabs, std::fabs(x[j]));
  RowCode rc;
  const float s = maxabs / 127.0f;
  double e2 = 0, n2 = 0;
  size_t j = 0;
  static const bool avx2 = kernel_supported(Kernel::Avx2);
  // A subnormal scale has no usable inverse: those rows take the plain path.
  if (avx2 && s >= FLT_MIN && std::isfinite(1.0f / s)) j = code_avx2(x, dim, s, 1.0f / s, codes, e2, n2);
  for (; j < dim; ++j) {
    const double v = x[j];
    n2 += v * v;
    double c = 0;
    if (s > 0) c = std::clamp(std::nearbyint(v / static_cast<double>(s)), -127.0, 127.0);
    codes[j] = static_cast<int8_t>(c);
    const double e = v - static_cast<double>(s) * c;  // the product is exact in double
    e2 += e * e;
  }
  rc.scale = s;
  rc.norm2 = n2;
  // Generous for the rounding of the double sum.
  rc.err = round_up(std::sqrt(e2) * (1 + 1e-9));
  return rc;
}

QueryCode code_query(const float* q, size_t dim) {
  QueryCode qc;
  qc.dim = dim;
  qc.codes.assign(code_stride(dim), 0);
  double maxabs = 0, n2 = 0;
  for (size_t j = 0; j < dim; ++j) {
    maxabs = std::max(maxabs, std::fabs(static_cast<double>(q[j])));
    n2 += static_cast<double>(q[j]) * q[j];
  }
  // As wide as the int32 sums allow: |dot| <= dim * top * 128 (128 for a
  // damaged copy; written codes stay within 127).
  const double top = std::min(32767.0, std::floor(2147483647.0 / (128.0 * static_cast<double>(std::max<size_t>(dim, 1)))));
  qc.scale = maxabs > 0 ? maxabs / top : 0;
  double e2 = 0;
  for (size_t j = 0; j < dim; ++j) {
    double c = qc.scale > 0 ? std::clamp(std::nearbyint(q[j] / qc.scale), -top, top) : 0;
    qc.codes[j] = static_cast<int16_t>(c);
    const double e = q[j] - qc.scale * c;
    e2 += e * e;
  }
  qc.norm2 = n2;
  qc.norm = std::sqrt(n2) * (1 + 1e-12);
  qc.err = std::sqrt(e2) * (1 + 1e-9) + 1e-12 * qc.norm;
  return qc;
}

bool dot_codes_with(Kernel kernel, const int16_t* const* queries, size_t nq, const int8_t* rows, size_t n,
                    size_t stride, int32_t* out) {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  // The avx512 pass multiplies and adds in one step; without that step it
  // is no quicker than avx2's.
  static const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni");
  if (nq == 0 || kernel == Kernel::Scalar) {
    dot_scalar(queries, nq, rows, n, stride, out);
    return true;
  }
  if (nq > kMaxPassQueries) return false;
  static const auto t2 = avx2_table(std::make_index_sequence<kMaxPassQueries>());
  static const auto t5 = avx512_table(std::make_index_sequence<kMaxPassQueries>());
  if (kernel == Kernel::Avx512 ? !avx512 : !avx2) return false;
  (kernel == Kernel::Avx512 ? t5 : t2)[nq - 1](queries, rows, n, stride, out);
  return true;
}

void dot_codes(const int16_t* const* queries, size_t nq, const int8_t* rows, size_t n, size_t stride,
               int32_t* out) {
  for (Kernel k : {Kernel::Avx512, Kernel::Avx2, Kernel::Scalar})
    if (dot_codes_with(k, queries, nq, rows, n, stride, out)) return;
}

void row_terms(const RowCode* rows, size_t n, RowTerms& out) {
  out.n = std::min(n, kBoundRun);
  for (size_t i = 0; i < out.n; ++i) {
    out.scale[i] = static_cast<double>(rows[i].scale);
    out.err[i] = static_cast<double>(rows[i].err);
    out.norm2[i] = rows[i].norm2;
    out.xn[i] = row_norm(rows[i]);
  }
}

namespace {

// row_bounds()'s lower bound, four rows at a time, in the same order of
// operations (and no fused multiply-add, which would round otherwise).
__attribute__((target("avx2"))) size_t lower_bounds_avx2(const QueryCode& q, const RowTerms& t,
                                                        const int32_t* dots, double* lo) {
  const double n = static_cast<double>(q.dim);
  const __m256d qs = _mm256_set1_pd(q.scale), qerr = _mm256_set1_pd(q.err), qnorm = _mm256_set1_pd(q.norm);
  const __m256d qn2 = _mm256_set1_pd(q.norm2), two = _mm256_set1_pd(2.0), nine = _mm256_set1_pd(1e-9);
  const __m256d shrink = _mm256_set1_pd(1 - (n + 16) * 0x1p-23), tiny = _mm256_set1_pd((2 * n + 32) * 0x1p-125);
  const __m256d zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
  size_t i = 0;
  for (; i + 4 <= t.n; i += 4) {
    const __m256d dot = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dots + i)));
    const __m256d err = _mm256_load_pd(t.err + i), n2 = _mm256_load_pd(t.norm2 + i);
    const __m256d ip = _mm256_mul_pd(_mm256_mul_pd(_mm256_load_pd(t.scale + i), qs), dot);
    const __m256d e_ip = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(qerr, _mm256_load_pd(t.xn + i)), _mm256_mul_pd(qnorm, err)),
        _mm256_mul_pd(qerr, err));
    const __m256d sum = _mm256_add_pd(qn2, n2);
    const __m256d d2 = _mm256_sub_pd(sum, _mm256_mul_pd(two, ip));
    const __m256d slack = _mm256_mul_pd(nine, _mm256_add_pd(sum, _mm256_mul_pd(two, _mm256_andnot_pd(sign, ip))));
    __m256d v = _mm256_sub_pd(_mm256_sub_pd(d2, _mm256_mul_pd(two, e_ip)), slack);
    // max(v, 0) gives 0 for NaN, as std::max(0.0, v) does.
    v = _mm256_sub_pd(_mm256_mul_pd(_mm256_max_pd(v, zero), shrink), tiny);
    v = _mm256_blendv_pd(zero, v, _mm256_cmp_pd(v, zero, _CMP_GE_OQ));
    _mm256_storeu_pd(lo + i, v);
  }
  return i;
}

}  // namespace

void lower_bounds(const QueryCode& q, const RowTerms& t, const int32_t* dots, double* lo) {
  static const bool avx2 = kernel_supported(Kernel::Avx2);
  size_t i = avx2 ? lower_bounds_avx2(q, t, dots, lo) : 0;
  for (; i < t.n; ++i) {
    RowCode row;
    row.scale = static_cast<float>(t.scale[i]);
    row.err = static_cast<float>(t.err[i]);
    row.norm2 = t.norm2[i];
    lo[i] = row_bounds(q, row, t.xn[i], dots[i]).lo;
  }
}

}  // namespace vecdb
