#include "load/genotype_sink.h"

#include <vector>

namespace pairscan {

void genotype_sink::store_snp_planes(uint64_t snp, const uint64_t* const planes[2][3],
                                     const uint64_t /*counts*/[2][3]) {
  const matrix_shape& shape = sink_shape();
  std::vector<uint8_t> codes(shape.individuals);
  for (uint64_t individual = 0; individual < shape.individuals; ++individual) {
    const int group = individual < shape.cases ? 0 : 1;
    const uint64_t index = group == 0 ? individual : individual - shape.cases;
    const uint64_t word = index / 64;
    const uint64_t bit = uint64_t{1} << (index % 64);
    uint8_t code = 2;
    if (planes[group][0][word] & bit) code = 0;
    if (planes[group][1][word] & bit) code = 1;
    if (planes[group][2][word] & bit) code = missing_genotype;
    codes[individual] = code;
  }
  store_snp(snp, codes.data());
}

}  // namespace pairscan
