// The test by which the pair scan judges every pair (--test), chosen in one
// place: each test says what an engine computes for a pair (its key, from
// the pair's 18 joint-genotype counts), and how the key and the test's
// exact statistic relate, so that engines count and never know which test
// asked.
//
//   joint        the 8-df chi-square of the 2 x 9 table with pseudo-counts
//                (stats/contingency.h); the key is the statistic itself.
//   interaction  the 4-df likelihood-ratio interaction test
//                (stats/interaction.h); the key is an upper bound of its
//                statistic (stats/interaction_bound.h), and the exact
//                statistic is fitted for the few pairs whose key reaches the
//                candidate threshold.
#pragma once

#include <cstdint>
#include <string>

namespace pairscan {

enum class scan_test { joint, interaction };

// "joint" or "interaction", as --test takes it and the log says it.
const char* scan_test_name(scan_test test);

// The test named `name`; false if there is none.
bool scan_test_of(const std::string& name, scan_test& test);

// The degrees of freedom by which a statistic's p-value is at its least:
// 8 for the joint test; 1 for the interaction test, whose degrees of freedom
// fall from 4 with the empty cells of a sparse table (0 is never reported).
double least_degrees_of_freedom(scan_test test);

}  // namespace pairscan
