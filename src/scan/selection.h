// Which pairs of an anchor are reported, and in which order.
//
// The anchor's partners are taken in descending order of the pair statistic
// (ties: the higher partner first), each at most once, and reported while the
// pair's p-value (8 degrees of freedom) is below pair_cutoff; the first pick
// that is not below it ends the anchor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pairscan {

// Partner offsets start here: pairs closer than this are never tested.
constexpr uint64_t min_partner_offset = 101;

// Number of anchors scanned: every anchor with at least one partner at
// min_partner_offset or beyond, that is 0 ... snps - 102.
inline uint64_t anchor_count(uint64_t snps) {
  return snps > min_partner_offset ? snps - min_partner_offset : 0;
}

// Pairs tested by the scan: sum over anchors of their partner counts.
inline uint64_t tested_pair_count(uint64_t snps) {
  const uint64_t anchors = anchor_count(snps);
  return anchors * (anchors + 1) / 2;
}

struct candidate {
  uint64_t partner = 0;
  float statistic = 0.0f;
};

// A float statistic below the returned value can never be reported:
// every S < threshold has Q(S, 8) >= pair_cutoff, with a wide margin for the
// rounding of the tail function. Every S >= threshold must still go through
// the exact selection. Returns 0 when every pair may be reported
// (pair_cutoff > 1) and +infinity when none can (pair_cutoff <= 0 or NaN).
float candidate_threshold(double pair_cutoff);

// Sorts `candidates` into report order and appends the reported lines. The
// candidates must include every partner whose statistic reaches
// candidate_threshold(pair_cutoff).
void append_anchor_hits(uint64_t anchor, std::vector<candidate>& candidates,
                        double pair_cutoff, const float* uni_pvalues,
                        std::string& out);

}  // namespace pairscan
