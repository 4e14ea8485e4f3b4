#pragma once
// Squared Euclidean distance kernels, one per instruction set, chosen at run
// time from what the processor supports (never from build flags).
#include <cstddef>
#include <optional>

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
