// The literal engine: the byte matrix, the per-anchor statistic array filled
// by the host form of the pair kernel, every slot handed to the report tail.
// Slow and plain on purpose; it is what the fast engines must reproduce.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "scan/pair_geometry.h"

namespace pairscan {

std::unique_ptr<pair_engine> make_literal_engine();

// Host form of one kernel launch: for offset = first_offset ... span - 1
// writes the statistic of (anchor, anchor + offset) into pair_chisq[offset]
// and the offset into pair_offset[offset]; no other slot is touched.
void literal_pair_launch(const uint8_t* genotypes, uint64_t snps, uint64_t cases,
                         uint64_t controls, uint64_t span, uint64_t anchor, float* pair_chisq,
                         uint64_t* pair_offset, uint64_t first_offset = min_partner_offset);

// The same with the interaction test's keys in place of the statistics.
void literal_interaction_launch(const uint8_t* genotypes, uint64_t snps, uint64_t cases,
                                uint64_t controls, uint64_t span, uint64_t anchor,
                                const double* nlogn, float* pair_keys, uint64_t* pair_offset,
                                uint64_t first_offset = min_partner_offset);

}  // namespace pairscan
