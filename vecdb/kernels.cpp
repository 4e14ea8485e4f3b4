#include "vecdb/kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>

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

const char* kernel_name(Kernel kernel) {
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
