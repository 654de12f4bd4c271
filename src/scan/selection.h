// Which pairs of an anchor are reported, and in which order.
//
// The anchor's partners are taken in descending order of the pair statistic
// (ties: the higher partner first), each at most once, and reported while the
// pair's p-value (8 degrees of freedom) is below pair_cutoff; the first pick
// that is not below it ends the anchor.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "scan/pair_geometry.h"
#include "stats/chisq_tail.h"
#include "stats/interaction.h"
#include "stats/scan_test.h"

namespace pairscan {

// One tested pair whose statistic reached the candidate threshold.
struct candidate {
  uint64_t anchor;
  uint64_t partner;
  float statistic;
};

// The 2 x 3 x 3 table of a pair, for the interaction test: the engine's.
using pair_table_source = std::function<interaction_table(uint64_t first_snp, uint64_t second_snp)>;

// One reported pair, with the p-value that admitted it.
struct reported_pair {
  uint64_t anchor = 0;
  uint64_t partner = 0;
  float statistic = 0.0f;  // the pair's statistic of the scan's test, as computed
  double pvalue = 0.0;     // its upper tail (8 degrees of freedom for the joint test)
};

// A float statistic below the returned value can never be reported:
// every S < threshold has Q(S, df) >= pair_cutoff, with a wide margin for
// the rounding of the tail function. Every S >= threshold must still go
// through the exact selection. Returns 0 when every pair may be reported
// (pair_cutoff > 1) and +infinity when none can (pair_cutoff <= 0 or NaN).
float candidate_threshold(double pair_cutoff,
                          double degrees_of_freedom = pair_degrees_of_freedom);

// The least key (stats/scan_test.h) of a pair that `test` may report at
// `pair_cutoff`, over `individuals`: an engine hands over every pair whose
// key reaches it. For the joint test the key is the statistic and this is
// candidate_threshold(); for the interaction test it is the statistic of the
// cutoff at the least degrees of freedom, less the bound's rounding margin.
float candidate_key_threshold(scan_test test, double pair_cutoff, uint64_t individuals);

// The least key of a pair whose exact statistic may reach `statistic`
// (--top's K-th best so far).
float key_threshold(scan_test test, float statistic, uint64_t individuals);

// Sorts the pairs that passed a test into report order (anchor ascending,
// then the statistic, as a float, descending, ties to the higher partner)
// and appends them to `reported`.
void append_in_report_order(std::vector<reported_pair>& passed,
                            std::vector<reported_pair>& reported);

// The interaction test's selection: every candidate's table (from
// `table_of`) is fitted, and every pair whose p-value is below
// `pair_cutoff` is appended to `reported` in report order (anchor
// ascending, then the statistic, as a float, descending, ties to the higher
// partner), its statistic the fit's G^2. The p-value's degrees of freedom
// are the table's own, so unlike the joint test's no pick ends an anchor.
void select_interaction(const std::vector<candidate>& candidates, double pair_cutoff,
                        const pair_table_source& table_of, std::vector<reported_pair>& reported);

// The exact selection. `candidates` holds, for each of its anchors, every
// partner whose statistic reaches candidate_threshold(pair_cutoff), in any
// order; it is sorted into report order (anchor ascending, then as above)
// and the reported pairs are appended to `reported` in that order.
void select_reported(std::vector<candidate>& candidates, double pair_cutoff,
                     std::vector<reported_pair>& reported);

// The result slots of one literal launch for `anchor` (slots 101 ...
// span - 1) as candidates: every tested pair of the anchor.
void append_slot_candidates(uint64_t anchor, uint64_t span, const float* pair_chisq,
                            const uint64_t* pair_offset, std::vector<candidate>& candidates);

// The selection in its literal form, for one anchor over the result
// slots of a literal launch: repeatedly the largest statistic among slots
// 101 ... span - 1 not yet picked (ties: the highest slot), reported while
// its p-value is below pair_cutoff. What select_reported() is tested against.
void literal_select(uint64_t anchor, uint64_t span, const float* pair_chisq,
                    const uint64_t* pair_offset, double pair_cutoff,
                    std::vector<reported_pair>& reported);

}  // namespace pairscan
