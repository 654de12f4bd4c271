#include "genotype/byte_matrix.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace pairscan {

bool byte_matrix::allocate(const matrix_shape& shape) {
  shape_ = shape;
  try {
    codes_.assign(shape.individuals * shape.snps, missing_genotype);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    // More bytes than a vector can hold: as short of memory as it gets.
    return false;
  }
  return true;
}

void byte_matrix::store_individual(uint64_t individual, const uint8_t* codes) {
  std::memcpy(&codes_[individual * shape_.snps], codes, shape_.snps);
}

void byte_matrix::store_snp(uint64_t snp, const uint8_t* codes) {
  for (uint64_t row = 0; row < shape_.individuals; ++row) {
    codes_[row * shape_.snps + snp] = codes[row];
  }
}

snp_genotype_counts byte_matrix::snp_counts(uint64_t snp) const {
  snp_genotype_counts counts;
  for (uint64_t row = 0; row < shape_.individuals; ++row) {
    const uint8_t code = codes_[row * shape_.snps + snp];
    if (code >= genotype_codes) continue;
    ++(row < shape_.cases ? counts.cases : counts.controls)[code];
  }
  return counts;
}

}  // namespace pairscan
