#include "support/binary_mma.h"

#include <stdexcept>
#include <string>

namespace pairscan_test {

namespace {

constexpr int rows = 16;    // m
constexpr int columns = 8;  // n
constexpr int depth = 256;  // k
constexpr int a_elements = 128;
constexpr int b_elements = 64;
constexpr int c_elements = 4;

[[noreturn]] void fail(const std::string& what) { throw std::logic_error("binary mma: " + what); }

// A population count in a few operations (the tests are built for the
// baseline processor, whose __builtin_popcountll is a library call).
inline uint32_t ones(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
}

}  // namespace

matrix_position fragment_element(char matrix, int lane, int element) {
  // PTX ISA 9.7.14.5.13, for every matrix:
  //   groupID           = %laneid >> 2
  //   threadID_in_group = %laneid % 4
  const int group_id = lane >> 2;
  const int thread_in_group = lane % 4;
  const int i = element;
  switch (matrix) {
    case 'A': {
      // Multiplicand A (.b1, four .b32 registers, elements a0 ... a127):
      //   row = groupID      for ai where 0 <= i < 32 || 64 <= i < 96
      //         groupID + 8  otherwise
      //   col = (threadID_in_group * 32) + (i & 0x1F)        for ai where i < 64
      //         (threadID_in_group * 32) + (i & 0x1F) + 128  for ai where i >= 64
      // The section's text has "+ i" for i < 64; its Figure 100, the
      // m16n8k128 layout (the same first 128 columns) and the coverage of
      // the matrix (checked below: every element of A in exactly one lane's
      // fragment) need (i & 0x1F), which a1 (row groupID + 8) takes over the
      // columns of a0.
      if (i < 0 || i >= a_elements) fail("no element " + std::to_string(i) + " of A");
      const bool first_rows = i < 32 || (i >= 64 && i < 96);
      const int row = first_rows ? group_id : group_id + 8;
      const int column = thread_in_group * 32 + (i & 0x1F) + (i < 64 ? 0 : 128);
      return {row, column};
    }
    case 'B': {
      // Multiplicand B (.b1, two .b32 registers, elements b0 ... b63):
      //   row = (threadID_in_group * 32) + (i & 0x1F)        for bi where i < 32
      //         (threadID_in_group * 32) + (i & 0x1F) + 128  for bi where i >= 32
      //   col = groupID
      if (i < 0 || i >= b_elements) fail("no element " + std::to_string(i) + " of B");
      const int row = thread_in_group * 32 + (i & 0x1F) + (i < 32 ? 0 : 128);
      return {row, group_id};
    }
    case 'C': {
      // Accumulators C or D (.s32, four registers c0 ... c3):
      //   row = groupID      for ci where i < 2
      //         groupID + 8  for ci where i >= 2
      //   col = (threadID_in_group * 2) + (i & 0x1)
      if (i < 0 || i >= c_elements) fail("no element " + std::to_string(i) + " of C");
      return {i < 2 ? group_id : group_id + 8, thread_in_group * 2 + (i & 0x1)};
    }
    default:
      fail(std::string("no matrix ") + matrix);
  }
}

namespace {

// Each register of A and B holds 32 consecutive columns (A) or rows (B) of
// one row (A) or column (B), from a multiple of 32 on: its element
// i % 32 at the first's position plus i % 32. Checked element by element
// from fragment_element, so that the emulation may place a register's 32
// bits at once.
bool registers_are_runs() {
  for (int lane = 0; lane < mma_lanes; ++lane) {
    for (int i = 0; i < a_elements; ++i) {
      const matrix_position first = fragment_element('A', lane, i / 32 * 32);
      const matrix_position p = fragment_element('A', lane, i);
      if (first.column % 32 != 0 || p.row != first.row || p.column != first.column + i % 32) {
        return false;
      }
    }
    for (int i = 0; i < b_elements; ++i) {
      const matrix_position first = fragment_element('B', lane, i / 32 * 32);
      const matrix_position p = fragment_element('B', lane, i);
      if (first.row % 32 != 0 || p.column != first.column || p.row != first.row + i % 32) {
        return false;
      }
    }
  }
  return true;
}

// The layouts, element by element, cover each matrix exactly: every element
// of A, B and C in one lane's fragment.
bool layouts_cover() {
  static int a_seen[rows][depth];
  static int b_seen[depth][columns];
  static int c_seen[rows][columns];
  for (int lane = 0; lane < mma_lanes; ++lane) {
    for (int i = 0; i < a_elements; ++i) {
      const matrix_position p = fragment_element('A', lane, i);
      ++a_seen[p.row][p.column];
    }
    for (int i = 0; i < b_elements; ++i) {
      const matrix_position p = fragment_element('B', lane, i);
      ++b_seen[p.row][p.column];
    }
    for (int i = 0; i < c_elements; ++i) {
      const matrix_position p = fragment_element('C', lane, i);
      ++c_seen[p.row][p.column];
    }
  }
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < depth; ++k) {
      if (a_seen[r][k] != 1) return false;
    }
    for (int n = 0; n < columns; ++n) {
      if (c_seen[r][n] != 1) return false;
    }
  }
  for (int k = 0; k < depth; ++k) {
    for (int n = 0; n < columns; ++n) {
      if (b_seen[k][n] != 1) return false;
    }
  }
  return true;
}

// Where each lane's registers lie, from fragment_element: A's and B's
// registers by their first element, C's each.
struct register_positions {
  matrix_position a[mma_lanes][a_elements / 32];
  matrix_position b[mma_lanes][b_elements / 32];
  matrix_position c[mma_lanes][c_elements];
};
register_positions positions_of_registers() {
  if (!layouts_cover()) fail("the fragment layouts do not cover each matrix once");
  if (!registers_are_runs()) fail("a register of A or B is not a run of 32 elements");
  register_positions p;
  for (int lane = 0; lane < mma_lanes; ++lane) {
    for (int r = 0; r < a_elements / 32; ++r) p.a[lane][r] = fragment_element('A', lane, 32 * r);
    for (int r = 0; r < b_elements / 32; ++r) p.b[lane][r] = fragment_element('B', lane, 32 * r);
    for (int i = 0; i < c_elements; ++i) p.c[lane][i] = fragment_element('C', lane, i);
  }
  return p;
}

}  // namespace

void emulate_binary_mma(mma_fragments (&lanes)[mma_lanes]) {
  static const register_positions at = positions_of_registers();
  // The matrices, assembled from the lanes: element i of a fragment is bit
  // i % 32 of its register i / 32 ("Elements (low to high)"), and each
  // register a run of 32 (registers_are_runs): A's rows and B's columns as
  // four 64-bit words of k each.
  uint64_t a[rows][depth / 64] = {};
  uint64_t b[columns][depth / 64] = {};
  int32_t c[rows][columns] = {};
  for (int lane = 0; lane < mma_lanes; ++lane) {
    const mma_fragments& f = lanes[lane];
    for (int r = 0; r < a_elements / 32; ++r) {
      const matrix_position& p = at.a[lane][r];
      a[p.row][p.column / 64] |= static_cast<uint64_t>(f.a[r]) << (p.column % 64);
    }
    for (int r = 0; r < b_elements / 32; ++r) {
      const matrix_position& p = at.b[lane][r];
      b[p.column][p.row / 64] |= static_cast<uint64_t>(f.b[r]) << (p.row % 64);
    }
    for (int i = 0; i < c_elements; ++i) c[at.c[lane][i].row][at.c[lane][i].column] = f.c[i];
  }
  // D = A B + C: AND, then population count, then the sum in 32 bits.
  for (int lane = 0; lane < mma_lanes; ++lane) {
    for (int i = 0; i < c_elements; ++i) {
      const matrix_position& p = at.c[lane][i];
      uint32_t sum = static_cast<uint32_t>(c[p.row][p.column]);
      for (int w = 0; w < depth / 64; ++w) {
        sum += ones(a[p.row][w] & b[p.column][w]);
      }
      lanes[lane].c[i] = static_cast<int32_t>(sum);
    }
  }
}

}  // namespace pairscan_test
