// The literal engine: the byte matrix, the per-anchor statistic array filled
// by the host form of the pair kernel, and the repeated-maximum selection.
// Slow and plain on purpose; it is what the fast engines must reproduce.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"

namespace pairscan {

std::unique_ptr<pair_engine> make_reference_engine();

// Host form of one kernel launch: for offset = 101 ... span - 1 writes the
// statistic of (anchor, anchor + offset) into pair_chisq[offset] and the
// offset into pair_offset[offset]; no other slot is touched.
void literal_pair_launch(const uint8_t* genotypes, uint64_t snps,
                         uint64_t cases, uint64_t controls, uint64_t span,
                         uint64_t anchor, float* pair_chisq,
                         uint64_t* pair_offset);

// The literal selection of one anchor over the slots a launch filled:
// repeatedly the largest statistic among slots 101 ... span - 1 not yet
// picked (ties: the highest slot), printed while its p-value is below
// pair_cutoff. Appends the hit lines to `out`.
void literal_select_hits(uint64_t anchor, uint64_t span,
                         const float* pair_chisq, const uint64_t* pair_offset,
                         double pair_cutoff, const float* uni_pvalues,
                         std::string& out);

}  // namespace pairscan
