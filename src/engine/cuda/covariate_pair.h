// A pair's covariate sums on the GPU: the sums of its four listed cells
// (engine/quant/covariate_sums.h), a thread a pair. For each cell of the
// SNPs' listed genotypes g and h (two of each SNP's three), the individuals
// in it are the set bits of the two SNPs' rows ANDed, and the sums their
// columns c_1 ... c_k, q added up, each an exact integer (every |c| <=
// 2^30 and at most 2^22 individuals: below 2^52, so exact in a double
// too). Plain C++ as well, so the tests and the host's stand-in for a
// device run the same code on the CPU.
//
// Layout: word w of listed row r (0, 1) of SNP s at rows[(r * row_words +
// w) * pitch + s]; column j of individual i at values[i * side + j] (zeros
// past the individuals, to whole words).
#pragma once

#include <cstdint>

#include "common/bits.h"
#include "common/hd.h"

namespace pairscan {

struct covariate_device_rows {
  const uint64_t* rows = nullptr;
  uint64_t pitch = 0;      // SNP columns of a row
  uint64_t row_words = 0;  // words of one SNP's row
  const int64_t* values = nullptr;
  uint64_t side = 0;    // columns: k + 1
  uint64_t stride = 0;  // of the output, a cell's values: side rounded up
};

// Into out[(2 g + h) stride + j]: column j's sum over the cell of the
// anchor's listed row g and the partner's h (j < side; the rest to stride
// 0).
static inline HD void covariate_pair_products(const covariate_device_rows& rows, uint64_t anchor,
                                              uint64_t partner, double* out) {
  const uint64_t words = rows.row_words;
  const uint64_t pitch = rows.pitch;
  for (int cell = 0; cell < 4; ++cell) {
    const uint64_t* anchor_row = rows.rows + (cell / 2) * words * pitch + anchor;
    const uint64_t* partner_row = rows.rows + (cell % 2) * words * pitch + partner;
    double* sums = out + static_cast<uint64_t>(cell) * rows.stride;
    // A column at a time, its sum in a register.
    for (uint64_t j = 0; j < rows.side; ++j) {
      int64_t sum = 0;
      for (uint64_t w = 0; w < words; ++w) {
        for (uint64_t bits = anchor_row[w * pitch] & partner_row[w * pitch]; bits != 0;
             bits &= bits - 1) {
          const uint64_t individual = w * 64 + static_cast<uint64_t>(lowest_bit(bits));
          sum += rows.values[individual * rows.side + j];
        }
      }
      sums[j] = static_cast<double>(sum);
    }
    for (uint64_t j = rows.side; j < rows.stride; ++j) sums[j] = 0.0;
  }
}

}  // namespace pairscan
