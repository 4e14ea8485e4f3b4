#include "vecdb/kernels.h"

#include <immintrin.h>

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

__attribute__((target("avx2,fma"))) float hsum256(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  __m128 hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  __m128 shuf = _mm_movehdup_ps(lo);
  __m128 sums = _mm_add_ps(lo, shuf);
  shuf = _mm_movehl_ps(shuf, sums);
  sums = _mm_add_ss(sums, shuf);
  return _mm_cvtss_f32(sums);
}

__attribute__((target("avx2,fma"))) void l2_avx2(const float* q, const float* rows, size_t n,
                                                 size_t dim, float* out) {
  for (size_t i = 0; i < n; ++i) {
    const float* r = rows + i * dim;
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    size_t j = 0;
    for (; j + 32 <= dim; j += 32) {
      __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(q + j), _mm256_loadu_ps(r + j));
      __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(q + j + 8), _mm256_loadu_ps(r + j + 8));
      __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(q + j + 16), _mm256_loadu_ps(r + j + 16));
      __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(q + j + 24), _mm256_loadu_ps(r + j + 24));
      a0 = _mm256_fmadd_ps(d0, d0, a0);
      a1 = _mm256_fmadd_ps(d1, d1, a1);
      a2 = _mm256_fmadd_ps(d2, d2, a2);
      a3 = _mm256_fmadd_ps(d3, d3, a3);
    }
    for (; j + 8 <= dim; j += 8) {
      __m256 d = _mm256_sub_ps(_mm256_loadu_ps(q + j), _mm256_loadu_ps(r + j));
      a0 = _mm256_fmadd_ps(d, d, a0);
    }
    float acc = hsum256(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    for (; j < dim; ++j) {
      float d = q[j] - r[j];
      acc += d * d;
    }
    out[i] = acc;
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
  static const Kernel best = [] {
    if (kernel_supported(Kernel::Avx512)) return Kernel::Avx512;
    if (kernel_supported(Kernel::Avx2)) return Kernel::Avx2;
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
