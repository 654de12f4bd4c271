#include "engine/literal/literal_engine.h"

#include "engine/byte_matrix_engine.h"
#include "scan/pair_geometry.h"
#include "scan/selection.h"
#include "stats/literal_pair.h"

namespace pairscan {

void literal_pair_launch(const uint8_t* genotypes, uint64_t snps, uint64_t cases,
                         uint64_t controls, uint64_t span, uint64_t anchor, float* pair_chisq,
                         uint64_t* pair_offset, uint64_t first_offset) {
  for (uint64_t offset = first_offset; offset < span; ++offset) {
    pair_chisq[offset] = literal_pair_statistic(genotypes, snps, cases, controls, anchor, offset);
    pair_offset[offset] = offset;
  }
}

void literal_interaction_launch(const uint8_t* genotypes, uint64_t snps, uint64_t cases,
                                uint64_t controls, uint64_t span, uint64_t anchor,
                                const double* nlogn, float* pair_keys, uint64_t* pair_offset,
                                uint64_t first_offset) {
  for (uint64_t offset = first_offset; offset < span; ++offset) {
    pair_keys[offset] =
        literal_interaction_key(genotypes, snps, cases, controls, anchor, offset, nlogn);
    pair_offset[offset] = offset;
  }
}

namespace {

class literal_engine final : public byte_matrix_engine {
 public:
  scan_status scan(const scan_request& request, tile_sink& sink) override {
    const matrix_shape& shape = matrix_.shape();
    if (request.test == scan_test::interaction) {
      const std::vector<double> nlogn = nlogn_table(shape.individuals);
      return scan_by_anchor(request, sink,
                            [&](uint64_t anchor, uint64_t first_offset, uint64_t span,
                                float* keys, uint64_t* offsets) {
                              literal_interaction_launch(matrix_.data(), shape.snps, shape.cases,
                                                         shape.controls, span, anchor,
                                                         nlogn.data(), keys, offsets,
                                                         first_offset);
                            });
    }
    return scan_by_anchor(request, sink,
                          [&](uint64_t anchor, uint64_t first_offset, uint64_t span,
                              float* pair_chisq, uint64_t* pair_offset) {
                            literal_pair_launch(matrix_.data(), shape.snps, shape.cases,
                                                shape.controls, span, anchor, pair_chisq,
                                                pair_offset, first_offset);
                          });
  }
};

}  // namespace

std::unique_ptr<pair_engine> make_literal_engine() { return std::make_unique<literal_engine>(); }

}  // namespace pairscan
