// The warp-wide binary matrix product of the tensor-core kernel on the
// host:
//
//   mma.sync.aligned.m16n8k256.row.col.s32.b1.b1.s32.and.popc d, a, b, c
//
// D = A B + C with A 16 x 256 bits (row-major), B 256 x 8 bits
// (column-major), C and D 16 x 8 int32, and each product of bits their AND,
// summed as a population count (PTX ISA, 9.7.14.5.14, "Warp-level matrix
// multiply-accumulate instructions: mma", single-bit .and.popc). Each of
// the warp's 32 lanes holds a fragment of each matrix, by the layouts of
// PTX ISA 9.7.14.5.13, "Matrix Fragments for mma.m16n8k256", which
// fragment_element() below writes down element by element; the emulation
// assembles the matrices from the lanes' registers by them, multiplies, and
// hands each lane its fragment of D. So the device code's per-lane loading
// and scattering of fragments (src/engine/cuda/tensor_pairs.h) runs on the
// host against the documented layouts, not against itself.
#pragma once

#include <cstdint>

namespace pairscan_test {

constexpr int mma_lanes = 32;

// One lane's fragments, as the instruction takes them.
struct mma_fragments {
  uint32_t a[4];
  uint32_t b[2];
  int32_t c[4];
};

// Where element `element` of a lane's fragment of matrix `matrix` ('A':
// elements 0 ... 127 of registers a0 ... a3, element i bit i % 32 of
// register i / 32; 'B': 0 ... 63 of b0, b1; 'C': c0 ... c3) lies in the
// matrix, by PTX ISA 9.7.14.5.13.
struct matrix_position {
  int row;
  int column;
};
matrix_position fragment_element(char matrix, int lane, int element);

// D of the warp's instruction from every lane's fragments, into each
// lane's c (its D).
void emulate_binary_mma(mma_fragments (&lanes)[mma_lanes]);

}  // namespace pairscan_test
