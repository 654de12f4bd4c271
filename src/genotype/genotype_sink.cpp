#include "genotype/genotype_sink.h"

#include <vector>

namespace pairscan {

void genotype_sink::store_snp_planes(uint64_t snp,
                                     const uint64_t* const planes[group_count][plane_count],
                                     const uint64_t /*counts*/[group_count][plane_count]) {
  const matrix_shape& shape = sink_shape();
  std::vector<uint8_t> codes(shape.individuals);
  for (uint64_t individual = 0; individual < shape.individuals; ++individual) {
    const int group = individual < shape.cases ? group_cases : group_controls;
    const uint64_t index = group == group_cases ? individual : individual - shape.cases;
    const uint64_t word = index / bits_per_word;
    const uint64_t bit = uint64_t{1} << (index % bits_per_word);
    uint8_t code = 2;
    if (planes[group][plane_genotype0][word] & bit) code = 0;
    if (planes[group][plane_genotype1][word] & bit) code = 1;
    if (planes[group][plane_missing][word] & bit) code = missing_genotype;
    codes[individual] = code;
  }
  store_snp(snp, codes.data());
}

bool genotype_sink::plane_slots(uint64_t /*snp*/, uint64_t* /*out*/[group_count][plane_count],
                                uint64_t& /*stride*/) {
  return false;
}

void genotype_sink::planes_written(uint64_t /*snp*/,
                                   const uint64_t /*counts*/[group_count][plane_count]) {}

}  // namespace pairscan
