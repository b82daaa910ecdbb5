#pragma once
// Transposes of short runs, for gathering transposed operands, with AVX-512 where the CPU has it.
#include <cstddef>

namespace vorta {

/// True when transpose_runs has a vector path on this CPU; otherwise it must not be called.
bool transpose_runs_available();

/// Copies `runs` source runs of `len` elements of `bytes` bytes (4 or 8), each contiguous and
/// src_stride elements after the previous one, into `len` destination rows, dst_stride
/// elements apart: element k of run i goes to element i of destination row k. Copies only.
void transpose_runs(const void* src, size_t src_stride, void* dst, size_t dst_stride,
                    size_t runs, size_t len, size_t bytes);

}  // namespace vorta
