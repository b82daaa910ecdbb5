#pragma once
// Block transposes for gathering transposed operands, with AVX-512 where the CPU has it.
#include <cstddef>

namespace vorta {

/// Source rows transpose_block reads for elements of `bytes` bytes (4 or 8): one 64-byte
/// vector per destination row.
constexpr size_t transpose_width(size_t bytes) { return 64 / bytes; }

/// Elements of `bytes` bytes in 16 bytes: the step of transpose_block's depth.
constexpr size_t transpose_step(size_t bytes) { return 16 / bytes; }

/// True when transpose_block has a vector path on this CPU; otherwise it must not be called.
bool transpose_block_available();

/// Writes the transpose of a block of elements of `bytes` bytes (4 or 8): transpose_width(bytes)
/// source rows, src_stride elements apart, each a contiguous run of `depth` elements (a
/// multiple of transpose_step(bytes), at most transpose_width(bytes)); element c of source
/// row r goes to element r of destination row c, rows dst_stride elements apart. Copies only.
void transpose_block(const void* src, size_t src_stride, void* dst, size_t dst_stride,
                     size_t bytes, size_t depth);

}  // namespace vorta
