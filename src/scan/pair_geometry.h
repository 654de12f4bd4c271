// Which pairs the scan tests: every anchor SNP with every partner at least
// min_partner_offset further on in file order. Usable from host and device
// code.
#pragma once

#include <cstdint>

#include "common/hd.h"

namespace pairscan {

// Partner offsets start here: pairs closer than this are never tested.
constexpr uint64_t min_partner_offset = 101;

// Number of anchors scanned: every anchor with at least one partner at
// min_partner_offset or beyond, that is 0 ... snps - 102.
static inline HD uint64_t anchor_count(uint64_t snps) {
  return snps > min_partner_offset ? snps - min_partner_offset : 0;
}

// The first partner of `anchor`.
static inline HD uint64_t first_partner(uint64_t anchor) { return anchor + min_partner_offset; }

// Partners of `anchor`, one of 0 ... anchor_count(snps) - 1: the SNPs
// first_partner(anchor) ... snps - 1.
static inline HD uint64_t partner_count(uint64_t snps, uint64_t anchor) {
  return snps - anchor - min_partner_offset;
}

// Pairs of the anchors [anchor_begin, anchor_end): an arithmetic series, the
// partner counts falling by one from anchor to anchor.
static inline HD uint64_t pairs_of_anchors(uint64_t snps, uint64_t anchor_begin,
                                           uint64_t anchor_end) {
  if (anchor_end <= anchor_begin) return 0;
  const uint64_t most = partner_count(snps, anchor_begin);
  const uint64_t least = partner_count(snps, anchor_end - 1);
  const uint64_t anchors = anchor_end - anchor_begin;
  // One of (most + least) and anchors is even.
  return (most + least) % 2 == 0 ? (most + least) / 2 * anchors : (most + least) * (anchors / 2);
}

// Pairs tested by the scan: the sum of every anchor's partner count.
static inline HD uint64_t tested_pair_count(uint64_t snps) {
  return pairs_of_anchors(snps, 0, anchor_count(snps));
}

}  // namespace pairscan
